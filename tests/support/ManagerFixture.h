#pragma once

// The tunnel manager of the tests that look at the whole program through its
// windows and tray: a fresh settings file, children that are the fake
// cloudflared, and after each test no child and no token left behind.

#include "FakeCloudflared.h"
#include "Written.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"

#include <QSettings>
#include <QTest>
#include <memory>

namespace ManagerFixture {

// A manager on cleared settings whose children run the fake cloudflared's
// default script.
inline std::unique_ptr<TunnelManager> make()
{
    using namespace Qt::StringLiterals;
    QSettings(u"Pipewick"_s, u"Pipewick"_s).clear();
    FakeCloudflared::useDefaultScript();
    auto manager = std::make_unique<TunnelManager>();
    expectWritten(manager->preferences().setCloudflaredPath(FakeCloudflared::path()));
    return manager;
}

// Kills every child, waits until none runs, and removes the tunnels, their
// tokens in the keyring with them. False when a child outlived the wait.
[[nodiscard]] inline bool tearDown(TunnelManager& manager)
{
    for (TunnelRunner* runner : manager.runners())
        runner->forceKill();
    if (!QTest::qWaitFor([&manager] { return manager.runningCount() == 0; }))
        return false;
    const QList<TunnelConfig> tunnels = manager.tunnels();
    for (const TunnelConfig& tunnel : tunnels)
        expectWritten(manager.remove(tunnel.id));
    return true;
}

} // namespace ManagerFixture
