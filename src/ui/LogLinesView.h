#pragma once

#include <QFontMetrics>
#include <QListView>
#include <deque>

// The list of log lines: rows built on demand at one uniform size, a margin
// around them, and the selected lines copied with the standard Copy key.
// The uniform row width is that of the widest line held, so the horizontal
// scroll range fits every line. It is followed as rows come and go: lines
// arrive at the bottom and leave at the top, so a queue of the lines that are
// wider than every line after them holds the widest at its front, and each
// line is measured once, whatever the length of the log.
class LogLinesView : public QListView
{
    Q_OBJECT

public:
    explicit LogLinesView(QWidget* parent = nullptr);

    static constexpr int margin = 12;

    void setModel(QAbstractItemModel* model) override;

    // The text width of the widest line in the model, in the view's font.
    int widestLineWidth() const { return m_widest.empty() ? 0 : m_widest.front().width; }

    // The selected lines in log order, one per line.
    QString selectedText() const;
    void copySelection() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    struct Width
    {
        qint64 line; // counted from the first row ever seen
        int width;
    };

    void measureAll();
    void measureRows(int first, int last);
    void forgetRows(int first, int last);
    int lineWidth(const QFontMetrics& metrics, const QString& line) const;

    // In a fixed-pitch font every printable ASCII character has this advance, so
    // such a line (nearly every cloudflared line) is measured without shaping it;
    // 0 when the font does not keep to that.
    qreal m_asciiAdvance = 0;

    std::deque<Width> m_widest; // widths strictly decreasing, lines increasing
    qint64 m_firstLine = 0; // the count of row 0
    int m_rows = 0;
};
