/*
 * Supplies the colours, fonts, icons and small text helpers the widgets draw with. Fonts and the
 * default icon tint are derived from the application's current settings on each call, so nothing
 * is cached here.
 */
#include "ui/UiStyle.h"

#include "model/StateColor.h"
#include "model/TunnelState.h"
#include "ui/TintedIconEngine.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QPalette>

namespace UiStyle {

QColor green()
{
    return QColor(StateColor::green);
}

QColor red()
{
    return QColor(StateColor::red);
}

QColor orange()
{
    return QColor(StateColor::orange);
}

QColor secondary(const QPalette& palette)
{
    // Halfway between text and background reads as muted on light and dark themes alike.
    const QColor text = palette.color(QPalette::WindowText);
    const QColor base = palette.color(QPalette::Window);
    // Six parts text to four parts background per channel: black on white gives (0 * 6 + 255 * 4)
    // / 10 = 102.
    return QColor((text.red() * 6 + base.red() * 4) / 10, (text.green() * 6 + base.green() * 4) / 10,
        (text.blue() * 6 + base.blue() * 4) / 10);
}

QColor stateColor(const TunnelState& state, const QPalette& palette)
{
    switch (state.kind()) {
    case TunnelState::Kind::Connected:
        return green();
    case TunnelState::Kind::Failed:
        return red();
    case TunnelState::Kind::Starting:
    case TunnelState::Kind::Reconnecting:
    case TunnelState::Kind::Stopping:
        return orange();
    case TunnelState::Kind::Stopped:
        break;
    }
    QColor faint = secondary(palette);
    // Stopped is the only kind that breaks out of the switch; its muted colour is thinned further
    // to 40% opacity.
    faint.setAlphaF(0.4f);
    return faint;
}

QColor logLineColor(const QString& line, const QPalette& palette)
{
    // The first match wins, so a line holding both " ERR " and " WRN " is red.
    if (line.contains(u" ERR ") || line.startsWith(u"\u2716\uFE0E"))
        return red();
    if (line.contains(u" WRN "))
        return orange();
    if (line.contains(u"Registered tunnel connection"))
        return green();
    return palette.color(QPalette::Text);
}

QFont captionFont()
{
    QFont font = QApplication::font();
    // A 10 point application font gives an 8.5 point caption.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

QFont headlineFont()
{
    QFont font = QApplication::font();
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont titleFont()
{
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 1.35);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont monospaceFont(qreal pointSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    // The default of -1, like zero, keeps the system font's own size.
    if (pointSize > 0)
        font.setPointSizeF(pointSize);
    return font;
}

QIcon icon(const QString& name, const QColor& color)
{
    const QColor tint = color.isValid() ? color : QApplication::palette().color(QPalette::ButtonText);
    // The QIcon takes ownership of the engine.
    return QIcon(new TintedIconEngine(QStringLiteral(":/ui/icons/%1.svg").arg(name), tint));
}

QString richTextWithCode(const QString& text)
{
    QString html;
    bool inCode = false;
    // Splitting at backticks makes every second part code: "run `x` now" yields "run ", "x" and "
    // now", with only "x" wrapped. After an unpaired backtick the rest counts as code.
    for (const QString& part : text.split(QLatin1Char('`'))) {
        if (inCode)
            html += QStringLiteral("<code>%1</code>").arg(part.toHtmlEscaped());
        else
            html += part.toHtmlEscaped();
        inCode = !inCode;
    }
    return html;
}

void setForeground(QLabel* label, const QColor& color)
{
    // Works on a copy of the label's palette, so its other colours are kept.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}

} // namespace UiStyle
