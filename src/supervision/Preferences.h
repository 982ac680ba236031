#pragma once

#include <QObject>
#include <QString>
#include <optional>

class SettingsStore;

// The application's own switches, each kept in the settings file under its
// stored key: where cloudflared lives, the task-bar entry, desktop
// notifications and restarts after an unexpected end. A setter writes the file
// first and takes the new value only once it is there, so what the windows
// show is what the next launch reads; it returns the failure in words.
class Preferences : public QObject
{
    Q_OBJECT

public:
    enum class Preference {
        CloudflaredPath,
        ShowInTaskBar,
        Notifications,
        Restarts,
    };
    Q_ENUM(Preference)

    // Reads the stored values from `settings`, which outlives this object.
    explicit Preferences(SettingsStore& settings);

    // Where nothing is stored, the first cloudflared found in the usual
    // places, else where Cloudflare's package puts it; not written back.
    QString cloudflaredPath() const { return m_cloudflaredPath; }
    [[nodiscard]] std::optional<QString> setCloudflaredPath(const QString& path);
    bool showInTaskBar() const { return m_showInTaskBar; }
    [[nodiscard]] std::optional<QString> setShowInTaskBar(bool shows);
    // Desktop notifications when a tunnel fails or loses its connection.
    bool notificationsEnabled() const { return m_notificationsEnabled; }
    [[nodiscard]] std::optional<QString> setNotificationsEnabled(bool enabled);
    // Tunnels whose child ends unexpectedly are started again after a
    // back-off (not after a stop, a start check, a failed launch or a
    // configuration error). Off: they stay failed.
    bool restartsTunnels() const { return m_restartsTunnels; }
    [[nodiscard]] std::optional<QString> setRestartsTunnels(bool restarts);

Q_SIGNALS:
    // After every stored assignment, also of the value already there.
    void changed(Preferences::Preference preference);

private:
    template <typename Value, typename Write>
    std::optional<QString> assign(Preference preference, Value& member, const Value& value, Write write);

    SettingsStore& m_settings;
    QString m_cloudflaredPath;
    bool m_showInTaskBar = true;
    bool m_notificationsEnabled = true;
    bool m_restartsTunnels = true;
};
