#include "ui/LogLinesView.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <algorithm>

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
    setViewportMargins(margin - 1, margin - 1, margin - 1, margin - 1);
    // The margin belongs to the log's background, not the window's.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);

    auto* copy = new QAction(tr("Copy"), this);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &LogLinesView::copySelection);
    addAction(copy);
}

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
    if (selectionModel() && selectionModel()->hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}
