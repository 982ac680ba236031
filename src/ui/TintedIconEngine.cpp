/*
 * Renders an SVG resource onto a transparent image and then fills it with one colour through the
 * drawing's alpha. Both paint() and pixmap() go through render(), which counts in device pixels;
 * nothing is cached, so each call reads and draws the SVG again.
 */
#include "ui/TintedIconEngine.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

TintedIconEngine::TintedIconEngine(QString resourcePath, QColor color)
    : m_resourcePath(std::move(resourcePath))
    , m_color(std::move(color))
{ }

QImage TintedIconEngine::render(const QSize& pixelSize, QIcon::Mode mode) const
{
    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(m_resourcePath);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixelSize)));
    // The SVGs are drawn in black; keep their shape, take our colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    QColor color = m_color;
    // The factor scales the colour's own alpha: 1.0 becomes 0.35 and 0.5 becomes 0.175.
    if (mode == QIcon::Disabled)
        color.setAlphaF(color.alphaF() * 0.35f);
    painter.fillRect(image.rect(), color);
    return image;
}

void TintedIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State)
{
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // A 16 by 16 rect at ratio 2 is rendered as 32 by 32 pixels, then drawn into the same 16 by 16
    // rect.
    QImage image = render(rect.size() * ratio, mode);
    image.setDevicePixelRatio(ratio);
    painter->drawImage(rect, image);
}

QPixmap TintedIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State)
{
    return QPixmap::fromImage(render(size, mode));
}

QIconEngine* TintedIconEngine::clone() const
{
    return new TintedIconEngine(m_resourcePath, m_color);
}

QString TintedIconEngine::key() const
{
    return QStringLiteral("PipewickTinted");
}
