#pragma once

#include "tray/DBusMenuTypes.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QString>

class DBusMenuExporter;
class QDBusServiceWatcher;
class QMenu;

// The tray icon as a StatusNotifierItem, with its menu served over D-Bus, on
// a bus connection of its own: the panel draws the icon and the menu, and the
// item leaves the panel when the connection closes.
//
// Pipewick speaks the protocol itself rather than through QSystemTrayIcon:
// Qt 6.4 decides once per process whether a StatusNotifierWatcher exists (so a
// panel that starts later never gets a Qt icon over D-Bus), and its item tells
// the panel it has no menu for a left click (ItemIsMenu false), so the panel
// sends Activate and leaves the menu to the program, which cannot place one on
// Wayland. Here the item says its menu is all it has: both clicks open the
// panel's menu.
class StatusNotifierItem : public QObject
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
    static constexpr const char* watcherService = "org.kde.StatusNotifierWatcher";

    explicit StatusNotifierItem(QMenu* menu, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    void setIcon(const QIcon& icon);
    void setToolTip(const QString& toolTip);
    QIcon icon() const { return m_icon; }
    QString toolTipText() const { return m_toolTip; }

    // The bus name the panel knows the item by.
    QString serviceName() const;
    DBusMenuExporter* menuExporter() const { return m_exporter; }

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QStringLiteral("pipewick"); }
    QString title() const { return QStringLiteral("Pipewick"); }
    QString status() const { return QStringLiteral("Active"); }
    QString emptyText() const { return QString(); }
    QList<DBusMenuTypes::IconPixmap> iconPixmap() const;
    QList<DBusMenuTypes::IconPixmap> noPixmaps() const { return {}; }
    DBusMenuTypes::ToolTip toolTip() const;
    bool itemIsMenu() const { return true; }
    QDBusObjectPath menuPath() const;

    // The icon as the protocol carries it, at the sizes panels ask for.
    static QList<DBusMenuTypes::IconPixmap> pixmapsOf(const QIcon& icon);

public Q_SLOTS:
    Q_SCRIPTABLE void Activate(int x, int y);
    Q_SCRIPTABLE void ContextMenu(int x, int y);
    Q_SCRIPTABLE void SecondaryActivate(int x, int y);
    Q_SCRIPTABLE void Scroll(int delta, const QString& orientation);

Q_SIGNALS:
    Q_SCRIPTABLE void NewTitle();
    Q_SCRIPTABLE void NewIcon();
    Q_SCRIPTABLE void NewAttentionIcon();
    Q_SCRIPTABLE void NewOverlayIcon();
    Q_SCRIPTABLE void NewToolTip();
    Q_SCRIPTABLE void NewStatus(const QString& status);

    // A panel that ignores ItemIsMenu still sends Activate for a left click.
    void activated();
    // A panel that cannot draw the menu asks the program to show it there.
    void contextMenuRequested(const QPoint& position);
    // The watcher took the item (again, after a panel restart).
    void registered();

private:
    void registerWithWatcher();

    QString m_connectionName;
    QDBusConnection m_connection;
    DBusMenuExporter* m_exporter;
    QDBusServiceWatcher* m_watcher;
    QIcon m_icon;
    QString m_toolTip;
};
