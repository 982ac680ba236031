/*
 * Has cloudflared validate a config file and turns the outcome into no value for valid rules, or a
 * message for the user. start() launches the question, answer() turns each way it can end into
 * finished(), and failureOf() judges the output of a normal exit. When the program is not an
 * executable file, m_question is not started and a queued call emits finished() instead.
 */
#include "supervision/IngressCheck.h"

#include "model/Text.h"
#include "platform/Posix.h"

#include <QDir>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace {
// A usage message is dozens of lines: its first ones say what went wrong.
constexpr qsizetype maxShownLines = 6;
} // namespace

IngressCheck::IngressCheck(QObject* parent)
    : QObject(parent)
{
    connect(&m_question, &CloudflaredQuestion::finished, this, &IngressCheck::answer);
}

IngressCheck::~IngressCheck() = default;

void IngressCheck::start(const QString& cloudflaredPath, const QString& configFile)
{
    cancel();
    // An empty path stays empty here, since absoluteFilePath() would turn it into the current
    // directory itself.
    const QString program = cloudflaredPath.isEmpty() ? QString() : QDir::current().absoluteFilePath(cloudflaredPath);
    if (!Posix::isExecutableFile(program)) {
        m_answerPending = true;
        // The flag alone cannot tell two refusals apart. If start() refuses at generation 1 and
        // again at 2 before the event loop turns, the flag is set for both, but the first call
        // sees 1 against 2 and stays silent.
        const quint64 generation = m_generation;
        const QString failure = tr("cloudflared not found at %1").arg(cloudflaredPath);
        QMetaObject::invokeMethod(
            this,
            [this, generation, failure] {
                if (generation == m_generation && m_answerPending) {
                    // Cleared before the signal, so that a directly connected slot finds
                    // isRunning() false for this refusal and may call start() again.
                    m_answerPending = false;
                    Q_EMIT finished(failure);
                }
            },
            Qt::QueuedConnection);
        return;
    }
    m_program = program;
    // The path as one argument joined to its option: whatever it begins
    // with, cloudflared reads it as the file, never as an option of its own.
    m_question.start(program, { u"tunnel"_s, u"--config="_s + configFile, u"ingress"_s, u"validate"_s },
        CloudflaredQuestion::Channel::Merged, maxAnswerBytes, CloudflaredQuestion::AtBound::ReadOn, answerTimeoutMs);
}

void IngressCheck::cancel()
{
    // A queued refusal cannot be taken back, so it is made stale instead.
    ++m_generation;
    m_answerPending = false;
    m_question.cancel();
}

void IngressCheck::answer(CloudflaredQuestion::Ending ending, int exitCode, const QByteArray& output)
{
    switch (ending) {
    case CloudflaredQuestion::Ending::Exited:
        Q_EMIT finished(failureOf(exitCode, output));
        return;
    case CloudflaredQuestion::Ending::Crashed:
        Q_EMIT finished(tr("cloudflared ended unexpectedly"));
        return;
    case CloudflaredQuestion::Ending::FailedToStart:
        Q_EMIT finished(tr("cloudflared could not be started at %1").arg(m_program));
        return;
    case CloudflaredQuestion::Ending::TimedOut:
    case CloudflaredQuestion::Ending::Bounded: // not asked for: past the bound it reads on
        Q_EMIT finished(tr("cloudflared did not answer within %1 s").arg(answerTimeoutMs / 1000));
        return;
    }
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
        // "OK" is kept too, so it shows up in the message when the exit code is not 0.
        said.append(line);
    }
    if (exitCode == 0 && ok)
        return std::nullopt;
    if (said.isEmpty())
        return tr("cloudflared exited (code %1)").arg(exitCode);
    // Nine lines become the first six, the sixth ending in the ellipsis; exactly six stay as they
    // are.
    if (said.size() > maxShownLines) {
        said.resize(maxShownLines);
        said.last() += u" \u2026"_s;
    }
    return said.join(u'\n');
}
