#include "app/TaskBarBadge.h"

#include "platform/LauncherEntry.h"
#include "supervision/TunnelManager.h"

#include <QGuiApplication>

namespace {

// Qt 6.8 sends the same LauncherEntry signal itself, from its X11 and Wayland
// plugins, for the desktop file name the program gives; Qt 6.4 has no badge on
// Linux, so there it is ours.
void showCount(qint64 count)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    qGuiApp->setBadgeNumber(count);
#else
    LauncherEntry::setCount(count);
#endif
}

} // namespace

TaskBarBadge::TaskBarBadge(TunnelManager& manager, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
{
    m_updateTimer.setSingleShot(true);
    m_updateTimer.setInterval(0);
    connect(&m_updateTimer, &QTimer::timeout, this, &TaskBarBadge::update);
    connect(&m_manager, &TunnelManager::changed, &m_updateTimer, qOverload<>(&QTimer::start));
    update();
}

void TaskBarBadge::update()
{
    const qint64 count = m_manager.connectedCount();
    if (count == m_lastCount)
        return;
    m_lastCount = count;
    showCount(count);
}
