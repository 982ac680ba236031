/*
 * Turns a tunnel's kind into a translated name and, for a known kind, adds the one field that
 * tells it from others of its kind. An unknown kind returns early, before any field is read.
 */
#include "ui/KindText.h"

#include "model/Text.h"

#include <QCoreApplication>
#include <QFileInfo>

using namespace Qt::StringLiterals;

QString KindText::label(const QString& kind)
{
    if (kind == u"token"_s)
        return QCoreApplication::translate("KindText", "Token");
    if (kind == u"quick"_s)
        return QCoreApplication::translate("KindText", "Quick");
    if (kind == u"forward"_s)
        return QCoreApplication::translate("KindText", "Forward");
    if (kind == u"config"_s)
        return QCoreApplication::translate("KindText", "Config file");
    return QCoreApplication::translate("KindText", "Needs a newer Pipewick");
}

QString KindText::summary(const TunnelConfig& tunnel)
{
    if (!tunnel.isKnownKind())
        return label(tunnel.kindName());
    const QString kind = tunnel.kindName();
    QString detail;
    // A config file at "/etc/cloudflared/blog.yml" gives "Config file · blog.yml"; a blank field
    // leaves the kind alone.
    if (kind == u"quick"_s)
        detail = tunnel.url.value_or(QString());
    else if (kind == u"config"_s)
        detail = QFileInfo(tunnel.configFile.value_or(QString())).fileName();
    else
        detail = tunnel.hostname;
    detail = Text::displayable(detail.trimmed());
    if (detail.isEmpty())
        return label(kind);
    // Both values go in at once, so a "%1" inside the detail stays as it is.
    return QCoreApplication::translate("KindText", "%1 · %2", "tunnel kind, what sets the tunnel apart")
        .arg(label(kind), detail);
}
