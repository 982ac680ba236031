#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QSaveFile>
#include <QSettings>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The stored names: they never change, whatever the code calls them.
const QString tunnelsKey = QStringLiteral("tunnels");
const QString cloudflaredPathKey = QStringLiteral("cloudflaredPath");
const QString showInTaskBarKey = QStringLiteral("showsInDock");
const QString childPIDsKey = QStringLiteral("childPIDs");
const QString notificationsKey = QStringLiteral("notifications");
const QString restartTunnelsKey = QStringLiteral("restartTunnels");

const QString organizationAndApplication = QStringLiteral("Pipewick");

// Only an optional minus sign and ASCII digits: no spaces, no "+", no hex, no
// fractions. A hand-edited "12abc" or " 7" is not an integer.
std::optional<qint32> strictInt32(const QString& text)
{
    const qsizetype digitsFrom = text.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (text.size() <= digitsFrom || text.size() > 12)
        return std::nullopt;
    for (qsizetype i = digitsFrom; i < text.size(); ++i) {
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(value);
}

std::optional<qint32> int32Element(const QVariant& element)
{
    switch (element.typeId()) {
    case QMetaType::Int:
        return element.toInt();
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        // Through the decimal text, so that out-of-range values fail instead of wrapping.
        return strictInt32(element.toString());
    case QMetaType::QString:
        return strictInt32(element.toString());
    case QMetaType::QByteArray:
        return strictInt32(QString::fromLatin1(element.toByteArray()));
    default:
        return std::nullopt;
    }
}

} // namespace

SettingsStore::SettingsStore()
    // The native format on Linux is INI in $XDG_CONFIG_HOME/Pipewick/Pipewick.conf
    // (IniFormat would name the file Pipewick.ini).
    : m_settings(std::make_unique<QSettings>(organizationAndApplication, organizationAndApplication))
{ }

SettingsStore::~SettingsStore() = default;

std::optional<QString> SettingsStore::text(const QString& key) const
{
    return toText(m_settings->value(key));
}

std::optional<bool> SettingsStore::boolean(const QString& key) const
{
    return toBoolean(m_settings->value(key));
}

std::optional<QByteArray> SettingsStore::data(const QString& key) const
{
    return toData(m_settings->value(key));
}

std::optional<QList<qint32>> SettingsStore::int32Array(const QString& key) const
{
    return toInt32Array(m_settings->value(key));
}

bool SettingsStore::contains(const QString& key) const
{
    return m_settings->contains(key);
}

std::optional<QString> SettingsStore::setText(const QString& key, const QString& value)
{
    return write(key, QVariant(value));
}

std::optional<QString> SettingsStore::setBoolean(const QString& key, bool value)
{
    return write(key, QVariant(value));
}

std::optional<QString> SettingsStore::setData(const QString& key, const QByteArray& value)
{
    return write(key, QVariant(value));
}

std::optional<QString> SettingsStore::setInt32Array(const QString& key, const QList<qint32>& values)
{
    // Decimal texts rather than a QList<int> variant: the INI file then holds
    // "12, 34", readable by people and by any INI reader, and the reading rules
    // below cover what it reads back as (a list, a lone text, or @Invalid()).
    QStringList texts;
    texts.reserve(values.size());
    for (const qint32 value : values)
        texts.append(QString::number(value));
    return write(key, QVariant(texts));
}

std::optional<QString> SettingsStore::remove(const QString& key)
{
    return write(key, std::nullopt);
}

QString SettingsStore::fileName() const
{
    return m_settings->fileName();
}

QString SettingsStore::filePath()
{
    return QSettings(organizationAndApplication, organizationAndApplication).fileName();
}

QString SettingsStore::folder()
{
    return QFileInfo(filePath()).absolutePath();
}

bool SettingsStore::removeStaleLockFile(QString* error)
{
    const QByteArray lockPath = QFile::encodeName(filePath() + QStringLiteral(".lock"));
    const auto fail = [&](int fd) {
        const int reason = errno;
        if (fd >= 0)
            ::close(fd);
        if (error) {
            *error = QCoreApplication::translate("SettingsStore", "Could not remove the stale lock %1: %2")
                         .arg(QFile::decodeName(lockPath), QString::fromLocal8Bit(std::strerror(reason)));
        }
        return false;
    };
    const int fd = ::open(lockPath.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? true : fail(-1);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        // A live writer saves right now and lets go when it is done.
        return true;
    }
    // Only the file we locked: another writer may have replaced it since.
    struct stat locked = {};
    struct stat named = {};
    if (::fstat(fd, &locked) != 0)
        return fail(fd);
    if (::lstat(lockPath.constData(), &named) != 0 || named.st_dev != locked.st_dev || named.st_ino != locked.st_ino) {
        ::close(fd);
        return true;
    }
    if (::unlink(lockPath.constData()) != 0 && errno != ENOENT)
        return fail(fd);
    ::close(fd);
    return true;
}

std::optional<QString> SettingsStore::toText(const QVariant& value)
{
    // INI reads every plain entry back as a QString. A list (a hand-written
    // "a, b"), a byte array or anything binary is not a text setting.
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    return std::nullopt;
}

std::optional<bool> SettingsStore::toBoolean(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}

std::optional<QByteArray> SettingsStore::toData(const QVariant& value)
{
    if (value.typeId() == QMetaType::QByteArray)
        return value.toByteArray();
    return std::nullopt;
}

std::optional<QList<qint32>> SettingsStore::toInt32Array(const QVariant& value)
{
    // No entry, and the empty list (which INI writes as @Invalid()), read as empty.
    if (!value.isValid())
        return QList<qint32>();

    // A one-element list reads back from INI as a lone text.
    if (value.typeId() == QMetaType::QString) {
        if (const auto single = strictInt32(value.toString()))
            return QList<qint32> { *single };
        return std::nullopt;
    }

    QVariantList elements;
    if (value.typeId() == QMetaType::QStringList) {
        for (const QString& text : value.toStringList())
            elements.append(text);
    } else if (value.typeId() == QMetaType::QVariantList) {
        elements = value.toList();
    } else if (value.canConvert<QVariantList>() && value.typeId() != QMetaType::QByteArray
        && value.typeId() != QMetaType::QVariantMap && value.typeId() != QMetaType::QVariantHash) {
        // A QList<int> and other sequences, as a binary @Variant(...) may hold.
        elements = value.value<QVariantList>();
    } else {
        return std::nullopt;
    }

    QList<qint32> result;
    result.reserve(elements.size());
    for (const QVariant& element : std::as_const(elements)) {
        const auto number = int32Element(element);
        if (!number)
            return std::nullopt;
        result.append(*number);
    }
    return result;
}

std::optional<QString> SettingsStore::cloudflaredPath() const
{
    return text(cloudflaredPathKey);
}

std::optional<QString> SettingsStore::setCloudflaredPath(const QString& path)
{
    return setText(cloudflaredPathKey, path);
}

bool SettingsStore::showInTaskBar() const
{
    return boolean(showInTaskBarKey).value_or(true);
}

std::optional<QString> SettingsStore::setShowInTaskBar(bool shows)
{
    return setBoolean(showInTaskBarKey, shows);
}

bool SettingsStore::notificationsEnabled() const
{
    return boolean(notificationsKey).value_or(true);
}

std::optional<QString> SettingsStore::setNotificationsEnabled(bool enabled)
{
    return setBoolean(notificationsKey, enabled);
}

bool SettingsStore::restartsTunnels() const
{
    return boolean(restartTunnelsKey).value_or(true);
}

std::optional<QString> SettingsStore::setRestartsTunnels(bool restarts)
{
    return setBoolean(restartTunnelsKey, restarts);
}

std::optional<QByteArray> SettingsStore::tunnelList() const
{
    return data(tunnelsKey);
}

std::optional<QString> SettingsStore::setTunnelList(const QByteArray& encoded)
{
    return setData(tunnelsKey, encoded);
}

QList<qint32> SettingsStore::childPIDs() const
{
    return int32Array(childPIDsKey).value_or(QList<qint32>());
}

std::optional<QString> SettingsStore::setChildPIDs(const QList<qint32>& pids)
{
    return setInt32Array(childPIDsKey, pids);
}

std::optional<QString> SettingsStore::removeChildPIDs()
{
    return remove(childPIDsKey);
}

std::optional<QString> SettingsStore::write(const QString& key, const std::optional<QVariant>& value)
{
    // A QSettings keeps the first error it met for good; a fresh one starts
    // clean. Made here rather than right after a failure: its first sync
    // would meet the same failure and keep it.
    if (m_settings->status() != QSettings::NoError)
        m_settings = std::make_unique<QSettings>(organizationAndApplication, organizationAndApplication);
    const std::optional<QVariant> before
        = m_settings->contains(key) ? std::optional<QVariant>(m_settings->value(key)) : std::nullopt;
    if (value)
        m_settings->setValue(key, *value);
    else
        m_settings->remove(key);
    m_settings->sync();
    const QSettings::Status status = m_settings->status();
    if (status == QSettings::NoError)
        return std::nullopt;
    // A file it could not parse leaves QSettings at FormatError for good, and
    // its status then hides whether this write went out: ask the folder.
    std::optional<QString> failure = whyUnwritable();
    if (status == QSettings::AccessError && !failure)
        failure = QCoreApplication::translate("SettingsStore", "the file could not be written");
    if (failure) {
        // QSettings keeps an unwritten change in a cache that every QSettings
        // of this file shares, and writes it with the next sync that works:
        // the value as it was goes back into the cache, so that a later write
        // of another key cannot bring this one in after all.
        if (before)
            m_settings->setValue(key, *before);
        else
            m_settings->remove(key);
        failure = m_settings->fileName() + QStringLiteral(": ") + *failure;
    }
    return failure;
}

std::optional<QString> SettingsStore::whyUnwritable() const
{
    // QSettings says only that it failed; writing the way it writes (a new
    // file beside the old one, renamed over it) tells why.
    QSaveFile probe(m_settings->fileName());
    std::optional<QString> reason;
    if (!probe.open(QIODevice::WriteOnly) || probe.write("probe") != 5 || !probe.flush())
        reason = probe.errorString();
    probe.cancelWriting();
    return reason;
}
