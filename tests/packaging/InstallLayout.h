#pragma once

// The files an install of Pipewick must hold, relative to its prefix (the
// install tree's prefix, or /usr inside the package).

#include <QString>
#include <QStringList>

namespace InstallLayout {

inline QString desktopEntry()
{
    return QStringLiteral("share/applications/pipewick.desktop");
}
inline QString metainfo()
{
    return QStringLiteral("share/metainfo/" PIPEWICK_APPSTREAM_ID ".metainfo.xml");
}
inline QString manPage()
{
    return QStringLiteral("share/man/man1/pipewick.1");
}

inline QStringList files()
{
    return { QStringLiteral("bin/pipewick"), desktopEntry(),
        QStringLiteral("share/icons/hicolor/scalable/apps/pipewick.svg"), metainfo(), manPage(),
        QStringLiteral("share/pipewick/translations/pipewick_de.qm") };
}

} // namespace InstallLayout
