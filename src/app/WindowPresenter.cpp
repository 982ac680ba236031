#include "app/WindowPresenter.h"

#include "app/DesktopHints.h"
#include "app/MainMenu.h"
#include "ui/LogView.h"
#include "ui/SettingsView.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>

namespace {
constexpr int SettingsWidth = 720;
constexpr int SettingsHeight = 460;
constexpr int LogsWidth = 820;
constexpr int LogsHeight = 480;

// Set on the application, not on each window, so that dialogs carry it too.
// Looked up only when the first window is made: the theme lookup reads and
// parses the whole icon theme index, which takes about as long as creating the
// QApplication, and the tray icon has no use for it (an icon set before the
// tray icon shows is also rendered, at four sizes, into the tray icon's own
// window before it can dock).
void setApplicationIconOnce()
{
    if (!QGuiApplication::windowIcon().isNull())
        return;
    // The fallback is built in, for a build tree that has no installed theme
    // icon.
    QGuiApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("pipewick"), QIcon(QStringLiteral(":/pipewick.svg"))));
}
} // namespace

WindowPresenter::WindowPresenter(TunnelManager& manager, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
{ }

WindowPresenter::~WindowPresenter()
{
    // The windows are top-level widgets without a QObject parent: they end with
    // the presenter that made them.
    delete m_settingsWindow.data();
    delete m_logsWindow.data();
}

void WindowPresenter::showSettings(const QString& activationToken)
{
    if (!m_settingsWindow) {
        m_settingsWindow
            = makeWindow(tr("Pipewick Settings"), new SettingsView(m_manager), SettingsWidth, SettingsHeight);
    }
    present(m_settingsWindow, activationToken);
}

void WindowPresenter::showLogs(std::optional<QUuid> selecting, const QString& activationToken)
{
    // An open window keeps the tunnel the user is reading: `selecting` only
    // seeds a new one.
    if (!m_logsWindow) {
        m_logsWindow = makeWindow(tr("Tunnel Logs"), new LogView(m_manager, selecting), LogsWidth, LogsHeight);
    }
    present(m_logsWindow, activationToken);
}

void WindowPresenter::showLogsOf(const QUuid& tunnelID)
{
    const bool existed = m_logsWindow;
    showLogs(tunnelID);
    if (existed) {
        if (auto* view = qobject_cast<LogView*>(m_logsWindow->centralWidget()))
            view->setSelection(tunnelID);
    }
}

QMainWindow* WindowPresenter::settingsWindow() const
{
    return m_settingsWindow;
}

QMainWindow* WindowPresenter::logsWindow() const
{
    return m_logsWindow;
}

void WindowPresenter::setTunnelsMenu(QMenu* menu)
{
    if (menu == m_tunnelsMenu && (menu == nullptr) == (m_tunnelsAction == nullptr))
        return;
    m_tunnelsAction.reset(); // also takes it out of every menu bar
    m_tunnelsMenu = menu;
    if (menu) {
        m_tunnelsAction = std::make_unique<QAction>(tr("Tunnels"));
        m_tunnelsAction->setMenu(menu);
    }
    for (QMainWindow* window : { m_settingsWindow.data(), m_logsWindow.data() }) {
        if (window)
            installTunnelsMenu(window);
    }
}

void WindowPresenter::setShowsInTaskBar(bool shows)
{
    m_showsInTaskBar = shows;
    for (QMainWindow* window : { m_settingsWindow.data(), m_logsWindow.data() }) {
        if (window)
            DesktopHints::setSkipTaskBar(window, !shows);
    }
}

void WindowPresenter::hideAll()
{
    for (QMainWindow* window : { m_settingsWindow.data(), m_logsWindow.data() }) {
        if (window)
            window->hide();
    }
}

void WindowPresenter::showSettingsAction()
{
    showSettings();
}

void WindowPresenter::showLogsAction()
{
    showLogs();
}

QMainWindow* WindowPresenter::makeWindow(const QString& title, QWidget* content, int width, int height)
{
    setApplicationIconOnce();
    auto* window = new QMainWindow; // owned by the presenter, deleted in its destructor
    window->setWindowTitle(title);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    const MainMenu::Bar menu = MainMenu::make(window);
    connect(menu.settings, &QAction::triggered, this, &WindowPresenter::showSettingsAction);
    connect(menu.hide, &QAction::triggered, this, &WindowPresenter::hideAll);
    connect(menu.quit, &QAction::triggered, this, &WindowPresenter::quitRequested);
    connect(menu.logs, &QAction::triggered, this, &WindowPresenter::showLogsAction);
    window->setMenuBar(menu.bar);
    window->setCentralWidget(content);
    installTunnelsMenu(window);

    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QSize size(width, height);
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size);
    window->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, area));

    DesktopHints::setSkipTaskBar(window, !m_showsInTaskBar);
    return window;
}

void WindowPresenter::present(QMainWindow* window, const QString& activationToken)
{
    DesktopHints::prepareActivation(window, activationToken);
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
    DesktopHints::finishStartup(window, activationToken);
}

void WindowPresenter::installTunnelsMenu(QMainWindow* window)
{
    if (m_tunnelsAction && !window->menuBar()->actions().contains(m_tunnelsAction.get()))
        window->menuBar()->addAction(m_tunnelsAction.get());
}
