#pragma once

#include <QtGlobal>
#include <optional>

// The waits of the restart back-off.
struct RestartIntervals
{
    int firstMs = 2000; // the wait after the first unexpected end
    int capMs = 60000; // the waits double up to this
    int stableMs = 60000; // connected this long: the next wait is the first again
    int offlineRetryMs = 60000; // while the desktop says there is no network
    int networkSettleMs = 1000; // a network that came back is trusted once it stayed this long
    int networkSpreadMs = 500; // the restarts after its return are spread over this much
    int refusedMs = 5 * 60000; // at least, after a refusal that an early retry would repeat (a rate limit)
};

// When to start a tunnel again after its child ended without being asked to:
// the back-off of one tunnel. A plain value with the clock passed in, so the
// sequence can be checked without waiting for it.
class RestartPolicy
{
public:
    using Intervals = RestartIntervals;

    // cloudflared ends with 255 on a token that is not valid, a missing token
    // or bad arguments: waiting mends none of them. Any other end, by status
    // or by signal, may be the network or a passing fault.
    static constexpr int configurationErrorStatus = 255;
    static bool restartsAfter(int exitStatus, bool endedBySignal);

    explicit RestartPolicy(const Intervals& intervals = Intervals());

    const Intervals& intervals() const { return m_intervals; }
    void setIntervals(const Intervals& intervals);

    // The wait before the next restart; the one after it is twice as long,
    // up to the cap.
    int nextDelayMs();
    void reset();

    // The tunnel's connection as it comes and goes, on a monotonic clock in
    // milliseconds. A connection that held for the stable time resets the
    // back-off, whenever it is seen to have held: at its loss, or when asked.
    void noteConnected(bool connected, qint64 nowMs);
    void settle(qint64 nowMs);

private:
    Intervals m_intervals;
    int m_nextMs = 0; // 0: the first wait
    std::optional<qint64> m_connectedSinceMs;
};
