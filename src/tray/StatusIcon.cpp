#include "tray/StatusIcon.h"

#include "model/StateColor.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>
#include <memory>

namespace {

QColor green()
{
    return QColor(StateColor::green);
}

QColor orange()
{
    return QColor(StateColor::orange);
}

QColor red()
{
    return QColor(StateColor::red);
}

// The idle glyph and a stopped tunnel's dot: a mid grey that reads on dark
// and light panels and menus alike (with the glyph's dark ring), where the
// palette's text colour would vanish on one of them. Panels send no colour
// of theirs to a StatusNotifierItem, and Qt's palette is not the panel's.
QColor neutral()
{
    return QColor(0xA0, 0xA0, 0xA0);
}

// One glyph from the resources, filled with one colour at whatever size it is
// asked for, so the tray and hi-dpi menus get crisp pixels rather than a
// scaled bitmap. The renderers are shared by clones; they are only ever read.
class TintedGlyphEngine final : public QIconEngine
{
public:
    // `ground`: the glyph's outline filled, for the dark ring and what lies
    // under its hollow parts; without one the ring follows the glyph itself.
    TintedGlyphEngine(std::shared_ptr<QSvgRenderer> renderer, std::shared_ptr<QSvgRenderer> ground, QColor colour,
        int maxSide, QString badge)
        : m_renderer(std::move(renderer))
        , m_ground(std::move(ground))
        , m_colour(colour)
        , m_maxSide(maxSide)
        , m_badge(std::move(badge))
    { }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QSize pixels(qRound(rect.width() * scale), qRound(rect.height() * scale));
        painter->drawImage(rect, render(pixels, scale, mode));
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // Qt 6.8 asks with the logical size, Qt 6.4 with the size already in
    // device pixels (its QIcon::pixmap passed size * scale).
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
        const QSize pixels(qRound(size.width() * scale), qRound(size.height() * scale));
#else
        const QSize pixels = size;
#endif
        return QPixmap::fromImage(render(pixels, scale, mode));
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        // What a StatusNotifierItem host is offered; any other size is rendered on request.
        if (m_maxSide > 0)
            return { QSize(m_maxSide, m_maxSide) };
        return { QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64) };
    }

    QString key() const override
    {
        return QStringLiteral("PipewickTintedGlyph");
    }
    QIconEngine* clone() const override
    {
        return new TintedGlyphEngine(*this);
    }
    bool isNull() override
    {
        return false;
    }

private:
    QImage render(const QSize& pixels, qreal scale, QIcon::Mode mode) const
    {
        QImage image(pixels.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        qreal side = std::min(pixels.width(), pixels.height());
        if (m_maxSide > 0)
            side = std::min(side, m_maxSide * scale);
        // Whole device pixels keep the edges sharp.
        side = std::floor(side);
        const QRectF target(
            std::floor((pixels.width() - side) / 2), std::floor((pixels.height() - side) / 2), side, side);

        QColor colour = m_colour;
        QColor ring = ringColour();
        if (mode == QIcon::Disabled) {
            colour.setAlphaF(colour.alphaF() * 0.4);
            ring.setAlphaF(ring.alphaF() * 0.4);
        }

        // Panels and their menus are dark or light, and most draw our pixels
        // as they are: the glyph gets a thin dark ring, so that its mid-tone
        // fill reads on a dark background and the ring on a light one. The
        // ring lies inside the glyph's square, so the size stays the same
        // (a 16-pixel slot: a one-pixel ring around the glyphs' 14-pixel grid).
        // Where the glyph has a ground, the ring fills its hollow parts too:
        // thin strokes then stand on one dark ground instead of each between
        // rings of its own, which at one pixel a line runs together.
        const qreal width = std::max(1.0, std::round(side / 16.0));
        const QRectF inner = target.adjusted(width, width, -width, -width);
        const QImage fill = tinted(shapeOf(*m_renderer, image.size(), inner), colour);
        const QImage outline = tinted(m_ground ? shapeOf(*m_ground, image.size(), inner) : fill, ring);

        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        for (const QPointF offset : { QPointF(-width, 0), QPointF(width, 0), QPointF(0, -width), QPointF(0, width),
                 QPointF(-width, -width), QPointF(width, width), QPointF(-width, width), QPointF(width, -width) })
            painter.drawImage(offset, outline);
        painter.drawImage(QPointF(0, 0), fill);
        if (!m_badge.isEmpty())
            drawBadge(painter, target, colour);
        painter.end();
        image.setDevicePixelRatio(scale);
        return image;
    }

    static QImage shapeOf(QSvgRenderer& renderer, const QSize& size, const QRectF& target)
    {
        QImage shape(size, QImage::Format_ARGB32_Premultiplied);
        shape.fill(Qt::transparent);
        QPainter painter(&shape);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.render(&painter, target);
        return shape;
    }

    static QImage tinted(const QImage& shape, const QColor& colour)
    {
        QImage result = shape;
        QPainter painter(&result);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(result.rect(), colour);
        return result;
    }

    static QColor ringColour()
    {
        return QColor(0, 0, 0, 170);
    }

    // The count as a pill in the glyph's lower right corner, cut free of the
    // glyph by a thin transparent ring so it reads on any panel colour.
    void drawBadge(QPainter& painter, const QRectF& glyph, const QColor& colour) const
    {
        const qreal side = glyph.width();
        QFont font = QGuiApplication::font();
        font.setBold(true);
        font.setPixelSize(std::max(5, qRound(side * 0.46)));
        const QFontMetricsF metrics(font);
        const qreal height = std::min(side, metrics.capHeight() + side * 0.22);
        const qreal width = std::min(side, std::max(height, metrics.horizontalAdvance(m_badge) + side * 0.18));
        const QRectF pill(glyph.right() - width, glyph.bottom() - height, width, height);
        const qreal ring = std::max(1.0, side * 0.07);

        painter.setPen(Qt::NoPen);
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setBrush(Qt::black);
        painter.drawRoundedRect(pill.adjusted(-ring, -ring, ring, ring), height / 2 + ring, height / 2 + ring);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setBrush(colour);
        painter.drawRoundedRect(pill, height / 2, height / 2);
        painter.setPen(Qt::white);
        painter.setFont(font);
        painter.drawText(pill, Qt::AlignCenter, m_badge);
    }

    std::shared_ptr<QSvgRenderer> m_renderer;
    std::shared_ptr<QSvgRenderer> m_ground; // may be null
    QColor m_colour;
    int m_maxSide; // 0: fill the requested size
    QString m_badge;
};

QIcon tintedGlyph(const QString& resource, const QString& groundResource, const QColor& colour, int maxSide,
    const QString& badge = QString())
{
    auto renderer = std::make_shared<QSvgRenderer>(resource);
    if (!renderer->isValid())
        return QIcon();
    std::shared_ptr<QSvgRenderer> ground;
    if (!groundResource.isEmpty()) {
        ground = std::make_shared<QSvgRenderer>(groundResource);
        if (!ground->isValid())
            return QIcon();
    }
    return QIcon(new TintedGlyphEngine(std::move(renderer), std::move(ground), colour, maxSide, badge));
}

QString glyphResource(OverallStatus status)
{
    switch (status) {
    case OverallStatus::Idle:
        return QStringLiteral(":/tray/idle.svg");
    case OverallStatus::Connecting:
        return QStringLiteral(":/tray/connecting.svg");
    case OverallStatus::Connected:
        return QStringLiteral(":/tray/connected.svg");
    case OverallStatus::Problem:
        return QStringLiteral(":/tray/problem.svg");
    }
    return QString();
}

} // namespace

namespace StatusIcon {

QColor colour(const TunnelState& state)
{
    switch (state.kind()) {
    case TunnelState::Kind::Connected:
        return green();
    case TunnelState::Kind::Failed:
        return red();
    case TunnelState::Kind::Stopped:
        return neutral();
    case TunnelState::Kind::Starting:
    case TunnelState::Kind::Reconnecting:
    case TunnelState::Kind::Stopping:
        return orange();
    }
    return orange();
}

QColor colour(OverallStatus status)
{
    switch (status) {
    case OverallStatus::Idle:
        return neutral();
    case OverallStatus::Connecting:
        return orange();
    case OverallStatus::Connected:
        return green();
    case OverallStatus::Problem:
        return red();
    }
    return neutral();
}

QIcon image(OverallStatus status, qint64 connectedCount)
{
    // Three digits would not fit on a tray glyph.
    const QString badge = connectedCount < 2 ? QString()
        : connectedCount > 99                ? QStringLiteral("99+")
                                             : QString::number(connectedCount);
    QIcon icon = tintedGlyph(glyphResource(status), QStringLiteral(":/tray/cloud.svg"), colour(status), 0, badge);
    if (!icon.isNull())
        icon.setIsMask(status == OverallStatus::Idle);
    return icon;
}

QIcon dot(const TunnelState& state)
{
    // One icon per colour, shared: a menu of hundreds of tunnels would
    // otherwise parse the glyph, and a panel's copy encode it, for each dot.
    static QHash<QRgb, QIcon> dots;
    const QColor tint = colour(state);
    auto found = dots.constFind(tint.rgba());
    if (found != dots.constEnd())
        return *found;
    const QIcon icon = tintedGlyph(QStringLiteral(":/tray/dot.svg"), QString(), tint, dotSize);
    if (!icon.isNull())
        dots.insert(tint.rgba(), icon);
    return icon;
}

QString accessibleDescription(OverallStatus status)
{
    switch (status) {
    case OverallStatus::Idle:
        return QCoreApplication::translate("StatusIcon", "No active tunnels");
    case OverallStatus::Connecting:
        return QCoreApplication::translate("StatusIcon", "Connecting");
    case OverallStatus::Connected:
        return QCoreApplication::translate("StatusIcon", "Tunnels connected");
    case OverallStatus::Problem:
        return QCoreApplication::translate("StatusIcon", "A tunnel has a problem");
    }
    return QString();
}

QString accessibleDescription(const TunnelState& state)
{
    return state.label();
}

} // namespace StatusIcon
