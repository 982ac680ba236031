// The layers of src/ point down: model < platform < supervision < tray, ui < app.
// Every quoted include names the folder it comes from, and that folder must be
// the includer's own or one below it; tray and ui are siblings that never see
// each other. The CMake libraries follow the same order, but a header-only
// include slips past the linker, so this reads the sources themselves. Inside a
// folder no two classes include each other either (through their headers or
// sources): one of them would be the other's helper and its user at once.

#include "TestMain.h"

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// What each folder may include, its own folder included.
const QHash<QString, QSet<QString>>& allowedFolders()
{
    static const QHash<QString, QSet<QString>> allowed {
        { u"model"_s, { u"model"_s } },
        { u"platform"_s, { u"model"_s, u"platform"_s } },
        { u"supervision"_s, { u"model"_s, u"platform"_s, u"supervision"_s } },
        { u"tray"_s, { u"model"_s, u"platform"_s, u"supervision"_s, u"tray"_s } },
        { u"ui"_s, { u"model"_s, u"platform"_s, u"supervision"_s, u"ui"_s } },
        { u"app"_s, { u"model"_s, u"platform"_s, u"supervision"_s, u"tray"_s, u"ui"_s, u"app"_s } },
    };
    return allowed;
}

// Why `include` (the text between the quotes) may not appear in a file of
// `folder`, or nothing when it may.
QString violation(const QString& folder, const QString& include)
{
    const auto allowed = allowedFolders().constFind(folder);
    if (allowed == allowedFolders().constEnd())
        return u"src/%1 is no known layer"_s.arg(folder);
    const qsizetype slash = include.indexOf(u'/');
    if (slash <= 0)
        return u"\"%1\" does not name its folder"_s.arg(include);
    const QString target = include.left(slash);
    if (!allowedFolders().contains(target))
        return u"\"%1\" is in no known layer"_s.arg(include);
    if (!allowed->contains(target))
        return u"src/%1 may not include \"%2\""_s.arg(folder, include);
    return QString();
}

// The quoted includes of a source file, with their line numbers.
QList<QPair<int, QString>> quotedIncludes(const QByteArray& text)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*#\\s*include\\s*\"([^\"]+)\""));
    QList<QPair<int, QString>> found;
    int number = 0;
    for (const QByteArray& line : text.split('\n')) {
        ++number;
        const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(line));
        if (match.hasMatch())
            found.append({ number, match.captured(1) });
    }
    return found;
}

// A class's files: "ui/LogLinesView" for ui/LogLinesView.h and .cpp.
QString classOf(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot > 0 ? path.left(dot) : path;
}

// Which classes the files of each class include, by the includes of every file.
using ClassUses = QHash<QString, QSet<QString>>;

// The pairs of classes in one folder that include each other, "a <-> b" with a < b.
QStringList mutualIncludes(const ClassUses& uses)
{
    QStringList pairs;
    for (auto it = uses.constBegin(); it != uses.constEnd(); ++it) {
        const QString& user = it.key();
        const QString folder = user.left(user.indexOf(u'/'));
        for (const QString& used : it.value()) {
            if (used > user && used.left(used.indexOf(u'/')) == folder && uses.value(used).contains(user))
                pairs << user + u" <-> "_s + used;
        }
    }
    pairs.sort();
    return pairs;
}

struct Sources
{
    int files = 0;
    QStringList problems; // includes that point up or sideways
    ClassUses uses;
};

Sources readSources()
{
    const QString root = QStringLiteral(PIPEWICK_SOURCE_DIR "/src");
    Sources sources;
    QDirIterator it(root, { u"*.h"_s, u"*.cpp"_s }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(root.size() + 1);
        const qsizetype slash = relative.indexOf(u'/');
        const QString folder = slash > 0 ? relative.left(slash) : QString();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            sources.problems << u"src/%1: cannot be read"_s.arg(relative);
            continue;
        }
        ++sources.files;
        const QString user = classOf(relative);
        for (const auto& [line, include] : quotedIncludes(file.readAll())) {
            const QString why = violation(folder, include);
            if (!why.isEmpty())
                sources.problems << u"src/%1:%2: %3"_s.arg(relative).arg(line).arg(why);
            const QString used = classOf(include);
            if (used != user)
                sources.uses[user].insert(used);
        }
    }
    return sources;
}

} // namespace

class TestIncludeDirection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ruleTellsDownFromUpAndSideways_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("include");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("own folder") << u"model"_s << u"model/TunnelState.h"_s << true;
        QTest::newRow("down one") << u"platform"_s << u"model/TunnelConfig.h"_s << true;
        QTest::newRow("down several") << u"app"_s << u"model/Text.h"_s << true;
        QTest::newRow("tray to the engine") << u"tray"_s << u"supervision/TunnelManager.h"_s << true;
        QTest::newRow("ui to the engine") << u"ui"_s << u"supervision/TunnelRunner.h"_s << true;
        QTest::newRow("app to both views") << u"app"_s << u"tray/TrayController.h"_s << true;
        QTest::newRow("up one") << u"model"_s << u"platform/SettingsStore.h"_s << false;
        QTest::newRow("engine to a view") << u"supervision"_s << u"ui/LogView.h"_s << false;
        QTest::newRow("tray to the shell") << u"tray"_s << u"app/WindowPresenter.h"_s << false;
        QTest::newRow("tray to ui") << u"tray"_s << u"ui/UiStyle.h"_s << false;
        QTest::newRow("ui to tray") << u"ui"_s << u"tray/StatusIcon.h"_s << false;
        QTest::newRow("no folder") << u"ui"_s << u"UiStyle.h"_s << false;
        QTest::newRow("unknown folder") << u"ui"_s << u"widgets/Thing.h"_s << false;
    }

    void ruleTellsDownFromUpAndSideways()
    {
        QFETCH(QString, folder);
        QFETCH(QString, include);
        QFETCH(bool, allowed);
        QCOMPARE(violation(folder, include).isEmpty(), allowed);
    }

    void everyIncludeOfTheSourcesPointsDown()
    {
        const Sources sources = readSources();
        QVERIFY2(sources.files > 0, "no sources found under src/");
        QVERIFY2(sources.problems.isEmpty(), qPrintable(sources.problems.join(u'\n')));
    }

    void pairsThatIncludeEachOtherAreFound()
    {
        const ClassUses uses {
            { u"app/MainMenu"_s, { u"app/WindowPresenter"_s } },
            { u"app/WindowPresenter"_s, { u"app/MainMenu"_s, u"ui/LogView"_s } },
            { u"ui/LogView"_s, { u"ui/UiStyle"_s } },
            { u"ui/UiStyle"_s, {} },
        };
        QCOMPARE(mutualIncludes(uses), QStringList { u"app/MainMenu <-> app/WindowPresenter"_s });
    }

    void noTwoClassesOfAFolderIncludeEachOther()
    {
        const QStringList pairs = mutualIncludes(readSources().uses);
        QVERIFY2(pairs.isEmpty(), qPrintable(pairs.join(u'\n')));
    }
};

PIPEWICK_TEST_MAIN_CORE(TestIncludeDirection)
#include "TestIncludeDirection.moc"
