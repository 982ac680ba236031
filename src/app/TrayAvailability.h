#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

class QDBusServiceWatcher;

// Tells when a tray may have come or gone, without polling: a
// StatusNotifierWatcher taking or leaving its name on the session bus, or an
// XEmbed tray announcing itself with a MANAGER message on the root window.
// Whether a tray is there is then read from QSystemTrayIcon.
class TrayAvailability : public QObject, private QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit TrayAvailability(QObject* parent = nullptr);
    ~TrayAvailability() override;

    static bool isAvailable();

Q_SIGNALS:
    // Queued after the event that caused it, so that Qt has seen it first.
    void mayHaveChanged();

private:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    QDBusServiceWatcher* m_watcher = nullptr;
    quint32 m_managerAtom = 0;
};
