#pragma once

#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThread>

// A panel's StatusNotifierWatcher: it records what registers, as a panel's
// does. It serves from a thread of its own, since the item it watches asks it
// blocking questions from the main thread. Comes and goes on the session bus
// with setShown(), as a panel that starts late or restarts.
class FakeStatusNotifierWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredStatusNotifierItems)

public:
    FakeStatusNotifierWatcher();
    ~FakeStatusNotifierWatcher() override;

    // Takes the watcher's name on the session bus, or gives it up; false when
    // the bus refused.
    [[nodiscard]] bool setShown(bool shown);

    bool isStatusNotifierHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registeredStatusNotifierItems() const;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service);
    void RegisterStatusNotifierHost(const QString&) { }

private:
    QThread m_thread;
    mutable QMutex m_mutex;
    QStringList m_items;
};
