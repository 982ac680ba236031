#pragma once

#include <QDBusConnection>
#include <QString>
#include <QtGlobal>

// The task-bar badge through the Unity LauncherEntry D-Bus signal
// (com.canonical.Unity.LauncherEntry.Update), which Plasma, Dash to Dock and
// the Ubuntu Dock show on the launcher of "application://pipewick.desktop".
namespace LauncherEntry {

QString appUri(); // "application://pipewick.desktop"
QString objectPath(); // the path the signal is sent from
QString interfaceName();

// Shows `count` as the badge, or removes the badge when it is 0 or less (a dock
// shows no "0"). A bus that is not connected makes this do nothing: the badge
// is decoration, nothing to report. Returns whether the signal was sent.
bool setCount(qint64 count, const QDBusConnection& bus = QDBusConnection::sessionBus());

} // namespace LauncherEntry
