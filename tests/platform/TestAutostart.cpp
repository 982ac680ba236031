/*
 * Runs Autostart against the real file system, at the path that entryPath() derives from
 * XDG_CONFIG_HOME. A test either lets setEnabled() write or remove the entry, or puts a file there
 * by hand, and then compares the file's lines or the answer of isEnabled(). Results of
 * setEnabled() are optional error texts, where nullopt means success. The autostart folder is
 * deleted whole before each test, so the run needs a config home of its own.
 */
#include "TestMain.h"
#include "platform/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The folder is taken from the entry's path, so the helpers follow wherever Autostart puts it.
QString autostartFolder()
{
    return QFileInfo(Autostart::entryPath()).absolutePath();
}

// Copes with both shapes that failuresAreReportedInWords() creates: a plain file in the folder's
// place, and a folder in the entry's place. If nothing is there, the removal merely returns false,
// which is ignored.
void clearAutostart()
{
    const QFileInfo folder(autostartFolder());
    if (folder.isDir())
        QDir(folder.absoluteFilePath()).removeRecursively();
    else
        QFile::remove(folder.absoluteFilePath());
}

// Creates the parent folders first. A failed mkpath needs no check of its own, because opening the
// file then fails too. A short write also counts as failure.
bool writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// A file that cannot be opened gives an empty list. Callers read it with value(0) and contains(),
// so they fail a comparison instead of reading out of range.
QStringList entryLines()
{
    QFile file(Autostart::entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
}

} // namespace

class TestAutostart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() before each data row as well, so one row's entry cannot satisfy the
    // next row's checks.
    void init() { clearAutostart(); }
    void cleanupTestCase() { clearAutostart(); }

    void entryIsInTheAutostartFolderOfConfigHome()
    {
        QCOMPARE(Autostart::entryPath(),
            qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/pipewick.desktop"));
    }

    void enablingWritesAnEntryWhoseExecNamesTheBinary_data()
    {
        QTest::addColumn<QString>("binary");
        QTest::addColumn<QString>("execLine");
        // Desktop Entry quoting: the argument in double quotes, `"` `$` `` ` `` `\`
        // escaped with a backslash, `%` doubled; then the backslashes of the
        // string value doubled once more.
        QTest::newRow("plain") << QStringLiteral("/usr/bin/pipewick") << QStringLiteral("Exec=\"/usr/bin/pipewick\"");
        QTest::newRow("space") << QStringLiteral("/opt/Pipe Wick/pipewick")
                               << QStringLiteral("Exec=\"/opt/Pipe Wick/pipewick\"");
        QTest::newRow("percent is not a field code")
            << QStringLiteral("/opt/100%u/pipewick") << QStringLiteral("Exec=\"/opt/100%%u/pipewick\"");
        // Traced for `$`: quoting makes it `\$`, the string value's escaping makes that `\\$`, and
        // the C++ literal spells the two backslashes as four.
        QTest::newRow("shell characters") << QStringLiteral("/opt/a$b`c\"d/pipewick")
                                          << QStringLiteral("Exec=\"/opt/a\\\\$b\\\\`c\\\\\"d/pipewick\"");
        // One backslash in the path becomes two by quoting and four by the string escaping, hence
        // eight in the literal.
        QTest::newRow("backslash") << QStringLiteral("/opt/a\\b/pipewick")
                                   << QStringLiteral("Exec=\"/opt/a\\\\\\\\b/pipewick\"");
    }

    void enablingWritesAnEntryWhoseExecNamesTheBinary()
    {
        QFETCH(QString, binary);
        QFETCH(QString, execLine);
        QCOMPARE(Autostart::setEnabled(true, binary), std::nullopt);
        const QStringList lines = entryLines();
        QCOMPARE(lines.value(0), QStringLiteral("[Desktop Entry]"));
        QVERIFY(lines.contains(QStringLiteral("Type=Application")));
        QVERIFY2(lines.contains(execLine), qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY(Autostart::isEnabled());
    }

    void enabledFollowsTheFile_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("enabled");
        // The text ends inside the main group, so a line that a row appends still belongs to that
        // group.
        const QByteArray ours
            = "[Desktop Entry]\nType=Application\nExec=\"/usr/bin/pipewick\"\nX-Pipewick-Autostart=true\n";
        QTest::newRow("ours") << ours << true;
        QTest::newRow("ours, hidden") << ours + "Hidden=true\n" << false;
        QTest::newRow("ours, Hidden=false") << ours + "Hidden=false\n" << true;
        QTest::newRow("ours, switched off in GNOME") << ours + "X-GNOME-Autostart-enabled=false\n" << false;
        QTest::newRow("someone else's entry")
            << QByteArray("[Desktop Entry]\nType=Application\nExec=pipewick\n") << false;
        QTest::newRow("mark outside the main group")
            << QByteArray("[Desktop Entry]\nExec=pipewick\n[Desktop Action x]\nX-Pipewick-Autostart=true\n") << false;
    }

    void enabledFollowsTheFile()
    {
        QFETCH(QByteArray, contents);
        QFETCH(bool, enabled);
        // Shows that the folder starts empty, so the answer below comes from the file written
        // here.
        QVERIFY(!Autostart::isEnabled());
        QVERIFY(writeFile(Autostart::entryPath(), contents));
        QCOMPARE(Autostart::isEnabled(), enabled);
    }

    void disablingRemovesTheEntry()
    {
        QCOMPARE(Autostart::setEnabled(true, QStringLiteral("/usr/bin/pipewick")), std::nullopt);
        // Disabling needs no binary, so the path may be empty.
        QCOMPARE(Autostart::setEnabled(false, QString()), std::nullopt);
        QVERIFY(!QFileInfo::exists(Autostart::entryPath()));
        QVERIFY(!Autostart::isEnabled());
        // Nothing to remove is not a failure.
        QCOMPARE(Autostart::setEnabled(false, QString()), std::nullopt);
    }

    void failuresAreReportedInWords()
    {
        // Root ignores file modes, so the failures are provoked by shape: the
        // folder is a file, and the entry is a folder.
        QVERIFY(writeFile(autostartFolder(), "not a folder"));
        const auto writeError = Autostart::setEnabled(true, QStringLiteral("/usr/bin/pipewick"));
        QVERIFY(writeError);
        QVERIFY2(
            writeError->startsWith(QStringLiteral("Could not write ") + Autostart::entryPath() + QStringLiteral(": ")),
            qPrintable(*writeError));
        // Something must follow the prefix: the reason for the failure.
        QVERIFY2(writeError->size()
                > (QStringLiteral("Could not write ") + Autostart::entryPath() + QStringLiteral(": ")).size(),
            qPrintable(*writeError));
        QVERIFY(!Autostart::isEnabled());

        // The plain file has to go before writeFile() can create a real folder at the same path.
        clearAutostart();
        // Writing below the entry's path turns pipewick.desktop itself into a folder, and the file
        // inside keeps it from being removed as an empty one.
        QVERIFY(writeFile(Autostart::entryPath() + QStringLiteral("/inside"), "keeps the folder from going"));
        const auto removeError = Autostart::setEnabled(false, QString());
        QVERIFY(removeError);
        QVERIFY2(removeError->startsWith(
                     QStringLiteral("Could not remove ") + Autostart::entryPath() + QStringLiteral(": ")),
            qPrintable(*removeError));
        // A folder at the entry's path does not count as an enabled entry.
        QVERIFY(!Autostart::isEnabled());
    }
};

PIPEWICK_TEST_MAIN_CORE(TestAutostart)
#include "TestAutostart.moc"
