#include "ui/LogLineDelegate.h"

#include <utility>

LogLineDelegate::LogLineDelegate(std::function<int()> widestLineWidth, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_widestLineWidth(std::move(widestLineWidth))
{ }

QSize LogLineDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // The sample's own text width out, the widest line's in: the style's
    // margins around the text stay as the style wants them.
    const int sampleWidth = option.fontMetrics.horizontalAdvance(index.data(Qt::DisplayRole).toString());
    size.setWidth(qMax(size.width(), size.width() - sampleWidth + m_widestLineWidth()));
    return size;
}
