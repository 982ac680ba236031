#pragma once

#include "TestMain.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

// A session bus of our own with nothing on it and nothing it may start.
class PrivateBus
{
public:
    bool start()
    {
        const QString config = m_dir.filePath(u"bus.conf"_s);
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir="
            + m_dir.path().toUtf8()
            + "</listen><auth>EXTERNAL</auth>"
              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        m_daemon.start(u"dbus-daemon"_s, { u"--config-file="_s + config, u"--nofork"_s, u"--print-address"_s });
        if (!m_daemon.waitForStarted())
            return false;
        while (!m_daemon.canReadLine()) {
            if (!m_daemon.waitForReadyRead(10000))
                return false;
        }
        m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
        return !m_address.isEmpty();
    }

    ~PrivateBus()
    {
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }

    QString address() const { return m_address; }

    // Whether this process's session bus is one of its own, as
    // PIPEWICK_TEST_MAIN_PRIVATE_BUS sets up.
    static inline bool sessionBusIsPrivate = false;

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

// Widgets on the offscreen platform (no XEmbed tray: a panel there is a D-Bus
// one alone) and a session bus of the test program's own, with nothing it may
// start: a watcher or menu on the shared test bus would switch every other test
// program's tray to D-Bus too. The bus is set before anything in the process
// reaches it; a test skips when PrivateBus::sessionBusIsPrivate is false.
#define PIPEWICK_TEST_MAIN_PRIVATE_BUS(TestObject)                                                                     \
    int main(int argc, char* argv[])                                                                                   \
    {                                                                                                                  \
        TestEnvironment::isolate();                                                                                    \
        qputenv("QT_QPA_PLATFORM", "offscreen");                                                                       \
        PrivateBus bus;                                                                                                \
        if (bus.start()) {                                                                                             \
            qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());                                               \
            PrivateBus::sessionBusIsPrivate = true;                                                                    \
        }                                                                                                              \
        QApplication app(argc, argv);                                                                                  \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
