/*
 * Paints two-line and indented menu items through a proxy style that each StatusMenu installs on
 * itself. The menu's initStyleOption puts the QAction into the option's styleObject, where
 * layoutOf finds it to read the indentation and split the text. Before an option goes on to the
 * platform style, restored() puts the widget back. Measuring and painting share layoutOf,
 * detailFont and lineGap, so the room reserved for the second line matches the band it is drawn
 * in.
 */
#include "tray/StatusMenu.h"

#include <QAction>
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>
#include <algorithm>

namespace {

constexpr int lineGap = 2;

// A font sized in pixels reports a point size of -1, so the scaling uses whichever unit the menu
// font has. 10 pt becomes 8.5 pt; 6 pt would become 5.1 and is held at 6.
QFont detailFont(const QFont& menuFont)
{
    QFont font = menuFont;
    if (menuFont.pointSizeF() > 0)
        font.setPointSizeF(std::max(6.0, menuFont.pointSizeF() * 0.85));
    else
        font.setPixelSize(std::max(8, qRound(menuFont.pixelSize() * 0.85)));
    return font;
}

// Measured with the mnemonic flag, so the doubled '&' from literalText counts as the one character
// that gets drawn.
int textWidth(const QFont& font, const QString& text)
{
    return QFontMetrics(font).boundingRect(QRect(), Qt::TextSingleLine | Qt::TextShowMnemonic, text).width();
}

// What StatusMenu marked on an item: the action travels in styleObject (set by
// StatusMenu::initStyleOption), the two lines in the text.
struct ItemLayout
{
    bool twoLines = false;
    int indentation = 0; // in pixels
    // Both strings stay empty for a one-line item, whose text is drawn from the option itself.
    QString name;
    QString detail;
};

ItemLayout layoutOf(const QStyleOptionMenuItem& item)
{
    ItemLayout layout;
    const auto* action = qobject_cast<const QAction*>(item.styleObject);
    if (!action || item.menuItemType == QStyleOptionMenuItem::Separator)
        return layout;
    const int steps = action->property(StatusMenu::indentationProperty).toInt();
    // An action without the property counts as 0 steps, and a negative level is held at 0. With a
    // font 20 pixels high a step is 15 pixels, so level 2 gives 30.
    layout.indentation = std::max(0, steps) * (QFontMetrics(item.font).height() * 3 / 4);
    const qsizetype lineBreak = item.text.indexOf(u'\n');
    if (lineBreak >= 0) {
        layout.twoLines = true;
        layout.name = item.text.left(lineBreak);
        // Drops a shortcut column: "Office\nUp\tCtrl+O" gives the detail "Up".
        layout.detail = item.text.mid(lineBreak + 1).section(u'\t', 0, 0);
    }
    return layout;
}

// Styles differ in the role they take menu text from, so these four get the same colour. Without a
// colour group, setColor covers the disabled and inactive groups too.
void setTextColour(QPalette& palette, const QColor& colour)
{
    for (const auto role : { QPalette::Text, QPalette::WindowText, QPalette::ButtonText, QPalette::HighlightedText })
        palette.setColor(role, colour);
}

// Lets the platform style draw each line of a two-line or indented item as an
// ordinary one-line item: the background once over the whole item, then each
// line in its own band without the selection state (so the background is not
// painted again over the line above), its colour chosen here instead.
class StatusMenuStyle final : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    QSize sizeFromContents(
        ContentsType type, const QStyleOption* option, const QSize& size, const QWidget* widget) const override
    {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (type != CT_MenuItem || !item)
            return QProxyStyle::sizeFromContents(type, option, size, widget);
        const ItemLayout layout = layoutOf(*item);
        QStyleOptionMenuItem plain = restored(*item, widget);
        if (!layout.twoLines)
            return QProxyStyle::sizeFromContents(type, &plain, size + QSize(layout.indentation, 0), widget);
        plain.text = layout.name;
        const QFont small = detailFont(item->font);
        // Replaces the width passed in: each line is measured in its own font and the wider one
        // decides.
        const int width = std::max(textWidth(item->font, layout.name), textWidth(small, layout.detail));
        const QSize firstLine
            = QProxyStyle::sizeFromContents(type, &plain, QSize(width + layout.indentation, size.height()), widget);
        // A detail font 14 pixels high adds 14 + 2 = 16 pixels, the same sum as detailBand in
        // drawControl.
        return firstLine + QSize(0, QFontMetrics(small).height() + lineGap);
    }

    void drawControl(
        ControlElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const override
    {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (element != CE_MenuItem || !item) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        const ItemLayout layout = layoutOf(*item);
        QStyleOptionMenuItem plain = restored(*item, widget);
        if (!layout.twoLines && layout.indentation == 0) {
            QProxyStyle::drawControl(element, &plain, painter, widget);
            return;
        }

        // Keeps the selection state and the full rectangle, so the highlight spans the indentation
        // and both lines.
        QStyleOptionMenuItem background = plain;
        background.text.clear();
        background.icon = QIcon();
        QProxyStyle::drawControl(element, &background, painter, widget);

        const bool selected = (item->state & State_Selected) && (item->state & State_Enabled);
        const QColor textColour
            = selected ? item->palette.color(QPalette::HighlightedText) : item->palette.color(QPalette::Text);
        QStyleOptionMenuItem line = plain;
        line.state &= ~State_Selected;
        setTextColour(line.palette, textColour);
        // setLeft keeps the right edge, so the line gets narrower rather than running out of the
        // item.
        line.rect.setLeft(item->rect.left() + layout.indentation);
        if (!layout.twoLines) {
            QProxyStyle::drawControl(element, &line, painter, widget);
            return;
        }

        const QFont small = detailFont(item->font);
        const int detailBand = QFontMetrics(small).height() + lineGap;
        line.text = layout.name;
        line.rect.setBottom(item->rect.bottom() - detailBand);
        QProxyStyle::drawControl(element, &line, painter, widget);

        QStyleOptionMenuItem detail = plain;
        detail.state &= ~State_Selected;
        // The icon was already drawn with the name.
        detail.icon = QIcon();
        detail.text = layout.detail;
        detail.font = small;
        detail.fontMetrics = QFontMetrics(small);
        QColor grey = selected ? textColour : item->palette.color(QPalette::PlaceholderText);
        // The placeholder grey is not meant for the highlight background, so a selected item uses
        // its own text colour at 75% opacity.
        if (selected)
            grey.setAlphaF(0.75);
        setTextColour(detail.palette, grey);
        // QRect's bottom is the last row inside it, hence the + 1. For rows 0 to 39 and a band of
        // 16, the name ends at row 23 and the detail starts at row 24.
        detail.rect = QRect(item->rect.left() + layout.indentation, item->rect.bottom() + 1 - detailBand,
            item->rect.width() - layout.indentation, detailBand);
        QProxyStyle::drawControl(element, &detail, painter, widget);
    }

private:
    // The platform style sees the option as QMenu made it.
    static QStyleOptionMenuItem restored(const QStyleOptionMenuItem& item, const QWidget* widget)
    {
        QStyleOptionMenuItem copy = item;
        copy.styleObject = const_cast<QWidget*>(widget);
        return copy;
    }
};

} // namespace

StatusMenu::StatusMenu(QWidget* parent)
    : QMenu(parent)
{
    // A fresh instance of the application's style as the base, owned by the
    // proxy; the proxy belongs to this menu and goes with it.
    auto* style = new StatusMenuStyle(QStyleFactory::create(QApplication::style()->name()));
    // setStyle() does not take ownership, so the parent is what deletes the proxy.
    style->setParent(this);
    setStyle(style);
    setToolTipsVisible(true);
}

QString StatusMenu::literalText(const QString& text)
{
    QString literal = text;
    for (QChar& c : literal) {
        if (c == u'\t' || c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    // Doubling comes last and touches only '&': "R&D\tlab" ends as "R&&D lab".
    return literal.replace(u'&', QStringLiteral("&&"));
}

// With both parts made literal, the line break added here is the only one, and layoutOf splits
// exactly between name and detail. An empty detail still makes a two-line item.
QString StatusMenu::twoLineText(const QString& name, const QString& detail)
{
    return literalText(name) + u'\n' + literalText(detail);
}

void StatusMenu::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const
{
    // The base call comes first, because it fills in the option and would overwrite the action set
    // below.
    QMenu::initStyleOption(option, action);
    option->styleObject = const_cast<QAction*>(action);
}
