// Without a usable Secret Service (none on the bus, or its keyring locked) a
// token reads as absent: starting fails with the missing-token message, no
// cloudflared is launched, and Pipewick goes on working and quits cleanly.

#include "RealPipewick.h"
#include "TestMain.h"
#include "Written.h"
#include "platform/SecretStore.h"
#include "platform/SettingsStore.h"
#include "supervision/TunnelRunner.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace RealPipewick;

// The outer test runs two programs on a private bus in turn: this test binary again, limited to
// the inner slot, to look at the manager from within, then the real Pipewick, to look at its exit
// code and the children it launched.
class TestNoSecretService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startFailsWithMissingTokenAndPipewickKeepsWorking_data();
    void startFailsWithMissingTokenAndPipewickKeepsWorking();
    // Run by the test above in a process of its own on the private bus.
    void startReadsTheTokenAsAbsent();
};

namespace {

const QString missingToken = QStringLiteral("Missing token: set it in Settings");

// A session bus of our own with no service files, so nothing (no keyring) is
// started on demand.
class PrivateBus
{
public:
    PrivateBus()
    {
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (file.open(QIODevice::WriteOnly)) {
            file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                       "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:dir="
                + QFile::encodeName(m_dir.path())
                + "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                  "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        }
        file.close();
        // --nofork keeps the daemon our own child, so the destructor can stop it;
        // --print-address=1 writes the address to stdout, where the next step reads it.
        m_daemon.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1") });
        // m_address stays empty when the daemon does not start or prints nothing within 5 s; the
        // test checks for that before it goes on. trimmed() takes off the newline.
        if (m_daemon.waitForStarted() && m_daemon.waitForReadyRead(5000))
            m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        // The keyring goes first, while its bus is still there. Each gets 3 s to end after
        // terminate() and is then killed; a keyring that was never started is NotRunning and
        // skipped.
        for (QProcess* process : { &m_keyring, &m_daemon }) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(3000)) {
                    process->kill();
                    process->waitForFinished();
                }
            }
        }
    }
    QString address() const { return m_address; }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = RealPipewick::environment();
        // Replaces the address of the desktop's session bus, so a child given this environment
        // cannot reach the user's own keyring through it.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        return env;
    }

    // An unlocked gnome-keyring on this bus, with its files in our HOME.
    bool startKeyring()
    {
        m_keyring.setProcessEnvironment(environment());
        m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
            { QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets") });
        if (!m_keyring.waitForStarted())
            return false;
        // With --unlock the daemon reads the password from stdin up to the end of input, so the
        // channel has to be closed after the write.
        m_keyring.write("no-secret-service-test");
        m_keyring.closeWriteChannel();
        // Started is not yet ready: poll until the bus names an owner for org.freedesktop.secrets.
        // 100 rounds with 50 ms between them wait at least 5 s before this gives up.
        for (int i = 0; i < 100; ++i) {
            if (tool({ QStringLiteral("dbus-send"), QStringLiteral("--session"), QStringLiteral("--print-reply"),
                         QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                         QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                         QStringLiteral("string:org.freedesktop.secrets") })
                    .contains("true"))
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    // Runs the first argument as the program, feeds it the input and returns what it wrote to
    // stdout. The exit code is not passed on, so a caller that has to know the outcome compares
    // the output.
    QByteArray tool(const QStringList& arguments, const QByteArray& input = QByteArray()) const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(arguments.first(), arguments.mid(1));
        process.write(input);
        process.closeWriteChannel();
        process.waitForFinished(10000);
        return process.readAllStandardOutput();
    }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QProcess m_keyring;
    QString m_address;
};

} // namespace

void TestNoSecretService::startFailsWithMissingTokenAndPipewickKeepsWorking_data()
{
    QTest::addColumn<bool>("lockedKeyring");
    QTest::newRow("no Secret Service on the bus") << false;
    QTest::newRow("keyring locked") << true;
}

void TestNoSecretService::startFailsWithMissingTokenAndPipewickKeepsWorking()
{
    QFETCH(bool, lockedKeyring);
    PrivateBus bus;
    QVERIFY(!bus.address().isEmpty());

    TunnelConfig tunnel;
    tunnel.id = QUuid::createUuid();
    tunnel.name = QStringLiteral("web");
    tunnel.startOnLaunch = true;
    // Upper case without braces, the form used both as the account attribute in the keyring and in
    // the inner test's environment, where QUuid parses it back.
    const QString account = tunnel.id.toString(QUuid::WithoutBraces).toUpper();
    if (lockedKeyring) {
        QVERIFY(bus.startKeyring());
        bus.tool({ QStringLiteral("secret-tool"), QStringLiteral("store"), QStringLiteral("--label=Pipewick token"),
                     QStringLiteral("service"), QStringLiteral("org.pipewick.Pipewick.token"),
                     QStringLiteral("account"), account },
            "locked-away-token");
        // Shows that the token is there and readable before the lock, so that an absent token
        // later is due to the lock and not to a failed store.
        QCOMPARE(bus.tool({ QStringLiteral("secret-tool"), QStringLiteral("lookup"), QStringLiteral("service"),
                     QStringLiteral("org.pipewick.Pipewick.token"), QStringLiteral("account"), account }),
            QByteArray("locked-away-token"));
        bus.tool({ QStringLiteral("dbus-send"), QStringLiteral("--session"), QStringLiteral("--print-reply"),
            QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service.Lock"),
            QStringLiteral("array:objpath:/org/freedesktop/secrets/collection/login") });
    }

    SettingsStore store;
    expectWritten(store.setText(QStringLiteral("cloudflaredPath"), FakeCloudflared::path()));
    expectWritten(store.setBoolean(QStringLiteral("showsInDock"), false));
    // Written straight to the settings, because TunnelManager::add answers with an error when the
    // token cannot be stored, as the inner test shows. startOnLaunch makes the real Pipewick try
    // this tunnel by itself.
    expectWritten(store.setData(QStringLiteral("tunnels"), TunnelConfig::encodeList({ tunnel })));

    // The manager, in a process whose only session bus is the private one.
    QProcess inner;
    QProcessEnvironment innerEnv = bus.environment();
    innerEnv.insert(QStringLiteral("PIPEWICK_INNER_TUNNEL_ID"), account);
    if (lockedKeyring)
        innerEnv.insert(QStringLiteral("PIPEWICK_INNER_LOCKED"), QStringLiteral("1"));
    inner.setProcessEnvironment(innerEnv);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    // A function name as argument makes QTest run just that slot.
    inner.start(QCoreApplication::applicationFilePath(), { QStringLiteral("startReadsTheTokenAsAbsent") });
    QVERIFY(inner.waitForFinished(60000));
    const QByteArray innerOutput = inner.readAll();
    // Exit code 0 is not enough, since a skipped test ends with 0 too; the PASS line shows that
    // the inner test ran to its end.
    QVERIFY2(inner.exitCode() == 0 && innerOutput.contains("PASS   : TestNoSecretService::startReadsTheTokenAsAbsent"),
        innerOutput.constData());

    // The real binary: its launch tunnel fails the same way, and it still quits.
    Instance pipewick(bus.environment());
    QTRY_VERIFY_WITH_TIMEOUT(pipewick.isServing(), 15000);
    // Both actions answering 0 show that the instance still takes requests after its launch tunnel
    // failed.
    QCOMPARE(runAction(QStringLiteral("--stop-all"), bus.environment()), 0);
    QCOMPARE(runAction(QStringLiteral("--quit"), bus.environment()), 0);
    QVERIFY(pipewick.process().waitForFinished(10000));
    QCOMPARE(pipewick.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(pipewick.process().exitCode(), 0);
    QVERIFY2(recordedChildren().isEmpty(), "no cloudflared without a token");
}

void TestNoSecretService::startReadsTheTokenAsAbsent()
{
    // In a plain run of this binary QTest calls this slot as well; without the variable there is
    // no private bus, so it skips.
    const QString id = qEnvironmentVariable("PIPEWICK_INNER_TUNNEL_ID");
    if (id.isEmpty())
        QSKIP("run by startFailsWithMissingTokenAndPipewickKeepsWorking on its private bus");
    const bool locked = qEnvironmentVariableIsSet("PIPEWICK_INNER_LOCKED");
    const QUuid tunnelID(id);
    QCOMPARE(SecretStore().lookup(tunnelID).token, std::optional<QString>());

    // The stored tunnel starts and fails with words that point at the keyring,
    // not at the token.
    TunnelConfig stored;
    stored.id = tunnelID;
    stored.name = QStringLiteral("web");
    // Before the manager is made, since it reads its tunnels at construction; the count of 1 below
    // depends on it.
    expectWritten(SettingsStore().setData(QStringLiteral("tunnels"), TunnelConfig::encodeList({ stored })));
    TunnelManager manager;
    expectWritten(manager.preferences().setCloudflaredPath(FakeCloudflared::path()));
    QCOMPARE(manager.tunnels().size(), 1);
    manager.start(tunnelID);
    QTRY_COMPARE_WITH_TIMEOUT(manager.state(tunnelID).kind(), TunnelState::Kind::Failed, 10000);
    const QString message = manager.state(tunnelID).message();
    QVERIFY2(message.startsWith(locked ? QStringLiteral("Keyring locked") : QStringLiteral("Keyring not available")),
        qPrintable(message));
    QVERIFY(message != missingToken);
    // The failure is the last line of the tunnel's log too: the state's message after a heavy
    // cross, U+2716 with the text variation selector U+FE0E, and a space.
    QCOMPARE(manager.runner(tunnelID)->log().lines().last(), QStringLiteral("\u2716\uFE0E ") + message);
    QCOMPARE(manager.runningCount(), 0);

    // A new tunnel whose token cannot be stored is not added, and says why.
    TunnelConfig added;
    added.id = QUuid::createUuid();
    added.name = QStringLiteral("api");
    std::optional<QString> error;
    bool answered = false;
    manager.add(added, QStringLiteral("cannot-be-stored"), [&](const std::optional<QString>& e) {
        answered = true;
        error = e;
    });
    // The answer may come after add() has returned. The callback writes to locals by reference, so
    // the test has to wait here while they exist.
    QTRY_VERIFY(answered);
    QVERIFY(error);
    QVERIFY2(error->startsWith(QStringLiteral("Could not store the token in the keyring: ")), qPrintable(*error));
    QCOMPARE(manager.tunnels().size(), 1);
    QCOMPARE(manager.runner(added.id), nullptr);
    QCOMPARE(TunnelManager().tunnels().size(), 1); // nor in the settings file
}

PIPEWICK_TEST_MAIN_CORE(TestNoSecretService)
#include "TestNoSecretService.moc"
