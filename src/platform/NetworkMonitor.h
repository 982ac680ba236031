#pragma once

#include <QObject>

// What the desktop says about the network, behind an interface so that tests
// decide when it comes and goes. The real one is NetlinkNetworkMonitor.
class NetworkMonitor : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isNetworkAvailable() const = 0;

Q_SIGNALS:
    // The network configuration changed; `available` is the reading after the
    // change. A change with the network still available is reported too (a
    // route, a VPN, a container network), often many a second.
    void networkChanged(bool available);
};
