#pragma once

#include <QDBusConnection>
#include <QObject>

// logind's word that the machine is going to sleep or has woken up
// (org.freedesktop.login1.Manager.PrepareForSleep on the system bus). A
// connection that does not work, or a bus without logind, gives no news and
// no error: the signals simply never come. Nothing runs between them.
class SleepWatcher : public QObject
{
    Q_OBJECT

public:
    explicit SleepWatcher(const QDBusConnection& bus = QDBusConnection::systemBus(), QObject* parent = nullptr);

    // Whether logind's signal can reach us at all on this bus.
    bool isWatching() const { return m_watching; }

    static QString serviceName(); // org.freedesktop.login1
    static QString objectPath(); // /org/freedesktop/login1
    static QString interfaceName(); // org.freedesktop.login1.Manager

Q_SIGNALS:
    void aboutToSleep();
    void resumed();

private Q_SLOTS:
    void onPrepareForSleep(bool sleeping);

private:
    bool m_watching = false;
};
