#pragma once

#include "model/TunnelState.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUuid>
#include <optional>

class DesktopNotifications;
class QTimer;
class TunnelManager;

// Tells the user when a tunnel goes down while they are busy elsewhere: a
// desktop notification when a running tunnel fails, when it has been
// reconnecting for a while, and when it is back after that. At most one new
// notification per tunnel per interval; later events in it update that one.
// Failures that come together (the network went, a shared origin died) are
// gathered for a moment and told in one notification.
class TunnelAlerts : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultIntervalMs = 30000;
    // How long failures are gathered, from the first one.
    static constexpr int groupWindowMs = 1000;

    TunnelAlerts(TunnelManager* manager, DesktopNotifications* notifications, int intervalMs = defaultIntervalMs,
        QObject* parent = nullptr);
    ~TunnelAlerts() override;

Q_SIGNALS:
    // The user clicked the notification of this tunnel.
    void showLogRequested(const QUuid& tunnelID);

private:
    struct Watch
    {
        TunnelState state;
        bool startedThisTurn = false;
        bool reconnectAlerted = false;
        bool failureAlerted = false; // a failure told, to be restarted: until it connects or stops
        QTimer* reconnectTimer = nullptr; // exists only while reconnecting
    };
    // One notification's text and the tunnels it tells of, the first one
    // being the one whose log a click on it opens.
    struct Message
    {
        QList<QUuid> tunnels;
        QString summary;
        QString body;
    };
    struct Shown
    {
        quint32 id = 0; // the server's id of the last notification
        qint64 windowEndsMs = 0; // until then, new events replace it
        bool awaitingId = false;
        bool leads = false; // the first tunnel of the last notification
        std::optional<Message> queued;
    };

    void onStateChanged(const QUuid& id);
    void onTunnelsChanged();
    void onReconnectQuiet(const QUuid& id);
    void onGroupWindowOver();
    void stopReconnectTimer(Watch& watch);
    void alert(const Message& message);
    void send(const Message& message, quint32 replacesId);
    // What a failure's body adds when the tunnel will be restarted.
    static QString restartNotice(const TunnelState& state);
    QString nameOf(const QUuid& id) const;

    TunnelManager* m_manager;
    DesktopNotifications* m_notifications;
    const int m_intervalMs;
    QHash<QUuid, Watch> m_watches;
    QHash<QUuid, Shown> m_shown;
    QList<std::pair<QUuid, QString>> m_failures; // gathered: tunnel, message
    QTimer* m_groupTimer;
    QElapsedTimer m_clock;
};
