/*
 * Pins down what Text::displayable puts in place of control characters, one for one, and which
 * characters it must leave alone.
 */
#include "TestMain.h"
#include "model/Text.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void displayableTextHasNoControlCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain, with its spaces") << u" Lost the edge\u00A0"_s << u" Lost the edge\u00A0"_s;
        QTest::newRow("NUL") << u"before\0after"_s << u"before\uFFFDafter"_s;
        // Each of these becomes one space of its own, so the \r\n between c and d leaves two.
        QTest::newRow("tab and line breaks") << u"a\tb\nc\r\nd\ve\ff"_s << u"a b c  d e f"_s;
        QTest::newRow("escape sequence") << u"\x1b[31mred\x1b[0m"_s << u"\uFFFD[31mred\uFFFD[0m"_s;
        // U+0085 is a line break to Unicode, yet as a C1 character it becomes U+FFFD, not a space.
        QTest::newRow("C0 edges, DEL and C1")
            << u"\x01\x1f\x7f\u0080\u0085\u009f"_s << u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"_s;
        QTest::newRow("printable neighbours stay")
            << u"\u0020~\u00A0\u00E9\U0001F511"_s << u"\u0020~\u00A0\u00E9\U0001F511"_s;
    }

    void displayableTextHasNoControlCharacters()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(Text::displayable(text), shown);
    }
};

PIPEWICK_TEST_MAIN_CORE(TestText)
#include "TestText.moc"
