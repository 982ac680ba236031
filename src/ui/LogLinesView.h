#pragma once

#include <QListView>

// The list of log lines: rows built on demand at one uniform height, a margin
// around them, and the selected lines copied with the standard Copy key.
class LogLinesView : public QListView
{
    Q_OBJECT

public:
    explicit LogLinesView(QWidget* parent = nullptr);

    static constexpr int margin = 12;

    // The selected lines in log order, one per line.
    QString selectedText() const;
    void copySelection() const;
};
