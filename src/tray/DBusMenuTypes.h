#pragma once

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QStringList>
#include <QVariantMap>

// The structures the com.canonical.dbusmenu and org.kde.StatusNotifierItem
// interfaces speak, with their D-Bus marshalling. Registered once, before the
// first object that uses them goes on the bus.
namespace DBusMenuTypes {

// One menu item and, down to the depth asked for, its children: (ia{sv}av).
struct Layout
{
    int id = 0;
    QVariantMap properties;
    QList<Layout> children;
};

// One item's properties: (ia{sv}).
struct ItemProperties
{
    int id = 0;
    QVariantMap properties;
};

// The names of the properties an item no longer has: (ias).
struct RemovedProperties
{
    int id = 0;
    QStringList names;
};

// One entry of EventGroup: (isvu).
struct Event
{
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};

// One icon size in ARGB32, network byte order: (iiay).
struct IconPixmap
{
    int width = 0;
    int height = 0;
    QByteArray bytes;
};

// The status item's tooltip: (sa(iiay)ss).
struct ToolTip
{
    QString iconName;
    QList<IconPixmap> iconPixmaps;
    QString title;
    QString description;
};

void registerTypes();

} // namespace DBusMenuTypes

Q_DECLARE_METATYPE(DBusMenuTypes::Layout)
Q_DECLARE_METATYPE(DBusMenuTypes::ItemProperties)
Q_DECLARE_METATYPE(DBusMenuTypes::RemovedProperties)
Q_DECLARE_METATYPE(DBusMenuTypes::Event)
Q_DECLARE_METATYPE(DBusMenuTypes::IconPixmap)
Q_DECLARE_METATYPE(DBusMenuTypes::ToolTip)

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuTypes::Layout& layout);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuTypes::Layout& layout);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuTypes::ItemProperties& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuTypes::ItemProperties& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuTypes::RemovedProperties& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuTypes::RemovedProperties& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuTypes::Event& event);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuTypes::Event& event);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuTypes::IconPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuTypes::IconPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuTypes::ToolTip& toolTip);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuTypes::ToolTip& toolTip);
