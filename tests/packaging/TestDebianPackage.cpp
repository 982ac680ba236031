// Builds the .deb of this build tree with CPack into a temporary folder (so
// the build's own `make package` output is left alone), then reads its control
// fields and unpacks it into a temporary root the way dpkg would lay it out,
// and runs the unpacked binary from there.

#include "InstallLayout.h"
#include "TestMain.h"
#include "ToolRun.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestDebianPackage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void controlFields_data();
    void controlFields();
    void unpackedTreeHoldsEveryFile();
    void unpackedBinaryReportsTheProjectVersion();

private:
    QTemporaryDir m_work;
    QString m_package;
    QString m_root;
};

namespace {

// The Debian package that holds one of Qt's plugins on this machine's release.
QString packageHolding(const QString& plugin)
{
    const ToolRun search = ToolRun::run(
        u"dpkg-query"_s, { u"--search"_s, QLibraryInfo::path(QLibraryInfo::PluginsPath) + u'/' + plugin });
    return search.succeeded() ? search.out.section(u':', 0, 0).trimmed() : u"(no package holds "_s + plugin + u')';
}

} // namespace

void TestDebianPackage::initTestCase()
{
    QVERIFY(m_work.isValid());
    for (const QString& tool : { u"cpack"_s, u"dpkg-deb"_s, u"dpkg-shlibdeps"_s })
        QVERIFY2(ToolRun::exists(tool), qPrintable(tool + u" is not installed: run scripts/install-deps"_s));

    const QString output = m_work.filePath(u"out"_s);
    const ToolRun cpack = ToolRun::run(u"cpack"_s,
        { u"-G"_s, u"DEB"_s, u"--config"_s, QStringLiteral(PIPEWICK_BUILD_DIR "/CPackConfig.cmake"), u"-B"_s, output },
        240000);
    QVERIFY2(cpack.succeeded(), cpack.report());
    const QStringList debs = QDir(output).entryList({ u"*.deb"_s }, QDir::Files);
    QCOMPARE(debs.size(), 1);
    m_package = QDir(output).filePath(debs.first());

    m_root = m_work.filePath(u"root"_s);
    const ToolRun unpack = ToolRun::run(u"dpkg-deb"_s, { u"-x"_s, m_package, m_root });
    QVERIFY2(unpack.succeeded(), unpack.report());
}

void TestDebianPackage::controlFields_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected"); // the whole value, or a part of it
    QTest::addColumn<bool>("whole");

    QTest::newRow("name") << u"Package"_s << u"pipewick"_s << true;
    QTest::newRow("version") << u"Version"_s << QStringLiteral(PIPEWICK_VERSION) << true;
    QTest::newRow("section") << u"Section"_s << u"net"_s << true;
    // Depends comes from dpkg-shlibdeps: these are the libraries the binary
    // links. libqt6gui6 also carries the xcb platform plugin it starts on.
    QTest::newRow("depends on Qt widgets") << u"Depends"_s << u"libqt6widgets6"_s << false;
    QTest::newRow("depends on Qt gui (xcb)") << u"Depends"_s << u"libqt6gui6"_s << false;
    QTest::newRow("depends on libsecret") << u"Depends"_s << u"libsecret-1-0"_s << false;
    // The Wayland platform plugin is a plugin, not a linked library.
    QTest::newRow("depends on the Wayland plugin") << u"Depends"_s << u"qt6-wayland"_s << false;
    // The window and notification icon: libqt6svg6 on Debian 12, qt6-svg-plugins on 13.
    QTest::newRow("depends on the SVG icon engine")
        << u"Depends"_s << packageHolding(u"iconengines/libqsvgicon.so"_s) << false;
    QTest::newRow("recommends a keyring") << u"Recommends"_s << u"gnome-keyring"_s << false;
    QTest::newRow("recommends Qt's translations") << u"Recommends"_s << u"qt6-translations-l10n"_s << false;
}

void TestDebianPackage::controlFields()
{
    QFETCH(QString, field);
    QFETCH(QString, expected);
    QFETCH(bool, whole);
    const ToolRun read = ToolRun::run(u"dpkg-deb"_s, { u"--field"_s, m_package, field });
    QVERIFY2(read.succeeded(), read.report());
    const QString value = read.out.trimmed();
    if (whole)
        QCOMPARE(value, expected);
    else
        QVERIFY2(value.contains(expected), qPrintable(field + u": "_s + value));
}

void TestDebianPackage::unpackedTreeHoldsEveryFile()
{
    for (const QString& file : InstallLayout::files())
        QVERIFY2(QFileInfo(m_root + u"/usr/"_s + file).isFile(), qPrintable(file));
}

void TestDebianPackage::unpackedBinaryReportsTheProjectVersion()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    const ToolRun version = ToolRun::run(m_root + u"/usr/bin/pipewick"_s, { u"--version"_s }, 20000, environment);
    QVERIFY2(version.succeeded(), version.report());
    QCOMPARE(version.out.trimmed(), u"Pipewick "_s + QStringLiteral(PIPEWICK_VERSION));
}

PIPEWICK_TEST_MAIN_CORE(TestDebianPackage)
#include "TestDebianPackage.moc"
