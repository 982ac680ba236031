#pragma once

// The files of a locally managed tunnel, made up: a config.yml naming a
// tunnel that exists nowhere, its credentials file and its ingress rules.

#include <QDir>
#include <QFile>
#include <QString>

namespace LocalTunnelFiles {

using namespace Qt::StringLiterals;

inline const QString tunnelID = u"6f0c53a1-1b7e-4d7e-9a53-2d6c1b0e8f41"_s;

struct Options
{
    bool credentials = true; // the credentials file is there
    bool catchAll = true; // the last rule matches everything
};

// Writes them into `folder`; returns the config file's path.
inline QString write(const QString& folder, const QString& name, Options options = {})
{
    const QDir dir(folder);
    const QString credentials = dir.filePath(name + u".json"_s);
    if (options.credentials) {
        QFile file(credentials);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        file.write(R"({"AccountTag":"0123456789abcdef0123456789abcdef",)"
                   R"("TunnelSecret":"PuHi6icprvn45lSONp6IRl23w7HU99thMrP7wMcEQiE=",)"
                   R"("TunnelID":")"
            + tunnelID.toUtf8() + "\"}\n");
    }
    const QString config = dir.filePath(name + u".yml"_s);
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write("tunnel: " + tunnelID.toUtf8() + "\ncredentials-file: " + credentials.toUtf8()
        + "\ningress:\n"
          "  - hostname: app.example.test\n"
          "    service: http://localhost:8080\n"
          "  - hostname: docs.example.test\n"
          "    service: http://localhost:8081\n");
    if (options.catchAll)
        file.write("  - service: http_status:404\n");
    return config;
}

} // namespace LocalTunnelFiles
