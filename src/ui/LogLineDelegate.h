#pragma once

#include <QStyledItemDelegate>

class LogLinesView;

// Draws a log row as the standard delegate does, but sizes it to the widest
// line the view holds: with uniform row sizes the list asks for the size of
// one sample row only, and a short sample would cut every longer line.
class LogLineDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit LogLineDelegate(const LogLinesView* view);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const LogLinesView* m_view;
};
