#pragma once

#include <QObject>

class TunnelManager;
class WindowPresenter;

// Whether Pipewick's windows show in the task bar, as the user's preference
// says: applied before the event loop runs, so that no window shows there for
// a moment when it should not, and again on each real change.
class TaskBarPreference : public QObject
{
    Q_OBJECT

public:
    TaskBarPreference(TunnelManager& manager, WindowPresenter& windows, QObject* parent = nullptr);

    // The stored preference, now.
    void apply();
    // From now on, each change of the preference. Only changes re-apply it:
    // the value in force now was applied before the loop started, and the
    // manager may announce a value again.
    void follow();

Q_SIGNALS:
    // The preference was applied (by apply() and on each real change).
    void applied(bool shows);
    // Pipewick's visible windows were brought to the front after the task-bar
    // entry went away, so the user does not lose them behind other windows.
    void windowsRaised();

private:
    void applyVisibility(bool shows);
    void raiseWindows();

    TunnelManager& m_manager;
    WindowPresenter& m_windows;
    bool m_lastShows = true;
    bool m_follows = false;
};
