#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// One Pipewick per user. The first instance listens on a per-user local
// socket; a later launch hands its request ("reopen", "stop-all", "logs",
// "quit") to it and exits, so it never loads the settings or sweeps the ledger.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket path: in $XDG_RUNTIME_DIR when there is one, else a per-user
    // name in the temporary folder.
    static QString socketPath();

    // Becomes the primary instance; false when another live instance owns the
    // socket. A stale socket left by a crashed instance is taken over.
    bool listen();

    // Hands a request to the running instance. True when it acknowledged it.
    // `activationToken` (startup notification / XDG activation) lets the
    // window manager raise the window that the request shows.
    static bool sendToRunning(const QString& request, const QString& activationToken = QString(), int timeoutMs = 3000);

Q_SIGNALS:
    void requestReceived(const QString& request, const QString& activationToken);

private:
    void acceptConnections();
    void readRequest(QLocalSocket* socket);
    void answer(QLocalSocket* socket, const QByteArray& reply);

    QLocalServer* m_server = nullptr; // child of this object once listening
};
