/*
 * Opens the settings window at small sizes, in its default language and in German, and checks that
 * the controls on both pages can be seen and used there. One data-driven test walks from an
 * existing tunnel's editor through a new tunnel of each kind to the general page. Each control
 * goes through verifySeen(), which scrolls to it where needed and reports its geometry when it
 * does not fit. The window has to be exposed and the right tab current before a control is
 * checked, since a hidden widget counts as not seen.
 */
#include "TestMain.h"
#include "UiFixture.h"
#include "ui/GeneralSettingsView.h"
#include "ui/SettingsView.h"
#include "ui/TunnelEditor.h"
#include "ui/TunnelsSettingsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTabWidget>
#include <QToolButton>
#include <QTranslator>

using namespace Qt::Literals::StringLiterals;

// The Settings window at the size a tiling desktop gives it: sway tiles a new
// window at 512 px wide, whatever minimum it asks for, and a short height is
// one split away.
class TestSettingsView : public QObject
{
    Q_OBJECT

    std::unique_ptr<TunnelManager> m_manager;

    // Wholly inside the window and not cut off by any parent: what a user
    // sees, after scrolling a scrolled page to it.
    static bool seenInside(QWidget* widget, QWidget* window)
    {
        if (!widget->isVisible())
            return false;
        // Only the nearest enclosing scroll area is scrolled, and a widget outside any is judged
        // where it stands.
        for (QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
            if (auto* scroll = qobject_cast<QScrollArea*>(parent)) {
                // The whole of it, not only where a text cursor would be.
                const QRect place(widget->mapTo(scroll->widget(), QPoint(0, 0)), widget->size());
                // QRect::bottom() is the last row inside: a widget at 100 with height 30 ends at
                // 129, so 130 is asked for. The top comes second, so that it wins when the widget
                // is taller than the viewport.
                scroll->ensureVisible(place.left(), place.bottom() + 1, 0, 0);
                scroll->ensureVisible(place.left(), place.top(), 0, 0);
                break;
            }
        }
        const QRect inWindow(widget->mapTo(window, QPoint(0, 0)), widget->size());
        if (!window->rect().contains(inWindow))
            return false;
        // Fitting the window is not enough, as a parent clips its children: a field 200 wide in a
        // 150 wide panel is cut off even in the middle of the window. The scroll area's viewport
        // is among these parents, so the scrolling above is checked here too.
        for (QWidget* parent = widget->parentWidget(); parent && parent != window; parent = parent->parentWidget()) {
            const QRect inParent(widget->mapTo(parent, QPoint(0, 0)), widget->size());
            if (!parent->rect().contains(inParent))
                return false;
        }
        return true;
    }

    // A failed QVERIFY2 returns from this helper only, so the test goes on and can report further
    // controls. The null check comes first, so a child that findChild() did not find is reported
    // by name.
    static void verifySeen(QWidget* widget, QWidget* window, const char* what)
    {
        QVERIFY2(widget, what);
        QVERIFY2(seenInside(widget, window),
            qPrintable(u"%1 at %2,%3 %4×%5 in a %6×%7 window"_s.arg(QString::fromLatin1(what))
                           .arg(widget->mapTo(window, QPoint(0, 0)).x())
                           .arg(widget->mapTo(window, QPoint(0, 0)).y())
                           .arg(widget->width())
                           .arg(widget->height())
                           .arg(window->width())
                           .arg(window->height())));
    }

    // A field narrower than this holds a few characters only.
    static constexpr int usableFieldWidth = 150;

private Q_SLOTS:
    void init() { m_manager = UiFixture::freshManager(); }
    void cleanup()
    {
        UiFixture::stopEverything(*m_manager);
        m_manager.reset();
    }

    void everyPageWorksInANarrowShortWindow_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("language");
        QTest::newRow("sway's first tile") << QSize(512, 400) << QString();
        const QSize least(SettingsView::minimumWidth, SettingsView::minimumHeight);
        QTest::newRow("short") << least << QString();
        // German labels are longer.
        QTest::newRow("short, German") << least << u"de"_s;
    }

    void everyPageWorksInANarrowShortWindow()
    {
        QFETCH(QSize, size);
        QFETCH(QString, language);
        QTranslator translator;
        if (!language.isEmpty()) {
            QVERIFY(translator.load(u"pipewick_"_s + language, QString::fromUtf8(PIPEWICK_QM_DIR)));
            // Installed before the window is built, so that text translated during construction
            // already comes out in this language.
            QVERIFY(QCoreApplication::installTranslator(&translator));
        }
        // Declared after the translator and before the window, so on every way out from here the
        // window goes first, then the translator is removed, and only then destroyed.
        const auto uninstall = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
        UiFixture::addTunnel(*m_manager, u"Staging"_s, u"staging.example.com"_s);
        SettingsView settings(*m_manager);
        settings.resize(size);
        settings.show();
        QVERIFY(QTest::qWaitForWindowExposed(&settings));
        // A widget does not shrink below its minimum size, so this proves that the checks below
        // run at the size asked for.
        QCOMPARE(settings.size(), size);

        // An existing tunnel's editor, then a new one of each kind.
        TunnelsSettingsView* tunnels = settings.tunnelsView();
        verifySeen(tunnels->list(), &settings, "tunnel list");
        verifySeen(tunnels->addButton(), &settings, "add button");
        verifySeen(tunnels->deleteButton(), &settings, "delete button");
        TunnelEditor* editor = tunnels->editor();
        QVERIFY(editor);
        verifySeen(editor->findChild<QPushButton*>(u"save"_s), &settings, "Save");
        verifySeen(editor->findChild<QPushButton*>(u"run"_s), &settings, "Start");
        verifySeen(editor->findChild<QLineEdit*>(u"name"_s), &settings, "name");

        tunnels->addTunnel();
        for (const QString& kind : TunnelEditor::creatableKinds()) {
            // Fetched again after addTunnel(), as the editor checked above belonged to the
            // existing tunnel; one for a new tunnel has no tunnel() yet.
            editor = tunnels->editor();
            QVERIFY(editor && !editor->tunnel());
            editor->setKind(kind);
            QCOMPARE(editor->kind(), kind);
            // Lets the events posted by the change of kind run, so positions are measured after
            // the new layout.
            QTest::qWait(0);
            verifySeen(editor->findChild<QPushButton*>(u"save"_s), &settings, "Add");
            verifySeen(editor->findChild<QComboBox*>(u"kind"_s), &settings, "kind chooser");
            const QList<QLineEdit*> fields = editor->findChildren<QLineEdit*>();
            for (QLineEdit* field : fields) {
                // Fields that do not apply to this kind are skipped. isVisibleTo() also catches a
                // field whose own flag is set but which sits in a hidden container.
                if (field->isHidden() || !field->isVisibleTo(editor))
                    continue;
                verifySeen(field, &settings, qPrintable(field->objectName()));
                // A field can be wholly in view and still be squeezed too narrow to type in, so
                // the width is checked apart from the position.
                QVERIFY2(field->width() >= usableFieldWidth, qPrintable(field->objectName()));
            }
            verifySeen(editor->findChild<QCheckBox*>(u"startOnLaunch"_s), &settings, "start on launch");
            if (auto* options = editor->findChild<QToolButton*>(u"optionsToggle"_s); options->isVisibleTo(editor)) {
                if (!editor->areOptionsShown()) // the same editor keeps them open from kind to kind
                    options->click();
                // The scrolled page grows on a later turn.
                QTRY_VERIFY(seenInside(editor->findChild<QComboBox*>(u"ipVersion"_s), &settings));
                verifySeen(editor->findChild<QComboBox*>(u"protocol"_s), &settings, "protocol");
                verifySeen(editor->findChild<QComboBox*>(u"ipVersion"_s), &settings, "IP version");
            }
        }

        // Widgets on a tab that is not current are not visible, so the switch has to come before
        // the checks.
        settings.tabs()->setCurrentIndex(1);
        GeneralSettingsView* general = settings.generalView();
        for (const char* name :
            { "cloudflaredPath", "showInTaskBar", "launchAtLogin", "notifications", "restartTunnels" })
            verifySeen(general->findChild<QWidget*>(QString::fromLatin1(name)), &settings, name);
        // Buttons are found by type and not by name, so one added to this page later is checked as
        // well.
        for (QPushButton* button : general->findChildren<QPushButton*>()) {
            if (button->isVisibleTo(general))
                verifySeen(button, &settings, qPrintable(button->text()));
        }
    }
};

PIPEWICK_TEST_MAIN_GUI(TestSettingsView)
#include "TestSettingsView.moc"
