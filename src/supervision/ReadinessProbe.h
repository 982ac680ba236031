#pragma once

#include "supervision/CloudflaredOutput.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QTimer>

class QSocketNotifier;

// Asks a cloudflared child's own metrics server whether its tunnel is up:
// GET /ready answers 200 once a connection is registered and 503 before.
// One question at a time, over plain HTTP/1.0 on a socket that exists only
// while the question is open, so a probe costs nothing between questions.
// A plain TCP socket on the event loop's notifiers: the one question needs
// none of Qt Network, which a tray program would carry all day.
class ReadinessProbe : public QObject
{
    Q_OBJECT

public:
    enum class Readiness { Ready, NotReady, NoAnswer };
    struct Answer
    {
        Readiness readiness = Readiness::NoAnswer;
        qint64 readyConnections = 0; // as the server counts them; 0 when not said
        friend bool operator==(const Answer&, const Answer&) = default;
    };

    static constexpr int defaultTimeoutMs = 5000;
    // What is read of an answer: /ready's is well under it.
    static constexpr qsizetype maxAnswerBytes = 16 * 1024;

    explicit ReadinessProbe(QObject* parent = nullptr);
    ~ReadinessProbe() override;

    void setTimeoutMs(int timeoutMs) { m_timeout.setInterval(timeoutMs); }

    // A question still open is dropped for the new one.
    void ask(const CloudflaredOutput::MetricsAddress& address);
    // The open question, if any, goes unanswered.
    void cancel();
    bool isAsking() const { return m_asking; }

    // What an HTTP answer (status line, headers, body) says: 200 is ready,
    // any other status not ready, anything that is not HTTP no answer.
    static Answer answerOf(QByteArrayView response);

Q_SIGNALS:
    // Once per question, on a later turn of the event loop than ask().
    void answered(const ReadinessProbe::Answer& answer);

private:
    void finish(const Answer& answer);
    void closeSocket();
    void onConnected();
    void onReadable();

    bool m_asking = false;
    int m_socket = -1; // while a question is open and its connection stands
    QSocketNotifier* m_writable = nullptr; // the connection's completion
    QSocketNotifier* m_readable = nullptr;
    QByteArray m_response;
    QTimer m_timeout;
    quint64 m_question = 0; // which question a late turn belongs to
};
