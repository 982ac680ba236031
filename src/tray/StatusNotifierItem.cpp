#include "tray/StatusNotifierItem.h"

#include "tray/DBusMenuExporter.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QtEndian>

namespace {

constexpr const char* itemPath = "/StatusNotifierItem";
constexpr const char* menuObjectPath = "/MenuBar";
constexpr const char* watcherPath = "/StatusNotifierWatcher";

QString nextConnectionName()
{
    static int count = 0;
    return QStringLiteral("pipewick-status-item-%1").arg(++count);
}

} // namespace

StatusNotifierItem::StatusNotifierItem(QMenu* menu, QObject* parent)
    : QObject(parent)
    , m_connectionName(nextConnectionName())
    , m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName))
    , m_exporter(new DBusMenuExporter(menu, this))
    , m_watcher(new QDBusServiceWatcher(
          QString::fromLatin1(watcherService), m_connection, QDBusServiceWatcher::WatchForRegistration, this))
{
    DBusMenuTypes::registerTypes();
    const auto exported = QDBusConnection::ExportScriptableContents | QDBusConnection::ExportAllProperties;
    m_connection.registerObject(QString::fromLatin1(itemPath), this, exported);
    m_connection.registerObject(QString::fromLatin1(menuObjectPath), m_exporter, exported);
    // A panel that restarts brings a new watcher, which knows nothing of us.
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, &StatusNotifierItem::registerWithWatcher);
    registerWithWatcher();
}

StatusNotifierItem::~StatusNotifierItem()
{
    m_connection.unregisterObject(QString::fromLatin1(menuObjectPath));
    m_connection.unregisterObject(QString::fromLatin1(itemPath));
    QDBusConnection::disconnectFromBus(m_connectionName);
}

QString StatusNotifierItem::serviceName() const
{
    return m_connection.baseService();
}

void StatusNotifierItem::registerWithWatcher()
{
    if (!m_connection.isConnected())
        return;
    QDBusMessage call
        = QDBusMessage::createMethodCall(QString::fromLatin1(watcherService), QString::fromLatin1(watcherPath),
            QString::fromLatin1(watcherService), QStringLiteral("RegisterStatusNotifierItem"));
    call.setArguments({ m_connection.baseService() });
    // Asynchronous: a watcher that is slow to answer must not hold up the
    // main thread. No watcher yet is no error: one that comes is told then.
    auto* pending = new QDBusPendingCallWatcher(m_connection.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* reply) {
        reply->deleteLater();
        if (!reply->isError())
            Q_EMIT registered();
    });
}

void StatusNotifierItem::setIcon(const QIcon& icon)
{
    m_icon = icon;
    Q_EMIT NewIcon();
}

void StatusNotifierItem::setToolTip(const QString& toolTip)
{
    if (toolTip == m_toolTip)
        return;
    m_toolTip = toolTip;
    Q_EMIT NewToolTip();
}

QList<DBusMenuTypes::IconPixmap> StatusNotifierItem::pixmapsOf(const QIcon& icon)
{
    QList<DBusMenuTypes::IconPixmap> pixmaps;
    if (icon.isNull())
        return pixmaps;
    for (const int side : { 16, 22, 24, 32, 48, 64 }) {
        const QImage image = icon.pixmap(QSize(side, side)).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            continue;
        DBusMenuTypes::IconPixmap pixmap;
        pixmap.width = image.width();
        pixmap.height = image.height();
        pixmap.bytes.resize(qsizetype(image.width()) * image.height() * 4);
        auto* out = reinterpret_cast<quint32*>(pixmap.bytes.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                *out++ = qToBigEndian(line[x]); // ARGB in network byte order
        }
        pixmaps.append(std::move(pixmap));
    }
    return pixmaps;
}

QList<DBusMenuTypes::IconPixmap> StatusNotifierItem::iconPixmap() const
{
    return pixmapsOf(m_icon);
}

DBusMenuTypes::ToolTip StatusNotifierItem::toolTip() const
{
    DBusMenuTypes::ToolTip toolTip;
    toolTip.title = m_toolTip;
    return toolTip;
}

QDBusObjectPath StatusNotifierItem::menuPath() const
{
    return QDBusObjectPath(QString::fromLatin1(menuObjectPath));
}

void StatusNotifierItem::Activate(int, int)
{
    Q_EMIT activated();
}

void StatusNotifierItem::ContextMenu(int x, int y)
{
    Q_EMIT contextMenuRequested(QPoint(x, y));
}

void StatusNotifierItem::SecondaryActivate(int, int) { }

void StatusNotifierItem::Scroll(int, const QString&) { }
