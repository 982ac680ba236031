#pragma once

#include "model/OverallStatus.h"
#include "model/TunnelConfig.h"
#include "model/TunnelState.h"
#include "platform/TokenCalls.h"
#include "supervision/RestartPolicy.h"
#include "supervision/TunnelKind.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

class NetworkMonitor;
class Preferences;
class QuitSequence;
class ReadinessWatch;
struct ReadinessIntervals;
class RestartCoordinator;
class TunnelAlerts;
class SleepWatcher;
class ChildLedger;
class CloudflaredVersion;
class SettingsStore;
class TokenStore;
class TunnelRunner;

// The registry the whole application works through: the ordered tunnel list,
// persisted in the settings file, one runner per tunnel, starts and stops and
// the counts; the preferences beside them, tokens in the Secret Service. Main
// thread only.
class TunnelManager : public QObject
{
    Q_OBJECT

public:
    // Loads the settings. Tokens go to `tokens`; without one, to the Secret
    // Service (SecretStore).
    explicit TunnelManager(QObject* parent = nullptr);
    // Tokens are read and written off the main thread (TokenCalls), and
    // every answer comes on a later turn of the event loop.
    explicit TunnelManager(std::unique_ptr<TokenStore> tokens, QObject* parent = nullptr);
    ~TunnelManager() override;

    const QList<TunnelConfig>& tunnels() const { return m_tunnels; }

    // The path, the task-bar entry, notifications and restarts.
    Preferences& preferences() { return *m_preferences; }
    const Preferences& preferences() const { return *m_preferences; }
    // What the desktop says about the network (not owned; none: the back-off
    // alone decides), and the waits, which tests and benchmarks shorten.
    void setNetworkMonitor(NetworkMonitor* monitor);
    void setRestartIntervals(const RestartPolicy::Intervals& intervals);
    // logind's word on sleep (not owned; none: no wake-up is seen), and the
    // readiness watch's waits, which tests shorten.
    void setSleepWatcher(SleepWatcher* watcher);
    void setReadinessIntervals(const ReadinessIntervals& intervals);
    const ReadinessWatch& readiness() const { return *m_readiness; }
    // The version of the cloudflared at the path, and a newer one children report.
    CloudflaredVersion& cloudflaredVersion() { return *m_version; }
    // The quit: pending restarts are dropped and none is started from now on.
    void endRestarts();
    // The quit: token reads queued or under way are given up, so that no
    // keyring holds the quit up, and no start launches anything from now on.
    // Token writes still run.
    void abandonTokenReads();

    TunnelRunner* runner(const QUuid& id) const; // nullptr when none
    QList<TunnelRunner*> runners() const;

    // What a save tells its caller once it is complete: nothing when the
    // token and the list were both stored, else what failed, in words.
    using SaveDone = std::function<void(const std::optional<QString>& error)>;
    // The token first, then the list: a tunnel is listed only once its token
    // is stored, and a list that could not be written leaves no token behind.
    // No token (a kind that needs none, a forward without a service token):
    // the keyring is not asked at all.
    void add(const TunnelConfig& tunnel, const std::optional<QString>& token, SaveDone done = {});
    // The list first, then the token: a token that could not be stored
    // leaves the one before it in place.
    void update(const TunnelConfig& tunnel, const std::optional<QString>& token, SaveDone done = {});
    // Each writes the list first and changes nothing when it cannot: the
    // reason, in words, comes back. A removed tunnel's token goes after the
    // list has been written.
    [[nodiscard]] std::optional<QString> remove(const QUuid& id);
    [[nodiscard]] std::optional<QString> moveTunnels(const QSet<int>& fromOffsets, int toOffset);

    void start(const QUuid& id);
    void stop(const QUuid& id);
    void startAll();
    void stopAll();
    void startLaunchTunnels();

    TunnelState state(const QUuid& id) const;
    // Where the running tunnel is reached, as its kind reads it from the
    // child: a quick tunnel's assigned https address, a forward's local
    // address once it listens. None otherwise.
    std::optional<QString> address(const QUuid& id) const;
    // What the menu offers for the tunnel and the second line of its row
    // where its kind has one (TunnelKind::offers, TunnelKind::detail).
    QList<TunnelKind::Offer> offers(const QUuid& id) const;
    std::optional<QString> kindDetail(const QUuid& id) const;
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
    // What to tell the user about failures, for the desktop notifications.
    TunnelAlerts& alerts() { return *m_alerts; }
    // Another such policy over these tunnels, with its own waits, told of
    // every change as the manager's own is.
    std::unique_ptr<TunnelAlerts> makeAlerts(int intervalMs, int connectWaitMs);
    // Stops everything for the end of the program; the shell exits on its finished().
    QuitSequence& quitSequence() { return *m_quit; }

Q_SIGNALS:
    // Every published change: the tunnel list, any preference and any
    // runner's state or latest error.
    void changed();
    // Finer companions of changed(), for views that update one row.
    void tunnelsChanged();
    void tunnelStateChanged(const QUuid& id);
    // address(id) is another (tunnelStateChanged(id) comes too).
    void addressChanged(const QUuid& id);
    // A forward's cloudflared asks the user to log in on this https page.
    void loginPageOffered(const QUuid& id, const QUrl& page);
    // A child counted by heldChildCount() ended.
    void heldChildEnded();

private:
    void makeRunner(const QUuid& id);
    void publishState(const QUuid& id);
    void restartRunning(const QUuid& id);
    void dropRunner(TunnelRunner* runner);
    void retireRunner(TunnelRunner* runner);
    // Stores `tunnels` as the list; the reason when the file was not written.
    [[nodiscard]] std::optional<QString> writeList(const QList<TunnelConfig>& tunnels);
    void continueStart(TunnelRunner* runner, TunnelKind::Secret need, const TokenLookup& lookup);
    void launchChild(TunnelRunner* runner, const std::optional<QString>& secret);
    const TunnelConfig* config(const QUuid& id) const;
    void setTunnels(QList<TunnelConfig> tunnels);

    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<Preferences> m_preferences; // writes into m_settings
    std::unique_ptr<ChildLedger> m_ledger; // writes into m_settings
    std::unique_ptr<TokenStore> m_tokens;
    std::unique_ptr<TokenCalls> m_tokenCalls; // over m_tokens, so it goes first
    // The read of each tunnel whose start waits for its token.
    QHash<QUuid, TokenCalls::Ticket> m_tokenReads;
    bool m_tokenReadsAbandoned = false;
    QList<TunnelConfig> m_tunnels;
    QPointer<NetworkMonitor> m_monitor;
    std::unique_ptr<RestartCoordinator> m_restarts;
    std::unique_ptr<ReadinessWatch> m_readiness;
    std::unique_ptr<CloudflaredVersion> m_version;
    QSet<QUuid> m_restartAfterStop; // stopped to be started again at once
    QHash<QUuid, TunnelRunner*> m_runners; // children of this object
    // Runners of removed tunnels whose child has not ended yet.
    QSet<TunnelRunner*> m_retiredRunners;
    std::unique_ptr<TunnelAlerts> m_alerts;
    std::unique_ptr<QuitSequence> m_quit;
};
