#include "supervision/CloudflaredLocator.h"

#include "platform/Posix.h"

#include <QDir>

QStringList CloudflaredLocator::candidatePaths()
{
    return candidatePaths(QDir::homePath(), qEnvironmentVariable("PATH"));
}

QStringList CloudflaredLocator::candidatePaths(const QString& home, const QString& searchPath)
{
    // Cloudflare's package, a manual install, a per-user install, Homebrew on Linux.
    QStringList folders { QStringLiteral("/usr/bin"), QStringLiteral("/usr/local/bin") };
    if (QDir::isAbsolutePath(home))
        folders.append(QDir::cleanPath(home + QStringLiteral("/.local/bin")));
    folders.append(QStringLiteral("/home/linuxbrew/.linuxbrew/bin"));
    // An empty or relative PATH entry means "the current folder", which would
    // make the result depend on where Pipewick was started: skipped.
    for (const QString& entry : searchPath.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(entry))
            folders.append(QDir::cleanPath(entry));
    }
    folders.removeDuplicates();
    QStringList paths;
    for (const QString& folder : std::as_const(folders))
        paths.append(
            folder == QLatin1String("/") ? QStringLiteral("/cloudflared") : folder + QStringLiteral("/cloudflared"));
    return paths;
}

QString CloudflaredLocator::fallbackPath()
{
    return QStringLiteral("/usr/bin/cloudflared");
}

std::optional<QString> CloudflaredLocator::detect()
{
    return detect(candidatePaths());
}

std::optional<QString> CloudflaredLocator::detect(const QStringList& candidates)
{
    for (const QString& candidate : candidates) {
        if (Posix::isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}
