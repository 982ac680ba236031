#include "platform/SleepWatcher.h"

using namespace Qt::StringLiterals;

SleepWatcher::SleepWatcher(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
{
    if (!bus.isConnected())
        return;
    // A match rule on the bus, kept to logind's own name: nobody else on the
    // system bus can make us think the machine woke up.
    QDBusConnection connection(bus);
    m_watching = connection.connect(
        serviceName(), objectPath(), interfaceName(), u"PrepareForSleep"_s, this, SLOT(onPrepareForSleep(bool)));
}

QString SleepWatcher::serviceName()
{
    return u"org.freedesktop.login1"_s;
}

QString SleepWatcher::objectPath()
{
    return u"/org/freedesktop/login1"_s;
}

QString SleepWatcher::interfaceName()
{
    return u"org.freedesktop.login1.Manager"_s;
}

void SleepWatcher::onPrepareForSleep(bool sleeping)
{
    if (sleeping)
        Q_EMIT aboutToSleep();
    else
        Q_EMIT resumed();
}
