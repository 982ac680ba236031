#pragma once

#include "model/TunnelConfig.h"
#include "supervision/TunnelManager.h"

#include <QUuid>
#include <QWidget>
#include <optional>

class ElidingLabel;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPropertyAnimation;
class QPushButton;
class QTimer;
class QToolButton;

// The form for one tunnel: creates a new one (no tunnel given) or edits an
// existing one, which also gets a Start/Stop button beside its state. The
// stored token is never read back into the form; an empty token field keeps it.
class TunnelEditor : public QWidget
{
    Q_OBJECT

public:
    TunnelEditor(TunnelManager& manager, std::optional<TunnelConfig> tunnel, QWidget* parent = nullptr);

    const std::optional<TunnelConfig>& tunnel() const { return m_tunnel; }
    // The latest stored record of the same tunnel; what was typed stays.
    void setTunnel(const TunnelConfig& tunnel);

    void load();
    void save();
    bool canSave() const;

    bool isTokenRevealed() const { return m_revealToken; }
    bool isSavedFeedbackShown() const { return m_savedFeedback; }
    bool isTokenWarningShown() const;
    // Why the latest save failed, as shown beside the save button; empty when it did not.
    QString saveError() const;
    bool isSaving() const { return m_saving; }

    // Narrow white space only (space separators and tab): line breaks stay.
    static QString trimmedNarrow(const QString& text);

    static constexpr int savedFeedbackMs = 1500;

Q_SIGNALS:
    // The record went to the manager. A receiver may replace this editor (a
    // new tunnel becomes an edited one); it is deleted later, not at once.
    void saved(const QUuid& id);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();
    void refreshRunState();
    void toggleReveal();
    void runOrStop();
    void showSavedFeedback();
    void finishSave(const QUuid& id, const std::optional<QString>& error);
    void hideSavedFeedback();

    TunnelManager& m_manager;
    std::optional<TunnelConfig> m_tunnel;
    bool m_revealToken = false;
    bool m_savedFeedback = false;
    bool m_saving = false; // a save is waiting for the keyring

    QLabel* m_header;
    QLineEdit* m_nameField;
    QLineEdit* m_hostnameField;
    QLineEdit* m_tokenField;
    QToolButton* m_revealButton;
    QCheckBox* m_startOnLaunchBox;
    QLabel* m_explanation;
    QWidget* m_warning;
    QLabel* m_warningText;
    QPushButton* m_runButton = nullptr;
    ElidingLabel* m_stateText = nullptr;
    QLabel* m_savedLabel;
    QLabel* m_saveError;
    QPropertyAnimation* m_savedFade;
    QPushButton* m_saveButton;
    // Only while shown with a countdown in the state text: nothing ticks at idle.
    QTimer* m_countdownTimer;
};
