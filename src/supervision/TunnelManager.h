#pragma once

#include "model/OverallStatus.h"
#include "model/TunnelConfig.h"
#include "model/TunnelState.h"
#include "platform/TokenCalls.h"
#include "supervision/RestartPolicy.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

class NetworkMonitor;
class RestartScheduler;
class ChildLedger;
class SettingsStore;
class TokenStore;
class TunnelRunner;

// The registry the whole application works through: the ordered tunnel list,
// one runner per tunnel, the cloudflared path and the task-bar preference, all
// persisted in the settings file; tokens in the Secret Service. Main thread only.
class TunnelManager : public QObject
{
    Q_OBJECT

public:
    // Loads the settings. Tokens go to `tokens`; without one, to the Secret
    // Service (SecretStore).
    explicit TunnelManager(QObject* parent = nullptr);
    // The application reads and writes tokens off the main thread
    // (Background); tools and tests may wait for each call.
    explicit TunnelManager(std::unique_ptr<TokenStore> tokens, QObject* parent = nullptr,
        TokenCalls::Calls tokenCalls = TokenCalls::Calls::Blocking);
    ~TunnelManager() override;

    const QList<TunnelConfig>& tunnels() const { return m_tunnels; }

    QString cloudflaredPath() const { return m_cloudflaredPath; }
    void setCloudflaredPath(const QString& path);
    bool showInTaskBar() const { return m_showInTaskBar; }
    void setShowInTaskBar(bool shows);
    // Desktop notifications when a tunnel fails or loses its connection.
    bool notificationsEnabled() const { return m_notificationsEnabled; }
    void setNotificationsEnabled(bool enabled);
    // Tunnels whose child ends unexpectedly are started again after a
    // back-off (not after a stop, a start check, a failed launch or a
    // configuration error). Off: they stay failed.
    bool restartsTunnels() const { return m_restartsTunnels; }
    void setRestartsTunnels(bool restarts);
    // What the desktop says about the network (not owned; none: the back-off
    // alone decides), and the waits, which tests and benchmarks shorten.
    void setNetworkMonitor(NetworkMonitor* monitor);
    void setRestartIntervals(const RestartPolicy::Intervals& intervals);
    // The quit: pending restarts are dropped and none is started from now on.
    void endRestarts();

    TunnelRunner* runner(const QUuid& id) const; // nullptr when none
    QList<TunnelRunner*> runners() const;

    // What a save tells its caller once it is complete: nothing when the
    // token and the list were both stored, else what failed, in words.
    using SaveDone = std::function<void(const std::optional<QString>& error)>;
    // The token first, then the list: a tunnel is listed only once its token
    // is stored, and a list that could not be written leaves no token behind.
    void add(const TunnelConfig& tunnel, const QString& token, SaveDone done = {});
    // The list first, then the token: a token that could not be stored
    // leaves the one before it in place.
    void update(const TunnelConfig& tunnel, const std::optional<QString>& token, SaveDone done = {});
    void remove(const QUuid& id);
    void moveTunnels(const QSet<int>& fromOffsets, int toOffset);

    void start(const QUuid& id);
    void stop(const QUuid& id);
    void startAll();
    void stopAll();
    void startLaunchTunnels();

    TunnelState state(const QUuid& id) const;
    int runningCount() const;
    // Running or waiting to restart: the tunnels Stop All would stop.
    int activeCount() const;
    int connectedCount() const;
    OverallStatus overallStatus() const;

    // The PIDs of the children this run started, in the settings file.
    ChildLedger& ledger() { return *m_ledger; }
    const ChildLedger& ledger() const { return *m_ledger; }

    // Children still held, those of removed tunnels included: the quit waits
    // for them and then ends them all.
    int heldChildCount() const;
    void forceKillAll();

Q_SIGNALS:
    // Every published change: the tunnel list, the path, the task-bar
    // preference, the switches and any runner's state.
    void changed();
    void showInTaskBarChanged(bool shows);
    // Finer companions of changed(), for views that update one row.
    void tunnelsChanged();
    void tunnelStateChanged(const QUuid& id);

private:
    void makeRunner(const QUuid& id);
    void onEndedUnexpectedly(TunnelRunner* runner, int status, bool endedBySignal);
    void restartNow(const QUuid& id, bool networkIsBack);
    void dropRunner(TunnelRunner* runner);
    void retireRunner(TunnelRunner* runner);
    std::optional<QString> save();
    void continueStart(TunnelRunner* runner, const TokenLookup& lookup);
    void setTunnels(QList<TunnelConfig> tunnels);

    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<ChildLedger> m_ledger; // writes into m_settings
    std::unique_ptr<TokenStore> m_tokens;
    TokenCalls* m_tokenCalls; // a child of this object, over m_tokens
    QList<TunnelConfig> m_tunnels;
    QString m_cloudflaredPath;
    bool m_showInTaskBar = true;
    bool m_notificationsEnabled = true;
    bool m_restartsTunnels = true;
    bool m_restartsEnded = false;
    RestartScheduler* m_restarts = nullptr; // child of this object
    QHash<QUuid, TunnelRunner*> m_runners; // children of this object
    // Runners of removed tunnels whose child has not ended yet.
    QSet<TunnelRunner*> m_retiredRunners;
};
