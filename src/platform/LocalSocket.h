#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>

class QSocketNotifier;

// The request socket's two ends on plain local (AF_UNIX) stream sockets and
// the event loop's socket notifiers: what the single-instance socket needs,
// without loading Qt Network (and its Kerberos and proxy libraries) into a
// program that sits in the tray all day.

// One accepted connection: the bytes it sent so far, and a reply written
// before it is closed.
class LocalConnection : public QObject
{
    Q_OBJECT

public:
    // Takes the connected descriptor over (and makes it non-blocking).
    explicit LocalConnection(int descriptor, QObject* parent = nullptr);
    ~LocalConnection() override;

    int descriptor() const { return m_descriptor; }
    bool isOpen() const { return m_descriptor >= 0; }
    qsizetype bytesAvailable() const { return m_received.size(); }
    bool canReadLine() const { return m_received.contains('\n'); }
    // Up to and with the first line feed, at most `maxBytes`.
    QByteArray readLine(qsizetype maxBytes);
    QByteArray readAll();
    // Sends `bytes` and then ends the connection: the peer reads them, then
    // the end. What the kernel takes at once goes now, the rest as it drains.
    void writeAndClose(const QByteArray& bytes);
    // Ends the connection at once; disconnected() follows.
    void abort();

Q_SIGNALS:
    void readyRead();
    // The peer hung up, or the connection was ended here; once.
    void disconnected();

private:
    void readMore();
    void writeMore();
    void closeNow();

    int m_descriptor = -1;
    QSocketNotifier* m_readable = nullptr;
    QSocketNotifier* m_writable = nullptr;
    QByteArray m_received;
    QByteArray m_unsent;
    bool m_closing = false;
};

// A listening socket served from the event loop.
class LocalListener : public QObject
{
    Q_OBJECT

public:
    explicit LocalListener(QObject* parent = nullptr);
    ~LocalListener() override;

    // Takes over a bound, listening, non-blocking descriptor.
    void listen(int descriptor);
    bool isListening() const { return m_descriptor >= 0; }
    // Stops listening; the socket file stays (whose it is, is the owner's to say).
    void close();
    // The next connection waiting in the kernel's queue, or nullptr; the
    // caller owns it. An accept that fails for want of descriptors or memory
    // stops the listener (closed() says so), as nothing better can be done
    // before some are free again.
    LocalConnection* nextPendingConnection();

Q_SIGNALS:
    void newConnection();
    void closed();

private:
    int m_descriptor = -1;
    QSocketNotifier* m_notifier = nullptr;
};

namespace LocalSocket {

// Connects to the socket at `path`, waiting at most `timeoutMs` while its
// queue is full; the descriptor (blocking, close-on-exec) or -1 with errno set.
int connectTo(const QByteArray& path, int timeoutMs);
// Writes all of `bytes` before the deadline.
bool writeAll(int descriptor, const QByteArray& bytes, const QDeadlineTimer& deadline);
// Reads until a line feed, the end, more than `maxBytes` or the deadline;
// what came.
QByteArray readLine(int descriptor, qsizetype maxBytes, const QDeadlineTimer& deadline);

} // namespace LocalSocket
