/*
 * Drives the log widgets against a TunnelManager that is rebuilt for each test, and checks what a
 * user would see: which tunnel is picked, how lines are coloured, what Copy yields and where the
 * scroll bars stand. The copy, batching and scrolling tests seed a runner with ready-made lines,
 * show a RunnerLogView on it, then change the log through the runner or the Clear button. Rows
 * follow the log on a later turn of the event loop, so checks on them wait with the QTRY_ macros.
 * The last test starts a tunnel instead of seeding a log.
 */
#include "TestMain.h"
#include "UiFixture.h"
#include "Written.h"
#include "ui/LogLinesModel.h"
#include "ui/LogLinesView.h"
#include "ui/LogView.h"
#include "ui/RunnerLogView.h"
#include "ui/UiStyle.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>

using namespace Qt::Literals::StringLiterals;

namespace {

QStringList numbered(int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines.append(u"2026-03-02T09:14:07Z INF line %1"_s.arg(i));
    return lines;
}

} // namespace

class TestLogView : public QObject
{
    Q_OBJECT

    std::unique_ptr<TunnelManager> m_manager;

    // The log is filled before any view exists, so a view built afterwards meets it at
    // construction. The pointer is borrowed from m_manager and must not be used once cleanup() has
    // reset it.
    TunnelRunner* runnerWithLog(const QStringList& lines)
    {
        const QUuid id = UiFixture::addTunnel(*m_manager, u"Logged"_s);
        TunnelRunner* runner = m_manager->runner(id);
        runner->setLogLines(lines);
        return runner;
    }

    // The fixed size gives the scroll bar tests a known viewport, and one round of events lets the
    // work queued by show() run. The caller owns the view, which therefore goes away at the end of
    // the test, before cleanup() resets the manager.
    static std::unique_ptr<RunnerLogView> shown(TunnelRunner* runner)
    {
        auto view = std::make_unique<RunnerLogView>(runner);
        view->resize(600, 300);
        view->show();
        QCoreApplication::processEvents();
        return view;
    }

    static QScrollBar* scrollBar(RunnerLogView& view) { return view.lines()->verticalScrollBar(); }

private Q_SLOTS:
    void init() { m_manager = UiFixture::freshManager(); }
    void cleanup()
    {
        // Tunnels are stopped while their manager still exists; after the reset there would be
        // nothing left to stop them through.
        UiFixture::stopEverything(*m_manager);
        m_manager.reset();
    }

    void pickerFollowsTheTunnelList()
    {
        LogView empty(*m_manager, std::nullopt);
        empty.show();
        QVERIFY(empty.emptyLabel()->isVisible());
        QCOMPARE(empty.emptyLabel()->text(), u"No tunnels configured"_s);
        QVERIFY(!empty.picker()->isVisible());

        const QUuid a = UiFixture::addTunnel(*m_manager, u"Alpha"_s);
        const QUuid b = UiFixture::addTunnel(*m_manager, u"Beta"_s);
        LogView view(*m_manager, std::nullopt);
        view.resize(700, 400);
        view.show();
        QVERIFY(!view.emptyLabel()->isVisible());
        QCOMPARE(view.selection(), std::optional<QUuid>(a)); // the first by default
        QCOMPARE(view.picker()->count(), 2);
        QCOMPARE(view.picker()->itemText(1), u"Beta"_s);
        QCOMPARE(view.picker()->currentText(), u"Alpha"_s);
        QVERIFY(view.picker()->width() <= LogView::pickerMaxWidth);
        QCOMPARE(view.runnerLogView()->runner(), m_manager->runner(a));

        // Index 1 is Beta, so both the selection and the runner shown below must move from a to b.
        view.picker()->setCurrentIndex(1);
        QCOMPARE(view.selection(), std::optional<QUuid>(b));
        QCOMPARE(view.runnerLogView()->runner(), m_manager->runner(b));

        LogView preselected(*m_manager, b);
        preselected.show();
        QCOMPARE(preselected.selection(), std::optional<QUuid>(b));

        expectWritten(m_manager->remove(QUuid(b))); // deleted meanwhile: nothing below the divider
        QVERIFY(!view.runnerLogView());
        // Beta was selected when it was removed. The picker goes to no entry at all instead of
        // falling back to Alpha, yet stays visible because Alpha is still there to choose.
        QCOMPARE(view.picker()->currentIndex(), -1);
        QVERIFY(view.picker()->isVisible());
    }

    // The rows fix the order of precedence: ERR wins over WRN, and WRN over a registered
    // connection. They also fix the form of the marker: upper case, and not at the very start of
    // the line.
    void colorFollowsTheLineKind_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QColor>("color");
        // Read from the same application palette that the test hands to logLineColor, so the rows
        // for plain lines hold under any desktop theme.
        const QColor text = QApplication::palette().color(QPalette::Text);
        QTest::newRow("error") << u"2026-03-02T10:02:51Z ERR Serve tunnel error"_s << UiStyle::red();
        QTest::newRow("ERR at the start") << u"ERR no space before"_s << text;
        QTest::newRow("our failure") << u"\u2716\uFE0E Missing token: set it in Settings"_s << UiStyle::red();
        QTest::newRow("warning") << u"2026-03-02T10:02:51Z WRN Connection terminated"_s << UiStyle::orange();
        QTest::newRow("warning beats registered") << u"x WRN Registered tunnel connection"_s << UiStyle::orange();
        QTest::newRow("error beats warning") << u"x ERR y WRN z"_s << UiStyle::red();
        QTest::newRow("registered") << u"2026-03-02T09:14:08Z INF Registered tunnel connection connIndex=0"_s
                                    << UiStyle::green();
        QTest::newRow("lower case") << u"x err y"_s << text;
        QTest::newRow("our start") << u"\u25B6\uFE0E Starting: /usr/bin/cloudflared tunnel run"_s << text;
        QTest::newRow("our stop") << u"\u25A0 Stop requested"_s << text;
    }

    void colorFollowsTheLineKind()
    {
        QFETCH(QString, line);
        QFETCH(QColor, color);
        QCOMPARE(UiStyle::logLineColor(line, QApplication::palette()), color);
    }

    void copyPutsTheWholeLogOnTheClipboard()
    {
        // Lines are joined with a newline between them and none after the last.
        TunnelRunner* runner = runnerWithLog({ u"one"_s, u"two"_s, u"three"_s });
        auto view = shown(runner);
        QTest::mouseClick(view->copyButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"one\ntwo\nthree"_s);

        // The selected lines, in log order, with the Copy key.
        auto* selection = view->lines()->selectionModel();
        // Row 2 is selected before row 0, so the result "one", "three" shows that log order counts
        // and not the order of selection.
        selection->select(view->model()->index(2), QItemSelectionModel::Select);
        selection->select(view->model()->index(0), QItemSelectionModel::Select);
        view->lines()->setFocus();
        QTest::keySequence(view->lines(), QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"one\nthree"_s);

        // With an empty log, Copy must replace the earlier "one", "three" on the clipboard, not
        // leave it there.
        runner->setLogLines({});
        QTest::mouseClick(view->copyButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    }

    void rowsAreInsertedAndRemovedInBatchesNeverReset()
    {
        // One line short of the cap, so that three new lines both fill the log and push old ones
        // out.
        TunnelRunner* runner = runnerWithLog(numbered(LogRing::maxLines - 1));
        auto view = shown(runner);
        LogLinesModel* model = view->model();
        QCOMPARE(model->rowCount(), LogRing::maxLines - 1);
        // The spies are attached after the view is shown, so the first fill of the model is not
        // counted.
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);

        // Three lines in one turn: one insertion once the turn is over; the
        // log reaches its cap, so the oldest line leaves at the top.
        runner->fail(u"first"_s);
        runner->fail(u"second"_s);
        runner->fail(u"third"_s);
        QCOMPARE(inserted.size(), 0);
        QTRY_COMPARE(inserted.size(), 1);
        // The two oldest rows leave before the new ones come in. With a cap of 10 there would be 9
        // rows, 7 after the removal, and the three new ones would take rows 7 to 9, which is cap -
        // 3 to cap - 1.
        QCOMPARE(inserted[0][1].toInt(), LogRing::maxLines - 3);
        QCOMPARE(inserted[0][2].toInt(), LogRing::maxLines - 1);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed[0][1].toInt(), 0);
        QCOMPARE(removed[0][2].toInt(), 1);
        QCOMPARE(model->rowCount(), LogRing::maxLines);
        QCOMPARE(model->line(0), numbered(3).last());
        QCOMPARE(model->line(LogRing::maxLines - 1), u"\u2716\uFE0E third"_s);

        // Clear removes the rows; the next line comes in as the only one.
        QTest::mouseClick(view->clearButton(), Qt::LeftButton);
        // The runner's log is empty as soon as the click returns; the model's rows follow later,
        // hence the wait below.
        QVERIFY(runner->log().lines().isEmpty());
        QTRY_COMPARE(model->rowCount(), 0);
        runner->fail(u"after"_s);
        QTRY_COMPARE(model->rowCount(), 1);
        QCOMPARE(model->line(0), u"\u2716\uFE0E after"_s);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(view->stateLabel()->text(), TunnelState::failed(u"after"_s).label());
    }

    void newestLineStaysInSightWhenTheCountChanges()
    {
        TunnelRunner* runner = runnerWithLog(numbered(500));
        auto view = shown(runner);
        QScrollBar* bar = scrollBar(*view);
        // Without a range to scroll, value and maximum would both be 0 and the comparisons below
        // would prove nothing.
        QVERIFY(bar->maximum() > 0);
        QTRY_COMPARE(bar->value(), bar->maximum()); // at first show

        // Scrolling to the top first makes the return to the bottom the view's own doing.
        bar->setValue(0);
        runner->fail(u"news"_s);
        QTRY_COMPARE(bar->value(), bar->maximum());

        // At the cap a new line replaces the oldest: the count stays, so does the view.
        runner->setLogLines(numbered(LogRing::maxLines));
        QTRY_COMPARE(view->model()->rowCount(), LogRing::maxLines);
        QTRY_COMPARE(bar->value(), bar->maximum());
        bar->setValue(0);

        // The row count does not change at the cap, so it cannot show when the update has arrived;
        // the synced signal does.
        QSignalSpy synced(view->model(), &LogLinesModel::synced);
        runner->fail(u"at the cap"_s);
        QTRY_COMPARE(synced.size(), 1);
        QCOMPARE(view->model()->rowCount(), LogRing::maxLines);
        // One more turn gives a scroll that was queued by the update the chance to happen before
        // the position is checked.
        QCoreApplication::processEvents();
        QCOMPARE(bar->value(), 0);
    }

    void theHorizontalRangeFitsTheLongestLineHeld()
    {
        const QString longLine
            = u"2026-03-02T10:02:51Z ERR Serve tunnel error error=\""_s + QString(300, u'x') + u"\" connIndex=0"_s;
        // A failed tunnel's log: the long line in the middle, a short one last.
        QStringList lines = numbered(LogRing::maxLines - 2);
        lines.insert(0, longLine);
        lines.append(u"\u2716\uFE0E Exited with status 1"_s);
        TunnelRunner* runner = runnerWithLog(lines);
        auto view = shown(runner);
        LogLinesView* list = view->lines();
        QScrollBar* bar = list->horizontalScrollBar();
        const int longWidth = QFontMetrics(list->font()).horizontalAdvance(longLine);
        QCOMPARE(list->widestLineWidth(), longWidth);
        // A scroll bar's maximum is the content width less the viewport width, so this much range
        // is needed to reach the end of the line.
        QTRY_VERIFY(bar->maximum() >= longWidth - list->viewport()->width());
        QVERIFY(list->visualRect(view->model()->index(0)).width() >= longWidth); // drawn whole, not cut
        QCOMPARE(list->visualRect(view->model()->index(0)).height(),
            list->visualRect(view->model()->index(1)).height()); // rows stay uniform

        // At the cap the long line leaves at the top: the range fits what is left.
        runner->fail(u"short"_s);
        QTRY_COMPARE(view->model()->line(0), numbered(1).first());
        QVERIFY(list->widestLineWidth() < longWidth);
        // A maximum of 0 means that the lines left fit the viewport without scrolling.
        QTRY_COMPARE(bar->maximum(), 0);

        // A wider line arriving widens it again; Clear empties it.
        runner->fail(longLine);
        QTRY_VERIFY(bar->maximum() >= longWidth - list->viewport()->width());
        QTest::mouseClick(view->clearButton(), Qt::LeftButton);
        QTRY_COMPARE(view->model()->rowCount(), 0);
        QCOMPARE(list->widestLineWidth(), 0);
        QTRY_COMPARE(bar->maximum(), 0);
    }

    void aSelectedRunnerLogIsLiveFromAChild()
    {
        const QUuid id = UiFixture::addTunnel(*m_manager, u"Child"_s);
        LogView view(*m_manager, id);
        view.resize(700, 400);
        view.show();
        m_manager->start(id);
        // The tunnel needs real time to connect, hence the longer timeout.
        QTRY_COMPARE_WITH_TIMEOUT(view.runnerLogView()->stateLabel()->text(), TunnelState::connected(1).label(), 5000);
        LogLinesModel* model = view.runnerLogView()->model();
        // Lines may still be arriving, so the log size is read again on each try until the rows
        // match it.
        QTRY_COMPARE(model->rowCount(), int(m_manager->runner(id)->log().lines().size()));
        bool sawRegistered = false;
        // The colour is read through the model's foreground role, so this covers the way from the
        // log line to what the list paints.
        for (int row = 0; row < model->rowCount(); ++row)
            sawRegistered |= model->index(row).data(Qt::ForegroundRole).value<QColor>() == UiStyle::green();
        QVERIFY(sawRegistered);
    }
};

// The Q_OBJECT class is defined in a source file, so its moc output has to be included after it.
PIPEWICK_TEST_MAIN_GUI(TestLogView)
#include "TestLogView.moc"
