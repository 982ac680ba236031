/*
 * Tests DesktopNotifications over real D-Bus traffic: a test starts a bus of its own, usually puts
 * a fake notification server on it, sends notifications and compares the calls that the server
 * recorded. Messages and replies arrive through the event loop, so the tests wait for a call
 * count, a serverChanged count or a callback before they look at a record. Those waits also fix
 * the order of events, above all when one server is replaced by another. The icon test
 * additionally places a file in the shared XDG data folder and removes it again.
 */
#include "FakeNotificationServer.h"
#include "TestMain.h"
#include "platform/DesktopNotifications.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// A session bus of the test's own, so that no other test of the run shares
// its notification server, and whose only activatable services are the
// .service files under its $XDG_DATA_HOME/dbus-1/services (not the system's:
// an installed notification daemon would answer).
class PrivateBus
{
public:
    // A constructor cannot fail a test, so each failing step just returns and leaves the bus
    // unconnected. Tests must check isUp() before they use it.
    explicit PrivateBus(const QString& dataHome)
    {
        const QString config = dataHome + u"/bus.conf"_s;
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        // The folder's path is escaped because it becomes XML text. The policy lets any client own
        // any name and send to any other, which the fake servers and the notifier need.
        file.write(("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                    "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                    "<servicedir>"
            + (dataHome + u"/dbus-1/services"_s).toHtmlEscaped().toUtf8()
            + "</servicedir>"
              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n"));
        // Closing flushes the text to disk before the daemon reads it.
        file.close();
        // The daemon stays in the foreground as a direct child, so that kill() in the destructor
        // reaches it, and prints its address as a line on stdout.
        m_daemon.start(u"dbus-daemon"_s, { u"--config-file="_s + config, u"--nofork"_s, u"--print-address=1"_s });
        if (!m_daemon.waitForStarted() || !m_daemon.waitForReadyRead(10000))
            return;
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        // Connection names are global to the process, and asking for one in use returns the
        // existing connection. Hence only one PrivateBus may live at a time.
        m_bus = QDBusConnection::connectToBus(m_address, u"private-test-bus"_s);
    }
    ~PrivateBus()
    {
        // An activated server outlives the bus otherwise.
        if (m_bus.isConnected()) {
            // The bus names the process behind the service, if the name has an owner. A server
            // living in the test's own process would get the test itself killed, so it must be
            // gone by now: declare it after the bus, and it is destroyed first.
            const auto pid = m_bus.interface()->servicePid(u"org.freedesktop.Notifications"_s);
            if (pid.isValid() && pid.value() > 0)
                ::kill(pid_t(pid.value()), SIGKILL);
        }
        // Frees the name, so that the next test's PrivateBus connects to its own daemon.
        QDBusConnection::disconnectFromBus(u"private-test-bus"_s);
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
    bool isUp() const { return m_bus.isConnected(); }
    QString address() const { return m_address; }
    QDBusConnection bus() const { return m_bus; }

private:
    QProcess m_daemon;
    QString m_address;
    // No connection is registered under this name, so isConnected() stays false until the
    // constructor has got through.
    QDBusConnection m_bus { u"none"_s };
};

// The picture of an `image-data` hint, with the fields in the order in which the hint carries
// them.
struct Image
{
    int width = 0, height = 0, rowStride = 0;
    bool hasAlpha = false;
    int bitsPerSample = 0, channels = 0;
    QByteArray data;
};

// Unpacks the hint's D-Bus structure. Reading moves forward through the argument, so the fields
// must be extracted in exactly the order and types they were sent in.
Image imageOf(const QVariant& hint)
{
    Image image;
    // Const matters: it selects the beginStructure() that reads, where a non-const argument would
    // start writing.
    const QDBusArgument argument = hint.value<QDBusArgument>();
    argument.beginStructure();
    argument >> image.width >> image.height >> image.rowStride >> image.hasAlpha >> image.bitsPerSample
        >> image.channels >> image.data;
    argument.endStructure();
    return image;
}

} // namespace

// Each test builds its own bus, server and notifier, so ids and change counts start afresh and no
// test relies on another having run.
class TestDesktopNotifications : public QObject
{
    Q_OBJECT

    QString m_dataHome = qEnvironmentVariable("XDG_DATA_HOME");

    // Sends one notification and runs the event loop until the callback delivers an id. Without a
    // server that id is 0, so a timeout after 10 seconds returns 4294967295 instead, which cannot
    // be mistaken for it.
    static quint32 notifyAndWait(DesktopNotifications& notifications, const QString& summary, const QString& body)
    {
        std::optional<quint32> shown;
        notifications.notify(summary, body, 0, [&shown](quint32 id) { shown = id; });
        if (!QTest::qWaitFor([&shown] { return shown.has_value(); }, 10000))
            return quint32(-1);
        return *shown;
    }

private Q_SLOTS:
    // The service file tells the bus which program to launch when a message goes to the unowned
    // name. That program is a separate process, so the test reads its calls from a record file
    // instead of from a server object.
    void aServerThatIsNotRunningIsStartedByTheBus()
    {
        QTemporaryDir data;
        const QString services = data.filePath(u"dbus-1/services"_s);
        QVERIFY(QDir().mkpath(services));
        const QString record = data.filePath(u"record"_s);
        QFile service(services + u"/org.freedesktop.Notifications.service"_s);
        QVERIFY(service.open(QIODevice::WriteOnly));
        service.write("[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=" PIPEWICK_FAKE_NOTIFICATION_DAEMON " "
            + record.toUtf8() + "\n");
        service.close();

        PrivateBus bus(data.path());
        QVERIFY(bus.isUp());
        // Nobody owns the name yet, so a server that answers later was started by the bus.
        QVERIFY(!bus.bus().interface()->isServiceRegistered(u"org.freedesktop.Notifications"_s).value());
        DesktopNotifications notifications(bus.bus());
        // Until the daemon has written the file this yields an empty array, so QTRY_COMPARE keeps
        // polling.
        const auto recorded = [&record] {
            QFile file(record);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        notifications.notifyAbout({ u"cold"_s }, u"Tunnel failed: Cold"_s, u"no route"_s);
        QTRY_COMPARE(recorded(), QByteArray("1 0 Tunnel failed: Cold\n"));
        // The server that the first question started is the first owner of
        // the name, not a new one: the id it gave still names its notification.
        notifications.notifyAbout({ u"cold"_s }, u"Tunnel failed: Cold"_s, u"still no route"_s, { u"cold"_s });
        // The second line has 1 where the first has 0: it replaces the notification with id 1. Had
        // the start of the server been taken for a change, the id would have been dropped and a 0
        // would stand there again.
        QTRY_COMPARE(recorded(), QByteArray("1 0 Tunnel failed: Cold\n1 1 Tunnel failed: Cold\n"));
    }

    void aServerChangeIsAnnouncedAndItsCapabilitiesAskedAgain()
    {
        QTemporaryDir data;
        // No service file is placed in this data folder, so the bus cannot start a server by
        // itself, and the last part of the test really runs without one.
        PrivateBus bus(data.path());
        QVERIFY(bus.isUp());
        DesktopNotifications notifications(bus.bus());
        QSignalSpy changes(&notifications, &DesktopNotifications::serverChanged);
        // Holds tags, an ampersand and quotes, so the recorded body shows whether it was escaped:
        // it must be for a server with `body-markup`, and must not be for one without.
        const QString hostile = u"<b>no</b> & <a href=\"https://a.example\">x</a>"_s;

        auto markup = std::make_unique<FakeNotificationServer>(bus.address());
        markup->setCapabilities({ u"actions"_s, u"body"_s, u"body-markup"_s });
        QVERIFY(markup->start(bus.bus().baseService()));
        // The notifier has to learn of the new owner before the first notification goes out.
        QTRY_COMPARE(changes.size(), 1);
        QCOMPARE(notifyAndWait(notifications, u"Tunnel failed: A & B"_s, hostile), 1u);
        QCOMPARE(notifyAndWait(notifications, u"Tunnel back: A"_s, u"1 < 2"_s), 2u);
        QCOMPARE(markup->capabilityRequests(), 1); // once per server
        QCOMPARE(markup->calls()[0].body, hostile.toHtmlEscaped());
        QCOMPARE(markup->calls()[0].summary, u"Tunnel failed: A & B"_s); // never markup
        QCOMPARE(markup->calls()[1].body, u"1 &lt; 2"_s);

        // The server is replaced by one that shows bodies as they are.
        markup.reset();
        auto plain = std::make_unique<FakeNotificationServer>(bus.address());
        QVERIFY(plain->start(bus.bus().baseService()));
        QTRY_COMPARE(changes.size(), 3); // gone, then the new owner
        // The fresh server counts from 1 again, which also shows that the call reached the new
        // one.
        QCOMPARE(notifyAndWait(notifications, u"Tunnel failed: A"_s, hostile), 1u);
        QCOMPARE(plain->capabilityRequests(), 1);
        QCOMPARE(plain->calls()[0].body, hostile);

        // No server at all: nothing shown, no error.
        plain.reset();
        QTRY_COMPARE(changes.size(), 4);
        // The callback still runs when there is no server, with the id 0.
        QCOMPARE(notifyAndWait(notifications, u"Tunnel failed: A"_s, hostile), 0u);
    }

    // Follows ids by key through three servers and a gap without any. The first argument of
    // notifyAbout() lists the keys a notification is about, the last one the keys whose
    // notification it may replace; leaving it out always shows a new one.
    void aKeysLastNotificationIsReplacedUntilTheServerChanges()
    {
        QTemporaryDir data;
        PrivateBus bus(data.path());
        QVERIFY(bus.isUp());
        auto server = std::make_unique<FakeNotificationServer>(bus.address());
        QVERIFY(server->start(bus.bus().baseService()));
        DesktopNotifications notifications(bus.bus());
        QSignalSpy changes(&notifications, &DesktopNotifications::serverChanged);

        notifications.notifyAbout({ u"a"_s }, u"Tunnel failed: A"_s, u"x"_s);
        QTRY_COMPARE(server->calls().size(), 1);
        notifications.notifyAbout({ u"b"_s }, u"Tunnel failed: B"_s, u"x"_s);
        QTRY_COMPARE(server->calls().size(), 2);
        // The first of `replacing` the server shows: "c" has none, so "a".
        notifications.notifyAbout({ u"c"_s, u"a"_s }, u"2 tunnels failed: C, A"_s, u"x"_s, { u"c"_s, u"a"_s });
        // Calls 1 and 2 are new notifications for a and b. Call 3 finds no id for c, falls back to
        // that of a and thereby replaces call 1.
        QTRY_COMPARE(server->calls().size(), 3);
        QCOMPARE(server->calls()[0].replacesId, 0u);
        QCOMPARE(server->calls()[1].replacesId, 0u);
        QCOMPARE(server->calls()[2].replacesId, server->calls()[0].id);
        // Both keys of it now name that notification.
        notifications.notifyAbout({ u"c"_s }, u"Tunnel failed: C"_s, u"x"_s, { u"c"_s });
        QTRY_COMPARE(server->calls().size(), 4);
        // The key c got this id only through the grouped notification before, so a match proves
        // that its ids are stored for each of its keys.
        QCOMPARE(server->calls()[3].replacesId, server->calls()[0].id);

        // A restarted server numbers from 1 again: an old id would replace
        // one of its notifications, perhaps another program's.
        server.reset();
        server = std::make_unique<FakeNotificationServer>(bus.address());
        QVERIFY(server->start(bus.bus().baseService()));
        // One change for the loss of the old server and one for the new owner. Without this wait
        // the next calls could go out while the old ids are still held.
        QTRY_COMPARE(changes.size(), 2);
        // Takes the new server's first id, so that b is not the only notification there when its
        // ids are compared below.
        notifications.notifyAbout({ u"z"_s }, u"Tunnel failed: Z"_s, u"x"_s);
        QTRY_COMPARE(server->calls().size(), 1);
        notifications.notifyAbout({ u"b"_s }, u"Tunnel failed: B"_s, u"x"_s, { u"b"_s });
        QTRY_COMPARE(server->calls().size(), 2);
        QCOMPARE(server->calls()[1].replacesId, 0u);
        notifications.notifyAbout({ u"b"_s }, u"Tunnel failed: B"_s, u"x"_s, { u"b"_s });
        QTRY_COMPARE(server->calls().size(), 3);
        // The key works again as soon as the new server has given it an id.
        QCOMPARE(server->calls()[2].replacesId, server->calls()[1].id);

        // None at all: nothing shown and no error; one that comes later shows the next.
        server.reset();
        QTRY_COMPARE(changes.size(), 3);
        // Nothing is shown, so b must not gain an id from this call, which the last check of the
        // test relies on.
        notifications.notifyAbout({ u"b"_s }, u"Tunnel failed: B"_s, u"x"_s, { u"b"_s });
        // Answered in order: this one's answer comes after that one's.
        QCOMPARE(notifyAndWait(notifications, u"Marker"_s, u"x"_s), 0u);
        server = std::make_unique<FakeNotificationServer>(bus.address());
        QVERIFY(server->start(bus.bus().baseService()));
        QTRY_COMPARE(changes.size(), 4);
        notifications.notifyAbout({ u"b"_s }, u"Tunnel back: B"_s, u"x"_s, { u"b"_s });
        QTRY_COMPARE(server->calls().size(), 1);
        QCOMPARE(server->calls()[0].summary, u"Tunnel back: B"_s);
        // Neither the id from the server before nor the unshown notification leaves anything to
        // replace.
        QCOMPARE(server->calls()[0].replacesId, 0u);
    }

    // The first call goes out at once. The second must wait for its id, and the third takes the
    // place of the waiting second, so three requests lead to two calls.
    void aNotificationWhoseLastOneHasNoIdYetWaitsAndReplacesIt()
    {
        QTemporaryDir data;
        PrivateBus bus(data.path());
        QVERIFY(bus.isUp());
        FakeNotificationServer server(bus.address());
        QVERIFY(server.start(bus.bus().baseService()));
        DesktopNotifications notifications(bus.bus());
        // All in one turn, before the server has answered the first.
        notifications.notifyAbout({ u"a"_s }, u"1"_s, u"x"_s);
        notifications.notifyAbout({ u"a"_s }, u"2"_s, u"x"_s, { u"a"_s });
        notifications.notifyAbout({ u"a"_s }, u"3"_s, u"x"_s, { u"a"_s });
        QTRY_COMPARE(server.calls().size(), 2);
        QCOMPARE(server.calls()[1].summary, u"3"_s); // the latest one only
        QCOMPARE(server.calls()[1].replacesId, server.calls()[0].id);
        // The wait above ends as soon as two calls are there; this pause gives an unwanted third
        // one time to arrive.
        QTest::qWait(200);
        QCOMPARE(server.calls().size(), 2);
    }

    // Sends three action signals of which only the last may count: a known id with the action
    // `default`.
    void aClickReportsTheFirstKeyOfOurNotification()
    {
        QTemporaryDir data;
        PrivateBus bus(data.path());
        QVERIFY(bus.isUp());
        FakeNotificationServer server(bus.address());
        QVERIFY(server.start(bus.bus().baseService()));
        DesktopNotifications notifications(bus.bus());
        QSignalSpy activated(&notifications, &DesktopNotifications::activated);
        notifications.notifyAbout({ u"b"_s }, u"Tunnel failed: B"_s, u"x"_s);
        // Nothing is passed to replace, so this gets an id of its own, although b already has a
        // notification.
        notifications.notifyAbout({ u"a"_s, u"b"_s }, u"2 tunnels failed: A, B"_s, u"x"_s);
        QTRY_COMPARE(server.calls().size(), 2);
        const quint32 grouped = server.calls()[1].id;
        // An id this notifier was never given, as when another program's notification is clicked.
        server.invokeAction(grouped + 1000, u"default"_s); // not ours
        server.invokeAction(grouped, u"other"_s);
        server.invokeAction(grouped, u"default"_s);
        QTRY_COMPARE(activated.size(), 1);
        // The notification is about a and b, and the click reports a, the first of them.
        QCOMPARE(activated.first().first().toString(), u"a"_s);
        // A second, late activation would raise the count after the wait above has already ended.
        QTest::qWait(100);
        QCOMPARE(activated.size(), 1);
    }

    // An empty appIcon column means that the picture must travel as the `image-data` hint. In the
    // row "installed" a picture is given as well and must give way to the theme's name; with
    // neither, the name is still sent.
    void theIconIsTheThemesWhenInstalledElseThePicture_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("picture");
        QTest::addColumn<QString>("appIcon");
        QTest::newRow("build tree with a picture") << false << true << QString();
        QTest::newRow("installed") << true << true << u"pipewick"_s;
        QTest::newRow("no picture given") << false << false << u"pipewick"_s;
    }

    void theIconIsTheThemesWhenInstalledElseThePicture()
    {
        QFETCH(bool, installed);
        QFETCH(bool, picture);
        QFETCH(QString, appIcon);

        const QString icon = m_dataHome + u"/icons/hicolor/scalable/apps/pipewick.svg"_s;
        // The icon lies in a folder that all rows share, so one left by a row that failed early
        // has to go first.
        QFile::remove(icon);
        if (installed) {
            QVERIFY(QDir().mkpath(QFileInfo(icon).path()));
            QFile file(icon);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
        }
        // Confirms that the lookup sees what was just set up, before the notification depends on
        // it.
        QCOMPARE(DesktopNotifications::themeIconInstalled(), installed);

        QTemporaryDir data;
        PrivateBus bus(data.path());
        QVERIFY(bus.isUp());
        FakeNotificationServer server(bus.address());
        QVERIFY(server.start(bus.bus().baseService()));
        DesktopNotifications notifications(bus.bus());
        // 2x2 pixels, rows padded to 12 bytes.
        const QByteArray rgba = QByteArray(12, '\x7f') + QByteArray(12, '\x20');
        // Two pixels of 4 bytes fill 8 of a row's 12 bytes, so the array holds 24 bytes where
        // tightly packed rows would need 16.
        if (picture)
            notifications.setFallbackImage(2, 2, 12, rgba);
        QCOMPARE(notifyAndWait(notifications, u"Tunnel failed: A"_s, u"x"_s), 1u);
        const auto& call = server.calls().first();
        QCOMPARE(call.appIcon, appIcon);
        QCOMPARE(call.hints.value(u"desktop-entry"_s).toString(), u"pipewick"_s);
        // Name and picture exclude each other: the hint is there exactly when the name is empty.
        QCOMPARE(call.hints.contains(u"image-data"_s), appIcon.isEmpty());
        if (appIcon.isEmpty()) {
            const Image image = imageOf(call.hints.value(u"image-data"_s));
            QCOMPARE(image.width, 2);
            QCOMPARE(image.height, 2);
            // The stride stays 12, not 8, and the data below still contains the padding; a
            // receiver needs both to agree to find the second row.
            QCOMPARE(image.rowStride, 12);
            QVERIFY(image.hasAlpha);
            QCOMPARE(image.bitsPerSample, 8);
            QCOMPARE(image.channels, 4);
            QCOMPARE(image.data, rgba);
        }
        // Leaves the shared data folder without the icon for whatever runs next.
        QFile::remove(icon);
    }
};

PIPEWICK_TEST_MAIN_CORE(TestDesktopNotifications)
#include "TestDesktopNotifications.moc"
