#pragma once

#include <QLabel>
#include <QString>

// A plain-text caption of at most a few lines: its whole text when that fits
// the width, else the text cut in the middle, so that its start and its end
// (a countdown, say) both stay in view. The whole text is its tooltip.
class ElidingLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidingLabel(int maxLines, QWidget* parent = nullptr);

    // The last `keptEnd` characters are never cut.
    void setFullText(const QString& text, qsizetype keptEnd = 0);
    QString fullText() const { return m_fullText; }
    // Whether `text` fits in the lines at `width` as the label wraps it.
    bool fits(const QString& text, int width) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    int m_maxLines;
    QString m_fullText;
    qsizetype m_keptEnd = 0;
};
