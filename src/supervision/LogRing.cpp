#include "supervision/LogRing.h"

#include "model/Text.h"

#include <algorithm>
#include <utility>

void LogRing::append(QByteArrayView utf8)
{
    push(utf8.toByteArray());
    ++m_totalAppended;
}

void LogRing::replace(const QStringList& lines)
{
    m_lines.clear();
    m_bytes = 0;
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - maxLines); i < lines.size(); ++i) {
        push(lines[i].toUtf8());
    }
    ++m_replacements;
}

void LogRing::push(QByteArray line)
{
    m_bytes += line.size();
    m_lines.push_back(std::move(line));
    // The newest line always stays: one line is at most 16 KiB.
    while (m_lines.size() > 1 && (count() > maxLines || m_bytes > maxBytes)) {
        m_bytes -= m_lines.front().size();
        m_lines.pop_front();
    }
}

QString LogRing::line(qsizetype index) const
{
    if (index < 0 || index >= count()) {
        return QString();
    }
    // Only valid UTF-8 is ever stored.
    return Text::decodeUtf8(m_lines[size_t(index)]).value_or(QString());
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
