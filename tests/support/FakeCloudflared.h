#pragma once

// The fake `cloudflared` the tests run instead of the real one: a compiled
// program whose file is named `cloudflared`, driven by a small script.
//
// Script language, one command per line ('#' starts a comment line). Texts
// take the escapes \n \r \t \\ and \xHH; each command is one write(2).
//   print TEXT          write TEXT and a line feed
//   write TEXT          write TEXT as it is (no line feed)
//   sleep MS            pause
//   on-term exit CODE   on SIGTERM, exit with CODE (the default, with 0)
//   on-term ignore      ignore SIGTERM
//   on-term die         end by SIGTERM itself (status: signal 15), printing nothing
//   on-term exit-after MS CODE   on SIGTERM, wait MS, then exit with CODE
//                       (the script goes on meanwhile; a second SIGTERM does not restart the wait)
//   on-term-print TEXT  on every SIGTERM, write TEXT and a line feed first (at most once per script)
//   exit CODE           exit now with CODE
//   fail-runs N CODE    the first N runs of this script exit here with CODE; later
//                       runs go on with the next line (counted in <script>.runs)
//   flood SECONDS TEXT  write TEXT lines as fast as the pipe takes them
//   wait                wait for signals forever (also what happens after the last line)
//   await               wait for a SIGUSR1 (one sent earlier counts), then go on
//   metrics             serve metrics on an ephemeral loopback port and print the
//                       line naming it ("… INF Starting metrics server on 127.0.0.1:PORT/metrics")
//   ready STATUS N      from now on /ready answers STATUS with N readyConnections
//                       (until then: 503 with 0)
//   ready hang          from now on /ready is read and never answered
//
// Each request to the metrics server is noted as its request line
// ("GET /ready HTTP/1.0") in $FAKE_CLOUDFLARED_RECORD_DIR/<pid>.requests.
// `cloudflared --version` prints "cloudflared version V (built …)", V from
// $FAKE_CLOUDFLARED_VERSION (default 2023.7.3), runs no script and writes no record.
//
// The script is looked up, in this order: $FAKE_CLOUDFLARED_SCRIPT_DIR/<token>
// (the TUNNEL_TOKEN with every byte of its UTF-8 outside [A-Za-z0-9._-]
// replaced by '_'), then the file named by $FAKE_CLOUDFLARED_SCRIPT; with
// neither, the fake prints a start line, registers connIndex=0 and waits.
//
// At start the fake writes a record of its run to
// $FAKE_CLOUDFLARED_RECORD_DIR/<pid>.record (written to a temporary name and
// renamed, so a record that exists is complete).

#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace FakeCloudflared {

// Absolute path of the fake binary (its file name is "cloudflared").
QString path();

// Makes children started from now on run this script (writes it to a fresh file
// and points FAKE_CLOUDFLARED_SCRIPT at it, so children already started keep theirs).
void useScript(const QString& script);
// Back to the built-in script (start line, connIndex=0 registered, wait).
void useDefaultScript();
// Makes children whose TUNNEL_TOKEN is `token` run this script.
void useScriptForToken(const QString& token, const QString& script);

struct Record
{
    qint32 pid = 0;
    QStringList arguments; // argv[1..]
    QMap<QString, QString> environment; // TUNNEL_TOKEN, NO_AUTOUPDATE, TUNNEL_GRACE_PERIOD, NO_COLOR,
                                        // TUNNEL_TRANSPORT_PROTOCOL, TUNNEL_EDGE_IP_VERSION,
                                        // TUNNEL_SERVICE_TOKEN_ID and _SECRET as seen
    QString commandLine; // /proc/self/cmdline, NULs as spaces
    QString standardInput; // readlink of /proc/self/fd/0
    QString executable; // readlink of /proc/self/exe
};

// The metrics requests the child `pid` has received so far, oldest first.
QStringList metricsRequests(qint32 pid);

// Waits (running the event loop) until the record of `pid` exists.
std::optional<Record> waitForRecord(qint32 pid, int timeoutMs = 5000);

// The folder the records go to (set up on first use of any function here).
QString recordDir();

} // namespace FakeCloudflared
