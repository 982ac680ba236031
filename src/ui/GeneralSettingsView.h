#pragma once

#include "supervision/TunnelManager.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The "General" tab: where cloudflared lives (typed, browsed or detected, with
// a live found / not-found line), the task-bar switch, opening at login and
// desktop notifications.
// Its only state of its own is what the login switch shows and the last
// login-item error; the path and the task-bar preference live in the manager.
class GeneralSettingsView : public QWidget
{
    Q_OBJECT

public:
    explicit GeneralSettingsView(TunnelManager* manager, QWidget* parent = nullptr);

    bool launchAtLogin() const { return m_launchAtLogin; }
    std::optional<QString> loginError() const { return m_loginError; }
    bool showsCloudflaredFound() const { return m_found; }

    void browse();
    void detect();

    // The folder the open dialog starts in, for the path the user has now.
    static QString browseStartFolder(const QString& currentPath);
    // Whether the task-bar switch can do anything on this windowing platform.
    static bool taskBarSwitchWorks(const QString& platformName);
    // Enables the task-bar switch, or disables it with a word why; called with
    // the running platform at construction.
    void applyPlatform(const QString& platformName);

    QLineEdit* pathField() const { return m_pathField; }
    QLabel* statusText() const { return m_statusText; }
    QPushButton* browseButton() const { return m_browseButton; }
    QPushButton* detectButton() const { return m_detectButton; }
    QCheckBox* taskBarSwitch() const { return m_taskBarSwitch; }
    QLabel* taskBarUnavailableText() const { return m_taskBarUnavailableText; }
    QCheckBox* loginSwitch() const { return m_loginSwitch; }
    QLabel* loginErrorText() const { return m_loginErrorText; }
    QCheckBox* notificationsSwitch() const { return m_notificationsSwitch; }
    QCheckBox* restartSwitch() const { return m_restartSwitch; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void followManager();
    void refreshStatusLine();
    void setLaunchAtLogin(bool launches);
    void launchAtLoginChanged(bool launches);

    QPointer<TunnelManager> m_manager;
    bool m_launchAtLogin = false;
    std::optional<QString> m_loginError;
    bool m_found = false;
    bool m_hasAppeared = false;

    QLineEdit* m_pathField;
    QPushButton* m_browseButton;
    QPushButton* m_detectButton;
    QLabel* m_statusIcon;
    QLabel* m_statusText;
    QCheckBox* m_taskBarSwitch;
    QLabel* m_taskBarUnavailableText;
    QCheckBox* m_loginSwitch;
    QLabel* m_loginErrorText;
    QCheckBox* m_notificationsSwitch;
    QCheckBox* m_restartSwitch;
};
