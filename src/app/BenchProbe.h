#pragma once

// Measurement hooks for bench/, off unless PIPEWICK_BENCH_TIMER_LOG names a
// file (or, for the restart waits below, PIPEWICK_BENCH_RESTART_AT_CAP is set). It then runs a 10 ms precise timer on
// the main thread and notes how late each tick fires, and notes the wall-clock time of every change of the tray
// tooltip. Both go to that file when the event loop ends:
//   timer <ticks> <median lateness us> <99th percentile us> <max us>
//   tooltip <CLOCK_REALTIME ns> <tooltip text>
//   tick <CLOCK_REALTIME ns> <lateness us>   (one per tick)
// Only pipewick-bench (bench/CMakeLists.txt) compiles it in: the pipewick that
// users run has none of these hooks.

#include "app/AppShell.h"
#include "supervision/TunnelManager.h"
#include "tray/TrayController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <ctime>
#include <vector>

namespace BenchProbe {

inline qint64 realtimeNs()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

inline void install(AppShell* shell)
{
    // PIPEWICK_BENCH_RESTART_AT_CAP: restart waits begin at the cap, so a
    // benchmark sees tunnels waiting 60 s without two minutes of shorter waits first.
    if (qEnvironmentVariableIsSet("PIPEWICK_BENCH_RESTART_AT_CAP")) {
        RestartIntervals intervals;
        intervals.firstMs = intervals.capMs;
        shell->manager()->setRestartIntervals(intervals);
    }

    const QString logPath = qEnvironmentVariable("PIPEWICK_BENCH_TIMER_LOG");
    if (logPath.isEmpty())
        return;

    struct State : QObject
    {
        using QObject::QObject;
        QElapsedTimer clock;
        qint64 expectedNs = 0;
        std::vector<qint64> latenessUs;
        std::vector<qint64> tickTimesNs; // CLOCK_REALTIME of each tick
        QString lastToolTip;
        QByteArray toolTipLines;
    };
    auto* state = new State(shell);
    constexpr qint64 periodNs = 10'000'000;

    auto* timer = new QTimer(shell);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, shell, [state] {
        const qint64 now = state->clock.nsecsElapsed();
        state->latenessUs.push_back(std::max<qint64>(0, now - state->expectedNs) / 1000);
        state->tickTimesNs.push_back(realtimeNs());
        // As Qt schedules a precise timer: from the due time, not from when it fired.
        state->expectedNs += periodNs;
        if (state->expectedNs < now)
            state->expectedNs = now + periodNs;
    });
    state->clock.start();
    state->expectedNs = periodNs;
    timer->start();

    // The tray refreshes from a queued call posted on the manager's change;
    // posting once more puts this reading after that refresh.
    QPointer<AppShell> guard(shell);
    QObject::connect(
        shell->manager(), &TunnelManager::changed, shell,
        [state, guard] {
            QMetaObject::invokeMethod(
                guard,
                [state, guard] {
                    TrayController* tray = guard ? guard->trayController() : nullptr;
                    if (!tray)
                        return;
                    const QString toolTip = tray->toolTipText();
                    if (toolTip == state->lastToolTip)
                        return;
                    state->lastToolTip = toolTip;
                    state->toolTipLines
                        += "tooltip " + QByteArray::number(realtimeNs()) + ' ' + toolTip.toUtf8() + '\n';
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);

    QObject::connect(qApp, &QCoreApplication::aboutToQuit, state, [state, timer, logPath] {
        timer->stop();
        std::vector<qint64> sorted = state->latenessUs;
        std::sort(sorted.begin(), sorted.end());
        auto at = [&sorted](double fraction) {
            return sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, size_t(fraction * double(sorted.size())))];
        };
        QFile file(logPath);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write("timer " + QByteArray::number(qulonglong(sorted.size())) + ' ' + QByteArray::number(at(0.5))
                + ' ' + QByteArray::number(at(0.99)) + ' ' + QByteArray::number(sorted.empty() ? 0 : sorted.back())
                + '\n');
            file.write(state->toolTipLines);
            for (size_t i = 0; i < state->latenessUs.size(); ++i) {
                file.write("tick " + QByteArray::number(state->tickTimesNs[i]) + ' '
                    + QByteArray::number(state->latenessUs[i]) + '\n');
            }
        }
    });
}

} // namespace BenchProbe
