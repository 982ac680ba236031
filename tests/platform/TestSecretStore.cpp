/*
 * Runs SecretStore against a real Secret Service and checks the outcome independently with
 * secret-tool, libsecret and plain D-Bus calls. Tests on the shared session keyring use random
 * tunnel ids and erase what they stored, so they do not meet each other's items. Missing, silent,
 * restarted and locked keyrings need another bus, so there a probe program runs in a process of
 * its own and its printed lines are compared. initTestCase() runs first: it registers the D-Bus
 * map type and stops the run if no keyring is on the bus.
 */
#include "PrivateBus.h"
#include "SilentObject.h"
#include "TestMain.h"
#include "model/TunnelConfig.h"
#include "platform/SecretStore.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <libsecret/secret.h>
#include <memory>

using namespace Qt::StringLiterals;

using StringMap = QMap<QString, QString>;
Q_DECLARE_METATYPE(StringMap)

namespace {

const QString serviceName = u"org.pipewick.Pipewick.token"_s;
const QString tokenA = u"eyJhIjoiNWFiNGU5ZjBjMmQxNGUzZjhhN2I2YzVkNGUzZjJhMWIiLCJ0IjoiNmYxYzJhMGUifQ=="_s;
const QString tokenB = u"eyJhIjoiMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAiLCJ0IjoiYiJ9"_s;

// Runs the real secret-tool against the test session's keyring.
QByteArray secretTool(const QStringList& arguments, const QByteArray& input = QByteArray())
{
    QProcess tool;
    // Both output channels are read as one, so itemLabels() finds its lines whichever channel the
    // tool prints them on.
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(u"secret-tool"_s, arguments);
    if (!tool.waitForStarted())
        return QByteArray();
    tool.write(input);
    // `secret-tool store` reads the secret from standard input up to end of file, so without this
    // it would wait until the time limit.
    tool.closeWriteChannel();
    tool.waitForFinished(20000);
    return tool.readAll();
}

// The labels of every item secret-tool finds for the tunnel, one per item.
QStringList itemLabels(const QUuid& id)
{
    // Without `--all` the tool stops at the first match and a duplicate item would go unseen. With
    // it, a list of one label shows that there is exactly one item.
    const QByteArray output
        = secretTool({ u"search"_s, u"--all"_s, u"service"_s, serviceName, u"account"_s, TunnelConfig::idText(id) });
    QStringList labels;
    for (const QByteArray& line : output.split('\n')) {
        // The prefix is 8 characters long, so `label = Pipewick token` yields `Pipewick token`.
        if (line.startsWith("label = "))
            labels.append(QString::fromUtf8(line.mid(8)));
    }
    return labels;
}

// Stores the bytes as they are for the tunnel, through libsecret, as any
// client of the Secret Service may.
bool storeBytes(const QUuid& id, const QByteArray& bytes)
{
    // The flag tells libsecret not to match on the schema's name, which leaves service and account
    // to identify an item. The entry with a null name ends the attribute list.
    static const SecretSchema schema = { "org.pipewick.Test.RawSecret", SECRET_SCHEMA_DONT_MATCH_NAME,
        { { "service", SECRET_SCHEMA_ATTRIBUTE_STRING }, { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr };
    // The length is passed explicitly, so the bytes need be neither valid text nor
    // null-terminated.
    SecretValue* value = secret_value_new(bytes.constData(), bytes.size(), "text/plain");
    GError* error = nullptr;
    // The attributes are a variadic list of name and value pairs closed by the last nullptr. The
    // toUtf8() temporaries live until the end of this full expression, and the call is
    // synchronous, so their pointers stay valid throughout.
    const bool stored = secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "Pipewick token", value,
        nullptr, &error, "service", serviceName.toUtf8().constData(), "account",
        TunnelConfig::idText(id).toUtf8().constData(), nullptr);
    secret_value_unref(value);
    if (error)
        g_error_free(error);
    return stored;
}

// Renames the tunnel's item on the Secret Service itself, as a keyring manager would.
bool relabelItem(const QUuid& id, const QString& label)
{
    QDBusInterface secrets(
        u"org.freedesktop.secrets"_s, u"/org/freedesktop/secrets"_s, u"org.freedesktop.Secret.Service"_s);
    // Sent as a D-Bus map of strings, which works only after initTestCase() has registered
    // StringMap.
    const StringMap attributes { { u"service"_s, serviceName }, { u"account"_s, TunnelConfig::idText(id) } };
    const QDBusMessage reply = secrets.call(u"SearchItems"_s, QVariant::fromValue(attributes));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // SearchItems answers with two lists, unlocked items first and locked ones second. Only the
    // first is used, so a locked item counts as not found.
    const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().constFirst());
    // Anything but exactly one match is refused, so a duplicate cannot be renamed by chance.
    if (unlocked.size() != 1)
        return false;
    QDBusInterface properties(
        u"org.freedesktop.secrets"_s, unlocked.first().path(), u"org.freedesktop.DBus.Properties"_s);
    // Properties.Set takes its value as a D-Bus variant. The QDBusVariant wrapper gives it that
    // type; a bare QString would go out as a plain string and not fit the method's signature.
    const QDBusMessage set = properties.call(
        u"Set"_s, u"org.freedesktop.Secret.Item"_s, u"Label"_s, QVariant::fromValue(QDBusVariant(label)));
    return set.type() == QDBusMessage::ReplyMessage;
}

} // namespace

class TestSecretStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qDBusRegisterMetaType<StringMap>();
        QVERIFY2(QDBusConnection::sessionBus().interface()->isServiceRegistered(u"org.freedesktop.secrets"_s),
            "run inside tests/support/run-session");
    }

    void setCreatesOneLabelledItemThatReadsBack()
    {
        const QUuid id = QUuid::createUuid();
        QCOMPARE(SecretStore().lookup(id).token, std::nullopt);
        QVERIFY(itemLabels(id).isEmpty());

        // store() and erase() return an empty optional when they succeed. Each step also makes a
        // new SecretStore, so the token read back cannot come from a member of the object that
        // stored it.
        QCOMPARE(SecretStore().store(tokenA, id), std::nullopt);
        QCOMPARE(SecretStore().lookup(id).token, tokenA);
        QCOMPARE(itemLabels(id), QStringList { u"Pipewick token"_s });
        // An id that was never stored finds nothing although the service name is the same, so the
        // lookup really goes by tunnel.
        QCOMPARE(SecretStore().lookup(QUuid::createUuid()).token, std::nullopt);
        QCOMPARE(SecretStore().erase(id), std::nullopt);
    }

    void secondSetReplacesOnlyTheSecret()
    {
        const QUuid id = QUuid::createUuid();
        QCOMPARE(SecretStore().store(tokenA, id), std::nullopt);
        // The new label serves as a marker: deleting and recreating the item in the second store()
        // would bring back `Pipewick token`.
        QVERIFY(relabelItem(id, u"Home tunnel (renamed)"_s));

        QCOMPARE(SecretStore().store(tokenB, id), std::nullopt);
        QCOMPARE(SecretStore().lookup(id).token, tokenB);
        QCOMPARE(itemLabels(id), QStringList { u"Home tunnel (renamed)"_s });
        QCOMPARE(SecretStore().erase(id), std::nullopt);
    }

    void storesTokensUnchanged_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("empty") << QString();
        QTest::newRow("white space kept") << u"  "_s + tokenA + u"\n"_s;
        // One character each of two, three and four bytes in UTF-8; the last is also a surrogate
        // pair inside the QString.
        QTest::newRow("non-ASCII") << u"t\u00F8ken \u2713 \U0001F511"_s;
        // A decoder that treats the mark as an encoding hint would drop it and return a token one
        // character short.
        QTest::newRow("leading byte-order mark") << u"\uFEFF"_s + tokenA;
    }

    void storesTokensUnchanged()
    {
        QFETCH(QString, token);
        const QUuid id = QUuid::createUuid();
        QCOMPARE(SecretStore().store(token, id), std::nullopt);
        const std::optional<QString> read = SecretStore().lookup(id).token;
        // QString compares null and empty as equal, so the comparison below cannot tell an empty
        // token from a missing one; the optional can.
        QVERIFY(read); // an empty token is there, not absent
        QCOMPARE(*read, token);
        QCOMPARE(SecretStore().erase(id), std::nullopt);
    }

    void deleteRemovesTheItemAndTwiceIsHarmless()
    {
        const QUuid id = QUuid::createUuid();
        // A second tunnel under the same service name shows that erase() goes by id and leaves the
        // neighbour alone.
        const QUuid other = QUuid::createUuid();
        QCOMPARE(SecretStore().store(tokenA, id), std::nullopt);
        QCOMPARE(SecretStore().store(tokenB, other), std::nullopt);

        QCOMPARE(SecretStore().erase(id), std::nullopt);
        QCOMPARE(SecretStore().lookup(id).token, std::nullopt);
        QVERIFY(itemLabels(id).isEmpty());
        // Nothing is left to delete, and that still counts as success.
        QCOMPARE(SecretStore().erase(id), std::nullopt);
        QCOMPARE(SecretStore().lookup(id).token, std::nullopt);
        QCOMPARE(SecretStore().lookup(other).token, tokenB);

        QCOMPARE(SecretStore().store(tokenA, id), std::nullopt); // and a later set creates it anew
        QCOMPARE(itemLabels(id), QStringList { u"Pipewick token"_s });
        QCOMPARE(SecretStore().erase(id), std::nullopt);
        QCOMPARE(SecretStore().erase(other), std::nullopt);
    }

    void readsTokensStoredWithSecretTool_data()
    {
        QTest::addColumn<QByteArray>("secret");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("token") << tokenA.toUtf8() << std::optional<QString>(tokenA);
        // The bytes C3 A9 are é and E2 9C 93 are ✓, so the expected text is the same string
        // spelled in code points.
        QTest::newRow("UTF-8") << QByteArray("cl\xC3\xA9 \xE2\x9C\x93") << std::optional<QString>(u"cl\u00E9 \u2713"_s);
    }

    void readsTokensStoredWithSecretTool()
    {
        QFETCH(QByteArray, secret);
        QFETCH(std::optional<QString>, expected);
        const QUuid id = QUuid::createUuid();
        secretTool({ u"store"_s, u"--label=Pipewick token"_s, u"service"_s, serviceName, u"account"_s,
                       TunnelConfig::idText(id) },
            secret);
        // The tool's own output is not looked at, so this is where a failed store would show.
        QCOMPARE(itemLabels(id).size(), 1);
        QCOMPARE(SecretStore().lookup(id).token, expected);
        QCOMPARE(SecretStore().erase(id), std::nullopt);
        QVERIFY(itemLabels(id).isEmpty());
    }

    void secretsThatAreNotTextReadAsNoToken_data()
    {
        QTest::addColumn<QByteArray>("secret");
        // The bytes FF and FE occur nowhere in valid UTF-8.
        QTest::newRow("not UTF-8") << QByteArray("\xFF\xFE token");
        // E2 opens a sequence of three bytes, but only 9C follows before the end.
        QTest::newRow("truncated UTF-8") << QByteArray("token \xE2\x9C");
    }

    // secret-tool refuses such bytes since libsecret 0.21, but the Secret
    // Service keeps whatever a client sends (an older secret-tool, a script on
    // the D-Bus API): such an item is no token, and a new one replaces it.
    void secretsThatAreNotTextReadAsNoToken()
    {
        QFETCH(QByteArray, secret);
        const QUuid id = QUuid::createUuid();
        QVERIFY(storeBytes(id, secret));
        QCOMPARE(itemLabels(id).size(), 1);
        QCOMPARE(SecretStore().lookup(id).token, std::nullopt);

        QCOMPARE(SecretStore().store(tokenA, id), std::nullopt);
        QCOMPARE(SecretStore().lookup(id).token, tokenA);
        // Still one item: the store overwrote the unreadable one instead of adding a second beside
        // it.
        QCOMPARE(itemLabels(id).size(), 1);
        QCOMPARE(SecretStore().erase(id), std::nullopt);
        QVERIFY(itemLabels(id).isEmpty());
    }

    void failsWithoutAWorkingSecretService_data()
    {
        QTest::addColumn<QString>("bus"); // "missing", "empty" or "silent"
        QTest::addColumn<QStringList>("operations");
        QTest::addColumn<QByteArray>("expected");

        // Handed to the probe as arguments, each answered with one line. The get after the delete
        // shows that the probe still runs and answers after the earlier failures.
        const QStringList all { u"set:"_s + tokenA, u"get"_s, u"delete"_s, u"get"_s };
        // `delete done` is expected even where there is no keyring at all, so that line tells only
        // that the call came back, not that an item was removed.
        const QByteArray allFailed = "set false\nget absent\ndelete done\nget absent\n";
        QTest::newRow("no session bus") << u"missing"_s << all << allFailed;
        QTest::newRow("bus without a keyring") << u"empty"_s << all << allFailed;
        QTest::newRow("keyring that never answers")
            << u"silent"_s << QStringList { u"get"_s } << QByteArray("get absent\n");
    }

    void failsWithoutAWorkingSecretService()
    {
        QFETCH(QString, bus);
        QFETCH(QStringList, operations);
        QFETCH(QByteArray, expected);

        SilentObject silent; // outlives the bus it is registered on
        PrivateBus privateBus;
        // Nothing listens at this path below the test root, so connecting to it fails. The other
        // two cases replace it with the address of a running private bus.
        QString address = u"unix:path="_s + QDir(TestEnvironment::root()).filePath(u"no-such-bus"_s);
        // Held by pointer because QDBusConnection has no default constructor and only the silent
        // case needs one.
        std::unique_ptr<QDBusConnection> silentConnection;
        if (bus != u"missing") {
            QVERIFY(privateBus.start());
            address = privateBus.address();
        }
        if (bus == u"silent") {
            silentConnection
                = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, u"silent-secrets"_s));
            QVERIFY(silentConnection->isConnected());
            // With an owner for the name, the bus delivers calls that then go unanswered. Without
            // one, callers would get an error at once, which is the `empty` case.
            QVERIFY(silentConnection->registerService(u"org.freedesktop.secrets"_s));
            // SubPath routes calls for every path below this one to `silent` as well, so requests
            // to collections or items also stay without a reply.
            QVERIFY(silentConnection->registerVirtualObject(
                u"/org/freedesktop/secrets"_s, &silent, QDBusConnection::SubPath));
        }

        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Only the probe gets this address; the test process itself stays on its session bus.
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, address);
        probe.setProcessEnvironment(environment);
        // Made before the start, so that a quick exit is not missed. The waiting below keeps the
        // event loop running, which this process needs while it plays the silent service.
        QSignalSpy finished(&probe, &QProcess::finished);
        probe.start(
            QStringLiteral(SECRET_STORE_PROBE), QStringList { TunnelConfig::idText(QUuid::createUuid()) } + operations);
        // Bounded: every operation gives up by itself well before this.
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 40000);
        // NormalExit rules out a crash only; what the operations did is judged by the printed
        // lines.
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.readAllStandardOutput(), expected);

        // Qt keeps a named connection open until it is disconnected by name, even after the
        // QDBusConnection objects for it are gone.
        if (silentConnection)
            QDBusConnection::disconnectFromBus(u"silent-secrets"_s);
    }

    // On a bus of its own, so that the test session's keyring keeps running.
    void restartedKeyringIsReachedAgain()
    {
        QProcess session;
        QSignalSpy finished(&session, &QProcess::finished);
        // dbus-run-session starts a fresh bus, runs the command after `--` on it and ends the bus
        // when the command exits.
        session.start(u"dbus-run-session"_s,
            { u"--"_s, u"bash"_s, QStringLiteral(PIPEWICK_SOURCE_DIR "/tests/platform/restarted-keyring-session"),
                QStringLiteral(SECRET_STORE_PROBE), TunnelConfig::idText(QUuid::createUuid()) });
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 60000);
        // The first read after the pause gives `first-token` with no new set before it, so the
        // item has to outlast the first daemon. The set and get that follow show that writing
        // works again too.
        QCOMPARE(session.readAllStandardOutput(),
            QByteArray("set true\nget value first-token\npause\n" // the first daemon
                       "get value first-token\nset true\nget value second-token\n")); // the one after it
    }

    // Every start and restart reads a token: one process reading many times
    // leaves the keyring daemon one session, not one for each read (about
    // 8 KiB each, kept until the process disconnects). On a bus of its own,
    // so that other tests' calls do not count.
    void manyReadsLeaveTheKeyringDaemonItsSize()
    {
        QProcess session;
        QSignalSpy finished(&session, &QProcess::finished);
        session.start(u"dbus-run-session"_s,
            { u"--"_s, u"bash"_s, QStringLiteral(PIPEWICK_SOURCE_DIR "/tests/platform/keyring-size-session"),
                QStringLiteral(SECRET_STORE_PROBE), TunnelConfig::idText(QUuid::createUuid()), u"500"_s });
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 90000);
        const QByteArray output = session.readAllStandardOutput();
        const QList<QByteArray> words = output.trimmed().split(' ');
        // The output has four words, with the sizes in KiB second and fourth: `before 9000 after
        // 9100` would give a growth of 100. Anything else fails here and prints the raw output,
        // before words are read that may not exist.
        QVERIFY2(words.size() == 4 && words.at(0) == "before", output.constData());
        // 500 sessions came to about 4 MiB; with one, the daemon's heap may
        // still move a little.
        const int growth = words.at(3).toInt() - words.at(1).toInt();
        // At about 8 KiB a session, 500 of them would add some 4000 KiB, well over this limit. A
        // daemon that shrank gives a negative growth and passes.
        QVERIFY2(growth < 1536, qPrintable(u"the daemon grew by %1 KiB"_s.arg(growth)));
    }

    // On a bus of its own, so that the shared session keyring is never locked.
    void lockedKeyringFailsWithoutPromptAndKeepsItsItems()
    {
        QProcess session;
        QSignalSpy finished(&session, &QProcess::finished);
        // Two tunnel ids are handed over: the first is stored before the lock, the second is tried
        // only while the keyring is locked.
        session.start(u"dbus-run-session"_s,
            { u"--"_s, u"bash"_s, QStringLiteral(PIPEWICK_SOURCE_DIR "/tests/platform/locked-keyring-session"),
                QStringLiteral(SECRET_STORE_PROBE), TunnelConfig::idText(QUuid::createUuid()),
                TunnelConfig::idText(QUuid::createUuid()) });
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 60000);
        // While locked, the delete prints `done` and yet `stored-token` is back after unlocking,
        // so neither the refused set nor the delete touched the item. The last `get absent` is the
        // second id, for which nothing was created.
        QCOMPARE(session.readAllStandardOutput(),
            QByteArray("set true\n" // stored while unlocked
                       "get absent\nset false\nget absent\ndelete done\n" // locked
                       "set false\nget absent\n" // locked, new item
                       "get value stored-token\nget absent\n")); // unlocked again: nothing changed
    }
};

PIPEWICK_TEST_MAIN_CORE(TestSecretStore)
#include "TestSecretStore.moc"
