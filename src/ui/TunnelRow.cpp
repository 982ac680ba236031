/*
 * Measures and paints one list row: a dot on the left, the wrapped name beside it and a one-line
 * caption below. sizeHint and paint share textWidth and nameBounds, so the height reserved for a
 * name fits what is drawn as long as both get the same font and rect width. Nothing is kept
 * between calls.
 */
#include "ui/TunnelRow.h"

#include "model/Text.h"
#include "ui/KindText.h"
#include "ui/UiStyle.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionViewItem>

namespace {

// What is left for text after both paddings, the dot and its gap: a 220 pixel row gives 220 - 12 -
// 8 - 8 = 192. The floor of 1 keeps the width positive for an empty rect.
int textWidth(const QStyleOptionViewItem& option)
{
    return qMax(1, option.rect.width() - 2 * TunnelRow::horizontalPadding - TunnelRow::dotSize - TunnelRow::spacing);
}

QRect nameBounds(const QFont& font, int width, const QString& name)
{
    // The name may wrap onto as many lines as it needs; an empty name still
    // takes one line so the row keeps its height.
    const QFontMetrics metrics(font);
    // The height of 100000 is only room to wrap into. paint must draw with the same wrap flags, or
    // its line breaks would differ from those measured here.
    QRect bounds = metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap | Qt::TextWrapAnywhere,
        name.isEmpty() ? QStringLiteral(" ") : name);
    bounds.setHeight(qMax(bounds.height(), metrics.height()));
    return bounds;
}

} // namespace

QSize TunnelRow::sizeHint(const QStyleOptionViewItem& option) const
{
    const int width = textWidth(option);
    int height = nameBounds(option.font, width, Text::displayable(tunnel.name)).height();
    height += lineSpacing + QFontMetrics(UiStyle::captionFont()).height();
    // A 17 pixel name and a 14 pixel caption give 17 + 1 + 14 = 32, then 36 with the padding.
    height = qMax(height, dotSize) + 2 * verticalPadding;
    return QSize(option.rect.width() > 0 ? option.rect.width() : 200, height);
}

void TunnelRow::paint(QPainter* painter, const QStyleOptionViewItem& option) const
{
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The background and selection highlight go first, since the dot and texts are drawn over
    // them.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = (option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    const QColor textColor = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    QColor mutedColor = selected ? textColor : UiStyle::secondary(option.palette);

    const int width = textWidth(option);
    // Each stands alone on its line: made safe to show, nothing to isolate from.
    const QString name = Text::displayable(tunnel.name);
    const QRect nameRect = nameBounds(option.font, width, name);
    const QFont caption = UiStyle::captionFont();
    const int captionHeight = QFontMetrics(caption).height();
    const int contentHeight = nameRect.height() + lineSpacing + captionHeight;
    const int top = option.rect.top() + (option.rect.height() - contentHeight) / 2;
    const int textLeft = option.rect.left() + horizontalPadding + dotSize + spacing;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    QColor dot = UiStyle::stateColor(state, option.palette);
    // The faint grey of a stopped tunnel gives way to the highlighted text colour on a selected
    // row; the other states keep their colour.
    if (selected && state.kind() == TunnelState::Kind::Stopped)
        dot = textColor;
    painter->setPen(Qt::NoPen);
    painter->setBrush(dot);
    const int dotTop = option.rect.top() + (option.rect.height() - dotSize) / 2;
    painter->drawEllipse(QRectF(option.rect.left() + horizontalPadding, dotTop, dotSize, dotSize));

    painter->setFont(option.font);
    painter->setPen(textColor);
    painter->drawText(QRect(textLeft, top, width, nameRect.height()),
        Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextWrapAnywhere, name);

    painter->setFont(caption);
    painter->setPen(mutedColor);
    // Cut with the caption font's own metrics, as the painter draws this line in that font.
    const QString line = QFontMetrics(caption).elidedText(KindText::summary(tunnel), Qt::ElideRight, width);
    painter->drawText(QRect(textLeft, top + nameRect.height() + lineSpacing, width, captionHeight),
        Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, line);
    painter->restore();
}
