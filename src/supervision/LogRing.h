#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <vector>

// The bounded log of one tunnel: its child's output and our own notes, the
// latest maxLines lines. Kept as UTF-8 (most of it is ASCII: half the memory
// of QString's UTF-16) and decoded when asked for.
class LogRing
{
public:
    static constexpr int maxLines = 2000;

    // `utf8` is one whole line of valid UTF-8; the oldest line goes once the
    // log is full.
    void append(QByteArrayView utf8);
    // The latest maxLines of `lines`, in place of everything held.
    void replace(const QStringList& lines);

    qsizetype count() const { return qsizetype(m_lines.size()); }
    QString line(qsizetype index) const; // 0 is the oldest
    QStringList lines() const;

    // How many lines were ever appended, and how many times the log was
    // replaced wholesale: a view follows the log from these without diffing.
    qint64 totalAppended() const { return m_totalAppended; }
    int replacements() const { return m_replacements; }

private:
    // Oldest line at m_start once the log is full; a ring from then on, so
    // that dropping the oldest line moves nothing.
    std::vector<QByteArray> m_lines;
    qsizetype m_start = 0;
    qint64 m_totalAppended = 0;
    int m_replacements = 0;
};
