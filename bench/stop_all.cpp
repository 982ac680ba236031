// `pipewick --stop-all` with 200 connected tunnels while a panel draws the
// tray menu (a StatusNotifierWatcher on the bus, and a listener that fetches
// the layout at every LayoutUpdated, as panels do): how long until every child
// is reaped, how many menu signals went out, and how late the main loop ran
// (the probe's 10 ms timer over the whole run). Prints figures; judges nothing.

#include "FakeCloudflared.h"
#include "model/TunnelConfig.h"
#include "platform/SecretStore.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Plays the desktop's side of a tray, launches Pipewick with its tunnels set to start by
// themselves, and then times a second launch that asks for the stop. Progress is read from
// outside, by looking in /proc for children of the Pipewick process. The tray watcher answers on a
// thread of its own, while the panel's slots run on the main thread whenever waitUntil pumps
// events. Lateness comes from a log that the launched process is told to write, and main picks out
// the ticks between two wall-clock stamps, so the stamps must enclose the stop.
constexpr int tunnelCount = 200;

// A minimal tray host. It reports that a host is registered, which a tray program can ask before
// it shows its icon, and it accepts registrations without keeping them. The class info gives the
// D-Bus interface name under which the slots and properties are exported.
class Watcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    bool isStatusNotifierHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString&) { }
    void RegisterStatusNotifierHost(const QString&) { }
};

// The panel's side of the menu.
class Panel : public QObject
{
    Q_OBJECT

public:
    // Both counters are touched on the main thread only, and main sets them to zero just before
    // the stop.
    int layoutUpdates = 0;
    int propertyUpdates = 0;

public Q_SLOTS:
    void layoutUpdated(const QDBusMessage& message)
    {
        ++layoutUpdates;
        // The signal's sender is the menu's owner, so the call goes back to that same connection
        // and path.
        QDBusMessage call = QDBusMessage::createMethodCall(
            message.service(), message.path(), u"com.canonical.dbusmenu"_s, u"GetLayout"_s);
        // From the root item 0, to unlimited depth (-1), with an empty list of names meaning every
        // property: the largest answer the menu can be asked for.
        call.setArguments({ 0, -1, QStringList() });
        // The reply is not looked at; what counts is that Pipewick has to build and send it.
        QDBusConnection::sessionBus().asyncCall(call);
    }
    void propertiesUpdated(const QDBusMessage&) { ++propertyUpdates; }
};

// Wall-clock time, since main compares it with stamps written by another process. 5 s and 20 ns
// give 5000000020.
qint64 realtimeNs()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Finds direct children only, by reading the parent's pid from each process's stat file.
QList<qint64> childrenOf(qint64 parent)
{
    QList<qint64> children;
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        // Skips entries such as "self" that are not processes by number.
        if (!number)
            continue;
        QFile stat(u"/proc/%1/stat"_s.arg(pid));
        // A process may end between the listing and this open, and then it simply does not count.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The command name may hold spaces and brackets, so the split starts after the last
        // closing bracket: "42 (a b) S 7" leaves "S" and "7", state and parent.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // A zombie is not yet reaped, but it is no longer running either:
        // Pipewick reaps it; count it until then.
        if (fields.size() > 1 && fields.at(1).toLongLong() == parent)
            children.append(pid);
    }
    return children;
}

// The harness waits by looking now and then; the program under test does not.
template <typename Condition> bool waitUntil(Condition condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the time limit, so one that already holds succeeds at once.
    // The sleep of 5 ms per round, plus the cost of the condition, limits how finely a wait can be
    // timed.
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(5);
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("bench_stop_all needs the display of tests/support/run-session --display\n");
        return 0;
    }
    FakeCloudflared::useDefaultScript();

    QThread watcherThread;
    Watcher watcher;
    // Moved before the object is registered, so calls are answered on the watcher's thread even
    // while the main thread blocks.
    watcher.moveToThread(&watcherThread);
    watcherThread.start();
    QDBusConnection watcherBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"watcher"_s);
    watcherBus.registerObject(
        u"/StatusNotifierWatcher"_s, &watcher, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
    // The name is claimed after the object is in place, so whoever sees the name finds something
    // that answers.
    watcherBus.registerService(u"org.kde.StatusNotifierWatcher"_s);

    Panel panel;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // An empty service name matches any sender, so the panel can listen before Pipewick is on the
    // bus.
    bus.connect(QString(), u"/MenuBar"_s, u"com.canonical.dbusmenu"_s, u"LayoutUpdated"_s, &panel,
        SLOT(layoutUpdated(QDBusMessage)));
    bus.connect(QString(), u"/MenuBar"_s, u"com.canonical.dbusmenu"_s, u"ItemsPropertiesUpdated"_s, &panel,
        SLOT(propertiesUpdated(QDBusMessage)));

    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Settings and data go to the temporary folder, while the session bus address stays as
    // inherited, so the keyring and the tray watcher are still within reach.
    for (const char* name : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME" }) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QDir().mkpath(path);
        env.insert(QString::fromLatin1(name), path);
    }
    {
        // The inner scope ends before the launch, and the destructor of QSettings writes the file
        // at that point.
        QSettings settings(dir.filePath(u"XDG_CONFIG_HOME/Pipewick/Pipewick.conf"_s), QSettings::IniFormat);
        QList<TunnelConfig> tunnels;
        for (int i = 0; i < tunnelCount; ++i) {
            TunnelConfig tunnel;
            tunnel.id = QUuid::createUuid();
            tunnel.name = u"tunnel %1"_s.arg(i + 1);
            tunnel.hostname = u"t%1.example.com"_s.arg(i + 1);
            tunnel.startOnLaunch = true;
            // Stored under the same id that goes into the settings, which is what ties a token to
            // its tunnel.
            if (const auto error = SecretStore().store(u"token-%1"_s.arg(i), tunnel.id))
                qFatal("keyring: %s", qPrintable(*error));
            tunnels.append(tunnel);
        }
        settings.setValue(u"tunnels"_s, TunnelConfig::encodeList(tunnels));
        settings.setValue(u"cloudflaredPath"_s, FakeCloudflared::path());
        settings.setValue(u"showsInDock"_s, false);
    }
    const QString probeLog = dir.filePath(u"probe.log"_s);
    env.insert(u"PIPEWICK_BENCH_TIMER_LOG"_s, probeLog);
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);

    QProcess pipewick;
    pipewick.setProcessEnvironment(env);
    pipewick.start(QStringLiteral(PIPEWICK_BINARY), {});
    pipewick.waitForStarted();
    const qint64 pid = pipewick.processId();
    if (!waitUntil([&] { return childrenOf(pid).size() == tunnelCount; }, 60000)) {
        std::printf("only %lld of %d children started\n", qlonglong(childrenOf(pid).size()), tunnelCount);
        pipewick.kill();
        return 1;
    }
    // Their connections register and the menu settles.
    waitUntil([] { return false; }, 2000);
    // Drops what the launch caused, so the printed counts cover the stop alone.
    panel.layoutUpdates = 0;
    panel.propertyUpdates = 0;

    // Two clocks: the wall clock marks the window in the probe's log, the monotonic one measures
    // the duration.
    const qint64 stopStartNs = realtimeNs();
    QElapsedTimer clock;
    clock.start();
    QProcess stopAll;
    stopAll.setProcessEnvironment(env);
    // The same environment as the first launch, so the request finds that instance. Its own
    // start-up time is part of the figure.
    stopAll.start(QStringLiteral(PIPEWICK_BINARY), { u"--stop-all"_s });
    const bool reaped = waitUntil([&] { return childrenOf(pid).isEmpty(); }, 60000);
    const double reapMs = double(clock.nsecsElapsed()) / 1e6;
    stopAll.waitForFinished(10000);
    const QString answer
        = QString::fromUtf8(stopAll.readAllStandardOutput() + stopAll.readAllStandardError()).trimmed();
    // What the panel still hears (the last states) comes within a moment.
    waitUntil([] { return false; }, 500);
    // Taken after the extra half second, so the lateness of the last menu updates falls inside the
    // window.
    const qint64 stopEndNs = realtimeNs();

    ::kill(pid_t(pid), SIGTERM);
    // The log is read after this wait, so that lines written on the way out are there too.
    pipewick.waitForFinished(10000);
    QFile log(probeLog);
    log.open(QIODevice::ReadOnly);
    QList<QByteArray> timer;
    std::vector<qint64> stopLateness;
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (line.startsWith("timer "))
            timer = line.split(' ');
        if (line.startsWith("tick ")) {
            const QList<QByteArray> fields = line.split(' ');
            // A tick line holds a wall-clock stamp in nanoseconds and a lateness in microseconds.
            // value() gives an empty field for a cut-off line, which reads as 0 and falls outside
            // the window.
            const qint64 at = fields.value(1).toLongLong();
            if (at >= stopStartNs && at <= stopEndNs)
                stopLateness.push_back(fields.value(2).toLongLong());
        }
    }
    // Both the percentiles and the maximum taken with back() need ascending order.
    std::sort(stopLateness.begin(), stopLateness.end());
    // Takes the sample at the rounded-down position, in milliseconds: with 5 samples, 0.5 gives
    // index 2, the middle one. The upper limit keeps a fraction of 1 on the last sample, and no
    // samples give 0.
    const auto percentile = [&stopLateness](double fraction) {
        return stopLateness.empty()
            ? 0.0
            : double(stopLateness[std::min(stopLateness.size() - 1, size_t(fraction * double(stopLateness.size())))])
                / 1000;
    };

    std::printf("%d tunnels, menu exported: --stop-all reaped every child in %.0f ms%s (--stop-all said: \"%s\")\n",
        tunnelCount, reapMs, reaped ? "" : " (NOT all reaped)", qPrintable(answer));
    std::printf("menu signals during the stop: %d LayoutUpdated, %d ItemsPropertiesUpdated\n", panel.layoutUpdates,
        panel.propertyUpdates);
    std::printf("10 ms timer lateness from --stop-all to half a second after the last child reaped: median %.2f ms, "
                "99th percentile "
                "%.2f ms, max %.2f ms (%zu ticks)\n",
        percentile(0.5), percentile(0.99), stopLateness.empty() ? 0.0 : double(stopLateness.back()) / 1000,
        stopLateness.size());
    // The summary needs five fields: the word, the tick count, median, 99th percentile and
    // maximum. Without such a line this figure is left out.
    if (timer.size() >= 5) {
        std::printf("10 ms timer lateness over the run (launch of %d tunnels included): median %.2f ms, "
                    "99th percentile %.2f ms, max %.2f ms (%s ticks)\n",
            tunnelCount, timer.at(2).toDouble() / 1000, timer.at(3).toDouble() / 1000, timer.at(4).toDouble() / 1000,
            timer.at(1).constData());
    }
    // The thread must have ended before its QThread is destroyed, which would otherwise abort the
    // program.
    watcherThread.quit();
    watcherThread.wait();
    return 0;
}

#include "stop_all.moc"
