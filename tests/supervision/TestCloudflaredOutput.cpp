/*
 * Feeds raw bytes to the output reader and checks what it makes of them: text lines, a connection
 * state, the latest error and the metrics address. Most tests go through a Reader, which records
 * what the callback sees while consume() or finish() runs. A line is complete at its line feed or
 * at finish(), and reset() drops both the pending bytes and what was learned from the run. The
 * error summary is also tested alone, as a static function of one line.
 */
#include "CloudflaredLines.h"
#include "TestMain.h"
#include "supervision/CloudflaredOutput.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace CloudflaredLines;

namespace {

// An output reader that notes every line it hands out, and the running state
// after each line whenever it changed.
struct Reader
{
    // The callback asks for the running state while a line is being handed out, so the reader must
    // have applied that line to its state before it calls back. It captures this, so a Reader has
    // to stay where it was built.
    Reader()
        : output([this](QByteArrayView utf8) {
            lines << QString::fromUtf8(utf8);
            const QString state = output.runningState().label();
            // Labels are compared, so a line that leaves the label as it was adds nothing to
            // states. Tests therefore list changes, not one state per line.
            if (state != lastState) {
                states << state;
                lastState = state;
            }
        })
    { }

    QStringList lines;
    QStringList states;
    // Starts at the label of the initial state, so a run that never leaves that state records no
    // change at all.
    QString lastState = TunnelState::starting().label();
    // Declared last, so the lists its callback writes to are built before it and destroyed after
    // it.
    CloudflaredOutput output;
};

} // namespace

class TestCloudflaredOutput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bytesBecomeLines_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QStringList>("lines");

        QTest::newRow("line split across chunks")
            << QList<QByteArray>({ "2026-03-02T09:14:07Z INF Starting tun", "nel tunnelID=6f1c2a0e\n" })
            << QStringList({ u"2026-03-02T09:14:07Z INF Starting tunnel tunnelID=6f1c2a0e"_s });
        // The two bytes C3 BC form one character. Decoding chunk by chunk would spoil it, so bytes
        // have to be gathered up to the line feed first.
        QTest::newRow("character split across chunks")
            << QList<QByteArray>({ "2026-03-02T09:14:07Z INF location=M\xC3", "\xBCnchen\n" })
            << QStringList({ u"2026-03-02T09:14:07Z INF location=M\u00FCnchen"_s });
        QTest::newRow("several lines in one chunk")
            << QList<QByteArray>({ "one\ntwo\nthree\n" }) << QStringList({ u"one"_s, u"two"_s, u"three"_s });
        // One bad sequence drops its whole line, and the lines around it survive. The three cases
        // are bytes that never occur in UTF-8, an overlong form of the slash, and an encoded
        // surrogate.
        QTest::newRow("invalid UTF-8 between valid lines") << QList<QByteArray>(
            { "before\nbad \xFF\xFE bytes\noverlong \xC0\xAF\n", "surrogate \xED\xA0\x80\nafter\n" })
                                                           << QStringList({ u"before"_s, u"after"_s });
        // Only the line feed ends a line; a carriage return before it is part of the text.
        QTest::newRow("carriage return kept")
            << QList<QByteArray>({ "windows\r\n" }) << QStringList({ u"windows\r"_s });
        QTest::newRow("empty lines skipped")
            << QList<QByteArray>({ "a\n\n", "\nb\n" }) << QStringList({ u"a"_s, u"b"_s });
        // Without a finish() the tail "not yet" stays in the buffer and is not handed out.
        QTest::newRow("unfinished line waits") << QList<QByteArray>({ "done\nnot yet" }) << QStringList({ u"done"_s });
    }

    void bytesBecomeLines()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QStringList, lines);
        Reader reader;
        for (const QByteArray& chunk : chunks) {
            reader.output.consume(chunk);
        }
        QCOMPARE(reader.lines, lines);
    }

    void endOfOutputCompletesTheLastLine_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("lastError");
        QTest::newRow("final partial line")
            << QByteArray("first\nlast words") << QStringList({ u"first"_s, u"last words"_s }) << QString();
        QTest::newRow("final partial error line")
            << QByteArray("2026-03-02T10:05:00Z ERR Provided Tunnel token is not valid.")
            << QStringList({ u"2026-03-02T10:05:00Z ERR Provided Tunnel token is not valid."_s })
            << u"Provided Tunnel token is not valid."_s;
        // The lone C3 starts a character that never ends. The line is dropped as invalid, and
        // although it begins with ERR it leaves no error behind.
        QTest::newRow("final partial line of invalid UTF-8")
            << QByteArray("ERR broken \xC3") << QStringList() << QString();
        QTest::newRow("nothing pending") << QByteArray("whole\n") << QStringList({ u"whole"_s }) << QString();
    }

    void endOfOutputCompletesTheLastLine()
    {
        QFETCH(QByteArray, output);
        QFETCH(QStringList, lines);
        QFETCH(QString, lastError);
        Reader reader;
        reader.output.consume(output);
        reader.output.finish();
        QCOMPARE(reader.lines, lines);
        // An empty string stands for no error here, which lets one column describe both cases.
        QCOMPARE(reader.output.lastError().value_or(QString()), lastError);
        // Nothing is left over for another finish.
        reader.output.finish();
        QCOMPARE(reader.lines, lines);
    }

    void overlongLineIsCutIntoBoundedPieces_data()
    {
        QTest::addColumn<int>("chunkSize");
        QTest::newRow("byte by byte") << 1;
        QTest::newRow("odd chunks") << 4093;
        QTest::newRow("pipe-sized chunks") << 65536;
        // Zero is not a real step, which would loop forever; the test replaces it with the size of
        // the whole output.
        QTest::newRow("all at once") << 0;
    }

    // A child printing without line feeds must not grow the buffer without
    // limit; the pieces must not depend on how the pipe chunked the bytes.
    void overlongLineIsCutIntoBoundedPieces()
    {
        QFETCH(int, chunkSize);
        const qsizetype max = CloudflaredOutput::maxLineBytes;
        // "é" straddles the first limit, so the first piece ends before it.
        const QByteArray first = QByteArray(max - 1, 'a');
        // Two bytes for the character and max - 2 letters add up to exactly max, so the second
        // piece is full and the third starts on its first letter.
        const QByteArray second = "\xC3\xA9" + QByteArray(max - 2, 'b');
        // A byte that is no character start stands where the limit falls.
        const QByteArray third = QByteArray(max, 'c');
        // The third piece is full when the stray A9 arrives, so it must come out whole and not be
        // shortened to look for a character start. A9 and the ten letters then form an invalid
        // line of their own, which is dropped, and the registration after it is read as usual.
        const QByteArray rest = "\xA9" + QByteArray(10, 'd') + "\n" + registered(u"0"_s).toUtf8() + "\n";
        const QByteArray output = first + second + third + rest;

        Reader reader;
        const qsizetype step = chunkSize == 0 ? output.size() : chunkSize;
        // mid() stops at the end of the data, so the last step may be shorter than the others.
        for (qsizetype at = 0; at < output.size(); at += step) {
            reader.output.consume(output.mid(at, step));
        }
        QCOMPARE(reader.lines,
            QStringList(
                { QString::fromUtf8(first), QString::fromUtf8(second), QString::fromUtf8(third), registered(u"0"_s) }));
        // A cut must not upset the reader: the ordinary line after the pieces still counts as one
        // connection.
        QCOMPARE(reader.output.runningState(), TunnelState::connected(1));
    }

    void connectionLinesDriveState_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("states");

        const QString c1 = u"Connected (1 connection)"_s;
        const QString c2 = u"Connected (2 connections)"_s;
        const QString c3 = u"Connected (3 connections)"_s;
        const QString c4 = u"Connected (4 connections)"_s;
        const QString reconnecting = u"Reconnecting\u2026"_s;

        // Connections are kept as a set of indexes, so the second registration of 2 changes
        // nothing: five lines give four states.
        QTest::newRow("four registrations, one repeated") << QStringList(
            { registered(u"0"_s), registered(u"1"_s), registered(u"2"_s), registered(u"2"_s), registered(u"3"_s) })
                                                          << QStringList({ c1, c2, c3, c4 });
        // Both kinds of line take their index out of the set. The count goes 1, 2, 1 and then 0,
        // which reads as reconnecting because there was a connection before.
        QTest::newRow("unregistered then terminated")
            << QStringList({ registered(u"0"_s), registered(u"1"_s), unregistered(u"0"_s), terminated(u"1"_s) })
            << QStringList({ c1, c2, c1, reconnecting });
        QTest::newRow("serve error loses the connection, registration comes back") << QStringList(
            { registered(u"0"_s), serveError(u"0"_s), registered(u"0"_s) }) << QStringList({ c1, reconnecting, c1 });
        // With no connection so far, a loss does not mean reconnecting; the state stays at
        // starting and no change is recorded.
        QTest::newRow("losses before any registration")
            << QStringList({ unregistered(u"0"_s), serveError(u"1"_s), startLine }) << QStringList();
        // Index 5 was never registered and the second loss names no index, so neither may take
        // away connection 0.
        QTest::newRow("loss of an unknown or missing index") << QStringList(
            { registered(u"0"_s), unregistered(u"5"_s), u"2026-03-02T10:02:51Z WRN Connection terminated"_s })
                                                             << QStringList({ c1 });
        // A registration without a usable index still counts, under a key of its own, so three
        // lines give three connections. The loss of x has no numeric index to match and removes
        // none of them.
        QTest::newRow("registrations without index count apart")
            << QStringList({ u"2026-03-02T09:14:08Z INF Registered tunnel connection"_s,
                   u"2026-03-02T09:14:08Z INF Registered tunnel connection connIndex=x"_s,
                   u"2026-03-02T09:14:08Z INF Registered tunnel connection connIndex="_s, unregistered(u"x"_s) })
            << QStringList({ c1, c2, c3 });
        // Indexes are compared as text, not as numbers: 1 and 01 count as two, and losing 1 leaves
        // 01.
        QTest::newRow("leading zero is another key")
            << QStringList({ registered(u"1"_s), registered(u"01"_s), unregistered(u"1"_s) })
            << QStringList({ c1, c2, c1 });
        // Numeric characters beyond ASCII are accepted as an index but not converted. The
        // Arabic-Indic three and the plain 3 are different keys, the superscript two is a third,
        // and losing the first leaves two.
        QTest::newRow("index in other numeric characters") << QStringList(
            { registered(u"\u0663"_s), registered(u"3"_s), registered(u"\u00B2"_s), unregistered(u"\u0663"_s) })
                                                           << QStringList({ c1, c2, c3, c2 });
        // The index 12ab is read as 12, so the loss of 12 finds it and the count drops to zero.
        QTest::newRow("index ends at the first non-numeric character")
            << QStringList({ registered(u"12ab"_s), unregistered(u"12"_s) }) << QStringList({ c1, reconnecting });
    }

    void connectionLinesDriveState()
    {
        QFETCH(QStringList, lines);
        QFETCH(QStringList, states);
        Reader reader;
        reader.output.consume(joined(lines));
        // Lines are passed on whether or not they mean anything for the connection state.
        QCOMPARE(reader.lines, lines);
        QCOMPARE(reader.states, states);
    }

    void latestErrorLineIsKept_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("lastError"); // empty: none
        QTest::newRow("an error line") << QStringList(
            { startLine, u"2026-03-02T10:05:00Z ERR Provided Tunnel token is not valid."_s })
                                       << u"Provided Tunnel token is not valid."_s;
        // The later line is marked INF, yet its words about the token make it an error. Having
        // neither a quoted error nor ERR, it is summarised as the whole line.
        QTest::newRow("latest error line wins")
            << QStringList({ serveError(u"0"_s), u"2026-03-02T10:05:00Z INF token is not valid"_s })
            << u"2026-03-02T10:05:00Z INF token is not valid"_s;
        // A working connection makes the earlier failure out of date, so it is no longer reported.
        QTest::newRow("registration clears the error")
            << QStringList({ serveError(u"0"_s), registered(u"0"_s) }) << QString();
        // The line both clears the old error and brings a new one. Clearing has to come first, or
        // the text "odd" would be lost.
        QTest::newRow("registration that is an error line")
            << QStringList({ u"2026-03-02T09:14:08Z ERR Registered tunnel connection connIndex=0 error=\"odd\""_s })
            << u"odd"_s;
        QTest::newRow("line starting with ERR")
            << QStringList({ u"ERR Failed to dial the edge "_s }) << u"ERR Failed to dial the edge"_s;
        // As the real cloudflared prints them offline: the update check comes
        // first, the help text after the failure it explains.
        const QString edgeFailure = u"2026-12-18T17:42:04Z ERR edge discovery: error looking up Cloudflare edge IPs: "
                                    "the DNS query failed error=\"lookup _v2-origintunneld._tcp.argotunnel.com on "
                                    "127.0.0.53:53: no such host\" event=0"_s;
        // The update check fails apart from the tunnel, so its ERR line must not be shown as the
        // reason the tunnel is down.
        QTest::newRow("update check is not the tunnel's error") << QStringList({ startLine,
            u"2026-12-18T17:42:04Z ERR update check failed error=\"Get \\\"https://update.argotunnel.com?"
            "arch=amd64&clientVersion=2023.7.3&os=linux\\\": dial tcp: lookup update.argotunnel.com on "
            "127.0.0.53:53: no such host\""_s }) << QString();
        // The help lines are marked ERR as well and come later. If they counted, the last hint
        // would replace the lookup failure that the user needs to see.
        QTest::newRow("help text leaves the failure it explains") << QStringList({ edgeFailure,
            u"2026-12-18T17:42:04Z ERR Please try the following things to diagnose this issue: event=0"_s,
            u"2026-12-18T17:42:04Z ERR   1. ensure that argotunnel.com is returning \"origintunneld\" "
            "service records. event=0"_s,
            u"2026-12-18T17:42:04Z ERR      For example, you could use Cloudflare's 1.1.1.1 as your "
            "resolver: event=0"_s,
            u"2026-12-18T17:42:04Z ERR      https://developers.cloudflare.com/1.1.1.1/setting-up-1.1.1.1/ "
            "event=0"_s }) << u"lookup _v2-origintunneld._tcp.argotunnel.com on 127.0.0.53:53: no such host"_s;
        // The earlier timeout must survive this later ERR line, so the line is ignored and does
        // not clear what was kept.
        QTest::newRow("an empty configuration file is not the tunnel's error")
            << QStringList({ serveError(u"0"_s), u"2026-12-18T17:42:04Z ERR Configuration file own.yml was empty"_s })
            << u"timeout: no recent network activity"_s;
        // What leaves for display carries no control character: a NUL would
        // cut the text short on D-Bus, and the rest would vanish with it.
        QTest::newRow("NUL escaped in the value")
            << QStringList({ u"2026-03-02T10:05:00Z ERR failed error=\"dial\\x00 tcp: refused\\n\""_s })
            << u"dial\uFFFD tcp: refused "_s;
        // The three control characters are each replaced by U+FFFD, so the text keeps its length.
        // Of the escape sequence only the first character is a control, and "[31m" stays as
        // ordinary text.
        QTest::newRow("NUL, escape sequence and C1 as they were printed")
            << QStringList({ u"2026-03-02T10:05:00Z ERR dial\0 \x1b[31mtcp\u0085 refused"_s })
            << u"dial\uFFFD \uFFFD[31mtcp\uFFFD refused"_s;
        // ERR counts as a word of its own with text after it: it is not found inside XERR or
        // ERRORS, nor as the last word of a line.
        QTest::newRow("ERR not standing alone")
            << QStringList({ u"2026-03-02T10:05:00Z INF XERR thing"_s, u"ERRORS 2"_s, u"x ERR"_s }) << QString();
    }

    void latestErrorLineIsKept()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, lastError);
        Reader reader;
        reader.output.consume(joined(lines));
        QCOMPARE(reader.output.lastError().value_or(QString()), lastError);
    }

    void connectionSetIsBounded()
    {
        Reader reader;
        // Registrations without an index never leave the set by themselves.
        QByteArray output;
        // Four times the limit is registered under keys that no loss line can remove, so only the
        // bound itself can keep the set from growing.
        for (qsizetype i = 0; i < 4 * CloudflaredOutput::maxConnections; ++i) {
            output
                += "2026-03-02T09:14:08Z INF Registered tunnel connection connIndex=x" + QByteArray::number(i) + '\n';
        }
        for (qsizetype i = 0; i < CloudflaredOutput::maxConnections; ++i) {
            // These fill the set exactly once more, so they push out the earlier keys and leave
            // indexes 0 to maxConnections - 1.
            output += registered(QString::number(i)).toUtf8() + '\n';
        }
        reader.output.consume(output);
        QCOMPARE(reader.output.connectionCount(), CloudflaredOutput::maxConnections);
        QCOMPARE(reader.output.runningState(), TunnelState::connected(CloudflaredOutput::maxConnections));
        // The newest keys are the ones kept: losing one counts.
        reader.output.consume(unregistered(u"0"_s).toUtf8() + '\n');
        // Index 0 is the oldest of the keys that should be left. Had it been pushed out, its loss
        // would not have lowered the count.
        QCOMPARE(reader.output.runningState(), TunnelState::connected(CloudflaredOutput::maxConnections - 1));
    }

    void resetForgetsTheRun()
    {
        Reader reader;
        // The trailing C3 has no line feed, so it waits in the buffer when reset() comes.
        reader.output.consume(joined({ registered(u"0"_s), serveError(u"1"_s) }) + "caf\xC3");
        QCOMPARE(reader.output.runningState(), TunnelState::connected(1));
        reader.output.reset();
        QCOMPARE(reader.output.runningState(), TunnelState::starting());
        QVERIFY(!reader.output.lastError());
        // The unfinished bytes of the earlier run are gone too.
        reader.output.consume("\xA9 tail\n" + joined({ unregistered(u"7"_s) }));
        // The first two lines belong to the earlier run. Had C3 survived the reset, it would have
        // joined A9 into a valid character and "café tail" would be listed; alone, A9 makes the
        // line invalid and it is dropped.
        QCOMPARE(reader.lines.mid(2), QStringList({ unregistered(u"7"_s) }));
        // A loss right after the reset leaves the state at starting, so the memory of having been
        // connected is gone as well.
        QCOMPARE(reader.output.runningState(), TunnelState::starting());
    }

    void metricsAddressComesFromTheStartLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("host"); // empty: no address
        QTest::addColumn<int>("port");
        const QString prefix = u"2026-12-18T17:42:04Z INF Starting metrics server on "_s;
        QTest::newRow("as cloudflared prints it") << prefix + u"127.0.0.1:33591/metrics"_s << u"127.0.0.1"_s << 33591;
        QTest::newRow("IPv6 loopback") << prefix + u"[::1]:20241/metrics"_s << u"::1"_s << 20241;
        // A wildcard tells where the server listens and is no target to connect to, so the
        // loopback address of the same family takes its place.
        QTest::newRow("wildcard is reached on loopback")
            << prefix + u"0.0.0.0:2000/metrics"_s << u"127.0.0.1"_s << 2000;
        QTest::newRow("IPv6 wildcard") << prefix + u"[::]:2000/metrics"_s << u"::1"_s << 2000;
        QTest::newRow("localhost") << prefix + u"localhost:2000/metrics"_s << u"127.0.0.1"_s << 2000;
        // Apart from localhost, a host name gives no address, so reading a line of output never
        // starts a name lookup.
        QTest::newRow("a name is never looked up") << prefix + u"metrics.example.com:2000/metrics"_s << QString() << 0;
        QTest::newRow("no port") << prefix + u"127.0.0.1/metrics"_s << QString() << 0;
        QTest::newRow("port zero") << prefix + u"127.0.0.1:0/metrics"_s << QString() << 0;
        // 65536 is one more than a 16-bit port can hold; cut down to quint16 it would turn into 0.
        QTest::newRow("port out of range") << prefix + u"127.0.0.1:65536/metrics"_s << QString() << 0;
        QTest::newRow("signed port") << prefix + u"127.0.0.1:+80/metrics"_s << QString() << 0;
        // The literal keeps its length, so the text after the NUL is really there. Reading the
        // host only up to the NUL would accept an address that was not printed.
        QTest::newRow("a NUL inside the host") << prefix + u"127.0.0.1\u0000.5:2000/metrics"_s << QString() << 0;
        // The host comes back in its short form, not as it was written.
        QTest::newRow("IPv6 written long") << prefix + u"[0:0:0:0:0:0:0:1]:2000/metrics"_s << u"::1"_s << 2000;
        QTest::newRow("another line") << u"2026-12-18T17:42:04Z INF Metrics server stopped"_s << QString() << 0;
    }

    void metricsAddressComesFromTheStartLine()
    {
        QFETCH(QString, line);
        QFETCH(QString, host);
        QFETCH(int, port);
        Reader reader;
        reader.output.consume(joined({ startLine, line }));
        const auto address = reader.output.metricsAddress();
        // An empty host column means that no address may be reported; the port column is then not
        // looked at.
        QCOMPARE(address.has_value(), !host.isEmpty());
        if (address) {
            QCOMPARE(address->host, host);
            QCOMPARE(address->port, quint16(port));
        }
    }

    void metricsAddressIsTheChildsOwn()
    {
        const QString prefix = u"2026-12-18T17:42:04Z INF Starting metrics server on "_s;
        Reader reader;
        // The first start line of a run wins, so the port stays 33591 until reset() allows a new
        // one.
        reader.output.consume(joined({ prefix + u"127.0.0.1:33591/metrics"_s, prefix + u"127.0.0.1:4000/metrics"_s }));
        // A later line of the same kind (an echo in some other message) does not move it.
        QCOMPARE(reader.output.metricsAddress()->port, quint16(33591));
        reader.output.reset();
        QVERIFY(!reader.output.metricsAddress());
    }

    void errorSummary_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("summary");

        QTest::newRow("quoted error text") << serveError(u"0"_s) << u"timeout: no recent network activity"_s;
        // Text between the quotes is taken as it is; trimming applies to the summaries made
        // without quotes.
        QTest::newRow("quoted text kept untrimmed")
            << u"2026-03-02T10:02:51Z ERR failed error=\" spaced \" x"_s << u" spaced "_s;
        QTest::newRow("unclosed quote runs to the end")
            << u"2026-03-02T10:02:51Z ERR failed error=\"no closing quote"_s << u"no closing quote"_s;
        // An empty value says nothing, so the text after ERR is used. The tab in front and the
        // no-break space at the end are trimmed, and the empty quotes stay.
        QTest::newRow("empty quotes fall back to text after ERR")
            << u"2026-03-02T10:02:51Z ERR  \tCannot reach the edge error=\"\"\u00A0 "_s
            << u"Cannot reach the edge error=\"\""_s;
        QTest::newRow("empty quotes without ERR give the whole line")
            << u" \t2026-03-02T10:02:51Z WRN Retrying error=\"\" "_s
            << u"2026-03-02T10:02:51Z WRN Retrying error=\"\""_s;
        QTest::newRow("text after ERR, trimmed")
            << u"2026-03-02T10:05:00Z ERR Provided Tunnel token is not valid.\u00A0\t"_s
            << u"Provided Tunnel token is not valid."_s;
        QTest::newRow("line starting with ERR")
            << u"ERR Provided Tunnel token is not valid. "_s << u"ERR Provided Tunnel token is not valid."_s;
        QTest::newRow("carriage return is not white space")
            << u"2026-03-02T10:05:00Z ERR Lost the edge\r"_s << u"Lost the edge\r"_s;
        // cloudflared writes the value as a Go quoted string.
        QTest::newRow("escaped quotes inside the value")
            << u"2026-03-02T10:10:12Z ERR update check failed error=\"Get \\\"https://update.argotunnel.com?arch=amd64"
               "&os=linux\\\": dial tcp: lookup update.argotunnel.com: no such host\" connIndex=0"_s
            << u"Get \"https://update.argotunnel.com?arch=amd64&os=linux\": dial tcp: lookup update.argotunnel.com: "
               "no such host"_s;
        // Escapes are read in pairs: two backslashes become one, so the quote after them is not
        // escaped and closes the value before "rest".
        QTest::newRow("escaped backslash before the closing quote")
            << u"ERR x error=\"path C:\\\\\" rest\""_s << u"path C:\\"_s;
        // The summary keeps tab and line feed, while lastError() replaces such characters for
        // display. The byte ff is not valid UTF-8 alone and becomes U+FFFD, and 41 is the letter
        // A.
        QTest::newRow("control and unicode escapes")
            << u"ERR x error=\"a\\tb\\nc\\u00e9\\U0001F511\\x41\\xff\""_s << u"a\tb\nc\u00E9\U0001F511A\uFFFD"_s;
        QTest::newRow("unknown or cut-off escapes stay as written")
            << u"ERR x error=\"50\\% \\u12 \\q\""_s << u"50\\% \\u12 \\q"_s;
        QTest::newRow("escaped quote then no closing quote") << u"ERR x error=\"said \\\"hi"_s << u"said \"hi"_s;
        // Whether the value is empty is decided with escapes in mind: the first quote inside it is
        // text, and the summary is that single character.
        QTest::newRow("only an escaped quote is not empty")
            << u"2026-03-02T10:05:00Z ERR x error=\"\\\"\""_s << u"\""_s;
    }

    void errorSummary()
    {
        QFETCH(QString, line);
        QFETCH(QString, summary);
        QCOMPARE(CloudflaredOutput::errorSummary(line), summary);
    }
};

PIPEWICK_TEST_MAIN_CORE(TestCloudflaredOutput)
#include "TestCloudflaredOutput.moc"
