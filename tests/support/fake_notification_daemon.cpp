// A notification server to be started by D-Bus activation: it takes
// org.freedesktop.Notifications on the bus that started it and appends one
// line per Notify call ("<id> <replaces id> <summary>") to the file named by
// its argument. It runs until it is killed.

#include "FakeNotificationServer.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: fake_notification_daemon RECORD-FILE\n");
        return 2;
    }
    const QString record = QString::fromLocal8Bit(argv[1]);
    // Activation names the bus in DBUS_STARTER_ADDRESS.
    FakeNotificationServer server(qEnvironmentVariable("DBUS_STARTER_ADDRESS"));
    server.onCall = [&record](const FakeNotificationServer::Call& call) {
        QFile file(record);
        if (file.open(QIODevice::Append))
            file.write(QStringLiteral("%1 %2 %3\n").arg(call.id).arg(call.replacesId).arg(call.summary).toUtf8());
    };
    if (!server.start(QString()))
        return 1;
    return app.exec();
}
