#pragma once

#include <QString>

class QWidget;

// What Pipewick tells the window manager about its windows beyond what Qt
// says: the task-bar / pager hints and the activation token of a request
// handed over by a second launch. Everything here does nothing on a platform
// that has no such notion (offscreen, or no X11 connection).
namespace DesktopHints {

// Sets or clears _NET_WM_STATE_SKIP_TASKBAR and _NET_WM_STATE_SKIP_PAGER.
void setSkipTaskBar(QWidget* window, bool skip);

// True when the window's _NET_WM_STATE lists both skip states.
bool skipsTaskBar(QWidget* window);

// Before showing or raising `window` for a request that carried `token`:
// passes the token on, so the window manager lets the window come to the front.
void prepareActivation(QWidget* window, const QString& token);

// After the window is shown: ends the startup notification of `token`, so the
// launcher stops its busy feedback.
void finishStartup(QWidget* window, const QString& token);

// Sends what Qt has queued for the X server now, instead of when the event
// loop next waits.
void flush();

} // namespace DesktopHints
