#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

// The end of the program for the tunnels: every one is asked to stop, pending
// restarts are dropped and none is started from then on, the children (those
// of removed tunnels too) get a few seconds to end, and whatever is left is
// killed. Then finished(), once.
class QuitSequence : public QObject
{
    Q_OBJECT

public:
    static constexpr int graceMs = 4000;

    // What the quit does to the tunnels, handed over by their manager.
    struct Tunnels
    {
        std::function<void()> endRestarts;
        std::function<void()> abandonTokenReads;
        std::function<void()> stopAll;
        std::function<void()> forceKillAll;
        // No tunnel running and no child held, those of removed tunnels included.
        std::function<bool()> childrenHaveEnded;
    };

    explicit QuitSequence(Tunnels tunnels, QObject* parent = nullptr);

    // A second call while one runs, or after it, does nothing more.
    void start();
    bool hasStarted() const { return m_started; }
    // A tunnel changed or a held child ended: the manager tells each, and the
    // quit that waits for them finishes once all have ended.
    void childrenChanged();

Q_SIGNALS:
    // Inside start() when nothing was running, else on a later turn.
    void finished();

private:
    void finish();

    const Tunnels m_tunnels;
    QTimer m_deadline;
    bool m_started = false;
    bool m_finished = false;
};
