/*
 * Drives the tunnel settings page with clicks, keys and direct model calls, and checks that the
 * list, the selection, the editor pane and the stored tunnels stay in step. Each test starts from
 * a manager without tunnels, adds what it needs, and only then shows a view, because showing it
 * picks the first selection. Changes made through the view must reach the manager, and changes
 * made in the manager must come back through the list model. Saves and child processes finish on
 * later turns of the event loop, so those results are waited for. Child widgets are looked up by
 * object name, which ties the tests to those names.
 */
#include "SettingsFile.h"
#include "TestMain.h"
#include "UiFixture.h"
#include "UnwritableSettings.h"
#include "WaitForSave.h"
#include "Written.h"
#include "ui/EmptySelectionView.h"
#include "ui/GeneralSettingsView.h"
#include "ui/SettingsView.h"
#include "ui/TunnelEditor.h"
#include "ui/TunnelListModel.h"
#include "ui/TunnelRow.h"
#include "ui/TunnelsSettingsView.h"
#include "ui/UiStyle.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QToolButton>

using namespace Qt::Literals::StringLiterals;

class TestTunnelsSettingsView : public QObject
{
    Q_OBJECT

    std::unique_ptr<TunnelManager> m_manager;

    // Adds the tunnels one at a time through the fixture, so the returned ids are in list order
    // and ids[n] starts out at row n.
    QList<QUuid> addTunnels(const QStringList& names)
    {
        QList<QUuid> ids;
        for (const QString& name : names)
            ids.append(UiFixture::addTunnel(*m_manager, name));
        return ids;
    }

    // visualRect is in viewport coordinates, so the click goes to the viewport and not to the list
    // itself. The view must be shown first for the row to have a place on screen.
    static void clickRow(TunnelsSettingsView& view, int row)
    {
        const QRect rect = view.list()->visualRect(view.model()->index(row));
        QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // The editor must exist and have a label with the object name "header"; neither pointer is
    // checked here.
    static QString headerOf(TunnelEditor* editor) { return editor->findChild<QLabel*>(u"header"_s)->text(); }

private Q_SLOTS:
    // Qt Test runs init before and cleanup after each test function. The settings file outlives a
    // manager, so the fixture also removes tunnels an earlier test left stored.
    void init() { m_manager = UiFixture::freshManager(); }
    void cleanup()
    {
        // Children are stopped while the manager still exists to wait for them. The views are
        // locals of the test function, so they are gone before the manager they refer to is reset.
        UiFixture::stopEverything(*m_manager);
        m_manager.reset();
    }

    void emptyListOpensTheNewTunnelEditor()
    {
        TunnelsSettingsView view(*m_manager);
        view.resize(700, 420);
        view.show();
        QVERIFY(view.isCreating());
        QCOMPARE(view.paneKey(), u"new"_s);
        // An editor without a tunnel is one that creates; one with a tunnel edits that record.
        QVERIFY(view.editor() && !view.editor()->tunnel());
        QCOMPARE(headerOf(view.editor()), u"New Tunnel"_s);
        QVERIFY(!view.deleteButton()->isEnabled());
    }

    void appearanceSelectsTheFirstTunnelAndTheListKeepsItsWidth()
    {
        const QList<QUuid> ids = addTunnels({ u"W"_s, u"X"_s, u"Y"_s });
        TunnelsSettingsView view(*m_manager);
        view.resize(1100, 500);
        view.show();
        // Nothing was clicked: showing the view is enough to select the first tunnel.
        QCOMPARE(view.selection(), std::optional<QUuid>(ids[0]));
        QVERIFY(!view.isCreating());
        QCOMPARE(view.list()->selectionModel()->selectedRows().value(0).row(), 0);
        QVERIFY(view.editor() && view.editor()->tunnel());
        QCOMPARE(view.editor()->tunnel()->id, ids[0]);
        QVERIFY(view.deleteButton()->isEnabled());
        // The window is made wide, 1100 pixels, so that a list column which grew with it would be
        // noticed.
        QCOMPARE(view.list()->parentWidget()->width(), TunnelsSettingsView::listWidth);
    }

    void addButtonStartsCreationAndARowClickDropsWhatWasTyped()
    {
        const QList<QUuid> ids = addTunnels({ u"W"_s, u"X"_s });
        TunnelsSettingsView view(*m_manager);
        view.resize(700, 420);
        view.show();

        QTest::mouseClick(view.addButton(), Qt::LeftButton);
        QVERIFY(view.isCreating());
        // Creation leaves no selected id and no highlighted row, so Delete has nothing to act on.
        QVERIFY(!view.selection());
        QVERIFY(view.list()->selectionModel()->selectedRows().isEmpty());
        QVERIFY(!view.deleteButton()->isEnabled());
        QCOMPARE(headerOf(view.editor()), u"New Tunnel"_s);
        QTest::keyClicks(view.editor()->findChild<QLineEdit*>(u"name"_s), u"half typed"_s);

        clickRow(view, 1);
        QVERIFY(!view.isCreating());
        QCOMPARE(view.selection(), std::optional<QUuid>(ids[1]));
        QCOMPARE(view.editor()->tunnel()->id, ids[1]);
        // The field holds the clicked tunnel's own name, so "half typed" was not carried over.
        QCOMPARE(view.editor()->findChild<QLineEdit*>(u"name"_s)->text(), u"X"_s);
    }

    void addingATunnelSelectsItAndOpensItsOwnEditor()
    {
        addTunnels({ u"W"_s });
        TunnelsSettingsView view(*m_manager);
        view.resize(700, 420);
        view.show();
        QTest::mouseClick(view.addButton(), Qt::LeftButton);
        // The view replaces this editor after the save. QPointer turns null when the object is
        // deleted, which the last check relies on; a plain pointer would dangle.
        QPointer<TunnelEditor> creating = view.editor();
        QTest::keyClicks(creating->findChild<QLineEdit*>(u"name"_s), u"Fresh"_s);
        creating->findChild<QLineEdit*>(u"token"_s)->setText(UiFixture::validToken());
        QTest::mouseClick(creating->findChild<QPushButton*>(u"save"_s), Qt::LeftButton);

        // The keyring answers on a later turn of the event loop, so the new tunnel is not in the
        // list right after the click.
        QTRY_COMPARE(m_manager->tunnels().size(), 2);
        const QUuid added = m_manager->tunnels().last().id;
        QCOMPARE(m_manager->tunnels().last().name, u"Fresh"_s);
        QCOMPARE(view.selection(), std::optional<QUuid>(added));
        // New tunnels go to the end: "W" stays at row 0 and "Fresh" gets row 1.
        QCOMPARE(view.list()->selectionModel()->selectedRows().value(0).row(), 1);
        QVERIFY(view.editor() != creating.data());
        QCOMPARE(view.editor()->tunnel()->id, added);
        // The notice belongs to the editor that saved, and the one opened for the stored tunnel
        // starts without it.
        QVERIFY(!view.editor()->isSavedFeedbackShown());
        QTRY_VERIFY(creating.isNull()); // the creating editor is gone once its save returned
    }

    void deleteSelectsTheFirstTunnel()
    {
        const QList<QUuid> ids = addTunnels({ u"A"_s, u"B"_s, u"C"_s, u"D"_s, u"E"_s });
        TunnelsSettingsView view(*m_manager);
        view.resize(700, 420);
        view.show();
        // A row from the middle is deleted, so that the jump to "A" cannot be mistaken for moving
        // to a neighbour, "B" or "D".
        clickRow(view, 2);
        QCOMPARE(view.selection(), std::optional<QUuid>(ids[2]));

        QTest::mouseClick(view.deleteButton(), Qt::LeftButton);
        QCOMPARE(m_manager->tunnels().size(), 4);
        QCOMPARE(view.model()->rowOf(ids[2]), -1);
        QCOMPARE(view.selection(), std::optional<QUuid>(ids[0]));
        QCOMPARE(view.editor()->tunnel()->id, ids[0]);
        QCOMPARE(view.list()->selectionModel()->selectedRows().value(0).row(), 0);
    }

    void aDeleteOrDropThatCannotBeStoredSaysWhyUnderTheList()
    {
        const QList<QUuid> ids = addTunnels({ u"A"_s, u"B"_s });
        TunnelsSettingsView view(*m_manager);
        view.resize(700, 420);
        view.show();
        clickRow(view, 1);
        QVERIFY(view.listErrorText()->isHidden());
        UnwritableSettings unwritable;
        // If the settings could still be written, the delete below would succeed and the checks
        // after it would fail for a misleading reason.
        QVERIFY(unwritable.isBlocked());

        QTest::mouseClick(view.deleteButton(), Qt::LeftButton);
        QVERIFY(view.listErrorText()->isVisible());
        QVERIFY2(view.listErrorText()->text().startsWith(u"Could not save settings: "_s + SettingsFile::path()),
            qPrintable(view.listErrorText()->text()));
        // A delete that cannot be stored changes nothing in view: the row, the selection and the
        // editor all stay.
        QCOMPARE(view.model()->rowOf(ids[1]), 1);
        QCOMPARE(view.selection(), std::optional<QUuid>(ids[1]));
        QCOMPARE(view.editor()->tunnel()->id, ids[1]);

        // What the list view does with a drop.
        view.listErrorText()->hide();
        // The destination counts rows as they are before the move, so 2 means after the last of
        // two rows. Stored, this would turn A, B into B, A; here it must return false and leave
        // the order alone.
        QVERIFY(!view.model()->moveRows(QModelIndex(), 0, 1, QModelIndex(), 2));
        QVERIFY(view.listErrorText()->isVisible());
        QCOMPARE(view.model()->idAt(0), ids[0]);

        unwritable.restore();
        QVERIFY(view.model()->moveRows(QModelIndex(), 0, 1, QModelIndex(), 2));
        QCOMPARE(view.model()->idAt(0), ids[1]);
        // A change that succeeds takes the earlier error away.
        QVERIFY(view.listErrorText()->isHidden());
        // "B" is still the selected tunnel although the move put it at row 0, so it is the one
        // deleted.
        QTest::mouseClick(view.deleteButton(), Qt::LeftButton);
        QCOMPARE(view.model()->rowOf(ids[1]), -1);
        QVERIFY(view.listErrorText()->isHidden());
    }

    void deletingTheLastTunnelShowsNoTunnelsConfigured()
    {
        addTunnels({ u"Only"_s });
        TunnelsSettingsView view(*m_manager);
        view.resize(700, 420);
        view.show();
        QTest::mouseClick(view.deleteButton(), Qt::LeftButton);

        QVERIFY(m_manager->tunnels().isEmpty());
        QVERIFY(!view.selection());
        QVERIFY(!view.deleteButton()->isEnabled());
        // Deleting the last tunnel leads to the placeholder, while a view first shown over an
        // empty list opens the new-tunnel editor.
        QVERIFY(view.placeholder());
        QCOMPARE(view.placeholder()->message(), u"No tunnels configured"_s);
        QCOMPARE(view.placeholder()->addButton()->text(), u"Add Tunnel"_s);

        QTest::mouseClick(view.placeholder()->addButton(), Qt::LeftButton);
        QVERIFY(view.isCreating());
        QVERIFY(view.editor() && !view.editor()->tunnel());
    }

    void staleSelectionShowsThePlaceholder()
    {
        const QList<QUuid> ids = addTunnels({ u"A"_s, u"B"_s });
        TunnelsSettingsView view(*m_manager);
        view.resize(700, 420);
        view.show();
        // Removing through the manager goes past the view's own delete, which would have selected
        // the first remaining tunnel.
        expectWritten(m_manager->remove(ids[0])); // removed elsewhere: the selection stays
        QCOMPARE(view.selection(), std::optional<QUuid>(ids[0]));
        // "B" still exists, so the text asks for a selection and does not say that no tunnels are
        // configured.
        QCOMPARE(view.placeholder()->message(), u"Select a tunnel"_s);
        // The button stays enabled for a selected id even when its tunnel is gone.
        QVERIFY(view.deleteButton()->isEnabled());
    }

    void theSameKeyKeepsTheEditorAndWhatWasTyped()
    {
        const QList<QUuid> ids = addTunnels({ u"A"_s, u"B"_s });
        TunnelsSettingsView view(*m_manager);
        view.resize(700, 420);
        view.show();
        // Held to show that the very same editor object survives the changes below, since a
        // rebuilt one would lose the unsaved text.
        QPointer<TunnelEditor> editor = view.editor();
        auto* name = editor->findChild<QLineEdit*>(u"name"_s);
        name->setText(u"A edited, unsaved"_s);

        UiFixture::addTunnel(*m_manager, u"C"_s); // the list changes
        m_manager->runner(ids[0])->fail(u"boom"_s); // the state changes
        // A copy of the stored record, still named "A", so the update changes the hostname without
        // touching what was typed in the name field.
        TunnelConfig renamed = m_manager->tunnels()[0];
        renamed.hostname = u"a.example.com"_s;
        expectWritten(WaitForSave::update(*m_manager, renamed, std::nullopt)); // the record itself changes
        // A longer list, a failed state and a new hostname all leave the selected id as it was, so
        // the editor is kept.
        QCOMPARE(view.editor(), editor.data());
        QCOMPARE(name->text(), u"A edited, unsaved"_s);
        QCOMPARE(editor->tunnel()->hostname, u"a.example.com"_s); // and it builds on the latest record

        clickRow(view, 1);
        // Another id means another editor, and the unsaved text goes with the old one.
        QVERIFY(view.editor() != editor.data());
        QCOMPARE(view.editor()->findChild<QLineEdit*>(u"name"_s)->text(), u"B"_s);
    }

    void generalTabAndBackEndsCreation()
    {
        SettingsView settings(*m_manager);
        settings.resize(760, 480);
        settings.show();
        TunnelsSettingsView* tunnels = settings.tunnelsView();
        QCOMPARE(settings.tabs()->tabText(0), u"Tunnel"_s);
        QCOMPARE(settings.tabs()->tabText(1), u"General"_s);
        QVERIFY(!settings.tabs()->tabIcon(0).isNull() && !settings.tabs()->tabIcon(1).isNull());
        QVERIFY(tunnels->isCreating()); // empty list

        settings.tabs()->setCurrentIndex(1);
        settings.tabs()->setCurrentIndex(0);
        QVERIFY(tunnels->isCreating()); // still empty: the new-tunnel editor again

        const QUuid first = UiFixture::addTunnel(*m_manager, u"A"_s);
        UiFixture::addTunnel(*m_manager, u"B"_s);
        // With tunnels in the list, creation is now something the user asked for, unlike the
        // empty-list case above.
        QTest::mouseClick(tunnels->addButton(), Qt::LeftButton);
        QTest::keyClicks(tunnels->editor()->findChild<QLineEdit*>(u"name"_s), u"lost"_s);
        settings.tabs()->setCurrentIndex(1);
        settings.tabs()->setCurrentIndex(0);
        // Coming back to the tab chooses afresh, as on first showing: the first tunnel is
        // selected, and the started creation with its typed "lost" is dropped.
        QVERIFY(!tunnels->isCreating());
        QCOMPARE(tunnels->selection(), std::optional<QUuid>(first));
        QCOMPARE(tunnels->editor()->tunnel()->id, first);
    }

    void rowsFollowTheManagerWithoutResets()
    {
        const QList<QUuid> ids = addTunnels({ u"W"_s, u"X"_s, u"Y"_s, u"Z"_s });
        TunnelsSettingsView view(*m_manager);
        view.resize(700, 420);
        view.show();
        TunnelListModel* model = view.model();
        // The spies are attached after the view is shown, so they count only the changes made
        // below.
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(model, &QAbstractItemModel::rowsMoved);
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);

        // What the list view does on a drop: the model hands it to the manager
        // and follows the manager's new order.
        QVERIFY(model->moveRow(QModelIndex(), 0, QModelIndex(), 4));
        QCOMPARE(moved.size(), 1);
        // Destination 4 means before row 4 in the old order, which is the end. W, X, Y, Z becomes
        // X, Y, Z, W, with "W" at row 3.
        const QList<QUuid> expected = { ids[1], ids[2], ids[3], ids[0] };
        for (int row = 0; row < 4; ++row) {
            QCOMPARE(m_manager->tunnels()[row].id, expected[row]);
            QCOMPARE(model->idAt(row), expected[row]);
        }
        // The highlight travelled with its row.
        QCOMPARE(view.list()->selectionModel()->selectedRows().value(0).row(), 3);
        // A second manager loads the settings for itself, so this checks the saved order and not
        // the first manager's memory.
        QCOMPARE(TunnelManager().tunnels()[3].id, ids[0]); // persisted

        const QUuid added = UiFixture::addTunnel(*m_manager, u"V"_s);
        QCOMPARE(inserted.size(), 1);
        // Argument 1 of rowsInserted and rowsRemoved is the first affected row. Four tunnels fill
        // rows 0 to 3, so "V" arrives at 4.
        QCOMPARE(inserted[0][1].toInt(), 4);
        expectWritten(m_manager->remove(QUuid(ids[2])));
        QCOMPARE(removed.size(), 1);
        // ids[2] is "Y", which the move shifted from row 2 to row 1.
        QCOMPARE(removed[0][1].toInt(), 1);
        QCOMPARE(model->rowCount(), 4);
        // X, Y, Z, W, V without "Y" leaves X, Z, W, V, so "V" is now at row 3.
        QCOMPARE(model->idAt(3), added);
        // A model reset would make the list drop its selection, so each change has to be reported
        // as the rows it touches.
        QCOMPARE(reset.size(), 0);
    }

    void dotFollowsTheStateLive()
    {
        const QUuid id = UiFixture::addTunnel(*m_manager, u"Live"_s, u"live.example.com"_s);
        TunnelsSettingsView view(*m_manager);
        view.resize(700, 420);
        view.show();
        view.setSelection(std::nullopt); // keep the highlight off the dot's colour
        QSignalSpy changed(view.model(), &QAbstractItemModel::dataChanged);

        // Reads the pixel at the middle of the dot in row 0. Positions are in logical pixels but
        // the image is in device pixels, hence the factor: at a ratio of 2, x = 20 is image column
        // 40. grab() paints the widget anew, so there is no paint event to wait for.
        const auto dotColor = [&] {
            const QRect rect = view.list()->visualRect(view.model()->index(0));
            const QImage image = view.list()->viewport()->grab().toImage();
            const qreal ratio = image.devicePixelRatio();
            return image.pixelColor(
                QPoint(int((rect.left() + TunnelRow::horizontalPadding + TunnelRow::dotSize / 2) * ratio),
                    int(rect.center().y() * ratio)));
        };
        QVERIFY(dotColor() != UiStyle::green());
        m_manager->start(id);
        // The tunnel runs as a child process and reports its connection later, so the state is
        // polled for up to five seconds.
        QTRY_COMPARE_WITH_TIMEOUT(m_manager->state(id).kind(), TunnelState::Kind::Connected, 5000);
        QVERIFY(!changed.isEmpty());
        QCOMPARE(changed.last()[0].value<QModelIndex>().row(), 0);
        QCOMPARE(dotColor(), UiStyle::green());
        // The failure takes effect within the call, so the red dot is checked without waiting.
        m_manager->runner(id)->fail(u"gone"_s);
        QCOMPARE(dotColor(), UiStyle::red());
    }

    // Each row names its kind with what sets the tunnel apart; a newer
    // Pipewick's tunnel says it needs that version, is shown but not edited,
    // and stays in the settings as it came.
    void everyRowSaysItsKindAndAnUnknownOneIsNotEdited()
    {
        // Has a kind and a "peers" field that this program does not handle. Kept apart so that the
        // end of the test can compare the stored bytes with it.
        const QByteArray newer = "{\"id\":\"6F1C2A0E-6C53-4B8E-9D6A-0C3A9F1E2B7D\",\"kind\":\"mesh\","
                                 "\"name\":\"Mesh\",\"peers\":[1,2],\"startOnLaunch\":true}";
        // The first two records have no "kind" and must be read as token tunnels.
        const QByteArray tunnels = "[{\"id\":\"0B7A3C52-1E0D-4F7B-8C55-2A1D9E4F6A10\",\"name\":\"Plain\","
                                   "\"hostname\":\"\",\"startOnLaunch\":false},"
                                   "{\"id\":\"5D2E8F14-3B6A-4C9D-A1E7-7F0B2C4D6E81\",\"name\":\"Hosted\","
                                   "\"hostname\":\"hosted.example.com\",\"startOnLaunch\":false},"
            + newer + "]";
        // The order matters: the old manager is stopped and dropped, then the file is written,
        // then a new manager reads it on construction.
        UiFixture::stopEverything(*m_manager);
        m_manager.reset();
        // This is the text form QSettings gives a QByteArray in an ini file. It sits inside double
        // quotes, so the JSON's own quotes are escaped; replace() edits in place, so it works on a
        // copy.
        SettingsFile::write("tunnels=\"@ByteArray(" + QByteArray(tunnels).replace("\"", "\\\"") + ")\"\n");
        m_manager = std::make_unique<TunnelManager>();
        QCOMPARE(m_manager->tunnels().size(), 3);

        TunnelsSettingsView view(*m_manager);
        view.resize(700, 420);
        view.show();
        QStringList summaries;
        for (int row = 0; row < 3; ++row)
            summaries << view.model()->index(row).data(TunnelListModel::SummaryRole).toString();
        // Without a hostname the summary is the kind alone; with one, a middle dot joins the two.
        QCOMPARE(
            summaries, (QStringList { u"Token"_s, u"Token \u00B7 hosted.example.com"_s, u"Needs a newer Pipewick"_s }));
        QCOMPARE(view.model()->index(1).data(Qt::AccessibleTextRole).toString(),
            u"Hosted, Token \u00B7 hosted.example.com"_s);
        // Every row has its second line.
        QCOMPARE(view.list()->sizeHintForRow(0), view.list()->sizeHintForRow(1));

        clickRow(view, 2);
        TunnelEditor* editor = view.editor();
        QVERIFY(editor && editor->tunnel());
        QCOMPARE(editor->findChild<QLabel*>(u"kindText"_s)->text(), u"Needs a newer Pipewick"_s);
        QVERIFY(editor->findChild<QLineEdit*>(u"name"_s)->isReadOnly());
        QVERIFY(!editor->findChild<QPushButton*>(u"save"_s)->isEnabled());
        // Save is present but disabled, whereas the run button is not created at all.
        QVERIFY(!editor->findChild<QPushButton*>(u"run"_s));
        QVERIFY(!editor->findChild<QLineEdit*>(u"token"_s)->isVisible());
        // Called directly, past the disabled button: save() itself must refuse to start for such a
        // tunnel.
        editor->save();
        QVERIFY(!editor->isSaving());
        const auto stored = SettingsStore::toData(SettingsFile::storedValue(u"tunnels"_s));
        QVERIFY(stored);
        // The record must still be last and match byte for byte, including its upper-case id and
        // the "peers" list; rewriting it from the known fields would lose that.
        QVERIFY2(stored->endsWith("," + newer + "]"), stored->constData());
    }

    void everyControlHasAnAccessibleName()
    {
        addTunnels({ u"A"_s });
        SettingsView settings(*m_manager);
        settings.resize(760, 480);
        settings.show();
        // Hidden widgets are skipped below, so each tab is brought to the front in turn to have
        // its controls checked.
        for (int tab = 0; tab < settings.tabs()->count(); ++tab) {
            settings.tabs()->setCurrentIndex(tab);
            for (QWidget* widget : settings.findChildren<QWidget*>()) {
                // Only controls reachable with the Tab key need a name. The tab widget, its bar
                // and the inner widgets of scroll areas are left out. parentWidget() cannot be
                // null here, as findChildren returns only descendants.
                if (!widget->isVisible() || !(widget->focusPolicy() & Qt::TabFocus) || widget == settings.tabs()
                    || qobject_cast<QTabBar*>(widget) || widget->parentWidget()->inherits("QAbstractScrollArea"))
                    continue;
                QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
                QVERIFY(accessible);
                // The class name is printed on failure because the loop alone would not tell which
                // control lacks a name.
                QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(), widget->metaObject()->className());
            }
        }
    }
};

PIPEWICK_TEST_MAIN_GUI(TestTunnelsSettingsView)
#include "TestTunnelsSettingsView.moc"
