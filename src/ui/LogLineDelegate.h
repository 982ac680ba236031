#pragma once

#include <QStyledItemDelegate>
#include <functional>

// Draws a log row as the standard delegate does, but sizes it to the widest
// line the view holds: with uniform row sizes the list asks for the size of
// one sample row only, and a short sample would cut every longer line.
class LogLineDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // `widestLineWidth` gives the text width of the widest line, as the view
    // that holds the lines measures it.
    LogLineDelegate(std::function<int()> widestLineWidth, QObject* parent);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    std::function<int()> m_widestLineWidth;
};
