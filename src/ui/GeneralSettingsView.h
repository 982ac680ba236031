#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class CloudflaredVersion;
class Preferences;

// The "General" tab: where cloudflared lives (typed, browsed or detected, with
// a live found / not-found line), the task-bar switch, opening at login and
// desktop notifications.
// Its only state of its own is what the login switch shows and the last
// login-item error; the path and the switches live in the preferences, and a
// change they could not store shows its reason in red beside its control.
class GeneralSettingsView : public QWidget
{
    Q_OBJECT

public:
    explicit GeneralSettingsView(Preferences& preferences, QWidget* parent = nullptr);

    bool launchAtLogin() const { return m_launchAtLogin; }
    std::optional<QString> loginError() const { return m_loginError; }
    bool showsCloudflaredFound() const { return m_found; }

    void browse();
    void detect();

    // Shows the version of the cloudflared at the path (asked when the tab
    // is first shown), and a newer one a child has reported, under the status line.
    void showVersionFrom(CloudflaredVersion& version);

    // The folder the open dialog starts in, for the path the user has now.
    static QString browseStartFolder(const QString& currentPath);
    // Whether the task-bar switch can do anything on this windowing platform.
    static bool taskBarSwitchWorks(const QString& platformName);
    // Enables the task-bar switch, or disables it with a word why; called with
    // the running platform at construction.
    void applyPlatform(const QString& platformName);

    QLineEdit* pathField() const { return m_pathField; }
    QLabel* statusText() const { return m_statusText; }
    QLabel* pathErrorText() const { return m_pathErrorText; }
    QLabel* versionText() const { return m_versionText; }
    QPushButton* browseButton() const { return m_browseButton; }
    QPushButton* detectButton() const { return m_detectButton; }
    QCheckBox* taskBarSwitch() const { return m_taskBarSwitch; }
    QLabel* taskBarUnavailableText() const { return m_taskBarUnavailableText; }
    QLabel* taskBarErrorText() const { return m_taskBarErrorText; }
    QCheckBox* loginSwitch() const { return m_loginSwitch; }
    QLabel* loginErrorText() const { return m_loginErrorText; }
    QCheckBox* notificationsSwitch() const { return m_notificationsSwitch; }
    QLabel* notificationsErrorText() const { return m_notificationsErrorText; }
    QCheckBox* restartSwitch() const { return m_restartSwitch; }
    QLabel* restartErrorText() const { return m_restartErrorText; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void followPreferences();
    void refreshStatusLine();
    void refreshVersionLine();
    // Shows a failed write beside the control it came from, and the control
    // back at the value still stored; hides an earlier failure on success.
    void showWrite(QLabel* errorText, const std::optional<QString>& failure);
    void setCloudflaredPath(const QString& path);
    void setLaunchAtLogin(bool launches);
    void launchAtLoginChanged(bool launches);

    Preferences& m_preferences;
    bool m_launchAtLogin = false;
    std::optional<QString> m_loginError;
    bool m_found = false;
    bool m_hasAppeared = false;

    QLineEdit* m_pathField;
    QPushButton* m_browseButton;
    QPushButton* m_detectButton;
    QLabel* m_statusIcon;
    QLabel* m_statusText;
    QLabel* m_pathErrorText;
    QLabel* m_versionText;
    QPointer<CloudflaredVersion> m_version;
    QCheckBox* m_taskBarSwitch;
    QLabel* m_taskBarUnavailableText;
    QLabel* m_taskBarErrorText;
    QCheckBox* m_loginSwitch;
    QLabel* m_loginErrorText;
    QCheckBox* m_notificationsSwitch;
    QLabel* m_notificationsErrorText;
    QCheckBox* m_restartSwitch;
    QLabel* m_restartErrorText;
};
