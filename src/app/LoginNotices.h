#pragma once

#include <QHash>
#include <QObject>
#include <QUrl>
#include <QUuid>

class DesktopNotifications;
class TunnelManager;

// The login pages that forwards without a service token ask the user to
// open: a desktop notification per tunnel (a tunnel's next page replaces its
// last one) whose action opens the page in the browser. Nothing is opened
// without that click, and only an https page.
class LoginNotices : public QObject
{
    Q_OBJECT

public:
    LoginNotices(TunnelManager& manager, DesktopNotifications& notifications, QObject* parent = nullptr);

private:
    void show(const QUuid& tunnelID, const QUrl& page);
    void open(quint32 notificationID, const QString& actionKey);

    TunnelManager& m_manager;
    DesktopNotifications& m_notifications;
    QHash<QUuid, quint32> m_shown; // the server's id of each tunnel's latest notice
    QHash<quint32, QUrl> m_pages; // by the server's id
};
