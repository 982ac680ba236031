// A quick tunnel's reading of its own lines and its command line, by tables.

#include "TestMain.h"
#include "supervision/QuickKind.h"

#include <QTest>

using namespace Qt::StringLiterals;

// The two tables feed the static functions, addressOf() with a line of output and serviceUrl()
// with a configured url. The other tests build a QuickKind and look at launch(), takeLine(),
// offers() and detail(). The facts belong to the test and are passed into each call, so a test can
// have them filled by takeLine() or set a field by hand.
class TestQuickKind : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void addressIsReadFromTheBoxOnly_data()
    {
        QTest::addColumn<QByteArray>("line");
        // An empty string stands for "no address in this line".
        QTest::addColumn<QString>("address");
        // The start of a box line up to its left bar. Rows built on it differ only in what
        // follows, so a rejected row is rejected for that part.
        const QByteArray box = "2026-12-18T23:23:15Z INF |  ";
        QTest::newRow("the box's address line")
            << box + "https://amber-umbrella-ember-falcon.trycloudflare.com                                     |"
            << u"https://amber-umbrella-ember-falcon.trycloudflare.com"_s;
        // The expected address is in lower case: the name is folded, not just matched without
        // regard to case.
        QTest::newRow("capitals in the name, as names are case-blind")
            << box + "https://Amber-Falcon.trycloudflare.com   |" << u"https://amber-falcon.trycloudflare.com"_s;
        QTest::newRow("the request line") << QByteArray("2026-12-18T23:23:15Z INF Requesting new quick Tunnel on "
                                                        "trycloudflare.com...")
                                          << QString();
        // The service's own host ends in the same domain. Taking it from an error line would show
        // the user an address that is not the tunnel's.
        QTest::newRow("the service's address in a failure") << QByteArray(
            "failed to request quick Tunnel: Post \"https://api.trycloudflare.com/tunnel\": dial tcp "
            "127.0.0.4:443: connect: connection refused") << QString();
        // The host has to end at trycloudflare.com. A search for that text alone would accept this
        // one, whose real domain is example.org.
        QTest::newRow("another domain ending alike")
            << box + "https://a.trycloudflare.com.example.org   |" << QString();
        QTest::newRow("a path after the name") << box + "https://a.trycloudflare.com/x   |" << QString();
        // After the closing bar the line has to be over.
        QTest::newRow("words after the box") << box + "https://a.trycloudflare.com   | and more" << QString();
        // This row and the next need at least one label before the domain: neither an empty one
        // nor none at all will do.
        QTest::newRow("no name before the domain") << box + "https://.trycloudflare.com   |" << QString();
        QTest::newRow("the bare domain") << box + "https://trycloudflare.com   |" << QString();
        QTest::newRow("not https") << QByteArray("2026-12-18T23:23:15Z INF |  http://a.trycloudflare.com   |")
                                   << QString();
        QTest::newRow("the box's heading")
            << QByteArray("2026-12-18T23:23:15Z INF |  Your quick Tunnel has been created! Visit it at (it may take "
                          "some time to be reachable):  |")
            << QString();
    }

    void addressIsReadFromTheBoxOnly()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, address);
        // value_or() folds nullopt into the empty string, so one column covers both outcomes.
        QCOMPARE(QuickKind::addressOf(line).value_or(QString()), address);

        QuickKind kind(TunnelConfig {});
        TunnelKind::Facts facts;
        // takeLine() tells whether the line changed the facts: true for the two rows with an
        // address, false for the others, where facts.address stays unset.
        QCOMPARE(kind.takeLine(line, facts), !address.isEmpty());
        QCOMPARE(facts.address.value_or(QString()), address);
    }

    void serviceAddress_data()
    {
        QTest::addColumn<QString>("url");
        // Empty means that the url is refused.
        QTest::addColumn<QString>("service");
        QTest::newRow("a bare port") << u"8080"_s << u"http://localhost:8080"_s;
        QTest::newRow("a port with spaces") << u" 3000 "_s << u"http://localhost:3000"_s;
        // With the next row this marks the range of ports: 1 to 65535 pass, 0 and 65536 do not.
        QTest::newRow("port 0") << u"0"_s << QString();
        QTest::newRow("past the last port") << u"65536"_s << QString();
        // Full http and https addresses come back unchanged, the path included.
        QTest::newRow("an http address") << u"http://127.0.0.1:8080"_s << u"http://127.0.0.1:8080"_s;
        QTest::newRow("an https address with a path")
            << u"https://localhost:8443/app"_s << u"https://localhost:8443/app"_s;
        QTest::newRow("a file") << u"file:///etc/passwd"_s << QString();
        // Text that looks like an option must not get as far as cloudflared's command line.
        QTest::newRow("an option") << u"--hello-world"_s << QString();
        QTest::newRow("nothing") << QString() << QString();
        QTest::newRow("no host") << u"http://"_s << QString();
    }

    void serviceAddress()
    {
        QFETCH(QString, url);
        QFETCH(QString, service);
        QCOMPARE(QuickKind::serviceUrl(url).value_or(QString()), service);
    }

    void launchesTunnelWithTheUrlAsOneArgumentAndNoToken()
    {
        TunnelConfig config;
        config.kind = u"quick"_s;
        config.url = u"8080"_s;
        config.protocol = u"http2"_s;
        const QuickKind kind(config);
        // No secret is needed, which is why launch() is given nullopt below.
        QCOMPARE(kind.secret(), TunnelKind::Secret::None);
        const TunnelKind::Launch launch = kind.launch(std::nullopt);
        QVERIFY(!launch.refusal && !launch.cannotStart);
        QCOMPARE(launch.arguments.first(), u"tunnel"_s);
        // Joined with "=" into one argument, so the url's text cannot be read as an option of its
        // own. The bare port has been through serviceUrl() by now.
        QCOMPARE(launch.arguments.last(), u"--url=http://localhost:8080"_s);
        QVERIFY(launch.arguments.contains(u"--config"_s));
        // In cloudflared "tunnel run" starts a tunnel that already exists; a quick one is
        // requested by "tunnel" with a url.
        QVERIFY(!launch.arguments.contains(u"run"_s));
        // The whole list is compared, so the protocol is the only variable added and nothing like
        // a token travels beside it.
        const QList<std::pair<QString, QString>> expected { { u"TUNNEL_TRANSPORT_PROTOCOL"_s, u"http2"_s } };
        QCOMPARE(launch.environment, expected);

        // The url is checked when launching, not when the kind is built: a kind of an ftp address
        // can be made, and its launch() then carries a refusal.
        config.url = u"ftp://example.org"_s;
        const TunnelKind::Launch refused = QuickKind(config).launch(std::nullopt);
        QVERIFY(refused.refusal);
        // A refused launch leaves no half-built command line that a caller could still run.
        QVERIFY(refused.arguments.isEmpty());
    }

    // The service's answer to too many requests is not JSON; cloudflared
    // says so and exits 1.
    void aRefusedRequestIsAFailureInWordsThatWaits()
    {
        QuickKind kind(TunnelConfig {});
        TunnelKind::Facts facts;
        // The request by itself is no news, so the facts stay as they are.
        QVERIFY(!kind.takeLine("2026-12-18T23:23:36Z INF Requesting new quick Tunnel on trycloudflare.com...", facts));
        // Not each line that starts with "failed to" is taken: the refused connection in the
        // address table above makes takeLine() return false.
        QVERIFY(kind.takeLine(
            "failed to unmarshal quick Tunnel: invalid character 'e' looking for beginning of value", facts));
        // Two facts come from one line: a flag saying that the refusal is for now, and a text for
        // the user that names the cause in place of the JSON parser's complaint.
        QVERIFY(facts.refusedForNow);
        QVERIFY(facts.failure && facts.failure->contains(u"too many requests"_s));
    }

    void offersFollowTheAddressAndTheConnection()
    {
        QuickKind kind(TunnelConfig {});
        TunnelKind::Facts facts;
        // Rows are there from the start, hidden, so that a menu keeps its rows.
        QList<TunnelKind::Offer> offers = kind.offers(TunnelState::starting(), facts);
        // The order is fixed, with Open at 0 and Copy at 1; the checks below go by index.
        QCOMPARE(offers.size(), 2);
        QVERIFY(!offers[0].visible && !offers[1].visible);
        QVERIFY(!kind.detail(TunnelState::starting(), facts));

        // Set by hand, as if takeLine() had read it from the box. From here on the facts stay the
        // same and only the state changes.
        facts.address = u"https://a-b.trycloudflare.com"_s;
        offers = kind.offers(TunnelState::starting(), facts);
        QCOMPARE(offers[0].action, TunnelKind::Offer::Action::Open);
        QVERIFY(!offers[0].visible); // assigned, not reachable yet
        QCOMPARE(offers[1].action, TunnelKind::Offer::Action::Copy);
        // Copying is offered as soon as the address is known, opening only once a connection is
        // up.
        QVERIFY(offers[1].visible);
        QCOMPARE(offers[1].text, u"https://a-b.trycloudflare.com"_s);
        QVERIFY(kind.detail(TunnelState::starting(), facts)->contains(u"assigned, not reachable yet"_s));

        offers = kind.offers(TunnelState::connected(1), facts);
        QVERIFY(offers[0].visible);
        // Open carries the address as a QUrl, Copy as plain text.
        QCOMPARE(offers[0].address, QUrl(u"https://a-b.trycloudflare.com"_s));
        QVERIFY(kind.detail(TunnelState::connected(1), facts)->contains(u"connected"_s));
    }
};

PIPEWICK_TEST_MAIN_CORE(TestQuickKind)
#include "TestQuickKind.moc"
