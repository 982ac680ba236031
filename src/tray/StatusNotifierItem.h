#pragma once

#include "tray/DBusMenuTypes.h"

#include <QDBusConnection>
#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QString>

class DBusMenuExporter;
class QMenu;
class StatusNotifierItemAdaptor;
class TrayAvailability;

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
// panel's menu. The protocol's face is StatusNotifierItemAdaptor.
class StatusNotifierItem : public QObject
{
    Q_OBJECT

public:
    // Registers with the watcher `tray` knows of, and again with each new one;
    // tells `tray` when a host reads the item.
    StatusNotifierItem(QMenu* menu, TrayAvailability& tray, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    void setIcon(const QIcon& icon);
    void setToolTip(const QString& toolTip);
    QIcon icon() const { return m_icon; }
    QString toolTipText() const { return m_toolTip; }

    // The bus name the panel knows the item by.
    QString serviceName() const;
    DBusMenuExporter* menuExporter() const { return m_exporter; }

    // The icon as the protocol carries it, at the sizes panels ask for.
    static QList<DBusMenuTypes::IconPixmap> pixmapsOf(const QIcon& icon);

    // Whether the panel program `program` (its process name) opens its own
    // menu when Activate answers with an error. KDE Plasma does, and sends
    // Activate for a left click whatever ItemIsMenu says.
    static bool opensItsMenuOnActivateError(const QString& program);

Q_SIGNALS:
    // A panel that ignores ItemIsMenu and has no menu of its own to open for
    // Activate (LXQt, MATE): the program should show the menu at `position`.
    void activated(const QPoint& position);
    // A panel that cannot draw the menu asks the program to show it there.
    void contextMenuRequested(const QPoint& position);
    // The watcher took the item (again, after a panel restart).
    void registered();

private:
    void registerWithWatcher();
    void activate(const QPoint& position, const QDBusMessage& call);
    QString programOf(const QString& busName) const;

    QString m_connectionName;
    QDBusConnection m_connection;
    DBusMenuExporter* m_exporter;
    StatusNotifierItemAdaptor* m_adaptor;
    QIcon m_icon;
    QString m_toolTip;
};
