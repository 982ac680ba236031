#pragma once

// Test entry points that first give the test process its own HOME and XDG
// folders (settings, autostart, runtime socket) in a temporary directory, so
// that test programs running side by side never share a settings file. The
// Secret Service and the session bus come from tests/support/run-session.

#include <QApplication>
#include <QCoreApplication>
#include <QTest>

namespace TestEnvironment {
// Points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME
// and XDG_RUNTIME_DIR at fresh folders under one temporary directory that is
// removed when the process ends. Returns that directory.
QString isolate();
// The temporary directory made by isolate().
QString root();
} // namespace TestEnvironment

#define PIPEWICK_TEST_MAIN_CORE(TestObject)                                                                            \
    int main(int argc, char* argv[])                                                                                   \
    {                                                                                                                  \
        TestEnvironment::isolate();                                                                                    \
        QCoreApplication app(argc, argv);                                                                              \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }

// Widgets on the offscreen platform unless the test run asks for a real display
// (PIPEWICK_TEST_PLATFORM=xcb).
#define PIPEWICK_TEST_MAIN_GUI(TestObject)                                                                             \
    int main(int argc, char* argv[])                                                                                   \
    {                                                                                                                  \
        TestEnvironment::isolate();                                                                                    \
        qputenv(                                                                                                       \
            "QT_QPA_PLATFORM", qEnvironmentVariable("PIPEWICK_TEST_PLATFORM", QStringLiteral("offscreen")).toUtf8());  \
        QApplication app(argc, argv);                                                                                  \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
