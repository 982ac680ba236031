#pragma once

#include "model/TunnelState.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>
#include <QString>
#include <deque>
#include <functional>
#include <optional>

// What cloudflared prints, read: bytes as they come off the pipe in, whole
// lines and what they say about the tunnel out. Lines are cut at line feeds
// (an unfinished line at maxLineBytes), empty lines are skipped and a line
// that is not UTF-8 is dropped whole. Registration and loss lines keep the
// set of live connections, error lines the latest error summary. No process:
// the runner feeds it.
class CloudflaredOutput
{
public:
    // An unfinished line is handled as a line once it holds this many bytes, so
    // that memory stays bounded whatever a child prints.
    static constexpr qsizetype maxLineBytes = 16 * 1024;
    // Registrations without an index add a key that nothing removes; past
    // this many keys the oldest goes.
    static constexpr qsizetype maxConnections = 256;

    // Called with every line (valid UTF-8, no line feed), in order, once what
    // the line says has been taken in.
    using LineHandler = std::function<void(QByteArrayView utf8)>;
    explicit CloudflaredOutput(LineHandler onLine);

    // The next bytes of the output, cut anywhere.
    void consume(QByteArrayView chunk);
    // The output has ended: an unfinished line that is valid UTF-8 counts too.
    void finish();
    // Forgets everything read, for a new child.
    void reset();

    // Starting until the first registration; then connected while any
    // connection is live, reconnecting while none is.
    TunnelState runningState() const;
    TunnelState::Kind runningKind() const;
    qsizetype connectionCount() const { return m_activeConnections.size(); }
    // The summary of the latest error line since the latest registration, as
    // it may be shown: no control characters (see Text::displayable).
    const std::optional<QString>& lastError() const { return m_lastError; }

    // Where the child serves its metrics (and /ready), as its start line says:
    // each child picks a port of its own.
    struct MetricsAddress
    {
        QString host; // a numeric IPv4 or IPv6 address, as inet_ntop writes it
        quint16 port = 0;
        friend bool operator==(const MetricsAddress&, const MetricsAddress&) = default;
    };
    const std::optional<MetricsAddress>& metricsAddress() const { return m_metricsAddress; }
    // The address of a "Starting metrics server on HOST:PORT/metrics" line:
    // an IP address (a wildcard one is reached on loopback) or localhost, and
    // a port; nothing else, so that no name is ever looked up.
    static std::optional<MetricsAddress> metricsAddressOf(QStringView line);

    // What a child says of its own version: "Your version 2023.6.0 is
    // outdated. We recommend upgrading it to 2023.6.1".
    struct Outdated
    {
        QString current;
        QString available;
        friend bool operator==(const Outdated&, const Outdated&) = default;
    };
    const std::optional<Outdated>& outdated() const { return m_outdated; }

    // The first line of cloudflared's answer to an option it does not know
    // ("Incorrect Usage: flag provided but not defined: -bogus"), after which
    // it prints its usage and exits 0, as if it had stopped when asked.
    const std::optional<QString>& refusedOptions() const { return m_refusedOptions; }
    static std::optional<Outdated> outdatedOf(QStringView line);

    // The error text of a line: the quoted error="…" value (a Go quoted
    // string: up to the first unescaped quote, escapes undone), else what follows
    // " ERR ", else the whole line, trimmed of horizontal white space.
    static QString errorSummary(const QString& line);

private:
    // Handles the complete lines (and overlong pieces) at the front of
    // `bytes`; returns where the unfinished rest begins.
    qsizetype takeLines(QByteArrayView bytes);
    void takeLine(QByteArrayView bytes);
    static qsizetype overlongLineCut(QByteArrayView piece);
    void registerConnection(const QString& key);

    LineHandler m_onLine;
    QByteArray m_pending;
    QSet<QString> m_activeConnections;
    std::deque<QString> m_connectionOrder; // the same keys, oldest registration first
    bool m_hasEverConnected = false;
    std::optional<QString> m_lastError;
    std::optional<MetricsAddress> m_metricsAddress;
    std::optional<Outdated> m_outdated;
    std::optional<QString> m_refusedOptions;
};
