/*
 * Declares a page that holds its choice as a tunnel id and derives the runner and its log view
 * from it, so the id may outlast the tunnel it names.
 */
#pragma once

#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"
#include "ui/RunnerLogView.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <optional>

class QComboBox;
class QLabel;
class QVBoxLayout;

// The Logs window's content: a tunnel picker above the selected runner's log.
class LogView : public QWidget
{
    Q_OBJECT

public:
    LogView(TunnelManager& manager, std::optional<QUuid> initialSelection, QWidget* parent = nullptr);

    static constexpr int pickerMaxWidth = 280;

    std::optional<QUuid> selection() const { return m_selection; }
    void setSelection(std::optional<QUuid> selection);

    QComboBox* picker() const { return m_picker; }
    // nullptr while nothing is shown below the divider.
    RunnerLogView* runnerLogView() const { return m_runnerView; }
    QLabel* emptyLabel() const { return m_emptyLabel; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void followManager();
    void refreshRunnerView();

    // Held by reference: the manager must outlive this widget.
    TunnelManager& m_manager;
    std::optional<QUuid> m_selection;
    bool m_hasAppeared = false;

    QLabel* m_emptyLabel;
    QWidget* m_content;
    QComboBox* m_picker;
    QVBoxLayout* m_logArea;
    // Both pointers turn null when their object is destroyed, so refreshRunnerView() can't mistake
    // a new runner for a deleted one at the same address.
    QPointer<RunnerLogView> m_runnerView;
    QPointer<TunnelRunner> m_shownRunner;
};
