/*
 * Picks the subclass by the record's kind name; each call makes a fresh object that the caller
 * owns, so nothing read from one child carries over.
 */
#include "supervision/TunnelKinds.h"

#include "supervision/ConfigKind.h"
#include "supervision/ForwardKind.h"
#include "supervision/QuickKind.h"
#include "supervision/TokenKind.h"

std::unique_ptr<TunnelKind> TunnelKinds::make(const TunnelConfig& config)
{
    const QString kind = config.kindName();
    if (kind == QStringView(TunnelConfig::tokenKind))
        return std::make_unique<TokenKind>(config);
    if (kind == QStringView(TunnelConfig::quickKind))
        return std::make_unique<QuickKind>(config);
    if (kind == QStringView(TunnelConfig::forwardKind))
        return std::make_unique<ForwardKind>(config);
    if (kind == QStringView(TunnelConfig::configKind))
        return std::make_unique<ConfigKind>(config);
    // No name matched: TunnelManager fails a start on this null.
    return nullptr;
}
