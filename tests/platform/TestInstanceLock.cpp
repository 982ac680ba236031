/*
 * Takes InstanceLock through its rivals: another object in the same process, a forked process that
 * holds the lock until it is killed, and a spawned program that must not carry the lock along. A
 * folder path that cannot be created must give a result and an error text instead of a lock. Every
 * test locks folders below a QTemporaryDir of its own, so no test can block another.
 */
#include "TestMain.h"
#include "platform/InstanceLock.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

class TestInstanceLock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void onlyOneHolderPerFolder()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(u"Pipewick"_s); // made on the way
        auto first = std::make_unique<InstanceLock>();
        QCOMPARE(first->acquire(folder), InstanceLock::Result::Acquired);
        QVERIFY(first->isHeld());
        QCOMPARE(first->fileName(), InstanceLock::fileNameIn(folder));

        InstanceLock second;
        QCOMPARE(second.acquire(folder), InstanceLock::Result::HeldElsewhere);
        QVERIFY(!second.isHeld());

        // Another folder is another Pipewick's business.
        InstanceLock elsewhere;
        QCOMPARE(elsewhere.acquire(dir.filePath(u"other"_s)), InstanceLock::Result::Acquired);

        // Destroying the holder frees the folder. `second`, refused a moment ago, then gets it, so
        // a refusal leaves an object fit for another try.
        first.reset();
        QCOMPARE(second.acquire(folder), InstanceLock::Result::Acquired);
    }

    void aHolderInAnotherProcessKeepsItUntilItEnds()
    {
        QTemporaryDir dir;
        int ready[2];
        QCOMPARE(::pipe(ready), 0);
        const pid_t child = ::fork();
        // The child reports one byte, then sleeps in pause() with the lock held, and never returns
        // into the test runner.
        if (child == 0) {
            InstanceLock lock;
            const char status = lock.acquire(dir.path()) == InstanceLock::Result::Acquired ? 'y' : 'n';
            (void)!::write(ready[1], &status, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char status = 'n';
        // Blocks until the child has tried the lock, so the parent cannot get there first. With
        // the parent's write end closed, a child that dies early gives end of file and a failed
        // comparison, not a hang.
        QCOMPARE(::read(ready[0], &status, 1), ssize_t(1));
        ::close(ready[0]);
        QCOMPARE(status, 'y');

        InstanceLock lock;
        QCOMPARE(lock.acquire(dir.path()), InstanceLock::Result::HeldElsewhere);
        // However it ends, a kill included, the kernel lets go.
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // waitpid() has returned by now, so the child's descriptors are closed and this attempt
        // cannot race with its end.
        QCOMPARE(lock.acquire(dir.path()), InstanceLock::Result::Acquired);
    }

    void aChildProcessDoesNotInheritIt()
    {
        QTemporaryDir dir;
        auto lock = std::make_unique<InstanceLock>();
        QCOMPARE(lock->acquire(dir.path()), InstanceLock::Result::Acquired);
        // A cloudflared that outlives Pipewick must not keep the next launch out.
        QProcess child;
        child.start(u"sleep"_s, { u"30"_s });
        QVERIFY(child.waitForStarted());
        // `sleep` is still running here: a lock kept alive through an inherited descriptor would
        // turn the next acquire into HeldElsewhere.
        lock.reset();
        InstanceLock next;
        QCOMPARE(next.acquire(dir.path()), InstanceLock::Result::Acquired);
        child.kill();
        child.waitForFinished();
    }

    void aFolderThatCannotBeMadeIsUnavailableInWords()
    {
        QTemporaryDir dir;
        // A plain file where a parent folder is needed stops mkdir for any user, root included,
        // unlike a folder without write permission.
        QFile plainFile(dir.filePath(u"file"_s));
        QVERIFY(plainFile.open(QIODevice::WriteOnly));
        plainFile.close();
        InstanceLock lock;
        QString error;
        QCOMPARE(lock.acquire(dir.filePath(u"file/Pipewick"_s), &error), InstanceLock::Result::Unavailable);
        QVERIFY2(error.contains(u"file/Pipewick/instance.lock"_s), qPrintable(error));
        QVERIFY(!lock.isHeld());
    }
};

PIPEWICK_TEST_MAIN_CORE(TestInstanceLock)
#include "TestInstanceLock.moc"
