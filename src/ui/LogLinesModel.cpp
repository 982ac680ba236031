/*
 * Presents a runner's log as list rows that may lag behind the log until the next sync. Signals
 * from the runner only queue a sync, which works out from the counters how many rows fell off the
 * top and how many came in at the bottom. Until then runnerIndex corrects for the lag, so a row
 * keeps showing its own line or, once that is gone, nothing.
 */
#include "ui/LogLinesModel.h"

#include "model/Text.h"
#include "supervision/TunnelRunner.h"
#include "ui/UiStyle.h"

#include <QGuiApplication>
#include <QPalette>

LogLinesModel::LogLinesModel(TunnelRunner* runner, QObject* parent)
    : QAbstractListModel(parent)
    , m_runner(runner)
{
    if (runner) {
        m_rowCount = int(runner->log().count());
        m_seenAppended = runner->log().totalAppended();
        m_seenReplacements = runner->log().replacements();
        connect(runner, &TunnelRunner::logLinesChanged, this, &LogLinesModel::schedule);
        // The queued sync then finds a null runner and removes the rows.
        connect(runner, &QObject::destroyed, this, &LogLinesModel::schedule);
    }
}

int LogLinesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rowCount;
}

int LogLinesModel::runnerIndex(int row) const
{
    if (!m_runner || row < 0 || row >= m_rowCount || m_runner->log().replacements() != m_seenReplacements)
        return -1;
    // Until the next sync the rows lag behind the runner: lines appended since
    // pushed that many old ones out at the top.
    const qsizetype lines = m_runner->log().count();
    const qint64 dropped = m_rowCount + (m_runner->log().totalAppended() - m_seenAppended) - lines;
    const qint64 index = row - qMax<qint64>(0, dropped);
    return index >= 0 && index < lines ? int(index) : -1;
}

QString LogLinesModel::line(int row) const
{
    const int index = runnerIndex(row);
    return index >= 0 ? m_runner->log().line(index) : QString();
}

QVariant LogLinesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // The ring keeps the line as the child wrote it; only what is shown
        // is made safe to show.
        return Text::displayable(line(index.row()));
    case Qt::ForegroundRole:
        return UiStyle::logLineColor(line(index.row()), QGuiApplication::palette());
    default:
        return {};
    }
}

void LogLinesModel::schedule()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    QMetaObject::invokeMethod(this, &LogLinesModel::sync, Qt::QueuedConnection);
}

void LogLinesModel::sync()
{
    // Cleared first, so that a change arriving during the sync can queue another.
    m_scheduled = false;
    const int previous = m_rowCount;
    const int lines = m_runner ? int(m_runner->log().count()) : 0;

    int dropped = 0;
    if (!m_runner || m_runner->log().replacements() != m_seenReplacements) {
        dropped = m_rowCount; // a new log altogether
    } else {
        const qint64 appended = m_runner->log().totalAppended() - m_seenAppended;
        dropped = int(qBound<qint64>(0, qint64(m_rowCount) + appended - lines, qint64(m_rowCount)));
    }
    if (m_rowCount - dropped > lines)
        dropped = m_rowCount - lines; // shorter than the counters explain: never show lines that are gone

    if (dropped > 0) {
        beginRemoveRows(QModelIndex(), 0, dropped - 1);
        m_rowCount -= dropped;
        endRemoveRows();
    }
    if (lines > m_rowCount) {
        beginInsertRows(QModelIndex(), m_rowCount, lines - 1);
        m_rowCount = lines;
        // The counters must match the new row count before endInsertRows, because views read the
        // new rows from within that call and runnerIndex would shift them by the lines already
        // counted.
        if (m_runner) {
            m_seenAppended = m_runner->log().totalAppended();
            m_seenReplacements = m_runner->log().replacements();
        }
        endInsertRows();
    }
    if (m_runner) {
        m_seenAppended = m_runner->log().totalAppended();
        m_seenReplacements = m_runner->log().replacements();
    }
    if (m_rowCount != previous || dropped > 0)
        Q_EMIT synced(m_rowCount, previous);
}
