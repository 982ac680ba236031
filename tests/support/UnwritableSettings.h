#pragma once

// The settings folder replaced by a plain file while this object lives:
// nothing can be written there, not even as root (tests run as root, so a
// folder without write permission would not stop them). Afterwards the folder
// and the settings file come back as they were.

#include "SettingsFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

class UnwritableSettings
{
public:
    UnwritableSettings()
        : m_file(SettingsFile::path())
        , m_folder(QFileInfo(m_file).absolutePath())
        , m_before(SettingsFile::bytes())
    {
        QDir(m_folder).removeRecursively();
        QFile blocker(m_folder);
        m_blocked = blocker.open(QIODevice::WriteOnly);
    }

    ~UnwritableSettings() { restore(); }

    UnwritableSettings(const UnwritableSettings&) = delete;
    UnwritableSettings& operator=(const UnwritableSettings&) = delete;

    // Whether the folder is a file now; a test that finds it is not cannot
    // tell anything.
    bool isBlocked() const { return m_blocked; }

    // Brings the folder and the file back before the end of the scope. Only
    // files are touched here: a QSettings made now would write what this
    // process has not written yet, and so hide it.
    void restore()
    {
        if (!m_blocked)
            return;
        m_blocked = false;
        QFile::remove(m_folder);
        QDir().mkpath(m_folder);
        QFile file(m_file);
        if (file.open(QIODevice::WriteOnly))
            file.write(m_before);
    }

private:
    QString m_file;
    QString m_folder;
    QByteArray m_before;
    bool m_blocked = false;
};
