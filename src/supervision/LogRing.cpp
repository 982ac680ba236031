#include "supervision/LogRing.h"

#include "model/Text.h"

#include <algorithm>
#include <cstring>

namespace {

// A new block takes this much, or the line when it is longer: small enough
// that a log's half-filled last block and its emptied first one stay a few
// per cent of what a full log holds, large enough that allocations are rare.
constexpr qsizetype blockBytes = 8 * 1024;
// The first block of a log is smaller: most tunnels print a few lines only.
constexpr qsizetype firstBlockBytes = 1024;

} // namespace

LogRing::LogRing() = default;
LogRing::~LogRing() = default;

void LogRing::append(QByteArrayView utf8)
{
    push(utf8);
    ++m_totalAppended;
}

void LogRing::replace(const QStringList& lines)
{
    clear();
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - maxLines); i < lines.size(); ++i) {
        push(lines[i].toUtf8());
    }
    ++m_replacements;
}

void LogRing::clear()
{
    m_entries.clear();
    m_blocks.clear();
    m_bytes = 0;
}

void LogRing::push(QByteArrayView line)
{
    const qsizetype size = line.size();
    if (m_blocks.empty() || m_blocks.back().capacity - m_blocks.back().used < size) {
        const qsizetype capacity = std::max(size, m_blocks.empty() ? firstBlockBytes : blockBytes);
        m_blocks.push_back(Block { std::make_unique_for_overwrite<char[]>(size_t(capacity)), capacity, 0, 0 });
    }
    Block& block = m_blocks.back();
    char* const at = block.data.get() + block.used;
    if (size > 0) {
        std::memcpy(at, line.data(), size_t(size));
    }
    block.used += size;
    ++block.lines;
    m_entries.push_back(Entry { at, size });
    m_bytes += size;
    // The newest line always stays: one line is at most 16 KiB.
    while (m_entries.size() > 1 && (count() > maxLines || m_bytes > maxBytes)) {
        dropOldest();
    }
}

void LogRing::dropOldest()
{
    m_bytes -= m_entries.front().size;
    m_entries.pop_front();
    Block& oldest = m_blocks.front();
    // Lines go oldest first, so the oldest line is always in the oldest block;
    // that block is never the last one here, which holds the newest line.
    if (--oldest.lines == 0) {
        m_blocks.pop_front();
    }
}

QString LogRing::line(qsizetype index) const
{
    if (index < 0 || index >= count()) {
        return QString();
    }
    // Only valid UTF-8 is ever stored.
    const Entry& entry = m_entries[size_t(index)];
    return Text::decodeUtf8(QByteArrayView(entry.data, entry.size)).value_or(QString());
}

QStringList LogRing::lines() const
{
    QStringList all;
    all.reserve(count());
    for (qsizetype i = 0; i < count(); ++i) {
        all.append(line(i));
    }
    return all;
}
