#pragma once

// The test process's own settings file, as the manager's store and as another
// process see it.

#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

namespace SettingsFile {

inline QString path()
{
    return SettingsStore().fileName();
}

// Replaces the file with a [General] section of these lines.
inline void write(const QByteArray& entries)
{
    QDir().mkpath(QFileInfo(path()).absolutePath());
    QFile file(path());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[General]\n" + entries);
}

inline QByteArray bytes()
{
    QFile file(path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What another process reads for `key`: a copy parsed by a QSettings that
// shares no cache with this process's store. `absent` when there is no entry.
inline QVariant storedValue(const QString& key, const QVariant& absent = QVariant())
{
    static int serial = 0;
    const QString copy = QDir::temp().filePath(
        QStringLiteral("pipewick-settings-copy-%1-%2.conf").arg(QCoreApplication::applicationPid()).arg(++serial));
    QFile::remove(copy);
    if (!QFile::copy(path(), copy))
        return absent;
    QVariant value = absent;
    {
        QSettings settings(copy, QSettings::IniFormat);
        if (settings.contains(key))
            value = settings.value(key);
    }
    QFile::remove(copy);
    return value;
}

} // namespace SettingsFile
