#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <optional>

// What `pipewick --status` and `--url` print for the running Pipewick's
// answer (InstanceQueries), in the asker's language.
class QueryOutput
{
    Q_DECLARE_TR_FUNCTIONS(QueryOutput)

public:
    // The tunnels of a status answer as a table with a heading, one line per
    // tunnel (nothing for none), or, with `json`, as the JSON array itself;
    // nothing when the answer is not a status.
    static std::optional<QByteArray> status(const QByteArray& answer, bool json);

    // A --url answer as a line: the address, on one line, and nothing a
    // terminal would take as a control sequence.
    static QByteArray address(const QByteArray& answer);

    // A failed query's reason (one of InstanceQueries' words) in words, about
    // the tunnel of that name.
    static QString failure(const QByteArray& reason, const QString& name);
};
