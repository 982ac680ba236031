/*
 * Shows a caption shortened in the middle when it exceeds its width or line limit. A new text or a
 * resize runs elide(), which works from the stored full text, so widening the label brings back
 * what was cut. fits() decides both whether to cut and how much.
 */
#include "ui/ElidingLabel.h"

#include <QFontMetrics>
#include <QResizeEvent>
#include <algorithm>
#include <limits>

ElidingLabel::ElidingLabel(int maxLines, QWidget* parent)
    : QLabel(parent)
    , m_maxLines(maxLines)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setMaximumHeight(maxLines * QFontMetrics(font()).lineSpacing() + 2);
}

void ElidingLabel::setFullText(const QString& text, qsizetype keptEnd)
{
    if (text == m_fullText && keptEnd == m_keptEnd)
        return;
    m_fullText = text;
    // Keeps first() and last() in elide() within range: a keptEnd of 10 for 4 characters becomes
    // 4.
    m_keptEnd = std::clamp<qsizetype>(keptEnd, 0, text.size());
    setToolTip(text);
    setAccessibleName(text);
    elide();
}

bool ElidingLabel::fits(const QString& text, int width) const
{
    const QFontMetrics metrics(font());
    const QRect bounds = metrics.boundingRect(
        QRect(0, 0, width, std::numeric_limits<int>::max() / 2), Qt::TextWordWrap | Qt::AlignLeft, text);
    return bounds.width() <= width && bounds.height() <= m_maxLines * metrics.lineSpacing();
}

void ElidingLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidingLabel::elide()
{
    const int width = contentsRect().width();
    if (width <= 0 || fits(m_fullText, width)) {
        setText(m_fullText);
        return;
    }
    // The most characters kept of the part that may be cut, its end getting
    // the larger half; the kept end follows whole.
    const QStringView cuttable = QStringView(m_fullText).first(m_fullText.size() - m_keptEnd);
    const QStringView end = QStringView(m_fullText).last(m_keptEnd);
    const auto cut = [cuttable, end](qsizetype kept) {
        qsizetype head = kept / 2;
        qsizetype tail = kept - head;
        // A surrogate pair split by the cut loses its remaining half too.
        if (head > 0 && cuttable.at(head - 1).isHighSurrogate())
            --head;
        if (tail > 0 && cuttable.at(cuttable.size() - tail).isLowSurrogate())
            --tail;
        QString result = cuttable.first(head).toString();
        result += u'\u2026';
        result += cuttable.last(tail);
        result += end;
        return result;
    };
    qsizetype low = 0;
    qsizetype high = cuttable.size();
    while (low < high) {
        // Rounds up so the search ends: at low 4 and high 5, rounding down would try 4 forever if
        // it fits. If nothing fits, low stays 0, leaving the ellipsis and the kept end.
        const qsizetype middle = (low + high + 1) / 2;
        if (fits(cut(middle), width))
            low = middle;
        else
            high = middle - 1;
    }
    setText(cut(low));
}
