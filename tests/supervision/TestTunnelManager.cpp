#include "FakeCloudflared.h"
#include "ProcessState.h"
#include "SettingsFile.h"
#include "TestMain.h"
#include "UnwritableSettings.h"
#include "WaitForSave.h"
#include "Written.h"
#include "platform/SecretStore.h"
#include "platform/SettingsStore.h"
#include "supervision/ChildLedger.h"
#include "supervision/CloudflaredLocator.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Compared whole, both as the reason of the failed state and, behind failurePrefix, as a log line,
// so a change of wording in the manager has to be made here too.
const QString missingToken = u"Missing token: set it in Settings"_s;
// A runner logs a line with this prefix when it launches a child, which lets startingLines tell
// one launch from two even when the state looks the same.
const QString startingPrefix = u"\u25B6\uFE0E Starting: "_s;
const QString failurePrefix = u"\u2716\uFE0E "_s;

// The fake prints these lines and the runner derives its state from them: after startLine alone it
// stays at starting, and registeredLine takes it to connected with one connection.
const QString startLine = u"2026-03-02T09:14:07Z INF Starting tunnel tunnelID=6f1c2a0e-6c53-4b8e-9d6a-0c3a9f1e2b7d"_s;
const QString registeredLine = u"2026-03-02T09:14:08Z INF Registered tunnel connection connIndex=0 "
                               "connection=0b8e5c1a-2f4d-4c1b-9a77-3e5d2c1f0a9b event=0 ip=198.41.192.107 "
                               "location=fra08 protocol=quic"_s;
// Names the same connIndex=0 as registeredLine, so printed after it, it takes away the single
// connection and leaves the runner reconnecting.
const QString unregisteredLine
    = u"2026-03-02T10:02:52Z INF Unregistered tunnel connection connIndex=0 event=0 ip=198.41.192.107"_s;

// Reads the list from the settings file and not from the manager, so comparing the two shows what
// was really saved. A missing entry and one that cannot be decoded both come back as an empty
// list, so an empty result does not tell them apart.
QList<TunnelConfig> storedTunnels()
{
    const auto data = SettingsStore::toData(SettingsFile::storedValue(u"tunnels"_s));
    return data ? TunnelConfig::decodeList(*data).value_or(QList<TunnelConfig>()) : QList<TunnelConfig>();
}

TunnelConfig tunnel(const QString& name, bool startOnLaunch = false)
{
    // The identifier is new on each call, so tunnels with equal names are still different tunnels,
    // and a test must keep the returned value to refer to its tunnel later.
    return TunnelConfig { QUuid::createUuid(), name, QString(), startOnLaunch };
}

QStringList names(const QList<TunnelConfig>& tunnels)
{
    QStringList result;
    for (const TunnelConfig& t : tunnels)
        result.append(t.name);
    return result;
}

QString uniqueToken(const char* what)
{
    // Static, so the number runs on across all tests in the process and no two calls give the same
    // token: a first call with "script" gives tok-script-1, a following one with "options"
    // tok-options-2. Scripts are looked up by token, so a repeated one would pick up another
    // tunnel's script.
    static int serial = 0;
    return u"tok-%1-%2"_s.arg(QLatin1String(what)).arg(++serial);
}

qsizetype startingLines(const TunnelRunner* runner)
{
    const QStringList lines = runner->log().lines();
    return std::count_if(
        lines.cbegin(), lines.cend(), [](const QString& line) { return line.startsWith(startingPrefix); });
}

using ProcessState::isAlive;

} // namespace

// Qt Test runs the private slots as tests, with init before and cleanup after each data row; the
// helpers above them are ordinary methods so that they are not run as tests. A slot ending in
// _data supplies the rows for the slot it is named after.
class TestTunnelManager : public QObject
{
    Q_OBJECT

private:
    // Empty until a test first calls manager(), and empty again after cleanup, so no test sees the
    // list or runners of the one before.
    std::unique_ptr<TunnelManager> m_manager;

    // Builds the manager on the first call, which is when the stored settings are loaded; anything
    // a test writes to the settings file by hand must be there before that.
    TunnelManager& manager()
    {
        if (!m_manager) {
            m_manager = std::make_unique<TunnelManager>();
            // This already saves to the settings file and announces a change. A signal spy
            // attached to manager() is created after this has happened, so its count starts at
            // zero.
            expectWritten(m_manager->preferences().setCloudflaredPath(FakeCloudflared::path()));
        }
        return *m_manager;
    }

    // A tunnel whose child runs `script` (empty: the fake's built-in script).
    QUuid addTunnel(const QString& name, const QString& script = QString())
    {
        const QString token = uniqueToken("script");
        // The script has to be known under the token before the tunnel is started, since the child
        // picks it by the token it is given.
        if (!script.isEmpty())
            FakeCloudflared::useScriptForToken(token, script);
        const TunnelConfig added = tunnel(name);
        expectWritten(WaitForSave::add(manager(), added, token));
        return added.id;
    }

    // Puts a new tunnel into a state of the given kind, with a real child
    // wherever the state has one.
    QUuid addTunnelIn(TunnelState::Kind kind)
    {
        // Most cases return as soon as the start is requested, before the state is reached, so the
        // caller has to poll for the kind it asked for.
        switch (kind) {
        case TunnelState::Kind::Stopped:
            return addTunnel(u"stopped"_s);
        // With its token erased, the start fails before any child is launched, so a failed tunnel
        // adds nothing to the count of running ones.
        case TunnelState::Kind::Failed: {
            const QUuid id = addTunnel(u"failed"_s);
            (void)SecretStore().erase(id);
            manager().start(id);
            return id;
        }
        case TunnelState::Kind::Starting: {
            const QUuid id = addTunnel(u"starting"_s, u"print %1\nwait\n"_s.arg(startLine));
            manager().start(id);
            return id;
        }
        case TunnelState::Kind::Connected: {
            const QUuid id = addTunnel(u"connected"_s, u"print %1\nwait\n"_s.arg(registeredLine));
            manager().start(id);
            return id;
        }
        case TunnelState::Kind::Reconnecting: {
            // The two-argument form of arg fills both places in one pass, so text inserted for the
            // first can never be taken for a place marker of the second.
            const QUuid id
                = addTunnel(u"reconnecting"_s, u"print %1\nprint %2\nwait\n"_s.arg(registeredLine, unregisteredLine));
            manager().start(id);
            return id;
        }
        case TunnelState::Kind::Stopping: {
            // A child that ended on its SIGTERM would pass through stopping too quickly to be
            // observed. Ignoring the signal holds the state until the runner's delayed kill, and
            // the setting stands ahead of the print so that it precedes the line that reports the
            // connection.
            const QUuid id = addTunnel(u"stopping"_s, u"on-term ignore\nprint %1\nwait\n"_s.arg(registeredLine));
            manager().start(id);
            // The QTRY macros leave the function with a bare return, which does not fit one that
            // returns an identifier, so the wait is spelled out. After a timeout the tunnel is
            // returned without being stopped, and the caller's check of its kind then fails.
            if (!QTest::qWaitFor(
                    [&] {
                        // The count alone is not enough: in the row with a connected and a
                        // stopping tunnel it is already 1 from the other tunnel, so this tunnel's
                        // own state decides.
                        return manager().connectedCount() > 0
                            && manager().state(id).kind() == TunnelState::Kind::Connected;
                    },
                    5000))
                return id;
            manager().stop(id);
            return id;
        }
        }
        return {};
    }

private Q_SLOTS:
    void init()
    {
        // Runs before each data row as well, so a row that writes no settings really starts
        // without a file.
        QFile::remove(SettingsFile::path());
        FakeCloudflared::useDefaultScript();
    }

    void cleanup()
    {
        // Tests that work with a manager of their own never create this one, and calling manager()
        // here would build it just to tear it down.
        if (!m_manager)
            return;
        // Children that ignore SIGTERM would outlive the test otherwise; a
        // start still reading its token ends with the stop.
        m_manager->stopAll();
        for (TunnelRunner* runner : m_manager->runners())
            runner->forceKill();
        // The end of a child is noticed through the event loop, which this wait keeps running; the
        // manager is destroyed after the last child has been accounted for.
        QTRY_COMPARE(m_manager->runningCount(), 0);
        m_manager.reset();
    }

    void loadsStoredSettingsWithoutWritingBack_data()
    {
        QTest::addColumn<QByteArray>("entries");
        QTest::addColumn<QString>("cloudflaredPath");
        QTest::addColumn<bool>("showsInDock");
        QTest::addColumn<QStringList>("tunnelNames");

        // The default path depends on whether cloudflared is installed on the machine running the
        // test, so the expected value comes from the same detection, with the same fallback, and
        // is not a fixed text.
        const QString detected = CloudflaredLocator::detect().value_or(u"/usr/bin/cloudflared"_s);
        // Escaped twice: the compiler turns each \\\" into \", and the settings format turns that
        // into a plain quote inside the quoted value. The @ByteArray( ) wrapper added in the rows
        // is how QSettings marks a value as bytes.
        const QByteArray oneTunnel
            = "[{\\\"hostname\\\":\\\"\\\",\\\"id\\\":\\\"6F1C2A0E-6C53-4B8E-9D6A-0C3A9F1E2B7D\\\","
              "\\\"name\\\":\\\"Home\\\",\\\"startOnLaunch\\\":true}]";
        // Leaves out startOnLaunch. The row expects an empty list, so an entry without a required
        // member is not filled in with a default.
        const QByteArray lacksAMember
            = "[{\\\"hostname\\\":\\\"\\\",\\\"id\\\":\\\"6F1C2A0E-6C53-4B8E-9D6A-0C3A9F1E2B7D\\\","
              "\\\"name\\\":\\\"Home\\\"}]";

        QTest::newRow("fresh store") << QByteArray() << detected << true << QStringList();
        QTest::newRow("stored values")
            << "cloudflaredPath=/srv/bin/cloudflared\nshowsInDock=false\ntunnels=\"@ByteArray(" + oneTunnel + ")\"\n"
            << u"/srv/bin/cloudflared"_s << false << QStringList { u"Home"_s };
        // A value of the wrong form counts as absent: "yes" is not accepted as a boolean, and the
        // default of true applies.
        QTest::newRow("showsInDock not a boolean")
            << QByteArray("showsInDock=yes\n") << detected << true << QStringList();
        QTest::newRow("tunnels lacking a member") << "tunnels=\"@ByteArray(" + lacksAMember + ")\"\n"
                                                  << detected << true << QStringList();
        // The JSON is the same as in the row that loads "Home"; without the byte wrapper it is
        // read as text, and the list stays empty.
        QTest::newRow("tunnels as text, not data") << "tunnels=\"" + oneTunnel + "\"\n"
                                                   << detected << true << QStringList();
    }

    void loadsStoredSettingsWithoutWritingBack()
    {
        QFETCH(QByteArray, entries);
        QFETCH(QString, cloudflaredPath);
        QFETCH(bool, showsInDock);
        QFETCH(QStringList, tunnelNames);

        // A fresh store means no file at all, not an empty one, so nothing is written for that
        // row.
        if (!entries.isEmpty())
            SettingsFile::write(entries);
        const QByteArray before = SettingsFile::bytes();

        // A local manager is used because manager() saves the path of the fake as soon as it is
        // built, which would hide whether loading itself writes.
        TunnelManager loaded;
        QCOMPARE(loaded.preferences().cloudflaredPath(), cloudflaredPath);
        QCOMPARE(loaded.preferences().showInTaskBar(), showsInDock);
        QCOMPARE(names(loaded.tunnels()), tunnelNames);
        for (const TunnelConfig& t : loaded.tunnels()) {
            QVERIFY(loaded.runner(t.id));
            QCOMPARE(loaded.state(t.id), TunnelState::stopped());
        }
        QCOMPARE(SettingsFile::bytes(), before);
        // Equal bytes could also mean that an empty file was created, so for the fresh store the
        // file must still not exist.
        QCOMPARE(QFileInfo::exists(SettingsFile::path()), !entries.isEmpty());
    }

    void undecodableTunnelsStayUntilTheNextSave()
    {
        // Lacks both hostname and startOnLaunch, so the entry cannot be decoded although it is
        // well-formed JSON.
        const QByteArray lacksAMember
            = "tunnels=\"@ByteArray([{\\\"id\\\":\\\"6F1C2A0E-6C53-4B8E-9D6A-0C3A9F1E2B7D\\\","
              "\\\"name\\\":\\\"Home\\\"}])\"\n";
        SettingsFile::write(lacksAMember);
        const QVariant original = SettingsFile::storedValue(u"tunnels"_s);
        const auto originalData = SettingsStore::toData(original);
        // Makes sure that the bytes were stored and read back properly, so that the failed
        // decoding checked next is due to the lacking members and not to a slip in the escaping.
        QVERIFY(originalData && originalData->contains("Home"));
        QCOMPARE(TunnelConfig::decodeList(*originalData), std::nullopt);
        QVERIFY(manager().tunnels().isEmpty());
        // By now manager() has saved the cloudflared path, so this also shows that saving another
        // setting leaves the unreadable list alone.
        QCOMPARE(SettingsFile::storedValue(u"tunnels"_s), original);

        // The first change to the list replaces the whole entry: "Home" is gone from the file and
        // "New" is the one tunnel in it.
        addTunnel(u"New"_s);
        QCOMPARE(names(storedTunnels()), QStringList { u"New"_s });
    }

    void connectionOptionsReachTheChildsEnvironment_data()
    {
        QTest::addColumn<QString>("protocol"); // empty: not set
        QTest::addColumn<QString>("ipVersion");
        QTest::addColumn<QStringList>("expected"); // NAME=value, in order
        QTest::newRow("none: cloudflared's defaults") << QString() << QString() << QStringList();
        QTest::newRow("HTTP/2 over IPv6")
            << u"http2"_s << u"6"_s
            << QStringList { u"TUNNEL_EDGE_IP_VERSION=6"_s, u"TUNNEL_TRANSPORT_PROTOCOL=http2"_s };
        QTest::newRow("automatic both") << u"auto"_s << u"auto"_s
                                        << QStringList { u"TUNNEL_EDGE_IP_VERSION=auto"_s,
                                               u"TUNNEL_TRANSPORT_PROTOCOL=auto"_s };
        // The stored texts would otherwise go straight into the child's environment, so values
        // outside the known set have to be dropped there, as if they had not been set.
        QTest::newRow("values this version does not know are not passed")
            << u"masque --bogus"_s << u"5"_s << QStringList();
    }

    void connectionOptionsReachTheChildsEnvironment()
    {
        QFETCH(QString, protocol);
        QFETCH(QString, ipVersion);
        QFETCH(QStringList, expected);
        TunnelConfig added = tunnel(u"options"_s);
        // For an empty column the field keeps its initial value, which is what the first row
        // tests, as opposed to a field set to an empty text.
        if (!protocol.isEmpty())
            added.protocol = protocol;
        if (!ipVersion.isEmpty())
            added.edgeIpVersion = ipVersion;
        expectWritten(WaitForSave::add(manager(), added, uniqueToken("options")));
        manager().start(added.id);
        QTRY_COMPARE(manager().state(added.id), TunnelState::connected(1));
        // A single tunnel has been started, so the first process id in the ledger is that of its
        // child, and the record shows the environment that child really received.
        const auto record = FakeCloudflared::waitForRecord(manager().ledger().pids().value(0));
        QVERIFY(record);
        QStringList seen;
        // The fixed order of the two names matches the order in the expected lists. A variable
        // that is absent adds nothing, while one passed with an empty value would show up as
        // "NAME=" and fail the comparison.
        for (const QString& name : { u"TUNNEL_EDGE_IP_VERSION"_s, u"TUNNEL_TRANSPORT_PROTOCOL"_s }) {
            if (record->environment.contains(name))
                seen << name + u'=' + record->environment.value(name);
        }
        QCOMPARE(seen, expected);
    }

    // A newer Pipewick's tunnel stays in the list, as it was, and this one
    // neither runs nor edits it.
    void aTunnelOfAnUnknownKindIsKeptButNotStartedOrEdited()
    {
        // Written without spaces and with its members in alphabetical order, as compact Qt JSON
        // output has them, because the saved entry is compared with it byte for byte later. The
        // peers member stands for data this version has no field for.
        const QByteArray newer = "{\"id\":\"6F1C2A0E-6C53-4B8E-9D6A-0C3A9F1E2B7D\",\"kind\":\"mesh\","
                                 "\"name\":\"M\",\"peers\":[1,2],\"startOnLaunch\":true}";
        SettingsFile::write("tunnels=\"@ByteArray([" + QByteArray(newer).replace("\"", "\\\"") + "])\"\n");
        QCOMPARE(manager().tunnels().size(), 1);
        TunnelConfig kept = manager().tunnels().first();
        QVERIFY(!kept.isKnownKind());

        manager().start(kept.id);
        // Compared without waiting: the refusal must be in place when start returns, as no token
        // has to be read for it.
        QCOMPARE(manager().state(kept.id), TunnelState::failed(u"Needs a newer Pipewick"_s));
        kept.name = u"renamed"_s;
        std::optional<QString> refusal;
        // The answer has to come before update returns, since it is checked on the next line; a
        // callback that had not run would leave refusal empty and fail that check.
        manager().update(kept, std::nullopt, [&](const std::optional<QString>& error) { refusal = error; });
        QCOMPARE(refusal, std::optional<QString>(u"Needs a newer Pipewick"_s));

        addTunnel(u"New"_s);
        const auto stored = SettingsStore::toData(SettingsFile::storedValue(u"tunnels"_s));
        QVERIFY(stored);
        // The opening bracket shows that the entry kept its first place, and the ",{" after it
        // that the new tunnel was appended; peers must have survived the save unchanged.
        QVERIFY2(stored->startsWith("[" + newer + ",{"), stored->constData());
    }

    void addUpdateAndRemoveKeepListTokensAndRunnersTogether()
    {
        const TunnelConfig a = tunnel(u"A"_s);
        const TunnelConfig b = tunnel(u"B"_s);
        expectWritten(WaitForSave::add(manager(), a, u"token-a"_s));
        expectWritten(WaitForSave::add(manager(), b, u"token-b"_s));
        QCOMPARE(names(manager().tunnels()), (QStringList { u"A"_s, u"B"_s }));
        QCOMPARE(storedTunnels(), manager().tunnels());
        QCOMPARE(SecretStore().lookup(a.id).token, u"token-a"_s);
        QVERIFY(manager().runner(b.id));
        QCOMPARE(manager().state(b.id), TunnelState::stopped());

        // An absent token keeps the stored one; the record keeps its place.
        TunnelConfig renamed = a;
        renamed.name = u"A renamed"_s;
        renamed.startOnLaunch = true;
        expectWritten(WaitForSave::update(manager(), renamed, std::nullopt));
        QCOMPARE(manager().tunnels().first(), renamed);
        QCOMPARE(storedTunnels().first(), renamed);
        QCOMPARE(SecretStore().lookup(a.id).token, u"token-a"_s);
        // The argument refers into the very list that the update changes, so the manager must not
        // depend on it staying valid after it has touched the list.
        expectWritten(WaitForSave::update(
            manager(), manager().tunnels().first(), u"token-a2"_s)); // an element of the list itself
        QCOMPARE(SecretStore().lookup(a.id).token, u"token-a2"_s);

        // Unknown identifiers change nothing and announce nothing.
        QSignalSpy changed(&manager(), &TunnelManager::changed);
        const TunnelConfig stranger = tunnel(u"Stranger"_s);
        QVERIFY(WaitForSave::update(manager(), stranger, u"token-x"_s)); // refused, with its reason
        // Unlike the update, removing an unknown tunnel reports no error: it is already not there.
        expectWritten(manager().remove(stranger.id));
        manager().start(stranger.id);
        manager().stop(stranger.id);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(SecretStore().lookup(stranger.id).token, std::nullopt);
        QCOMPARE(manager().state(stranger.id), TunnelState::stopped());

        expectWritten(manager().remove(manager().tunnels().last().id)); // an element of the list itself
        QCOMPARE(names(manager().tunnels()), QStringList { u"A renamed"_s });
        QCOMPARE(storedTunnels(), manager().tunnels());
        // The token may be erased after remove has returned, so this is polled, while the list and
        // the file are compared at once.
        QTRY_COMPARE(SecretStore().lookup(b.id).token, std::nullopt);
        QCOMPARE(manager().runner(b.id), nullptr);
        QCOMPARE(SecretStore().lookup(a.id).token, u"token-a2"_s);
    }

    // Each row breaks the token, the path or both. A null text and an empty text are kept apart on
    // purpose: QString() means that no token is stored, u""_s that an empty one is, and both must
    // give the token message.
    void startFailuresAreReportedOnTheRunner_data()
    {
        QTest::addColumn<QString>("storedToken"); // a null text: none stored
        QTest::addColumn<QString>("path"); // "fake", or a name in a folder of test files
        QTest::addColumn<bool>("tokenMessage"); // else the path message

        QTest::newRow("no token") << QString() << u"fake"_s << true;
        QTest::newRow("empty token") << u""_s << u"fake"_s << true;
        // Both are wrong here, and the token message is expected, which pins down the order of the
        // two checks.
        QTest::newRow("token checked before the path") << QString() << u"missing/cloudflared"_s << true;
        QTest::newRow("no such file") << u"tok-path"_s << u"missing/cloudflared"_s << false;
        QTest::newRow("a folder") << u"tok-path"_s << u"folder"_s << false;
        QTest::newRow("not executable") << u"tok-path"_s << u"plain/cloudflared"_s << false;
        QTest::newRow("empty path") << u"tok-path"_s << u""_s << false;
    }

    void startFailuresAreReportedOnTheRunner()
    {
        QFETCH(QString, storedToken);
        QFETCH(QString, path);
        QFETCH(bool, tokenMessage);

        QTemporaryDir files;
        QVERIFY(QDir(files.path()).mkpath(u"folder"_s));
        QVERIFY(QDir(files.path()).mkpath(u"plain"_s));
        QFile plain(files.filePath(u"plain/cloudflared"_s));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("#!/bin/sh\n");
        plain.close();
        // No execute bit at all: root too is refused.
        QVERIFY(plain.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        const QString fullPath = path == u"fake"_s ? FakeCloudflared::path()
            : path.isEmpty()                       ? path
                                                   : files.filePath(path);
        // The path is put into the message as it is set, so for the empty path the text ends right
        // after "not found at ".
        const QString message = tokenMessage ? missingToken : u"cloudflared not found at "_s + fullPath;

        const TunnelConfig t = tunnel(u"T"_s);
        // Adding takes a token in any case, so the row without one stores a placeholder here and
        // erases it again below.
        expectWritten(WaitForSave::add(manager(), t, storedToken.isNull() ? u"unused"_s : storedToken));
        if (storedToken.isNull())
            QCOMPARE(SecretStore().erase(t.id), std::nullopt);
        else
            expectWritten(WaitForSave::update(manager(), t, storedToken)); // the empty token is stored as it is
        expectWritten(manager().preferences().setCloudflaredPath(fullPath));

        manager().start(t.id);
        QTRY_COMPARE(manager().state(t.id), TunnelState::failed(message));
        QCOMPARE(manager().runner(t.id)->log().lines().last(), failurePrefix + message);
        // No starting line and no process id in the ledger: the failure must come before a launch
        // is tried, not from a child that ended at once.
        QCOMPARE(startingLines(manager().runner(t.id)), 0);
        QVERIFY(manager().ledger().pids().isEmpty());
    }

    // In both rows the child survives its SIGTERM for a time, so that the test can still find it
    // alive after the removal has returned.
    void removingARunningTunnelStopsItLikeAStop_data()
    {
        QTest::addColumn<QString>("onTerm");
        QTest::addColumn<bool>("killed");
        QTest::newRow("ends on its SIGTERM") << u"on-term exit-after 1500 0"_s << false;
        QTest::newRow("ignores SIGTERM") << u"on-term ignore"_s << true;
    }

    void removingARunningTunnelStopsItLikeAStop()
    {
        QFETCH(QString, onTerm);
        QFETCH(bool, killed);
        const QUuid id = addTunnel(u"Busy"_s, u"%1\nprint %2\nwait\n"_s.arg(onTerm, registeredLine));
        manager().start(id);
        QTRY_COMPARE(manager().state(id), TunnelState::connected(1));
        // Noted before the removal, because afterwards the tunnel can no longer be looked up, and
        // the child has to be followed to its end.
        const qint32 pid = manager().ledger().pids().value(0);
        QVERIFY(isAlive(pid));

        // The manager gives up the runner on removal, but the object lives on until its child has
        // ended. The guarded pointer turns null on deletion, so the test can see when that happens
        // without touching a deleted object.
        QPointer<TunnelRunner> removed = manager().runner(id);
        QSignalSpy changed(&manager(), &TunnelManager::changed);
        QElapsedTimer clock;
        clock.start();
        expectWritten(manager().remove(id));
        QCOMPARE(manager().runner(id), nullptr);
        QVERIFY(manager().tunnels().isEmpty());
        QTRY_COMPARE(SecretStore().lookup(id).token, std::nullopt);
        QCOMPARE(storedTunnels(), QList<TunnelConfig>());
        // The stop went out while the runner was still ours: one request, one
        // notification for "stopping" and one for the list.
        QVERIFY(removed);
        QCOMPARE(removed->log().lines().filter(u"\u25A0 Stop requested"_s).size(), 1);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(manager().heldChildCount(), 1);

        // Removal neither waits for the child nor kills it at once; one that
        // ignores its SIGTERM is killed 6 s later, as a stopped one is. Its
        // end leaves the ledger, and the runner goes with it.
        QVERIFY(isAlive(pid));
        // The wait has to be longer than the kill delay: 9 s leaves 3 s of room after a kill at 6
        // s.
        QTRY_VERIFY_WITH_TIMEOUT(!isAlive(pid), 9000);
        // Works in both directions: a child that ignores the signal must not end before the delay
        // is over, and one that obeys must end before it. The clock is started ahead of the
        // removal, so the measured time cannot fall short of the delay.
        QCOMPARE(clock.elapsed() >= TunnelRunner::killDelayMs, killed);
        QTRY_VERIFY(removed.isNull());
        QCOMPARE(manager().ledger().pids(), QList<qint32>());
        QCOMPARE(manager().heldChildCount(), 0);
        // Still the two announcements from the removal: the end of a child whose tunnel is no
        // longer listed concerns no observer.
        QCOMPARE(changed.count(), 2);
    }

    void writesThatCannotBeStoredLeaveNothingHalfDone()
    {
        const QUuid kept = addTunnel(u"Kept"_s);
        const QUuid second = addTunnel(u"Second"_s);
        // Taken while saving still works; after each refused write, the manager's list and later
        // the file are held against this copy.
        const QList<TunnelConfig> listed = manager().tunnels();
        const std::optional<QString> keptToken = SecretStore().lookup(kept).token;
        QVERIFY(keptToken);
        UnwritableSettings unwritable;
        QVERIFY(unwritable.isBlocked());
        QSignalSpy listChanges(&manager(), &TunnelManager::tunnelsChanged);
        // Any error text would not do: the message must name the settings file, which tells a
        // failed save from a failed token write.
        const auto isSettingsFailure = [](const std::optional<QString>& error) {
            return error && error->startsWith(u"Could not save settings: "_s) && error->contains(SettingsFile::path());
        };

        const TunnelConfig added { QUuid::createUuid(), u"Lost"_s, QString(), false };
        const std::optional<QString> addError = WaitForSave::add(manager(), added, uniqueToken("lost"));
        QVERIFY2(isSettingsFailure(addError), qPrintable(addError.value_or(u"no answer"_s)));
        QCOMPARE(manager().runner(added.id), nullptr);
        QTRY_COMPARE(SecretStore().lookup(added.id).token, std::nullopt); // no token left for a tunnel nobody has

        TunnelConfig renamed = listed.first();
        renamed.name = u"Renamed"_s;
        const std::optional<QString> updateError = WaitForSave::update(manager(), renamed, u"eyJreplaced"_s);
        QVERIFY2(isSettingsFailure(updateError), qPrintable(updateError.value_or(u"no answer"_s)));
        QCOMPARE(SecretStore().lookup(kept).token, keptToken); // the token stays with the record it belongs to

        // Removed now and listed again at the next launch, without its token,
        // would be worse than not removed.
        const std::optional<QString> removeError = manager().remove(kept);
        QVERIFY2(isSettingsFailure(removeError), qPrintable(removeError.value_or(u"none"_s)));
        QVERIFY(manager().runner(kept));
        QCOMPARE(SecretStore().lookup(kept).token, keptToken);

        // With two tunnels, moving offset 0 to 2 would really swap them, so a save is attempted; a
        // move to 1 would leave the order as it is and could succeed without writing.
        const std::optional<QString> moveError = manager().moveTunnels({ 0 }, 2);
        QVERIFY2(isSettingsFailure(moveError), qPrintable(moveError.value_or(u"none"_s)));

        QCOMPARE(manager().tunnels(), listed);
        QCOMPARE(listChanges.count(), 0);

        // A write that works later writes none of the failed ones with it.
        unwritable.restore();
        // Saves an unrelated setting. If one of the refused lists were still pending in memory,
        // this write would carry it into the file.
        expectWritten(manager().preferences().setShowInTaskBar(false));
        QCOMPARE(storedTunnels(), listed);
        // A second manager loads from the file as the next launch would, so it shows the stored
        // state and not what the first one holds in memory.
        TunnelManager next;
        QCOMPARE(next.tunnels(), listed);
        QCOMPARE(SecretStore().lookup(kept).token, keptToken);
        QVERIFY(SecretStore().lookup(second).token);
    }

    // The destination is a gap counted in the list before the move. Moving W from WXYZ to 3 means
    // the gap in front of Z, which gives XYWZ; destination 1 is the gap right behind W, so nothing
    // moves. Destinations outside the list are brought to its nearest end: 9 acts as 4, and -4 as
    // 0.
    void moveTunnelsLikeAListDrop_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QList<int>>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("after");

        QTest::newRow("first down to 3") << u"WXYZ"_s << QList<int> { 0 } << 3 << u"XYWZ"_s;
        QTest::newRow("last up to 0") << u"WXYZ"_s << QList<int> { 3 } << 0 << u"ZWXY"_s;
        QTest::newRow("first of three to the end") << u"WXY"_s << QList<int> { 0 } << 3 << u"XYW"_s;
        QTest::newRow("first of three to 1 stays") << u"WXY"_s << QList<int> { 0 } << 1 << u"WXY"_s;
        // The moved tunnels keep their order in the list and not the order in which they were
        // selected: X and Z remain, then W and Y follow, giving XZWY.
        QTest::newRow("two to the end keep their order") << u"WXYZ"_s << QList<int> { 2, 0 } << 4 << u"XZWY"_s;
        QTest::newRow("two to the front") << u"WXYZ"_s << QList<int> { 1, 3 } << 0 << u"XZWY"_s;
        QTest::newRow("around the destination") << u"WXYZ"_s << QList<int> { 1, 2 } << 2 << u"WXYZ"_s;
        QTest::newRow("offsets outside the list are ignored") << u"WXYZ"_s << QList<int> { -1, 1, 9 } << 9 << u"WYZX"_s;
        QTest::newRow("negative destination is the front") << u"WXYZ"_s << QList<int> { 2 } << -4 << u"YWXZ"_s;
    }

    void moveTunnelsLikeAListDrop()
    {
        QFETCH(QString, before);
        QFETCH(QList<int>, from);
        QFETCH(int, to);
        QFETCH(QString, after);

        for (const QChar name : before)
            expectWritten(WaitForSave::add(manager(), tunnel(name), u"tok"_s));
        // The set drops the order in which a row lists its offsets, so the order of the moved
        // tunnels can come from nothing but the list.
        expectWritten(manager().moveTunnels(QSet<int>(from.cbegin(), from.cend()), to));
        QCOMPARE(names(manager().tunnels()).join(QString()), after);
        QCOMPARE(names(storedTunnels()).join(QString()), after);
        QCOMPARE(manager().runners().size(), before.size());
    }

    void movingOnlyOffsetsOutsideTheListChangesNothing()
    {
        addTunnel(u"W"_s);
        addTunnel(u"X"_s);
        QSignalSpy changed(&manager(), &TunnelManager::changed);
        // Two tunnels have offsets 0 and 1, so 2 is the first one past the end. Having nothing to
        // move counts as success, and neither a save nor an announcement is due.
        expectWritten(manager().moveTunnels({ 2, -1 }, 0));
        expectWritten(manager().moveTunnels({}, 1));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(names(manager().tunnels()).join(QString()), u"WX"_s);
    }

    void startAllSkipsRunningTunnelsAndRestartsFailedOnes()
    {
        // With automatic restarts on, the exited tunnel would be started again by itself, and the
        // count of its launches would no longer depend on startAll alone.
        expectWritten(manager().preferences().setRestartsTunnels(false)); // a failure that stays one
        const QUuid connected = addTunnel(u"connected"_s);
        const QUuid starting = addTunnel(u"starting"_s, u"print %1\nwait\n"_s.arg(startLine));
        const QString exitingToken = uniqueToken("exits");
        FakeCloudflared::useScriptForToken(exitingToken, u"exit 3\n"_s);
        const TunnelConfig exiting = tunnel(u"exits"_s);
        expectWritten(WaitForSave::add(manager(), exiting, exitingToken));

        manager().startAll();
        QTRY_COMPARE(manager().state(connected), TunnelState::connected(1));
        QTRY_COMPARE(manager().state(exiting.id), TunnelState::failed(u"cloudflared exited (code 3)"_s));
        QCOMPARE(manager().state(starting), TunnelState::starting());
        const QList<qint32> running = manager().ledger().pids();
        // The connected and the starting child; the one that exited has left the ledger.
        QCOMPARE(running.size(), 2);

        // The token stays the same and its script is replaced, so the next start of the failed
        // tunnel runs a child that connects.
        FakeCloudflared::useScriptForToken(exitingToken, u"print %1\nwait\n"_s.arg(registeredLine));
        manager().startAll();
        QTRY_COMPARE(manager().state(exiting.id), TunnelState::connected(1));
        QCOMPARE(startingLines(manager().runner(connected)), 1);
        QCOMPARE(startingLines(manager().runner(starting)), 1);
        QCOMPARE(startingLines(manager().runner(exiting.id)), 2);
        // The same two process ids in front, with the new child behind them, prove that the
        // running tunnels were not replaced by fresh children.
        QCOMPARE(manager().ledger().pids().mid(0, 2), running);
    }

    void startLaunchTunnelsStartsOnlyTheMarkedOnes()
    {
        const TunnelConfig marked = tunnel(u"marked"_s, true);
        const TunnelConfig unmarked = tunnel(u"unmarked"_s, false);
        // The unmarked tunnel is added first, so it comes ahead of the marked one in the list and
        // has to be passed over to reach it.
        expectWritten(WaitForSave::add(manager(), unmarked, u"tok"_s));
        expectWritten(WaitForSave::add(manager(), marked, u"tok"_s));
        manager().startLaunchTunnels();
        QTRY_COMPARE(manager().state(marked.id), TunnelState::connected(1));
        QCOMPARE(manager().state(unmarked.id), TunnelState::stopped());
    }

    void startOnARunningTunnelLeavesItRunning()
    {
        const QUuid id = addTunnel(u"running"_s);
        manager().start(id);
        QTRY_COMPARE(manager().state(id), TunnelState::connected(1));
        // Neither check may mark a live child failed: a failed runner could then
        // be started a second time beside it.
        QCOMPARE(SecretStore().erase(id), std::nullopt);
        manager().start(id);
        QCOMPARE(manager().state(id), TunnelState::connected(1));
        QCOMPARE(startingLines(manager().runner(id)), 1);
    }

    void overallStatusAndCounts_data()
    {
        using K = TunnelState::Kind;
        QTest::addColumn<QList<K>>("kinds");
        QTest::addColumn<OverallStatus>("overall");
        QTest::addColumn<int>("running");
        QTest::addColumn<int>("connectedCount");

        QTest::newRow("no tunnels") << QList<K> {} << OverallStatus::Idle << 0 << 0;
        QTest::newRow("stopped") << QList<K> { K::Stopped } << OverallStatus::Idle << 0 << 0;
        QTest::newRow("connected and stopped")
            << QList<K> { K::Connected, K::Stopped } << OverallStatus::Connected << 1 << 1;
        // The overall status follows the most serious state: failed or reconnecting gives Problem,
        // then starting or stopping gives Connecting, then connected, and Idle when there is
        // nothing but stopped tunnels.
        QTest::newRow("connected and failed")
            << QList<K> { K::Connected, K::Failed } << OverallStatus::Problem << 1 << 1;
        // A stopping tunnel still has its child, so it counts as running but no longer as
        // connected: 2 and 1.
        QTest::newRow("connected and stopping")
            << QList<K> { K::Connected, K::Stopping } << OverallStatus::Connecting << 2 << 1;
        QTest::newRow("starting and reconnecting")
            << QList<K> { K::Starting, K::Reconnecting } << OverallStatus::Problem << 2 << 0;
        QTest::newRow("starting") << QList<K> { K::Starting } << OverallStatus::Connecting << 1 << 0;
    }

    void overallStatusAndCounts()
    {
        QFETCH(QList<TunnelState::Kind>, kinds);
        QFETCH(OverallStatus, overall);
        QFETCH(int, running);
        QFETCH(int, connectedCount);

        QList<QUuid> ids;
        for (const TunnelState::Kind kind : kinds)
            ids.append(addTunnelIn(kind));
        // All tunnels must be in their states before the totals are compared, since a single one
        // still starting would change the status and the connected count.
        for (qsizetype i = 0; i < ids.size(); ++i)
            QTRY_COMPARE(manager().state(ids.at(i)).kind(), kinds.at(i));
        QCOMPARE(manager().overallStatus(), overall);
        QCOMPARE(manager().runningCount(), running);
        QCOMPARE(manager().connectedCount(), connectedCount);
    }

    void publishedChangesAreAnnounced()
    {
        QSignalSpy changed(&manager(), &TunnelManager::changed);
        QSignalSpy preferences(&manager().preferences(), &Preferences::changed);
        QSignalSpy list(&manager(), &TunnelManager::tunnelsChanged);
        QSignalSpy states(&manager(), &TunnelManager::tunnelStateChanged);

        // Every assignment counts, also one that stores the value already there.
        expectWritten(manager().preferences().setCloudflaredPath(manager().preferences().cloudflaredPath()));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(SettingsStore::toText(SettingsFile::storedValue(u"cloudflaredPath"_s)), FakeCloudflared::path());
        expectWritten(manager().preferences().setShowInTaskBar(false));
        expectWritten(manager().preferences().setShowInTaskBar(false));
        // One from the path and two from the equal assignments of false, although the second of
        // them changes nothing.
        QCOMPARE(changed.count(), 3);
        QCOMPARE(preferences.count(), 3);
        QCOMPARE(preferences.last().value(0).value<Preferences::Preference>(), Preferences::Preference::ShowInTaskBar);
        // The stored key has another name than the preference; files already written use
        // showsInDock, so the key must not follow the name in the code.
        QCOMPARE(SettingsStore::toBoolean(SettingsFile::storedValue(u"showsInDock"_s)), false);
        QVERIFY(manager().preferences().notificationsEnabled());
        expectWritten(manager().preferences().setNotificationsEnabled(false));
        QCOMPARE(changed.count(), 4);
        QCOMPARE(SettingsStore::toBoolean(SettingsFile::storedValue(u"notifications"_s)), false);
        // A temporary manager reads the value back from the file; the assertion before the change
        // shows that true is what it starts from.
        QVERIFY(!TunnelManager().preferences().notificationsEnabled());
        changed.clear();

        // The first place marker occurs twice, so startLine is printed two times and the second
        // one must not be announced as a change.
        const QUuid id = addTunnel(u"T"_s, u"print %1\nprint %1\nprint %2\nwait\n"_s.arg(startLine, registeredLine));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(list.count(), 1);

        // Starting, then connected: one announcement per state change, none
        // for the repeated lines that leave the state as it is.
        manager().start(id);
        QTRY_COMPARE(manager().state(id), TunnelState::connected(1));
        // One for the added tunnel and two for its states, starting and connected; the spy was
        // cleared just before the tunnel was added.
        QCOMPARE(changed.count(), 3);
        QCOMPARE(states.count(), 2);
        QCOMPARE(states.last().value(0).toUuid(), id);
        QCOMPARE(list.count(), 1);
    }

    // The second start finds the first one reading the token: one read, one
    // "starting", one failure.
    void aSecondStartWhileTheTokenIsReadIsIgnored()
    {
        const QUuid id = addTunnel(u"T"_s);
        QCOMPARE(SecretStore().erase(id), std::nullopt);
        QSignalSpy changed(&manager(), &TunnelManager::changed);
        manager().start(id);
        manager().start(id);
        QTRY_COMPARE(manager().state(id), TunnelState::failed(missingToken));
        // Starting and failed, once each. A second token read would end in a further failure,
        // which would show here or as a second failure line in the log.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(manager().runner(id)->log().lines().count(failurePrefix + missingToken), 1);
    }
};

// Supplies the main function that runs the class. The moc output is included after it because a
// class with Q_OBJECT that is defined in a source file needs its generated code in that same file.
PIPEWICK_TEST_MAIN_CORE(TestTunnelManager)
#include "TestTunnelManager.moc"
