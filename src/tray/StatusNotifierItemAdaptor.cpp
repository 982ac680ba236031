/*
 * Serves a panel's property reads from stored values and passes its clicks to the callbacks given
 * at construction. Setters store the value before emitting the change signal, so a panel reading
 * in response gets the new one.
 */
#include "tray/StatusNotifierItemAdaptor.h"

#include <utility>

StatusNotifierItemAdaptor::StatusNotifierItemAdaptor(QObject& item, const QDBusObjectPath& menuPath,
    std::function<void(const QPoint&, const QDBusMessage&)> activated,
    std::function<void(const QPoint&)> contextMenuRequested, std::function<void()> read)
    : QDBusAbstractAdaptor(&item)
    , m_menuPath(menuPath)
    , m_activated(std::move(activated))
    , m_contextMenuRequested(std::move(contextMenuRequested))
    , m_read(std::move(read))
{ }

void StatusNotifierItemAdaptor::setIconPixmaps(const QList<DBusMenuTypes::IconPixmap>& pixmaps)
{
    m_iconPixmaps = pixmaps;
    Q_EMIT NewIcon();
}

void StatusNotifierItemAdaptor::setToolTip(const QString& toolTip)
{
    m_toolTip = toolTip;
    Q_EMIT NewToolTip();
}

// Built on each read, with the text as title; going through read() reports this access like the
// others.
DBusMenuTypes::ToolTip StatusNotifierItemAdaptor::toolTip() const
{
    DBusMenuTypes::ToolTip toolTip;
    toolTip.title = m_toolTip;
    return read(toolTip);
}

void StatusNotifierItemAdaptor::Activate(int x, int y, const QDBusMessage& call)
{
    m_activated(QPoint(x, y), call);
}

void StatusNotifierItemAdaptor::ContextMenu(int x, int y)
{
    m_contextMenuRequested(QPoint(x, y));
}

// Ignored, but the caller still gets an ordinary reply instead of an unknown-method error.
void StatusNotifierItemAdaptor::SecondaryActivate(int, int) { }

void StatusNotifierItemAdaptor::Scroll(int, const QString&) { }
