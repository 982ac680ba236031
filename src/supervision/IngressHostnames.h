#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

// The hostnames a locally managed tunnel serves, read from the `ingress:`
// list of its config.yml for the menu's "Open …" items. A small reader of
// that one list, strict rather than clever: it takes the block form
// cloudflared's documentation writes (a top-level `ingress:` and entries
// starting with "- ", each with at most one `hostname:` key at its own level)
// and reads nothing from a file it does not understand. Only hostnames that
// a browser can open come out: no wildcards, no ports, no paths.
namespace IngressHostnames {

// A config file larger than this is not read.
inline constexpr qsizetype maxFileBytes = 1024 * 1024;

// The openable hostnames of the ingress list in `yaml`, in their order, each
// once; none when there is no such list or it is not in the form above.
QStringList parse(QByteArrayView yaml);

// The same, read from the file at `path`; none when it cannot be read.
QStringList read(const QString& path);

} // namespace IngressHostnames
