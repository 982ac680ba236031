#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

class QLabel;
class QPalette;
class TunnelState;

// The look shared by the Settings and Logs windows: state colours, the text
// styles (caption, headline, title, monospaced) and our own icons.
namespace UiStyle {

QColor green();
QColor red();
QColor orange();
// Muted text (hostnames, explanations, state texts).
QColor secondary(const QPalette& palette);

// Green when connected, red when failed, orange while busy, a faint grey when stopped.
QColor stateColor(const TunnelState& state, const QPalette& palette);
// A log line's: red for errors and our own failure lines, orange for warnings,
// green for registered connections, else the palette's text colour.
QColor logLineColor(const QString& line, const QPalette& palette);

QFont captionFont();
QFont headlineFont();
QFont titleFont();
QFont monospaceFont(qreal pointSize = -1);

// One of the icons under :/ui/icons/ by file stem ("plus", "eye-slash", …),
// drawn in `color`, or in the palette's button-text colour when none is given.
QIcon icon(const QString& name, const QColor& color = QColor());

// Inline `code` in a fixed texts becomes a monospaced span; everything else is escaped.
QString richTextWithCode(const QString& text);

void setForeground(QLabel* label, const QColor& color);

} // namespace UiStyle
