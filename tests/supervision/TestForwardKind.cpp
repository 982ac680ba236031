/*
 * Checks the tunnel kind that forwards a remote service to a local port through "cloudflared
 * access tcp". One part covers the launch: arguments, the default listen address, and a service
 * token handed over in the environment. Another feeds output lines one by one to takeLine(), which
 * gathers listening state, address, failure and login page in a Facts object. The last part shows
 * how those facts become the offer and the detail text. All of it works on text and values, so no
 * process is started.
 */
#include "TestMain.h"
#include "model/ServiceToken.h"
#include "supervision/ForwardKind.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

TunnelConfig forward(const QString& hostname, std::optional<QString> listen = std::nullopt)
{
    TunnelConfig config { QUuid::createUuid(), u"ssh"_s, hostname, false };
    config.kind = u"forward"_s;
    config.listen = std::move(listen);
    return config;
}

} // namespace

class TestForwardKind : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void launchesAccessTcpWithTheServiceTokenInTheEnvironment()
    {
        // The blanks around the hostname must not reach the command line, where they would become
        // part of the name.
        const ForwardKind plain(forward(u" ssh.example.com "_s));
        TunnelKind::Launch launch = plain.launch(std::nullopt);
        QCOMPARE(launch.arguments,
            QStringList({ u"access"_s, u"tcp"_s, u"--hostname=ssh.example.com"_s, u"--url=127.0.0.1:2222"_s }));
        // With no secret there is nothing to pass on, and having none is no reason to refuse.
        QVERIFY(launch.environment.isEmpty());
        QVERIFY(!launch.refusal && !launch.cannotStart);

        // What the user typed goes as typed, one argument with its option.
        const ForwardKind typed(forward(u"ssh.example.com"_s, u"0.0.0.0:2022"_s));
        const ServiceToken token { u"id.access"_s, u"s3cret"_s };
        // The token goes in as one encoded string, and launch() takes it apart again into an ID
        // and a secret, each with its own variable.
        launch = typed.launch(token.encode());
        QCOMPARE(launch.arguments.last(), u"--url=0.0.0.0:2022"_s);
        QCOMPARE(launch.environment,
            (QList<std::pair<QString, QString>> {
                { u"TUNNEL_SERVICE_TOKEN_ID"_s, u"id.access"_s }, { u"TUNNEL_SERVICE_TOKEN_SECRET"_s, u"s3cret"_s } }));
        // Arguments can be read by other users in the process list, so the secret may not appear
        // in any of them.
        QVERIFY(!launch.arguments.join(u' ').contains(u"s3cret"_s));

        // A hostname of only blanks is treated as missing, and the launch is refused.
        QVERIFY(ForwardKind(forward(u"  "_s)).launch(std::nullopt).refusal);
        // A secret that is not a service token is not silently a browser login.
        QVERIFY(typed.launch(u"eyJh"_s).refusal);
    }

    void readsItsLines_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("loginUrl");

        // Most rows start from this line, which sets both listening and the address.
        const QString listener = u"2026-12-18T23:23:06Z INF Start Websocket listener host=127.0.0.1:2222"_s;
        QTest::newRow("listening") << QStringList { listener } << true << u"127.0.0.1:2222"_s << QString() << QString();
        // The error concerns one connection to the far end. The local listener is still up, so
        // listening and the address stay and no failure is set.
        QTest::newRow("a failed connection is no failure") << QStringList { listener,
            u"2026-12-18T23:23:07Z ERR failed to connect to origin error=\"dial tcp: lookup ssh.example.test on "
            "127.0.0.53:53: read: connection refused\" originURL=https://ssh.example.test"_s }
                                                           << true << u"127.0.0.1:2222"_s << QString() << QString();
        QTest::newRow("port taken")
            << QStringList { u"2026-12-18T23:23:12Z INF Start Websocket listener host=127.0.0.1:2223"_s,
                   u"2026-12-18T23:23:12Z ERR Error on Websocket listener error=\"failed to start forwarding server: "
                   "listen tcp 127.0.0.1:2223: bind: address already in use\""_s,
                   u"failed to start forwarding server: listen tcp 127.0.0.1:2223: bind: address already in use"_s }
            << false << QString() << u"Port 2223 is already in use"_s << QString();
        // The URL has a line to itself, and the line before it says what it is. Waiting for a
        // login does not disturb the listener, so listening stays true.
        QTest::newRow("login page, browser opened")
            << QStringList { listener, u"A browser window should have opened at the following URL:"_s,
                   u"https://team.cloudflareaccess.com/cdn-cgi/access/cli?aud=abc&token=def"_s,
                   u"If the browser failed to open, please visit the URL above directly in your browser."_s }
            << true << u"127.0.0.1:2222"_s << QString()
            << u"https://team.cloudflareaccess.com/cdn-cgi/access/cli?aud=abc&token=def"_s;
        // Different opening words lead to the same login URL, here before any listener has
        // started.
        QTest::newRow("login page, no browser")
            << QStringList { u"Please open the following URL and log in with your Cloudflare account:"_s,
                   u"https://team.cloudflareaccess.com/cdn-cgi/access/cli?x=1"_s,
                   u"Leave cloudflared running to download the token automatically."_s }
            << false << QString() << QString() << u"https://team.cloudflareaccess.com/cdn-cgi/access/cli?x=1"_s;
        // Only a web page goes to the browser, and only right after the words.
        QTest::newRow("not https") << QStringList { u"Please open the following URL and log in:"_s,
            u"file:///etc/passwd"_s }
                                   << false << QString() << QString() << QString();
        QTest::newRow("a URL on its own")
            << QStringList { u"https://elsewhere.example.com/"_s } << false << QString() << QString() << QString();
        // An invisible character that reverses text direction follows the port. The line is
        // dropped as a whole instead of being cut to its good part, so neither listening nor an
        // address is set.
        QTest::newRow("a listener line with more than an address")
            << QStringList { u"INF Start Websocket listener host=127.0.0.1:2222\u202Eevil"_s } << false << QString()
            << QString() << QString();
    }

    void readsItsLines()
    {
        QFETCH(QStringList, lines);
        // One kind and one Facts take all the lines of a row in order, because a line's meaning
        // can depend on the one before it, as with the login URL.
        ForwardKind kind(forward(u"ssh.example.test"_s));
        TunnelKind::Facts facts;
        for (const QString& line : std::as_const(lines))
            kind.takeLine(line.toUtf8(), facts);
        QTEST(facts.listening, "listening");
        QTEST(facts.address.value_or(QString()), "address");
        QTEST(facts.failure.value_or(QString()), "failure");
        QTEST(facts.loginUrl.value_or(QUrl()).toString(), "loginUrl");
        // A failure read from these lines always comes with refusedForNow, and without a failure
        // the flag stays down. In this table only the taken port sets it.
        QCOMPARE(facts.refusedForNow, facts.failure.has_value());
    }

    void offersTheLocalAddressWhileListening()
    {
        const ForwardKind kind(forward(u"ssh.example.test"_s));
        TunnelKind::Facts facts;
        QList<TunnelKind::Offer> offers = kind.offers(TunnelState::starting(), facts);
        QCOMPARE(offers.size(), 1);
        // The offer is in the list from the start but hidden, and until there is an address there
        // is no detail text either.
        QVERIFY(!offers[0].visible);
        QCOMPARE(kind.detail(TunnelState::starting(), facts), std::nullopt);
        // The facts are filled in by hand, as takeLine() would leave them after a listener line.
        facts.listening = true;
        facts.address = u"127.0.0.1:2222"_s;
        offers = kind.offers(TunnelState::connected(1), facts);
        QCOMPARE(offers.size(), 1);
        // A host and port for a TCP client is no web page, so the offer copies the text instead of
        // opening it.
        QCOMPARE(offers[0].action, TunnelKind::Offer::Action::Copy);
        QCOMPARE(offers[0].text, u"127.0.0.1:2222"_s);
        QVERIFY(offers[0].visible);
        QCOMPARE(kind.detail(TunnelState::connected(1), facts), u"Listening on 127.0.0.1:2222"_s);
    }
};

PIPEWICK_TEST_MAIN_CORE(TestForwardKind)
#include "TestForwardKind.moc"
