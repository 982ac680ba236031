/*
 * Keeps the version that one binary reports, along with the newest notice of an outdated child.
 * check() forgets the old version and puts the question, and answer() parses the reply on a later
 * event. noteOutdated() is fed separately and does not touch the version.
 */
#include "supervision/CloudflaredVersion.h"

#include "platform/Posix.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {
// What is read of the answer: one line is expected.
constexpr qsizetype maxAnswerBytes = 4096;
} // namespace

CloudflaredVersion::CloudflaredVersion(QObject* parent)
    : QObject(parent)
{
    // Whatever ended the question, what it said so far is its answer.
    connect(&m_question, &CloudflaredQuestion::finished, this,
        [this](CloudflaredQuestion::Ending, int, const QByteArray& output) { answer(output); });
}

CloudflaredVersion::~CloudflaredVersion() = default;

void CloudflaredVersion::check(const QString& path)
{
    // A path whose question ended without a version is asked again on the next call.
    if (path == m_path && (m_version || m_question.isRunning()))
        return;
    m_question.cancel();
    m_path = path;
    const bool had = m_version.has_value();
    m_version.reset();
    if (had)
        Q_EMIT changed();
    // A bare name is resolved against the current directory, where QProcess would search PATH. An
    // empty path stays empty, as it would otherwise become the directory itself.
    const QString program = path.isEmpty() ? QString() : QDir::current().absoluteFilePath(path);
    if (!Posix::isExecutableFile(program))
        return;
    // One line is expected: a child that says more is not heard further.
    m_question.start(program, { u"--version"_s }, CloudflaredQuestion::Channel::StandardOutput, maxAnswerBytes,
        CloudflaredQuestion::AtBound::End, answerTimeoutMs);
}

void CloudflaredVersion::answer(const QByteArray& output)
{
    // Without a match nothing is emitted: check() has already announced that the version was gone.
    m_version = versionOf(output);
    if (m_version)
        Q_EMIT changed();
}

void CloudflaredVersion::noteOutdated(const Outdated& outdated)
{
    if (m_outdated == outdated)
        return;
    m_outdated = outdated;
    Q_EMIT changed();
    // Versions told stay in the set, so going from A to B and back to A emits changed() each time
    // but announces A once.
    if (!m_toldVersions.contains(outdated.available)) {
        m_toldVersions.insert(outdated.available);
        Q_EMIT newerVersionAvailable(outdated);
    }
}

std::optional<QString> CloudflaredVersion::versionOf(const QByteArray& output)
{
    // At most 32 characters, ended by white space or the end of the text: "2023.7.3 (built" gives
    // "2023.7.3", while a longer run gives no version.
    static const QRegularExpression pattern(u"^cloudflared version ([0-9][0-9A-Za-z.+-]{0,31})(?:\\s|$)"_s);
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(output).trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

bool CloudflaredVersion::isPackageManaged(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // Links are followed first, so the real location decides. The canonical path is empty for a
    // file that does not exist, and then the path is judged as written.
    const QString real = canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
    // Must come before the loop, whose "/usr/" prefix would match these paths too.
    if (real.startsWith(u"/usr/local/"_s))
        return false;
    for (const QString& prefix : { u"/usr/"_s, u"/bin/"_s, u"/sbin/"_s, u"/snap/"_s, u"/opt/homebrew/"_s,
             u"/home/linuxbrew/.linuxbrew/"_s, u"/nix/store/"_s }) {
        if (real.startsWith(prefix))
            return true;
    }
    return false;
}

QString CloudflaredVersion::howToUpdate(const QString& path)
{
    if (isPackageManaged(path))
        return tr("Update it with your package manager.");
    return tr("Download the new release from Cloudflare and put it in place of %1.").arg(path);
}
