#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Where cloudflared is looked for when none is set: the folders its packages
// and installers use, then the folders of PATH (absolute ones only). Only
// this lookup reads PATH: a launch runs the stored path as it is.
namespace CloudflaredLocator {

QStringList candidatePaths();
QStringList candidatePaths(const QString& home, const QString& searchPath);
// What the path is when none was stored and none was detected.
QString fallbackPath();
// The first candidate that is an executable file.
std::optional<QString> detect();
std::optional<QString> detect(const QStringList& candidates);

} // namespace CloudflaredLocator
