#pragma once

#include "supervision/ReadinessProbe.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <map>
#include <memory>
#include <optional>

class NetworkMonitor;
class SleepWatcher;
class TunnelRunner;

// The waits of the readiness watch, which tests shorten.
struct ReadinessIntervals
{
    int askMs = 30000; // between questions, only while a tunnel is not ready
    int resumeGraceMs = 30000; // after the machine wakes, before a tunnel must be ready
    int stallMs = 5 * 60000; // running, not ready, the network up: restarted
    int disagreementMs = 30000; // /ready and the log differ this long: logged
    int answerTimeoutMs = ReadinessProbe::defaultTimeoutMs;
};

// Asks each running child's /ready when something may have changed it (its
// state, the network, the machine waking up) and, while a tunnel is not
// ready, again every askMs; a tunnel that is ready, by /ready and by its log,
// is asked nothing until the next event. A tunnel whose child answers is
// ready when /ready says so; one whose child does not say where it serves is
// ready when its log shows a connection. The log alone decides the state
// shown; a disagreement that lasts is written in the log. Not ready
// resumeGraceMs after a wake-up with the network up: restartWanted(); not
// ready for stallMs with the network up: the child is ended as unresponsive,
// so that it fails and is restarted with the back-off.
class ReadinessWatch : public QObject
{
    Q_OBJECT

public:
    using Intervals = ReadinessIntervals;

    explicit ReadinessWatch(QObject* parent = nullptr);
    ~ReadinessWatch() override;

    // Neither owned; nothing means the network counts as up and no wake-up is seen.
    void setMonitor(NetworkMonitor* monitor);
    void setSleepWatcher(SleepWatcher* watcher);
    void setIntervals(const Intervals& intervals);
    // Off ("Keep tunnels up" is): nothing is restarted, questions go on.
    void setRestartsEnabled(bool enabled) { m_restartsEnabled = enabled; }
    // The quit: nothing more is asked or restarted.
    void end();

    // Every state a runner goes through.
    void noteState(TunnelRunner& runner);
    void forget(const QUuid& id);
    // The machine woke up.
    void noteResumed();

    // Whether the tunnel counts as ready now (false for one not watched).
    bool isReady(const QUuid& id) const;
    // A question is open or due for the tunnel: it is not settled.
    bool isWatching(const QUuid& id) const;

Q_SIGNALS:
    // Restart this running tunnel now (it was not ready after a wake-up).
    void restartWanted(const QUuid& id);

private:
    struct Watched
    {
        TunnelRunner* runner; // forgotten before it goes
        std::unique_ptr<ReadinessProbe> probe;
        std::unique_ptr<QTimer> nextQuestion; // runs only while not settled
        std::optional<ReadinessProbe::Answer> answer; // of this child
        std::optional<qint64> notReadySinceMs; // with the network up
        std::optional<qint64> disagreeingSinceMs;
        bool disagreementLogged = false;
        bool resumeCheckDue = false;
    };

    Watched& watch(TunnelRunner& runner);
    void discard(Watched& watched);
    void ask(const QUuid& id);
    void askAll();
    void onAnswered(const QUuid& id, const ReadinessProbe::Answer& answer);
    void evaluate(const QUuid& id);
    // Whether the tunnel's child is judged by /ready: it said where, and answered.
    static bool judgedByReady(const Watched& watched);
    static bool ready(const Watched& watched);
    void noteDisagreement(Watched& watched, qint64 now);
    void onNetworkChanged(bool available);
    void onResumeGraceOver();
    bool networkIsUp() const;
    static QString durationText(int ms);

    QPointer<NetworkMonitor> m_monitor;
    QPointer<SleepWatcher> m_sleepWatcher;
    Intervals m_intervals;
    QElapsedTimer m_clock;
    QTimer m_resumeGrace;
    std::map<QUuid, Watched> m_watched;
    bool m_restartsEnabled = true;
    bool m_ended = false;
};
