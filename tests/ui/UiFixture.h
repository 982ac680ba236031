#pragma once

// Helpers shared by the window tests: a real manager over this test process's
// own settings file and keyring, emptied before each test.

#include "FakeCloudflared.h"
#include "WaitForSave.h"
#include "Written.h"
#include "model/Token.h"
#include "model/TunnelConfig.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"

#include <QTest>
#include <memory>

namespace UiFixture {

inline std::unique_ptr<TunnelManager> freshManager()
{
    auto manager = std::make_unique<TunnelManager>();
    while (!manager->tunnels().isEmpty())
        expectWritten(manager->remove(QUuid(manager->tunnels().first().id)));
    expectWritten(manager->preferences().setCloudflaredPath(FakeCloudflared::path()));
    return manager;
}

inline QString validToken(const QString& tail = QStringLiteral("aGVsbG8tdG9rZW4"))
{
    return Token::prefix() + tail;
}

inline QUuid addTunnel(TunnelManager& manager, const QString& name, const QString& hostname = QString(),
    const QString& token = validToken())
{
    TunnelConfig tunnel;
    tunnel.id = QUuid::createUuid();
    tunnel.name = name;
    tunnel.hostname = hostname;
    expectWritten(WaitForSave::add(manager, tunnel, token));
    return tunnel.id;
}

// Ends every child before the manager goes, so no fake outlives its test.
inline void stopEverything(TunnelManager& manager)
{
    manager.stopAll();
    QTRY_COMPARE_WITH_TIMEOUT(manager.runningCount(), 0, 8000);
}

} // namespace UiFixture
