#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

class QSettings;

// The settings file: QSettings with organization and application "Pipewick"
// ($XDG_CONFIG_HOME/Pipewick/Pipewick.conf, INI), synced after every write so
// that a crash right after a launch still finds the child ledger. Each write
// returns why it did not reach the file (none when it did) and then reads as
// what the file holds, so that a failed write never turns up later.
// INI loses types on re-read, so this reader decides what counts as a text, a
// boolean, a data value and an array of 32-bit integers.
class SettingsStore
{
public:
    SettingsStore();
    ~SettingsStore();

    std::optional<QString> text(const QString& key) const;
    std::optional<bool> boolean(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    std::optional<QList<qint32>> int32Array(const QString& key) const;
    bool contains(const QString& key) const;

    // The reason, "<file>: <why>", when the write did not reach the file.
    [[nodiscard]] std::optional<QString> setText(const QString& key, const QString& value);
    [[nodiscard]] std::optional<QString> setBoolean(const QString& key, bool value);
    [[nodiscard]] std::optional<QString> setData(const QString& key, const QByteArray& value);
    [[nodiscard]] std::optional<QString> setInt32Array(const QString& key, const QList<qint32>& values);
    [[nodiscard]] std::optional<QString> remove(const QString& key);

    QString fileName() const;

    // Pipewick's settings, each under its stored key and with its default.
    // The cloudflared path has none: where nothing is stored, the caller
    // looks for one.
    std::optional<QString> cloudflaredPath() const; // "cloudflaredPath"
    [[nodiscard]] std::optional<QString> setCloudflaredPath(const QString& path);
    bool showInTaskBar() const; // "showsInDock", on unless stored off
    [[nodiscard]] std::optional<QString> setShowInTaskBar(bool shows);
    bool notificationsEnabled() const; // "notifications", on unless stored off
    [[nodiscard]] std::optional<QString> setNotificationsEnabled(bool enabled);
    bool restartsTunnels() const; // "restartTunnels", on unless stored off
    [[nodiscard]] std::optional<QString> setRestartsTunnels(bool restarts);
    std::optional<QByteArray> tunnelList() const; // "tunnels", the encoded list
    [[nodiscard]] std::optional<QString> setTunnelList(const QByteArray& encoded);
    QList<qint32> childPIDs() const; // "childPIDs", empty unless all are 32-bit integers
    [[nodiscard]] std::optional<QString> setChildPIDs(const QList<qint32>& pids);
    [[nodiscard]] std::optional<QString> removeChildPIDs();

    // The settings file and its folder, as QSettings names them (neither need
    // exist yet).
    static QString filePath();
    static QString folder();

    // QSettings guards each save with "<file>.lock" and waits up to 30 s for
    // a lock whose owner it cannot tell (an empty file left by a process
    // killed mid-save) to turn stale. Its writers hold an flock on that file
    // while they save, so one that nobody holds belongs to no live writer and
    // is removed here. For the one Pipewick of this settings folder, before it
    // reads them; false (with the reason) when a stale lock stays.
    static bool removeStaleLockFile(QString* error = nullptr);

    // The typed readings of a stored value, on their own for tests and fuzzing.
    static std::optional<QString> toText(const QVariant& value);
    static std::optional<bool> toBoolean(const QVariant& value);
    static std::optional<QByteArray> toData(const QVariant& value);
    static std::optional<QList<qint32>> toInt32Array(const QVariant& value);

private:
    // Stores `value` under `key` (none: removes it) and syncs the file.
    std::optional<QString> write(const QString& key, const std::optional<QVariant>& value);
    std::optional<QString> whyUnwritable() const;

    std::unique_ptr<QSettings> m_settings;
};
