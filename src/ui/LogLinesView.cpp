/*
 * Shows log lines in a list that can scroll sideways to the end of the longest one, without
 * measuring the whole log for each change. Model signals keep m_widest up to date: lines added at
 * the bottom are measured, and lines removed from the top are forgotten. Any other change measures
 * everything again. The delegate asks for the resulting width when the list wants the size of a
 * row.
 */
#include "ui/LogLinesView.h"

#include "ui/LogLineDelegate.h"

#include <QAction>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <algorithm>

using namespace Qt::StringLiterals;

LogLinesView::LogLinesView(QWidget* parent)
    : QListView(parent)
{
    setUniformItemSizes(true);
    setLayoutMode(QListView::SinglePass);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSpacing(1); // 2 between rows
    setFrameShape(QFrame::NoFrame);
    // The spacing already puts 1 pixel around each item, so the viewport gives 1 less and the text
    // ends up at the full margin.
    setViewportMargins(margin - 1, margin - 1, margin - 1, margin - 1);
    // The margin belongs to the log's background, not the window's.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setItemDelegate(new LogLineDelegate([this] { return widestLineWidth(); }, this));

    auto* copy = new QAction(tr("Copy"), this);
    copy->setShortcut(QKeySequence::Copy);
    // Works only while the list itself has the focus, so it does not take the shortcut from other
    // widgets.
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &LogLinesView::copySelection);
    addAction(copy);
}

// The selection model gives rows in no promised order, such as that of the clicks, so they are
// sorted to read from top to bottom.
QString LogLinesView::selectedText() const
{
    QModelIndexList selected = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    std::sort(
        selected.begin(), selected.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList lines;
    lines.reserve(selected.size());
    for (const QModelIndex& index : selected)
        lines.append(index.data(Qt::DisplayRole).toString());
    return lines.join(QLatin1Char('\n'));
}

void LogLinesView::copySelection() const
{
    // Without a selection the clipboard keeps what it had.
    if (selectionModel() && selectionModel()->hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void LogLinesView::setModel(QAbstractItemModel* newModel)
{
    // Comes before the base call, as model() names the old model only until then.
    if (model())
        disconnect(model(), nullptr, this, nullptr);
    QListView::setModel(newModel);
    if (newModel) {
        connect(
            newModel, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent, int first, int last) {
                if (!parent.isValid())
                    measureRows(first, last);
            });
        connect(
            newModel, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex& parent, int first, int last) {
                if (!parent.isValid())
                    forgetRows(first, last);
            });
        connect(newModel, &QAbstractItemModel::modelReset, this, &LogLinesView::measureAll);
        connect(newModel, &QAbstractItemModel::layoutChanged, this, &LogLinesView::measureAll);
        connect(newModel, &QAbstractItemModel::rowsMoved, this, &LogLinesView::measureAll);
        connect(newModel, &QAbstractItemModel::dataChanged, this, &LogLinesView::measureAll);
    }
    measureAll();
}

void LogLinesView::measureAll()
{
    // Checked on a sample rather than trusted from the font's word: a fallback
    // font or kerning would make the count wrong. Advances are in fixed point
    // (1/64 px), so the products below are exact.
    const QFontMetricsF metrics(font());
    const QString sample
        = u" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"_s;
    const qreal advance = metrics.horizontalAdvance(u'M');
    // With an advance of 8 the 95 characters must measure exactly 760, and twice the sample 1520.
    // If either is off, 0 turns the shortcut in lineWidth off.
    m_asciiAdvance = metrics.horizontalAdvance(sample) == advance * qreal(sample.size())
            && metrics.horizontalAdvance(sample + sample) == 2 * advance * qreal(sample.size())
        ? advance
        : 0;
    m_widest.clear();
    m_firstLine = 0;
    // At 0 the call below counts as an addition at the bottom, so measureRows does not call back
    // here.
    m_rows = 0;
    if (model() && model()->rowCount() > 0)
        measureRows(0, model()->rowCount() - 1);
}

// Keeps m_widest with line numbers rising and widths falling from front to back, so the front is
// the widest line. Widths 50, 30 and 40 leave 50 and 40: the 30 is older than the 40 and will be
// gone before it.
void LogLinesView::measureRows(int first, int last)
{
    if (first != m_rows) {
        measureAll(); // not at the bottom: no log grows that way
        return;
    }
    const QFontMetrics metrics(font());
    for (int row = first; row <= last; ++row) {
        const int width = lineWidth(metrics, model()->index(row, 0).data(Qt::DisplayRole).toString());
        // Counts from the first line ever measured since the last full pass, so the number stays
        // valid when rows above are removed.
        const qint64 line = m_firstLine + row;
        // A line no wider than this one, and older, can never be the widest again.
        while (!m_widest.empty() && m_widest.back().width <= width)
            m_widest.pop_back();
        m_widest.push_back({ line, width });
    }
    m_rows += last - first + 1;
}

int LogLinesView::lineWidth(const QFontMetrics& metrics, const QString& line) const
{
    // Only printable ASCII may be multiplied out; a tab or any other character sends the whole
    // line to the real measurement.
    if (m_asciiAdvance > 0
        && std::all_of(line.cbegin(), line.cend(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; }))
        return qRound(m_asciiAdvance * qreal(line.size()));
    return metrics.horizontalAdvance(line);
}

void LogLinesView::forgetRows(int first, int last)
{
    if (first != 0) {
        measureAll(); // not from the top: measure what is left
        return;
    }
    const int count = last - first + 1;
    m_firstLine += count;
    m_rows -= count;
    while (!m_widest.empty() && m_widest.front().line < m_firstLine)
        m_widest.pop_front();
}

void LogLinesView::changeEvent(QEvent* event)
{
    QListView::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Old widths mean nothing in the new font. They are replaced before the layout asks the
        // delegate for sizes again.
        measureAll();
        scheduleDelayedItemsLayout();
    }
}
