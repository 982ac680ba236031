#include "MenuTunnel.h"
#include "TestMain.h"
#include "model/Text.h"
#include "model/TunnelState.h"
#include "tray/MenuContent.h"

#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// No control character, and every bidi embedding, override and isolate
// closed again inside the text: nothing in it can reorder what follows.
bool safeToShow(const QString& text)
{
    QList<bool> open; // true: an isolate; the end of one closes what it holds
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            return false;
        if (u >= 0x202A && u <= 0x202E && u != 0x202C)
            open.append(false);
        else if (u >= 0x2066 && u <= 0x2068)
            open.append(true);
        else if (u == 0x202C && (open.isEmpty() || open.takeLast()))
            return false;
        else if (u == 0x2069) {
            while (!open.isEmpty() && !open.constLast())
                open.removeLast();
            if (open.isEmpty())
                return false;
            open.removeLast();
        }
    }
    return open.isEmpty();
}

} // namespace

// Names, hostnames and what cloudflared prints reach the menu, the windows
// and the notifications: whatever they hold, they show as text of their own
// and leave Pipewick's words around them in their order.
class TestShownText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hostileTextIsShownSafely_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("right-to-left override") << u"\u202Egnirahs ecivres"_s;
        QTest::newRow("override closed twice") << u"a\u202Eb\u202C\u202Cc"_s;
        QTest::newRow("isolate left open") << u"\u2067abc"_s;
        QTest::newRow("pop without opener") << u"abc\u2069 x"_s;
        QTest::newRow("embedding inside an isolate") << u"\u2068a\u202Bb\u2069"_s;
        QTest::newRow("Hebrew") << u"\u05E9\u05DC\u05D5\u05DD 42"_s;
        QTest::newRow("NUL and escape") << u"a\u0000b\u001B[31mred"_s;
        QTest::newRow("C1 and DEL") << u"a\u0085b\u007Fc\u009Bd"_s;
        QTest::newRow("line breaks") << u"first\nsecond\r\nthird"_s;
    }

    void hostileTextIsShownSafely()
    {
        QFETCH(QString, text);
        const QList<QString> shown {
            Text::displayable(text),
            Text::isolated(text),
            TunnelState::failed(text).label(),
            TunnelState::failed(text, TunnelState::PendingRestart { QDeadlineTimer(8000), false }).label(),
            MenuContent::detailText(menuTunnel(u"n"_s, text, TunnelState::stopped())),
            MenuContent::detailText(menuTunnel(u"n"_s, QString(), TunnelState::failed(text))),
            MenuContent::detailText(menuTunnel(u"n"_s, QString(), TunnelState::starting(), Text::displayable(text))),
        };
        for (const QString& line : shown)
            QVERIFY2(safeToShow(line), line.toUtf8().toHex(' ').constData());

        // Pipewick's own words stay first and last, outside the piece.
        const QString waiting
            = TunnelState::failed(text, TunnelState::PendingRestart { QDeadlineTimer(8000), false }).label();
        QVERIFY(waiting.startsWith(u"Error: "_s));
        QVERIFY(waiting.endsWith(u" s"_s));
        const QString piece = Text::isolated(text);
        QVERIFY(waiting.contains(piece));
        bool rightToLeft = false;
        for (const QChar c : Text::displayable(text))
            rightToLeft
                = rightToLeft || c.direction() == QChar::DirR || (c.unicode() >= 0x202A && c.unicode() <= 0x2069);
        if (rightToLeft)
            QVERIFY(piece.startsWith(u'\u2068') && piece.endsWith(u'\u2069'));

        // The menu's name row carries the name the same way.
        MenuContent::Input input;
        input.tunnels.append(menuTunnel(text, QString(), TunnelState::stopped()));
        input.maxTunnelRows = 4;
        const MenuContent content(input);
        QCOMPARE(content.entries().at(2).text, piece);
    }

    void plainTextStaysAsItIs()
    {
        const QString plain = u"tunnel.example.com \u00B7 caf\u00E9"_s;
        QCOMPARE(Text::isolated(plain), plain);
        QCOMPARE(TunnelState::failed(u"no network"_s).label(), u"Error: no network"_s);
    }
};

PIPEWICK_TEST_MAIN_CORE(TestShownText)
#include "TestShownText.moc"
