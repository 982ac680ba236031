/*
 * Connects the view to TunnelRow: each call fetches a fresh row from the model, adjusts a copy of
 * the style option and lets the row paint or measure itself. An index that yields no row falls
 * back to the standard delegate.
 */
#include "ui/TunnelRowDelegate.h"

#include "ui/TunnelListModel.h"
#include "ui/TunnelRow.h"

#include <QAbstractItemView>

namespace {

std::optional<TunnelRow> rowFor(const QModelIndex& index)
{
    // Null for an index of another model type, so such rows get the standard look.
    const auto* model = qobject_cast<const TunnelListModel*>(index.model());
    return model ? model->row(index.row()) : std::nullopt;
}

} // namespace

void TunnelRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const std::optional<TunnelRow> row = rowFor(index);
    if (!row) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt = option;
    // Fills in the index's own data, such as its font, before the row reads the option.
    initStyleOption(&opt, index);
    opt.text.clear(); // the row draws its own texts
    row->paint(painter, opt);
}

QSize TunnelRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const std::optional<TunnelRow> row = rowFor(index);
    if (!row)
        return QStyledItemDelegate::sizeHint(option, index);
    QStyleOptionViewItem opt = option;
    // The list asks with an empty rect; wrap names at the viewport's width.
    if (const auto* view = qobject_cast<const QAbstractItemView*>(parent()))
        opt.rect.setWidth(view->viewport()->width());
    return row->sizeHint(opt);
}
