// A settings file that is garbage, or cut off mid-line, must not stop Pipewick:
// it starts with the defaults, says nothing alarming, and leaves the file as it
// found it until the user changes a setting.

#include "RealPipewick.h"
#include "TestMain.h"
#include "Written.h"
#include "platform/SettingsStore.h"
#include "supervision/ChildLedger.h"

#include <QRandomGenerator>
#include <QTest>

using namespace RealPipewick;

class TestHostileSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsWithDefaultsAndLeavesTheFileAlone_data();
    void startsWithDefaultsAndLeavesTheFileAlone();
};

namespace {

QByteArray randomBytes(quint32 seed, qsizetype size)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

QByteArray truncatedSettings()
{
    const QByteArray whole
        = "[General]\n"
          "cloudflaredPath=/usr/local/bin/cloudflared\n"
          "showsInDock=false\n"
          "tunnels=\"@ByteArray([{\\\"hostname\\\":\\\"app.example.com\\\",\\\"id\\\":"
          "\\\"6F1C2A0E-6C53-4B8E-9D6A-0C3A9F1E2B7D\\\",\\\"name\\\":\\\"web\\\",\\\"startOnLaunch\\\""
          ":true}])\"\n";
    return whole.left(whole.indexOf("\\\"name"));
}

} // namespace

void TestHostileSettings::startsWithDefaultsAndLeavesTheFileAlone_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("showsInDock");
    QTest::newRow("random bytes") << randomBytes(20260302, 4096) << true;
    QTest::newRow("random bytes with a section header") << QByteArray("[General]\n") + randomBytes(7, 2048) << true;
    // The lines before the cut are whole and still count.
    QTest::newRow("truncated mid-line") << truncatedSettings() << false;
}

void TestHostileSettings::startsWithDefaultsAndLeavesTheFileAlone()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, showsInDock);
    writeSettingsBytes(contents);

    {
        // What the launch does with the store, up to the first user action.
        TunnelManager manager;
        expectWritten(manager.ledger().terminateOrphanedProcesses());
        QVERIFY(manager.tunnels().isEmpty());
        QCOMPARE(manager.preferences().showInTaskBar(), showsInDock);
        QCOMPARE(settingsBytes(), contents);
    }

    Instance pipewick;
    QTRY_VERIFY_WITH_TIMEOUT(pipewick.isServing(), 10000);
    QCOMPARE(runAction(QStringLiteral("--quit")), 0);
    QVERIFY(pipewick.process().waitForFinished(10000));
    QCOMPARE(pipewick.process().exitCode(), 0);
    const QString errors = QString::fromUtf8(pipewick.process().readAllStandardError());
    for (const QLatin1String alarming : { QLatin1String("rror"), QLatin1String("arning"), QLatin1String("ritical"),
             QLatin1String("orrupt"), QLatin1String("nvalid"), QLatin1String("QSettings") })
        QVERIFY2(!errors.contains(alarming, Qt::CaseInsensitive), qPrintable(errors));
    QCOMPARE(settingsBytes(), contents);

    // The first change the user makes writes a file Pipewick can read again.
    {
        TunnelManager manager;
        expectWritten(manager.preferences().setShowInTaskBar(!showsInDock));
    }
    QVERIFY(settingsBytes() != contents);
    QCOMPARE(SettingsStore().boolean(QStringLiteral("showsInDock")), std::optional<bool>(!showsInDock));
}

PIPEWICK_TEST_MAIN_CORE(TestHostileSettings)
#include "TestHostileSettings.moc"
