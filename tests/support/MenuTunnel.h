#pragma once

#include "model/TunnelState.h"
#include "supervision/TokenKind.h"
#include "tray/MenuContent.h"

#include <QString>
#include <QUuid>

// One token tunnel as the menu's content takes it, for tests that build menus
// from states without a manager.
inline MenuContent::Tunnel menuTunnel(
    const QString& name, const QString& hostname, const TunnelState& state, const QString& latestError = QString())
{
    MenuContent::Tunnel result;
    result.config.id = QUuid::createUuid();
    result.config.name = name;
    result.config.hostname = hostname;
    result.state = state;
    result.latestError = latestError;
    result.offers = TokenKind(result.config).offers(state, {});
    return result;
}
