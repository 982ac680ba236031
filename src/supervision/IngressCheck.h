#pragma once

#include "supervision/CloudflaredQuestion.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <optional>

// Whether cloudflared takes the ingress rules of a config.yml: asks
// `cloudflared tunnel --config=FILE ingress validate` off the event loop's
// back, so the window never waits for it, and reads only a bounded part of
// what it says. One question at a time; a new one drops the one before.
class IngressCheck : public QObject
{
    Q_OBJECT

public:
    static constexpr int answerTimeoutMs = 10000;
    // What is kept of its words: a few lines are expected.
    static constexpr qsizetype maxAnswerBytes = 16 * 1024;

    explicit IngressCheck(QObject* parent = nullptr);
    ~IngressCheck() override;

    // The answer comes on a later turn of the event loop, also when the
    // binary cannot be run.
    void start(const QString& cloudflaredPath, const QString& configFile);
    bool isRunning() const { return m_question.isRunning() || m_answerPending; }
    // Drops the question under way, if any: no finished() for it.
    void cancel();

    // Exit 0 with a line "OK" passes (cloudflared exits 0 after a usage
    // message too); otherwise its own words, without the "Validating rules
    // from …" line, cut to a few lines.
    static std::optional<QString> failureOf(int exitCode, const QByteArray& output);

Q_SIGNALS:
    // None: the rules are valid. Otherwise why not, in words.
    void finished(const std::optional<QString>& failure);

private:
    void answer(CloudflaredQuestion::Ending ending, int exitCode, const QByteArray& output);

    CloudflaredQuestion m_question;
    QString m_program; // the one asked
    bool m_answerPending = false; // a refusal on its way to finished()
    quint64 m_generation = 0;
};
