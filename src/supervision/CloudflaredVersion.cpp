#include "supervision/CloudflaredVersion.h"

#include "platform/Posix.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <utility>

using namespace Qt::StringLiterals;

namespace {
// What is read of the answer: one line is expected.
constexpr qsizetype maxAnswerBytes = 4096;
} // namespace

CloudflaredVersion::CloudflaredVersion(QObject* parent)
    : QObject(parent)
{
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(answerTimeoutMs);
    connect(&m_timeout, &QTimer::timeout, this, [this] { finishQuestion(); });
}

CloudflaredVersion::~CloudflaredVersion()
{
    dropQuestion();
}

void CloudflaredVersion::check(const QString& path)
{
    if (path == m_path && (m_version || m_question))
        return;
    dropQuestion();
    m_path = path;
    const bool had = m_version.has_value();
    m_version.reset();
    if (had)
        Q_EMIT changed();
    const QString program = path.isEmpty() ? QString() : QDir::current().absoluteFilePath(path);
    if (!Posix::isExecutableFile(program))
        return;
    auto* question = new QProcess(this);
    m_question = question;
    m_answer.clear();
    question->setProgram(program);
    question->setArguments({ u"--version"_s });
    question->setProcessChannelMode(QProcess::SeparateChannels);
    question->setStandardInputFile(QProcess::nullDevice());
    question->setStandardErrorFile(QProcess::nullDevice());
    connect(question, &QProcess::readyReadStandardOutput, this, [this, question] {
        m_answer += question->read(maxAnswerBytes - m_answer.size());
        if (m_answer.size() >= maxAnswerBytes)
            finishQuestion();
    });
    connect(question, &QProcess::finished, this, [this] { finishQuestion(); });
    connect(question, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finishQuestion();
    });
    m_timeout.start();
    // Not waited for: the answer comes on a later turn.
    question->start();
}

void CloudflaredVersion::finishQuestion()
{
    if (!m_question)
        return;
    m_answer += m_question->read(maxAnswerBytes - m_answer.size());
    dropQuestion();
    m_version = versionOf(m_answer);
    m_answer.clear();
    if (m_version)
        Q_EMIT changed();
}

void CloudflaredVersion::dropQuestion()
{
    m_timeout.stop();
    QProcess* question = std::exchange(m_question, nullptr);
    if (!question)
        return;
    question->disconnect(this);
    if (question->state() != QProcess::NotRunning) {
        // Killed, and let go once it has ended: never waited for here.
        question->kill();
        connect(question, &QProcess::finished, question, &QObject::deleteLater);
        question->setParent(nullptr);
        return;
    }
    question->deleteLater();
}

void CloudflaredVersion::noteOutdated(const Outdated& outdated)
{
    if (m_outdated == outdated)
        return;
    m_outdated = outdated;
    Q_EMIT changed();
    if (!m_toldVersions.contains(outdated.available)) {
        m_toldVersions.insert(outdated.available);
        Q_EMIT newerVersionAvailable(outdated);
    }
}

std::optional<QString> CloudflaredVersion::versionOf(const QByteArray& output)
{
    static const QRegularExpression pattern(u"^cloudflared version ([0-9][0-9A-Za-z.+-]{0,31})(?:\\s|$)"_s);
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(output).trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

bool CloudflaredVersion::isPackageManaged(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString real = canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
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
