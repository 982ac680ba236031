/*
 * Keeps an in-memory copy of each stored switch, read once at construction, so the getters never
 * go to the settings file. The setters all run through one template that writes, then updates the
 * copy, then signals the change.
 */
#include "supervision/Preferences.h"

#include "platform/SettingsStore.h"
#include "supervision/CloudflaredLocator.h"

// value_or takes an evaluated argument, so detect() and fallbackPath() are called even when a
// stored path wins.
Preferences::Preferences(SettingsStore& settings)
    : m_settings(settings)
    , m_cloudflaredPath(settings.cloudflaredPath().value_or(
          CloudflaredLocator::detect().value_or(CloudflaredLocator::fallbackPath())))
    , m_showInTaskBar(settings.showInTaskBar())
    , m_notificationsEnabled(settings.notificationsEnabled())
    , m_restartsTunnels(settings.restartsTunnels())
{ }

template <typename Value, typename Write>
std::optional<QString> Preferences::assign(Preference preference, Value& member, const Value& value, Write write)
{
    // On failure the old value stays in the member and no signal goes out.
    if (const std::optional<QString> failure = write(value))
        return tr("Could not save settings: %1").arg(*failure);
    member = value;
    // Comes after the assignment, so a slot that calls the getter already sees the new value.
    Q_EMIT changed(preference);
    return std::nullopt;
}

std::optional<QString> Preferences::setCloudflaredPath(const QString& path)
{
    return assign(Preference::CloudflaredPath, m_cloudflaredPath, path,
        [this](const QString& value) { return m_settings.setCloudflaredPath(value); });
}

std::optional<QString> Preferences::setShowInTaskBar(bool shows)
{
    return assign(Preference::ShowInTaskBar, m_showInTaskBar, shows,
        [this](bool value) { return m_settings.setShowInTaskBar(value); });
}

std::optional<QString> Preferences::setNotificationsEnabled(bool enabled)
{
    return assign(Preference::Notifications, m_notificationsEnabled, enabled,
        [this](bool value) { return m_settings.setNotificationsEnabled(value); });
}

std::optional<QString> Preferences::setRestartsTunnels(bool restarts)
{
    return assign(Preference::Restarts, m_restartsTunnels, restarts,
        [this](bool value) { return m_settings.setRestartsTunnels(value); });
}
