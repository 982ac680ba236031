#pragma once

#include "supervision/TunnelRunner.h"

#include <QPointer>
#include <QWidget>

class LogLinesModel;
class LogLinesView;
class QLabel;
class QPushButton;

// One runner's live log: coloured monospaced lines that stay scrolled to the
// newest one whenever the number of lines changes, the tunnel's state, and
// "Copy" / "Clear".
class RunnerLogView : public QWidget
{
    Q_OBJECT

public:
    explicit RunnerLogView(TunnelRunner* runner, QWidget* parent = nullptr);

    TunnelRunner* runner() const { return m_runner; }

    void copyAll();
    void clear();
    void scrollToNewest();

    LogLinesView* lines() const { return m_lines; }
    LogLinesModel* model() const { return m_model; }
    QLabel* stateLabel() const { return m_stateLabel; }
    QPushButton* copyButton() const { return m_copyButton; }
    QPushButton* clearButton() const { return m_clearButton; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshState();

    QPointer<TunnelRunner> m_runner;
    LogLinesModel* m_model;
    LogLinesView* m_lines;
    QLabel* m_stateLabel;
    QPushButton* m_copyButton;
    QPushButton* m_clearButton;
    bool m_hasAppeared = false;
};
