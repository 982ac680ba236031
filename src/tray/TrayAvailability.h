#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QTimer>

class QDBusServiceWatcher;

// Knows whether a tray is there and of which kind, from the tray's own
// announcements and never by asking QSystemTrayIcon (whose check may block for
// many seconds): a StatusNotifierWatcher taking or leaving its name on the
// session bus, and an XEmbed tray's selection, announced by a MANAGER message
// on the root window and gone with the window that held it. The one place that
// watches: the tray icon and the application's fall-back read it here.
//
// A watcher alone draws nothing: a host (the panel's tray) must be behind it.
// Some watchers live without one (KDE's kded module under a panel that knows
// only XEmbed, such as tint2), and some say IsStatusNotifierHostRegistered is
// true whatever the truth (Plasma 6's kded module always does). So a host is
// known by what it does: it registers with the watcher (which then announces
// StatusNotifierHostRegistered), or it reads the item's properties to draw
// it. A watcher that shows neither within HostWaitMs counts as no tray.
class TrayAvailability : public QObject, private QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    // The bus name a panel's StatusNotifierWatcher takes.
    static constexpr const char* statusNotifierWatcherService = "org.kde.StatusNotifierWatcher";

    // How long a new watcher has to show a host before it counts as none.
    static constexpr int HostWaitMs = 3000;

    explicit TrayAvailability(QObject* parent = nullptr);
    ~TrayAvailability() override;

    bool hasStatusNotifierWatcher() const { return m_watcherPresent; }
    // A watcher with a host behind it, or a new one still within its wait.
    bool hasStatusNotifierHost() const { return m_watcherPresent && m_host != Host::Absent; }
    // A watcher within its wait: whether a host is behind it is not known yet
    // (changed() comes when it is).
    bool isWaitingForHost() const { return m_watcherPresent && m_host == Host::Waiting; }
    bool hasXEmbedTray() const { return m_xembedOwner != 0; }
    // Whether Qt's own tray icon would dock into the XEmbed tray: Qt speaks
    // StatusNotifierItem instead, beside a watcher, once it believes a host is
    // there (Qt 6.4 asks IsStatusNotifierHostRegistered) or whenever a watcher
    // is there at all (Qt 6.8).
    bool canDockInXEmbedTray() const;
    bool isAvailable() const { return hasStatusNotifierHost() || canDockInXEmbedTray(); }

    // The item's properties were read: a host is drawing it.
    void noteItemRead();

Q_SIGNALS:
    // A watcher took the name, also one that replaced another without a gap:
    // it knows no items yet. Comes before the changed() it may cause.
    void statusNotifierWatcherArrived();
    // After one of the values above changed.
    void changed();

private Q_SLOTS:
    void hostRegistered();
    void hostUnregistered();

private:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    enum class Host { Waiting, Seen, Absent };

    void watcherOwnerChanged(const QString& newOwner);
    void followXEmbedOwner(quint32 window);
    void waitForHost();
    void setHost(Host host);
    void askWhetherHostRegistered(bool afterUnregistered);

    QDBusServiceWatcher* m_watcher = nullptr;
    bool m_watcherPresent = false;
    Host m_host = Host::Waiting;
    QTimer m_hostWait;
    // What the watcher answers to IsStatusNotifierHostRegistered (as Qt reads it).
    bool m_watcherClaimsHost = false;
    quint32 m_managerAtom = 0;
    quint32 m_selectionAtom = 0;
    quint32 m_xembedOwner = 0;
};
