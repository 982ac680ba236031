#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <sys/types.h>

class QFileSystemWatcher;
class LocalConnection;
class LocalListener;

// The way in to the running Pipewick. It listens on a per-user local socket;
// a later launch hands its request ("reopen", "stop-all", "logs", "quit") to
// it and exits, so it never loads the settings or sweeps the ledger. A script
// asks it a query ("status", "url", "start", "stop", with a tunnel's name for
// the last three) and gets the answer the instance gives, which may come a
// while later. That one Pipewick runs per settings folder is InstanceLock's
// guarantee, not this. Only this user's processes are served, and only this
// user's listener is talked to.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // How a request handed to the running instance fared.
    enum class Delivery {
        Acknowledged,
        NotRunning, // nothing of ours listens
        Busy, // it took the connection but gave no answer in time (or hung up)
        Refused, // it answered that it does not know the request
    };

    // Connections served at once; a newer one pushes out the oldest that has
    // not finished its request, so a flood can neither use up the file
    // descriptors nor keep a real request out.
    static constexpr int maxClients = 8;
    // How long a second launch waits for the answer once connected: the
    // running one answers from its event loop, which may be busy a while.
    static constexpr int defaultAnswerTimeoutMs = 20000;
    // How long a launch that finds the instance lock taken waits for the
    // holder to listen: the holder binds the socket right after the lock, so
    // only a launch at the same moment ever waits, and only for a moment.
    static constexpr int startupWaitMs = 5000;
    // How long a query's asker waits for its answer: the longest wait the
    // instance takes before it answers (30 s for a quick tunnel's address)
    // with the margin of an ordinary answer.
    static constexpr int queryAnswerTimeoutMs = 60000;
    // Queries waiting for their answer at once; a newer one ends the oldest.
    static constexpr int maxWaitingQueries = 32;

    // What a query's asker was told.
    struct Answer
    {
        Delivery delivery = Delivery::NotRunning;
        bool succeeded = false; // what the instance said, once Acknowledged
        QByteArray payload; // the result, or the reason it failed
    };

    // The socket path: $XDG_RUNTIME_DIR/pipewick.socket when that folder is
    // ours and closed to other users; otherwise in the settings folder, where
    // no other user can put a file first.
    static QString socketPath();

    // Binds the socket; false when another live instance of this user owns
    // it. A socket nobody listens on, or one another user put there, is taken
    // over. Needs no event loop: a launch binds right after taking the
    // instance lock, and a later launch's connection waits in the kernel's
    // queue until the event loop runs and answers it.
    bool bindSocket();
    // Serves the bound socket (binding it first if need be) from the event
    // loop. Should the server stop or its file go, it listens again.
    bool listen();
    bool isListening() const;

    // Hands a request to the running instance. `activationToken` (startup
    // notification / XDG activation) lets the window manager raise the window
    // that the request shows.
    static Delivery sendToRunning(const QString& request, const QString& activationToken = QString(),
        int answerTimeoutMs = defaultAnswerTimeoutMs);
    // As sendToRunning, for an instance that may be starting this very moment:
    // while nothing listens yet, waits up to `waitMs` for the socket to appear
    // (woken by its folder's changes, so it notices at once).
    static Delivery sendOnceListening(
        const QString& request, const QString& activationToken, int waitMs = SingleInstance::startupWaitMs);
    // Asks the running instance a query and waits for its answer.
    static Answer ask(
        const QString& query, const QString& argument = QString(), int answerTimeoutMs = queryAnswerTimeoutMs);

    static bool isQuery(const QString& request);

    // The answer to the query of that ticket (queryReceived); nothing when its
    // asker has gone.
    void answerQuery(quint64 ticket, bool succeeded, const QByteArray& payload);

Q_SIGNALS:
    void requestReceived(const QString& request, const QString& activationToken);
    // Answer it with answerQuery(), at once or later.
    void queryReceived(quint64 ticket, const QString& query, const QString& argument);
    // Its asker went before the answer: there is no one left to tell.
    void queryAbandoned(quint64 ticket);

private:
    void acceptConnections();
    void admit(LocalConnection* socket);
    void readRequest(LocalConnection* socket);
    void answer(LocalConnection* socket, const QByteArray& reply);
    void awaitAnswer(LocalConnection* socket, const QString& query, const QString& argument);
    void checkSocketFile();
    void closeServer();
    void removeSocketFile();

    LocalListener* m_server = nullptr; // child of this object once listening
    QFileSystemWatcher* m_watcher = nullptr; // on the socket file, to notice it gone
    QList<LocalConnection*> m_clients; // oldest first, their request not read yet
    QMap<quint64, LocalConnection*> m_waitingQueries; // by ticket, so oldest first
    quint64 m_lastTicket = 0;
    int m_boundDescriptor = -1; // bound, not yet served by m_server
    QString m_socketPath;
    dev_t m_socketDevice = 0;
    ino_t m_socketInode = 0;
};
