/*
 * Works the general settings form with real key presses and clicks, and checks the form against
 * the preferences behind it, in both directions. init() gives each test a fresh manager and
 * switches autostart off; a test then shows a view over the manager's preferences, and the view
 * goes before cleanup() drops the manager. Where it matters that a value was really stored, a
 * second manager reads it back. Refused writes are brought about on purpose, to see that the
 * control returns to the stored value and tells why.
 */
#include "FakeCloudflared.h"
#include "TestMain.h"
#include "UiFixture.h"
#include "UnwritableSettings.h"
#include "Written.h"
#include "platform/Autostart.h"
#include "supervision/CloudflaredVersion.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelManager.h"
#include "ui/GeneralSettingsView.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {

// The label's text is read as HTML, so only the words a user sees are compared and not the markup
// around them.
QString plainText(const QLabel* label)
{
    return QTextDocumentFragment::fromHtml(label->text()).toPlainText();
}

// The same text stands for an empty path, a missing file, a folder and a file that cannot be
// executed.
const QString notFound = u"cloudflared not found. Install cloudflared, then press Detect."_s;

// Returns the path, or an empty string if the file cannot be opened for writing. The permissions
// are set explicitly at the end, so they do not depend on the process's umask.
QString makeFile(const QString& path, QFileDevice::Permissions permissions)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write("#!/bin/sh\n");
    file.close();
    file.setPermissions(permissions);
    return path;
}

// On its box: a stretched check box does not react to clicks beside its text.
void clickSwitch(QCheckBox* box)
{
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

} // namespace

class TestGeneralSettingsView : public QObject
{
    Q_OBJECT

    std::unique_ptr<TunnelManager> m_manager;
    // Lives as long as the test object, so a file made by one test is still there in the next. The
    // tests therefore use different names where a file's absence or permissions matter.
    QTemporaryDir m_dir;

    // The caller owns the view, which works on the preferences of m_manager and must not outlive
    // it. As a local of the test it is gone before cleanup(). It is shown because isVisible() is
    // false for any child of a hidden window.
    std::unique_ptr<GeneralSettingsView> shownView()
    {
        auto view = std::make_unique<GeneralSettingsView>(m_manager->preferences());
        view->resize(600, 400);
        view->show();
        return view;
    }

    QString executable() const
    {
        return makeFile(
            m_dir.filePath(u"cloudflared"_s), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

private Q_SLOTS:
    void init()
    {
        // The autostart entry is a file apart from the settings, so a fresh manager does not undo
        // it and it is switched off by itself. A plain file in place of the autostart folder can
        // be left by a login test that stopped early; it would keep later tests from making the
        // folder.
        m_manager = UiFixture::freshManager();
        expectWritten(Autostart::setEnabled(false, QString()));
        const QString autostart = QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(u"autostart"_s);
        if (QFileInfo(autostart).isFile())
            QFile::remove(autostart);
    }
    void cleanup() { m_manager.reset(); }

    void theVersionAndANewerOneShowUnderTheStatusLine()
    {
        // Set before the path is stored, so that the fake already answers with this version
        // whenever it is asked.
        qputenv("FAKE_CLOUDFLARED_VERSION", "2023.7.3");
        expectWritten(m_manager->preferences().setCloudflaredPath(FakeCloudflared::path()));
        std::unique_ptr<GeneralSettingsView> view = shownView();
        view->showVersionFrom(m_manager->cloudflaredVersion());
        // Waited for, since the version comes from running the program and not from the settings.
        QTRY_COMPARE(view->versionText()->text(), u"cloudflared 2023.7.3"_s);
        QVERIFY(view->versionText()->isVisible());

        // As a child's warning reaches it.
        m_manager->cloudflaredVersion().noteOutdated({ u"2023.7.3"_s, u"2023.8.0"_s });
        QCOMPARE(view->versionText()->text(),
            u"cloudflared 2023.7.3 is outdated; 2023.8.0 is available\n"_s
                + CloudflaredVersion::howToUpdate(FakeCloudflared::path()));

        // A path with no program: nothing to say of it.
        expectWritten(m_manager->preferences().setCloudflaredPath(u"/nonexistent/cloudflared"_s));
        // The version is dropped together with the path it belonged to, without waiting for a new
        // answer.
        QVERIFY(!m_manager->cloudflaredVersion().version());
        qunsetenv("FAKE_CLOUDFLARED_VERSION");
    }

    void statusLineFollowsEveryKeystroke()
    {
        const QString target = executable();
        auto view = shownView();
        QLineEdit* field = view->pathField();
        field->clear();
        // Stored as well as cleared in the field: clear() emits textChanged but not textEdited,
        // which QLineEdit keeps for the user's own edits. The loop needs both to start empty.
        expectWritten(m_manager->preferences().setCloudflaredPath(QString()));
        QCOMPARE(plainText(view->statusText()), notFound);

        // Typed one key at a time: every prefix is stored and tested on its own.
        field->setFocus();
        for (qsizetype typed = 1; typed <= target.size(); ++typed) {
            QTest::keyClick(field, target[typed - 1].toLatin1());
            QCOMPARE(m_manager->preferences().cloudflaredPath(), target.left(typed));
            // Shorter prefixes name nothing or, like the temporary folder itself, a directory.
            // Only the full path is an executable file, so the status must change at the last key
            // and not before.
            QCOMPARE(view->showsCloudflaredFound(), typed == target.size());
        }
        QCOMPARE(plainText(view->statusText()), u"cloudflared found"_s);

        // Editing in the middle: the manager's echo leaves the cursor where it was.
        field->setCursorPosition(1);
        QTest::keyClick(field, 'x');
        // The key was typed at position 1, so the cursor belongs at 2. Writing the stored text
        // back with setText() would move it to the end, and the next key would land in the wrong
        // place.
        QCOMPARE(field->cursorPosition(), 2);
        QCOMPARE(m_manager->preferences().cloudflaredPath(), field->text());
        QCOMPARE(plainText(view->statusText()), notFound);
    }

    void statusLineTellsExecutableFilesApart_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("found");
        QTest::newRow("empty") << u"empty"_s << false;
        QTest::newRow("missing") << u"missing"_s << false;
        QTest::newRow("directory") << u"directory"_s << false;
        QTest::newRow("not executable") << u"plain"_s << false;
        QTest::newRow("executable") << u"executable"_s << true;
    }

    void statusLineTellsExecutableFilesApart()
    {
        QFETCH(QString, kind);
        QFETCH(bool, found);
        // Stays empty for the kind "empty", which none of the branches below handles.
        QString path;
        if (kind == u"missing"_s)
            path = m_dir.filePath(u"nothing-here"_s);
        else if (kind == u"directory"_s)
            path = m_dir.path();
        else if (kind == u"plain"_s)
            path = makeFile(m_dir.filePath(u"plain"_s), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        else if (kind == u"executable"_s)
            path = executable();
        // Made before the path is stored, so the field and the status have to follow a change that
        // did not come from the view.
        auto view = shownView();
        expectWritten(m_manager->preferences().setCloudflaredPath(path)); // a change from elsewhere shows too
        QCOMPARE(view->pathField()->text(), path);
        QCOMPARE(view->showsCloudflaredFound(), found);
        QCOMPARE(plainText(view->statusText()), found ? u"cloudflared found"_s : notFound);
    }

    void browseStoresTheChosenFileAndCancelChangesNothing()
    {
        const QString plain = makeFile(m_dir.filePath(u"chosen"_s), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        auto view = shownView();
        // No such file exists, but its folder does, and that is enough for the dialog to open
        // there.
        const QString before = m_dir.filePath(u"before"_s);
        expectWritten(m_manager->preferences().setCloudflaredPath(before));

        // Set by the code that runs inside the dialog. A failed check there only leaves that
        // function, so the test looks at this flag to learn that the checks were reached and
        // passed.
        bool checked = false;
        const auto answer = [&](bool accept) {
            // Has to be queued before the click: the click does not return until the modal dialog
            // closes, and the timer fires in the dialog's own event loop. accept is copied because
            // the parameter is gone by the time the timer fires.
            QTimer::singleShot(0, view.get(), [&, accept] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                QVERIFY(dialog);
                QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
                QCOMPARE(dialog->directory().absolutePath(), m_dir.path()); // where the current path is
                checked = true;
                if (accept) {
                    dialog->selectFile(plain);
                    // Called by name, since accept() is protected in QFileDialog.
                    QMetaObject::invokeMethod(dialog, "accept");
                } else {
                    dialog->reject();
                }
            });
        };
        answer(false);
        QTest::mouseClick(view->browseButton(), Qt::LeftButton);
        QVERIFY(checked);
        QCOMPARE(m_manager->preferences().cloudflaredPath(), before);

        checked = false;
        answer(true);
        QTest::mouseClick(view->browseButton(), Qt::LeftButton);
        QVERIFY(checked);
        QCOMPARE(m_manager->preferences().cloudflaredPath(), plain);
        QCOMPARE(view->pathField()->text(), plain);
        // The chosen file has no execute permission. It is stored all the same, and the status
        // line then reports that it is no usable program.
        QVERIFY(!view->showsCloudflaredFound());
    }

    void browseStartsBesideTheCurrentPath_data()
    {
        QTest::addColumn<QString>("current"); // "<dir>" stands for a temporary folder
        QTest::addColumn<QString>("start");
        QTest::newRow("a file in an existing folder") << u"<dir>/cloudflared"_s << u"<dir>"_s;
        QTest::newRow("the folder must exist, not the file") << u"<dir>/missing"_s << u"<dir>"_s;
        // A missing folder is not searched upwards for a parent that exists; the start is
        // /usr/bin, as for an empty path. A relative path goes there too and is not resolved
        // against the working directory.
        QTest::newRow("a folder that is gone") << u"<dir>/gone/cloudflared"_s << u"/usr/bin"_s;
        QTest::newRow("empty") << QString() << u"/usr/bin"_s;
        QTest::newRow("relative") << u"bin/cloudflared"_s << u"/usr/bin"_s;
    }

    void browseStartsBesideTheCurrentPath()
    {
        QFETCH(QString, current);
        QFETCH(QString, start);
        current.replace(u"<dir>"_s, m_dir.path());
        start.replace(u"<dir>"_s, m_dir.path());
        QCOMPARE(GeneralSettingsView::browseStartFolder(current), start);
    }

    void theTaskBarSwitchIsDisabledOnWaylandKeepingItsValue()
    {
        expectWritten(m_manager->preferences().setShowInTaskBar(false));
        auto view = shownView();
        QVERIFY(view->taskBarSwitch()->isEnabled());
        QVERIFY(view->taskBarUnavailableText()->isHidden());

        // The platform's name is handed in, so both cases can be tried on whatever platform the
        // test runs on.
        view->applyPlatform(u"wayland-egl"_s);
        QVERIFY(!view->taskBarSwitch()->isEnabled());
        QVERIFY(view->taskBarUnavailableText()->isVisible());
        QVERIFY(view->taskBarUnavailableText()->text().contains(u"Wayland"_s));
        clickSwitch(view->taskBarSwitch()); // does nothing while disabled
        QVERIFY(!view->taskBarSwitch()->isChecked());
        QCOMPARE(m_manager->preferences().showInTaskBar(), false);
        // A second manager reads the settings anew, so this compares what is stored and not what
        // the first one holds in memory.
        QCOMPARE(TunnelManager().preferences().showInTaskBar(), false); // stored value untouched

        view->applyPlatform(u"xcb"_s);
        QVERIFY(view->taskBarSwitch()->isEnabled());
        QVERIFY(view->taskBarUnavailableText()->isHidden());
        // Depends on the name alone. Both "wayland" and the "wayland-egl" used above rule the
        // switch out, while names of other platforms leave it working.
        QVERIFY(!GeneralSettingsView::taskBarSwitchWorks(u"wayland"_s));
        QVERIFY(GeneralSettingsView::taskBarSwitchWorks(u"offscreen"_s));
    }

    void switchesActOnTheManagerAtOnce()
    {
        auto view = shownView();
        // Changed behind the view's back first, so the switch has to follow the preferences before
        // a click is tried in the other direction.
        expectWritten(m_manager->preferences().setShowInTaskBar(true));
        QVERIFY(view->taskBarSwitch()->isChecked());
        clickSwitch(view->taskBarSwitch());
        QVERIFY(!m_manager->preferences().showInTaskBar());
        expectWritten(m_manager->preferences().setShowInTaskBar(true));
        QVERIFY(view->taskBarSwitch()->isChecked());

        // Nothing has set this one or the restart switch in the test, so both checks rest on a
        // fresh manager having them on.
        QVERIFY(view->notificationsSwitch()->isChecked());
        clickSwitch(view->notificationsSwitch());
        QVERIFY(!m_manager->preferences().notificationsEnabled());
        QCOMPARE(TunnelManager().preferences().notificationsEnabled(), false); // stored at once

        QVERIFY(view->restartSwitch()->isChecked());
        clickSwitch(view->restartSwitch());
        QVERIFY(!m_manager->preferences().restartsTunnels());
        QCOMPARE(TunnelManager().preferences().restartsTunnels(), false); // stored at once
        expectWritten(m_manager->preferences().setRestartsTunnels(true));
        QVERIFY(view->restartSwitch()->isChecked());
        // Right under the notifications switch, next in the tab order.
        QCOMPARE(view->notificationsSwitch()->nextInFocusChain(), view->restartSwitch());
        QVERIFY(view->restartSwitch()->y() > view->notificationsSwitch()->y());
    }

    void aSwitchThatCannotBeStoredSaysWhyBesideIt_data()
    {
        // An index into the list of switches in the test; the rows and that list must keep the
        // same order.
        QTest::addColumn<int>("which");
        QTest::newRow("task bar") << 0;
        QTest::newRow("notifications") << 1;
        QTest::newRow("restarts") << 2;
    }

    void aSwitchThatCannotBeStoredSaysWhyBesideIt()
    {
        QFETCH(int, which);
        auto view = shownView();
        const QList<std::pair<QCheckBox*, QLabel*>> controls {
            { view->taskBarSwitch(), view->taskBarErrorText() },
            { view->notificationsSwitch(), view->notificationsErrorText() },
            { view->restartSwitch(), view->restartErrorText() },
        };
        const auto [box, error] = controls.at(which);
        // Taken before writing is blocked, as the value the switch must return to.
        const bool stored = box->isChecked();
        UnwritableSettings unwritable;
        QVERIFY(unwritable.isBlocked());

        clickSwitch(box);
        // Back at what the next launch reads, and why beside it.
        QCOMPARE(box->isChecked(), stored);
        QVERIFY(error->isVisible());
        QVERIFY2(
            error->text().startsWith(u"Could not save settings: "_s + SettingsFile::path()), qPrintable(error->text()));
        QVERIFY(error->y() > box->y());
        for (const auto& [otherBox, otherError] : controls) {
            if (otherBox != box)
                QVERIFY(otherError->isHidden());
        }

        // The same click must work once writing is possible again: the switch flips from the
        // stored value, and the old error goes away.
        unwritable.restore();
        clickSwitch(box);
        QCOMPARE(box->isChecked(), !stored);
        QVERIFY(error->isHidden());
    }

    void aPathThatCannotBeStoredSaysWhyAndTheFieldKeepsTheStoredOne()
    {
        auto view = shownView();
        const QString stored = m_manager->preferences().cloudflaredPath();
        UnwritableSettings unwritable;
        QVERIFY(unwritable.isBlocked());

        view->pathField()->setFocus();
        // Moves the cursor to the end and drops any selection, so the key is added to the path and
        // does not replace it.
        view->pathField()->end(false);
        QTest::keyClick(view->pathField(), 'x');
        // The typed letter is taken back, so the field never shows a path that is not in force.
        QCOMPARE(view->pathField()->text(), stored);
        QCOMPARE(m_manager->preferences().cloudflaredPath(), stored);
        QVERIFY(view->pathErrorText()->isVisible());
        QVERIFY(view->pathErrorText()->text().startsWith(u"Could not save settings: "_s));
        QCOMPARE(view->showsCloudflaredFound(), true); // the fake, still in force

        unwritable.restore();
        QTest::keyClick(view->pathField(), 'x');
        // Exactly one "x" follows the stored path. The refused one left nothing behind, and the
        // cursor was still at the end.
        QCOMPARE(m_manager->preferences().cloudflaredPath(), stored + u"x"_s);
        QVERIFY(view->pathErrorText()->isHidden());
    }

    void loginSwitchFallsBackWhenTheSystemRefuses()
    {
        // The autostart folder cannot be made while a file takes its name.
        const QString autostart = QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(u"autostart"_s);
        // Has to go first: while a folder has this name, no file can be created under it.
        QDir(autostart).removeRecursively();
        QVERIFY(!makeFile(autostart, QFileDevice::ReadOwner | QFileDevice::WriteOwner).isEmpty());

        auto view = shownView();
        QVERIFY(!view->loginSwitch()->isChecked());
        clickSwitch(view->loginSwitch());
        QVERIFY(view->loginError().has_value());
        QVERIFY(!view->loginError()->isEmpty());
        QVERIFY(view->loginErrorText()->isVisible());
        QCOMPARE(view->loginErrorText()->text(), *view->loginError());
        // The refused click leaves the switch off, so the next click, after the file is removed,
        // means "on" again.
        QVERIFY(!view->loginSwitch()->isChecked());
        QVERIFY(!view->launchAtLogin());
        QVERIFY(!Autostart::isEnabled());

        QVERIFY(QFile::remove(autostart));
        clickSwitch(view->loginSwitch());
        QVERIFY(Autostart::isEnabled());
        // The entry starts this very binary.
        QFile entry(Autostart::entryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString exec = u"Exec=\"%1\""_s.arg(QCoreApplication::applicationFilePath());
        // Compared as a whole line with the path in quotes, so a path with further arguments after
        // it would not pass.
        QVERIFY(QString::fromUtf8(entry.readAll()).split(u'\n').contains(exec));
        QVERIFY(view->loginSwitch()->isChecked());
        QVERIFY(!view->loginError());
        QVERIFY(view->loginErrorText()->isHidden());

        // A new view starts from what the system has.
        auto another = shownView();
        QVERIFY(another->loginSwitch()->isChecked());
        // Turns autostart off through the second view, which shows that a view can also undo an
        // entry it did not make itself.
        clickSwitch(another->loginSwitch());
        QVERIFY(!Autostart::isEnabled());
    }
};

PIPEWICK_TEST_MAIN_GUI(TestGeneralSettingsView)
#include "TestGeneralSettingsView.moc"
