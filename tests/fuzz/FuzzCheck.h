#pragma once

// What the fuzz targets share: a property check that stops the run with a
// readable reason, so that libFuzzer keeps the input and the replay test fails.

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <cstdlib>

namespace FuzzCheck {

[[noreturn]] inline void fail(const char* condition, const char* file, int line, const QString& detail)
{
    std::fprintf(stderr, "broken property at %s:%d: %s\n", file, line, condition);
    if (!detail.isEmpty()) {
        std::fprintf(stderr, "  %s\n", detail.toUtf8().constData());
    }
    std::fflush(stderr);
    std::abort();
}

// Text for a report: printable ASCII stays, everything else becomes \uXXXX, and
// long texts are shortened in the middle.
inline QString quoted(const QString& text)
{
    QString shown;
    const qsizetype limit = 160;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.size() > limit && i == limit / 2) {
            shown += QStringLiteral("…(%1 more)…").arg(text.size() - limit);
            i = text.size() - limit / 2;
        }
        const char16_t c = text[i].unicode();
        if (c >= 0x20 && c < 0x7F && c != u'\\') {
            shown += QChar(c);
        } else {
            shown += QStringLiteral("\\u%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0'));
        }
    }
    return u'"' + shown + u'"';
}

} // namespace FuzzCheck

#define FUZZ_CHECK(condition, detail)                                                                                  \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            FuzzCheck::fail(#condition, __FILE__, __LINE__, (detail));                                                 \
        }                                                                                                              \
    } while (false)
