#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

class QDBusServiceWatcher;

// Knows whether a tray is there and of which kind, from the tray's own
// announcements and never by asking QSystemTrayIcon (whose check may block for
// many seconds): a StatusNotifierWatcher taking or leaving its name on the
// session bus, and an XEmbed tray's selection, announced by a MANAGER message
// on the root window and gone with the window that held it. The one place that
// watches: the tray icon and the application's fall-back read it here.
class TrayAvailability : public QObject, private QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    // The bus name a panel's StatusNotifierWatcher takes.
    static constexpr const char* statusNotifierWatcherService = "org.kde.StatusNotifierWatcher";

    explicit TrayAvailability(QObject* parent = nullptr);
    ~TrayAvailability() override;

    bool hasStatusNotifierWatcher() const { return m_watcherPresent; }
    bool hasXEmbedTray() const { return m_xembedOwner != 0; }
    bool isAvailable() const { return hasStatusNotifierWatcher() || hasXEmbedTray(); }

Q_SIGNALS:
    // A watcher took the name, also one that replaced another without a gap:
    // it knows no items yet. Comes before the changed() it may cause.
    void statusNotifierWatcherArrived();
    // After one of the values above changed.
    void changed();

private:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    void watcherOwnerChanged(const QString& newOwner);
    void followXEmbedOwner(quint32 window);

    QDBusServiceWatcher* m_watcher = nullptr;
    bool m_watcherPresent = false;
    quint32 m_managerAtom = 0;
    quint32 m_selectionAtom = 0;
    quint32 m_xembedOwner = 0;
};
