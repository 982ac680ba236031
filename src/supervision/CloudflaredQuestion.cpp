/*
 * Runs one child process at a time and reports its end in a single signal. Process exit, failed
 * start, timeout and a full output buffer all lead to finish(), which collects the last output,
 * detaches the child and then emits. The child pointer doubles as the "question open" flag: once
 * it is null, late events are ignored.
 */
#include "supervision/CloudflaredQuestion.h"

#include <QProcess>
#include <utility>

CloudflaredQuestion::CloudflaredQuestion(QObject* parent)
    : QObject(parent)
{
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] { finish(Ending::TimedOut, -1); });
}

CloudflaredQuestion::~CloudflaredQuestion()
{
    dropChild();
}

void CloudflaredQuestion::start(const QString& program, const QStringList& arguments, Channel channel,
    qsizetype maxOutputBytes, AtBound atBound, int timeoutMs)
{
    cancel();
    auto* child = new QProcess(this);
    m_child = child;
    m_output.clear();
    m_maxOutputBytes = maxOutputBytes;
    m_atBound = atBound;
    child->setProgram(program);
    child->setArguments(arguments);
    child->setStandardInputFile(QProcess::nullDevice());
    if (channel == Channel::Merged) {
        child->setProcessChannelMode(QProcess::MergedChannels);
    } else {
        child->setProcessChannelMode(QProcess::SeparateChannels);
        child->setStandardErrorFile(QProcess::nullDevice());
    }
    connect(child, &QProcess::readyReadStandardOutput, this, &CloudflaredQuestion::readOutput);
    connect(child, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        finish(status == QProcess::CrashExit ? Ending::Crashed : Ending::Exited, exitCode);
    });
    connect(child, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // A child that never started sends no finished(), so this is its only ending; a crash
        // arrives through finished() as well and is left to it.
        if (error == QProcess::FailedToStart)
            finish(Ending::FailedToStart, -1);
    });
    m_timeout.start(timeoutMs);
    child->start();
}

void CloudflaredQuestion::cancel()
{
    dropChild();
    m_output.clear();
}

void CloudflaredQuestion::readOutput()
{
    if (!m_child)
        return;
    keepOutput();
    if (m_atBound == AtBound::End && m_output.size() >= m_maxOutputBytes)
        finish(Ending::Bounded, -1);
}

void CloudflaredQuestion::keepOutput()
{
    // Past the bound its words are read and let go, so the pipe never fills.
    const QByteArray more = m_child->readAll();
    // With a bound of 4096 and 4000 bytes held, 200 new bytes add 96; later ones add none.
    m_output += more.left(m_maxOutputBytes - m_output.size());
}

void CloudflaredQuestion::finish(Ending ending, int exitCode)
{
    if (!m_child)
        return;
    keepOutput();
    dropChild();
    // State is cleared before the signal goes out, so a slot may call start() again at once.
    const QByteArray output = std::exchange(m_output, {});
    Q_EMIT finished(ending, exitCode, output);
}

void CloudflaredQuestion::dropChild()
{
    m_timeout.stop();
    QProcess* child = std::exchange(m_child, nullptr);
    if (!child)
        return;
    child->disconnect(this);
    if (child->state() != QProcess::NotRunning) {
        // Killed, and let go once it has ended: never waited for here.
        child->kill();
        connect(child, &QProcess::finished, child, &QObject::deleteLater);
        // As a child object it would be destroyed with this one, and QProcess's destructor waits
        // for a running process.
        child->setParent(nullptr);
        return;
    }
    child->deleteLater();
}
