/*
 * Checks the question put to cloudflared about a config file's ingress rules, and how its exit
 * code and output become one answer. The answer is an optional string: no value means the rules
 * pass, and a text says why they do not. failureOf() is tested alone on recorded output, then
 * start() is run against the fake binary, whose script must be set before the check starts. The
 * answer arrives later through finished(), so each live test sets up a spy before start() and then
 * waits with answerOf().
 */
#include "FakeCloudflared.h"
#include "TestMain.h"
#include "supervision/IngressCheck.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

// The spy stores signal arguments in QVariants, and answerOf() takes this type back out, so it has
// to be known to the meta-type system. The declaration must stand outside any namespace and before
// its first use.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestIngressCheck : public QObject
{
    Q_OBJECT

    static const QString noCatchAll;

    // What finished() said, once it has.
    static std::optional<QString> answerOf(QSignalSpy& spy)
    {
        // wait() counts only a signal that comes after the call, so call this straight after
        // start(), before the event loop runs. A timeout or a second signal gives a text that
        // matches no expected answer, which fails the caller's comparison.
        if (!spy.wait(8000) || spy.size() != 1)
            return u"no single answer"_s;
        return spy.first().first().value<std::optional<QString>>();
    }

private Q_SLOTS:
    void initTestCase() { qRegisterMetaType<std::optional<QString>>(); }
    // Runs after each test and each data row, so a script set by one test does not reach the next.
    void cleanup() { FakeCloudflared::useDefaultScript(); }

    // The peer's own outputs (see its recordings) and what becomes of them.
    void failureOf_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("failure"); // empty: passes
        QTest::newRow("valid") << 0 << QByteArray("Validating rules from config.yml\nOK\n") << QString();
        // The "Validating rules" line is progress, not a reason, so it is left out of the failure.
        QTest::newRow("last rule with a hostname")
            << 1 << ("Validating rules from no-catch-all.yml\nValidation failed: " + noCatchAll.toUtf8() + "\n")
            << u"Validation failed: "_s + noCatchAll;
        QTest::newRow("no such file") << 1 << QByteArray("open /x/config.yml: no such file or directory\n")
                                      << u"open /x/config.yml: no such file or directory"_s;
        // cloudflared exits 0 after a usage message too: only "OK" passes.
        QTest::newRow("usage, exit 0") << 0
                                       << QByteArray("Incorrect Usage: flag provided but not defined: -config\n\n"
                                                     "NAME:\n   cloudflared tunnel\n")
                                       << u"Incorrect Usage: flag provided but not defined: -config\nNAME:\n"
                                          "cloudflared tunnel"_s;
        // An "OK" does not outweigh a bad exit code: passing needs both the word and code 0.
        QTest::newRow("OK, but exit 1") << 1 << QByteArray("OK\n") << u"OK"_s;
        // With nothing printed there are no words to quote, so the exit code has to explain the
        // failure.
        QTest::newRow("silent failure") << 3 << QByteArray() << u"cloudflared exited (code 3)"_s;
        // Eight lines come in, six are kept, and a blank with an ellipsis shows that g and h were
        // left out.
        QTest::newRow("long output, cut")
            << 1 << QByteArray("a\nb\nc\nd\ne\nf\ng\nh\n") << u"a\nb\nc\nd\ne\nf \u2026"_s;
        // The escape character becomes U+FFFD while the harmless rest of the sequence stays as
        // text. The carriage return goes with the line end.
        QTest::newRow("control characters shown safely")
            << 1 << QByteArray("bad\x1b[31m rule\r\n") << u"bad\uFFFD[31m rule"_s;
    }

    void failureOf()
    {
        QFETCH(int, exitCode);
        QFETCH(QByteArray, output);
        QFETCH(QString, failure);
        QCOMPARE(IngressCheck::failureOf(exitCode, output).value_or(QString()), failure);
    }

    void cloudflaredIsAskedWithThePathAsOneArgument()
    {
        // The file name starts with a dash on purpose: as an argument of its own it could be taken
        // for an option.
        FakeCloudflared::useScript(u"print Validating rules from -x.yml\nprint OK\nexit 0\n"_s);
        IngressCheck check;
        QSignalSpy spy(&check, &IngressCheck::finished);
        check.start(FakeCloudflared::path(), u"-x.yml"_s);
        QVERIFY(check.isRunning());
        QCOMPARE(answerOf(spy), std::nullopt);
        QVERIFY(!check.isRunning());
        QStringList asked;
        // The folder can hold records of other calls too, so the one wanted is picked by its
        // "ingress" argument. The file name without its seven-character ".record" ending is the
        // number that waitForRecord() takes.
        for (const QString& file : QDir(FakeCloudflared::recordDir()).entryList({ u"*.record"_s })) {
            const std::optional<FakeCloudflared::Record> record
                = FakeCloudflared::waitForRecord(QStringView(file).chopped(7).toInt());
            if (record && record->arguments.contains(u"ingress"_s))
                asked = record->arguments;
        }
        QCOMPARE(asked, (QStringList { u"tunnel"_s, u"--config=-x.yml"_s, u"ingress"_s, u"validate"_s }));
    }

    void aFailureComesInCloudflaredsWords()
    {
        FakeCloudflared::useScript(
            u"print Validating rules from /etc/c.yml\nprint Validation failed: %1\nexit 1\n"_s.arg(noCatchAll));
        IngressCheck check;
        QSignalSpy spy(&check, &IngressCheck::finished);
        check.start(FakeCloudflared::path(), u"/etc/c.yml"_s);
        QCOMPARE(answerOf(spy), std::optional<QString>(u"Validation failed: "_s + noCatchAll));
    }

    void aMissingBinaryAnswersOnALaterTurn()
    {
        IngressCheck check;
        QSignalSpy spy(&check, &IngressCheck::finished);
        check.start(u"/nonexistent/cloudflared"_s, u"/etc/c.yml"_s);
        // Nothing may be emitted inside start(), even when the failure is known at once. A caller
        // would otherwise get the answer before start() has returned, and the wait below would
        // miss it.
        QCOMPARE(spy.size(), 0);
        QCOMPARE(answerOf(spy), std::optional<QString>(u"cloudflared not found at /nonexistent/cloudflared"_s));
    }

    // Whatever it prints, what is kept stays small, and the pipe is drained.
    void aFloodIsReadButNotKept()
    {
        FakeCloudflared::useScript(u"flood 1 Validation failed: the same line again and again\nexit 1\n"_s);
        IngressCheck check;
        QSignalSpy spy(&check, &IngressCheck::finished);
        check.start(FakeCloudflared::path(), u"/etc/c.yml"_s);
        const std::optional<QString> failure = answerOf(spy);
        QVERIFY(failure);
        // Six lines of 48 characters, five newlines and the two characters of the cut mark make
        // 295, so the limit leaves ample room while ruling out the whole flood.
        QVERIFY2(failure->size() < 1000, qPrintable(QString::number(failure->size())));
        QVERIFY(failure->startsWith(u"Validation failed: the same line again and again\n"_s));
    }

    // A new question drops the one before: only its own answer comes.
    void aNewCheckReplacesTheOneUnderWay()
    {
        // Left alone, this child would answer "passes" after five seconds, within the eight that
        // answerOf() waits. The failure text expected below can therefore only come from the
        // second check.
        FakeCloudflared::useScript(u"sleep 5000\nprint OK\nexit 0\n"_s);
        IngressCheck check;
        QSignalSpy spy(&check, &IngressCheck::finished);
        check.start(FakeCloudflared::path(), u"/etc/slow.yml"_s);
        FakeCloudflared::useScript(u"print open /etc/gone.yml: no such file or directory\nexit 1\n"_s);
        check.start(FakeCloudflared::path(), u"/etc/gone.yml"_s);
        QCOMPARE(answerOf(spy), std::optional<QString>(u"open /etc/gone.yml: no such file or directory"_s));
        // Gives a late signal from the replaced check time to arrive, so the count shows that it
        // stays silent.
        QTest::qWait(200);
        QCOMPARE(spy.size(), 1);
    }
};

// A static QString member needs this definition outside the class. It is built before main() runs,
// so the data rows can use it.
const QString TestIngressCheck::noCatchAll
    = u"The last ingress rule must match all URLs (i.e. it should not have a hostname or path filter)"_s;

PIPEWICK_TEST_MAIN_CORE(TestIngressCheck)
#include "TestIngressCheck.moc"
