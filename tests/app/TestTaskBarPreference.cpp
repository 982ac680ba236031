/*
 * Checks that the task-bar setting reaches the windows once at launch and after that only when its
 * value really changes. The setting is written through a TunnelManager, and signal spies count
 * what comes back. apply() reports the stored value, and follow() comes after it, so later writes
 * are judged against that value.
 */
#include "TestMain.h"
#include "Written.h"
#include "app/TaskBarPreference.h"
#include "app/WindowPresenter.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelManager.h"

#include <QSignalSpy>
#include <QTest>

class TestTaskBarPreference : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // The setting outlives the manager that writes it, so the manager built in the case starts
        // from true.
        TunnelManager store;
        expectWritten(store.preferences().setShowInTaskBar(true));
    }

    void followsOnlyRealChanges()
    {
        TunnelManager manager;
        WindowPresenter windows(manager);
        TaskBarPreference taskBar(manager, windows);
        QSignalSpy applied(&taskBar, &TaskBarPreference::applied);
        QSignalSpy raised(&taskBar, &TaskBarPreference::windowsRaised);

        taskBar.apply();
        QCOMPARE(applied.count(), 1); // the launch value, before the loop runs
        QCOMPARE(applied.takeFirst().at(0).toBool(), true);
        taskBar.follow();
        windows.showSettings();
        // Writing true over true must stay silent, as false over false does below.
        expectWritten(manager.preferences().setShowInTaskBar(true));
        QCOMPARE(applied.count(), 0);

        expectWritten(manager.preferences().setShowInTaskBar(false));
        QCOMPARE(applied.count(), 1);
        QCOMPARE(applied.takeFirst().at(0).toBool(), false);
        QVERIFY(!windows.showsInTaskBar());
        QCOMPARE(raised.count(), 0); // queued, after the event that turned it off
        QTRY_COMPARE(raised.count(), 1);

        expectWritten(manager.preferences().setShowInTaskBar(false));
        QCOMPARE(applied.count(), 0);

        expectWritten(manager.preferences().setShowInTaskBar(true));
        QCOMPARE(applied.count(), 1);
        QCOMPARE(applied.takeFirst().at(0).toBool(), true);
        QVERIFY(windows.showsInTaskBar());
        // Time for a wrongly queued raise to arrive: turning the setting on must raise nothing.
        QTest::qWait(50);
        QCOMPARE(raised.count(), 1);
    }
};

PIPEWICK_TEST_MAIN_GUI(TestTaskBarPreference)
#include "TestTaskBarPreference.moc"
