// The yardstick for the tray benchmarks: a bare Qt Widgets program that shows
// one tray icon with a one-item menu and does nothing else.

#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::darkGray);
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"), &app, &QCoreApplication::quit);
    QSystemTrayIcon icon { QIcon(pixmap) };
    icon.setToolTip(QStringLiteral("reference"));
    icon.setContextMenu(&menu);
    icon.show();
    return app.exec();
}
