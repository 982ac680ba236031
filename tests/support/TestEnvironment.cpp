#include "TestMain.h"

#include <QDir>
#include <QTemporaryDir>
#include <memory>

namespace {
std::unique_ptr<QTemporaryDir>& rootDir()
{
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}
} // namespace

QString TestEnvironment::isolate()
{
    auto& dir = rootDir();
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/pipewick-test-XXXXXX"));
        const QString base = dir->path();
        const std::pair<const char*, const char*> folders[] = {
            { "HOME", "home" },
            { "XDG_CONFIG_HOME", "config" },
            { "XDG_DATA_HOME", "data" },
            { "XDG_CACHE_HOME", "cache" },
            { "XDG_STATE_HOME", "state" },
            { "XDG_RUNTIME_DIR", "runtime" },
        };
        for (const auto& [variable, folder] : folders) {
            const QString path = base + QLatin1Char('/') + QLatin1String(folder);
            QDir().mkpath(path);
            qputenv(variable, path.toUtf8());
        }
        QFile::setPermissions(base + QStringLiteral("/runtime"),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return dir->path();
}

QString TestEnvironment::root()
{
    return rootDir() ? rootDir()->path() : QString();
}
