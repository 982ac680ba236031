/*
 * Publishes an icon and a menu on a private session bus connection and turns a panel's clicks into
 * signals. The constructor exports both objects, then gives the connection's unique name to the
 * watcher, and does so again for each new watcher that TrayAvailability reports. Icon and tooltip
 * go out through the adaptor; clicks come back through the callbacks handed to it. An Activate
 * call is answered with an error or becomes a signal, depending on the calling process.
 */
#include "tray/StatusNotifierItem.h"

#include "tray/DBusMenuExporter.h"
#include "tray/StatusNotifierItemAdaptor.h"
#include "tray/TrayAvailability.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QtEndian>

namespace {

constexpr const char* itemPath = "/StatusNotifierItem";
constexpr const char* menuObjectPath = "/MenuBar";
constexpr const char* watcherPath = "/StatusNotifierWatcher";

// connectToBus returns the existing connection when a name is already in use, so each item needs a
// name of its own to have its own connection.
QString nextConnectionName()
{
    static int count = 0;
    return QStringLiteral("pipewick-status-item-%1").arg(++count);
}

} // namespace

// The initialisers depend on the declaration order: the connection needs its name first. The
// adaptor's read callback holds a reference to `tray`, so `tray` must outlive the item.
StatusNotifierItem::StatusNotifierItem(QMenu* menu, TrayAvailability& tray, QObject* parent)
    : QObject(parent)
    , m_connectionName(nextConnectionName())
    , m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName))
    , m_exporter(new DBusMenuExporter(menu, this))
    , m_adaptor(new StatusNotifierItemAdaptor(
          *this, QDBusObjectPath(QString::fromLatin1(menuObjectPath)),
          [this](const QPoint& position, const QDBusMessage& call) { activate(position, call); },
          [this](const QPoint& position) { Q_EMIT contextMenuRequested(position); }, [&tray] { tray.noteItemRead(); }))
{
    // Qt can only marshal the structured property types once they are registered, so this precedes
    // the export.
    DBusMenuTypes::registerTypes();
    m_connection.registerObject(QString::fromLatin1(itemPath), this, QDBusConnection::ExportAdaptors);
    const auto exported = QDBusConnection::ExportScriptableContents | QDBusConnection::ExportAllProperties;
    m_connection.registerObject(QString::fromLatin1(menuObjectPath), m_exporter, exported);
    // A panel that restarts brings a new watcher, which knows nothing of us.
    connect(&tray, &TrayAvailability::statusNotifierWatcherArrived, this, &StatusNotifierItem::registerWithWatcher);
    // Last, because a panel may read the objects as soon as the watcher announces the item.
    registerWithWatcher();
}

StatusNotifierItem::~StatusNotifierItem()
{
    m_connection.unregisterObject(QString::fromLatin1(menuObjectPath));
    m_connection.unregisterObject(QString::fromLatin1(itemPath));
    // Drops the named reference only; the connection closes when m_connection, the member still
    // holding it, is destroyed after this body.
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
    const QString watcher = QString::fromLatin1(TrayAvailability::statusNotifierWatcherService);
    QDBusMessage call = QDBusMessage::createMethodCall(
        watcher, QString::fromLatin1(watcherPath), watcher, QStringLiteral("RegisterStatusNotifierItem"));
    // The unique name the bus assigned, of the form :1.42; no well-known name is requested.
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

bool StatusNotifierItem::opensItsMenuOnActivateError(const QString& program)
{
    return program == QLatin1String("plasmashell");
}

// Returns an empty string when the caller has left the bus or its process entry cannot be read;
// activate() then takes the ordinary path and emits the signal.
QString StatusNotifierItem::programOf(const QString& busName) const
{
    // The bus daemon answers this itself, at once.
    const QDBusReply<uint> pid = m_connection.interface()->servicePid(busName);
    if (!pid.isValid())
        return QString();
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid.value()));
    if (!comm.open(QIODevice::ReadOnly))
        return QString();
    // The kernel ends the name with a newline, which trimmed() removes, and cuts it to 15
    // characters; "plasmashell" has 11 and fits.
    return QString::fromLocal8Bit(comm.readLine(64)).trimmed();
}

void StatusNotifierItem::activate(const QPoint& position, const QDBusMessage& call)
{
    if (opensItsMenuOnActivateError(programOf(call.service()))) {
        // Keeps Qt from sending its own success reply when the slot returns, so the error is the
        // only answer.
        call.setDelayedReply(true);
        m_connection.send(call.createErrorReply(
            QDBusError::NotSupported, QStringLiteral("The menu is all this item has: open the menu.")));
        return;
    }
    Q_EMIT activated(position);
}

void StatusNotifierItem::setIcon(const QIcon& icon)
{
    // Icons cannot be compared by content, so each call renders and announces again, unlike
    // setToolTip.
    m_icon = icon;
    m_adaptor->setIconPixmaps(pixmapsOf(icon));
}

void StatusNotifierItem::setToolTip(const QString& toolTip)
{
    if (toolTip == m_toolTip)
        return;
    m_toolTip = toolTip;
    m_adaptor->setToolTip(toolTip);
}

QList<DBusMenuTypes::IconPixmap> StatusNotifierItem::pixmapsOf(const QIcon& icon)
{
    QList<DBusMenuTypes::IconPixmap> pixmaps;
    if (icon.isNull())
        return pixmaps;
    for (const int side : { 16, 22, 24, 32, 48, 64 }) {
        // The host scales for its screen and picks by pixels: each entry is
        // exactly its size in pixels, whatever the application's own ratio.
        const QImage image = icon.pixmap(QSize(side, side), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            continue;
        DBusMenuTypes::IconPixmap pixmap;
        // Taken from the image, because QIcon may return a pixmap smaller than the side asked for.
        pixmap.width = image.width();
        pixmap.height = image.height();
        pixmap.bytes.resize(qsizetype(image.width()) * image.height() * 4);
        auto* out = reinterpret_cast<quint32*>(pixmap.bytes.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            // Opaque red is 0xffff0000, which a little-endian machine stores as 00 00 ff ff; the
            // swap makes it ff ff 00 00.
            for (int x = 0; x < image.width(); ++x)
                *out++ = qToBigEndian(line[x]); // ARGB in network byte order
        }
        pixmaps.append(std::move(pixmap));
    }
    return pixmaps;
}
