#include "ui/GeneralSettingsView.h"

#include "platform/Autostart.h"
#include "platform/Posix.h"
#include "supervision/CloudflaredLocator.h"
#include "supervision/TunnelManager.h"
#include "ui/UiStyle.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

QLabel* caption(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFont(UiStyle::captionFont());
    label->setWordWrap(true);
    return label;
}

} // namespace

GeneralSettingsView::GeneralSettingsView(TunnelManager* manager, QWidget* parent)
    : QWidget(parent)
    , m_manager(manager)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* location = new QGroupBox(this);
    auto* locationForm = new QFormLayout(location);
    locationForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    auto* pathRow = new QHBoxLayout;
    m_pathField = new QLineEdit(location);
    m_pathField->setObjectName(QStringLiteral("cloudflaredPath"));
    m_pathField->setFont(UiStyle::monospaceFont(QFont().pointSizeF()));
    m_pathField->setAccessibleName(tr("cloudflared path"));
    pathRow->addWidget(m_pathField, 1);
    m_browseButton = new QPushButton(tr("Browse…"), location);
    m_browseButton->setAccessibleName(m_browseButton->text());
    pathRow->addWidget(m_browseButton);
    m_detectButton = new QPushButton(tr("Detect"), location);
    m_detectButton->setAccessibleName(m_detectButton->text());
    pathRow->addWidget(m_detectButton);
    auto* pathLabel = new QLabel(tr("cloudflared path"), location);
    pathLabel->setBuddy(m_pathField);
    locationForm->addRow(pathLabel, pathRow);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    m_statusIcon = new QLabel(location);
    statusRow->addWidget(m_statusIcon, 0, Qt::AlignVCenter);
    m_statusText = caption(location);
    m_statusText->setObjectName(QStringLiteral("cloudflaredStatus"));
    m_statusText->setTextFormat(Qt::RichText);
    m_statusText->setWordWrap(false);
    m_statusText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    statusRow->addWidget(m_statusText, 1);
    locationForm->addRow(QString(), statusRow);
    layout->addWidget(location);

    auto* presence = new QGroupBox(this);
    auto* presenceColumn = new QVBoxLayout(presence);
    m_taskBarSwitch = new QCheckBox(tr("Show in the task bar and Alt+Tab"), presence);
    m_taskBarSwitch->setObjectName(QStringLiteral("showInTaskBar"));
    m_taskBarSwitch->setAccessibleName(m_taskBarSwitch->text());
    auto* taskBarRow = new QHBoxLayout;
    taskBarRow->setSpacing(12);
    taskBarRow->addWidget(m_taskBarSwitch);
    m_taskBarUnavailableText = caption(presence);
    m_taskBarUnavailableText->setObjectName(QStringLiteral("showInTaskBarUnavailable"));
    m_taskBarUnavailableText->setTextFormat(Qt::PlainText);
    UiStyle::setForeground(m_taskBarUnavailableText, UiStyle::secondary(m_taskBarUnavailableText->palette()));
    m_taskBarUnavailableText->setText(tr("Not available on Wayland: it lets no program leave the task bar."));
    m_taskBarUnavailableText->hide();
    taskBarRow->addWidget(m_taskBarUnavailableText, 1);
    presenceColumn->addLayout(taskBarRow);
    auto* explanation = caption(presence);
    explanation->setTextFormat(Qt::PlainText);
    UiStyle::setForeground(explanation, UiStyle::secondary(explanation->palette()));
    explanation->setText(tr("Handy when the tray is hidden or full: some desktops show no tray icons at all. "
                            "Right-click the task-bar entry to stop tunnels or open the log."));
    presenceColumn->addWidget(explanation);
    presenceColumn->addSpacing(6);
    m_loginSwitch = new QCheckBox(tr("Open Pipewick at login"), presence);
    m_loginSwitch->setObjectName(QStringLiteral("launchAtLogin"));
    m_loginSwitch->setAccessibleName(m_loginSwitch->text());
    presenceColumn->addWidget(m_loginSwitch);
    m_loginErrorText = caption(presence);
    m_loginErrorText->setObjectName(QStringLiteral("loginError"));
    m_loginErrorText->setTextFormat(Qt::PlainText);
    UiStyle::setForeground(m_loginErrorText, UiStyle::red());
    m_loginErrorText->hide();
    presenceColumn->addWidget(m_loginErrorText);
    m_notificationsSwitch = new QCheckBox(tr("Notify me when a tunnel fails or loses its connection"), presence);
    m_notificationsSwitch->setObjectName(QStringLiteral("notifications"));
    m_notificationsSwitch->setAccessibleName(m_notificationsSwitch->text());
    presenceColumn->addWidget(m_notificationsSwitch);
    m_restartSwitch = new QCheckBox(tr("Restart tunnels that stop unexpectedly"), presence);
    m_restartSwitch->setObjectName(QStringLiteral("restartTunnels"));
    m_restartSwitch->setAccessibleName(m_restartSwitch->text());
    presenceColumn->addWidget(m_restartSwitch);
    layout->addWidget(presence);
    layout->addStretch(1);

    setTabOrder(m_pathField, m_browseButton);
    setTabOrder(m_browseButton, m_detectButton);
    setTabOrder(m_detectButton, m_taskBarSwitch);
    setTabOrder(m_taskBarSwitch, m_loginSwitch);
    setTabOrder(m_loginSwitch, m_notificationsSwitch);
    setTabOrder(m_notificationsSwitch, m_restartSwitch);

    // Every keystroke is the new path; the manager's echo finds the same text.
    connect(m_pathField, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_manager)
            m_manager->setCloudflaredPath(text);
        refreshStatusLine();
    });
    connect(m_browseButton, &QPushButton::clicked, this, &GeneralSettingsView::browse);
    connect(m_detectButton, &QPushButton::clicked, this, &GeneralSettingsView::detect);
    connect(m_taskBarSwitch, &QCheckBox::toggled, this, [this](bool shows) {
        if (m_manager && m_manager->showInTaskBar() != shows)
            m_manager->setShowInTaskBar(shows);
    });
    connect(m_loginSwitch, &QCheckBox::toggled, this, &GeneralSettingsView::launchAtLoginChanged);
    connect(m_notificationsSwitch, &QCheckBox::toggled, this, [this](bool enabled) {
        if (m_manager && m_manager->notificationsEnabled() != enabled)
            m_manager->setNotificationsEnabled(enabled);
    });
    connect(m_restartSwitch, &QCheckBox::toggled, this, [this](bool restarts) {
        if (m_manager && m_manager->restartsTunnels() != restarts)
            m_manager->setRestartsTunnels(restarts);
    });
    connect(manager, &TunnelManager::changed, this, &GeneralSettingsView::followManager);

    followManager();
    applyPlatform(QGuiApplication::platformName());
}

QString GeneralSettingsView::browseStartFolder(const QString& currentPath)
{
    // Where the current path points, so that a fix of a wrong path starts
    // beside it; else where Cloudflare's package puts the program.
    if (QDir::isAbsolutePath(currentPath)) {
        const QFileInfo current(currentPath);
        if (current.dir().exists())
            return current.absolutePath();
    }
    return QStringLiteral("/usr/bin");
}

bool GeneralSettingsView::taskBarSwitchWorks(const QString& platformName)
{
    // The skip-task-bar hint is X11's; no Wayland protocol lets an ordinary
    // program leave the task bar.
    return !platformName.startsWith(QLatin1String("wayland"));
}

void GeneralSettingsView::applyPlatform(const QString& platformName)
{
    const bool works = taskBarSwitchWorks(platformName);
    // Disabled, the switch still shows the stored value, which stays as it is
    // for the same settings used on X11.
    m_taskBarSwitch->setEnabled(works);
    m_taskBarUnavailableText->setVisible(!works);
}

void GeneralSettingsView::followManager()
{
    if (!m_manager)
        return;
    // Only a different text is written back, so typing keeps its cursor.
    if (m_pathField->text() != m_manager->cloudflaredPath())
        m_pathField->setText(m_manager->cloudflaredPath());
    {
        const QSignalBlocker blocker(m_taskBarSwitch);
        m_taskBarSwitch->setChecked(m_manager->showInTaskBar());
    }
    {
        const QSignalBlocker blocker(m_notificationsSwitch);
        m_notificationsSwitch->setChecked(m_manager->notificationsEnabled());
    }
    {
        const QSignalBlocker blocker(m_restartSwitch);
        m_restartSwitch->setChecked(m_manager->restartsTunnels());
    }
    refreshStatusLine();
}

void GeneralSettingsView::refreshStatusLine()
{
    const QString path = m_manager ? m_manager->cloudflaredPath() : QString();
    m_found = Posix::isExecutableFile(path);
    const QColor color = m_found ? UiStyle::green() : UiStyle::red();
    const int size = QFontMetrics(m_statusText->font()).height();
    m_statusIcon->setPixmap(UiStyle::icon(m_found ? QStringLiteral("check-circle") : QStringLiteral("x-octagon"), color)
                                .pixmap(QSize(size, size), devicePixelRatioF()));
    UiStyle::setForeground(m_statusText, color);
    m_statusText->setText(UiStyle::richTextWithCode(
        m_found ? tr("cloudflared found") : tr("cloudflared not found. Install `cloudflared`, then press Detect.")));
}

void GeneralSettingsView::browse()
{
    QFileDialog dialog(
        window(), tr("Choose cloudflared"), browseStartFolder(m_manager ? m_manager->cloudflaredPath() : QString()));
    dialog.setFileMode(QFileDialog::ExistingFile); // one file, never a folder
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty() || !m_manager)
        return;
    m_manager->setCloudflaredPath(chosen.first());
    refreshStatusLine();
}

void GeneralSettingsView::detect()
{
    if (!m_manager)
        return;
    if (const std::optional<QString> found = CloudflaredLocator::detect())
        m_manager->setCloudflaredPath(*found);
    refreshStatusLine();
}

void GeneralSettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_hasAppeared || !m_manager)
        return;
    m_hasAppeared = true;
    // What the system really has, without acting on it.
    const QSignalBlocker blocker(m_loginSwitch);
    m_launchAtLogin = Autostart::isEnabled();
    m_loginSwitch->setChecked(m_launchAtLogin);
}

void GeneralSettingsView::setLaunchAtLogin(bool launches)
{
    // Goes through the switch's own change handler, as a user's click would.
    m_loginSwitch->setChecked(launches);
}

void GeneralSettingsView::launchAtLoginChanged(bool launches)
{
    m_launchAtLogin = launches;
    if (!m_manager || launches == Autostart::isEnabled())
        return;
    const std::optional<QString> error = Autostart::setEnabled(launches, QCoreApplication::applicationFilePath());
    if (!error) {
        m_loginError.reset();
        m_loginErrorText->hide();
        return;
    }
    m_loginError = error;
    m_loginErrorText->setText(*error);
    m_loginErrorText->show();
    setLaunchAtLogin(Autostart::isEnabled());
}
