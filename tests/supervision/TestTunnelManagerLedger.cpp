/*
 * Exercises the list of child PIDs kept in the settings file as childPIDs, from single entries to
 * the sweep that signals processes left by an earlier run. PIDs go in through remember() or a
 * started tunnel, and the helpers read them back from the file, so memory and disk are checked
 * separately. The file is removed before each test; a test that needs a given entry writes it
 * before building its manager, which reads it then. The sweep tests launch real processes, which
 * cleanup() kills and reaps.
 */
#include "FakeCloudflared.h"
#include "ProcessState.h"
#include "SettingsFile.h"
#include "TestMain.h"
#include "UnwritableSettings.h"
#include "WaitForSave.h"
#include "Written.h"
#include "platform/Posix.h"
#include "platform/SecretStore.h"
#include "platform/SettingsStore.h"
#include "supervision/ChildLedger.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <csignal>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

using Pids = QList<qint32>;

// What the ledger reads as when the file has no "childPIDs" at all.
QVariant noEntry()
{
    // A text that no ledger would hold, needed because an empty list reads back as an invalid
    // QVariant and could not otherwise be told from a missing entry.
    return QVariant(u"<no entry>"_s);
}

QVariant storedLedgerEntry()
{
    return SettingsFile::storedValue(u"childPIDs"_s, noEntry());
}

// Reads an empty entry as an empty list. A test that must know whether the entry itself is there
// compares storedLedgerEntry() instead.
std::optional<Pids> storedLedger()
{
    return SettingsStore::toInt32Array(storedLedgerEntry());
}

using ProcessState::isAlive;

} // namespace

class TestTunnelManagerLedger : public QObject
{
    Q_OBJECT

private:
    // Holds what launch() started, so that cleanup() can end it even when a check fails halfway
    // through a test.
    std::vector<std::unique_ptr<QProcess>> m_processes;

    // Returns null when the program does not start. The pointer is not the caller's to delete and
    // is good until cleanup(). Input and output go to the null device, so a child neither waits
    // for input nor writes into the test's output.
    QProcess* launch(const QString& program, const QStringList& arguments = {})
    {
        auto process = std::make_unique<QProcess>();
        process->setProgram(program);
        process->setArguments(arguments);
        process->setStandardInputFile(QProcess::nullDevice());
        process->setStandardOutputFile(QProcess::nullDevice());
        process->start();
        if (!process->waitForStarted())
            return nullptr;
        m_processes.push_back(std::move(process));
        return m_processes.back().get();
    }

private Q_SLOTS:
    void init() { QFile::remove(SettingsFile::path()); }

    void cleanup()
    {
        for (const auto& process : m_processes) {
            // Does nothing to a process that has ended already. The wait after it reaps the
            // others, so none is left as a zombie.
            process->kill();
            process->waitForFinished();
        }
        m_processes.clear();
    }

    void rememberAppendsAndForgetRemovesEveryOccurrence()
    {
        TunnelManager manager;
        expectWritten(manager.ledger().remember(42));
        expectWritten(manager.ledger().remember(42));
        expectWritten(manager.ledger().remember(7));
        // The same PID added twice is kept twice, which is why the single forget(42) below has to
        // take out both.
        QCOMPARE(storedLedger(), (Pids { 42, 42, 7 }));
        // An end is known at once and written on the next turn of the loop,
        // together with the others of that turn.
        manager.ledger().forget(42);
        QCOMPARE(manager.ledger().pids(), Pids { 7 });
        QTRY_COMPARE(storedLedger(), Pids { 7 });
        manager.ledger().forget(7);
        QCOMPARE(manager.ledger().pids(), Pids {});
        QTRY_COMPARE(storedLedger(), Pids {});
        QCOMPARE(storedLedgerEntry(), QVariant()); // the empty list is an entry, not a missing one
    }

    void aLedgerWriteThatFailsSaysWhyAndKeepsTheEndsOwed()
    {
        SettingsStore settings;
        ChildLedger ledger(settings);
        expectWritten(ledger.remember(42));
        ledger.forget(42);
        // Blocked after forget(42) but before the event loop has turned, so the file still lists
        // 42 and the removal is waiting to be written.
        UnwritableSettings unwritable;
        QVERIFY(unwritable.isBlocked());

        const std::optional<QString> failure = ledger.remember(7);
        QVERIFY(failure);
        // The message leads with the file's path, so the user can see which file could not be
        // written.
        QVERIFY2(failure->startsWith(SettingsFile::path() + u": "_s), qPrintable(*failure));
        QVERIFY(ledger.writeForgotten());
        // Not in the file, so not in the ledger; the end not written yet is
        // still owed.
        QCOMPARE(ledger.pids(), Pids {});

        unwritable.restore();
        // Writes the removal of 42 that was held back. The failed 7 must not come along with it.
        expectWritten(ledger.writeForgotten());
        QCOMPARE(storedLedger(), Pids {});
    }

    void childrenKilledAtTheEndLeaveTheLedger()
    {
        // A quit that had to SIGKILL a child ends the process before the
        // child's end is handled; the ledger must not keep its PID for the
        // next launch to signal.
        FakeCloudflared::useScript(u"on-term ignore\nprint 2026-03-02T09:14:07Z INF Starting tunnel\nwait\n"_s);
        qint32 pid = 0;
        {
            TunnelManager manager;
            expectWritten(manager.preferences().setCloudflaredPath(FakeCloudflared::path()));
            const TunnelConfig stubborn { QUuid::createUuid(), u"Stubborn"_s, QString(), false };
            QCOMPARE(WaitForSave::add(manager, stubborn, u"eyJstubborn"_s), std::nullopt);
            manager.start(stubborn.id);
            QTRY_COMPARE(manager.ledger().pids().size(), 1);
            pid = manager.ledger().pids().first();
            // The script ignores this SIGTERM, so it is the forced kill after it that ends the
            // child.
            manager.stopAll();
            for (TunnelRunner* runner : manager.runners())
                runner->forceKill();
            // This manager was built without a fake token store, so the token saved above is
            // erased by hand.
            QCOMPARE(SecretStore().erase(stubborn.id), std::nullopt);
        }
        QCOMPARE(storedLedger(), Pids {});
        // Signal 0 only probes. A zombie would still answer it with success, so failure shows that
        // the child was waited for too.
        QVERIFY(::kill(pid_t(pid), 0) != 0); // gone, and reaped
        FakeCloudflared::useDefaultScript();
    }

    void forgetOfAnUnknownPidStillWritesTheLedger()
    {
        TunnelManager manager;
        manager.ledger().forget(5);
        // The file had no entry before, so an empty one appearing shows that the write took place
        // although no PID was removed.
        QTRY_COMPARE(storedLedgerEntry(), QVariant());
        QCOMPARE(storedLedger(), Pids {});
    }

    // One bad item spoils the whole list: "12, abc" gives nothing, not 12. 4294967296 is 2 to the
    // 32nd and does not fit a qint32; cut down to 32 bits it would become 0.
    void ledgerIsReadStrictly_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<Pids>("ledger");
        QTest::newRow("integers") << QByteArray("childPIDs=12, 34") << Pids { 12, 34 };
        // Without a comma the settings format yields a single text and not a list, yet it must
        // count as a list of one.
        QTest::newRow("one integer") << QByteArray("childPIDs=77") << Pids { 77 };
        QTest::newRow("a non-integer") << QByteArray("childPIDs=12, abc") << Pids {};
        QTest::newRow("out of range") << QByteArray("childPIDs=12, 4294967296") << Pids {};
        QTest::newRow("text") << QByteArray("childPIDs=cloudflared") << Pids {};
        QTest::newRow("data") << QByteArray("childPIDs=@ByteArray(12)") << Pids {};
    }

    void ledgerIsReadStrictly()
    {
        QFETCH(QByteArray, entry);
        QFETCH(Pids, ledger);
        SettingsFile::write(entry + '\n');
        TunnelManager manager;
        QCOMPARE(manager.ledger().pids(), ledger);
        // A ledger that did not read is replaced by one holding only the new PID.
        expectWritten(manager.ledger().remember(555));
        // For "12, 34" the file now holds 12, 34 and 555; for the unreadable rows just 555.
        QCOMPARE(storedLedger(), ledger + Pids { 555 });
    }

    void sweepTerminatesOnlyLiveCloudflaredProcesses()
    {
        QTemporaryDir binaries;
        const QString helperPath = binaries.filePath(u"cloudflared-helper"_s);
        const QString deletedPath = binaries.filePath(u"gone/cloudflared"_s);
        // Both copies are the same program as the fake, so they would end on SIGTERM as well. Only
        // their paths can spare them.
        QVERIFY(QFile::copy(FakeCloudflared::path(), helperPath));
        QVERIFY(QDir().mkpath(binaries.filePath(u"gone"_s)));
        QVERIFY(QFile::copy(FakeCloudflared::path(), deletedPath));

        QProcess* cloudflared = launch(FakeCloudflared::path(), { u"tunnel"_s, u"run"_s });
        QProcess* helper = launch(helperPath);
        QProcess* deleted = launch(deletedPath);
        QProcess* sleeper = launch(u"/bin/sleep"_s, { u"60"_s });
        QProcess* done = launch(u"/bin/true"_s);
        QVERIFY(cloudflared && helper && deleted && sleeper && done);
        QVERIFY(done->waitForFinished());
        // The record shows that the fake itself is running, so the sweep meets it under its own
        // name and ready for the signal.
        QVERIFY(FakeCloudflared::waitForRecord(qint32(cloudflared->processId())));
        QVERIFY(FakeCloudflared::waitForRecord(qint32(deleted->processId())));
        // Its /proc/<pid>/exe now reads ".../cloudflared (deleted)".
        QVERIFY(QFile::remove(deletedPath));

        TunnelManager manager;
        // 0 and negative numbers are no single process to kill(): 0 means the caller's own group
        // and -5 the group 5, so the sweep must pass over them. The third is a PID whose process
        // has ended.
        const Pids ledger { 0, -5, qint32(done->processId()), qint32(cloudflared->processId()),
            qint32(helper->processId()), qint32(deleted->processId()), qint32(sleeper->processId()) };
        for (const qint32 pid : ledger)
            expectWritten(manager.ledger().remember(pid));
        QCOMPARE(storedLedger(), ledger);

        expectWritten(manager.ledger().terminateOrphanedProcesses());
        // The sweep removes the entry altogether, where forgetting the last PID leaves an empty
        // one.
        QCOMPARE(storedLedgerEntry(), noEntry());
        QVERIFY(manager.ledger().pids().isEmpty());

        // The fake exits 0 on SIGTERM. By the time it has, a SIGTERM sent to
        // the others in the same sweep would have ended them too.
        QTRY_COMPARE(cloudflared->state(), QProcess::NotRunning);
        QCOMPARE(cloudflared->exitStatus(), QProcess::NormalExit);
        QCOMPARE(cloudflared->exitCode(), 0);
        QVERIFY(isAlive(helper->processId()));
        QVERIFY(isAlive(deleted->processId()));
        QVERIFY(isAlive(sleeper->processId()));
    }

    void sweepKillsALeftoverThatIgnoresItsTerm()
    {
        FakeCloudflared::useScript(u"on-term ignore\nwait\n"_s);
        QProcess* stubborn = launch(FakeCloudflared::path(), { u"tunnel"_s, u"run"_s });
        FakeCloudflared::useDefaultScript();
        QVERIFY(stubborn);
        QVERIFY(FakeCloudflared::waitForRecord(qint32(stubborn->processId())));
        // Read while the process is alive, to show that there is a start time to tell it by; the
        // last check expects none once it is gone.
        const std::optional<quint64> started = Posix::processStartTime(qint32(stubborn->processId()));
        QVERIFY(started);
        QCOMPARE(Posix::processStartTime(qint32(stubborn->processId())), started); // one process, one time

        TunnelManager manager;
        expectWritten(manager.ledger().remember(qint32(stubborn->processId())));
        QElapsedTimer clock;
        // Started before the sweep, so the time measured cannot come out shorter than the delay
        // itself.
        clock.start();
        expectWritten(manager.ledger().terminateOrphanedProcesses());
        // The process must outlive the sweep by nearly the whole delay, which also shows that the
        // sweep returns without waiting for the kill.
        QVERIFY(!stubborn->waitForFinished(ChildLedger::killDelayMs - 1000));
        QTRY_COMPARE_WITH_TIMEOUT(stubborn->state(), QProcess::NotRunning, 4000);
        QCOMPARE(stubborn->exitStatus(), QProcess::CrashExit);
        // For a process ended by a signal, QProcess on Unix gives the signal's number as the exit
        // code.
        QCOMPARE(stubborn->exitCode(), SIGKILL);
        QVERIFY(clock.elapsed() >= ChildLedger::killDelayMs);
        QCOMPARE(Posix::processStartTime(qint32(stubborn->processId())), std::nullopt);
    }

    void sweepOfAnEmptyLedgerRemovesTheEntry()
    {
        // The form in which the settings file holds an empty list: an entry that is there but has
        // no PIDs, so there is nothing to signal and only the entry to remove.
        SettingsFile::write("childPIDs=@Invalid()\n");
        TunnelManager manager;
        expectWritten(manager.ledger().terminateOrphanedProcesses());
        QCOMPARE(storedLedgerEntry(), noEntry());
    }
};

PIPEWICK_TEST_MAIN_CORE(TestTunnelManagerLedger)
#include "TestTunnelManagerLedger.moc"
