/*
 * Turns the answers InstanceQueries sends into what the asking process prints: the status array as
 * JSON or as a table, an address as one line, a failure's reason word as a sentence. Text bound
 * for the terminal passes through Text::displayable() first, while JSON output is only parsed and
 * written out again.
 */
#include "app/QueryOutput.h"

#include "app/InstanceQueries.h"
#include "model/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The members of one tunnel as the text shows them: on one line, and nothing
// a terminal would take as a control sequence.
QStringList row(const QJsonObject& tunnel)
{
    // A null address becomes an empty cell, and a missing connection count becomes 0.
    const QJsonValue connections = tunnel.value(u"connections"_s);
    return { Text::displayable(tunnel.value(u"name"_s).toString()),
        Text::displayable(tunnel.value(u"kind"_s).toString()), Text::displayable(tunnel.value(u"state"_s).toString()),
        QString::number(connections.toInteger()), Text::displayable(tunnel.value(u"address"_s).toString()) };
}

QString table(const QList<QStringList>& rows)
{
    // `rows` must not be empty, and no row may have more cells than the first, which sets the
    // number of columns.
    QList<qsizetype> widths(rows.first().size(), 0);
    for (const QStringList& cells : rows) {
        for (qsizetype column = 0; column < cells.size(); ++column)
            widths[column] = std::max(widths[column], cells[column].size());
    }
    QString text;
    for (const QStringList& cells : rows) {
        QString line;
        for (qsizetype column = 0; column < cells.size(); ++column) {
            const bool last = column + 1 == cells.size();
            // Columns are two spaces apart: if the longest name has 6 characters, "web" is padded
            // to 8. The last cell is not padded.
            line += last ? cells[column] : cells[column].leftJustified(widths[column] + 2);
        }
        // With an empty last cell the line would end in the padding of the column before it, so
        // that is trimmed.
        text += Text::trimmedHorizontally(line) + u'\n';
    }
    return text;
}

} // namespace

std::optional<QByteArray> QueryOutput::status(const QByteArray& answer, bool json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(answer, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    if (json)
        return document.toJson(QJsonDocument::Compact) + '\n';
    const QJsonArray tunnels = document.array();
    // No tunnels is a valid answer that prints nothing, not even the headings; nullopt is kept for
    // an answer that could not be read.
    if (tunnels.isEmpty())
        return QByteArray();
    QList<QStringList> rows { { tr("NAME"), tr("KIND"), tr("STATE"), tr("CONNECTIONS"), tr("ADDRESS") } };
    for (const QJsonValue& tunnel : tunnels)
        rows.append(row(tunnel.toObject()));
    return table(rows).toLocal8Bit();
}

QByteArray QueryOutput::address(const QByteArray& answer)
{
    return Text::displayable(QString::fromUtf8(answer)).toLocal8Bit() + '\n';
}

QString QueryOutput::failure(const QByteArray& reason, const QString& name)
{
    const QString shown = Text::displayable(name);
    if (reason == InstanceQueries::noSuchTunnel)
        return tr("no tunnel is named “%1”.").arg(shown);
    if (reason == InstanceQueries::sharedName)
        return tr("more than one tunnel is named “%1”; give them different names in the Settings window.").arg(shown);
    if (reason == InstanceQueries::notQuick)
        return tr("“%1” is not a quick tunnel: only a quick tunnel is given an address.").arg(shown);
    if (reason == InstanceQueries::notStarted)
        return tr("“%1” is not started (pipewick --start starts it).").arg(shown);
    if (reason == InstanceQueries::stoppedWaiting)
        return tr("“%1” stopped before it was given an address.").arg(shown);
    // The limit is kept in milliseconds, so 30000 is shown as 30.
    if (reason == InstanceQueries::noAddress)
        return tr("“%1” was given no address within %2 seconds; its log may say why.")
            .arg(shown)
            .arg(InstanceQueries::addressWaitMs / 1000);
    // Reached by a reason not listed above, such as the empty payload handle() sends for a query
    // it does not know.
    return tr("the running Pipewick could not do it (%1).").arg(Text::displayable(QString::fromUtf8(reason)));
}
