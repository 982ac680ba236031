#pragma once

class DesktopNotifications;

// The picture notifications carry where the notification server cannot find
// Pipewick's theme icon.
namespace NotificationPicture {

// Servers cannot find the theme icon of a Pipewick run from its build tree:
// for them, the built-in icon goes as a picture. Does nothing where the theme
// has the icon.
void useBuiltInIconWithoutTheme(DesktopNotifications& notifications);

} // namespace NotificationPicture
