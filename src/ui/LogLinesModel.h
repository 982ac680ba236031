#pragma once

#include "supervision/TunnelRunner.h"

#include <QAbstractListModel>
#include <QPointer>

// One runner's log as list rows. It follows the runner through the runner's
// counters (lines ever appended, wholesale replacements) instead of comparing
// logs, and applies what changed at most once per turn of the event loop as
// row removals at the top and insertions at the bottom: the cost of a new line
// does not grow with the log, and a child that floods its output costs one
// update per turn, not one per line.
class LogLinesModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit LogLinesModel(TunnelRunner* runner, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    QString line(int row) const;

    // Applies pending runner changes now rather than on the next turn.
    void sync();

Q_SIGNALS:
    // After the rows have caught up with the runner.
    void synced(int rowCount, int previousRowCount);

private:
    void schedule();
    int runnerIndex(int row) const; // -1 when the row's line is gone from the runner

    QPointer<TunnelRunner> m_runner;
    int m_rowCount = 0;
    qint64 m_seenAppended = 0;
    int m_seenReplacements = 0;
    bool m_scheduled = false;
};
