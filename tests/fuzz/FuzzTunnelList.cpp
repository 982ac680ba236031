// The stored tunnel list: decoding any bytes never crashes, and a list that
// decodes is written back and read again as the very same records in the same
// order (not merely equal after normalisation), with the same bytes every time
// it is written. Anything else loses or changes a user's tunnels on the next
// save.
//
// Input: the bytes stored under "tunnels".

#include "FuzzCheck.h"
#include "model/TunnelConfig.h"

#include <cstdint>

namespace {

QString describe(const TunnelConfig& tunnel)
{
    return QStringLiteral("{%1, %2, %3, %4}")
        .arg(tunnel.id.toString(), FuzzCheck::quoted(tunnel.name), FuzzCheck::quoted(tunnel.hostname),
            tunnel.startOnLaunch ? QStringLiteral("true") : QStringLiteral("false"));
}

bool identical(const TunnelConfig& a, const TunnelConfig& b)
{
    return a.id == b.id && a.name == b.name && a.hostname == b.hostname && a.startOnLaunch == b.startOnLaunch;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray stored(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<QList<TunnelConfig>> decoded = TunnelConfig::decodeList(stored);
    if (!decoded) {
        return 0;
    }

    const QByteArray written = TunnelConfig::encodeList(*decoded);
    const std::optional<QList<TunnelConfig>> reread = TunnelConfig::decodeList(written);
    FUZZ_CHECK(reread.has_value(),
        QStringLiteral("what was written does not decode: %1").arg(FuzzCheck::quoted(QString::fromUtf8(written))));
    FUZZ_CHECK(reread->size() == decoded->size(),
        QStringLiteral("%1 records became %2").arg(decoded->size()).arg(reread->size()));
    for (qsizetype i = 0; i < decoded->size(); ++i) {
        const TunnelConfig& before = decoded->at(i);
        const TunnelConfig& after = reread->at(i);
        FUZZ_CHECK(identical(before, after) && before == after,
            QStringLiteral("record %1: %2 came back as %3").arg(i).arg(describe(before), describe(after)));
    }
    FUZZ_CHECK(TunnelConfig::encodeList(*reread) == written,
        QStringLiteral("written twice differently: %1").arg(FuzzCheck::quoted(QString::fromUtf8(written))));
    return 0;
}
