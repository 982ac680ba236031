/*
 * Computes one tunnel's doubling restart waits and starts them over after a connection that
 * lasted.
 */
#include "supervision/RestartPolicy.h"

#include <algorithm>

bool RestartPolicy::restartsAfter(int exitStatus, bool endedBySignal)
{
    return endedBySignal || exitStatus != configurationErrorStatus;
}

RestartPolicy::RestartPolicy(const Intervals& intervals)
    : m_intervals(intervals)
{ }

void RestartPolicy::setIntervals(const Intervals& intervals)
{
    m_intervals = intervals;
    // A stored wait above a lowered cap shrinks to it; 0, the mark for the first wait, stays 0.
    m_nextMs = std::min(m_nextMs, m_intervals.capMs);
}

int RestartPolicy::nextDelayMs()
{
    const int first = std::min(m_intervals.firstMs, m_intervals.capMs);
    // By default the waits run 2000, 4000, 8000, 16000, 32000, then 60000, as 32000 exceeds half
    // the cap.
    const int delay = m_nextMs > 0 ? m_nextMs : first;
    // Halved cap compared first, so the doubling never overflows.
    m_nextMs = delay > m_intervals.capMs / 2 ? m_intervals.capMs : std::max(1, delay * 2);
    return delay;
}

void RestartPolicy::reset()
{
    m_nextMs = 0;
}

void RestartPolicy::noteConnected(bool connected, qint64 nowMs)
{
    if (connected) {
        if (!m_connectedSinceMs)
            m_connectedSinceMs = nowMs;
        return;
    }
    // Must come before the clearing below, which wipes the start time it measures from.
    settle(nowMs);
    m_connectedSinceMs.reset();
}

void RestartPolicy::settle(qint64 nowMs)
{
    if (m_connectedSinceMs && nowMs - *m_connectedSinceMs >= m_intervals.stableMs)
        reset();
}
