// How fast the runner takes in cloudflared output, against a loop that only
// cuts the same bytes into lines and decodes them. Prints figures only.

#include "FakeCloudflared.h"
#include "supervision/TunnelRunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// Builds one synthetic log of about 8 MB and pushes it in chunks through TunnelRunner::consume and
// through a plain line splitter, then prints the best times side by side. The generator keeps its
// own small model of the connection state while it writes, so main can set the runner's
// notification count beside the number of changes the text really holds. A fake cloudflared is
// launched for each runner round, but the measured bytes are handed over in memory and do not pass
// through its pipe.
struct Output
{
    QByteArray bytes;
    qint64 lines = 0;
    int stateChanges = 0; // after the start's own change to starting
};

// Mostly INF lines as cloudflared prints them, with connections coming and
// going and now and then a warning or an error.
Output makeOutput(qsizetype targetBytes)
{
    Output out;
    // The indexes registered at the moment. Being a set, it does not grow when an index registers
    // twice.
    QSet<int> connections;
    bool hasEverConnected = false;
    QString state = u"starting"_s;
    // The state text carries the number of connections, so going from one to two is a change,
    // while a call that finds the same text counts nothing.
    auto derive = [&] {
        const QString next = !connections.isEmpty() ? u"connected %1"_s.arg(connections.size())
            : hasEverConnected                      ? u"reconnecting"_s
                                                    : u"starting"_s;
        if (next != state) {
            state = next;
            ++out.stateChanges;
        }
    };
    auto add = [&](const QString& line) {
        out.bytes += line.toUtf8();
        out.bytes += '\n';
        ++out.lines;
    };
    add(u"2026-03-02T09:14:07Z INF Starting tunnel tunnelID=6f1c2a0e-6c53-4b8e-9d6a-0c3a9f1e2b7d"_s);
    // The size is checked once per pass, so the output ends with a whole line, a little past the
    // target. i counts passes, not lines: a pass that drops a connection adds three.
    for (int i = 0; out.bytes.size() < targetBytes; ++i) {
        // One second per pass from 09:00:00, with the hour kept between 9 and 22: pass 3661 gives
        // 10:01:01.
        const QString time = u"2026-03-02T%1:%2:%3Z"_s.arg(9 + (i / 3600) % 14, 2, 10, QLatin1Char('0'))
                                 .arg((i / 60) % 60, 2, 10, QLatin1Char('0'))
                                 .arg(i % 60, 2, 10, QLatin1Char('0'));
        // Each block of 500 passes has one index: passes 500 to 999 use 1, and pass 2000 is back
        // at 0.
        const int index = (i / 500) % 4;
        // The first match wins, so the order of the tests matters: pass 130 divides by both 13 and
        // 10 and becomes a request line, not a configuration line.
        if (i % 500 == 0) {
            add(time
                + u" INF Registered tunnel connection connIndex=%1 connection=0b8e5c1a-2f4d-4c1b-9a77-3e5d2c1f0a9b "
                  "event=0 ip=198.41.192.%2 location=fra08 protocol=quic"_s.arg(index)
                      .arg(100 + index));
            connections.insert(index);
            hasEverConnected = true;
            derive();
        } else if (i % 500 == 250 && i % 3 == 0) {
            // Passes 750, 2250 and so on drop the index their own block registered. At pass 750
            // that is index 1 while index 0 stays, so the state goes from connected 2 to connected
            // 1.
            add(time
                + u" ERR Serve tunnel error error=\"timeout: no recent network activity\" connIndex=%1 event=0 "
                  "ip=198.41.192.%2"_s.arg(index)
                      .arg(100 + index));
            derive();
            add(time
                + u" WRN Connection terminated error=\"timeout: no recent network activity\" connIndex=%1"_s.arg(
                    index));
            // The removal goes with the warning, so the Unregistered line after it adds no second
            // change.
            connections.remove(index);
            derive();
            add(time
                + u" INF Unregistered tunnel connection connIndex=%1 event=0 ip=198.41.192.%2"_s.arg(index).arg(
                    100 + index));
            derive();
        } else if (i % 97 == 0) {
            add(time
                + u" WRN Failed to refresh DNS local resolver error=\"lookup region1.v2.argotunnel.com: i/o timeout\""_s);
        } else if (i % 13 == 0) {
            // Not every line is ASCII: user paths and names come through as UTF-8.
            add(time
                + u" INF Request served method=GET path=/media/M\u00FCnchen/caf\u00E9-%1.jpg status=200 "
                  "latency=%2ms ip=198.41.192.107 location=muc01"_s.arg(i)
                      .arg(i % 41));
        } else if (i % 10 == 0) {
            add(time
                + u" INF Updated to new configuration "
                  u"config=\"{\\\"ingress\\\":[{\\\"hostname\\\":\\\"app.example.com\\\", "
                  "\\\"service\\\":\\\"http://localhost:8080\\\"}]}\" version=%1"_s.arg(i));
        } else {
            // The pass number in eight hex digits keeps these lines distinct: pass 255 gives
            // 8a1f000000ff-FRA.
            add(time
                + u" INF Request served method=GET path=/api/items/%1 status=200 latency=%2ms "
                  "ip=198.41.192.107 location=fra08 cf-ray=8a1f%3-FRA"_s.arg(i)
                      .arg(i % 37)
                      .arg(i, 8, 16, QLatin1Char('0')));
        }
    }
    return out;
}

struct Figures
{
    double seconds = 0;
    int stateNotifications = 0;
};

Figures runRunner(const QByteArray& bytes, qsizetype chunkSize)
{
    TunnelRunner runner(QUuid::createUuid());
    runner.start(FakeCloudflared::path(), u"bench-token"_s);
    Figures figures;
    // Connected once start has returned, so a change signalled during that call is not counted, in
    // step with Output::stateChanges.
    QObject::connect(&runner, &TunnelRunner::stateChanged, [&] { ++figures.stateNotifications; });
    // Cut before the clock starts, so the slicing is not timed. The last chunk may be shorter.
    QList<QByteArray> chunks;
    for (qsizetype at = 0; at < bytes.size(); at += chunkSize) {
        chunks << bytes.mid(at, chunkSize);
    }
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray& chunk : chunks) {
        runner.consume(chunk);
    }
    figures.seconds = timer.nsecsElapsed() / 1e9;
    // Disconnected before the kill, so the changes that stopping brings are not taken for changes
    // in the input.
    QObject::disconnect(&runner, &TunnelRunner::stateChanged, nullptr, nullptr);
    runner.forceKill();
    // The child's end arrives as an event, so events are pumped until the runner is no longer
    // running, and only then is it destroyed.
    while (runner.state().isRunning()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return figures;
}

// Cutting into lines and decoding into QStrings, nothing else: what any reader
// of the pipe has to do.
double runBaseline(const QByteArray& bytes, qsizetype chunkSize, qint64& sink)
{
    QList<QByteArray> chunks;
    for (qsizetype at = 0; at < bytes.size(); at += chunkSize) {
        chunks << bytes.mid(at, chunkSize);
    }
    QElapsedTimer timer;
    timer.start();
    // Holds the unfinished line between chunks: after "ab\ncd" it keeps "cd", and a following
    // "e\n" completes "cde".
    QByteArray pending;
    QStringList kept;
    for (const QByteArray& chunk : chunks) {
        pending += chunk;
        qsizetype start = 0;
        for (;;) {
            const qsizetype end = pending.indexOf('\n', start);
            if (end < 0) {
                break;
            }
            if (end > start) {
                const QString line = QString::fromUtf8(pending.constData() + start, end - start);
                // The sum reaches main, which prints it, so the decoded text has a visible use and
                // the work cannot be dropped as dead code.
                sink += line.size();
                kept << line;
                // The same cap as the log ring's: the oldest line goes as soon as there is one too
                // many.
                if (kept.size() > LogRing::maxLines) {
                    kept.removeFirst();
                }
            }
            start = end + 1;
        }
        // The finished lines are removed once per chunk, not once per line, so the tail is moved
        // only once. Without a newline, start is 0 and nothing goes.
        pending.remove(0, start);
    }
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    FakeCloudflared::useScript(u"wait\n"_s);
    const Output output = makeOutput(8 * 1024 * 1024);
    const double megabytes = output.bytes.size() / (1024.0 * 1024.0);
    std::printf("input: %.1f MB, %lld lines, %d real state changes\n", megabytes, static_cast<long long>(output.lines),
        output.stateChanges);

    qint64 sink = 0;
    for (const qsizetype chunkSize : { qsizetype(4 * 1024), qsizetype(64 * 1024) }) {
        double runnerBest = 1e9;
        double baselineBest = 1e9;
        int notifications = 0;
        // Runner and baseline take turns, so a slow spell of the machine touches both, and the
        // fastest of seven rounds counts for each.
        for (int round = 0; round < 7; ++round) {
            const Figures figures = runRunner(output.bytes, chunkSize);
            runnerBest = std::min(runnerBest, figures.seconds);
            notifications = figures.stateNotifications;
            baselineBest = std::min(baselineBest, runBaseline(output.bytes, chunkSize, sink));
        }
        std::printf("chunks of %lld KiB\n", static_cast<long long>(chunkSize / 1024));
        std::printf("  runner:   %10.0f lines/s %8.1f MB/s\n", output.lines / runnerBest, megabytes / runnerBest);
        std::printf("  baseline: %10.0f lines/s %8.1f MB/s\n", output.lines / baselineBest, megabytes / baselineBest);
        // Speeds are the inverse of times, hence baseline over runner: 0.04 s against 0.05 s gives
        // 0.80.
        std::printf("  ratio (runner / baseline): %.2f (goal >= 0.6)\n", baselineBest / runnerBest);
        std::printf("  state notifications: %d (real state changes: %d)\n", notifications, output.stateChanges);
    }
    std::printf("(checksum %lld)\n", static_cast<long long>(sink));
    return 0;
}
