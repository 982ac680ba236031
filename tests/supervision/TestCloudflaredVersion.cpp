/*
 * Checks how a cloudflared version is read from printed text, how an outdated warning is picked
 * out of log output, and how CloudflaredVersion keeps and announces what it learns. The text cases
 * are tables of rows, with an empty string standing for "no version". The live cases start the
 * fake binary and let the event loop deliver its answer, then ask about the same path and about a
 * missing one. The last tables tie the kind of installation, judged by path alone, to the update
 * advice given.
 */
#include "FakeCloudflared.h"
#include "TestMain.h"
#include "supervision/CloudflaredOutput.h"
#include "supervision/CloudflaredVersion.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

using Outdated = CloudflaredOutput::Outdated;

// Qt Test runs each private slot as a test and calls a slot named with _data first to fill the
// rows for its partner. The class is declared in a .cpp file, so the generated .moc has to be
// included after it.
class TestCloudflaredVersion : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void versionOf_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("version"); // empty: none
        // Only the number is taken: the words before it and the build note in brackets are left
        // out, giving 2023.7.3.
        QTest::newRow("as cloudflared prints it")
            << QByteArray("cloudflared version 2023.7.3 (built 2026-12-18-1740 UTC)\n") << u"2023.7.3"_s;
        // The word in the version's place is not a number, so the well-known opening words alone
        // are not enough to give a version.
        QTest::newRow("a development build") << QByteArray("cloudflared version DEV (built unknown)\n") << QString();
        QTest::newRow("something else") << QByteArray("Usage: cloudflared [options]\n") << QString();
        QTest::newRow("nothing") << QByteArray() << QString();
    }

    void versionOf()
    {
        QFETCH(QByteArray, output);
        QFETCH(QString, version);
        QCOMPARE(CloudflaredVersion::versionOf(output).value_or(QString()), version);
    }

    void outdatedLineIsRead_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("current"); // empty: none
        QTest::addColumn<QString>("available");
        QTest::newRow("as cloudflared warns")
            << u"2026-12-18T17:42:04Z WRN Your version 2023.6.0 is outdated. We recommend upgrading it to 2023.6.1"_s
            << u"2023.6.0"_s << u"2023.6.1"_s;
        // The current version is malformed while the available one is fine, and still nothing is
        // reported: both must be versions before the pair counts.
        QTest::newRow("not a version") << u"2026-12-18T17:42:04Z WRN Your version <b>x</b> is outdated. We "
                                          "recommend upgrading it to 2023.6.1"_s
                                       << QString() << QString();
        QTest::newRow("another line") << u"2026-12-18T17:42:04Z INF Version 2023.7.3"_s << QString() << QString();
    }

    void outdatedLineIsRead()
    {
        QFETCH(QString, line);
        QFETCH(QString, current);
        QFETCH(QString, available);
        CloudflaredOutput output([](QByteArrayView) {});
        // consume() takes raw bytes of output, so the row's text goes in as UTF-8 with a newline
        // to end the line.
        output.consume((line + u'\n').toUtf8());
        QCOMPARE(output.outdated().has_value(), !current.isEmpty());
        if (output.outdated())
            QCOMPARE(*output.outdated(), (Outdated { current, available }));
    }

    void theBinaryIsAskedForItsVersion()
    {
        // Set before check(), because a child process gets its environment when it starts.
        qputenv("FAKE_CLOUDFLARED_VERSION", "2023.8.0");
        CloudflaredVersion version;
        QSignalSpy changed(&version, &CloudflaredVersion::changed);
        version.check(FakeCloudflared::path());
        // check() returns before the child has answered. The comparison below keeps the event loop
        // running until the version arrives or the time runs out.
        QVERIFY(!version.version()); // never waited for
        QTRY_COMPARE(version.version().value_or(QString()), u"2023.8.0"_s);
        // The same path again asks nothing.
        const qsizetype changes = changed.count();
        version.check(FakeCloudflared::path());
        QCOMPARE(changed.count(), changes);
        QCOMPARE(version.version().value_or(QString()), u"2023.8.0"_s);
        // A path that names no program has no version.
        version.check(u"/nonexistent/cloudflared"_s);
        // Checked with no wait: 2023.8.0 belonged to the earlier path and must be gone by the time
        // check() returns for another one.
        QVERIFY(!version.version());
        qunsetenv("FAKE_CLOUDFLARED_VERSION");
    }

    void eachNewerVersionIsToldOnce()
    {
        CloudflaredVersion version;
        QSignalSpy told(&version, &CloudflaredVersion::newerVersionAvailable);
        // The signal depends on the available version. Two notes of 2023.8.0 give one signal, and
        // 2023.9.0 gives the second, although the current version is 2023.7.3 throughout.
        version.noteOutdated({ u"2023.7.3"_s, u"2023.8.0"_s });
        version.noteOutdated({ u"2023.7.3"_s, u"2023.8.0"_s }); // another child
        QCOMPARE(told.count(), 1);
        version.noteOutdated({ u"2023.7.3"_s, u"2023.9.0"_s });
        QCOMPARE(told.count(), 2);
        QCOMPARE(version.outdated()->available, u"2023.9.0"_s);
    }

    void howToUpdate_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("packageManaged");
        QTest::newRow("Debian's package") << u"/usr/bin/cloudflared"_s << true;
        // Starting with /usr is not enough to count as packaged: /usr/bin does, /usr/local/bin
        // does not.
        QTest::newRow("by hand in /usr/local") << u"/usr/local/bin/cloudflared"_s << false;
        QTest::newRow("Homebrew") << u"/home/linuxbrew/.linuxbrew/bin/cloudflared"_s << true;
        QTest::newRow("in the home folder") << u"/home/me/bin/cloudflared"_s << false;
    }

    void howToUpdate()
    {
        QFETCH(QString, path);
        QFETCH(bool, packageManaged);
        QCOMPARE(CloudflaredVersion::isPackageManaged(path), packageManaged);
        // The advice must mention a package manager exactly when isPackageManaged() says so, so
        // the two cannot drift apart.
        QCOMPARE(CloudflaredVersion::howToUpdate(path).contains(u"package manager"_s), packageManaged);
    }
};

PIPEWICK_TEST_MAIN_CORE(TestCloudflaredVersion)
#include "TestCloudflaredVersion.moc"
