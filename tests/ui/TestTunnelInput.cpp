/*
 * Checks how TunnelInput turns typed text into a value to keep, or refuses it. Qt Test fills a
 * table from each _data slot, then runs the slot of the same name once per row, where QFETCH reads
 * the columns by name. The three tests that compare strings fold a refused optional into an empty
 * string, so an empty "stored" column means refused. The functions under test need no window or
 * manager.
 */
#include "TestMain.h"
#include "ui/TunnelInput.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestTunnelInput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void localServiceUrl_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored"); // empty: refused
        QTest::newRow("address") << u" http://localhost:8080 "_s << u"http://localhost:8080"_s;
        QTest::newRow("https with a path") << u"https://127.0.0.1:8443/app"_s << u"https://127.0.0.1:8443/app"_s;
        QTest::newRow("bare port") << u"3000"_s << u"http://localhost:3000"_s;
        QTest::newRow("port with spaces") << u" 8080\t"_s << u"http://localhost:8080"_s;
        // 0 and 65536 lie just outside the accepted port range on either side.
        QTest::newRow("port 0") << u"0"_s << QString();
        QTest::newRow("port too big") << u"65536"_s << QString();
        // In URL syntax the part before the first colon is a scheme, here "localhost", so this is
        // refused and not completed with http.
        QTest::newRow("no scheme") << u"localhost:8080"_s << QString();
        QTest::newRow("other scheme") << u"ftp://localhost"_s << QString();
        QTest::newRow("file") << u"file:///etc/passwd"_s << QString();
        QTest::newRow("no host") << u"http://"_s << QString();
        QTest::newRow("space inside") << u"http://local host"_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }

    void localServiceUrl()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QCOMPARE(TunnelInput::localServiceUrl(typed).value_or(QString()), stored);
    }

    void listenAddress_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("valid");
        // Checked only on valid rows; refused rows carry false as a filler.
        QTest::addColumn<bool>("loopback");
        QTest::newRow("default") << u"127.0.0.1:2222"_s << true << true;
        QTest::newRow("other loopback") << u"127.1.2.3:22"_s << true << true;
        QTest::newRow("localhost") << u"LocalHost:2222"_s << true << true;
        QTest::newRow("IPv6 loopback") << u"[::1]:2222"_s << true << true;
        QTest::newRow("long IPv6 loopback") << u"[0:0:0:0:0:0:0:1]:2222"_s << true << true;
        QTest::newRow("every address") << u"0.0.0.0:2222"_s << true << false;
        QTest::newRow("LAN") << u"192.168.1.5:2222"_s << true << false;
        QTest::newRow("IPv6 any") << u"[::]:2222"_s << true << false;
        QTest::newRow("not 127") << u"128.0.0.1:2222"_s << true << false;
        QTest::newRow("no port") << u"127.0.0.1"_s << false << false;
        QTest::newRow("port out of range") << u"127.0.0.1:70000"_s << false << false;
        // Without brackets the port cannot be told from the address, as "::1:2222" is itself a
        // complete IPv6 address.
        QTest::newRow("bare IPv6") << u"::1:2222"_s << false << false;
        QTest::newRow("no host") << u":2222"_s << false << false;
        QTest::newRow("an option") << u"-x:2222"_s << false << false;
        QTest::newRow("empty") << QString() << false << false;
    }

    void listenAddress()
    {
        QFETCH(QString, typed);
        QFETCH(bool, valid);
        QFETCH(bool, loopback);
        const std::optional<TunnelInput::ListenAddress> listen = TunnelInput::listenAddress(typed);
        QCOMPARE(listen.has_value(), valid);
        // A refused row has no value to read, and QCOMPARE above has already confirmed that this
        // was expected.
        if (listen) {
            QCOMPARE(listen->loopback, loopback);
            // Only the outer spaces go: "LocalHost:2222" keeps its capitals and the long IPv6 form
            // is not shortened.
            QCOMPARE(listen->text, typed.trimmed());
        }
    }

    void applicationHostname_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("hostname") << u" ssh.example.com "_s << u"ssh.example.com"_s;
        QTest::newRow("with a scheme") << u"https://ssh.example.com"_s << QString();
        QTest::newRow("with a path") << u"ssh.example.com/x"_s << QString();
        // A hostname needs at least one dot.
        QTest::newRow("one label") << u"ssh"_s << QString();
        QTest::newRow("an option") << u"-ssh.example.com"_s << QString();
        QTest::newRow("space") << u"ssh example.com"_s << QString();
    }

    void applicationHostname()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QCOMPARE(TunnelInput::applicationHostname(typed).value_or(QString()), stored);
    }

    void configFilePath_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("absolute") << u"/etc/cloudflared/config.yml"_s << u"/etc/cloudflared/config.yml"_s;
        // "~/" is replaced by the home folder the test passes in, "/home/u", so the result does
        // not depend on the account running it.
        QTest::newRow("home") << u"~/.cloudflared/config.yml"_s << u"/home/u/.cloudflared/config.yml"_s;
        // After trimming, the double slash collapses and "cloudflared/.." cancels out, which
        // leaves "/etc/c.yml".
        QTest::newRow("cleaned") << u" /etc//cloudflared/../c.yml "_s << u"/etc/c.yml"_s;
        QTest::newRow("relative") << u"config.yml"_s << QString();
        QTest::newRow("someone else's home") << u"~other/config.yml"_s << QString();
        QTest::newRow("empty") << u"  "_s << QString();
    }

    void configFilePath()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QCOMPARE(TunnelInput::configFilePath(typed, u"/home/u"_s).value_or(QString()), stored);
    }
};

// The moc include below must stay: a Q_OBJECT class defined in a .cpp file needs its generated
// code compiled in that same file.
PIPEWICK_TEST_MAIN_CORE(TestTunnelInput)
#include "TestTunnelInput.moc"
