#include "supervision/LogRing.h"

#include "model/Text.h"

#include <algorithm>
#include <utility>

void LogRing::append(QByteArrayView utf8)
{
    QByteArray line = utf8.toByteArray();
    if (count() < maxLines) {
        m_lines.push_back(std::move(line));
    } else {
        m_lines[size_t(m_start)] = std::move(line);
        m_start = (m_start + 1) % maxLines;
    }
    ++m_totalAppended;
}

void LogRing::replace(const QStringList& lines)
{
    m_lines.clear();
    m_start = 0;
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - maxLines); i < lines.size(); ++i) {
        m_lines.push_back(lines[i].toUtf8());
    }
    ++m_replacements;
}

QString LogRing::line(qsizetype index) const
{
    if (index < 0 || index >= count()) {
        return QString();
    }
    // Only valid UTF-8 is ever stored.
    return Text::decodeUtf8(m_lines[size_t((m_start + index) % count())]).value_or(QString());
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
