#include "supervision/OwnCloudflaredConfig.h"

#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QByteArray contents = QByteArrayLiteral("{}\n");

bool writableByOthers(const struct stat& info)
{
    return info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The file as it stands, read without following a link; nothing if it is not
// a regular file of ours that only we may change.
bool isIntact(const QString& file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info
    {
    };
    bool intact = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && !writableByOthers(info)
        && info.st_size == contents.size();
    if (intact) {
        char buffer[8] = {};
        intact = ::read(fd, buffer, sizeof buffer) == contents.size()
            && QByteArrayView(buffer, contents.size()) == QByteArrayView(contents);
    }
    ::close(fd);
    return intact;
}

} // namespace

namespace OwnCloudflaredConfig {

QString path()
{
    return SettingsStore::folder() + u"/cloudflared-config.yml"_s;
}

std::optional<QString> ensure()
{
    const QString file = path();
    if (isIntact(file))
        return std::nullopt;
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder))
        return QCoreApplication::translate("OwnCloudflaredConfig", "Could not create the folder %1").arg(folder);
    // Whoever may write the folder may swap the file between the check and
    // cloudflared's reading it.
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return QCoreApplication::translate("OwnCloudflaredConfig", "Could not read %1: %2")
            .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    if (writableByOthers(info))
        return QCoreApplication::translate("OwnCloudflaredConfig", "The folder %1 may be changed by other users")
            .arg(folder);
    // QSaveFile would write through a link, to wherever it points.
    struct stat existing
    {
    };
    if (::lstat(QFile::encodeName(file).constData(), &existing) == 0 && S_ISLNK(existing.st_mode))
        QFile::remove(file);
    QSaveFile saved(file);
    if (!saved.open(QIODevice::WriteOnly) || saved.write(contents) != contents.size()
        || !saved.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || !saved.commit()) {
        return QCoreApplication::translate("OwnCloudflaredConfig", "Could not write %1: %2")
            .arg(file, saved.errorString());
    }
    return std::nullopt;
}

} // namespace OwnCloudflaredConfig
