#pragma once

#include "model/TunnelConfig.h"
#include "model/TunnelState.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <functional>
#include <optional>

class Preferences;
class TunnelRunner;

// What to tell the user when a tunnel goes down while they are busy
// elsewhere, and when: a running tunnel that fails, one that has been
// reconnecting for a while, and its return after that. At most one new alert
// per tunnel per interval; later events in it update that one. Failures that
// come together (the network went, a shared origin died) are gathered for a
// moment and told in one alert. Decides only: whoever shows the alerts
// (desktop notifications) listens to alertRaised().
class TunnelAlerts : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultIntervalMs = 30000;
    // A started tunnel not connected this long after its start is told once.
    static constexpr int defaultConnectWaitMs = 60000;
    // How long failures are gathered, from the first one.
    static constexpr int groupWindowMs = 1000;

    // One notification's worth: its text and the tunnels it tells of, the
    // first being the one whose log a click on it opens.
    struct Alert
    {
        QList<QUuid> tunnels;
        QString summary;
        QString body;
        // Tunnels whose last alert is still in its interval: this one updates
        // that alert (the first of them that is shown), else it is a new one.
        QList<QUuid> replaces;
        friend bool operator==(const Alert&, const Alert&) = default;
    };

    // What the alerts read of the tunnels, handed over by their manager.
    struct Tunnels
    {
        std::function<const QList<TunnelConfig>&()> list;
        std::function<TunnelState(const QUuid&)> state;
        std::function<const TunnelRunner*(const QUuid&)> runner; // nullptr when none
        std::function<std::optional<QString>(const QUuid&)> address;
    };

    // Made by the tunnels' manager, which tells it of every change below.
    TunnelAlerts(Tunnels tunnels, const Preferences& preferences, int intervalMs = defaultIntervalMs,
        int connectWaitMs = defaultConnectWaitMs, QObject* parent = nullptr);
    ~TunnelAlerts() override;

    void onStateChanged(const QUuid& id);
    void onTunnelsChanged();
    // A restarted quick tunnel is given another address: the one the user
    // shared no longer leads anywhere.
    void onAddressChanged(const QUuid& id);

    // The user clicked an alert that led with this tunnel.
    void activate(const QUuid& tunnelID);
    // A child said a newer cloudflared than `current` is out (once per version).
    void tellNewerCloudflared(const QString& current, const QString& available, const QString& howToUpdate);

Q_SIGNALS:
    void alertRaised(const TunnelAlerts::Alert& alert);
    // Open this tunnel's log (after activate()).
    void showLogRequested(const QUuid& tunnelID);

private:
    struct Watch
    {
        TunnelState state;
        bool startedThisTurn = false;
        bool reconnectAlerted = false;
        bool failureAlerted = false; // a failure told, to be restarted: until it connects or stops
        // The reason told of a failure to be restarted: the same one again
        // stays untold until the tunnel connects or stops.
        std::optional<QString> toldReason;
        QTimer* reconnectTimer = nullptr; // exists only while reconnecting
        QTimer* connectTimer = nullptr; // exists only from a start until it connects or ends
        qint64 intervalEndsMs = -1; // until then, new alerts of this tunnel update its last one
        std::optional<QString> lastAddress; // since the user's last start
    };

    void onReconnectQuiet(const QUuid& id);
    void onNotConnected(const QUuid& id);
    void onGroupWindowOver();
    void stopReconnectTimer(Watch& watch);
    static void stopTimer(QTimer*& timer);
    void raise(Alert alert);
    // What a failure's body adds when the tunnel will be restarted.
    static QString restartNotice(const TunnelState& state);
    QString nameOf(const QUuid& id) const;

    const Tunnels m_tunnels;
    const Preferences& m_preferences;
    const int m_intervalMs;
    const int m_connectWaitMs;
    QHash<QUuid, Watch> m_watches;
    QList<std::pair<QUuid, QString>> m_failures; // gathered: tunnel, message
    QTimer m_groupTimer;
    QElapsedTimer m_clock;
};
