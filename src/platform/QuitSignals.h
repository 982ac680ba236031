#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP turned into a Qt signal on the main thread, so a
// logout or Ctrl-C stops the tunnels in order. One instance per process: the
// handlers write to a self-pipe, the only async-signal-safe way out.
class QuitSignals : public QObject
{
    Q_OBJECT

public:
    explicit QuitSignals(QObject* parent = nullptr);
    // Puts back the dispositions that were there before.
    ~QuitSignals() override;

    // False when the pipe or the handlers could not be set up (or another
    // instance already holds them); the process then keeps the default handling.
    bool isActive() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void quitRequested(int signalNumber);

private:
    void drain();

    QSocketNotifier* m_notifier = nullptr;
    int m_readFd = -1;
};
