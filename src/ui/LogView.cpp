/*
 * Keeps three things in step: the manager's list of tunnels, the id in m_selection and the single
 * RunnerLogView on screen. A change in the list, a pick by the user and a first show with nothing
 * selected lead to refreshRunnerView(), which looks up the runner for the id and replaces the log
 * view unless it already shows that runner. Where the code moves the picker itself, the picker's
 * signals are blocked, so that a rebuild of the list can't pass for a choice.
 */
#include "ui/LogView.h"

#include "model/Text.h"
#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"
#include "ui/RunnerLogView.h"
#include "ui/UiStyle.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

LogView::LogView(TunnelManager& manager, std::optional<QUuid> initialSelection, QWidget* parent)
    : QWidget(parent)
    , m_manager(manager)
    , m_selection(initialSelection)
{
    setMinimumSize(560, 320);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_emptyLabel = new QLabel(tr("No tunnels configured"), this);
    m_emptyLabel->setObjectName(QStringLiteral("noTunnels"));
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    UiStyle::setForeground(m_emptyLabel, UiStyle::secondary(m_emptyLabel->palette()));
    layout->addWidget(m_emptyLabel, 1);

    m_content = new QWidget(this);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 12, 12, 12);
    bar->setSpacing(8);
    auto* pickerLabel = new QLabel(tr("Tunnel"), m_content);
    m_picker = new QComboBox(m_content);
    m_picker->setObjectName(QStringLiteral("tunnelPicker"));
    m_picker->setAccessibleName(tr("Tunnel"));
    m_picker->setMaximumWidth(pickerMaxWidth);
    m_picker->setMinimumContentsLength(16);
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    pickerLabel->setBuddy(m_picker);
    bar->addWidget(pickerLabel);
    bar->addWidget(m_picker, 1);
    bar->addStretch(1);
    column->addLayout(bar);
    auto* divider = new QFrame(m_content);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);
    m_logArea = new QVBoxLayout;
    m_logArea->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_logArea, 1);
    layout->addWidget(m_content, 1);

    // Index -1 means that no item is current. It is ignored, so an emptied picker does not choose
    // a tunnel.
    connect(m_picker, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            setSelection(m_picker->itemData(index).value<QUuid>());
    });
    connect(&manager, &TunnelManager::tunnelsChanged, this, &LogView::followManager);
    // The signal reports only later changes; the tunnels already there are filled in by this call.
    followManager();
}

// An id that no item holds makes findData() return -1: the picker then shows no choice while
// m_selection keeps the id.
void LogView::setSelection(std::optional<QUuid> selection)
{
    m_selection = selection;
    {
        // Without the blocker the new index would come back here through the picker's signal.
        const QSignalBlocker blocker(m_picker);
        m_picker->setCurrentIndex(m_selection ? m_picker->findData(QVariant::fromValue(*m_selection)) : -1);
    }
    refreshRunnerView();
}

void LogView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_hasAppeared)
        return;
    // Only the first show picks a default, so a selection cleared later stays cleared when the
    // view is shown again.
    m_hasAppeared = true;
    if (!m_selection && !m_manager.tunnels().isEmpty())
        setSelection(m_manager.tunnels().first().id);
}

void LogView::followManager()
{
    const QList<TunnelConfig>& tunnels = m_manager.tunnels();
    m_emptyLabel->setVisible(tunnels.isEmpty());
    m_content->setVisible(!tunnels.isEmpty());
    {
        // clear() and the first addItem() both move the current index. Unblocked, adding the first
        // tunnel would overwrite m_selection with its id before the old choice is looked up.
        const QSignalBlocker blocker(m_picker);
        m_picker->clear();
        for (const TunnelConfig& tunnel : tunnels)
            m_picker->addItem(Text::isolated(tunnel.name), QVariant::fromValue(tunnel.id));
        // A tunnel deleted meanwhile matches no choice.
        m_picker->setCurrentIndex(m_selection ? m_picker->findData(QVariant::fromValue(*m_selection)) : -1);
    }
    refreshRunnerView();
}

void LogView::refreshRunnerView()
{
    TunnelRunner* runner = m_selection ? m_manager.runner(*m_selection) : nullptr;
    if (m_runnerView && runner && m_shownRunner == runner)
        return;
    if (m_runnerView) {
        m_logArea->removeWidget(m_runnerView);
        m_runnerView->hide();
        // The old view is hidden at once but destroyed from the event loop, so a call still
        // running inside it can finish.
        m_runnerView->deleteLater();
        m_runnerView = nullptr;
    }
    m_shownRunner = runner;
    if (!runner)
        return;
    m_runnerView = new RunnerLogView(runner, m_content);
    m_logArea->addWidget(m_runnerView, 1);
    // Each replacement is a new widget, so its place after the picker has to be set again.
    setTabOrder(m_picker, m_runnerView);
}
