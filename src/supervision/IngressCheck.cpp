#include "supervision/IngressCheck.h"

#include "model/Text.h"
#include "platform/Posix.h"

#include <QDir>
#include <QProcess>
#include <QStringList>
#include <utility>

using namespace Qt::StringLiterals;

namespace {
// A usage message is dozens of lines: its first ones say what went wrong.
constexpr qsizetype maxShownLines = 6;
} // namespace

IngressCheck::IngressCheck(QObject* parent)
    : QObject(parent)
{
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(answerTimeoutMs);
    connect(&m_timeout, &QTimer::timeout, this,
        [this] { finishQuestion(tr("cloudflared did not answer within %1 s").arg(answerTimeoutMs / 1000)); });
}

IngressCheck::~IngressCheck()
{
    dropQuestion();
}

void IngressCheck::start(const QString& cloudflaredPath, const QString& configFile)
{
    cancel();
    const QString program = cloudflaredPath.isEmpty() ? QString() : QDir::current().absoluteFilePath(cloudflaredPath);
    if (!Posix::isExecutableFile(program)) {
        m_answerPending = true;
        const quint64 generation = m_generation;
        const QString failure = tr("cloudflared not found at %1").arg(cloudflaredPath);
        QMetaObject::invokeMethod(
            this,
            [this, generation, failure] {
                if (generation == m_generation && m_answerPending) {
                    m_answerPending = false;
                    Q_EMIT finished(failure);
                }
            },
            Qt::QueuedConnection);
        return;
    }
    auto* question = new QProcess(this);
    m_question = question;
    m_answer.clear();
    question->setProgram(program);
    // The path as one argument joined to its option: whatever it begins
    // with, cloudflared reads it as the file, never as an option of its own.
    question->setArguments({ u"tunnel"_s, u"--config="_s + configFile, u"ingress"_s, u"validate"_s });
    question->setProcessChannelMode(QProcess::MergedChannels);
    question->setStandardInputFile(QProcess::nullDevice());
    connect(question, &QProcess::readyReadStandardOutput, this, &IngressCheck::readAnswer);
    connect(question, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        readAnswer();
        if (status == QProcess::CrashExit) {
            finishQuestion(tr("cloudflared ended unexpectedly"));
            return;
        }
        finishQuestion(failureOf(exitCode, m_answer));
    });
    connect(question, &QProcess::errorOccurred, this, [this, program](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finishQuestion(tr("cloudflared could not be started at %1").arg(program));
    });
    m_timeout.start();
    question->start();
}

void IngressCheck::cancel()
{
    ++m_generation;
    m_answerPending = false;
    dropQuestion();
}

void IngressCheck::readAnswer()
{
    if (!m_question)
        return;
    // Past the bound its words are read and let go, so the pipe never fills.
    const QByteArray more = m_question->readAll();
    m_answer += more.left(maxAnswerBytes - m_answer.size());
}

void IngressCheck::finishQuestion(std::optional<QString> failure)
{
    if (!m_question)
        return;
    dropQuestion();
    m_answer.clear();
    Q_EMIT finished(failure);
}

void IngressCheck::dropQuestion()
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

std::optional<QString> IngressCheck::failureOf(int exitCode, const QByteArray& output)
{
    QStringList said;
    bool ok = false;
    for (const QByteArray& raw : output.split('\n')) {
        const QString line = Text::displayable(QString::fromUtf8(raw)).trimmed();
        if (line.isEmpty() || line.startsWith(u"Validating rules from "_s))
            continue;
        if (line == u"OK"_s)
            ok = true;
        said.append(line);
    }
    if (exitCode == 0 && ok)
        return std::nullopt;
    if (said.isEmpty())
        return tr("cloudflared exited (code %1)").arg(exitCode);
    if (said.size() > maxShownLines) {
        said.resize(maxShownLines);
        said.last() += u" \u2026"_s;
    }
    return said.join(u'\n');
}
