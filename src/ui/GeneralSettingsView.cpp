/*
 * Builds the settings tab and keeps its controls and the stored preferences in step, in both
 * directions. An edit by the user goes to the preferences through showWrite, which shows a failure
 * and puts the stored value back in the control. A change the preferences report comes in through
 * followPreferences, which fills the controls without starting another write. Opening at login
 * takes a path of its own: it is read and written through Autostart, not the preferences, and
 * first read when the tab is shown. The found line is judged from the disk, while the version line
 * needs a CloudflaredVersion handed over after construction.
 */
#include "ui/GeneralSettingsView.h"

#include "platform/Autostart.h"
#include "platform/Posix.h"
#include "supervision/CloudflaredLocator.h"
#include "supervision/CloudflaredVersion.h"
#include "supervision/Preferences.h"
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

// The parent owns the label. Wrapping is on by default here, so a caller that needs a single line
// has to turn it off again.
QLabel* caption(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFont(UiStyle::captionFont());
    label->setWordWrap(true);
    return label;
}

// Red, hidden until a write fails.
QLabel* errorLine(QWidget* parent, const QString& objectName)
{
    QLabel* label = caption(parent);
    label->setObjectName(objectName);
    // A failure's text is shown letter for letter, even if it holds characters that would read as
    // markup.
    label->setTextFormat(Qt::PlainText);
    UiStyle::setForeground(label, UiStyle::red());
    label->hide();
    return label;
}

} // namespace

// The widget pointers have no initial value in the class, so followPreferences and applyPlatform,
// which use them, may run only once every control and error line has been made.
GeneralSettingsView::GeneralSettingsView(Preferences& preferences, QWidget* parent)
    : QWidget(parent)
    , m_preferences(preferences)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* location = new QGroupBox(this);
    auto* locationForm = new QFormLayout(location);
    // Lets the path row take the full width also under styles that would keep form fields at their
    // size hint.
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
    // refreshStatusLine hands this label rich text, so that the program name can stand out as
    // code.
    m_statusText->setTextFormat(Qt::RichText);
    // Undoes the wrapping that caption turned on: the status stays one line, level with the icon
    // beside it.
    m_statusText->setWordWrap(false);
    m_statusText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    statusRow->addWidget(m_statusText, 1);
    locationForm->addRow(QString(), statusRow);
    m_versionText = caption(location);
    m_versionText->setObjectName(QStringLiteral("cloudflaredVersion"));
    // Plain text also keeps the line break that refreshVersionLine puts before the update advice;
    // rich text would fold it into a space.
    m_versionText->setTextFormat(Qt::PlainText);
    m_versionText->setWordWrap(true);
    UiStyle::setForeground(m_versionText, UiStyle::secondary(m_versionText->palette()));
    m_versionText->hide();
    locationForm->addRow(QString(), m_versionText);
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
    m_loginErrorText = errorLine(presence, QStringLiteral("loginError"));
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
    // Takes the spare height, so that both groups stay at the top of a tall window.
    layout->addStretch(1);

    setTabOrder(m_pathField, m_browseButton);
    setTabOrder(m_browseButton, m_detectButton);
    setTabOrder(m_detectButton, m_taskBarSwitch);
    setTabOrder(m_taskBarSwitch, m_loginSwitch);
    setTabOrder(m_loginSwitch, m_notificationsSwitch);
    setTabOrder(m_notificationsSwitch, m_restartSwitch);

    // Made after the controls, so that they stay out of the controls' focus
    // chain; each goes right under the control whose change it reports.
    m_pathErrorText = errorLine(location, QStringLiteral("cloudflaredPathError"));
    locationForm->addRow(QString(), m_pathErrorText);
    m_taskBarErrorText = errorLine(presence, QStringLiteral("showInTaskBarError"));
    // The row is a layout inside the column, so it is looked up as an item of its own; it is item
    // 0, and the error line becomes item 1.
    presenceColumn->insertWidget(presenceColumn->indexOf(taskBarRow) + 1, m_taskBarErrorText);
    m_notificationsErrorText = errorLine(presence, QStringLiteral("notificationsError"));
    // The position is looked up afresh because each insertion moves what follows: the
    // notifications switch was item 5, is item 6 after the line above went in, and so its error
    // line becomes item 7.
    presenceColumn->insertWidget(presenceColumn->indexOf(m_notificationsSwitch) + 1, m_notificationsErrorText);
    m_restartErrorText = errorLine(presence, QStringLiteral("restartTunnelsError"));
    presenceColumn->insertWidget(presenceColumn->indexOf(m_restartSwitch) + 1, m_restartErrorText);

    // Every keystroke is the new path; the preferences' echo finds the same text.
    connect(m_pathField, &QLineEdit::textEdited, this, &GeneralSettingsView::setCloudflaredPath);
    connect(m_browseButton, &QPushButton::clicked, this, &GeneralSettingsView::browse);
    connect(m_detectButton, &QPushButton::clicked, this, &GeneralSettingsView::detect);
    // The toggled signal also fires when code sets the switch, so each of these handlers writes
    // only a value that differs from the stored one.
    connect(m_taskBarSwitch, &QCheckBox::toggled, this, [this](bool shows) {
        if (m_preferences.showInTaskBar() != shows)
            showWrite(m_taskBarErrorText, m_preferences.setShowInTaskBar(shows));
    });
    connect(m_loginSwitch, &QCheckBox::toggled, this, &GeneralSettingsView::launchAtLoginChanged);
    connect(m_notificationsSwitch, &QCheckBox::toggled, this, [this](bool enabled) {
        if (m_preferences.notificationsEnabled() != enabled)
            showWrite(m_notificationsErrorText, m_preferences.setNotificationsEnabled(enabled));
    });
    connect(m_restartSwitch, &QCheckBox::toggled, this, [this](bool restarts) {
        if (m_preferences.restartsTunnels() != restarts)
            showWrite(m_restartErrorText, m_preferences.setRestartsTunnels(restarts));
    });
    connect(&m_preferences, &Preferences::changed, this, &GeneralSettingsView::followPreferences);

    // Gives the path field and three of the switches their first values. The login switch is left
    // out and waits for showEvent.
    followPreferences();
    applyPlatform(QGuiApplication::platformName());
}

// Only the folder has to exist, not the file: with "/opt/tools/cloudflared" the dialog starts in
// "/opt/tools" even if the program is gone. An empty or relative path gets the default folder.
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

// Compares the start of the name because Qt has more than one Wayland platform, such as "wayland"
// and "wayland-egl". Any other name, "xcb" among them, counts as working.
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

// Runs at construction, on each change the preferences report and after a failed write. It leaves
// the error lines alone, so the reason for a failed write stays visible while its control goes
// back. The path field needs no signal blocker, since setText does not emit textEdited.
void GeneralSettingsView::followPreferences()
{
    // Only a different text is written back, so typing keeps its cursor.
    if (m_pathField->text() != m_preferences.cloudflaredPath())
        m_pathField->setText(m_preferences.cloudflaredPath());
    {
        // Blocked so that showing a stored value is not taken for a click and written again.
        const QSignalBlocker blocker(m_taskBarSwitch);
        m_taskBarSwitch->setChecked(m_preferences.showInTaskBar());
    }
    {
        const QSignalBlocker blocker(m_notificationsSwitch);
        m_notificationsSwitch->setChecked(m_preferences.notificationsEnabled());
    }
    {
        const QSignalBlocker blocker(m_restartSwitch);
        m_restartSwitch->setChecked(m_preferences.restartsTunnels());
    }
    // The path may have changed, and with it whether there is a program to run.
    refreshStatusLine();
}

// An empty optional means that the write succeeded. On failure the control still shows what the
// user wanted, so followPreferences puts it back: a switch turned on whose write fails goes off
// again, with the reason beside it.
void GeneralSettingsView::showWrite(QLabel* errorText, const std::optional<QString>& failure)
{
    if (!failure) {
        errorText->hide();
        return;
    }
    errorText->setText(*failure);
    errorText->show();
    followPreferences();
}

// The shared way in for typing, browsing and detecting, so that all three report a failed write in
// the same place.
void GeneralSettingsView::setCloudflaredPath(const QString& path)
{
    showWrite(m_pathErrorText, m_preferences.setCloudflaredPath(path));
    // Looks at the disk again even when the path is the one already stored, as the file there may
    // have come or gone in the meantime.
    refreshStatusLine();
}

// Judges the stored path, not the text in the field, and does so afresh on each call. m_found
// keeps the result for showsCloudflaredFound.
void GeneralSettingsView::refreshStatusLine()
{
    const QString path = m_preferences.cloudflaredPath();
    m_found = Posix::isExecutableFile(path);
    const QColor color = m_found ? UiStyle::green() : UiStyle::red();
    // The icon is as high as a line of the text. The device pixel ratio keeps it sharp: a 16 pixel
    // line at ratio 2 gets a 32 pixel image, drawn at 16.
    const int size = QFontMetrics(m_statusText->font()).height();
    m_statusIcon->setPixmap(UiStyle::icon(m_found ? QStringLiteral("check-circle") : QStringLiteral("x-octagon"), color)
                                .pixmap(QSize(size, size), devicePixelRatioF()));
    UiStyle::setForeground(m_statusText, color);
    m_statusText->setText(UiStyle::richTextWithCode(
        m_found ? tr("cloudflared found") : tr("cloudflared not found. Install `cloudflared`, then press Detect.")));
}

// Keeps only a guarded pointer, so the caller goes on owning the object and m_version turns null
// if it is destroyed.
void GeneralSettingsView::showVersionFrom(CloudflaredVersion& version)
{
    m_version = &version;
    connect(&version, &CloudflaredVersion::changed, this, &GeneralSettingsView::refreshVersionLine);
    // On a tab already on screen the show event has passed, so the check is asked for here; on a
    // hidden one showEvent will ask.
    if (isVisible())
        version.check(m_preferences.cloudflaredPath());
    refreshVersionLine();
}

// An outdated report wins over the plain version, and with neither to show the label is hidden
// rather than left as an empty row.
void GeneralSettingsView::refreshVersionLine()
{
    if (!m_version)
        return;
    const std::optional<QString>& version = m_version->version();
    const auto& outdated = m_version->outdated();
    QString text;
    // A report from a child of another binary than the one at the path says nothing of this one.
    if (outdated && (!version || *version == outdated->current)) {
        text = tr("cloudflared %1 is outdated; %2 is available").arg(outdated->current, outdated->available) + u'\n'
            + CloudflaredVersion::howToUpdate(m_preferences.cloudflaredPath());
    } else if (version && m_version->checkedPath() == m_preferences.cloudflaredPath()) {
        text = tr("cloudflared %1").arg(*version);
    }
    m_versionText->setText(text);
    m_versionText->setVisible(!text.isEmpty());
}

// Blocks in the dialog's own event loop until the user is done. Cancelling, or a choice without a
// file name, leaves the stored path and the status line as they were.
void GeneralSettingsView::browse()
{
    QFileDialog dialog(window(), tr("Choose cloudflared"), browseStartFolder(m_preferences.cloudflaredPath()));
    dialog.setFileMode(QFileDialog::ExistingFile); // one file, never a folder
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return;
    setCloudflaredPath(chosen.first());
}

// When nothing is found the stored path is kept, not cleared. The status line is still brought up
// to date, since a program may have been installed at that very path.
void GeneralSettingsView::detect()
{
    if (const std::optional<QString> found = CloudflaredLocator::detect())
        setCloudflaredPath(*found);
    else
        refreshStatusLine();
}

void GeneralSettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Stands before the first-time test below, so the version is asked for each time the tab is
    // shown, while the login state is read once only.
    if (m_version)
        m_version->check(m_preferences.cloudflaredPath());
    if (m_hasAppeared)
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

// Runs for the user's clicks and for setLaunchAtLogin alike, and is where the system's setting
// gets changed.
void GeneralSettingsView::launchAtLoginChanged(bool launches)
{
    m_launchAtLogin = launches;
    // Nothing to write when the system already agrees. This also ends the call that the roll-back
    // at the bottom sets off, and returns before the error is cleared, so the message stays.
    if (launches == Autostart::isEnabled())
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
    // Puts the switch back at what the system really has. If turning it on failed, this sets it
    // off, which calls this method again with false; that matches the system, so the inner call
    // only corrects m_launchAtLogin.
    setLaunchAtLogin(Autostart::isEnabled());
}
