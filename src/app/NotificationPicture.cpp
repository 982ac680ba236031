/*
 * Gives the notifications a picture drawn from the built-in icon when the theme icon is not
 * installed.
 */
#include "app/NotificationPicture.h"

#include "platform/DesktopNotifications.h"

#include <QByteArray>
#include <QIcon>
#include <QImage>

void NotificationPicture::useBuiltInIconWithoutTheme(DesktopNotifications& notifications)
{
    if (DesktopNotifications::themeIconInstalled())
        return;
    const QImage image = QIcon(QStringLiteral(":/pipewick.svg"))
                             .pixmap(QSize(64, 64))
                             .toImage()
                             .convertToFormat(QImage::Format_RGBA8888);
    if (image.isNull())
        return;
    // Width, height and stride come from the image itself, and the QByteArray copies the pixels,
    // which go away with `image`.
    notifications.setFallbackImage(image.width(), image.height(), int(image.bytesPerLine()),
        QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
}
