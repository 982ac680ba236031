/*
 * Streams the menu and status item structures to and from D-Bus, with one pair of operators per
 * struct, and registers them with Qt's D-Bus type system. D-Bus structures carry no field names,
 * so a writer and its reader must go through the same fields in the same order, which is also the
 * signature noted at each struct. Layout is the recursive one: its children travel inside
 * variants, and both of its operators run again for each child. registerTypes() has to run before
 * such values travel in variants or as arguments of D-Bus calls.
 */
#include "tray/DBusMenuTypes.h"

#include <QDBusMetaType>

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuTypes::Layout& layout)
{
    argument.beginStructure();
    argument << layout.id << layout.properties;
    // Each child travels as a variant holding the same structure.
    argument.beginArray(QMetaType::fromType<QDBusVariant>());
    // An item without children still writes its array, empty: beginArray() has already given the
    // element type, so the signature stays (ia{sv}av). The variant is what makes the nesting
    // possible, as a structure that directly contained itself would have no finite signature.
    for (const DBusMenuTypes::Layout& child : layout.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuTypes::Layout& layout)
{
    argument.beginStructure();
    argument >> layout.id >> layout.properties;
    // The caller's layout may already hold children; without this the ones read would be added to
    // them.
    layout.children.clear();
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        const QVariant value = child.variant();
        // A child that came over the bus is still packed as a QDBusArgument, and qdbus_cast
        // unpacks it through this same operator, one level deeper. Otherwise the variant is asked
        // for a Layout directly; one of an unrelated type gives a default Layout, with id 0 and no
        // children.
        if (value.canConvert<QDBusArgument>())
            layout.children.append(qdbus_cast<DBusMenuTypes::Layout>(value.value<QDBusArgument>()));
        else
            layout.children.append(value.value<DBusMenuTypes::Layout>());
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuTypes::ItemProperties& item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuTypes::ItemProperties& item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuTypes::RemovedProperties& item)
{
    argument.beginStructure();
    argument << item.id << item.names;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuTypes::RemovedProperties& item)
{
    argument.beginStructure();
    argument >> item.id >> item.names;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuTypes::Event& event)
{
    argument.beginStructure();
    // `data` is a QDBusVariant rather than a QVariantMap or string, which gives the v in the
    // signature; the unsigned timestamp gives the u.
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuTypes::Event& event)
{
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuTypes::IconPixmap& pixmap)
{
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.bytes;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuTypes::IconPixmap& pixmap)
{
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.bytes;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuTypes::ToolTip& toolTip)
{
    argument.beginStructure();
    // The pixmaps are streamed as a nested array, each through the IconPixmap operator above.
    argument << toolTip.iconName << toolTip.iconPixmaps << toolTip.title << toolTip.description;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuTypes::ToolTip& toolTip)
{
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.iconPixmaps >> toolTip.title >> toolTip.description;
    argument.endStructure();
    return argument;
}

namespace DBusMenuTypes {

void registerTypes()
{
    // A local static is initialised once, even if threads arrive together, so later calls skip the
    // registrations.
    static const bool registered = [] {
        qDBusRegisterMetaType<Layout>();
        qDBusRegisterMetaType<ItemProperties>();
        // Registering an element type does not cover lists of it: to Qt's D-Bus layer each QList
        // is a type of its own.
        qDBusRegisterMetaType<QList<ItemProperties>>();
        qDBusRegisterMetaType<RemovedProperties>();
        qDBusRegisterMetaType<QList<RemovedProperties>>();
        qDBusRegisterMetaType<Event>();
        qDBusRegisterMetaType<QList<Event>>();
        qDBusRegisterMetaType<IconPixmap>();
        qDBusRegisterMetaType<QList<IconPixmap>>();
        qDBusRegisterMetaType<ToolTip>();
        qDBusRegisterMetaType<QList<QStringList>>();
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace DBusMenuTypes
