#include "TestMain.h"
#include "tray/StatusIcon.h"
#include "tray/StatusNotifierItem.h"

#include <QImage>
#include <QPainter>
#include <QtTest>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

QImage render(const QIcon& icon, int side, qreal scale = 1.0)
{
    return icon.pixmap(QSize(side, side), scale).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The bounding box of the pixels that are more than half opaque.
QRect opaqueArea(const QImage& image)
{
    QRect area;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 127)
                area |= QRect(x, y, 1, 1);
    return area;
}

} // namespace

class TestStatusIcon : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void trayGlyphsAreFourDistinctImages()
    {
        const QList<OverallStatus> statuses { OverallStatus::Idle, OverallStatus::Connecting, OverallStatus::Connected,
            OverallStatus::Problem };
        QList<QImage> images;
        for (const OverallStatus status : statuses) {
            const QIcon icon = StatusIcon::image(status);
            QVERIFY(!icon.isNull());
            // Only the idle glyph leaves its colour to the tray.
            QCOMPARE(icon.isMask(), status == OverallStatus::Idle);
            const QImage image = render(icon, 22);
            QCOMPARE(image.size(), QSize(22, 22));
            QVERIFY(!opaqueArea(image).isEmpty());
            images.append(image);
        }
        for (int i = 0; i < images.size(); ++i)
            for (int j = i + 1; j < images.size(); ++j)
                QVERIFY2(
                    images[i] != images[j], qPrintable(QStringLiteral("glyphs %1 and %2 look alike").arg(i).arg(j)));
    }

    void trayGlyphRendersAtTheTraysOwnSize()
    {
        // Drawn for the size asked, not a small bitmap scaled up: the glyph
        // spans most of a large tray slot, on a hi-dpi screen too.
        const QIcon icon = StatusIcon::image(OverallStatus::Connected);
        const QImage large = render(icon, 48);
        QCOMPARE(large.size(), QSize(48, 48));
        QVERIFY(opaqueArea(large).width() >= 40);
        const QImage sharp = render(icon, 24, 2.0);
        QCOMPARE(sharp.size(), QSize(48, 48));
        QCOMPARE(sharp.devicePixelRatio(), 2.0);
    }

    // GNOME's top bar and most panels give a tray icon 16 pixels: the cloud
    // spans the slot's width, as other tray icons do, and its straight bottom
    // edge lies on whole pixels at 1x (a half-pixel edge blurs into a grey
    // band with the dark ring on a light panel).
    void trayGlyphsFillASixteenPixelSlotCrisply_data()
    {
        QTest::addColumn<OverallStatus>("status");
        QTest::newRow("idle") << OverallStatus::Idle;
        QTest::newRow("connecting") << OverallStatus::Connecting;
        QTest::newRow("connected") << OverallStatus::Connected;
        QTest::newRow("problem") << OverallStatus::Problem;
    }

    void trayGlyphsFillASixteenPixelSlotCrisply()
    {
        QFETCH(OverallStatus, status);
        const QImage image = render(StatusIcon::image(status), 16);
        const QRect area = opaqueArea(image);
        QCOMPARE(area.width(), 16);
        QVERIFY2(area.height() >= 11, qPrintable(QString::number(area.height())));
        for (const int y : { area.bottom(), area.bottom() - 1 }) {
            for (int x = 5; x <= 10; ++x) {
                const int alpha = qAlpha(image.pixel(x, y));
                QVERIFY2(alpha < 20 || alpha > 235, qPrintable(u"alpha %1 at %2,%3"_s.arg(alpha).arg(x).arg(y)));
            }
        }
    }

    void panelPixmapsAreTheirSizesInPixels()
    {
        // The host picks among them by pixels and scales for its own screen:
        // each entry is exactly the side it names, whatever the ratio of the
        // screen Pipewick itself runs on.
        const auto pixmaps = StatusNotifierItem::pixmapsOf(StatusIcon::image(OverallStatus::Connected));
        QList<int> sides;
        for (const auto& pixmap : pixmaps) {
            QCOMPARE(pixmap.height, pixmap.width);
            QCOMPARE(pixmap.bytes.size(), qsizetype(pixmap.width) * pixmap.height * 4);
            sides.append(pixmap.width);
        }
        QCOMPARE(sides, (QList<int> { 16, 22, 24, 32, 48, 64 }));
    }

    void connectedCountIsDrawnFromTwoOn()
    {
        const QImage plain = render(StatusIcon::image(OverallStatus::Connected), 22);
        QCOMPARE(render(StatusIcon::image(OverallStatus::Connected, 1), 22), plain);
        const QImage two = render(StatusIcon::image(OverallStatus::Connected, 2), 22);
        const QImage three = render(StatusIcon::image(OverallStatus::Connected, 3), 22);
        QVERIFY(two != plain);
        QVERIFY(three != two);
        // The count goes with any status: a problem with three tunnels up shows it.
        QVERIFY(render(StatusIcon::image(OverallStatus::Problem, 3), 22)
            != render(StatusIcon::image(OverallStatus::Problem), 22));
    }

    void dotColourAndDescription_data()
    {
        QTest::addColumn<TunnelState>("state");
        QTest::addColumn<QString>("colour"); // green, orange, red, grey
        QTest::addColumn<QString>("description");
        QTest::newRow("connected") << TunnelState::connected(2) << u"green"_s << u"Connected (2 connections)"_s;
        QTest::newRow("starting") << TunnelState::starting() << u"orange"_s << u"Connecting\u2026"_s;
        QTest::newRow("reconnecting") << TunnelState::reconnecting() << u"orange"_s << u"Reconnecting\u2026"_s;
        QTest::newRow("stopping") << TunnelState::stopping() << u"orange"_s << u"Stopping\u2026"_s;
        QTest::newRow("failed") << TunnelState::failed(u"Provided Tunnel token is not valid."_s) << u"red"_s
                                << u"Error: Provided Tunnel token is not valid."_s;
        QTest::newRow("stopped") << TunnelState::stopped() << u"grey"_s << u"Stopped"_s;
    }

    void dotColourAndDescription()
    {
        QFETCH(TunnelState, state);
        QFETCH(QString, colour);
        QFETCH(QString, description);

        QCOMPARE(StatusIcon::accessibleDescription(state), description);
        const QIcon dot = StatusIcon::dot(state);
        QVERIFY(!dot.isNull());
        const QImage image = render(dot, 16);
        const QColor centre = image.pixelColor(8, 8);
        if (colour == u"grey") {
            QCOMPARE(centre.alpha(), 255);
            QVERIFY2(centre.hsvSaturation() < 20 && centre.value() > 110 && centre.value() < 200,
                qPrintable(centre.name(QColor::HexArgb)));
            return;
        }
        QCOMPARE(centre.alpha(), 255);
        QVERIFY(centre.hsvSaturation() > 120);
        const int hue = centre.hsvHue();
        if (colour == u"green")
            QVERIFY2(hue >= 90 && hue <= 160, qPrintable(centre.name()));
        else if (colour == u"orange")
            QVERIFY2(hue >= 20 && hue <= 45, qPrintable(centre.name()));
        else
            QVERIFY2(hue <= 10 || hue >= 350, qPrintable(centre.name()));
    }

    // Xfce's default dark panel and menu, and a light one: every glyph and dot
    // must stand out from both (the idle glyph once came out black on black).
    void glyphsAndDotsReadOnDarkAndLightPanels_data()
    {
        QTest::addColumn<QIcon>("icon");
        QTest::newRow("idle") << StatusIcon::image(OverallStatus::Idle);
        QTest::newRow("connecting") << StatusIcon::image(OverallStatus::Connecting);
        QTest::newRow("connected") << StatusIcon::image(OverallStatus::Connected);
        QTest::newRow("problem") << StatusIcon::image(OverallStatus::Problem);
        QTest::newRow("stopped dot") << StatusIcon::dot(TunnelState::stopped());
        QTest::newRow("connected dot") << StatusIcon::dot(TunnelState::connected(1));
        QTest::newRow("starting dot") << StatusIcon::dot(TunnelState::starting());
        QTest::newRow("failed dot") << StatusIcon::dot(TunnelState::failed(u"x"_s));
    }

    void glyphsAndDotsReadOnDarkAndLightPanels()
    {
        QFETCH(QIcon, icon);
        const QImage image = render(icon, 22);
        for (const QColor background :
            { QColor(0x35, 0x35, 0x35), QColor(0xF0, 0xF0, 0xF0), QColor(Qt::black), QColor(Qt::white) }) {
            QImage shown(image.size(), QImage::Format_ARGB32);
            shown.fill(background);
            QPainter(&shown).drawImage(0, 0, image);
            // The largest colour distance from the background: black on
            // Xfce's #353535 comes to 92, which is not read at a glance.
            double contrast = 0;
            for (int y = 0; y < shown.height(); ++y) {
                for (int x = 0; x < shown.width(); ++x) {
                    const QColor c = shown.pixelColor(x, y);
                    contrast = std::max(contrast,
                        std::hypot(
                            c.red() - background.red(), c.green() - background.green(), c.blue() - background.blue()));
                }
            }
            QVERIFY2(contrast >= 100, qPrintable(u"%1 on %2"_s.arg(contrast).arg(background.name())));
        }
    }

    void dotStaysNinePixelsInsideALargerSquare()
    {
        const QIcon dot = StatusIcon::dot(TunnelState::connected(1));
        QCOMPARE(opaqueArea(render(dot, 16)).size(), QSize(9, 9));
        // Hi-dpi: the same 9 logical pixels, twice the device pixels.
        QCOMPARE(opaqueArea(render(dot, 16, 2.0)).size(), QSize(18, 18));
    }

    void trayDescriptions()
    {
        QCOMPARE(StatusIcon::accessibleDescription(OverallStatus::Idle), u"No active tunnels"_s);
        QCOMPARE(StatusIcon::accessibleDescription(OverallStatus::Connecting), u"Connecting"_s);
        QCOMPARE(StatusIcon::accessibleDescription(OverallStatus::Connected), u"Tunnels connected"_s);
        QCOMPARE(StatusIcon::accessibleDescription(OverallStatus::Problem), u"A tunnel has a problem"_s);
    }
};

PIPEWICK_TEST_MAIN_GUI(TestStatusIcon)
#include "TestStatusIcon.moc"
