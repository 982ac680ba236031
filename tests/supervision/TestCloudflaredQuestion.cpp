/*
 * Asks a fake cloudflared one question at a time and checks how the question ends, what output is
 * kept and that the child process is gone afterwards. A script chosen before the start tells the
 * fake what to do, and a marker among its arguments finds its record and so its pid. The tests
 * then watch two things: the finished signal, with its ending, exit code and output, and the life
 * of that pid.
 */
#include "FakeCloudflared.h"
#include "ProcessState.h"
#include "TestMain.h"
#include "supervision/CloudflaredQuestion.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace Qt::StringLiterals;

using Ending = CloudflaredQuestion::Ending;

class TestCloudflaredQuestion : public QObject
{
    Q_OBJECT

    // The pid of the fake asked with `marker` among its arguments, once it has started.
    static qint32 pidAskedWith(const QString& marker)
    {
        // Zero means not found, both inside the wait and for the caller, which has to check it
        // before using the pid.
        qint32 found = 0;
        const bool started = QTest::qWaitFor(
            [&] {
                for (const QString& file : QDir(FakeCloudflared::recordDir()).entryList({ u"*.record"_s })) {
                    // The record files are named after a number: dropping the seven characters of
                    // ".record" from "1234.record" leaves 1234 to ask for.
                    const std::optional<FakeCloudflared::Record> record
                        = FakeCloudflared::waitForRecord(QStringView(file).chopped(7).toInt());
                    // Other children may have left records in the same folder, so the marker has
                    // to be unique to the row that asks.
                    if (record && record->arguments.contains(marker))
                        found = record->pid;
                }
                return found != 0;
            },
            5000);
        return started ? found : 0;
    }

private Q_SLOTS:
    // The script is shared by later fakes, so it is set back after each row, even a failed one.
    void cleanup() { FakeCloudflared::useDefaultScript(); }

    // A child that says more than the bound: with AtBound::End the question
    // ends there and the child is killed; with ReadOn it is drained to its
    // exit. Either way no more than the bound is kept.
    void theBoundKeepsWhatIsHeardSmall_data()
    {
        QTest::addColumn<CloudflaredQuestion::AtBound>("atBound");
        QTest::addColumn<QString>("script");
        QTest::addColumn<Ending>("ending");
        QTest::newRow("ends there") << CloudflaredQuestion::AtBound::End << u"flood 30 the same line\nexit 0\n"_s
                                    << Ending::Bounded;
        QTest::newRow("reads on") << CloudflaredQuestion::AtBound::ReadOn << u"flood 1 the same line\nexit 4\n"_s
                                  << Ending::Exited;
    }

    void theBoundKeepsWhatIsHeardSmall()
    {
        QFETCH(CloudflaredQuestion::AtBound, atBound);
        QFETCH(QString, script);
        QFETCH(Ending, ending);
        FakeCloudflared::useScript(script);
        // The row name becomes part of the marker, for example "bound-ends-there", so the two rows
        // cannot find each other's child.
        const QString marker = u"bound-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        CloudflaredQuestion question;
        QSignalSpy spy(&question, &CloudflaredQuestion::finished);
        // Output is bounded at 1000 bytes. The limit of 20000 is longer than the wait for the
        // signal below, so the expected ending has to come from the bound or the exit.
        question.start(FakeCloudflared::path(), { u"tunnel"_s, marker }, CloudflaredQuestion::Channel::Merged, 1000,
            atBound, 20000);
        const qint32 pid = pidAskedWith(marker);
        QVERIFY(pid != 0);
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 15000);
        QCOMPARE(spy.first().at(0).value<Ending>(), ending);
        // The exit code is compared only for a child that ended by itself; a killed one has no
        // code of its own to report.
        if (ending == Ending::Exited)
            QCOMPARE(spy.first().at(1).toInt(), 4);
        const QByteArray output = spy.first().at(2).toByteArray();
        // The bound cuts by bytes, not by lines. A repeated line takes 14 bytes with its line
        // feed, so 1000 bytes are 71 whole lines and 6 bytes of the next.
        QCOMPARE(output.size(), 1000);
        // The beginning of the output is what is kept, not the latest part.
        QVERIFY(output.startsWith("the same line\nthe same line\n"));
        QVERIFY(!question.isRunning());
        // The process may vanish a little after the signal, so this waits instead of checking
        // once.
        QTRY_VERIFY(!ProcessState::isAlive(pid));
    }

    // However a question is dropped while its child still runs, the child is
    // killed; only a timeout says so, with what was heard before it.
    void aDroppedQuestionKillsItsChild_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancelled") << u"cancel"_s;
        QTest::newRow("destroyed") << u"destroy"_s;
        QTest::newRow("replaced") << u"replace"_s;
        QTest::newRow("timed out") << u"timeout"_s;
    }

    void aDroppedQuestionKillsItsChild()
    {
        QFETCH(QString, how);
        // The child prints one line and then stays alive, so there is something heard and
        // something to kill when the question is dropped.
        FakeCloudflared::useScript(u"print partial\nsleep 30000\nexit 0\n"_s);
        const QString marker = u"dropped-"_s + how;
        // Held by pointer so that one row can destroy the question in the middle of its run. The
        // spy keeps its own list and can still be read afterwards.
        auto question = std::make_unique<CloudflaredQuestion>();
        QSignalSpy spy(question.get(), &CloudflaredQuestion::finished);
        question->start(FakeCloudflared::path(), { u"tunnel"_s, marker }, CloudflaredQuestion::Channel::Merged, 1000,
            CloudflaredQuestion::AtBound::ReadOn, how == u"timeout"_s ? 1000 : 20000);
        const qint32 pid = pidAskedWith(marker);
        QVERIFY(pid != 0);
        QVERIFY(ProcessState::isAlive(pid));
        // The timeout row has no branch here: nothing is done to the question, and its short limit
        // ends it.
        if (how == u"cancel"_s) {
            question->cancel();
        } else if (how == u"destroy"_s) {
            question.reset();
        } else if (how == u"replace"_s) {
            // The second child gets a script that ends by itself, so its exit can be told from the
            // killing of the first.
            FakeCloudflared::useScript(u"print the second\nexit 0\n"_s);
            question->start(FakeCloudflared::path(), { u"tunnel"_s, u"second"_s }, CloudflaredQuestion::Channel::Merged,
                1000, CloudflaredQuestion::AtBound::ReadOn, 20000);
        }
        QTRY_VERIFY(!ProcessState::isAlive(pid));
        if (how == u"timeout"_s) {
            QCOMPARE(spy.size(), 1);
            QCOMPARE(spy.first().at(0).value<Ending>(), Ending::TimedOut);
            QCOMPARE(spy.first().at(2).toByteArray(), QByteArray("partial\n"));
        } else if (how == u"replace"_s) {
            // Exactly one signal arrives and it carries the second child's output, so the replaced
            // question ended without a report.
            QTRY_COMPARE(spy.size(), 1);
            QCOMPARE(spy.first().at(0).value<Ending>(), Ending::Exited);
            QCOMPARE(spy.first().at(2).toByteArray(), QByteArray("the second\n"));
        } else {
            // Events are processed for a moment before counting, because a signal sent late would
            // be missed by an immediate check.
            QTest::qWait(200);
            QCOMPARE(spy.size(), 0);
        }
    }
};

PIPEWICK_TEST_MAIN_CORE(TestCloudflaredQuestion)
#include "TestCloudflaredQuestion.moc"
