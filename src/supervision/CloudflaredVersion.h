#pragma once

#include "supervision/CloudflaredOutput.h"
#include "supervision/CloudflaredQuestion.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <optional>

// What is known of cloudflared's version: the binary at the path says its own
// (`cloudflared --version`, asked off the event loop's back when the path
// changes, never at idle), and a child that finds itself outdated says which
// version is newer. The user hears once of each newer version.
class CloudflaredVersion : public QObject
{
    Q_OBJECT

public:
    static constexpr int answerTimeoutMs = 5000;

    using Outdated = CloudflaredOutput::Outdated;

    explicit CloudflaredVersion(QObject* parent = nullptr);
    ~CloudflaredVersion() override;

    // Asks the binary at `path` for its version, unless that path was the last
    // one asked; a path that is not an executable file has none. A question
    // still open for another path is dropped.
    void check(const QString& path);
    const QString& checkedPath() const { return m_path; }
    // The version the binary at the checked path gave, once it has.
    const std::optional<QString>& version() const { return m_version; }

    // A child said it is outdated.
    void noteOutdated(const Outdated& outdated);
    const std::optional<Outdated>& outdated() const { return m_outdated; }

    // The version in `cloudflared version 2023.7.3 (built …)`.
    static std::optional<QString> versionOf(const QByteArray& output);
    // Whether a package manager put the binary there (under /usr, not
    // /usr/local; /bin, /sbin, /snap, /opt/homebrew, Linuxbrew), so that
    // the package manager is what updates it.
    static bool isPackageManaged(const QString& path);
    // How to update the binary at `path`, in words.
    static QString howToUpdate(const QString& path);

Q_SIGNALS:
    void changed();
    // Once per newer version, whichever child says it first.
    void newerVersionAvailable(const CloudflaredVersion::Outdated& outdated);

private:
    void answer(const QByteArray& output);

    QString m_path;
    std::optional<QString> m_version;
    std::optional<Outdated> m_outdated;
    QSet<QString> m_toldVersions;
    CloudflaredQuestion m_question;
};
