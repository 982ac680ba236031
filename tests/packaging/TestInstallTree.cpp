// `cmake --install` into a temporary prefix, then the checks a distribution
// runs on it: the desktop entry and the AppStream metadata validate (the
// metadata also against the tree, so its launchable names the installed
// desktop file), and the man page renders cleanly and covers every option.

#include "InstallLayout.h"
#include "TestMain.h"
#include "ToolRun.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestInstallTree : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void installsEveryFile_data();
    void installsEveryFile();
    void desktopEntryValidates();
    void metainfoValidatesAgainstTheTree();
    void manPageRendersWithoutWarnings();
    void manPageDocumentsEveryOption();
    void installedBinaryFindsItsTranslations();
    void installedBinaryCarriesNoBenchmarkHooks();

private:
    QString prefix() const { return m_root.path() + u"/usr"_s; }
    QString installed(const QString& relative) const { return prefix() + u'/' + relative; }

    QTemporaryDir m_root;
};

namespace {

// The tools come from scripts/install-deps; say so instead of failing obscurely.
QByteArray missing(const QString& tool)
{
    return (tool + u" is not installed: run scripts/install-deps"_s).toUtf8();
}

// Every long option that `pipewick --help` lists.
QStringList helpOptions()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    const ToolRun help = ToolRun::run(QStringLiteral(PIPEWICK_BINARY), { u"--help"_s }, 20000, environment);
    if (!help.succeeded())
        return {};
    QStringList options;
    static const QRegularExpression option(uR"((?<![\w-])--[a-z][a-z-]*)"_s);
    for (const QRegularExpressionMatch& match : option.globalMatch(help.out))
        options.append(match.captured());
    options.removeDuplicates();
    return options;
}

} // namespace

void TestInstallTree::initTestCase()
{
    QVERIFY(m_root.isValid());
    const ToolRun install
        = ToolRun::run(u"cmake"_s, { u"--install"_s, QStringLiteral(PIPEWICK_BUILD_DIR), u"--prefix"_s, prefix() });
    QVERIFY2(install.succeeded(), install.report());
}

void TestInstallTree::installsEveryFile_data()
{
    QTest::addColumn<QString>("file");
    for (const QString& file : InstallLayout::files())
        QTest::newRow(qPrintable(file)) << file;
}

void TestInstallTree::installsEveryFile()
{
    QFETCH(QString, file);
    const QFileInfo info(installed(file));
    QVERIFY2(info.isFile(), qPrintable(info.filePath()));
    if (file.startsWith(u"bin/"_s))
        QVERIFY(info.isExecutable());
}

void TestInstallTree::desktopEntryValidates()
{
    QVERIFY2(ToolRun::exists(u"desktop-file-validate"_s), missing(u"desktop-file-validate"_s));
    const ToolRun validate = ToolRun::run(u"desktop-file-validate"_s, { installed(InstallLayout::desktopEntry()) });
    QVERIFY2(validate.started && validate.exitCode >= 0, validate.report());
    // Hints are advice. Errors set the exit status and warnings do not, so both
    // are read from the text.
    QStringList problems;
    for (const QString& line : (validate.out + validate.err).split(u'\n', Qt::SkipEmptyParts)) {
        if (line.contains(u"error:"_s) || line.contains(u"warning:"_s))
            problems.append(line);
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    QVERIFY2(validate.exitCode == 0, validate.report());
}

void TestInstallTree::metainfoValidatesAgainstTheTree()
{
    QVERIFY2(ToolRun::exists(u"appstreamcli"_s), missing(u"appstreamcli"_s));
    const ToolRun file = ToolRun::run(
        u"appstreamcli"_s, { u"validate"_s, u"--no-net"_s, u"--explain"_s, installed(InstallLayout::metainfo()) });
    QVERIFY2(file.succeeded(), file.report());
    // The tree check also finds the desktop file the launchable names (and
    // warns, failing, when there is none).
    const ToolRun tree
        = ToolRun::run(u"appstreamcli"_s, { u"validate-tree"_s, u"--no-net"_s, u"--explain"_s, m_root.path() });
    QVERIFY2(tree.succeeded(), tree.report());
}

void TestInstallTree::manPageRendersWithoutWarnings()
{
    QVERIFY2(ToolRun::exists(u"groff"_s), missing(u"groff"_s));
    const ToolRun render
        = ToolRun::run(u"groff"_s, { u"-man"_s, u"-ww"_s, u"-z"_s, u"-Tutf8"_s, installed(InstallLayout::manPage()) });
    QVERIFY2(render.succeeded(), render.report());
    QVERIFY2(render.err.isEmpty(), render.report());
}

void TestInstallTree::manPageDocumentsEveryOption()
{
    const QStringList options = helpOptions();
    QVERIFY2(options.contains(u"--version"_s), qPrintable(options.join(u' ')));
    // ASCII output turns \- into a plain '-', so options read as typed.
    const ToolRun render
        = ToolRun::run(u"groff"_s, { u"-man"_s, u"-Tascii"_s, u"-P-cbou"_s, installed(InstallLayout::manPage()) });
    QVERIFY2(render.succeeded(), render.report());
    for (const QString& option : options)
        QVERIFY2(render.out.contains(option), qPrintable(option + u" is not in the man page"_s));
}

void TestInstallTree::installedBinaryFindsItsTranslations()
{
    // Under the prefix the binary was installed to, not the build tree's.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"LANGUAGE"_s, u"de"_s);
    const ToolRun help = ToolRun::run(installed(u"bin/pipewick"_s), { u"--help"_s }, 20000, environment);
    QVERIFY2(help.succeeded(), help.report());
    QVERIFY2(help.out.contains(u"Stoppt alle laufenden Tunnel."_s), qPrintable(help.out));
}

void TestInstallTree::installedBinaryCarriesNoBenchmarkHooks()
{
    // The benchmarks' probe reads variables that would change a user's restart
    // waits; only pipewick-bench may know their names.
    QFile binary(installed(u"bin/pipewick"_s));
    QVERIFY(binary.open(QIODevice::ReadOnly));
    QVERIFY(!binary.readAll().contains("PIPEWICK_BENCH_"));
}

PIPEWICK_TEST_MAIN_CORE(TestInstallTree)
#include "TestInstallTree.moc"
