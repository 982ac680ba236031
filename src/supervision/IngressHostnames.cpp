#include "supervision/IngressHostnames.h"

#include "model/Text.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

struct Line
{
    qsizetype indent = 0;
    QStringView text; // after the indentation
};

// A scalar as the reader takes it: plain, or quoted without escapes; with a
// comment after it or not. None for anything else (flow collections,
// anchors, aliases, tags, block scalars, escapes).
std::optional<QString> scalarValue(QStringView value)
{
    value = value.trimmed();
    if (value.isEmpty() || value.startsWith(u'#'))
        return QString();
    const QChar first = value.front();
    if (first == u'"' || first == u'\'') {
        const qsizetype close = value.indexOf(first, 1);
        if (close < 0)
            return std::nullopt;
        const QStringView inside = value.sliced(1, close - 1);
        const QStringView after = value.sliced(close + 1).trimmed();
        if (inside.contains(u'\\') || (!after.isEmpty() && !after.startsWith(u'#')))
            return std::nullopt;
        if (first == u'\'' && after.startsWith(u'\''))
            return std::nullopt; // '' is an escaped quote
        return inside.toString();
    }
    if (QStringView(u"[]{}&*!|>%@`,").contains(first))
        return std::nullopt;
    // In a plain scalar a comment starts at " #".
    const qsizetype comment = value.indexOf(u" #");
    if (comment >= 0)
        value = value.first(comment).trimmed();
    if (value.contains(u": ") || value.endsWith(u':'))
        return std::nullopt;
    return value.toString();
}

// A key at the start of `text` ("hostname: …"): the value after it, or none
// when `text` is not that key.
std::optional<QStringView> valueOfKey(QStringView text, QStringView key)
{
    if (!text.startsWith(key) || text.size() == key.size() || text[key.size()] != u':')
        return std::nullopt;
    const QStringView rest = text.sliced(key.size() + 1);
    if (!rest.isEmpty() && rest.front() != u' ')
        return std::nullopt;
    return rest;
}

// A host a browser can open: DNS labels (an internationalised name in its
// ASCII form), no wildcard, no port.
std::optional<QString> openableHost(const QString& hostname)
{
    if (hostname.isEmpty() || hostname.contains(u'*'))
        return std::nullopt;
    const QString ascii = QString::fromLatin1(QUrl::toAce(hostname));
    if (ascii.isEmpty() || ascii.size() > 253)
        return std::nullopt;
    const QStringList labels = ascii.split(u'.');
    for (const QString& label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return std::nullopt;
        for (const QChar c : label) {
            const bool allowed
                = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-';
            if (!allowed)
                return std::nullopt;
        }
    }
    // Host names are case-blind: one entry per name, however it was written.
    return labels.size() >= 2 ? std::optional(hostname.toLower()) : std::nullopt;
}

// The lines of the file, without blank and comment lines; none when one is
// indented with a tab, which YAML does not allow.
std::optional<QList<Line>> contentLines(const QString& text)
{
    QList<Line> lines;
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        qsizetype indent = 0;
        while (indent < line.size() && line[indent] == u' ')
            ++indent;
        const QStringView rest = line.sliced(indent);
        if (rest.trimmed().isEmpty() || rest.startsWith(u'#'))
            continue;
        if (rest.startsWith(u'\t'))
            return std::nullopt;
        lines.append({ indent, rest });
    }
    return lines;
}

std::optional<QStringList> hostnamesIn(const QList<Line>& lines)
{
    qsizetype start = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.indent != 0)
            continue;
        const std::optional<QStringView> value = valueOfKey(line.text, u"ingress");
        if (!value)
            continue;
        // Twice is an error cloudflared refuses; something after the key
        // (a flow list, an anchor) a form this reader leaves alone.
        const std::optional<QString> sameLine = scalarValue(*value);
        if (start >= 0 || !sameLine || !sameLine->isEmpty())
            return std::nullopt;
        start = i + 1;
    }
    if (start < 0 || start >= lines.size() || !lines[start].text.startsWith(u'-'))
        return std::nullopt;

    const qsizetype sequenceIndent = lines[start].indent;
    QStringList hostnames;
    qsizetype keyIndent = -1; // the current entry's keys, once known
    bool entryHasHostname = false;
    const auto takeKey = [&](QStringView text) -> bool {
        const std::optional<QStringView> value = valueOfKey(text, u"hostname");
        if (!value)
            return true;
        if (entryHasHostname)
            return false; // a key twice in one entry
        entryHasHostname = true;
        const std::optional<QString> hostname = scalarValue(*value);
        if (!hostname)
            return false;
        if (const std::optional<QString> host = openableHost(*hostname); host && !hostnames.contains(*host))
            hostnames.append(*host);
        return true;
    };
    for (qsizetype i = start; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.indent < sequenceIndent || (line.indent == sequenceIndent && !line.text.startsWith(u'-'))) {
            // The next top-level key ends the list; anything else is not a form we read.
            if (line.indent != 0)
                return std::nullopt;
            break;
        }
        if (line.indent == sequenceIndent) {
            const QStringView afterDash = line.text.sliced(1);
            if (!afterDash.isEmpty() && afterDash.front() != u' ')
                return std::nullopt;
            entryHasHostname = false;
            qsizetype spaces = 0;
            while (spaces < afterDash.size() && afterDash[spaces] == u' ')
                ++spaces;
            if (spaces == afterDash.size()) {
                keyIndent = -1; // the keys start on the next line
                continue;
            }
            keyIndent = sequenceIndent + 1 + spaces;
            if (!takeKey(afterDash.sliced(spaces)))
                return std::nullopt;
            continue;
        }
        if (keyIndent < 0)
            keyIndent = line.indent;
        if (line.indent < keyIndent)
            return std::nullopt;
        if (line.indent == keyIndent && !takeKey(line.text))
            return std::nullopt;
    }
    return hostnames;
}

} // namespace

QStringList IngressHostnames::parse(QByteArrayView yaml)
{
    if (yaml.size() > maxFileBytes)
        return {};
    const std::optional<QString> text = Text::decodeUtf8(yaml);
    if (!text)
        return {};
    const std::optional<QList<Line>> lines = contentLines(*text);
    if (!lines)
        return {};
    return hostnamesIn(*lines).value_or(QStringList());
}

QStringList IngressHostnames::read(const QString& path)
{
    // A FIFO or a device would hold the read up: only a regular file is read.
    if (!QFileInfo(path).isFile())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // One more byte than allowed tells a file that is too large.
    return parse(file.read(maxFileBytes + 1));
}
