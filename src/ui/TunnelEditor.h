#pragma once

#include "model/TunnelConfig.h"
#include "supervision/TunnelManager.h"

#include <QUuid>
#include <QWidget>
#include <optional>

class ElidingLabel;
class IngressCheck;
class QCheckBox;
class QComboBox;
class FieldForm;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;

// The form for one tunnel: creates a new one (its kind chosen first) or edits
// an existing one, whose kind is shown and kept, and which also gets a
// Start/Stop button beside its state. Each kind shows its own fields. Stored
// secrets (a token, a service token) are never read back into the form; an
// empty field keeps them. A tunnel of a kind this version does not know is
// shown, not edited.
class TunnelEditor : public QWidget
{
    Q_OBJECT

public:
    TunnelEditor(TunnelManager& manager, std::optional<TunnelConfig> tunnel, QWidget* parent = nullptr);
    ~TunnelEditor() override;

    const std::optional<TunnelConfig>& tunnel() const { return m_tunnel; }
    // The latest stored record of the same tunnel; what was typed stays.
    void setTunnel(const TunnelConfig& tunnel);

    // The kinds a new tunnel may have, in the chooser's order: those this
    // version runs.
    static QStringList creatableKinds();
    // "token", "quick", "forward", "config", or an unknown kind's own name.
    QString kind() const;
    // For a new tunnel; an existing one keeps its kind.
    void setKind(const QString& kind);

    void load();
    void save();
    bool canSave() const;
    // Why what was typed cannot be saved, in words; empty when it can or
    // when a field the kind needs is still empty.
    QString inputProblem() const;

    bool isTokenRevealed() const { return m_revealToken; }
    bool isSecretRevealed() const { return m_revealSecret; }
    bool isSavedFeedbackShown() const { return m_savedFeedback; }
    bool isTokenWarningShown() const;
    // Why the latest save failed, as shown beside the save button; empty when it did not.
    QString saveError() const;
    bool isSaving() const { return m_saving; }
    bool areOptionsShown() const;

    // Narrow white space only (space separators and tab): line breaks stay.
    static QString trimmedNarrow(const QString& text);

    static constexpr int savedFeedbackMs = 1500;
    // Narrower than this, each label goes above its field.
    static constexpr int wrapRowsBelow = 380;

Q_SIGNALS:
    // The record went to the manager. A receiver may replace this editor (a
    // new tunnel becomes an edited one); it is deleted later, not at once.
    void saved(const QUuid& id);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildForm(FieldForm* form);
    void buildOptions(QWidget* content);
    void showKind();
    void refresh();
    void refreshRunState();
    void toggleReveal();
    void toggleRevealSecret();
    void setOptionsShown(bool shown);
    void browseConfigFile();
    void runOrStop();
    // The record as the fields have it, and the secret to store with it
    // (none: the keyring is not asked; for an existing tunnel, the stored one stays).
    TunnelConfig recordFromFields() const;
    std::optional<QString> secretFromFields() const;
    void checkThenStore();
    void store();
    void showSavedFeedback();
    void finishSave(const QUuid& id, const std::optional<QString>& error);
    void showCheckFailure(const std::optional<QString>& failure);
    void hideSavedFeedback();

    TunnelManager& m_manager;
    std::optional<TunnelConfig> m_tunnel;
    const bool m_known; // a kind this version edits
    bool m_revealToken = false;
    bool m_revealSecret = false;
    bool m_savedFeedback = false;
    bool m_saving = false; // a save is waiting for the check or the keyring

    QScrollArea* m_scroll;
    QLabel* m_header;
    FieldForm* m_form;
    FieldForm* m_optionsForm;
    QComboBox* m_kindChooser = nullptr; // a new tunnel's
    QLabel* m_kindText = nullptr; // an existing tunnel's
    QLineEdit* m_nameField;
    QLabel* m_hostnameLabel;
    QLineEdit* m_hostnameField;
    QWidget* m_tokenRow;
    QLineEdit* m_tokenField;
    QToolButton* m_revealButton;
    QLineEdit* m_urlField;
    QLineEdit* m_listenField;
    QLabel* m_listenHint;
    QLineEdit* m_clientIdField;
    QWidget* m_secretRow;
    QLineEdit* m_clientSecretField;
    QToolButton* m_revealSecretButton;
    QWidget* m_configRow;
    QLineEdit* m_configField;
    QPushButton* m_browseButton;
    QLabel* m_checkText;
    QCheckBox* m_startOnLaunchBox;
    QToolButton* m_optionsToggle;
    QWidget* m_options;
    QComboBox* m_protocolBox;
    QComboBox* m_ipVersionBox;
    int m_loadedProtocol = -1; // the options as loaded: unchanged, the record's values stay
    int m_loadedIpVersion = -1;
    QLabel* m_explanation;
    QLabel* m_inputProblem;
    QWidget* m_warning;
    QLabel* m_warningText;
    QPushButton* m_runButton = nullptr;
    ElidingLabel* m_stateText = nullptr;
    QHBoxLayout* m_stateRow; // holds the state text where the window is narrow
    QHBoxLayout* m_buttonRow;
    QLabel* m_savedLabel;
    QLabel* m_saveError;
    QPropertyAnimation* m_savedFade;
    QPushButton* m_saveButton;
    IngressCheck* m_ingressCheck;
    // Only while shown with a countdown in the state text: nothing ticks at idle.
    QTimer* m_countdownTimer;
};
