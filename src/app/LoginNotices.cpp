/*
 * Turns each login page the manager offers into a desktop notification and opens the page when
 * that notification is clicked. show() records the id the server gives in two maps, tunnel to id
 * and id to page; open() goes from the clicked id back to the page.
 */
#include "app/LoginNotices.h"

#include "model/Text.h"
#include "platform/DesktopNotifications.h"
#include "supervision/TunnelManager.h"

#include <QDesktopServices>

using namespace Qt::StringLiterals;

LoginNotices::LoginNotices(TunnelManager& manager, DesktopNotifications& notifications, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
    , m_notifications(notifications)
{
    connect(&manager, &TunnelManager::loginPageOffered, this, &LoginNotices::show);
    connect(&notifications, &DesktopNotifications::actionInvoked, this, &LoginNotices::open);
    // Ids belong to one server: the next one knows none of them.
    connect(&notifications, &DesktopNotifications::serverChanged, this, [this] {
        m_shown.clear();
        m_pages.clear();
    });
}

void LoginNotices::show(const QUuid& tunnelID, const QUrl& page)
{
    if (page.scheme() != u"https"_s)
        return;
    QString name;
    QString hostname;
    for (const TunnelConfig& tunnel : m_manager.tunnels()) {
        if (tunnel.id == tunnelID) {
            name = Text::isolated(tunnel.name);
            hostname = Text::isolated(tunnel.hostname.trimmed());
        }
    }
    // 0 when the tunnel has no notice yet, which asks the server for a new one.
    const quint32 replaces = m_shown.value(tunnelID);
    m_notifications.notify(
        tr("Log in for %1").arg(name),
        tr("The forward to %1 waits for a login at %2.").arg(hostname, Text::isolated(page.host())), replaces,
        [this, tunnelID, page](quint32 id) {
            if (id == 0)
                return;
            // Removed before the insert: a server that replaces a notice may return the same id,
            // and the new page would be lost the other way round.
            m_pages.remove(m_shown.value(tunnelID));
            m_shown.insert(tunnelID, id);
            m_pages.insert(id, page);
        },
        tr("Open Login Page"));
}

void LoginNotices::open(quint32 notificationID, const QString& actionKey)
{
    if (actionKey != u"default"_s)
        return;
    // An id not recorded here gives an empty URL, which fails the scheme check.
    const QUrl page = m_pages.value(notificationID);
    if (page.scheme() == u"https"_s)
        QDesktopServices::openUrl(page);
}
