#include "platform/Autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

const QLatin1String ownerMark("X-Pipewick-Autostart");

// Exec quoting of the Desktop Entry specification: the argument in double
// quotes, with `"`, `` ` ``, `$` and `\` escaped by a backslash, and `%`
// doubled so that no field code is read into it. The result is then written
// as a string value, whose own escapes double the backslashes again.
QString execValue(const QString& executablePath)
{
    QString quoted;
    quoted.reserve(executablePath.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar c : executablePath) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');

    QString value;
    value.reserve(quoted.size());
    for (const QChar c : std::as_const(quoted)) {
        if (c == QLatin1Char('\\'))
            value += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            value += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            value += QLatin1String("\\r");
        else if (c == QLatin1Char('\t'))
            value += QLatin1String("\\t");
        else
            value += c;
    }
    return value;
}

QString entryText(const QString& executablePath)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Pipewick\n"
                          "Comment=Runs and watches cloudflared tunnels from the system tray\n"
                          "Exec=%1\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n"
                          "%2=true\n")
        .arg(execValue(executablePath), ownerMark);
}

// The keys of the [Desktop Entry] group, last occurrence winning. Localised
// keys ("Name[de]") are kept under their full name and so never match.
QHash<QString, QString> desktopEntryKeys(const QByteArray& contents)
{
    QHash<QString, QString> keys;
    bool inMainGroup = false;
    for (const QByteArray& rawLine : contents.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 1)
            continue;
        keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return keys;
}

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The autostart folder, made if missing; the reason in words when it cannot be.
std::optional<QString> makeFolder(const QString& folder)
{
    const QFileInfo info(folder);
    if (info.isDir())
        return std::nullopt;
    if (info.exists())
        return reason(ENOTDIR);
    if (QDir().mkpath(folder))
        return std::nullopt;
    // mkpath gives no reason: ask the last step once more for its errno.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        return reason(errno);
    return QCoreApplication::translate("Autostart", "the folder could not be created");
}

} // namespace

namespace Autostart {

QString entryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/pipewick.desktop");
}

bool isEnabled()
{
    QFile file(entryPath());
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    // An entry is a few hundred bytes; a huge file here is not one of ours.
    const QByteArray contents = file.read(64 * 1024);
    const QHash<QString, QString> keys = desktopEntryKeys(contents);
    return keys.value(ownerMark) == QLatin1String("true")
        && keys.value(QStringLiteral("Hidden")) != QLatin1String("true")
        && keys.value(QStringLiteral("X-GNOME-Autostart-enabled")) != QLatin1String("false");
}

std::optional<QString> setEnabled(bool enabled, const QString& executablePath)
{
    const QString path = entryPath();
    if (!enabled) {
        // The entry may have been made or edited by the desktop's own settings;
        // whoever wrote it, it is the file that would start us at login.
        QFile file(path);
        if (!file.exists() && !QFileInfo(path).isSymLink())
            return std::nullopt;
        if (!file.remove())
            return QCoreApplication::translate("Autostart", "Could not remove %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }

    if (const auto folderError = makeFolder(QFileInfo(path).absolutePath()))
        return QCoreApplication::translate("Autostart", "Could not write %1: %2").arg(path, *folderError);

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QCoreApplication::translate("Autostart", "Could not write %1: %2").arg(path, file.errorString());
    file.write(entryText(executablePath).toUtf8());
    if (!file.commit())
        return QCoreApplication::translate("Autostart", "Could not write %1: %2").arg(path, file.errorString());
    return std::nullopt;
}

} // namespace Autostart
