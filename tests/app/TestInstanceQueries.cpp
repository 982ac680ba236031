// Scripts ask the running pipewick through later launches: --status (and
// --json), --url, --start and --stop, each a child process of this test
// against a real instance in the private session.

#include "FakeCloudflared.h"
#include "RealPipewick.h"
#include "TestMain.h"
#include "app/InstanceQueries.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace RealPipewick;

namespace {

// A launch that fails or prints no JSON array gives an empty array, the same as having no tunnels.
// Callers that poll simply try again, and those that must tell the two apart check the size.
QJsonArray statusJson()
{
    const Run run = runPipewick({ u"--status"_s, u"--json"_s });
    const QJsonDocument document = QJsonDocument::fromJson(run.out.toUtf8());
    return run.exitCode == 0 && document.isArray() ? document.array() : QJsonArray();
}

// Runs a new --status launch on each call, so the answer is current. The first match in list order
// wins: for “twin” that is the first of the two. A missing tunnel gives an empty object, whose
// connections read as 0 and whose state reads as an empty string, so expecting 0 connections does
// not prove that the tunnel is there.
QJsonObject tunnelNamed(const QString& name)
{
    for (const QJsonValue& tunnel : statusJson()) {
        if (tunnel.toObject().value(u"name"_s).toString() == name)
            return tunnel.toObject();
    }
    return {};
}

// The three differ because the fake's scripts are chosen by token, and the status test looks for
// each of them in the output.
const QString webToken = u"eyJhIjoiNGE3YzFlOWQiLCJ0IjoiNmYxYzJhMGUiLCJzIjoid2ViIn0"_s;
const QString spareToken = u"eyJhIjoiNGE3YzFlOWQiLCJ0IjoiNmYxYzJhMGUiLCJzIjoic3BhcmUifQ"_s;
const QString twinToken = u"eyJhIjoiNGE3YzFlOWQiLCJ0IjoiNmYxYzJhMGUiLCJzIjoidHdpbiJ9"_s;

// What a quick tunnel's child does: the file the running instance's children
// read their script from, rewritten by each test before it starts one.
QString quickScriptPath()
{
    return QDir(TestEnvironment::root()).filePath(u"quick-tunnel-script"_s);
}

// Truncating drops the previous test's script, so a shorter one leaves no old lines at the end.
void useQuickScript(const QString& script)
{
    QFile file(quickScriptPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(script.toUtf8()), script.toUtf8().size());
}

// cloudflared's box with the assigned address, as the real one prints it.
QString quickBox(const QString& address)
{
    // The frame is 92 dashes wide to match the address line below: two spaces and the address
    // padded to 90 characters. The arg() call applies only to the literal it follows.
    const QString rule = u"+"_s + QString(92, u'-') + u"+"_s;
    return u"print 2026-12-18T23:23:15Z INF "_s + rule + u"\n"_s
        + u"print 2026-12-18T23:23:15Z INF |  Your quick Tunnel has been created! Visit it at (it may take some time "
          "to be reachable):  |\n"_s
        + u"print 2026-12-18T23:23:15Z INF |  %1|\n"_s.arg(address.leftJustified(90))
        + u"print 2026-12-18T23:23:15Z INF "_s + rule + u"\n"_s;
}

// True once the process `pid` holds a connected local socket: a later launch
// that has reached the instance and waits for its answer.
bool holdsConnectedLocalSocket(qint64 pid)
{
    // Joins two views of the kernel by inode number: the sockets among the process's descriptors,
    // and the system's table of local sockets with their state.
    QSet<QString> inodes;
    const QDir fds(u"/proc/%1/fd"_s.arg(pid));
    // The links point at names such as socket:[12345], which are no real paths. QDir counts such
    // dangling links as System entries, so without that filter they would be left out.
    for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        // symLinkTarget() may put the folder in front of the name, hence contains() and not
        // startsWith(). From “…socket:[12345]”, section() keeps “12345]” and chopped(1) leaves
        // “12345”.
        if (target.contains(u"socket:["_s))
            inodes.insert(target.section(u'[', 1).chopped(1));
    }
    QFile table(u"/proc/net/unix"_s);
    // A process that has ended or has no socket yet yields no inodes. That is a plain false, so
    // the caller can keep polling.
    if (inodes.isEmpty() || !table.open(QIODevice::ReadOnly))
        return false;
    // Num RefCount Protocol Flags Type St Inode [Path]; St 03 is connected.
    for (const QByteArray& line : table.readAll().split('\n')) {
        // Seven fields are enough because the path is optional. The heading line drops out by
        // itself: its sixth field is “St”, not “03”.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 7 && fields[5] == "03" && inodes.contains(QString::fromLatin1(fields[6])))
            return true;
    }
    return false;
}

const QString requesting = u"print 2026-12-18T23:23:15Z INF Requesting new quick Tunnel on trycloudflare.com...\n"_s;

// Lines for different connections differ only in connIndex; the connection id stays the same.
// registered(0) + registered(1) is expected to count as two connections.
QString registered(int connIndex)
{
    return u"print 2026-03-02T09:14:08Z INF Registered tunnel connection connIndex=%1 connection=0b8e5c1a-2f4d-"
           "4c1b-9a77-3e5d2c1f0a9b event=0 ip=198.41.192.107 location=fra08 protocol=quic\n"_s.arg(connIndex);
}

} // namespace

// The slots build on each other and run in the order they are declared, as Qt Test does. The first
// needs a session with no instance. noTunnelsIsAnEmptyList then runs an empty one and, once that
// has quit, starts the configured one in m_instance, which the later slots share. They rely on
// “web” staying connected twice, “twin” staying stopped, and “demo” being stopped until a test
// starts it, so a test that starts a tunnel also stops it.
class TestInstanceQueries : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void withoutARunningPipewickEveryQuerySaysSoAndStartsNone_data();
    void withoutARunningPipewickEveryQuerySaysSoAndStartsNone();
    void noTunnelsIsAnEmptyList();
    void statusShowsEveryTunnelWithoutItsToken();
    void startAndStopAsTheMenuDoes();
    void whatCannotBeDoneIsSaidInWords_data();
    void whatCannotBeDoneIsSaidInWords();
    void reasonsAndHeadingsReadInGerman();
    void urlWaitsForAnAddressPrintedLate();
    void urlSaysWhenTheTunnelStopsWhileItWaits();
    void urlGivesUpAfterThirtySeconds();
    void cleanupTestCase();

private:
    // Declared outside the slots so that Qt Test does not run it as a test of its own.
    void startConfigured();
    // Null until startConfigured() has got as far as launching it, which cleanupTestCase() allows
    // for.
    std::unique_ptr<Instance> m_instance;
};

void TestInstanceQueries::withoutARunningPipewickEveryQuerySaysSoAndStartsNone_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("status") << QStringList { u"--status"_s };
    QTest::newRow("status as JSON") << QStringList { u"--status"_s, u"--json"_s };
    QTest::newRow("url") << QStringList { u"--url"_s, u"web"_s };
    QTest::newRow("start") << QStringList { u"--start"_s, u"web"_s };
    QTest::newRow("stop") << QStringList { u"--stop"_s, u"web"_s };
}

void TestInstanceQueries::withoutARunningPipewickEveryQuerySaysSoAndStartsNone()
{
    QFETCH(QStringList, arguments);
    const Run run = runPipewick(arguments);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(u"Pipewick is not running"_s), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
    // It did not become the instance either, not even for a moment.
    QVERIFY(!QFileInfo::exists(SingleInstance::socketPath()));
    // The lock would lie beside the settings file; finding none shows that the query left no claim
    // on the settings behind.
    QVERIFY(!QFileInfo::exists(QDir(QFileInfo(settingsPath()).path()).filePath(u"instance.lock"_s)));
}

void TestInstanceQueries::noTunnelsIsAnEmptyList()
{
    {
        // Nothing has been configured yet, so this instance has no tunnels. The block ends only
        // after it has quit, because startConfigured() rewrites the settings and starts another
        // instance on them.
        Instance empty;
        QTRY_VERIFY_WITH_TIMEOUT(empty.isServing(), 10000);
        const Run text = runPipewick({ u"--status"_s });
        QCOMPARE(text.exitCode, 0);
        // With no tunnels the text form leaves out even its heading, while the JSON form still
        // prints a valid empty array.
        QCOMPARE(text.out, QString());
        const Run json = runPipewick({ u"--status"_s, u"--json"_s });
        QCOMPARE(json.exitCode, 0);
        QCOMPARE(json.out, u"[]\n"_s);
        QCOMPARE(runAction(u"--quit"_s), 0);
        QVERIFY(empty.process().waitForFinished(10000));
    }
    startConfigured();
}

void TestInstanceQueries::startConfigured()
{
    // The scripts set what each tunnel will show: “web” registers two connections, “spare” one,
    // and the twins none.
    FakeCloudflared::useScriptForToken(webToken, registered(0) + registered(1) + u"wait\n"_s);
    FakeCloudflared::useScriptForToken(spareToken, registered(0) + u"wait\n"_s);
    FakeCloudflared::useScriptForToken(twinToken, u"wait\n"_s);
    // One tunnel per token, in this order; the indexes 0 to 3 below depend on it. The last two
    // share a token as well as a name.
    QList<TunnelConfig> tunnels = configure({ webToken, spareToken, twinToken, twinToken }, false);
    {
        // Names and kinds as a user would have them: "web" starts with
        // Pipewick, two tunnels share a name, one is a quick tunnel.
        TunnelManager store;
        QList<TunnelConfig> edited = store.tunnels();
        edited[0].name = u"web"_s;
        edited[0].startOnLaunch = true;
        edited[1].name = u"spare"_s;
        edited[2].name = u"twin"_s;
        edited[3].name = u"twin"_s;
        // No new token is passed: “web” has to keep webToken, since its two connections come from
        // the script tied to that token.
        for (const TunnelConfig& tunnel : std::as_const(edited))
            expectWritten(WaitForSave::update(store, tunnel, std::nullopt));
        // As a quick tunnel is stored.
        const auto quick = TunnelConfig::decodeList(
            R"([{"id":"6F1C2A0E-6C53-4B8E-9D6A-0C3A9F1E2B7D","name":"demo","kind":"quick","url":"8080"}])");
        QVERIFY(quick && quick->size() == 1);
        // Added last, so “demo” is the fifth tunnel, at index 4 in the status list.
        expectWritten(WaitForSave::add(store, quick->first(), u"unused"_s));
    }
    QProcessEnvironment env = environment();
    // The children inherit this variable from the instance. Only the path is fixed here, so a test
    // can change the contents without restarting Pipewick.
    env.insert(u"FAKE_CLOUDFLARED_SCRIPT"_s, quickScriptPath());
    m_instance = std::make_unique<Instance>(env);
    QTRY_VERIFY_WITH_TIMEOUT(m_instance->isServing(), 10000);
    // Serving comes before the child has connected. Later tests read the 2 without waiting, so it
    // has to be reached here.
    QTRY_COMPARE_WITH_TIMEOUT(tunnelNamed(u"web"_s).value(u"connections"_s).toInt(), 2, 10000);
}

void TestInstanceQueries::statusShowsEveryTunnelWithoutItsToken()
{
    const QJsonArray tunnels = statusJson();
    // Four tunnels made from tokens and one quick tunnel.
    QCOMPARE(tunnels.size(), 5);
    QStringList names;
    for (const QJsonValue& value : tunnels) {
        const QJsonObject tunnel = value.toObject();
        // keys() comes back sorted, so the expected names are in alphabetical order. The exact
        // match also fails on any added field, such as one that carried a token.
        QCOMPARE(QStringList(tunnel.keys()),
            QStringList({ u"address"_s, u"connections"_s, u"kind"_s, u"name"_s, u"state"_s }));
        // The address is left out of this check because it is null when there is none; “web” is
        // checked for that below.
        QVERIFY(tunnel.value(u"name"_s).isString() && tunnel.value(u"kind"_s).isString()
            && tunnel.value(u"state"_s).isString() && tunnel.value(u"connections"_s).isDouble());
        names.append(tunnel.value(u"name"_s).toString());
    }
    QCOMPARE(names, QStringList({ u"web"_s, u"spare"_s, u"twin"_s, u"twin"_s, u"demo"_s }));
    QCOMPARE(tunnels[0].toObject().value(u"state"_s).toString(), u"Connected (2 connections)"_s);
    QCOMPARE(tunnels[0].toObject().value(u"kind"_s).toString(), u"token"_s);
    // isNull() is false for a missing key, so the field has to be present and hold null.
    QVERIFY(tunnels[0].toObject().value(u"address"_s).isNull());
    QCOMPARE(tunnels[1].toObject().value(u"state"_s).toString(), u"Stopped"_s);
    QCOMPARE(tunnels[1].toObject().value(u"connections"_s).toInt(), 0);
    QCOMPARE(tunnels[4].toObject().value(u"kind"_s).toString(), u"quick"_s);

    const Run text = runPipewick({ u"--status"_s });
    QCOMPARE(text.exitCode, 0);
    const QStringList lines = text.out.split(u'\n', Qt::SkipEmptyParts);
    // The heading and five tunnels.
    QCOMPARE(lines.size(), 6);
    QVERIFY2(lines[0].startsWith(u"NAME"_s) && lines[0].endsWith(u"ADDRESS"_s), qPrintable(lines[0]));
    // The pattern ends right after the count: a tunnel without an address leaves no placeholder
    // and no trailing spaces.
    QVERIFY2(lines[1].contains(QRegularExpression(u"^web +token +Connected \\(2 connections\\) +2$"_s)),
        qPrintable(lines[1]));
    for (const QString& token : { webToken, spareToken, twinToken })
        QVERIFY(!text.out.contains(token) && !QJsonDocument(tunnels).toJson().contains(token.toUtf8()));
}

void TestInstanceQueries::startAndStopAsTheMenuDoes()
{
    const Run start = runPipewick({ u"--start"_s, u"spare"_s });
    QCOMPARE(start.exitCode, 0);
    QVERIFY(start.out.isEmpty() && start.err.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(
        tunnelNamed(u"spare"_s).value(u"state"_s).toString(), u"Connected (1 connection)"_s, 10000);
    // Starting it again leaves it running.
    QCOMPARE(runPipewick({ u"--start"_s, u"spare"_s }).exitCode, 0);
    // Read once and not polled, since a poll would also pass if the tunnel had been restarted and
    // had connected again.
    QCOMPARE(tunnelNamed(u"spare"_s).value(u"connections"_s).toInt(), 1);

    // Compared with the count before the stop, because the child of “web” is in the ledger too.
    // The list reading “Stopped” and the ledger losing the child are waited for separately.
    const qsizetype childrenBefore = ledger().size();
    QCOMPARE(runPipewick({ u"--stop"_s, u"spare"_s }).exitCode, 0);
    QTRY_COMPARE_WITH_TIMEOUT(tunnelNamed(u"spare"_s).value(u"state"_s).toString(), u"Stopped"_s, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(ledger().size(), childrenBefore - 1, 10000);
    // Stopping a stopped tunnel is a success, just as starting a running one is.
    QCOMPARE(runPipewick({ u"--stop"_s, u"spare"_s }).exitCode, 0);
    QCOMPARE(tunnelNamed(u"web"_s).value(u"connections"_s).toInt(), 2);
}

void TestInstanceQueries::whatCannotBeDoneIsSaidInWords_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
    QTest::newRow("start, no such name") << QStringList { u"--start"_s, u"nobody"_s }
                                         << u"no tunnel is named “nobody”"_s;
    // The tunnel is called “web”; the capital letter shows that names are matched by exact case.
    QTest::newRow("stop, no such name") << QStringList { u"--stop"_s, u"Web"_s } << u"no tunnel is named “Web”"_s;
    QTest::newRow("start, a shared name")
        << QStringList { u"--start"_s, u"twin"_s } << u"more than one tunnel is named “twin”"_s;
    QTest::newRow("stop, a shared name") << QStringList { u"--stop"_s, u"twin"_s }
                                         << u"more than one tunnel is named “twin”"_s;
    QTest::newRow("url, no such name") << QStringList { u"--url"_s, u"nobody"_s } << u"no tunnel is named “nobody”"_s;
    QTest::newRow("url, a shared name") << QStringList { u"--url"_s, u"twin"_s }
                                        << u"more than one tunnel is named “twin”"_s;
    QTest::newRow("url, not a quick tunnel")
        << QStringList { u"--url"_s, u"web"_s } << u"“web” is not a quick tunnel"_s;
    // A tunnel that is not started is refused, not waited for. This row needs “demo” still
    // stopped, so it has to run before the tests that start it.
    QTest::newRow("url, not started") << QStringList { u"--url"_s, u"demo"_s } << u"“demo” is not started"_s;
    // The escape and bell characters each come out as U+FFFD, while the printable “]2;owned”
    // between them stays.
    QTest::newRow("a name that would write to the terminal")
        << QStringList { u"--stop"_s, u"\x1b]2;owned\x07"_s } << u"no tunnel is named “\uFFFD]2;owned\uFFFD”"_s;
}

void TestInstanceQueries::whatCannotBeDoneIsSaidInWords()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    const Run run = runPipewick(arguments);
    QCOMPARE(run.exitCode, 1);
    // Only the beginning is compared, so the message may go on after the reason.
    QVERIFY2(run.err.startsWith(u"pipewick: "_s + reason), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
    // Nothing was started or stopped.
    QCOMPARE(tunnelNamed(u"web"_s).value(u"connections"_s).toInt(), 2);
    // A missing tunnel would give an empty state here, so this also shows that the twin is still
    // listed.
    QCOMPARE(tunnelNamed(u"twin"_s).value(u"state"_s).toString(), u"Stopped"_s);
}

void TestInstanceQueries::reasonsAndHeadingsReadInGerman()
{
    // Only the asking launch gets this language; the shared instance was started without it.
    QProcessEnvironment german = environment();
    german.insert(u"LANGUAGE"_s, u"de"_s);
    const Run reason = runPipewick({ u"--start"_s, u"nobody"_s }, german);
    QCOMPARE(reason.exitCode, 1);
    QVERIFY2(reason.err.contains(u"kein Tunnel heißt „nobody“."_s), qPrintable(reason.err));
    const Run status = runPipewick({ u"--status"_s }, german);
    // “NAME” is the same in both languages, so “ZUSTAND” is what proves the translation.
    QVERIFY2(status.out.startsWith(u"NAME"_s) && status.out.contains(u"ZUSTAND"_s), qPrintable(status.out));
}

void TestInstanceQueries::urlWaitsForAnAddressPrintedLate()
{
    // Later than a connection may take to send its request, too.
    useQuickScript(requesting + u"sleep 6000\n"_s + quickBox(u"https://amber-umbrella-ember-falcon.trycloudflare.com"_s)
        + registered(0) + u"wait\n"_s);
    QCOMPARE(runPipewick({ u"--start"_s, u"demo"_s }).exitCode, 0);
    // Longer than the thirty seconds --url itself waits, so a missing address would be reported by
    // Pipewick and not cut off by the test.
    const Run url = runPipewick({ u"--url"_s, u"demo"_s }, environment(), 40000);
    QCOMPARE(url.exitCode, 0);
    QCOMPARE(url.out, u"https://amber-umbrella-ember-falcon.trycloudflare.com\n"_s);
    QCOMPARE(tunnelNamed(u"demo"_s).value(u"address"_s).toString(),
        u"https://amber-umbrella-ember-falcon.trycloudflare.com"_s);
    // Once there, at once.
    QCOMPARE(runPipewick({ u"--url"_s, u"demo"_s }, environment(), 5000).out, url.out);
    QCOMPARE(runPipewick({ u"--stop"_s, u"demo"_s }).exitCode, 0);
    // Waits for the end because starting a running tunnel leaves it as it is: the next test needs
    // a new child that reads its new script.
    QTRY_COMPARE_WITH_TIMEOUT(tunnelNamed(u"demo"_s).value(u"state"_s).toString(), u"Stopped"_s, 10000);
}

void TestInstanceQueries::urlSaysWhenTheTunnelStopsWhileItWaits()
{
    useQuickScript(requesting + u"wait\n"_s);
    QCOMPARE(runPipewick({ u"--start"_s, u"demo"_s }).exitCode, 0);
    // Started by hand and not through runPipewick(), which returns only after the launch has
    // ended; the stop has to come while this one waits.
    QProcess url;
    url.setProcessEnvironment(environment());
    url.start(QStringLiteral(PIPEWICK_BINARY), { u"--url"_s, u"demo"_s });
    QVERIFY(url.waitForStarted());
    // Its question has reached the instance before the stop.
    QTRY_VERIFY_WITH_TIMEOUT(holdsConnectedLocalSocket(url.processId()), 10000);
    // Had the stop come before the question, the answer would be that “demo” is not started, which
    // is another case.
    QCOMPARE(runPipewick({ u"--stop"_s, u"demo"_s }).exitCode, 0);
    QVERIFY(url.waitForFinished(15000));
    QCOMPARE(url.exitCode(), 1);
    const QString err = QString::fromUtf8(url.readAllStandardError());
    QVERIFY2(err.contains(u"“demo” stopped before it was given an address."_s), qPrintable(err));
}

void TestInstanceQueries::urlGivesUpAfterThirtySeconds()
{
    useQuickScript(requesting + u"wait\n"_s);
    QCOMPARE(runPipewick({ u"--start"_s, u"demo"_s }).exitCode, 0);
    // Twice the thirty seconds expected, so it is Pipewick's own limit that ends the launch.
    const Run url = runPipewick({ u"--url"_s, u"demo"_s }, environment(), 60000);
    QCOMPARE(url.exitCode, 1);
    QVERIFY2(url.err.contains(u"“demo” was given no address within 30 seconds"_s), qPrintable(url.err));
    QVERIFY(url.out.isEmpty());
    QCOMPARE(runPipewick({ u"--stop"_s, u"demo"_s }).exitCode, 0);
}

void TestInstanceQueries::cleanupTestCase()
{
    // After an early failure there may be no instance, or one that has already ended, and then
    // --quit would have nobody to answer it.
    if (m_instance && m_instance->process().state() == QProcess::Running) {
        QCOMPARE(runAction(u"--quit"_s), 0);
        QVERIFY(m_instance->process().waitForFinished(10000));
    }
}

PIPEWICK_TEST_MAIN_CORE(TestInstanceQueries)
#include "TestInstanceQueries.moc"
