// The real pipewick against a bare Qt tray program (reference_tray), both run
// in the session of `make bench` (Xvfb with the trayer tray): start-up to the
// docked tray icon, memory, idle wake-ups, a flooding child with the Logs
// window open, and the reaction to a registered connection. Prints figures
// and ratios; judges nothing.

#include "FakeCloudflared.h"
#include "model/TunnelConfig.h"
#include "platform/SecretStore.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Runs a command without a shell: the first element is the program, the rest reach it as separate
// arguments. The call blocks for up to 5 s and returns what stood on standard output, which is
// empty when the program can't start.
QString tool(const QStringList& arguments)
{
    QProcess process;
    process.start(arguments.first(), arguments.mid(1));
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// True when one of the windows of `pid` sits inside trayer's panel.
bool trayIconDocked(qint64 pid)
{
    // Found once and reused for every subject. An empty result is not kept, so the search repeats
    // on each call until a trayer window exists.
    static QStringList panels;
    if (panels.isEmpty())
        panels = tool({ u"xdotool"_s, u"search"_s, u"--class"_s, u"trayer"_s }).split(u'\n', Qt::SkipEmptyParts);
    const QStringList ours
        = tool({ u"xdotool"_s, u"search"_s, u"--pid"_s, QString::number(pid) }).split(u'\n', Qt::SkipEmptyParts);
    // While the process has no window, this saves one xwininfo run per panel on each poll.
    if (ours.isEmpty())
        return false;
    // The multiline option lets ^ match at each line of the tree, not just at the start of the
    // whole output.
    static const QRegularExpression idPattern(u"^\\s+(0x[0-9a-f]+)"_s, QRegularExpression::MultilineOption);
    for (const QString& panel : std::as_const(panels)) {
        const QString tree = tool({ u"xwininfo"_s, u"-id"_s, panel, u"-tree"_s });
        for (auto match = idPattern.globalMatch(tree); match.hasNext();) {
            // xwininfo prints window ids in hexadecimal and xdotool in decimal, so 0x1e00003 has
            // to become "31457283" before the two can be compared.
            if (ours.contains(QString::number(match.next().captured(1).toULongLong(nullptr, 16))))
                return true;
        }
    }
    return false;
}

// Returns the first number after the label `field`, or -1 if the file can't be opened or has no
// such line. With "VmRSS:", the line "VmRSS:   1234 kB" gives 1234. The label must stand at the
// start of the line, which keeps "voluntary_ctxt_switches:" from matching the
// "nonvoluntary_ctxt_switches:" line.
qint64 procField(const QString& file, const QByteArray& field)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}
qint64 rssKiB(qint64 pid)
{
    return procField(u"/proc/%1/status"_s.arg(pid), "VmRSS:");
}
// Pss divides each shared page among the processes that map it, so the figure also depends on what
// else is running. smaps_rollup holds the sum over all mappings.
qint64 pssKiB(qint64 pid)
{
    return procField(u"/proc/%1/smaps_rollup"_s.arg(pid), "Pss:");
}

// Voluntary and involuntary context switches of every thread, by thread id.
QMap<QString, qint64> wakeUps(qint64 pid)
{
    // The map has one entry per thread, so where() also uses its size as the thread count.
    QMap<QString, qint64> counts;
    const QStringList tasks = QDir(u"/proc/%1/task"_s.arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        const QString status = u"/proc/%1/task/%2/status"_s.arg(pid).arg(task);
        counts[task] = procField(status, "voluntary_ctxt_switches:") + procField(status, "nonvoluntary_ctxt_switches:");
    }
    return counts;
}

// The switches between two readings; a thread born in between counts whole,
// one that ended in between is lost (and reported).
qint64 wakeUpsBetween(const QMap<QString, qint64>& before, const QMap<QString, qint64>& after, int* ended)
{
    // Example: before {10: 5, 11: 7} and after {10: 8, 12: 4} give (8 - 5) + (4 - 0) = 7, and
    // *ended becomes 1 for thread 11.
    qint64 sum = 0;
    for (auto it = after.begin(); it != after.end(); ++it)
        sum += it.value() - before.value(it.key(), 0);
    *ended = 0;
    for (auto it = before.begin(); it != before.end(); ++it)
        *ended += after.contains(it.key()) ? 0 : 1;
    return sum;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count yields the upper of the
// two middle values: {1, 2, 3, 4} gives 3. An empty list gives 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Unlike a plain sleep, this keeps the event loop turning, so QProcess objects can take in output
// and state changes of their children during the wait.
void waitMs(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

// This text is placed behind a script command, and script commands are separated by line breaks,
// so it has to stay a single line.
const QString registeredLine = u"2026-03-02T09:14:08Z INF Registered tunnel connection connIndex=0 "
                               "connection=0b8e5c1a-2f4d-4c1b-9a77-3e5d2c1f0a9b event=0 ip=198.41.192.107 "
                               "location=fra08 protocol=quic"_s;
const QString unregisteredLine = u"2026-03-02T10:02:52Z INF Unregistered tunnel connection connIndex=0 event=0 "
                                 "ip=198.41.192.107"_s;
const QString startLine = u"2026-03-02T09:14:07Z INF Starting tunnel tunnelID=6f1c2a0e-6c53-4b8e-9d6a-0c3a9f1e2b7d"_s;

// A process under test: the reference, or pipewick in folders of its own.
class Subject
{
public:
    // pipewick with `tunnels` (one token each, all starting at launch).
    static std::unique_ptr<Subject> pipewick(
        const QStringList& tokens, bool withProbe = false, bool startOnLaunch = true)
    {
        // The constructor is private, which rules out std::make_unique.
        auto subject = std::unique_ptr<Subject>(new Subject);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Pointing all of these into the subject's temporary folder keeps its settings and runtime
        // files apart from the user's own and from those of other subjects.
        for (const char* name :
            { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR" }) {
            const QString path = subject->m_dir.filePath(QString::fromLatin1(name));
            QDir().mkpath(path);
            // The XDG rules demand that the runtime directory be accessible to its owner alone;
            // the other folders simply get the same mode.
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            env.insert(QString::fromLatin1(name), path);
        }
        // QSettings on Unix keeps its files as <config home>/<organisation>/<application>.conf;
        // the first part is the XDG_CONFIG_HOME folder made above.
        QSettings settings(subject->m_dir.filePath(u"XDG_CONFIG_HOME/Pipewick/Pipewick.conf"_s), QSettings::IniFormat);
        QList<TunnelConfig> tunnels;
        for (const QString& token : tokens) {
            TunnelConfig tunnel;
            tunnel.id = QUuid::createUuid();
            tunnel.name = u"tunnel %1"_s.arg(tunnels.size() + 1);
            tunnel.startOnLaunch = startOnLaunch;
            // The token is stored under the tunnel's id, apart from the settings file. The call
            // runs in the bench process, with the bench's own environment rather than `env`. An
            // error ends the whole bench, as qFatal aborts.
            if (const auto error = SecretStore().store(token, tunnel.id))
                qFatal("keyring: %s", qPrintable(*error));
            tunnels.append(tunnel);
        }
        settings.setValue(u"tunnels"_s, TunnelConfig::encodeList(tunnels));
        settings.setValue(u"cloudflaredPath"_s, FakeCloudflared::path());
        settings.setValue(u"showsInDock"_s, false);
        // Puts the settings on disk before the caller can start the process.
        settings.sync();
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        // The path travels to the process in its environment, and probeLog() reads the same file
        // later.
        if (withProbe) {
            subject->m_probeLog = subject->m_dir.filePath(u"probe.log"_s);
            env.insert(u"PIPEWICK_BENCH_TIMER_LOG"_s, subject->m_probeLog);
        }
        // A copy is kept because action() must run in the same folders as this instance, and
        // setVariable() adds to it.
        subject->m_env = env;
        subject->m_process.setProcessEnvironment(env);
        subject->m_program = QStringLiteral(PIPEWICK_BINARY);
        return subject;
    }
    // Runs in the session's ordinary environment and leaves m_env empty. setVariable() and
    // action() build on m_env, and this bench calls them on pipewick subjects only.
    static std::unique_ptr<Subject> reference()
    {
        auto subject = std::unique_ptr<Subject>(new Subject);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        subject->m_process.setProcessEnvironment(env);
        subject->m_program = QStringLiteral(REFERENCE_TRAY);
        return subject;
    }
    // The body of a destructor runs before the members are destroyed, so the process has been
    // stopped by the time m_dir deletes the folders it works in.
    ~Subject() { stop(); }

    // Starts it and waits for its icon in the tray; the milliseconds that took.
    double startAndDock()
    {
        // Started before the launch, so creating the process counts as well. Each poll runs
        // external tools, and their run time sets how finely the moment of docking is seen, for
        // both programs alike.
        QElapsedTimer clock;
        clock.start();
        m_process.start(m_program, {});
        m_process.waitForStarted();
        // Gives up after 15 s without reporting it: a result of 15000 ms or more means the icon
        // may not have docked at all.
        while (!trayIconDocked(m_process.processId()) && clock.elapsed() < 15000)
            QThread::msleep(1);
        return double(clock.nsecsElapsed()) / 1e6;
    }
    qint64 pid() const { return m_process.processId(); }
    // Must be called before startAndDock(), since QProcess hands over its environment at the
    // moment of the start.
    void setVariable(const QString& name, const QString& value)
    {
        m_env.insert(name, value);
        m_process.setProcessEnvironment(m_env);
    }
    // pipewick --ARG handed to this instance.
    void action(const QString& argument)
    {
        // Starts the same program a second time with the same environment and waits up to 10 s for
        // that second process to end. The instance under test keeps running in m_process.
        QProcess action;
        action.setProcessEnvironment(m_env);
        action.start(m_program, { argument });
        action.waitForFinished(10000);
    }
    void stop()
    {
        // Makes a second call harmless: flood() and reaction() stop the subject themselves, and
        // the destructor does so again. It also keeps kill() from getting process id 0, which
        // would signal the bench's own process group.
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_process.processId()), SIGTERM);
        // SIGTERM leaves the program 10 s to end in its own way; after that it is killed outright.
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    QByteArray probeLog() const
    {
        // Returns nothing when the subject was made without a probe, as m_probeLog is then empty
        // and the open fails. Callers stop the process first, so that the log is complete.
        QFile file(m_probeLog);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    Subject() = default;
    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    QProcess m_process;
    QString m_program;
    QString m_probeLog;
};

// The process id is the part of the file name before the first dot: "4711.record" gives 4711.
QList<qint32> records()
{
    QList<qint32> pids;
    for (const QString& name : QDir(FakeCloudflared::recordDir()).entryList({ u"*.record"_s }))
        pids.append(name.section(u'.', 0, 0).toInt());
    return pids;
}

// Has to run before a subject starts. Otherwise records of earlier children would satisfy
// waitForRecords(), and records().first() could name a process long gone.
void clearRecords()
{
    QDir dir(FakeCloudflared::recordDir());
    for (const QString& name : dir.entryList({ u"*.record"_s }))
        dir.remove(name);
}

// Returns false if fewer than `count` children have shown up in time. More than `count` also
// passes, for example after a restart.
bool waitForRecords(qsizetype count, int timeoutMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (records().size() < count && clock.elapsed() < timeoutMs)
        QThread::msleep(10);
    return records().size() >= count;
}

// Waits until the resident size has not moved by more than 64 KiB for a second.
qint64 settledRssKiB(qint64 pid, int timeoutMs = 20000)
{
    // Sampling is every 200 ms. `last` moves only on a jump of more than 64 KiB, so slow growth
    // adds up: from 10000, a reading of 10040 changes nothing, but 10070 becomes the new reference
    // and restarts the steady second. When the timeout is reached, the current size is returned
    // although it has not settled.
    QElapsedTimer clock;
    clock.start();
    qint64 last = rssKiB(pid);
    QElapsedTimer steady;
    steady.start();
    while (clock.elapsed() < timeoutMs) {
        QThread::msleep(200);
        const qint64 now = rssKiB(pid);
        if (std::abs(now - last) > 64) {
            last = now;
            steady.restart();
        } else if (steady.elapsed() >= 1000) {
            break;
        }
    }
    return rssKiB(pid);
}

// Gives names such as "startup-0-" followed by 32 hex digits. The random part keeps tokens
// distinct between runs, which matters because scripts are registered per token.
QStringList tokens(const QString& prefix, int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(u"%1-%2-%3"_s.arg(prefix).arg(i).arg(QUuid::createUuid().toString(QUuid::Id128)));
    return list;
}

void startUp()
{
    std::printf("-- start-up: process start to icon docked in trayer (median of 5 runs)\n");
    std::vector<double> reference, empty, twenty;
    const QStringList twentyTokens = tokens(u"startup"_s, 20);
    // The three kinds take turns within each round, so a slow spell of the machine touches all of
    // them. Each subject is a temporary that is destroyed at the end of its statement, so it has
    // stopped before the next one starts.
    for (int run = 0; run < 5; ++run) {
        reference.push_back(Subject::reference()->startAndDock());
        empty.push_back(Subject::pipewick({})->startAndDock());
        twenty.push_back(Subject::pipewick(twentyTokens, false, false)->startAndDock());
    }
    const double ref = median(reference);
    std::printf("reference                 %7.1f ms\n", ref);
    std::printf("pipewick, no tunnels      %7.1f ms  ratio %.2f (goal <= 1.30)\n", median(empty), median(empty) / ref);
    std::printf(
        "pipewick, 20 not started  %7.1f ms  ratio %.2f (goal <= 1.30)\n", median(twenty), median(twenty) / ref);
}

// 2000 and more lines of the length and mix cloudflared prints.
QString fullLogScript(qint64* keptBytes)
{
    // Builds 2100 lines, 100 more than the 2000 counted below, so that a log limited to 2000 lines
    // fills up and has to drop old ones.
    QStringList lines;
    for (int i = 0; lines.size() < 2100; ++i) {
        // One line per second from 09:00:00 on; the last, i = 2099, is stamped 09:34:59.
        const QString time = u"2026-03-02T%1:%2:%3Z"_s.arg(9 + i / 3600, 2, 10, QLatin1Char('0'))
                                 .arg((i / 60) % 60, 2, 10, QLatin1Char('0'))
                                 .arg(i % 60, 2, 10, QLatin1Char('0'));
        // Of every ten lines one is a registration, one an error and eight are configuration
        // updates. Both %1 in a registration take the same value: i = 10 gives connIndex=2 and an
        // address ending in 102.
        if (i % 10 == 0)
            lines.append(time
                + u" INF Registered tunnel connection connIndex=%1 connection=0b8e5c1a-2f4d-4c1b-9a77-"
                  "3e5d2c1f0a9b event=0 ip=198.41.192.10%1 location=fra08 protocol=quic"_s.arg(i % 4));
        else if (i % 10 == 5)
            lines.append(time
                + u" ERR Serve tunnel error error=\"timeout: no recent network activity\" connIndex=%1 "
                  "event=0 ip=198.41.192.10%1"_s.arg(i % 4));
        else
            lines.append(time
                + u" INF Updated to new configuration config=\"{\\\"ingress\\\":[{\\\"hostname\\\":"
                  "\\\"app.example.com\\\",\\\"service\\\":\\\"http://localhost:8080\\\"}]}\" version=%1"_s.arg(i));
    }
    *keptBytes = 0;
    // Counts the UTF-8 bytes of the last 2000 lines, indices 100 to 2099, without line breaks.
    for (qsizetype i = lines.size() - 2000; i < lines.size(); ++i)
        *keptBytes += lines[i].toUtf8().size();
    QString script;
    // Backslashes are doubled for the script after the count was taken, so keptBytes measures the
    // text in its single form. The copy is needed because replace() changes the string in place.
    for (const QString& line : std::as_const(lines))
        script += u"print "_s + QString(line).replace(u'\\', u"\\\\"_s) + u'\n';
    return script + u"wait\n"_s;
}

void memory()
{
    std::printf("-- memory: resident size (VmRSS) and proportional size (Pss)\n");
    qint64 refRss = 0, refPss = 0, idleRss = 0, idlePss = 0;
    {
        // Each subject lives in a block of its own, so it is gone before the next is measured and
        // the Pss figures don't share pages with it.
        auto reference = Subject::reference();
        reference->startAndDock();
        waitMs(1500);
        refRss = settledRssKiB(reference->pid());
        refPss = pssKiB(reference->pid());
    }
    {
        auto pipewick = Subject::pipewick({});
        pipewick->startAndDock();
        waitMs(1500);
        idleRss = rssKiB(pipewick->pid());
        idlePss = pssKiB(pipewick->pid());
    }
    // The case a tray program spends its day in: tunnels configured, none started, no window.
    qint64 trayRss = 0, trayPss = 0;
    {
        // The last argument keeps the 20 tunnels from starting at launch, so no child processes
        // are involved here.
        auto pipewick = Subject::pipewick(tokens(u"tray"_s, 20), false, false);
        pipewick->startAndDock();
        waitMs(1500);
        trayRss = settledRssKiB(pipewick->pid());
        trayPss = pssKiB(pipewick->pid());
    }
    std::printf("reference idle            RSS %6lld KiB  PSS %6lld KiB\n", refRss, refPss);
    std::printf("pipewick idle, no tunnels RSS %6lld KiB  PSS %6lld KiB  ratio RSS %.2f PSS %.2f "
                "(Settings window open)\n",
        idleRss, idlePss, double(idleRss) / double(refRss), double(idlePss) / double(refPss));
    std::printf("pipewick tray idle, 20 tunnels not started, no window  RSS %6lld KiB  PSS %6lld KiB  ratio RSS %.2f "
                "PSS %.2f (goal <= 1.25, aim 1.15)\n",
        trayRss, trayPss, double(trayRss) / double(refRss), double(trayPss) / double(refPss));

    qint64 keptBytes = 0;
    const QString script = fullLogScript(&keptBytes);
    const QStringList silentTokens = tokens(u"silent"_s, 50);
    const QStringList fullTokens = tokens(u"full"_s, 50);
    // Both sets have 50 running tunnels and differ in their scripts, so the difference between the
    // two sizes comes down to the log contents.
    for (const QString& token : silentTokens)
        FakeCloudflared::useScriptForToken(
            token, u"print "_s + startLine + u"\nprint "_s + registeredLine + u"\nwait\n"_s);
    for (const QString& token : fullTokens)
        FakeCloudflared::useScriptForToken(token, script);
    // The size is read before the local subject is destroyed, and the subject is stopped before
    // the lambda returns. The silent and the full instance therefore don't run at the same time.
    auto measure = [](const QStringList& tokens) {
        clearRecords();
        auto pipewick = Subject::pipewick(tokens);
        pipewick->startAndDock();
        waitForRecords(tokens.size());
        return settledRssKiB(pipewick->pid());
    };
    const qint64 silent = measure(silentTokens);
    const qint64 full = measure(fullTokens);
    // The log also holds Pipewick's own "Starting" line, within the 2000.
    const double rawKiB = double(keptBytes) * 50 / 1024.0;
    std::printf("pipewick, 50 running tunnels, logs nearly empty  RSS %6lld KiB\n", silent);
    std::printf("pipewick, 50 running tunnels, logs full (2000)   RSS %6lld KiB\n", full);
    // Example: 300000 kept bytes per tunnel times 50 are 14648 KiB of raw text; growth of 20000
    // KiB would then print a ratio of 1.37.
    std::printf("growth from full logs %lld KiB for %.0f KiB of raw text held: ratio %.2f (goal <= 1.50)\n",
        full - silent, rawKiB, double(full - silent) / rawKiB);
    std::printf("growth over idle with no tunnels: %lld KiB\n", full - idleRss);
}

// Resident KiB by where it lies: each mapping of /proc/<pid>/smaps goes to the
// first group whose name it contains (libraries by file name), else to
// "other libraries" (a file) or "anonymous" (none).
QList<std::pair<QString, qint64>> residentByGroup(qint64 pid)
{
    // Order matters, as the first matching group takes the mapping. The dot after the Qt names
    // keeps longer names out: "libQt6Svg." does not match libQt6SvgWidgets.so.6.
    static const QList<std::pair<QString, QStringList>> groups = {
        { u"Qt Core, Gui, Widgets, XcbQpa, DBus"_s,
            { u"libQt6Core."_s, u"libQt6Gui."_s, u"libQt6Widgets."_s, u"libQt6XcbQpa."_s, u"libQt6DBus."_s,
                u"libqxcb"_s } },
        { u"Qt Network, Kerberos, GSSAPI, libproxy, brotli"_s,
            { u"libQt6Network."_s, u"libgssapi"_s, u"libkrb5"_s, u"libk5crypto"_s, u"libcom_err"_s, u"libkeyutils"_s,
                u"libproxy"_s, u"libbrotli"_s, u"libresolv"_s } },
        { u"GLib, GObject, GIO"_s, { u"libglib-2.0"_s, u"libgobject-2.0"_s, u"libgio-2.0"_s, u"libgmodule-2.0"_s } },
        { u"libsecret, libgcrypt, libmount, libblkid, libselinux"_s,
            { u"libsecret-1"_s, u"libgcrypt"_s, u"libgpg-error"_s, u"libmount"_s, u"libblkid"_s, u"libselinux"_s } },
        { u"Qt Svg and its plugins"_s, { u"libQt6Svg."_s, u"libqsvg"_s } },
        { u"heap (malloc)"_s, { u"[heap]"_s } },
    };
    QList<std::pair<QString, qint64>> sums;
    for (const auto& group : groups)
        sums.append({ group.first, 0 });
    // These four rows must stay last and in this order, because the code below reaches them by
    // their distance from the end. With six groups they are indices 6 to 9.
    sums.append({ u"the program's own executable"_s, 0 });
    sums.append({ u"other libraries and files"_s, 0 });
    sums.append({ u"anonymous: thread stacks, arenas, Qt's data"_s, 0 });
    sums.append({ u"shared memory (X back buffers)"_s, 0 });
    QFile smaps(u"/proc/%1/smaps"_s.arg(pid));
    // The rows are returned with zeros, so where() can still pair two lists by index.
    if (!smaps.open(QIODevice::ReadOnly))
        return sums;
    const QString executable = QFile::symLinkTarget(u"/proc/%1/exe"_s.arg(pid));
    QString name;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A mapping's header looks like "7f10-7f20 r-xp 0000 08:01 123 /usr/lib/x.so", with an
        // address range first and the name as sixth field, absent for anonymous memory. Attribute
        // lines such as "Rss:" start with a label instead. Joining from the sixth field on keeps
        // names that contain spaces.
        if (fields.size() >= 5 && fields[0].contains('-') && !fields[0].endsWith(':')) {
            name = fields.size() >= 6 ? QString::fromUtf8(fields.mid(5).join(' ')) : QString();
            continue;
        }
        // The Rss line follows its header, so `name` still belongs to the same mapping here.
        if (!line.startsWith("Rss:"))
            continue;
        const qint64 kib = fields.value(1).toLongLong();
        qsizetype at = -1;
        // The inner break leaves just the inner loop; the test on `at` ends the outer one, which
        // makes the first group win.
        for (qsizetype i = 0; i < groups.size() && at < 0; ++i) {
            for (const QString& part : groups[i].second) {
                if (name.contains(part)) {
                    at = i;
                    break;
                }
            }
        }
        if (at < 0 && name == executable)
            at = sums.size() - 4;
        // System V, memfd and /dev/shm mappings also begin with a slash, so they must be tested
        // before the general file case. What remains, such as "[stack]" or an empty name, counts
        // as anonymous.
        if (at < 0)
            at = name.startsWith(u"/SYSV"_s) || name.startsWith(u"/memfd"_s) || name.startsWith(u"/dev/shm"_s)
                ? sums.size() - 1
                : name.startsWith(u'/') ? sums.size() - 3
                                        : sums.size() - 2;
        sums[at].second += kib;
    }
    return sums;
}

// The connections of `pid` to the session bus, as the bus itself counts them.
int busConnections(qint64 pid)
{
    // Null when there is no connection to the session bus, which is reported as -1 rather than as
    // zero connections.
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        return -1;
    int count = 0;
    for (const QString& name : bus->registeredServiceNames().value()) {
        // Each connection has exactly one unique name, starting with a colon. Counting well-known
        // names too would count a connection more than once. A name that vanishes meanwhile yields
        // process id 0 and doesn't match.
        if (name.startsWith(u':') && bus->servicePid(name).value() == uint(pid))
            ++count;
    }
    return count;
}

void where()
{
    std::printf("-- where the tray's idle memory goes: 20 tunnels not started, no window (resident KiB by mapping)\n");
    auto reference = Subject::reference();
    auto pipewick = Subject::pipewick(tokens(u"where"_s, 20), false, false);
    reference->startAndDock();
    pipewick->startAndDock();
    waitMs(1500);
    // Called for the waiting alone; the sizes are read again below.
    settledRssKiB(pipewick->pid());
    settledRssKiB(reference->pid());
    const auto ours = residentByGroup(pipewick->pid());
    const auto theirs = residentByGroup(reference->pid());
    // Both lists come from the same function, so equal indices mean the same row.
    for (qsizetype i = 0; i < ours.size(); ++i)
        std::printf(
            "%-56s reference %6lld  pipewick %6lld\n", qPrintable(ours[i].first), theirs[i].second, ours[i].second);
    std::printf("%-56s reference %6lld  pipewick %6lld  ratio %.2f\n", "VmRSS", rssKiB(reference->pid()),
        rssKiB(pipewick->pid()), double(rssKiB(pipewick->pid())) / double(rssKiB(reference->pid())));
    std::printf("%-56s reference %6lld  pipewick %6lld\n", "threads",
        static_cast<long long>(wakeUps(reference->pid()).size()),
        static_cast<long long>(wakeUps(pipewick->pid()).size()));
    std::printf("%-56s reference %6d  pipewick %6d\n", "session-bus connections", busConnections(reference->pid()),
        busConnections(pipewick->pid()));
}

void idle()
{
    std::printf("-- idle: wake-ups (context switches, all threads) over 30 s, 10 tunnels connected and silent\n");
    const QStringList idleTokens = tokens(u"idle"_s, 10);
    // Each child serves its /ready (200 once connected), as cloudflared does:
    // Pipewick asks once at the registration and then nothing while all are ready.
    // PIPEWICK_BENCH_NO_METRICS=1 leaves the metrics server out, for the figure before.
    if (qEnvironmentVariableIsEmpty("PIPEWICK_BENCH_NO_METRICS")) {
        for (const QString& token : idleTokens)
            FakeCloudflared::useScriptForToken(
                token, u"print "_s + startLine + u"\nmetrics\nready 200 1\nprint "_s + registeredLine + u"\nwait\n"_s);
    }
    clearRecords();
    auto pipewick = Subject::pipewick(idleTokens);
    auto reference = Subject::reference();
    pipewick->startAndDock();
    reference->startAndDock();
    // All ten children must exist, and 3 s more must pass, so that the work of starting and
    // registering falls before the first reading.
    waitForRecords(10);
    waitMs(3000);
    const auto pwBefore = wakeUps(pipewick->pid()), refBefore = wakeUps(reference->pid());
    // A plain sleep: the bench polls neither process during the window, so it adds no activity of
    // its own to what is measured.
    QThread::sleep(30);
    int pwEnded = 0, refEnded = 0;
    const qint64 pw = wakeUpsBetween(pwBefore, wakeUps(pipewick->pid()), &pwEnded);
    const qint64 ref = wakeUpsBetween(refBefore, wakeUps(reference->pid()), &refEnded);
    std::printf("reference  %4lld wake-ups in 30 s (%.2f per 20 s; %d threads ended meanwhile)\n", ref,
        double(ref) * 20.0 / 30.0, refEnded);
    // The goal is stated per 20 s, hence the conversion: 6 switches in 30 s print as 4.00.
    std::printf("pipewick   %4lld wake-ups in 30 s (%.2f per 20 s; %d threads ended meanwhile; goal <= 1 per 20 s)\n",
        pw, double(pw) * 20.0 / 30.0, pwEnded);
}

void waiting()
{
    std::printf("-- idle: wake-ups over 30 s, 10 tunnels waiting to restart at the 60 s cap\n");
    const QStringList waitingTokens = tokens(u"waiting"_s, 10);
    for (const QString& token : waitingTokens) {
        // Each child prints one error and exits with code 1 at once, which sends its tunnel into
        // the wait for a restart.
        FakeCloudflared::useScriptForToken(token,
            u"print 2026-03-02T09:14:08Z ERR Initiating shutdown error=\"Could not lookup srv records on "
            "_v2-origintunneld._tcp.argotunnel.com\"\nexit 1\n"_s);
    }
    clearRecords();
    auto pipewick = Subject::pipewick(waitingTokens);
    pipewick->setVariable(u"PIPEWICK_BENCH_RESTART_AT_CAP"_s, u"1"_s);
    auto reference = Subject::reference();
    pipewick->startAndDock();
    reference->startAndDock();
    waitForRecords(10);
    // Every child has ended and every tunnel waits its 60 s from here.
    waitMs(3000);
    // The window ends about 33 s after the children did, well inside the 60 s wait.
    const auto pwBefore = wakeUps(pipewick->pid()), refBefore = wakeUps(reference->pid());
    QThread::sleep(30);
    int pwEnded = 0, refEnded = 0;
    const qint64 pw = wakeUpsBetween(pwBefore, wakeUps(pipewick->pid()), &pwEnded);
    const qint64 ref = wakeUpsBetween(refBefore, wakeUps(reference->pid()), &refEnded);
    std::printf("reference  %4lld wake-ups in 30 s (%.2f per 20 s; %d threads ended meanwhile)\n", ref,
        double(ref) * 20.0 / 30.0, refEnded);
    std::printf("pipewick   %4lld wake-ups in 30 s (%.2f per 20 s; %d threads ended meanwhile; no restart "
                "falls due in the window, so the goal is the reference's)\n",
        pw, double(pw) * 20.0 / 30.0, pwEnded);
    // A count above 10 would mean that restarts fell into the run and their cost is part of the
    // figures above.
    std::printf("children launched: %lld (10: one each, none restarted within the window)\n",
        static_cast<long long>(records().size()));
}

void flood()
{
    std::printf("-- flood: one child printing as fast as it can for 10 s, Logs window open\n");
    const QString token = tokens(u"flood"_s, 1).first();
    const QString line = registeredLine;
    // The pause of 2000 ms leaves time to open the Logs window before the flood begins.
    FakeCloudflared::useScriptForToken(
        token, u"print "_s + startLine + u"\nsleep 2000\nflood 10 "_s + line + u"\nwait\n"_s);
    clearRecords();
    auto pipewick = Subject::pipewick({ token }, true);
    pipewick->startAndDock();
    waitForRecords(1);
    const qint32 child = records().first();
    pipewick->action(u"--logs"_s);
    waitMs(1000);
    // Taken after the window has opened, so the memory of the window itself is not counted as
    // growth.
    const qint64 before = rssKiB(pipewick->pid());
    qint64 peak = before;
    // wchar is the kernel's count of bytes the child passed to write calls, so the difference
    // between two readings tells how much it printed.
    const qint64 writtenBefore = procField(u"/proc/%1/io"_s.arg(child), "wchar:");
    QElapsedTimer clock;
    clock.start();
    // 1 s of the script's pause has passed by now, so at most about 1 s of it and the 10 s of
    // flooding lie ahead; 11.5 s covers both.
    while (clock.elapsed() < 11500) {
        QThread::msleep(100);
        peak = std::max(peak, rssKiB(pipewick->pid()));
    }
    // Must be read before stop(): the closing "wait" keeps the child alive, and its /proc entry
    // disappears with it.
    const qint64 written = procField(u"/proc/%1/io"_s.arg(child), "wchar:") - writtenBefore;
    pipewick->stop();
    // The first line of the probe log has five fields; the second is the number of ticks, and the
    // last three are divided by 1000 to give milliseconds. An empty log gives a single empty
    // field, and the lateness line is then left out.
    const QList<QByteArray> timer = pipewick->probeLog().split('\n').first().split(' ');
    // The extra byte is the line break. With lines of 200 bytes, 2010000 bytes written would be
    // 10000 lines, or 1000 per second.
    const double lines = double(written) / double(line.toUtf8().size() + 1);
    std::printf("lines handled   %.0f per second (%.0f lines in 10 s)\n", lines / 10.0, lines);
    if (timer.size() == 5)
        std::printf("10 ms timer lateness over the run: median %.2f ms, 99th percentile %.2f ms, max %.2f ms "
                    "(%s ticks; goal for the 99th < 16 ms)\n",
            timer[2].toDouble() / 1000, timer[3].toDouble() / 1000, timer[4].toDouble() / 1000, timer[1].constData());
    std::printf(
        "resident size   %lld KiB before, peak %lld KiB: +%lld KiB (goal < 20 MB)\n", before, peak, peak - before);
}

void reaction()
{
    std::printf("-- reaction: child writes \"Registered tunnel connection\" -> tray tooltip shows it connected\n");
    const QString token = tokens(u"reaction"_s, 1).first();
    QString script = u"print "_s + startLine + u'\n';
    constexpr int cycles = 12, gapMs = 250;
    // The first arg() fills both %1. The two texts go in together in one call, so neither is
    // searched for placeholders of the other.
    for (int i = 0; i < cycles; ++i)
        script += u"sleep %1\nprint %2\nsleep %1\nprint %3\n"_s.arg(gapMs).arg(registeredLine, unregisteredLine);
    FakeCloudflared::useScriptForToken(token, script + u"wait\n"_s);
    clearRecords();
    auto pipewick = Subject::pipewick({ token }, true);
    pipewick->startAndDock();
    waitForRecords(1);
    const qint32 child = records().first();
    struct stat info
    {
    };
    ::stat(QFile::encodeName(FakeCloudflared::recordDir() + u"/%1.record"_s.arg(child)).constData(), &info);
    // The modification time of the child's record serves as time zero, in nanoseconds since the
    // epoch. The probe's times are compared with it directly, so they must use the same clock and
    // unit.
    const qint64 startNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    // 12 cycles of two 250 ms sleeps take 6 s; the extra second leaves room for the last tooltip.
    waitMs(cycles * 2 * gapMs + 1000);
    pipewick->stop();
    std::vector<qint64> connectedAt;
    for (const QByteArray& entry : pipewick->probeLog().split('\n')) {
        // The second field of such an entry is its time. Entries are kept in the order of the log,
        // and the binary search below relies on that order being ascending.
        if (entry.startsWith("tooltip ") && entry.contains("1 of 1 tunnels connected"))
            connectedAt.push_back(entry.split(' ').value(1).toLongLong());
    }
    std::vector<double> reactions;
    for (int i = 0; i < cycles; ++i) {
        // The record is written as the child starts; the script's sleeps place each line.
        const qint64 writtenNs = startNs + qint64(2 * i + 1) * gapMs * 1000000;
        // Takes the first connected tooltip at or after the line was due: due at 750 ms and seen
        // at 757 ms gives 7.00 ms. If a cycle brought no tooltip, the next cycle's is taken and
        // shows up as a delay of about 500 ms.
        const auto seen = std::lower_bound(connectedAt.begin(), connectedAt.end(), writtenNs);
        if (seen != connectedAt.end())
            reactions.push_back(double(*seen - writtenNs) / 1e6);
    }
    // Sorted so that back() is the maximum; median() sorts a copy of its own.
    std::sort(reactions.begin(), reactions.end());
    if (reactions.empty()) {
        std::printf("no connected tooltip seen\n");
        return;
    }
    std::printf("reaction over %zu registrations: median %.2f ms, max %.2f ms (goal < 20 ms)\n", reactions.size(),
        median(reactions), reactions.back());
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // Ends with status 0, so a run without a display does not count as a failure.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("bench_tray needs the display of tests/support/run-session --display\n");
        return 0;
    }
    // Line buffering shows each figure as soon as it is printed, even when the output goes to a
    // pipe or file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Names on the command line select parts: "idle flood" runs these two, and no names run
    // everything. The order below holds whatever the order of the arguments, and an unknown name
    // selects nothing.
    const QStringList only = app.arguments().mid(1);
    auto wanted = [&](const char* name) { return only.isEmpty() || only.contains(QLatin1String(name)); };
    if (wanted("startup"))
        startUp();
    if (wanted("memory"))
        memory();
    if (wanted("where"))
        where();
    if (wanted("idle"))
        idle();
    if (wanted("waiting"))
        waiting();
    if (wanted("flood"))
        flood();
    if (wanted("reaction"))
        reaction();
    return 0;
}
