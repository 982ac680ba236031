/*
 * Checks the small YAML reader that finds the hostnames in the ingress list of a cloudflared
 * config. parse() is given bytes and returns the names in file order, and read() puts limits on
 * the file before its contents count. The tables first show the layouts that are understood, then
 * which names are kept, then forms that must give an empty list. That last group sets the main
 * rule: a doubtful file yields nothing at all, not even the names found before the doubtful place.
 */
#include "TestMain.h"
#include "supervision/IngressHostnames.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestIngressHostnames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsTheIngressList_data()
    {
        QTest::addColumn<QByteArray>("yaml");
        QTest::addColumn<QStringList>("hostnames");

        // Ordinary top-level keys in front of the list, which most rows use to show that the
        // reader skips past them.
        const QByteArray head = "tunnel: 6f0c53a1-1b7e-4d7e-9a53-2d6c1b0e8f41\n"
                                "credentials-file: /home/ada/.cloudflared/6f0c53a1.json\n";
        // Names come out in the order of the rules. The other keys of a rule and the nested
        // originRequest block are passed over, and the final rule without a hostname adds nothing.
        QTest::newRow("as documented") << head
                + "ingress:\n"
                  "  - hostname: ssh.example.com\n"
                  "    service: ssh://localhost:22\n"
                  "  - hostname: app.example.com\n"
                  "    path: /api\n"
                  "    service: http://localhost:8000\n"
                  "    originRequest:\n"
                  "      noTLSVerify: true\n"
                  "  - service: http_status:404\n"
                                       << QStringList { u"ssh.example.com"_s, u"app.example.com"_s };
        // The dashes stand in the same column as "ingress", so indentation alone cannot end the
        // list. The next top-level key does, and the hostname below warp-routing is not taken.
        // Comments after a value and the carriage returns must not end up in the name.
        QTest::newRow("entries at the key's own indentation, CRLF, comments") << QByteArray(
            "# my tunnel\r\n---\r\ningress:  # rules\r\n"
            "- hostname: a.example.com # the first\r\n"
            "  service: http://localhost:1\r\n"
            "\r\n"
            "# the rest\r\n"
            "- service: http_status:404\r\n"
            "warp-routing:\r\n"
            "  hostname: not.a.rule.example.com\r\n") << QStringList { u"a.example.com"_s };
        // A rule may start on the line after its dash, and hostname need not be its first key.
        // Both kinds of quotes are taken off, also when a comment follows the closing one.
        QTest::newRow("keys below a bare dash, quoted values") << head
                + "ingress:\n"
                  "  -\n"
                  "    service: http://localhost:1\n"
                  "    hostname: \"b.example.com\"\n"
                  "  - hostname: 'c.example.com'  # quoted\n"
                  "  - service: http_status:404\n" << QStringList { u"b.example.com"_s, u"c.example.com"_s };
        // Names are put in lower case before they are compared, so Web.Example.com and
        // web.example.com give one entry. A wildcard, a port, an underscore, a single label, a
        // leading dash and an empty value each rule a name out, but not the rest of the list. The
        // c of "Bücher" is written as \x63 because it is itself a hex digit and would otherwise be
        // read as part of the escape before it.
        QTest::newRow("only what a browser opens, each once") << head
                + "ingress:\n"
                  "  - hostname: \"*.example.com\"\n"
                  "  - hostname: Web.Example.com\n"
                  "  - hostname: web.example.com\n"
                  "    path: /other\n"
                  "  - hostname: web.example.com:8443\n"
                  "  - hostname: bad_name.example.com\n"
                  "  - hostname: localhost\n"
                  "  - hostname: -dash.example.com\n"
                  "  - hostname:\n"
                  "    service: http://localhost:2\n"
                  "  - hostname: B\xC3\xBC\x63her.example\n"
                  "  - service: http_status:404\n" << QStringList { u"web.example.com"_s, u"b\u00FCcher.example"_s };
        // The hostname belongs to originRequest, one level below the rule, so depth matters as
        // well as the key.
        QTest::newRow("a deeper hostname is not the rule's") << head
                + "ingress:\n"
                  "  - service: http://localhost:1\n"
                  "    originRequest:\n"
                  "      hostname: deeper.example.com\n" << QStringList();
        QTest::newRow("no ingress list") << head << QStringList();
        QTest::newRow("an indented ingress is not the top-level one")
            << QByteArray("other:\n  ingress:\n    - hostname: x.example.com\n") << QStringList();
        // Forms the reader does not take give nothing rather than a guess.
        QTest::newRow("flow list") << head + "ingress: [{hostname: x.example.com}, {service: http_status:404}]\n"
                                   << QStringList();
        // YAML does not allow tabs as indentation, so the column of such an entry is not guessed.
        QTest::newRow("tab indentation") << head + "ingress:\n\t- hostname: x.example.com\n" << QStringList();
        QTest::newRow("a mapping, not a list") << head + "ingress:\n  hostname: x.example.com\n" << QStringList();
        // The first list has a good hostname, yet the result is empty: with the key given twice it
        // is unclear which list counts.
        QTest::newRow("ingress twice") << head + "ingress:\n  - hostname: x.example.com\ningress:\n  - service: a\n"
                                       << QStringList();
        QTest::newRow("hostname twice in an entry")
            << head + "ingress:\n  - hostname: x.example.com\n    hostname: y.example.com\n"
            << QStringList();
        // The doubled backslash puts \x2e, the YAML escape for a dot, into the file. The reader
        // does not decode escapes and gives up on the list.
        QTest::newRow("an escape in quotes") << head + "ingress:\n  - hostname: \"x\\x2eexample.com\"\n"
                                             << QStringList();
        QTest::newRow("an alias") << head + "ingress:\n  - hostname: *name\n" << QStringList();
        QTest::newRow("unclosed quote") << head + "ingress:\n  - hostname: \"x.example.com\n" << QStringList();
        // The list starts at column four and the second dash stands at column two. The first name
        // is dropped along with the second, since the structure no longer holds.
        QTest::newRow("an entry indented less than the list")
            << head + "ingress:\n    - hostname: x.example.com\n  - hostname: y.example.com\n"
            << QStringList();
        // The byte FF cannot occur in UTF-8. It sits in another rule, but the whole file is
        // rejected for it.
        QTest::newRow("not UTF-8") << head + "ingress:\n  - hostname: x.example.com\n  - service: \xFF\n"
                                   << QStringList();
    }

    void readsTheIngressList()
    {
        QFETCH(QByteArray, yaml);
        QFETCH(QStringList, hostnames);
        // Compares whole lists, so a wrong order or a repeated name fails as well.
        QCOMPARE(IngressHostnames::parse(yaml), hostnames);
    }

    void readsOnlyARegularFileOfBoundedSize()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray list = "ingress:\n  - hostname: x.example.com\n  - service: http_status:404\n";
        QFile small(dir.filePath(u"config.yml"_s));
        QVERIFY(small.open(QIODevice::WriteOnly));
        small.write(list);
        // Closing writes out what QFile still buffers, so that read(), which opens the file by
        // name, sees all of it.
        small.close();
        QCOMPARE(IngressHostnames::read(small.fileName()), QStringList { u"x.example.com"_s });

        QFile large(dir.filePath(u"large.yml"_s));
        QVERIFY(large.open(QIODevice::WriteOnly));
        large.write(list);
        // The padding is one long comment, so the file would still be valid and name
        // x.example.com. The empty result therefore comes from its size, which is over the limit
        // by the length of the list, and shows that a large file is not just cut short.
        large.write(QByteArray(IngressHostnames::maxFileBytes, '#'));
        large.close();
        QCOMPARE(IngressHostnames::read(large.fileName()), QStringList());

        QCOMPARE(IngressHostnames::read(dir.filePath(u"missing.yml"_s)), QStringList());
        // A directory exists but is no regular file. The device in the next case never comes to an
        // end, so reading until the end would not return.
        QCOMPARE(IngressHostnames::read(dir.path()), QStringList());
        QCOMPARE(IngressHostnames::read(u"/dev/zero"_s), QStringList());
    }
};

PIPEWICK_TEST_MAIN_CORE(TestIngressHostnames)
#include "TestIngressHostnames.moc"
