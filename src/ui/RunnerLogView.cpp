/*
 * Puts a runner's log above a bar with its state and two buttons, and ties them together by
 * signals. The model reports each sync, and a changed row count scrolls the list to its last row;
 * a state change rewrites the label. The runner is held by a guarded pointer: once it is gone,
 * copying yields empty text and clearing does nothing.
 */
#include "ui/RunnerLogView.h"

#include "supervision/TunnelRunner.h"
#include "ui/LogLinesModel.h"
#include "ui/LogLinesView.h"
#include "ui/UiStyle.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

RunnerLogView::RunnerLogView(TunnelRunner* runner, QWidget* parent)
    : QWidget(parent)
    , m_runner(runner)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_model = new LogLinesModel(runner, this);
    m_lines = new LogLinesView(this);
    m_lines->setObjectName(QStringLiteral("logLines"));
    m_lines->setAccessibleName(tr("Log"));
    m_lines->setFont(UiStyle::monospaceFont(11));
    m_lines->setModel(m_model);
    layout->addWidget(m_lines, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(10, 10, 10, 10);
    m_stateLabel = new QLabel(this);
    m_stateLabel->setObjectName(QStringLiteral("state"));
    m_stateLabel->setTextFormat(Qt::PlainText);
    m_stateLabel->setFont(UiStyle::captionFont());
    m_stateLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred); // one line, cut rather than widen
    UiStyle::setForeground(m_stateLabel, UiStyle::secondary(m_stateLabel->palette()));
    bar->addWidget(m_stateLabel, 1);
    m_copyButton = new QPushButton(tr("Copy"), this);
    m_copyButton->setAccessibleName(m_copyButton->text());
    bar->addWidget(m_copyButton);
    m_clearButton = new QPushButton(tr("Clear"), this);
    m_clearButton->setAccessibleName(m_clearButton->text());
    bar->addWidget(m_clearButton);
    layout->addLayout(bar);

    setTabOrder(m_lines, m_copyButton);
    setTabOrder(m_copyButton, m_clearButton);

    connect(m_copyButton, &QPushButton::clicked, this, &RunnerLogView::copyAll);
    connect(m_clearButton, &QPushButton::clicked, this, &RunnerLogView::clear);
    // A sync that leaves the number of rows unchanged does not scroll here.
    connect(m_model, &LogLinesModel::synced, this, [this](int rows, int previousRows) {
        if (rows != previousRows)
            scrollToNewest();
    });
    // A null runner is allowed, but connect() would warn about a null sender.
    if (runner)
        connect(runner, &TunnelRunner::stateChanged, this, &RunnerLogView::refreshState);
    refreshState();
}

// Takes the whole log from the runner, whatever is selected in the list. Newlines stand between
// the lines only: "a" and "b" give "a\nb".
void RunnerLogView::copyAll()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_runner ? m_runner->log().lines().join(QLatin1Char('\n')) : QString());
}

// Empties the log at its source, the runner, and leaves the rows on screen to the model.
void RunnerLogView::clear()
{
    if (m_runner)
        m_runner->setLogLines({});
}

// Rows count from 0, so with 5 rows the target is row 4; an empty log has no row to scroll to.
void RunnerLogView::scrollToNewest()
{
    const int rows = m_model->rowCount();
    if (rows > 0)
        m_lines->scrollTo(m_model->index(rows - 1), QAbstractItemView::PositionAtBottom);
}

void RunnerLogView::refreshState()
{
    m_stateLabel->setText(m_runner ? m_runner->state().label() : QString());
}

void RunnerLogView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Later shows leave the scroll position as it was.
    if (m_hasAppeared)
        return;
    m_hasAppeared = true;
    scrollToNewest();
    // The viewport gets its final height once the window's layout settles.
    QTimer::singleShot(0, this, &RunnerLogView::scrollToNewest);
}
