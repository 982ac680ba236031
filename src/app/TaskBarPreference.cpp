/*
 * Passes the stored task-bar preference to the windows, once through apply() and, after follow(),
 * whenever its value really changes. Taking the entries away also brings the visible windows
 * forward, one pass through the event loop later.
 */
#include "app/TaskBarPreference.h"

#include "app/WindowPresenter.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelManager.h"

#include <QMainWindow>
#include <QTimer>

TaskBarPreference::TaskBarPreference(TunnelManager& manager, WindowPresenter& windows, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
    , m_windows(windows)
{ }

void TaskBarPreference::apply()
{
    applyVisibility(m_manager.preferences().showInTaskBar());
}

void TaskBarPreference::follow()
{
    // Noted even on a repeated call, which renews the value to compare with but makes no second
    // connection.
    m_lastShows = m_manager.preferences().showInTaskBar();
    if (m_follows)
        return;
    m_follows = true;
    connect(&m_manager.preferences(), &Preferences::changed, this, [this](Preferences::Preference preference) {
        const bool shows = m_manager.preferences().showInTaskBar();
        // With true noted, another announcement of true ends here; false goes on.
        if (preference != Preferences::Preference::ShowInTaskBar || shows == m_lastShows)
            return;
        m_lastShows = shows;
        applyVisibility(shows);
    });
}

void TaskBarPreference::applyVisibility(bool shows)
{
    m_windows.setShowsInTaskBar(shows);
    Q_EMIT applied(shows);
    if (!shows) {
        // After the current event, like a click on the preference that caused it.
        QTimer::singleShot(0, this, &TaskBarPreference::raiseWindows);
    }
}

void TaskBarPreference::raiseWindows()
{
    // A null window is skipped; if both are visible, the logs window is raised last.
    for (QMainWindow* window : { m_windows.settingsWindow(), m_windows.logsWindow() }) {
        if (window && window->isVisible()) {
            window->raise();
            window->activateWindow();
        }
    }
    Q_EMIT windowsRaised();
}
