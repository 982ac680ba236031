#pragma once

#include "supervision/TunnelRunner.h"

#include <QString>
#include <QStringList>

// A made-up token in the valid form (account, tunnel and secret that exist nowhere).
inline const QString madeUpToken
    = QStringLiteral("eyJhIjoiMDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWYiLCJ0IjoiNmYxYzJhMGUtNmM1My00YjhlLTlk"
                     "NmEtMGMzYTlmMWUyYjdkIiwicyI6IlB1SGk2aWNwcnZuNDVsU09OcDZJUmwyM3c3SFU5OXRoTXJQN3dNY0VRaUU9In0=");

// How many children the runner has launched, by its "Starting:" log lines.
inline qsizetype launches(const TunnelRunner* runner)
{
    return runner->log().lines().filter(QStringLiteral(u"\u25B6\uFE0E Starting: ")).size();
}
