#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class QProcess;

// One short question to a cloudflared binary (`--version`, `ingress
// validate`): runs it with the given arguments, keeps at most a bound of what
// it says, gives up after a timeout, and is never waited for: the answer comes
// on a later turn of the event loop. One question at a time; a new one drops
// the one before. A child still running when its question is dropped is
// killed and let go once it has ended.
class CloudflaredQuestion : public QObject
{
    Q_OBJECT

public:
    // What is heard of the child.
    enum class Channel {
        Merged, // standard output and standard error as one
        StandardOutput, // standard error let go
    };
    // What a child that says more than the bound makes of the question.
    enum class AtBound {
        ReadOn, // the rest is read and let go, so the pipe never fills
        End, // the question ends there: the child is not heard further
    };
    enum class Ending {
        Exited,
        Crashed,
        FailedToStart,
        TimedOut,
        Bounded, // the bound was reached (AtBound::End)
    };
    Q_ENUM(Ending)

    explicit CloudflaredQuestion(QObject* parent = nullptr);
    ~CloudflaredQuestion() override;

    void start(const QString& program, const QStringList& arguments, Channel channel, qsizetype maxOutputBytes,
        AtBound atBound, int timeoutMs);
    bool isRunning() const { return m_child != nullptr; }
    // Drops the question under way, if any: no finished() for it.
    void cancel();

Q_SIGNALS:
    // The exit code means something only when the child exited; the output
    // is what was heard, at most the bound.
    void finished(CloudflaredQuestion::Ending ending, int exitCode, const QByteArray& output);

private:
    void readOutput();
    void keepOutput();
    void finish(Ending ending, int exitCode);
    void dropChild();

    QProcess* m_child = nullptr; // while asking
    QByteArray m_output;
    qsizetype m_maxOutputBytes = 0;
    AtBound m_atBound = AtBound::ReadOn;
    QTimer m_timeout;
};
