// Pipewick under churn: the real `pipewick` where the world around it misbehaves.
// Prints figures; judges nothing. Run by hand inside the real cloudflared's
// namespace and a private session (`make bench-churn`):
//
//   tests/support/run-real -- build/bench/churn [quit] [network] [keyring] [paired]
//
//   quit     `pipewick --quit` until the process has ended, with 40 and 200
//            tunnels starting at launch while the Secret Service takes every call
//            and never answers (a silent object owns its name on a bus of its own)
//   network  10 tunnels failing at once while a default route comes and goes 17
//            times a second for 20 s: cloudflared launches and Pipewick's
//            CPU-seconds, with the fake cloudflared (exits 1 at once) and with the
//            real one (fails after about 12 s with a route and no DNS); needs the
//            namespace of the real cloudflared's `isolated`; then the same with the
//            route steady, to compare. `network:60` churns for 60 s
//   keyring  gnome-keyring-daemon's resident size before and after 1000 token reads
//            on a daemon and bus of its own (tests/platform/keyring-size-session), and
//            the session's daemon before and after 1000 starts of tunnels in Pipewick
//   paired   two launches at the same moment, 100 times: how many second launches
//            lost their request
//
// With no section named, all four run (about four minutes).

#include "FakeCloudflared.h"
#include "RealCloudflaredRun.h"
#include "SilentObject.h"
#include "model/TunnelConfig.h"
#include "platform/SecretStore.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The harness waits by looking now and then; the program under test does not.
template <typename Condition> bool waitUntil(Condition condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(5);
    }
    return true;
}

void pause(int ms)
{
    waitUntil([] { return false; }, ms);
}

// A home of its own for one run of Pipewick: HOME, the XDG folders and a private
// runtime folder (where the request socket lies).
class Home
{
public:
    Home()
    {
        m_env = QProcessEnvironment::systemEnvironment();
        for (const char* name :
            { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR" }) {
            const QString path = m_dir.filePath(QString::fromLatin1(name));
            QDir().mkpath(path);
            m_env.insert(QString::fromLatin1(name), path);
        }
        QFile::setPermissions(
            m_dir.filePath(u"XDG_RUNTIME_DIR"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        m_env.remove(u"DESKTOP_STARTUP_ID"_s);
        m_env.remove(u"XDG_ACTIVATION_TOKEN"_s);
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QProcessEnvironment& env() { return m_env; }

    // The settings as Pipewick writes them: these tunnels, this cloudflared, no task-bar entry.
    void configure(const QList<TunnelConfig>& tunnels, const QString& cloudflared) const
    {
        QSettings settings(m_dir.filePath(u"XDG_CONFIG_HOME/Pipewick/Pipewick.conf"_s), QSettings::IniFormat);
        settings.setValue(u"tunnels"_s, TunnelConfig::encodeList(tunnels));
        settings.setValue(u"cloudflaredPath"_s, cloudflared);
        settings.setValue(u"showsInDock"_s, false);
    }

    // A `cloudflared` that counts its runs (one byte each in `counter`) and
    // then becomes `target`; asking its version is not a run.
    QString countingCloudflared(const QString& target, const QString& counter) const
    {
        QDir().mkpath(m_dir.filePath(u"counting"_s));
        const QString path = m_dir.filePath(u"counting/cloudflared"_s);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        file.write("#!/bin/sh\ncase \"$1\" in --version|version) ;; *) printf x >> '" + QFile::encodeName(counter)
            + "' ;; esac\nexec '" + QFile::encodeName(target) + "' \"$@\"\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

private:
    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
};

QList<TunnelConfig> tunnels(int count, bool startOnLaunch)
{
    QList<TunnelConfig> list;
    for (int i = 0; i < count; ++i) {
        TunnelConfig tunnel;
        tunnel.id = QUuid::createUuid();
        tunnel.name = u"tunnel %1"_s.arg(i + 1);
        tunnel.hostname = u"t%1.example.com"_s.arg(i + 1);
        tunnel.startOnLaunch = startOnLaunch;
        list.append(tunnel);
    }
    return list;
}

// `pipewick ARGUMENT` as a later launch; its exit code, or -1.
int request(const QString& argument, const QProcessEnvironment& env)
{
    QProcess action;
    action.setProcessEnvironment(env);
    action.start(QStringLiteral(PIPEWICK_BINARY), { argument });
    if (!waitUntil([&] { return action.state() == QProcess::NotRunning; }, 30000)) {
        action.kill();
        action.waitForFinished();
        return -1;
    }
    return action.exitStatus() == QProcess::NormalExit ? action.exitCode() : -1;
}

void endIfRunning(QProcess& process)
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
}

// How many of the running instance's tunnels are still starting (`--status`).
int startingTunnels(const QProcessEnvironment& env)
{
    QProcess status;
    status.setProcessEnvironment(env);
    status.start(QStringLiteral(PIPEWICK_BINARY), { u"--status"_s });
    if (!waitUntil([&] { return status.state() == QProcess::NotRunning; }, 30000)) {
        endIfRunning(status);
        return -1;
    }
    return int(status.readAllStandardOutput().count("Connecting"));
}

// The running instance's tunnels by state (`--status`), e.g. "10 Error: …".
QString statesSummary(const QProcessEnvironment& env)
{
    QProcess status;
    status.setProcessEnvironment(env);
    status.start(QStringLiteral(PIPEWICK_BINARY), { u"--status"_s });
    if (!waitUntil([&] { return status.state() == QProcess::NotRunning; }, 30000)) {
        endIfRunning(status);
        return u"no answer"_s;
    }
    QMap<QString, int> states;
    const QStringList lines = QString::fromUtf8(status.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    for (const QString& line : lines.mid(1)) { // the first is the heading
        const QStringList cells = line.split(QRegularExpression(u"\\s{2,}"_s));
        if (cells.size() > 2)
            states[cells.at(2).section(u' ', 0, 0)] += 1;
    }
    QStringList parts;
    for (auto it = states.cbegin(); it != states.cend(); ++it)
        parts.append(u"%1 %2"_s.arg(it.value()).arg(it.key()));
    return parts.join(u", "_s);
}

// User plus system time of one process (not its children), in seconds.
double cpuSeconds(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

qint64 counted(const QString& counter)
{
    return QFileInfo(counter).size();
}

class CountingSilence : public SilentObject
{
public:
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        ++calls;
        return SilentObject::handleMessage(message, connection);
    }
    int calls = 0;
};

void quitWithHungKeyring(int tunnelCount)
{
    QProcess bus;
    bus.start(u"dbus-daemon"_s, { u"--session"_s, u"--nofork"_s, u"--print-address=1"_s });
    if (!bus.waitForReadyRead(10000)) {
        std::printf("quit, %d tunnels: no private bus (dbus-daemon)\n", tunnelCount);
        return;
    }
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    const QString connectionName = u"silent-%1"_s.arg(tunnelCount);
    CountingSilence silence;
    {
        QDBusConnection silent = QDBusConnection::connectToBus(address, connectionName);
        silent.registerService(u"org.freedesktop.secrets"_s);
        silent.registerVirtualObject(u"/org/freedesktop/secrets"_s, &silence, QDBusConnection::SubPath);
    }

    Home home;
    home.configure(tunnels(tunnelCount, true), FakeCloudflared::path());
    home.env().insert(u"DBUS_SESSION_BUS_ADDRESS"_s, address);
    QProcess pipewick;
    pipewick.setProcessEnvironment(home.env());
    pipewick.start(QStringLiteral(PIPEWICK_BINARY), {});
    const QString socket = home.path(u"XDG_RUNTIME_DIR/pipewick.socket"_s);
    const bool asked = waitUntil([&] { return silence.calls > 0 && QFileInfo::exists(socket); }, 30000);
    pause(1000); // the reads are under way and queued
    const int starting = startingTunnels(home.env());
    const int callsBefore = silence.calls;

    QElapsedTimer clock;
    clock.start();
    QProcess quit;
    quit.setProcessEnvironment(home.env());
    quit.start(QStringLiteral(PIPEWICK_BINARY), { u"--quit"_s });
    const bool ended = waitUntil([&] { return pipewick.state() == QProcess::NotRunning; }, 200000);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    waitUntil([&] { return quit.state() == QProcess::NotRunning; }, 30000);
    if (!asked)
        std::printf("quit, %d tunnels: the keyring was never asked\n", tunnelCount);
    if (ended)
        std::printf("quit, %3d tunnels, keyring silent: %.2f s until the process ended (exit %d; --quit exit %d; "
                    "%d tunnels starting, %d keyring calls unanswered)\n",
            tunnelCount, seconds, pipewick.exitCode(), quit.exitCode(), starting, callsBefore);
    else
        std::printf("quit, %3d tunnels, keyring silent: still running after %.0f s\n", tunnelCount, seconds);
    endIfRunning(quit);
    endIfRunning(pipewick);
    QDBusConnection::disconnectFromBus(connectionName);
    bus.terminate();
    bus.waitForFinished();
}

bool setRoute(bool present)
{
    const QStringList arguments = present ? QStringList { u"route"_s, u"replace"_s, u"default"_s, u"dev"_s, u"pwup0"_s }
                                          : QStringList { u"route"_s, u"del"_s, u"default"_s };
    return QProcess::execute(u"ip"_s, arguments) == 0;
}

void networkChurn(const QString& which, const QString& peer, int churnSeconds, bool churn)
{
    constexpr int tunnelCount = 10;
    constexpr qint64 periodNs = 1000000000 / 17;

    Home home;
    const QList<TunnelConfig> list = tunnels(tunnelCount, true);
    const bool real = which == u"real"_s;
    for (const TunnelConfig& tunnel : list) {
        if (const auto error = SecretStore().store(real ? madeUpToken : u"token-churn"_s, tunnel.id))
            qFatal("keyring: %s", qPrintable(*error));
    }
    const QString counter = home.path(u"launches"_s);
    const QString target = real ? QDir(peer).filePath(u"cloudflared"_s) : FakeCloudflared::path();
    home.configure(list, home.countingCloudflared(target, counter));
    if (!real)
        FakeCloudflared::useScript(u"exit 1\n"_s);
    home.env().insert(u"FAKE_CLOUDFLARED_SCRIPT"_s, qEnvironmentVariable("FAKE_CLOUDFLARED_SCRIPT")); // after useScript
    home.env().insert(u"FAKE_CLOUDFLARED_RECORD_DIR"_s, home.path(u"records"_s));
    QDir().mkpath(home.path(u"records"_s));

    setRoute(true);
    QProcess pipewick;
    pipewick.setProcessEnvironment(home.env());
    pipewick.start(QStringLiteral(PIPEWICK_BINARY), {});
    pipewick.waitForStarted();
    if (!waitUntil([&] { return counted(counter) >= tunnelCount; }, 60000)) {
        std::printf("network, %s cloudflared: only %lld of %d tunnels launched\n", qPrintable(which), counted(counter),
            tunnelCount);
        endIfRunning(pipewick);
        return;
    }
    if (!real) // the first failures are in and their restarts waiting
        pause(500);
    const qint64 launchesBefore = counted(counter);
    const double cpuBefore = cpuSeconds(pipewick.processId());

    QElapsedTimer clock;
    clock.start();
    int changes = 0;
    qint64 next = 0;
    bool present = true;
    while (clock.nsecsElapsed() < qint64(churnSeconds) * 1000000000) {
        const qint64 now = clock.nsecsElapsed();
        if (now < next) {
            QThread::usleep(static_cast<unsigned long>((next - now) / 1000));
            continue;
        }
        next += periodNs / 2;
        if (!churn)
            continue;
        present = !present;
        setRoute(present);
        ++changes;
    }
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    const qint64 launches = counted(counter) - launchesBefore;
    const double cpu = cpuSeconds(pipewick.processId()) - cpuBefore;
    setRoute(true);
    std::printf("network, %s cloudflared, %d tunnels, %s: %d route changes in %.1f s (%.1f additions a second): "
                "%lld launches, %.2f CPU-seconds of Pipewick; then %s\n",
        qPrintable(which), tunnelCount, churn ? "route flapping" : "route steady", changes, elapsed,
        changes / 2.0 / elapsed, launches, cpu,
        pipewick.state() == QProcess::Running ? qPrintable(statesSummary(home.env())) : "Pipewick had ended");
    request(u"--quit"_s, home.env());
    waitUntil([&] { return pipewick.state() == QProcess::NotRunning; }, 20000);
    endIfRunning(pipewick);
}

void keyringGrowth()
{
    constexpr int reads = 1000;
    QProcess session;
    session.start(u"dbus-run-session"_s,
        { u"--"_s, QStringLiteral(KEYRING_SIZE_SESSION), QStringLiteral(SECRET_STORE_PROBE),
            QUuid::createUuid().toString(QUuid::WithoutBraces), QString::number(reads) });
    waitUntil([&] { return session.state() == QProcess::NotRunning; }, 300000);
    endIfRunning(session);
    const QStringList words = QString::fromUtf8(session.readAllStandardOutput()).split(u' ', Qt::SkipEmptyParts);
    if (words.size() != 4 || words.at(0) != u"before"_s) {
        std::printf("keyring: %s\n", qPrintable(words.join(u' ')));
        return;
    }
    std::printf("keyring: gnome-keyring-daemon %.1f MiB after the first store, %.1f MiB after %d reads\n",
        words.at(1).toDouble() / 1024, words.at(3).trimmed().toDouble() / 1024, reads);
}

qint64 residentKiB(qint64 pid)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The same through Pipewick's own starts: ten tunnels started by `--start`
// requests and stopped by `--stop-all`, a hundred times, against the session's
// keyring daemon (each start reads the tunnel's token).
void keyringGrowthThroughStarts()
{
    constexpr int tunnelCount = 10;
    constexpr int rounds = 100;
    const qint64 daemon = QDBusConnection::sessionBus().interface()->servicePid(u"org.freedesktop.secrets"_s);
    if (daemon <= 0) {
        std::printf("keyring through starts: no keyring daemon on the session bus\n");
        return;
    }
    Home home;
    const QList<TunnelConfig> list = tunnels(tunnelCount, false);
    for (const TunnelConfig& tunnel : list) {
        if (const auto error = SecretStore().store(u"token-%1"_s.arg(tunnel.name), tunnel.id))
            qFatal("keyring: %s", qPrintable(*error));
    }
    const QString counter = home.path(u"launches"_s);
    home.configure(list, home.countingCloudflared(FakeCloudflared::path(), counter));
    home.env().insert(u"FAKE_CLOUDFLARED_RECORD_DIR"_s, home.path(u"records"_s));
    home.env().remove(u"FAKE_CLOUDFLARED_SCRIPT"_s); // connects and waits
    QDir().mkpath(home.path(u"records"_s));
    QProcess pipewick;
    pipewick.setProcessEnvironment(home.env());
    pipewick.start(QStringLiteral(PIPEWICK_BINARY), {});
    const QString socket = home.path(u"XDG_RUNTIME_DIR/pipewick.socket"_s);
    waitUntil([&] { return QFileInfo::exists(socket); }, 30000);
    pause(500);
    const qint64 before = residentKiB(daemon);
    int round = 0;
    for (; round < rounds; ++round) {
        for (const TunnelConfig& tunnel : list)
            request(u"--start="_s + tunnel.name, home.env());
        if (!waitUntil([&] { return counted(counter) >= qint64(round + 1) * tunnelCount; }, 30000))
            break;
        request(u"--stop-all"_s, home.env());
        if (!waitUntil([&] { return statesSummary(home.env()) == u"%1 Stopped"_s.arg(tunnelCount); }, 30000))
            break;
    }
    pause(3000); // the keyring worker threads end two seconds after their last call
    const qint64 after = residentKiB(daemon);
    std::printf("keyring through starts: the session's gnome-keyring-daemon %.1f MiB before, %.1f MiB after %lld "
                "starts (%d rounds of %d)\n",
        double(before) / 1024, double(after) / 1024, counted(counter), round, tunnelCount);
    request(u"--quit"_s, home.env());
    waitUntil([&] { return pipewick.state() == QProcess::NotRunning; }, 20000);
    endIfRunning(pipewick);
}

void pairedLaunches()
{
    constexpr int pairs = 100;
    Home home;
    home.configure({}, FakeCloudflared::path());
    int lost = 0;
    int stuck = 0;
    for (int trial = 0; trial < pairs; ++trial) {
        QProcess first;
        QProcess second;
        first.setProcessEnvironment(home.env());
        second.setProcessEnvironment(home.env());
        first.start(QStringLiteral(PIPEWICK_BINARY), {});
        second.start(QStringLiteral(PIPEWICK_BINARY), {});
        first.waitForStarted();
        second.waitForStarted();
        const bool one = waitUntil(
            [&] { return first.state() == QProcess::NotRunning || second.state() == QProcess::NotRunning; }, 30000);
        if (!one) {
            ++stuck;
        } else {
            QProcess& handedOver = first.state() == QProcess::NotRunning ? first : second;
            if (handedOver.exitStatus() != QProcess::NormalExit || handedOver.exitCode() != 0) {
                ++lost;
                std::printf("  trial %d: %s\n", trial, handedOver.readAllStandardError().trimmed().constData());
            }
        }
        if (first.state() != QProcess::NotRunning || second.state() != QProcess::NotRunning) {
            request(u"--quit"_s, home.env());
            waitUntil(
                [&] { return first.state() == QProcess::NotRunning && second.state() == QProcess::NotRunning; }, 10000);
        }
        endIfRunning(first);
        endIfRunning(second);
    }
    std::printf("paired launches: %d of %d second launches lost their request (%d pairs where neither ended)\n", lost,
        pairs, stuck);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QStringList sections = app.arguments().mid(1);
    if (sections.isEmpty())
        sections = { u"quit"_s, u"network"_s, u"keyring"_s, u"paired"_s };
    FakeCloudflared::useDefaultScript();

    for (const QString& section : std::as_const(sections)) {
        if (section == u"quit"_s) {
            quitWithHungKeyring(40);
            quitWithHungKeyring(200);
        } else if (section == u"network"_s || section.startsWith(u"network:"_s)) {
            // network:SECONDS churns for that long instead of 20 s.
            const int seconds = section.contains(u':') ? section.section(u':', 1).toInt() : 20;
            const QString peer = qEnvironmentVariable("PIPEWICK_CLOUDFLARED_PEER");
            // Only where the host's own links are out of sight: the route is added and removed for real.
            // (/proc/net follows the network namespace; /sys/class/net, mounted outside, does not.)
            QFile devices(u"/proc/net/dev"_s);
            bool isolated = devices.open(QIODevice::ReadOnly);
            for (const QByteArray& line : devices.readAll().split('\n')) {
                const QByteArray link = line.contains(':') ? line.left(line.indexOf(':')).trimmed() : QByteArray();
                if (!link.isEmpty() && link != "lo" && !link.startsWith("pwup"))
                    isolated = false;
            }
            if (peer.isEmpty() || !isolated
                || QProcess::execute(QDir(peer).filePath(u"network-up"_s), { u"--route"_s }) != 0) {
                std::printf("network: needs the namespace of tests/support/run-real (and its network-up)\n");
                continue;
            }
            for (const QString& which : { u"fake"_s, u"real"_s }) {
                networkChurn(which, peer, seconds, true);
                networkChurn(which, peer, seconds, false); // the same without the churn, to compare
            }
        } else if (section == u"keyring"_s) {
            keyringGrowth();
            keyringGrowthThroughStarts();
        } else if (section == u"paired"_s) {
            pairedLaunches();
        } else {
            std::printf("unknown section %s (quit, network, keyring, paired)\n", qPrintable(section));
            return 2;
        }
    }
    return 0;
}
