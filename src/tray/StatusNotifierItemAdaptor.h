#pragma once

#include "tray/DBusMenuTypes.h"

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QList>
#include <QPoint>
#include <QString>
#include <functional>

// The StatusNotifierItem's face on the bus: the protocol's properties, methods
// and signals. Only StatusNotifierItem makes one, as its Qt child, and tells it
// the icon and tooltip; the rest of Pipewick sees the item alone.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QString IconName READ emptyText)
    Q_PROPERTY(QList<DBusMenuTypes::IconPixmap> IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ emptyText)
    Q_PROPERTY(QList<DBusMenuTypes::IconPixmap> OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ emptyText)
    Q_PROPERTY(QList<DBusMenuTypes::IconPixmap> AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ emptyText)
    Q_PROPERTY(QString IconThemePath READ emptyText)
    Q_PROPERTY(DBusMenuTypes::ToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menuPath)

public:
    // `menuPath`: where the item's menu is served on the same connection.
    // `activated` and `contextMenuRequested` are the panel's clicks; the first
    // gets the call itself, to answer it as the panel needs. `read` is told
    // whenever a property is read: only a host draws from them.
    StatusNotifierItemAdaptor(QObject& item, const QDBusObjectPath& menuPath,
        std::function<void(const QPoint&, const QDBusMessage&)> activated,
        std::function<void(const QPoint&)> contextMenuRequested, std::function<void()> read);

    // Each announced to the panel, which then reads it again.
    void setIconPixmaps(const QList<DBusMenuTypes::IconPixmap>& pixmaps);
    void setToolTip(const QString& toolTip);

    QString category() const { return read(QStringLiteral("ApplicationStatus")); }
    QString id() const { return read(QStringLiteral("pipewick")); }
    QString title() const { return read(QStringLiteral("Pipewick")); }
    QString status() const { return read(QStringLiteral("Active")); }
    QString emptyText() const { return read(QString()); }
    QList<DBusMenuTypes::IconPixmap> iconPixmap() const { return read(m_iconPixmaps); }
    QList<DBusMenuTypes::IconPixmap> noPixmaps() const { return read(QList<DBusMenuTypes::IconPixmap>()); }
    DBusMenuTypes::ToolTip toolTip() const;
    // The menu is all the item has: panels open it for either click.
    bool itemIsMenu() const { return read(true); }
    QDBusObjectPath menuPath() const { return read(m_menuPath); }

public Q_SLOTS:
    void Activate(int x, int y, const QDBusMessage& call);
    void ContextMenu(int x, int y);
    void SecondaryActivate(int x, int y);
    void Scroll(int delta, const QString& orientation);

Q_SIGNALS:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    template <typename T> T read(T value) const
    {
        m_read();
        return value;
    }

    QDBusObjectPath m_menuPath;
    std::function<void(const QPoint&, const QDBusMessage&)> m_activated;
    std::function<void(const QPoint&)> m_contextMenuRequested;
    std::function<void()> m_read;
    QList<DBusMenuTypes::IconPixmap> m_iconPixmaps;
    QString m_toolTip;
};
