#pragma once

#include <QString>
#include <optional>

// What the editor accepts in the fields of each kind, as pure text rules: a
// value to store, or none when the text is not one.
namespace TunnelInput {

// A quick tunnel's local service: an http or https address with a host, or
// a bare port, which means http://localhost:PORT. The address as typed
// (trimmed), the port's expanded.
std::optional<QString> localServiceUrl(const QString& text);

// A forward's local address, HOST:PORT or [IPV6]:PORT, port 1 to 65535.
struct ListenAddress
{
    QString text; // trimmed, as stored
    QString host; // without brackets
    int port = 0;
    bool loopback = false; // 127.0.0.0/8, ::1 or localhost: only this computer reaches it
};
std::optional<ListenAddress> listenAddress(const QString& text);

// The hostname of an Access application (a bare DNS name, no scheme or path).
std::optional<QString> applicationHostname(const QString& text);

// A config file's absolute path; a leading "~/" is the home folder.
std::optional<QString> configFilePath(const QString& text, const QString& home);

constexpr auto defaultListenAddress = u"127.0.0.1:2222";

} // namespace TunnelInput
