/*
 * Checks the tunnel kind that runs from the user's own config file: its command line and
 * environment, the web addresses it offers, and the reasons it gives when cloudflared cannot
 * start. The file is read in launch(), and offers() answers from that reading until the next
 * launch, so the order of calls matters here. Output lines take a separate path: takeLine() turns
 * a known error line into a readable failure in the Facts it is handed.
 */
#include "TestMain.h"
#include "supervision/ConfigKind.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Builds the least a ConfigKind needs. The third value, a hostname in other kinds, stays empty,
// since the hostnames come from the file.
TunnelConfig configTunnel(const QString& file)
{
    TunnelConfig config { QUuid::createUuid(), u"home"_s, QString(), false };
    config.kind = u"config"_s;
    config.configFile = file;
    config.protocol = u"http2"_s;
    return config;
}

// Replaces whatever the file held, which lets a test change the config between two launches. The
// QFile closes on return, so the contents are on disk before the caller goes on. A failed open is
// recorded as a test failure and leaves only this helper.
void writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

} // namespace

class TestConfigKind : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runsTheUsersFileAndOpensItsHostnames()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(u"config.yml"_s);
        writeFile(file, "ingress:\n  - hostname: app.example.com\n  - hostname: \"*.example.com\"\n  - service: x\n");
        ConfigKind kind(configTunnel(file));
        // Even a connected state brings no offers here, because launch() has not yet read the
        // file.
        QCOMPARE(kind.offers(TunnelState::connected(1), {}).size(), 0); // not read before a start

        const TunnelKind::Launch launch = kind.launch(std::nullopt);
        // The path is joined to its option in one argument, so blanks or a leading dash in it
        // cannot split it or make it look like an option.
        QCOMPARE(launch.arguments, QStringList({ u"tunnel"_s, u"--no-autoupdate"_s, u"--config="_s + file, u"run"_s }));
        // The protocol travels in the environment and does not appear among the arguments.
        QCOMPARE(launch.environment,
            (QList<std::pair<QString, QString>> { { u"TUNNEL_TRANSPORT_PROTOCOL"_s, u"http2"_s } }));
        QList<TunnelKind::Offer> offers = kind.offers(TunnelState::starting(), {});
        // The file has two hostnames, but "*.example.com" is no address a browser can open, so one
        // offer remains. It exists while the tunnel is starting and only becomes visible once
        // connected.
        QCOMPARE(offers.size(), 1);
        QCOMPARE(offers[0].address, QUrl(u"https://app.example.com"_s));
        QVERIFY(!offers[0].visible);
        QVERIFY(kind.offers(TunnelState::connected(2), {})[0].visible);

        // Read again at the next start.
        writeFile(file, "ingress:\n  - hostname: one.example.com\n  - hostname: two.example.com\n  - service: x\n");
        // The file now names two hosts, yet the offers still describe the one read at the last
        // launch, which is what the running tunnel uses. After another launch() there are two, in
        // file order.
        QCOMPARE(kind.offers(TunnelState::connected(1), {}).size(), 1);
        (void)kind.launch(std::nullopt);
        offers = kind.offers(TunnelState::connected(1), {});
        QCOMPARE(offers.size(), 2);
        QCOMPARE(offers[1].address, QUrl(u"https://two.example.com"_s));

        // A path of nothing but a blank counts as no path: the launch is refused.
        QVERIFY(ConfigKind(configTunnel(u" "_s)).launch(std::nullopt).refusal);
    }

    void saysWhyItCannotStart_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("failure");
        QTest::newRow("credentials missing")
            << u"Tunnel credentials file 'missing.json' doesn't exist or is not a file"_s
            << u"The credentials file missing.json does not exist"_s;
        QTest::newRow("config missing") << u"open /home/ada/tunnel.yml: no such file or directory"_s
                                        << u"The config file /home/ada/tunnel.yml does not exist"_s;
        // Shared by the next two rows: the same error must read the same whether it comes as a log
        // entry with the text in quotes or as a bare line.
        const QString lastRule
            = u"The last ingress rule of the config file must match everything: it may have no hostname or path"_s;
        QTest::newRow("last rule, logged")
            << u"2026-12-18T23:23:13Z ERR Couldn't start tunnel error=\"The last ingress rule must match all URLs "
               "(i.e. it should not have a hostname or path filter)\""_s
            << lastRule;
        QTest::newRow("last rule, plain")
            << u"The last ingress rule must match all URLs (i.e. it should not have a hostname or path filter)"_s
            << lastRule;
        // The bell character in the path becomes U+FFFD, so text from cloudflared cannot carry
        // control characters into what the user sees.
        QTest::newRow("a control character in a file name is not shown")
            << u"open /tmp/a\u0007b.yml: no such file or directory"_s
            << u"The config file /tmp/a\uFFFDb.yml does not exist"_s;
        QTest::newRow("other lines") << u"2026-12-18T23:23:12Z INF Settings: map[config:config.yml "
                                        "cred-file:x.json credentials-file:x.json no-autoupdate:true]"_s
                                     << QString();
        // These are the words of the "config missing" row behind a time and a level. Only the bare
        // line is about the config file, so this one must give no failure.
        QTest::newRow("an error about another open")
            << u"2026-12-18T23:23:12Z ERR open x: no such file or directory"_s << QString();
    }

    void saysWhyItCannotStart()
    {
        QFETCH(QString, line);
        ConfigKind kind(configTunnel(u"config.yml"_s));
        TunnelKind::Facts facts;
        // No launch is needed first: the line is judged by its text, and facts.failure stays unset
        // when it is not a known error.
        kind.takeLine(line.toUtf8(), facts);
        QTEST(facts.failure.value_or(QString()), "failure");
    }
};

PIPEWICK_TEST_MAIN_CORE(TestConfigKind)
#include "TestConfigKind.moc"
