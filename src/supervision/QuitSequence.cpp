#include "supervision/QuitSequence.h"

QuitSequence::QuitSequence(Tunnels tunnels, QObject* parent)
    : QObject(parent)
    , m_tunnels(std::move(tunnels))
{
    m_deadline.setSingleShot(true);
    // Monotonic, so a clock change during the wait neither cuts it short nor
    // stretches it.
    m_deadline.setTimerType(Qt::PreciseTimer);
    m_deadline.setInterval(graceMs);
    connect(&m_deadline, &QTimer::timeout, this, &QuitSequence::finish);
}

void QuitSequence::start()
{
    if (m_started)
        return;
    m_started = true;
    // Nothing starts while the quit runs, and a waiting tunnel has no child to wait for.
    m_tunnels.endRestarts();
    // A keyring that never answers holds nothing up, and no read that comes
    // back late launches a tunnel.
    m_tunnels.abandonTokenReads();
    if (m_tunnels.childrenHaveEnded()) {
        // Failed tunnels stay failed: nothing to stop.
        finish();
        return;
    }
    m_deadline.start();
    m_tunnels.stopAll();
    childrenChanged();
}

void QuitSequence::childrenChanged()
{
    // Each end is reported; nothing needs looking at in between.
    if (m_started && !m_finished && m_tunnels.childrenHaveEnded())
        finish();
}

void QuitSequence::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_deadline.stop();
    m_tunnels.forceKillAll();
    Q_EMIT finished();
}
