/*
 * Checks how Token finds a tunnel token inside a longer text, such as a shell command or an
 * environment assignment, and what it returns when there is none. tunnelToken builds Base64
 * fixtures with a chosen amount of padding. The first test proves that they carry the expected
 * prefix and padding, and the rows of normalize_data then embed them in their texts.
 */
#include "TestMain.h"
#include "model/Token.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A tunnel token as the dashboard hands it out: Base64 of {"a":…,"t":…,"s":…}.
// The secret's length decides how many "=" of padding the token ends in.
QString tunnelToken(int padding)
{
    // The JSON around the secret takes 90 bytes. With 42 more that is 132, a multiple of 3, so
    // there is no padding; 44 gives 134, two bytes over, and one "="; 43 gives 133, one byte over,
    // and two.
    const int secretLength = padding == 0 ? 42 : padding == 1 ? 44 : 43;
    const QByteArray secret = QByteArray("Zm6yLoGl+/a3TmjhZ4PDRlr6WkHIVaew04OIB6mJ7zUA6hpOh=").left(secretLength);
    const QByteArray json
        = R"({"a":"5ab4e9f0c2d14e3f8a7b6c5d4e3f2a1b","t":"6f1c2a0e-6c53-4b8e-9d6a-0c3a9f1e2b7d","s":")" + secret
        + R"("})";
    return QString::fromLatin1(json.toBase64());
}

} // namespace

class TestToken : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Three Base64 characters carry 18 bits: the two bytes {" and the top two bits of the letter,
    // which are 01 for every ASCII letter. So the prefix does not depend on which letter the first
    // member's name begins with.
    void prefixIsBase64OfBraceQuoteLetter()
    {
        for (char letter = 'A'; letter <= 'z'; ++letter) {
            // ASCII has six characters between Z and a that are no letters.
            if (letter > 'Z' && letter < 'a')
                continue;
            const QByteArray encoded = (QByteArray("{\"") + letter + "\"").toBase64();
            QCOMPARE(Token::prefix(), QString::fromLatin1(encoded.left(3)));
        }
        // The fixtures below: real-looking tokens, with each amount of padding.
        for (int padding = 0; padding <= 2; ++padding) {
            const QString token = tunnelToken(padding);
            QVERIFY(token.startsWith(Token::prefix()));
            QCOMPARE(token.count(u'='), padding);
            QVERIFY(token.endsWith(QString(padding, u'=')));
        }
    }

    void normalize_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("expected");

        const QString token = tunnelToken(0);
        const QString padded = tunnelToken(1);
        const QString doublePadded = tunnelToken(2);

        QTest::newRow("bare token") << token << token;
        QTest::newRow("bare token, white space around") << u"  \n"_s + token + u" \r\n"_s << token;
        QTest::newRow("command") << u"cloudflared tunnel run --token "_s + token << token;
        QTest::newRow("command with =") << u"cloudflared tunnel run --token="_s + token << token;
        QTest::newRow("service install") << u"sudo cloudflared service install "_s + token << token;
        QTest::newRow("environment form") << u"TUNNEL_TOKEN="_s + padded << padded;
        QTest::newRow("continued command lines")
            << u"cloudflared tunnel \\\r\n  run --token \\\r\n  "_s + token + u"\r\n"_s << token;
        QTest::newRow("Unicode separators")
            << u"cloudflared\u3000tunnel run --token\u00A0"_s + token + u"\u2029"_s << token;
        QTest::newRow("flag value without prefix") << u"cloudflared tunnel run --token abc123"_s << u"abc123"_s;
        QTest::newRow("prefix piece wins over flag value")
            << u"cloudflared tunnel run --token notatoken "_s + token << token;
        // The second --token is the value of the first, so y is not looked at.
        QTest::newRow("first --token decides") << u"x --token --token y"_s << u"--token"_s;
        QTest::newRow("double quotes") << u"\""_s + token + u"\""_s << token;
        QTest::newRow("apostrophes in command") << u"cloudflared tunnel run --token '"_s + token + u"'"_s << token;
        QTest::newRow("typographic quotes kept") << u"\u201Cabc\u201D"_s << u"\u201Cabc\u201D"_s;
        QTest::newRow("typographic quotes after flag")
            << u"cloudflared tunnel run --token \u201Cabc\u201D"_s << u"\u201Cabc\u201D"_s;
        QTest::newRow("Base64 padding kept") << padded << padded;
        QTest::newRow("double Base64 padding kept") << doublePadded << doublePadded;
        QTest::newRow("padding kept in command with =")
            << u"cloudflared tunnel run --token="_s + doublePadded << doublePadded;
        QTest::newRow("padding kept inside quotes") << u"--token \""_s + padded + u"\""_s << padded;
        QTest::newRow("text after = is not padding") << token + u"=abc"_s << token;
        // The "=" is followed by a quote and an x, so it does not end the word and is cut off with
        // them.
        QTest::newRow("a quote inside the word ends no padding") << u"--token=eyJabcd=\"x y"_s << u"eyJabcd"_s;
        // With neither a flag nor a prefixed word, only the ends are trimmed and the inner run of
        // spaces stays.
        QTest::newRow("two words, trimmed only") << u"  hello   big world \n"_s << u"hello   big world"_s;
        // Nothing follows the flag, so there is no value to take and the whole text comes back
        // trimmed.
        QTest::newRow("flag at the end") << u" cloudflared tunnel run --token "_s
                                         << u"cloudflared tunnel run --token"_s;
        QTest::newRow("flag alone") << u"--token"_s << u"--token"_s;
        QTest::newRow("single word unquoted") << u"'abc'"_s << u"abc"_s;
        QTest::newRow("empty") << u""_s << u""_s;
        QTest::newRow("white space only") << u" \n\t\u2028 "_s << u""_s;
        // A text of nothing but quotes keeps them, unlike 'abc' above, which loses its pair.
        QTest::newRow("quotes only") << u" \"\"'' \n"_s << u"\"\"''"_s;
        QTest::newRow("= only") << u" === "_s << u"==="_s;
        QTest::newRow("lone =") << u"="_s << u"="_s;
        QTest::newRow("prefix is case-sensitive") << u"EYJabc eyjabc"_s << u"EYJabc eyjabc"_s;
    }

    void normalize()
    {
        QFETCH(QString, raw);
        QFETCH(QString, expected);
        QCOMPARE(Token::normalize(raw), expected);
    }
};

PIPEWICK_TEST_MAIN_CORE(TestToken)
#include "TestToken.moc"
