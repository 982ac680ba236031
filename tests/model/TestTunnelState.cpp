/*
 * Checks the label and the running flag of states built in different ways, and when two states
 * compare equal. Both tests are driven by tables: Qt Test calls the `_data` slot first, then the
 * slot of the same name once per row, and QFETCH reads the row's cells by column name. The states
 * are plain values, so no row depends on another.
 */
#include "TestMain.h"
#include "model/TunnelState.h"

#include <QTest>
#include <limits>

using namespace Qt::StringLiterals;

// QTest::addColumn and QFETCH need the cell's type to be known to Qt's meta-type system. The macro
// has to stand outside any namespace or class.
Q_DECLARE_METATYPE(TunnelState)

class TestTunnelState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void labelAndRunning_data()
    {
        QTest::addColumn<TunnelState>("state");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("running");

        QTest::newRow("default") << TunnelState() << u"Stopped"_s << false;
        QTest::newRow("stopped") << TunnelState::stopped() << u"Stopped"_s << false;
        QTest::newRow("starting") << TunnelState::starting() << u"Connecting\u2026"_s << true;
        // The count goes into the text as given: 1 takes the singular, while 0 and -1 take the
        // plural and are not clamped.
        QTest::newRow("connected 1") << TunnelState::connected(1) << u"Connected (1 connection)"_s << true;
        QTest::newRow("connected 2") << TunnelState::connected(2) << u"Connected (2 connections)"_s << true;
        QTest::newRow("connected 0") << TunnelState::connected(0) << u"Connected (0 connections)"_s << true;
        QTest::newRow("connected -1") << TunnelState::connected(-1) << u"Connected (-1 connections)"_s << true;
        QTest::newRow("connected 12345") << TunnelState::connected(12345) << u"Connected (12345 connections)"_s << true;
        // The maximum is 2^63 - 1, so a count narrowed to 32 bits on its way into the label would
        // show up here.
        QTest::newRow("connected max") << TunnelState::connected(std::numeric_limits<qint64>::max())
                                       << u"Connected (9223372036854775807 connections)"_s << true;
        QTest::newRow("reconnecting") << TunnelState::reconnecting() << u"Reconnecting\u2026"_s << true;
        QTest::newRow("stopping") << TunnelState::stopping() << u"Stopping\u2026"_s << true;
        // Without a message the label keeps its prefix, trailing space included.
        QTest::newRow("failed, empty message") << TunnelState::failed(QString()) << u"Error: "_s << false;
        QTest::newRow("failed") << TunnelState::failed(u"Exited with status 1"_s) << u"Error: Exited with status 1"_s
                                << false;
    }

    void labelAndRunning()
    {
        QFETCH(TunnelState, state);
        QFETCH(QString, label);
        QFETCH(bool, running);
        QCOMPARE(state.label(), label);
        QCOMPARE(state.isRunning(), running);
    }

    void equality_data()
    {
        QTest::addColumn<TunnelState>("a");
        QTest::addColumn<TunnelState>("b");
        QTest::addColumn<bool>("equal");

        QTest::newRow("default is stopped") << TunnelState() << TunnelState::stopped() << true;
        QTest::newRow("same count") << TunnelState::connected(2) << TunnelState::connected(2) << true;
        QTest::newRow("other count") << TunnelState::connected(2) << TunnelState::connected(3) << false;
        QTest::newRow("same message") << TunnelState::failed(u"x"_s) << TunnelState::failed(u"x"_s) << true;
        QTest::newRow("other message") << TunnelState::failed(u"x"_s) << TunnelState::failed(u"y"_s) << false;
        // The first text spells é as the one code point U+00E9, the second as e followed by
        // U+0301. QString's own == compares code units and would tell them apart, so a state's ==
        // must treat both spellings as the same text.
        QTest::newRow("canonically equal messages")
            << TunnelState::failed(u"R\u00E9seau"_s) << TunnelState::failed(u"Re\u0301seau"_s) << true;
        QTest::newRow("stopped vs failed without message")
            << TunnelState::stopped() << TunnelState::failed(QString()) << false;
        QTest::newRow("starting vs reconnecting") << TunnelState::starting() << TunnelState::reconnecting() << false;
        QTest::newRow("stopping vs stopped") << TunnelState::stopping() << TunnelState::stopped() << false;
        QTest::newRow("connected 0 vs starting") << TunnelState::connected(0) << TunnelState::starting() << false;
    }

    void equality()
    {
        QFETCH(TunnelState, a);
        QFETCH(TunnelState, b);
        QFETCH(bool, equal);
        QCOMPARE(a == b, equal);
        // Swapping the operands checks that equality does not depend on which side a state stands.
        QCOMPARE(b == a, equal);
    }
};

PIPEWICK_TEST_MAIN_CORE(TestTunnelState)
#include "TestTunnelState.moc"
