#include "supervision/TunnelRunner.h"

#include "model/Text.h"
#include "platform/Posix.h"

#include <QByteArrayView>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <algorithm>
#include <bit>
#include <csignal>
#include <cstring>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace Qt::StringLiterals;

namespace {

const QString startingPrefix = u"\u25B6\uFE0E Starting: "_s;
const QString failurePrefix = u"\u2716\uFE0E "_s;
const QString launchErrorPrefix = u"\u2716\uFE0E Could not start cloudflared: "_s;

constexpr QStringView indexMarker = u"connIndex=";
constexpr QStringView errorMarker = u" ERR ";
constexpr QStringView quotedErrorMarker = u"error=\"";

// What one pass over a line's bytes finds: the markers are ASCII, so they are
// looked for in the UTF-8 bytes, and most lines carry none of them. The same
// pass tells whether the line is plain ASCII, which needs no validation.
struct LineScan
{
    bool registered = false;
    bool lost = false;
    bool error = false;
    bool ascii = true;
};

// Each marker is recognised from one byte of it (a capital letter, or the
// "v" of "valid", which is rarer in log lines than the "i" it starts with).
inline void checkCandidate(const char* data, qsizetype size, qsizetype position, LineScan& scan)
{
    // Most candidates are some other capital letter: the first four bytes,
    // compared as one word, turn those away before the full comparison.
    const auto at = [&](qsizetype start, std::string_view marker) {
        if (start < 0 || size - start < qsizetype(marker.size())) {
            return false;
        }
        quint32 head;
        quint32 markerHead;
        std::memcpy(&head, data + start, sizeof head);
        std::memcpy(&markerHead, marker.data(), sizeof markerHead);
        return head == markerHead && std::memcmp(data + start, marker.data(), marker.size()) == 0;
    };
    switch (data[position]) {
    case 'R':
        scan.registered = scan.registered || at(position, "Registered tunnel connection");
        break;
    case 'U':
        scan.lost = scan.lost || at(position, "Unregistered tunnel connection");
        break;
    case 'S':
        scan.lost = scan.lost || at(position, "Serve tunnel error");
        break;
    case 'C':
        scan.lost = scan.lost || at(position, "Connection terminated");
        break;
    case 'E':
        // " ERR " anywhere, or "ERR " at the very start.
        scan.error = scan.error || ((position == 0 || data[position - 1] == ' ') && at(position, "ERR "));
        break;
    case 'v':
        scan.error = scan.error || at(position - 7, "is not valid");
        break;
    default:
        scan.ascii = scan.ascii && static_cast<unsigned char>(data[position]) < 0x80;
        break;
    }
}

bool isCandidate(char byte)
{
    switch (byte) {
    case 'R':
    case 'U':
    case 'S':
    case 'C':
    case 'E':
    case 'v':
        return true;
    default:
        return static_cast<unsigned char>(byte) >= 0x80;
    }
}

LineScan scanLine(QByteArrayView line)
{
    const char* const data = line.data();
    const qsizetype size = line.size();
    LineScan scan;
    qsizetype position = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: almost every block holds no candidate at all.
    const __m128i triggers[] = { _mm_set1_epi8('R'), _mm_set1_epi8('U'), _mm_set1_epi8('S'), _mm_set1_epi8('C'),
        _mm_set1_epi8('E'), _mm_set1_epi8('v') };
    for (; position + 16 <= size; position += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + position));
        __m128i hits = _mm_cmpeq_epi8(block, triggers[0]);
        for (int i = 1; i < 6; ++i) {
            hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, triggers[i]));
        }
        // The sign bit marks bytes of 0x80 and above.
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(hits, block)));
        while (mask != 0) {
            checkCandidate(data, size, position + std::countr_zero(mask), scan);
            mask &= mask - 1;
        }
    }
#endif
    for (; position < size; ++position) {
        if (isCandidate(data[position])) {
            checkCandidate(data, size, position, scan);
        }
    }
    return scan;
}

bool isContinuationByte(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Strict: a line with any invalid sequence is not text at all, rather than
// text with replacement characters in it. One pass checks and decodes; a byte
// order mark is a character of the line like any other.
std::optional<QString> decodeLine(QByteArrayView bytes)
{
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

char32_t scalarAt(QStringView text, qsizetype position)
{
    const QChar first = text[position];
    if (first.isHighSurrogate() && position + 1 < text.size() && text[position + 1].isLowSurrogate()) {
        return QChar::surrogateToUcs4(first, text[position + 1]);
    }
    return first.unicode();
}

// The run of characters after "connIndex=" whose first scalar Unicode counts
// as a number, taken by whole characters (grapheme clusters).
std::optional<QString> connectionIndex(const QString& line)
{
    const qsizetype marker = line.indexOf(indexMarker);
    if (marker < 0) {
        return std::nullopt;
    }
    const QString rest = line.sliced(marker + indexMarker.size());
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, rest);
    qsizetype end = 0;
    while (end < rest.size() && QChar::isNumber(scalarAt(rest, end))) {
        const qsizetype next = characters.toNextBoundary();
        if (next <= end) {
            break;
        }
        end = next;
    }
    if (end == 0) {
        return std::nullopt;
    }
    return rest.first(end);
}

} // namespace

TunnelRunner::TunnelRunner(const QUuid& tunnelID, QObject* parent)
    : QObject(parent)
    , m_tunnelID(tunnelID)
{ }

TunnelRunner::~TunnelRunner()
{
    // QProcess's destructor would SIGKILL the child and wait for it; the child
    // of a removed tunnel has been asked to stop and must be left to do so.
    if (m_process) {
        detachProcess(m_process);
        m_process = nullptr;
    }
}

QStringList TunnelRunner::logLines() const
{
    QStringList lines;
    lines.reserve(logLineCount());
    for (qsizetype i = 0; i < logLineCount(); ++i) {
        lines.append(logLine(i));
    }
    return lines;
}

QString TunnelRunner::logLine(qsizetype index) const
{
    if (index < 0 || index >= logLineCount()) {
        return QString();
    }
    // Only valid UTF-8 is ever stored.
    return decodeLine(m_log[size_t((m_logStart + index) % logLineCount())]).value_or(QString());
}

void TunnelRunner::setLogLines(const QStringList& lines)
{
    m_log.clear();
    m_logStart = 0;
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - maxLogLines); i < lines.size(); ++i) {
        m_log.push_back(lines[i].toUtf8());
    }
    ++m_logReplacements;
    Q_EMIT logLinesChanged();
}

void TunnelRunner::appendLog(const QString& line)
{
    appendLogBytes(line.toUtf8());
}

void TunnelRunner::appendLogBytes(QByteArrayView utf8)
{
    QByteArray line = utf8.toByteArray();
    if (logLineCount() < maxLogLines) {
        m_log.push_back(std::move(line));
    } else {
        m_log[size_t(m_logStart)] = std::move(line);
        m_logStart = (m_logStart + 1) % maxLogLines;
    }
    ++m_totalLinesAppended;
    Q_EMIT logLinesChanged();
}

void TunnelRunner::setState(const TunnelState& state)
{
    if (state == m_state) {
        return;
    }
    m_state = state;
    Q_EMIT stateChanged();
    if (onStateChange) {
        onStateChange();
    }
}

void TunnelRunner::start(const QString& cloudflaredPath, const QString& token)
{
    if (m_state.isRunning()) {
        return;
    }
    m_activeConnections.clear();
    m_hasEverConnected = false;
    m_stopRequested = false;
    m_killSent = false;
    m_lastErrorLine.reset();
    m_pendingOutput.clear();

    auto* process = new QProcess(this);
    // A path is a file, never a name to look up on the search path.
    process->setProgram(cloudflaredPath.isEmpty() ? QString() : QDir::current().absoluteFilePath(cloudflaredPath));
    process->setArguments({ u"tunnel"_s, u"run"_s });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"TUNNEL_TOKEN"_s, token);
    environment.insert(u"NO_AUTOUPDATE"_s, u"true"_s);
    environment.insert(u"TUNNEL_GRACE_PERIOD"_s, u"2s"_s);
    environment.insert(u"NO_COLOR"_s, u"1"_s);
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    connect(process, &QProcess::readyReadStandardOutput, this,
        [this, process] { consume(process->readAllStandardOutput()); });
    connect(process, &QProcess::finished, this,
        [this](int exitCode, QProcess::ExitStatus exitStatus) { handleFinished(exitCode, int(exitStatus)); });

    appendLog(startingPrefix + cloudflaredPath + u" tunnel run"_s);
    setState(TunnelState::starting());

    process->start();
    // The one blocking wait: it returns as soon as the child has exec'd (or
    // could not), and the caller wants the PID or the failure at once.
    if (!process->waitForStarted()) {
        const QString error = process->errorString();
        process->disconnect(this);
        delete process; // never ran, so nothing to kill or wait for
        appendLog(launchErrorPrefix + error);
        setState(TunnelState::failed(u"cloudflared could not be started"_s));
        return;
    }
    m_process = process;
    m_pid = static_cast<qint32>(process->processId());
    if (onProcessStarted) {
        onProcessStarted(m_pid);
    }
}

void TunnelRunner::stop()
{
    if (!childIsRunning()) {
        if (m_state.kind() == TunnelState::Kind::Failed) {
            setState(TunnelState::stopped());
        }
        return;
    }
    m_stopRequested = true;
    setState(TunnelState::stopping());
    appendLog(u"\u25A0 Stop requested"_s);
    const qint32 pid = m_pid;
    Posix::sendSignal(pid, SIGTERM);
    // Each stop checks on the child it signalled; a later child of this runner
    // has another PID and is left alone.
    QTimer::singleShot(killDelayMs, Qt::PreciseTimer, this, [this, pid] {
        if (childIsRunning() && m_pid == pid) {
            appendLog(u"\u25A0 cloudflared is not responding, killing it"_s);
            m_killSent = true;
            Posix::sendSignal(pid, SIGKILL);
        }
    });
}

void TunnelRunner::fail(const QString& message)
{
    const std::optional<TunnelState::PendingRestart> restart = std::exchange(m_restartForFailure, std::nullopt);
    appendLog(failurePrefix + message);
    if (restart)
        appendLog(restartNote(*restart));
    setState(TunnelState::failed(message, restart));
}

void TunnelRunner::holdForRestart(const TunnelState::PendingRestart& restart)
{
    if (m_endingUnexpectedly) {
        m_restartForFailure = restart;
        return;
    }
    if (m_state.kind() != TunnelState::Kind::Failed)
        return;
    appendLog(restartNote(restart));
    setState(TunnelState::failed(m_state.message(), restart));
}

void TunnelRunner::dropPendingRestart()
{
    m_restartForFailure.reset();
    if (m_state.isWaitingToRestart())
        setState(TunnelState::failed(m_state.message()));
}

void TunnelRunner::appendNote(const QString& line)
{
    appendLog(line);
}

QString TunnelRunner::restartNote(const TunnelState::PendingRestart& restart)
{
    const qint64 seconds = std::max<qint64>(1, (restart.due.remainingTime() + 999) / 1000);
    if (restart.waitsForNetwork)
        return u"\u21BB No network: restarting when it is back (next try in %1 s)"_s.arg(seconds);
    return u"\u21BB Restarting in %1 s"_s.arg(seconds);
}

void TunnelRunner::forceKill()
{
    if (childIsRunning()) {
        m_killSent = true;
        Posix::sendSignal(m_pid, SIGKILL);
    }
}

qint32 TunnelRunner::takeKilledChild()
{
    if (!m_process || !m_killSent) {
        return 0;
    }
    m_process->disconnect(this);
    // A child stuck in the kernel keeps its ledger entry for the next launch.
    if (m_process->state() != QProcess::NotRunning && !m_process->waitForFinished(1000)) {
        return 0;
    }
    delete std::exchange(m_process, nullptr);
    return m_pid;
}

bool TunnelRunner::childIsRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

void TunnelRunner::consume(const QByteArray& chunk)
{
    QByteArrayView rest(chunk);
    // An unfinished line is completed from the head of the chunk, a line or at
    // most maxLineBytes at a time, so that only those bytes are copied.
    while (!m_pendingOutput.isEmpty() && !rest.isEmpty()) {
        const auto* feed = static_cast<const char*>(
            std::memchr(rest.data(), '\n', static_cast<size_t>(std::min(rest.size(), maxLineBytes))));
        const qsizetype take = feed ? feed - rest.data() + 1 : std::min(rest.size(), maxLineBytes);
        // Taken out of the member, so that nothing called from a line can
        // pull the bytes from under the loop.
        QByteArray buffer = std::exchange(m_pendingOutput, QByteArray());
        buffer.append(rest.first(take));
        rest = rest.sliced(take);
        const qsizetype unfinished = handleLines(buffer);
        if (unfinished < buffer.size()) {
            m_pendingOutput = buffer.sliced(unfinished);
        }
    }
    if (!rest.isEmpty()) {
        const qsizetype unfinished = handleLines(rest);
        if (unfinished < rest.size()) {
            m_pendingOutput = rest.sliced(unfinished).toByteArray();
        }
    }
}

qsizetype TunnelRunner::handleLines(QByteArrayView bytes)
{
    const char* const data = bytes.data();
    const qsizetype size = bytes.size();
    qsizetype lineStart = 0;
    for (;;) {
        const qsizetype window = std::min(size - lineStart, maxLineBytes);
        const void* feed = window > 0 ? std::memchr(data + lineStart, '\n', static_cast<size_t>(window)) : nullptr;
        if (feed) {
            const qsizetype lineEnd = static_cast<const char*>(feed) - data;
            handleRawLine(QByteArrayView(data + lineStart, lineEnd - lineStart));
            lineStart = lineEnd + 1;
            continue;
        }
        if (window < maxLineBytes) {
            return lineStart; // the unfinished line waits for more bytes
        }
        // maxLineBytes bytes without a line feed are a line of their own. The
        // cut looks only at those bytes, so any chunking of the same output
        // gives the same lines.
        const qsizetype cut = overlongLineCut(QByteArrayView(data + lineStart, maxLineBytes));
        handleRawLine(QByteArrayView(data + lineStart, cut));
        lineStart += cut;
    }
}

qsizetype TunnelRunner::overlongLineCut(QByteArrayView piece)
{
    // A character that the piece does not hold in full goes to the next piece.
    // Only well-formed lead bytes are looked at; anything else is not a
    // character and is cut where it stands.
    qsizetype lead = piece.size() - 1;
    for (int backed = 0; backed < 3 && lead > 0 && isContinuationByte(piece[lead]); ++backed) {
        --lead;
    }
    const auto byte = static_cast<unsigned char>(piece[lead]);
    const qsizetype length = (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte & 0xF8) == 0xF0 ? 4 : 1;
    return lead + length > piece.size() ? lead : piece.size();
}

void TunnelRunner::handleRawLine(QByteArrayView bytes)
{
    if (bytes.isEmpty()) {
        return;
    }
    const LineScan scan = scanLine(bytes);
    if (!scan.ascii && !decodeLine(bytes)) {
        return; // not UTF-8: dropped whole
    }
    handleLine(bytes, { scan.registered, scan.lost, scan.error });
}

void TunnelRunner::handleLine(const QString& line)
{
    const QByteArray utf8 = line.toUtf8();
    const LineScan scan = scanLine(utf8);
    handleLine(utf8, { scan.registered, scan.lost, scan.error });
}

void TunnelRunner::handleLine(QByteArrayView utf8, const LineMarks& marks)
{
    appendLogBytes(utf8);
    if (!marks.registered && !marks.lost && !marks.error) {
        // Most lines: logged, and nothing to read in them.
        refreshRunningState();
        return;
    }
    const QString line = decodeLine(utf8).value_or(QString());

    if (marks.registered) {
        const std::optional<QString> index = connectionIndex(line);
        m_activeConnections.insert(index ? *index : QUuid::createUuid().toString(QUuid::WithoutBraces));
        m_hasEverConnected = true;
        m_lastErrorLine.reset();
    } else if (marks.lost) {
        if (const std::optional<QString> index = connectionIndex(line)) {
            m_activeConnections.remove(*index);
        }
    }

    if (marks.error) {
        m_lastErrorLine = errorSummary(line);
    }

    refreshRunningState();
}

void TunnelRunner::refreshRunningState()
{
    if (m_stopRequested || !childIsRunning()) {
        return;
    }
    const qsizetype connections = m_activeConnections.size();
    if (connections > 0) {
        setState(TunnelState::connected(connections));
    } else {
        setState(m_hasEverConnected ? TunnelState::reconnecting() : TunnelState::starting());
    }
}

QString TunnelRunner::errorSummary(const QString& line)
{
    const qsizetype quoted = line.indexOf(quotedErrorMarker);
    if (quoted >= 0) {
        const qsizetype textStart = quoted + quotedErrorMarker.size();
        const qsizetype closing = line.indexOf(u'"', textStart);
        const QString text = line.sliced(textStart, (closing < 0 ? line.size() : closing) - textStart);
        if (!text.isEmpty()) {
            return text;
        }
    }
    const qsizetype error = line.indexOf(errorMarker);
    if (error >= 0) {
        return Text::trimmedHorizontally(QStringView(line).sliced(error + errorMarker.size()));
    }
    return Text::trimmedHorizontally(line);
}

void TunnelRunner::handleFinished(int exitCode, int exitStatus)
{
    // Output still buffered in the process object belongs before the end.
    // For a child ended by a signal, QProcess reports the signal number as
    // the exit code, which is the status the message uses.
    if (m_process) {
        consume(m_process->readAllStandardOutput());
    }
    handleTermination(exitCode, m_pid, exitStatus == QProcess::CrashExit);
}

void TunnelRunner::handleTermination(int status, qint32 pid, bool endedBySignal)
{
    if (!m_pendingOutput.isEmpty()) {
        if (const std::optional<QString> line = decodeLine(m_pendingOutput)) {
            m_pendingOutput.clear();
            handleLine(*line);
        }
    }
    releaseProcess();
    m_activeConnections.clear();
    if (onProcessExited) {
        onProcessExited(pid);
    }
    if (m_stopRequested) {
        appendLog(u"\u25A0 Tunnel stopped"_s);
        setState(TunnelState::stopped());
        return;
    }
    const QString message = m_lastErrorLine.value_or(u"cloudflared exited (code %1)"_s.arg(status));
    m_endingUnexpectedly = true;
    Q_EMIT endedUnexpectedly(status, endedBySignal);
    m_endingUnexpectedly = false;
    fail(message);
}

void TunnelRunner::releaseProcess()
{
    if (!m_process) {
        return;
    }
    m_process->disconnect(this);
    // We are inside one of its signals, so it goes on a later turn.
    m_process->deleteLater();
    m_process = nullptr;
}

void TunnelRunner::detachProcess(QProcess* process)
{
    process->disconnect(this);
    process->setParent(nullptr);
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    // Keep draining the pipe, so that a chatty child does not block on a
    // full pipe, and let go of the object once the child has ended.
    connect(process, &QProcess::readyReadStandardOutput, process, [process] { process->readAllStandardOutput(); });
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
}
