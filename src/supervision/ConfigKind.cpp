#include "supervision/ConfigKind.h"

#include "model/Text.h"
#include "supervision/IngressHostnames.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

constexpr QByteArrayView credentialsMissing = "Tunnel credentials file '";
constexpr QByteArrayView credentialsMissingEnd = "' doesn't exist or is not a file";
constexpr QByteArrayView noSuchFile = ": no such file or directory";
constexpr QByteArrayView lastRuleNotCatchAll = "The last ingress rule must match all URLs";

} // namespace

TunnelKind::Launch ConfigKind::launch(const std::optional<QString>&) const
{
    Launch launch;
    const QString file = config().configFile.value_or(QString());
    if (file.trimmed().isEmpty()) {
        launch.refusal = tr("No config file: choose one in Settings");
        return launch;
    }
    // The user's own file, so no file of ours; the path in the same argument
    // as its option, so that it is never read as an option.
    launch.arguments = { u"tunnel"_s, u"--no-autoupdate"_s, u"--config="_s + file, u"run"_s };
    launch.environment = config().connectionEnvironment();
    m_hostnames = IngressHostnames::read(file);
    return launch;
}

std::optional<QString> ConfigKind::failureOf(QByteArrayView line)
{
    // The plain lines of a start that never begins, as cloudflared prints them.
    if (line.startsWith(credentialsMissing) && line.endsWith(credentialsMissingEnd)) {
        const QByteArrayView file = line.sliced(
            credentialsMissing.size(), line.size() - credentialsMissing.size() - credentialsMissingEnd.size());
        return ConfigKind::tr("The credentials file %1 does not exist").arg(Text::displayable(QString::fromUtf8(file)));
    }
    if (line.startsWith("open ") && line.endsWith(noSuchFile)) {
        const QByteArrayView file = line.sliced(5, line.size() - 5 - noSuchFile.size());
        return ConfigKind::tr("The config file %1 does not exist").arg(Text::displayable(QString::fromUtf8(file)));
    }
    if (line.contains(lastRuleNotCatchAll))
        return ConfigKind::tr("The last ingress rule of the config file must match everything: it may have no hostname "
                              "or path");
    return std::nullopt;
}

bool ConfigKind::takeLine(QByteArrayView utf8, Facts& facts)
{
    // The lines worth a look all say "file" or "ingress"; most lines neither.
    if (!utf8.contains("file") && !utf8.contains("ingress"))
        return false;
    std::optional<QString> failure = failureOf(utf8);
    if (!failure || failure == facts.failure)
        return false;
    facts.failure = std::move(failure);
    return true;
}

QList<TunnelKind::Offer> ConfigKind::offers(const TunnelState& state, const Facts&) const
{
    QList<Offer> offers;
    for (const QString& hostname : m_hostnames) {
        Offer open;
        open.address = QUrl(u"https://"_s + hostname);
        open.visible = state.kind() == TunnelState::Kind::Connected;
        offers.append(open);
    }
    return offers;
}
