#pragma once

#include <QObject>
#include <QTimer>

class TunnelManager;

// The connected count as the badge on Pipewick's task-bar entry, where a dock
// shows one; written whether or not the entry is shown, and taken away at zero.
class TaskBarBadge : public QObject
{
    Q_OBJECT

public:
    // Writes the count now and follows it from then on.
    explicit TaskBarBadge(TunnelManager& manager, QObject* parent = nullptr);

private:
    void update();

    TunnelManager& m_manager;
    // State changes come in bursts (Stop All with many tunnels): one update
    // per turn of the event loop, once the counts are all in place.
    QTimer m_updateTimer;
    qint64 m_lastCount = -1;
};
