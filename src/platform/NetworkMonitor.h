#pragma once

#include <QObject>

// What the desktop says about the network, behind an interface so that tests
// decide when it comes and goes. The real one is GioNetworkMonitor.
class NetworkMonitor : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isNetworkAvailable() const = 0;

Q_SIGNALS:
    // The network configuration changed; `available` is the reading after the
    // change. A change with the network still available is reported too (a
    // new Wi-Fi, a VPN that came up): it may be what a failing tunnel needed.
    void networkChanged(bool available);
};
