#pragma once

#include "supervision/TunnelManager.h"

#include <QTest>
#include <optional>

// The manager's saves answer on a later turn of the event loop, once the
// keyring has: these wait for that answer and return it (the reason of a
// failure, or none).
namespace WaitForSave {

inline std::optional<QString> waitFor(const std::function<void(TunnelManager::SaveDone)>& save)
{
    bool answered = false;
    std::optional<QString> error;
    save([&](const std::optional<QString>& result) {
        answered = true;
        error = result;
    });
    if (!QTest::qWaitFor([&] { return answered; }, 20000))
        return QStringLiteral("no answer");
    return error;
}

inline std::optional<QString> add(
    TunnelManager& manager, const TunnelConfig& tunnel, const std::optional<QString>& token)
{
    return waitFor([&](TunnelManager::SaveDone done) { manager.add(tunnel, token, std::move(done)); });
}

inline std::optional<QString> update(
    TunnelManager& manager, const TunnelConfig& tunnel, const std::optional<QString>& token)
{
    return waitFor([&](TunnelManager::SaveDone done) { manager.update(tunnel, token, std::move(done)); });
}

} // namespace WaitForSave
