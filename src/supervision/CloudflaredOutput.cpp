#include "supervision/CloudflaredOutput.h"

#include "model/Text.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QUuid>
#include <algorithm>
#include <arpa/inet.h>
#include <bit>
#include <cstring>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr QStringView indexMarker = u"connIndex=";
constexpr QStringView errorMarker = u" ERR ";
constexpr QStringView quotedErrorMarker = u"error=\"";
constexpr QStringView metricsMarker = u"Starting metrics server on ";

// What one pass over a line's bytes finds: the markers are ASCII, so they are
// looked for in the UTF-8 bytes, and most lines carry none of them. The same
// pass tells whether the line is plain ASCII, which needs no validation.
struct LineScan
{
    bool registered = false;
    bool lost = false;
    bool error = false;
    bool metrics = false;
    bool outdated = false;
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
        scan.metrics = scan.metrics || at(position, "Starting metrics server on ");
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
        scan.outdated = scan.outdated || at(position - 5, "Your version ");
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

// The value of a field that cloudflared wrote as a Go quoted string (its
// strconv.Quote): up to the first quote no backslash escapes, with the escapes
// undone, so that `error="Get \"https://…\": dial tcp"` reads as the message
// it is. An unclosed value runs to the end of the line; an escape we do not
// know stays as it was written.
QString quotedValue(QStringView text)
{
    QString value;
    value.reserve(text.size());
    const auto hexValue = [&](qsizetype from, int digits) -> std::optional<char32_t> {
        if (from + digits > text.size()) {
            return std::nullopt;
        }
        char32_t parsed = 0;
        for (const QChar digit : text.sliced(from, digits)) {
            const char16_t u = digit.unicode();
            const int nibble = u >= u'0' && u <= u'9' ? u - u'0'
                : u >= u'a' && u <= u'f'              ? u - u'a' + 10
                : u >= u'A' && u <= u'F'              ? u - u'A' + 10
                                                      : -1;
            if (nibble < 0) {
                return std::nullopt;
            }
            parsed = parsed * 16 + char32_t(nibble);
        }
        return parsed;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'"') {
            break;
        }
        if (c != u'\\' || i + 1 == text.size()) {
            value.append(c);
            continue;
        }
        const QChar escaped = text[i + 1];
        QChar simple;
        switch (escaped.unicode()) {
        case u'"':
        case u'\\':
        case u'\'':
            simple = escaped;
            break;
        case u'n':
            simple = u'\n';
            break;
        case u't':
            simple = u'\t';
            break;
        case u'r':
            simple = u'\r';
            break;
        case u'a':
            simple = u'\a';
            break;
        case u'b':
            simple = u'\b';
            break;
        case u'f':
            simple = u'\f';
            break;
        case u'v':
            simple = u'\v';
            break;
        default:
            break;
        }
        if (!simple.isNull()) {
            value.append(simple);
            ++i;
            continue;
        }
        const int digits = escaped == u'x' ? 2 : escaped == u'u' ? 4 : escaped == u'U' ? 8 : 0;
        const std::optional<char32_t> code = digits ? hexValue(i + 2, digits) : std::nullopt;
        if (!code) {
            value.append(c); // not an escape we know: kept as written
            continue;
        }
        // \x is one byte of something that was not valid UTF-8 (Go escapes
        // valid characters as themselves): it stands for no character.
        const bool character
            = (escaped != u'x' || *code < 0x80) && *code <= QChar::LastValidCodePoint && !QChar::isSurrogate(*code);
        value.append(character ? QString::fromUcs4(&*code, 1) : QString(QChar::ReplacementCharacter));
        i += 1 + digits;
    }
    return value;
}

// Error lines that say nothing about this tunnel's connection: the update
// check (which runs at every start, whatever NO_AUTOUPDATE says), the help
// text cloudflared prints at ERR level while DNS fails (its indented lines and
// its heading; the failure itself is on the line before), and an empty
// configuration file, which cloudflared then runs without. They stay in the
// log but never stand for why the tunnel does not connect.
// An IPv4 or IPv6 address written in numbers, in the form inet_ntop gives it.
std::optional<QString> numericAddress(QStringView text)
{
    const QByteArray latin1 = text.toLatin1();
    if (latin1.contains('\0'))
        return std::nullopt; // the C functions would stop there
    unsigned char bytes[sizeof(in6_addr)];
    char written[INET6_ADDRSTRLEN];
    for (const int family : { AF_INET, AF_INET6 }) {
        if (::inet_pton(family, latin1.constData(), bytes) == 1 && ::inet_ntop(family, bytes, written, sizeof written))
            return QString::fromLatin1(written);
    }
    return std::nullopt;
}

bool isAsideFromTheConnection(QStringView line)
{
    const qsizetype error = line.indexOf(errorMarker);
    if (error < 0)
        return false;
    const QStringView message = line.sliced(error + errorMarker.size());
    if (!message.isEmpty() && Text::isHorizontalSpace(message.front()))
        return true;
    return message.startsWith(u"update check failed")
        || message.startsWith(u"Please try the following things to diagnose this issue")
        || (message.startsWith(u"Configuration file ") && message.contains(u" was empty"));
}

} // namespace

CloudflaredOutput::CloudflaredOutput(LineHandler onLine)
    : m_onLine(std::move(onLine))
{ }

void CloudflaredOutput::reset()
{
    m_pending.clear();
    m_activeConnections.clear();
    m_connectionOrder.clear();
    m_hasEverConnected = false;
    m_lastError.reset();
    m_metricsAddress.reset();
    m_outdated.reset();
    m_refusedOptions.reset();
}

TunnelState CloudflaredOutput::runningState() const
{
    switch (runningKind()) {
    case TunnelState::Kind::Connected:
        return TunnelState::connected(m_activeConnections.size());
    case TunnelState::Kind::Reconnecting:
        return TunnelState::reconnecting();
    default:
        return TunnelState::starting();
    }
}

TunnelState::Kind CloudflaredOutput::runningKind() const
{
    if (!m_activeConnections.isEmpty()) {
        return TunnelState::Kind::Connected;
    }
    return m_hasEverConnected ? TunnelState::Kind::Reconnecting : TunnelState::Kind::Starting;
}

void CloudflaredOutput::consume(QByteArrayView chunk)
{
    QByteArrayView rest(chunk);
    // An unfinished line is completed from the head of the chunk, a line or at
    // most maxLineBytes at a time, so that only those bytes are copied.
    while (!m_pending.isEmpty() && !rest.isEmpty()) {
        const auto* feed = static_cast<const char*>(
            std::memchr(rest.data(), '\n', static_cast<size_t>(std::min(rest.size(), maxLineBytes))));
        const qsizetype take = feed ? feed - rest.data() + 1 : std::min(rest.size(), maxLineBytes);
        // Taken out of the member, so that nothing called from a line can
        // pull the bytes from under the loop.
        QByteArray buffer = std::exchange(m_pending, QByteArray());
        buffer.append(rest.first(take));
        rest = rest.sliced(take);
        const qsizetype unfinished = takeLines(buffer);
        if (unfinished < buffer.size()) {
            m_pending = buffer.sliced(unfinished);
        }
    }
    if (!rest.isEmpty()) {
        const qsizetype unfinished = takeLines(rest);
        if (unfinished < rest.size()) {
            m_pending = rest.sliced(unfinished).toByteArray();
        }
    }
}

qsizetype CloudflaredOutput::takeLines(QByteArrayView bytes)
{
    const char* const data = bytes.data();
    const qsizetype size = bytes.size();
    qsizetype lineStart = 0;
    for (;;) {
        const qsizetype window = std::min(size - lineStart, maxLineBytes);
        const void* feed = window > 0 ? std::memchr(data + lineStart, '\n', static_cast<size_t>(window)) : nullptr;
        if (feed) {
            const qsizetype lineEnd = static_cast<const char*>(feed) - data;
            takeLine(QByteArrayView(data + lineStart, lineEnd - lineStart));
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
        takeLine(QByteArrayView(data + lineStart, cut));
        lineStart += cut;
    }
}

qsizetype CloudflaredOutput::overlongLineCut(QByteArrayView piece)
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

void CloudflaredOutput::finish()
{
    const QByteArray rest = std::exchange(m_pending, QByteArray());
    takeLine(rest);
}

void CloudflaredOutput::takeLine(QByteArrayView bytes)
{
    if (bytes.isEmpty()) {
        return;
    }
    const LineScan scan = scanLine(bytes);
    if (!scan.ascii && !Text::decodeUtf8(bytes)) {
        return; // not UTF-8: dropped whole
    }
    // The first byte turns away every other line before the comparison.
    if (bytes.front() == 'I' && !m_refusedOptions && bytes.startsWith("Incorrect Usage")) {
        m_refusedOptions = Text::displayable(Text::decodeUtf8(bytes).value_or(QString()).trimmed());
    }
    if (scan.registered || scan.lost || scan.error || scan.metrics || scan.outdated) {
        // Few lines get here: most carry none of the markers.
        const QString line = Text::decodeUtf8(bytes).value_or(QString());
        if (scan.registered) {
            const std::optional<QString> index = connectionIndex(line);
            registerConnection(index ? *index : QUuid::createUuid().toString(QUuid::WithoutBraces));
            m_hasEverConnected = true;
            m_lastError.reset();
        } else if (scan.lost) {
            if (const std::optional<QString> index = connectionIndex(line)) {
                if (m_activeConnections.remove(*index)) {
                    m_connectionOrder.erase(std::find(m_connectionOrder.begin(), m_connectionOrder.end(), *index));
                }
            }
        }
        if (scan.error && !isAsideFromTheConnection(line)) {
            m_lastError = Text::displayable(errorSummary(line));
        }
        if (scan.metrics && !m_metricsAddress) {
            m_metricsAddress = metricsAddressOf(line);
        }
        if (scan.outdated) {
            if (auto outdated = outdatedOf(line))
                m_outdated = std::move(outdated);
        }
    }
    m_onLine(bytes);
}

void CloudflaredOutput::registerConnection(const QString& key)
{
    if (m_activeConnections.contains(key)) {
        return;
    }
    if (m_activeConnections.size() >= maxConnections) {
        m_activeConnections.remove(m_connectionOrder.front());
        m_connectionOrder.pop_front();
    }
    m_activeConnections.insert(key);
    m_connectionOrder.push_back(key);
}

QString CloudflaredOutput::errorSummary(const QString& line)
{
    const qsizetype quoted = line.indexOf(quotedErrorMarker);
    if (quoted >= 0) {
        const QString text = quotedValue(QStringView(line).sliced(quoted + quotedErrorMarker.size()));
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

std::optional<CloudflaredOutput::MetricsAddress> CloudflaredOutput::metricsAddressOf(QStringView line)
{
    const qsizetype marker = line.indexOf(metricsMarker);
    if (marker < 0)
        return std::nullopt;
    QStringView address = line.sliced(marker + metricsMarker.size());
    for (qsizetype i = 0; i < address.size(); ++i) {
        if (address[i] == u'/' || Text::isHorizontalSpace(address[i])) {
            address = address.first(i);
            break;
        }
    }
    const qsizetype colon = address.lastIndexOf(u':');
    if (colon <= 0)
        return std::nullopt;
    QStringView hostText = address.first(colon);
    if (hostText.size() >= 2 && hostText.front() == u'[' && hostText.back() == u']')
        hostText = hostText.sliced(1, hostText.size() - 2);
    const QStringView portText = address.sliced(colon + 1);
    bool parsed = false;
    const uint port = portText.toUInt(&parsed);
    // Digits only: toUInt would also take a sign or surrounding spaces.
    const bool digits = std::all_of(portText.begin(), portText.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!parsed || !digits || port == 0 || port > 65535)
        return std::nullopt;
    // Numbers only, and a wildcard is reached on loopback.
    QString host;
    if (hostText == u"localhost") {
        host = QStringLiteral("127.0.0.1");
    } else if (const std::optional<QString> numeric = numericAddress(hostText)) {
        host = *numeric == u"0.0.0.0" ? QStringLiteral("127.0.0.1")
            : *numeric == u"::"       ? QStringLiteral("::1")
                                      : *numeric;
    } else {
        return std::nullopt;
    }
    return MetricsAddress { host, static_cast<quint16>(port) };
}

std::optional<CloudflaredOutput::Outdated> CloudflaredOutput::outdatedOf(QStringView line)
{
    // Versions are short runs of digits, letters, dots and dashes: anything
    // else is not the line it looks like.
    static const QRegularExpression pattern(QStringLiteral("Your version ([0-9][0-9A-Za-z.+-]{0,31}) is outdated\\. We "
                                                           "recommend upgrading it to ([0-9][0-9A-Za-z.+-]{0,31})"));
    const QRegularExpressionMatch match = pattern.match(line.toString());
    if (!match.hasMatch())
        return std::nullopt;
    return Outdated { match.captured(1), match.captured(2) };
}
