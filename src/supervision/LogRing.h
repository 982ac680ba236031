#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <deque>
#include <memory>

// The bounded log of one tunnel: its child's output and our own notes, the
// latest maxLines lines. Kept as UTF-8 (most of it is ASCII: half the memory
// of QString's UTF-16) and decoded when asked for. The lines sit end to end
// in blocks of a few KiB, so that a line costs its bytes and one entry, not
// an allocation of its own.
class LogRing
{
public:
    static constexpr int maxLines = 2000;
    // Bounded by its bytes too, so that a child printing long lines holds
    // 4 MiB, not 2000 lines of 16 KiB.
    static constexpr qsizetype maxBytes = 4 * 1024 * 1024;

    LogRing();
    ~LogRing();
    LogRing(const LogRing&) = delete;
    LogRing& operator=(const LogRing&) = delete;

    // `utf8` is one whole line of valid UTF-8; the oldest line goes once the
    // log is full.
    void append(QByteArrayView utf8);
    // The latest maxLines of `lines`, in place of everything held.
    void replace(const QStringList& lines);

    qsizetype count() const { return qsizetype(m_entries.size()); }
    qsizetype bytes() const { return m_bytes; } // of the lines' UTF-8
    QString line(qsizetype index) const; // 0 is the oldest
    QStringList lines() const;

    // How many lines were ever appended, and how many times the log was
    // replaced wholesale: a view follows the log from these without diffing.
    qint64 totalAppended() const { return m_totalAppended; }
    int replacements() const { return m_replacements; }

private:
    struct Block
    {
        std::unique_ptr<char[]> data;
        qsizetype capacity = 0;
        qsizetype used = 0;
        qsizetype lines = 0; // held lines that start in it
    };
    struct Entry
    {
        const char* data;
        qsizetype size;
    };

    void push(QByteArrayView line);
    void dropOldest();
    void clear();

    std::deque<Block> m_blocks; // oldest first, none empty; lines are added to the last
    std::deque<Entry> m_entries; // oldest first
    qsizetype m_bytes = 0;
    qint64 m_totalAppended = 0;
    int m_replacements = 0;
};
