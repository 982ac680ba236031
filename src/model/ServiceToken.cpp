/*
 * Converts a service token to and from one JSON string; decode() checks everything that encode()
 * writes unchecked, so a token with an empty member does not come back.
 */
#include "model/ServiceToken.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

QString ServiceToken::encode() const
{
    const QJsonObject object { { u"clientID"_s, clientID }, { u"clientSecret"_s, clientSecret } };
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<ServiceToken> ServiceToken::decode(const QString& stored)
{
    const QJsonDocument document = QJsonDocument::fromJson(stored.toUtf8());
    // Text that does not parse gives a null document, which is no object either, so this covers
    // broken JSON too.
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue id = object.value(u"clientID"_s);
    const QJsonValue secret = object.value(u"clientSecret"_s);
    if (!id.isString() || !secret.isString() || id.toString().isEmpty() || secret.toString().isEmpty())
        return std::nullopt;
    return ServiceToken { id.toString(), secret.toString() };
}
