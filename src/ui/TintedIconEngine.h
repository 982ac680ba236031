#pragma once

#include <QColor>
#include <QIconEngine>
#include <QString>

// Draws one of our monochrome SVG icons in a given colour at whatever size and
// pixel ratio is asked for, so icons stay sharp on high-density screens and can
// carry the state colours.
class TintedIconEngine : public QIconEngine
{
public:
    TintedIconEngine(QString resourcePath, QColor color);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;
    QString key() const override;

private:
    QImage render(const QSize& pixelSize, QIcon::Mode mode) const;

    QString m_resourcePath;
    QColor m_color;
};
