#pragma once

// A write a test relies on: its failure fails the test where the write was
// made, with the reason, and the test goes on to report what follows from it.

#include <QString>
#include <QTest>
#include <optional>
#include <source_location>

inline void expectWritten(
    const std::optional<QString>& failure, const std::source_location where = std::source_location::current())
{
    if (failure)
        QTest::qFail(qPrintable(*failure), where.file_name(), static_cast<int>(where.line()));
}
