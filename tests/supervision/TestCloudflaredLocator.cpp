/*
 * Checks where the cloudflared program is looked for and which find is taken. The rows give short
 * folder keys or PATH strings, and the test bodies turn them into full paths before comparing, so
 * order and duplicates count. Detection runs against real files in a temporary folder, while
 * candidate lists are compared as text. The last test joins both through the process environment.
 */
#include "TestMain.h"
#include "platform/Posix.h"
#include "supervision/CloudflaredLocator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Makes the folder first, since opening a file for writing does not create its parents. The steps
// are chained, so a failed open, write or permission change gives false and the caller's QVERIFY
// stops the test.
bool makeExecutable(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("#!/bin/sh\n") > 0
        && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

class TestCloudflaredLocator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void detectCloudflaredTakesTheFirstExecutableFile_data()
    {
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<QString>("found"); // empty: none
        QTest::newRow("first executable wins") << QStringList { u"a"_s, u"b"_s } << u"a"_s;
        QTest::newRow("folder and plain file skipped")
            << QStringList { u"folder"_s, u"plain"_s, u"missing"_s, u"b"_s, u"a"_s } << u"b"_s;
        QTest::newRow("none executable") << QStringList { u"folder"_s, u"plain"_s, u"missing"_s } << QString();
        QTest::newRow("no candidates") << QStringList {} << QString();
        QTest::newRow("the empty path") << QStringList { QString() } << QString();
    }

    void detectCloudflaredTakesTheFirstExecutableFile()
    {
        QFETCH(QStringList, candidates);
        QFETCH(QString, found);

        QTemporaryDir dir;
        const QString folder = dir.filePath(u"folder/cloudflared"_s);
        QVERIFY(QDir().mkpath(folder));
        // The folder gets the execute bit too, so a check of permissions alone would take it for a
        // program.
        QVERIFY(
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QVERIFY(makeExecutable(dir.filePath(u"plain/cloudflared"_s)));
        // Taking the execute bit away again leaves an existing, readable file that must still be
        // passed over.
        QVERIFY(QFile::setPermissions(dir.filePath(u"plain/cloudflared"_s), QFileDevice::ReadOwner));
        QVERIFY(makeExecutable(dir.filePath(u"a/cloudflared"_s)));
        QVERIFY(makeExecutable(dir.filePath(u"b/cloudflared"_s)));

        QStringList paths;
        // An empty candidate stays empty, because joining it would hand detect() a different path
        // and leave the empty case untested.
        for (const QString& candidate : candidates)
            paths.append(candidate.isEmpty() ? candidate : dir.filePath(candidate + u"/cloudflared"_s));
        const std::optional<QString> expected
            = found.isEmpty() ? std::nullopt : std::optional<QString>(dir.filePath(found + u"/cloudflared"_s));
        QCOMPARE(CloudflaredLocator::detect(paths), expected);
    }

    void candidatePathsAreTheLinuxFoldersThenPath_data()
    {
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("searchPath");
        QTest::addColumn<QStringList>("folders"); // each + "/cloudflared"

        const QStringList fixed { u"/usr/bin"_s, u"/usr/local/bin"_s, u"/home/ada/.local/bin"_s,
            u"/home/linuxbrew/.linuxbrew/bin"_s };
        QTest::newRow("no PATH") << u"/home/ada"_s << QString() << fixed;
        // Two of the four PATH entries are already in the fixed list, and the last is
        // /srv/tools/bin again with a trailing slash, so one folder is added.
        QTest::newRow("PATH folders follow, once each")
            << u"/home/ada"_s << u"/usr/local/bin:/srv/tools/bin:/usr/bin:/srv/tools/bin/"_s
            << fixed + QStringList { u"/srv/tools/bin"_s };
        QTest::newRow("relative and empty PATH entries are skipped")
            << u"/home/ada"_s << u":bin:./tools:/opt/cf::"_s << fixed + QStringList { u"/opt/cf"_s };
        // PATH entries are cleaned before they are compared: the first becomes the fixed
        // /home/ada/.local/bin and is dropped, the second becomes /home/ada/bin and is new.
        QTest::newRow("the home folder's own, written differently")
            << u"/home/ada/"_s << u"/home/ada/.local/bin/:/home/ada//x/../bin"_s
            << fixed + QStringList { u"/home/ada/bin"_s };
        // Without a home folder its .local/bin entry is left out, not turned into a path at the
        // root.
        QTest::newRow("no home folder") << QString() << u"/root/bin"_s
                                        << QStringList { u"/usr/bin"_s, u"/usr/local/bin"_s,
                                               u"/home/linuxbrew/.linuxbrew/bin"_s, u"/root/bin"_s };
    }

    void candidatePathsAreTheLinuxFoldersThenPath()
    {
        QFETCH(QString, home);
        QFETCH(QString, searchPath);
        QFETCH(QStringList, folders);
        QStringList expected;
        for (const QString& folder : std::as_const(folders))
            expected.append(folder + u"/cloudflared"_s);
        const QStringList candidates = CloudflaredLocator::candidatePaths(home, searchPath);
        QCOMPARE(candidates, expected);
        for (const QString& candidate : candidates)
            QVERIFY2(!candidate.startsWith(u"/opt/homebrew"_s), qPrintable(candidate));
    }

    void detectionUsesTheEnvironmentAndFallsBackToUsrBin()
    {
        QCOMPARE(CloudflaredLocator::candidatePaths(),
            CloudflaredLocator::candidatePaths(QDir::homePath(), qEnvironmentVariable("PATH")));
        QCOMPARE(CloudflaredLocator::fallbackPath(), u"/usr/bin/cloudflared"_s);

        // A cloudflared found only through PATH comes back whole, as an absolute path.
        for (const QString& fixed : CloudflaredLocator::candidatePaths(QDir::homePath(), QString())) {
            // The fixed folders come before PATH, so a program installed there would be found
            // first and the comparison below would fail.
            if (Posix::isExecutableFile(fixed))
                QSKIP("a cloudflared is installed in one of the fixed folders");
        }
        QTemporaryDir dir;
        const QString found = dir.filePath(u"bin/cloudflared"_s);
        QVERIFY(makeExecutable(found));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", dir.filePath(u"bin"_s).toLocal8Bit() + ':' + path);
        const auto detected = CloudflaredLocator::detect();
        // PATH is put back before the comparison, because a failing QCOMPARE returns from the
        // function at once and would leave the changed value to later code.
        qputenv("PATH", path);
        QCOMPARE(detected, std::optional<QString>(found));
    }
};

PIPEWICK_TEST_MAIN_CORE(TestCloudflaredLocator)
#include "TestCloudflaredLocator.moc"
