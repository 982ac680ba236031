/*
 * Checks a log that keeps the latest lines within two limits, a number of lines and a number of
 * bytes, dropping the oldest first. Lines go in as UTF-8 through append() or all at once through
 * replace(), and come out as strings, with index 0 the oldest one kept. Two counters outlive the
 * lines: one for all lines ever appended, one for replacements. The longest test runs a simple
 * deque beside the log and compares the two as they fill and overflow.
 */
#include "TestMain.h"
#include "supervision/LogRing.h"

#include <QTest>
#include <deque>
#include <iterator>

using namespace Qt::StringLiterals;

class TestLogRing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepsTheLatestLines()
    {
        LogRing log;
        log.append("2026-03-02T09:14:07Z INF first");
        QStringList lines;
        for (int i = 1; i <= LogRing::maxLines; ++i) {
            // The accented letter takes two bytes in UTF-8, so the comparison also shows that text
            // comes back whole.
            lines << u"2026-03-02T09:14:09Z INF line %1 \u00E9"_s.arg(i);
            log.append(lines.last().toUtf8());
        }
        // One line over the limit: the first line goes.
        QCOMPARE(log.count(), LogRing::maxLines);
        QCOMPARE(log.lines(), lines);
        QCOMPARE(log.line(0), lines.first());
        QCOMPARE(log.line(LogRing::maxLines - 1), lines.last());
        // An index outside the kept lines, on either side, gives an empty string.
        QCOMPARE(log.line(-1), QString());
        QCOMPARE(log.line(LogRing::maxLines), QString());
        // The dropped line still counts, so the total is one above the number kept.
        QCOMPARE(log.totalAppended(), qint64(LogRing::maxLines) + 1);
        QCOMPARE(log.replacements(), 0);

        log.append("one more");
        QCOMPARE(log.line(0), lines[1]);
        QCOMPARE(log.line(LogRing::maxLines - 1), u"one more"_s);
    }

    void isBoundedByBytesToo()
    {
        LogRing log;
        // The opening text has 25 bytes and the filling 16344, and the eight digits added below
        // make 16377 per line. That is large enough for the byte limit to be reached before the
        // line limit.
        const QByteArray longLine = QByteArray("2026-03-02T09:14:09Z INF ").append(16 * 1024 - 40, 'x');
        for (int i = 0; i < LogRing::maxLines; ++i) {
            log.append(longLine + QByteArray::number(i).rightJustified(8, '0'));
        }
        QVERIFY2(log.bytes() <= LogRing::maxBytes, qPrintable(QString::number(log.bytes())));
        // As many of the latest lines as the bytes allow, the newest last.
        QCOMPARE(log.count(), LogRing::maxBytes / (longLine.size() + 8));
        // The number in the last line is LogRing::maxLines - 1, written out here for a limit of
        // 2000. A change of that constant needs a change here too.
        QVERIFY(log.line(log.count() - 1).endsWith(u"00001999"_s));
        QCOMPARE(log.totalAppended(), qint64(LogRing::maxLines));

        // Short lines fill it up to the line bound again.
        QStringList shortLines;
        for (int i = 0; i < LogRing::maxLines; ++i) {
            shortLines << u"short %1"_s.arg(i);
            log.append(shortLines.last().toUtf8());
        }
        // As many short lines as the line limit allows push out every long one, so the room the
        // long ones took is usable again.
        QCOMPARE(log.lines(), shortLines);
        log.replace({ QString::fromLatin1(longLine), u"last"_s });
        // Only the text counts as bytes, with nothing added per line: 16369 and the four of "last"
        // make 16373.
        QCOMPARE(log.bytes(), longLine.size() + 4);
    }

    // Lines of every length, from empty to longer than a storage block, go
    // through the log several times over: it always holds the latest ones,
    // byte for byte, however the lines fall into its blocks.
    void holdsTheLatestWhateverTheirLengths()
    {
        LogRing log;
        std::deque<QString> expected;
        qsizetype expectedBytes = 0;
        const int lengths[] = { 0, 1, 150, 9000, 37, 16 * 1024, 300, 8 * 1024, 2 };
        for (int i = 0; i < 5 * LogRing::maxLines; ++i) {
            // Nine base lengths and an extra of 0 to 6 give 63 combinations before the pattern
            // repeats, so line ends fall in many different places.
            const int length = lengths[i % std::size(lengths)] + (i % 7);
            // The last argument cuts the number when it is longer than the length, so each text
            // has exactly that length. For i = 10 the length is 1 + 3, which gives "10kk"; for i =
            // 0 it is an empty line.
            const QString text = QString::number(i).leftJustified(length, QChar(u'a' + i % 26), true);
            log.append(text.toUtf8());
            expected.push_back(text);
            // The text is plain ASCII, so its number of characters is also its number of bytes.
            expectedBytes += text.size();
            // The model follows the log's rule: the oldest lines go until both limits hold, but
            // the newest one stays even if it were over the byte limit alone.
            while (expected.size() > 1
                && (qsizetype(expected.size()) > LogRing::maxLines || expectedBytes > LogRing::maxBytes)) {
                expectedBytes -= expected.front().size();
                expected.pop_front();
            }
            // Comparing everything after each line would be slow. A step of 997 has no factor in
            // common with the nine lengths, so the checks meet the pattern at different points,
            // and the last line is checked as well.
            if (i % 997 == 0 || i == 5 * LogRing::maxLines - 1) {
                QCOMPARE(log.lines(), QStringList(expected.begin(), expected.end()));
                QCOMPARE(log.bytes(), expectedBytes);
            }
        }
    }

    void replaceTakesTheLatestAndCounts_data()
    {
        QTest::addColumn<int>("given");
        QTest::newRow("cleared") << 0;
        QTest::newRow("a few") << 3;
        QTest::newRow("more than fit") << LogRing::maxLines + 5;
    }

    void replaceTakesTheLatestAndCounts()
    {
        QFETCH(int, given);
        LogRing log;
        for (int i = 0; i < LogRing::maxLines + 10; ++i) {
            log.append(QByteArray::number(i));
        }
        QStringList lines;
        for (int i = 0; i < given; ++i) {
            lines << u"kept %1"_s.arg(i);
        }
        log.replace(lines);
        // When more is given than fits, the first ones go: with five too many, the kept lines
        // start at "kept 5". The lines appended before are all gone.
        QCOMPARE(log.lines(), lines.mid(std::max(0, given - LogRing::maxLines)));
        QCOMPARE(log.replacements(), 1);
        // replace() does not add to the appended total, whatever it was given. A reader of both
        // counters can tell new lines from a replaced log.
        QCOMPARE(log.totalAppended(), qint64(LogRing::maxLines) + 10);

        log.append("after");
        QCOMPARE(log.line(log.count() - 1), u"after"_s);
        // The log goes on as usual after a replacement, also an empty one: 0 given leads to 1
        // line, 3 to 4, and a full log stays at the limit.
        QCOMPARE(log.count(), std::min(given + 1, LogRing::maxLines));
    }
};

PIPEWICK_TEST_MAIN_CORE(TestLogRing)
#include "TestLogRing.moc"
