/*
 * Checks how TunnelConfig turns a stored JSON list into tunnels and back, which address a tunnel's
 * hostname yields, and when two tunnels count as equal. The tests share the ids and the JSON
 * helpers at the top, which build stored records from short fixtures. Decoding is all or nothing
 * for a list, yet a record of an unknown kind is carried along and must be written back byte for
 * byte. Qt Test calls a _data method first and then the test of the same name once for each row.
 */
#include "TestMain.h"
#include "model/TunnelConfig.h"

#include <QJsonObject>
#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;

// Makes the type known to Qt's meta-type system, through which addColumn and QFETCH carry whole
// tunnels as test data.
Q_DECLARE_METATYPE(TunnelConfig)

namespace {

const QUuid firstID = QUuid::fromString(u"6F1C2A0E-6C53-4B8E-9D6A-0C3A9F1E2B7D"_s);
const QUuid secondID = QUuid::fromString(u"0B8E5C1A-2F4D-4C1B-9A77-3E5D2C1F0A9B"_s);

// JSON written with ' for " so that fixtures stay readable.
QByteArray json(const char* text)
{
    // Every apostrophe is replaced, so a fixture written this way cannot hold one in its texts.
    // Double quotes already there pass through unchanged.
    return QByteArray(text).replace('\'', '"');
}

// One stored object with the given members.
QByteArray record(const char* members)
{
    // This gives a bare object; the caller adds the brackets that make it a list.
    return "{" + json(members) + "}";
}

// The id comes with its own quotes, as it is pasted into the JSON as given. The joined text is a
// temporary, which lives until record() has returned, and record() copies what it needs.
QByteArray validRecord(const char* id = "'6F1C2A0E-6C53-4B8E-9D6A-0C3A9F1E2B7D'")
{
    return record(
        (QByteArray("'id':") + id + ",'name':'Home','hostname':'home.example.org','startOnLaunch':true").constData());
}

} // namespace

class TestTunnelConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void browserURLFollowsTrimmedHostname_data()
    {
        QTest::addColumn<QString>("hostname");
        QTest::addColumn<QString>("expected"); // empty: no address

        QTest::newRow("empty") << u""_s << u""_s;
        // White space is trimmed before the hostname is judged, so this counts as empty, and so do
        // the Unicode spaces in the next row.
        QTest::newRow("only spaces and newlines") << u"  \n\t \r\n "_s << u""_s;
        QTest::newRow("only Unicode spaces") << u"\u00A0\u2003\u2028\u3000"_s << u""_s;
        QTest::newRow("plain host") << u"home.example.org"_s << u"https://home.example.org"_s;
        QTest::newRow("spaces around") << u"  home.example.org \n"_s << u"https://home.example.org"_s;
        QTest::newRow("Unicode spaces around") << u"\u2003home.example.org\u3000"_s << u"https://home.example.org"_s;
        QTest::newRow("own scheme kept") << u"http://home.example.org:8080/x"_s << u"http://home.example.org:8080/x"_s;
        QTest::newRow("other scheme kept") << u"ssh://git.example.org"_s << u"ssh://git.example.org"_s;
        QTest::newRow("path kept") << u"home.example.org/admin"_s << u"https://home.example.org/admin"_s;
        QTest::newRow("space inside does not parse") << u"home example.org"_s << u""_s;
        QTest::newRow("bad port does not parse") << u"home.example.org:port"_s << u""_s;
        // A "://" further on is no scheme: taken as is, an opener would read a relative path.
        QTest::newRow("scheme separator in the query, still a host")
            << u"example.org/?next=https://a.example.org"_s << u"https://example.org/?next=https://a.example.org"_s;
        QTest::newRow("a local file is no address") << u"file:///etc/passwd"_s << u""_s;
        QTest::newRow("a scheme without a host") << u"mailto://"_s << u""_s;
        QTest::newRow("another scheme with a host is kept")
            << u"smb://attacker.example/share"_s << u"smb://attacker.example/share"_s;
    }

    void browserURLFollowsTrimmedHostname()
    {
        QFETCH(QString, hostname);
        QFETCH(QString, expected);
        // Only the hostname matters here; the id, the name and the launch flag are filler.
        const std::optional<QUrl> url = TunnelConfig { firstID, u"Home"_s, hostname, false }.browserURL();
        if (expected.isEmpty()) {
            // The message shows the address that should not be there. It is built only from a URL
            // that exists, so the passing case does not read an empty optional.
            QVERIFY2(!url, qPrintable(url ? url->toString() : QString()));
        } else {
            QVERIFY(url);
            QCOMPARE(url->toString(), expected);
        }
    }

    void addressLabelShowsEverySchemeButHttps_data()
    {
        QTest::addColumn<QString>("hostname");
        QTest::addColumn<QString>("label");
        QTest::newRow("bare host") << u"home.example.org"_s << u"home.example.org"_s;
        QTest::newRow("https with a path and port") << u"https://home.example.org:8443/x"_s << u"home.example.org"_s;
        QTest::newRow("http") << u"http://app.example.com:8080/path"_s << u"http://app.example.com"_s;
        QTest::newRow("ssh") << u"ssh://git.example.org"_s << u"ssh://git.example.org"_s;
        QTest::newRow("smb") << u"smb://attacker.example/share"_s << u"smb://attacker.example"_s;
        // QUrl lower-cases both scheme and host, hence the lower-case label.
        QTest::newRow("HTTPS in capitals is https") << u"HTTPS://Home.Example.org"_s << u"home.example.org"_s;
    }

    void addressLabelShowsEverySchemeButHttps()
    {
        QFETCH(QString, hostname);
        QFETCH(QString, label);
        const std::optional<QUrl> url = TunnelConfig { firstID, u"Home"_s, hostname, false }.browserURL();
        // QVERIFY leaves the test when it fails, so the next line never reads an empty optional.
        QVERIFY(url);
        QCOMPARE(TunnelConfig::addressLabel(*url), label);
    }

    void encodesCompactWithUpperCaseIdAndEmptyHostname()
    {
        const QUuid lowerID = QUuid::fromString(u"6f1c2a0e-6c53-4b8e-9d6a-0c3a9f1e2b7d"_s);
        // The null hostname must come out as an empty text, neither null nor left out, because
        // decoding refuses a record of this kind without one. The slash in Home/Lab stays
        // unescaped.
        const QByteArray encoded = TunnelConfig::encodeList({ { lowerID, u"Home/Lab"_s, QString(), false } });
        // Members come out sorted, which is fine: their order carries no meaning.
        QCOMPARE(encoded,
            json("[{'hostname':'','id':'6F1C2A0E-6C53-4B8E-9D6A-0C3A9F1E2B7D','name':'Home/Lab',"
                 "'startOnLaunch':false}]"));
        // No tunnels still give a valid array. Empty bytes would not do: decodeFailsWholeArray
        // shows that they do not decode.
        QCOMPARE(TunnelConfig::encodeList({}), QByteArray("[]"));
    }

    void decodeAccepts_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<TunnelConfig>("expected");

        const TunnelConfig home { firstID, u"Home"_s, u"home.example.org"_s, true };
        QTest::newRow("upper-case id") << "[" + validRecord() + "]" << home;
        // QUuid holds a value, not a spelling, so the lower-case id equals firstID. Its double
        // quotes pass through json() untouched.
        QTest::newRow("lower-case id") << "[" + validRecord("\"6f1c2a0e-6c53-4b8e-9d6a-0c3a9f1e2b7d\"") + "]" << home;
        TunnelConfig kept = home;
        // Members without a field of their own are expected here with their values, even a null
        // one. The stored token is missing from this list on purpose: it must not be carried
        // along.
        kept.otherMembers = QJsonObject { { u"order"_s, 3 }, { u"x"_s, QJsonValue::Null } };
        QTest::newRow("other members kept, a token dropped") << "["
                + record("'token':'x','id':'6F1C2A0E-6C53-4B8E-9D6A-0C3A9F1E2B7D','name':'Home',"
                         "'hostname':'home.example.org','startOnLaunch':true,'order':3,'x':null")
                + "]" << kept;
        QTest::newRow("escapes") << QByteArray(
            "[{\"id\":\"6F1C2A0E-6C53-4B8E-9D6A-0C3A9F1E2B7D\",\"name\":\"Caf\\u00e9 \\\"A\\\"\","
            "\"hostname\":\"home.example.org\\/admin\",\"startOnLaunch\":false}]")
                                 << TunnelConfig { firstID, u"Caf\u00e9 \"A\""_s, u"home.example.org/admin"_s, false };
        QTest::newRow("white space between tokens")
            << QByteArray("[\n  {\"id\" : \"6F1C2A0E-6C53-4B8E-9D6A-0C3A9F1E2B7D\", \"name\": \"Home\",\n"
                          "   \"hostname\": \"home.example.org\", \"startOnLaunch\": true}\n]\n")
            << home;
        // A quick record may leave out both hostname and startOnLaunch, which then read as empty
        // and false. A record without a kind may not: its missing hostname fails the list in
        // decodeFailsWholeArray.
        TunnelConfig quick { firstID, u"demo"_s, QString(), false };
        quick.kind = u"quick"_s;
        quick.url = u"8080"_s;
        QTest::newRow("a quick tunnel with no hostname and no launch flag")
            << record("'id':'6F1C2A0E-6C53-4B8E-9D6A-0C3A9F1E2B7D','name':'demo','kind':'quick','url':'8080'")
                   .prepend('[')
                   .append(']')
            << quick;
    }

    void decodeAccepts()
    {
        // The fetched value hides the helper function json() inside this method.
        QFETCH(QByteArray, json);
        QFETCH(TunnelConfig, expected);
        const auto decoded = TunnelConfig::decodeList(json);
        QVERIFY(decoded);
        // The size is checked before first(), which must not be called on an empty list.
        QCOMPARE(decoded->size(), 1);
        QCOMPARE(decoded->first(), expected);
    }

    void decodeFailsWholeArray_data()
    {
        QTest::addColumn<QByteArray>("json");

        const QByteArray good = validRecord();
        // The valid record comes first, so a decoder that merely skipped the bad one would still
        // return a list and fail the test.
        auto withBad = [&](const char* members) { return "[" + good + "," + record(members) + "]"; };
        QTest::newRow("missing hostname")
            << withBad("'id':'0B8E5C1A-2F4D-4C1B-9A77-3E5D2C1F0A9B','name':'B','startOnLaunch':true");
        // Leaving the hostname out is fine for a quick tunnel, but one that is there must be a
        // text, so null is refused.
        QTest::newRow("quick, its hostname not a text")
            << withBad("'id':'0B8E5C1A-2F4D-4C1B-9A77-3E5D2C1F0A9B','name':'B','kind':'quick','hostname':null");
        QTest::newRow("missing id") << withBad("'name':'B','hostname':'','startOnLaunch':true");
        QTest::newRow("null name") << withBad(
            "'id':'0B8E5C1A-2F4D-4C1B-9A77-3E5D2C1F0A9B','name':null,'hostname':'','startOnLaunch':true");
        QTest::newRow("null hostname") << withBad(
            "'id':'0B8E5C1A-2F4D-4C1B-9A77-3E5D2C1F0A9B','name':'B','hostname':null,'startOnLaunch':true");
        QTest::newRow("number name") << withBad(
            "'id':'0B8E5C1A-2F4D-4C1B-9A77-3E5D2C1F0A9B','name':7,'hostname':'','startOnLaunch':true");
        // The flag must be a JSON boolean: neither 1 nor, in the next row, the text 'true' is
        // converted.
        QTest::newRow("number flag") << withBad(
            "'id':'0B8E5C1A-2F4D-4C1B-9A77-3E5D2C1F0A9B','name':'B','hostname':'','startOnLaunch':1");
        QTest::newRow("text flag") << withBad(
            "'id':'0B8E5C1A-2F4D-4C1B-9A77-3E5D2C1F0A9B','name':'B','hostname':'','startOnLaunch':'true'");
        QTest::newRow("number id") << withBad("'id':42,'name':'B','hostname':'','startOnLaunch':true");
        // QUuid::fromString accepts braces, so parsing alone is not enough to refuse this id; the
        // stored form is the bare one with hyphens.
        QTest::newRow("id in braces") << withBad(
            "'id':'{0B8E5C1A-2F4D-4C1B-9A77-3E5D2C1F0A9B}','name':'B','hostname':'','startOnLaunch':true");
        // The id has the right length and hyphens, but its last character is a G.
        QTest::newRow("id not hexadecimal")
            << withBad("'id':'0B8E5C1A-2F4D-4C1B-9A77-3E5D2C1F0A9G','name':'B','hostname':'','startOnLaunch':true");
        QTest::newRow("id without hyphens")
            << withBad("'id':'0B8E5C1A2F4D4C1B9A773E5D2C1F0A9B','name':'B','hostname':'','startOnLaunch':true");
        // The last group has eleven digits instead of twelve.
        QTest::newRow("id too short") << withBad(
            "'id':'0B8E5C1A-2F4D-4C1B-9A77-3E5D2C1F0A9','name':'B','hostname':'','startOnLaunch':true");
        QTest::newRow("element not an object") << "[" + good + ",\"B\"]";
        QTest::newRow("object, not an array") << good;
        QTest::newRow("not JSON") << QByteArray("[{\"id\":");
        // No bytes at all are a failure, not an empty list, which is stored as [].
        QTest::newRow("empty data") << QByteArray();
    }

    void decodeFailsWholeArray()
    {
        QFETCH(QByteArray, json);
        QVERIFY(!TunnelConfig::decodeList(json));
    }

    // What an earlier or a later version stored comes back as it was, byte
    // for byte, whatever this version makes of it.
    void storedFormIsKept_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QStringList>("kinds");
        const QStringList token { u"token"_s };
        // The comparison is byte for byte, so records of known kinds are written here as the
        // encoder writes them: compact, members sorted by name, ids in upper case. Without a kind
        // a record counts as token, yet no kind may be added when it is written back.
        QTest::newRow("today's record, no kind") << json("[{'hostname':'home.example.org',"
                                                         "'id':'6F1C2A0E-6C53-4B8E-9D6A-0C3A9F1E2B7D',"
                                                         "'name':'Home','startOnLaunch':true}]")
                                                 << token;
        // Here the kind is spelled out and must stay, although it names the same kind that a
        // record without one has.
        QTest::newRow("a token record with its kind") << json(
            "[{'hostname':'','id':'6F1C2A0E-6C53-4B8E-9D6A-0C3A9F1E2B7D','kind':'token','name':'A',"
            "'startOnLaunch':false}]") << token;
        QTest::newRow("every member") << json(
            "[{'configFile':'/home/a/.cloudflared/a.yml','edgeIpVersion':'6','hostname':'a.example.org',"
            "'id':'6F1C2A0E-6C53-4B8E-9D6A-0C3A9F1E2B7D','kind':'token','listen':'127.0.0.1:2222',"
            "'name':'A','protocol':'http2','startOnLaunch':true,'url':'http://localhost:8080'}]")
                                      << token;
        // The nested value and the unfamiliar protocol must neither fail the list nor be lost when
        // it is written again.
        QTest::newRow("members this version does not read")
            << json("[{'future':{'a':[1,null]},'hostname':'','id':'6F1C2A0E-6C53-4B8E-9D6A-0C3A9F1E2B7D',"
                    "'name':'A','protocol':'masque','startOnLaunch':false}]")
            << token;
        // The mesh record has no hostname and a text as its launch flag, either of which would
        // fail a token record. As its kind is unknown these rules do not apply to it, and it keeps
        // its place between the other two.
        QTest::newRow("a kind this version does not know, between two it does") << json(
            "[{'hostname':'','id':'6F1C2A0E-6C53-4B8E-9D6A-0C3A9F1E2B7D','name':'A','startOnLaunch':false},"
            "{'id':'0B8E5C1A-2F4D-4C1B-9A77-3E5D2C1F0A9B','kind':'mesh','name':'M','peers':[1,2],"
            "'startOnLaunch':'soon'},"
            "{'hostname':'','id':'6F1C2A0E-6C53-4B8E-9D6A-0C3A9F1E2B7E','kind':'token','name':'C',"
            "'startOnLaunch':true}]") << QStringList { u"token"_s, u"mesh"_s, u"token"_s };
        // The encoder writes the ids of known kinds in upper case, but a record of an unknown kind
        // keeps even the spelling of its id.
        QTest::newRow("a kind of lower-case id and no hostname") << json(
            "[{'id':'0b8e5c1a-2f4d-4c1b-9a77-3e5d2c1f0a9b','kind':'relay','listen':'127.0.0.1:2222',"
            "'name':'ssh'}]") << QStringList { u"relay"_s };
    }

    void storedFormIsKept()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QStringList, kinds);
        const auto decoded = TunnelConfig::decodeList(stored);
        QVERIFY(decoded);
        QStringList decodedKinds;
        for (const TunnelConfig& tunnel : *decoded) {
            decodedKinds << tunnel.kindName();
            // The list names the kinds that count as known; a new one has to be added here too.
            // The outer parentheses keep the macro from splitting its arguments at the commas
            // inside the braces.
            QCOMPARE(tunnel.isKnownKind(),
                (QStringList { u"token"_s, u"quick"_s, u"forward"_s, u"config"_s }.contains(tunnel.kindName())));
        }
        QCOMPARE(decodedKinds, kinds);
        QCOMPARE(TunnelConfig::encodeList(*decoded), stored);
    }

    void listRoundTripsInOrder()
    {
        // The texts are awkward on purpose: a decomposed é, quotes, a character outside the 16-bit
        // range, and spaces and a newline at the ends, which must be stored untrimmed.
        const QList<TunnelConfig> tunnels {
            { firstID, u"Home"_s, u"home.example.org"_s, true },
            { secondID, u"Caf\u0065\u0301 \u2014 \U0001F680 \"lab\""_s, QString(), false },
            { QUuid::createUuid(), u"  spaced  "_s, u" https://a.example.org/x?y=1 \n"_s, true },
        };
        const auto decoded = TunnelConfig::decodeList(TunnelConfig::encodeList(tunnels));
        QVERIFY(decoded);
        QCOMPARE(*decoded, tunnels);
        // Equality of tunnels treats composed and decomposed letters as the same, so the
        // comparison above would miss a name that had been normalised. Comparing the strings
        // themselves does not.
        QCOMPARE(decoded->at(1).name, tunnels.at(1).name); // stored as given, not normalised
    }

    void equalityAndHash_data()
    {
        QTest::addColumn<TunnelConfig>("a");
        QTest::addColumn<TunnelConfig>("b");
        QTest::addColumn<bool>("equal");

        const TunnelConfig base { firstID, u"Caf\u00E9"_s, u"caf\u00E9.example.org"_s, true };
        // Each edit works on a copy, so base stays as it is and a row differs from it in one field
        // only.
        auto changed = [&](auto edit) {
            TunnelConfig copy = base;
            edit(copy);
            return copy;
        };
        QTest::newRow("same") << base << base << true;
        // The base name holds é as one character, U+00E9, this one as e followed by U+0301. They
        // read the same and must compare equal.
        QTest::newRow("decomposed name") << base << changed([](TunnelConfig& t) { t.name = u"Cafe\u0301"_s; }) << true;
        QTest::newRow("decomposed hostname")
            << base << changed([](TunnelConfig& t) { t.hostname = u"cafe\u0301.example.org"_s; }) << true;
        QTest::newRow("same id, other name") << base << changed([](TunnelConfig& t) { t.name = u"Office"_s; }) << false;
        QTest::newRow("other hostname") << base << changed([](TunnelConfig& t) { t.hostname.clear(); }) << false;
        QTest::newRow("other flag") << base << changed([](TunnelConfig& t) { t.startOnLaunch = false; }) << false;
        QTest::newRow("other id") << base << changed([](TunnelConfig& t) { t.id = secondID; }) << false;
        // Both hold the same two texts, so a comparison that did not look at which field each one
        // is in would call them equal.
        QTest::newRow("name and hostname swapped") << TunnelConfig { firstID, u"a"_s, u"b"_s, false }
                                                   << TunnelConfig { firstID, u"b"_s, u"a"_s, false } << false;
    }

    void equalityAndHash()
    {
        QFETCH(TunnelConfig, a);
        QFETCH(TunnelConfig, b);
        QFETCH(bool, equal);
        QCOMPARE(a == b, equal);
        // Equality must give the same answer with the sides exchanged.
        QCOMPARE(b == a, equal);
        // Only equal tunnels must share a hash; different ones may collide, so nothing is asked of
        // them.
        if (equal) {
            // The seed has to be the same on both sides, as the hash depends on it.
            QCOMPARE(qHash(a, 7), qHash(b, 7));
            // A set drops the second tunnel only if hash and equality agree, which tests the two
            // together.
            QCOMPARE(QSet<TunnelConfig>({ a, b }).size(), 1);
        }
    }
};

PIPEWICK_TEST_MAIN_CORE(TestTunnelConfig)
#include "TestTunnelConfig.moc"
