// What the running program has loaded while it only sits in the tray: the
// keyring's library (libsecret, with GIO and GObject) comes at the first
// token read, never before, and Qt Network (with Kerberos and libproxy) not
// at all: the request socket and the readiness question are plain sockets.

#include "RealPipewick.h"
#include "TestMain.h"

#include <QFile>
#include <QTest>

using namespace RealPipewick;

class TestIdleFootprint : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void loadsTheKeyringOnlyForATokenRead_data();
    void loadsTheKeyringOnlyForATokenRead();
};

namespace {

QByteArray mappedFiles(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
}

} // namespace

void TestIdleFootprint::loadsTheKeyringOnlyForATokenRead_data()
{
    QTest::addColumn<bool>("startOnLaunch");
    QTest::newRow("tunnels that wait to be started") << false;
    QTest::newRow("a tunnel that starts with the program") << true;
}

void TestIdleFootprint::loadsTheKeyringOnlyForATokenRead()
{
    QFETCH(bool, startOnLaunch);
    QFile::remove(settingsPath());
    const qsizetype childrenBefore = recordedChildren().size();
    configure({ QStringLiteral("footprint-token-1"), QStringLiteral("footprint-token-2") }, startOnLaunch);
    Instance pipewick;
    QTRY_VERIFY_WITH_TIMEOUT(pipewick.isServing(), 15000);
    if (startOnLaunch) {
        // The token came from the keyring: the child runs with it.
        QTRY_COMPARE_WITH_TIMEOUT(recordedChildren().size(), childrenBefore + 2, 15000);
        QVERIFY(mappedFiles(pipewick.pid()).contains("libsecret-1.so"));
    } else {
        // The launch is over once it serves requests; what it would load on
        // the next turns, it would have loaded by then.
        QTest::qWait(1000);
        const QByteArray maps = mappedFiles(pipewick.pid());
        QVERIFY(!maps.isEmpty());
        QVERIFY2(!maps.contains("libsecret-1.so"), "libsecret is loaded with no token read");
        QVERIFY2(!maps.contains("libgio-2.0.so"), "GIO is loaded with no token read");
        QVERIFY2(!maps.contains("libQt6Network.so"), "Qt Network is loaded");
        QCOMPARE(recordedChildren().size(), childrenBefore);
    }
    ::kill(pid_t(pipewick.pid()), SIGTERM);
    QVERIFY(pipewick.process().waitForFinished(15000));
}

PIPEWICK_TEST_MAIN_CORE(TestIdleFootprint)
#include "TestIdleFootprint.moc"
