#pragma once

#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThread>

// A panel's StatusNotifierWatcher: it records what registers, as a panel's
// does. It serves from a thread of its own, since the item it watches asks it
// blocking questions from the main thread. Comes and goes on the session bus
// with setShown(), as a panel that starts late or restarts.
//
// By default a host is behind it, as in a panel: it reads each item that
// registers, as a host does to draw it. setHost() makes it a watcher with no
// host (KDE's kded module under an XEmbed-only panel): one that says so, or
// one that says it has a host all the same (as Plasma 6's always does).
class FakeStatusNotifierWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredStatusNotifierItems)

public:
    enum class Host { Drawing, NoneAndSaysSo, NoneButSaysOne };

    FakeStatusNotifierWatcher();
    ~FakeStatusNotifierWatcher() override;

    // Takes the watcher's name on the session bus, or gives it up; false when
    // the bus refused.
    [[nodiscard]] bool setShown(bool shown);
    // Applies to items that register from now on.
    void setHost(Host host);
    // A host registers with the watcher, which announces it, and draws every
    // item registered so far; or it leaves, also announced.
    void announceHost(bool registered);

    bool isStatusNotifierHostRegistered() const;
    int protocolVersion() const { return 0; }
    QStringList registeredStatusNotifierItems() const;
    // How many times a host read an item.
    int itemReads() const;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service);
    void RegisterStatusNotifierHost(const QString&) { }

private:
    void draw(const QString& service);

    QThread m_thread;
    mutable QMutex m_mutex;
    QStringList m_items;
    Host m_host = Host::Drawing;
    int m_itemReads = 0;
};
