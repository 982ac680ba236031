#include "platform/LauncherEntry.h"

#include <QDBusMessage>
#include <QVariantMap>

namespace LauncherEntry {

QString appUri()
{
    return QStringLiteral("application://pipewick.desktop");
}

QString objectPath()
{
    // Docks listen on every path; a fixed one of our own keeps the sender easy
    // to spot with dbus-monitor.
    return QStringLiteral("/com/canonical/unity/launcherentry/pipewick");
}

QString interfaceName()
{
    return QStringLiteral("com.canonical.Unity.LauncherEntry");
}

bool setCount(qint64 count, const QDBusConnection& bus)
{
    if (!bus.isConnected())
        return false;
    const bool visible = count > 0;
    QVariantMap properties;
    // The protocol types matter to the docks: "count" is an int64 (x), "count-visible" a boolean (b).
    properties.insert(QStringLiteral("count"), QVariant::fromValue<qint64>(visible ? count : 0));
    properties.insert(QStringLiteral("count-visible"), visible);
    QDBusMessage signal = QDBusMessage::createSignal(objectPath(), interfaceName(), QStringLiteral("Update"));
    signal << appUri() << properties;
    return bus.send(signal);
}

} // namespace LauncherEntry
