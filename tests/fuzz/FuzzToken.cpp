// Token clean-up of whatever the user pasted: it never crashes, and what it
// returns is either the pasted text trimmed at both ends, or one clean word
// taken from it (no white space, no quote at its ends, no "=" except a
// trailing Base64 padding). Cleaning a cleaned token again changes nothing, so
// the editor can run it on every keystroke and on save alike.
//
// Input: the pasted text as UTF-8.

#include "FuzzCheck.h"
#include "model/Token.h"

#include <cstdint>

namespace {

bool isQuote(QChar c)
{
    return c == u'"' || c == u'\'';
}

// A word, not a sentence: what the piece rules can give back.
void checkIsCleanWord(const QString& raw, const QString& result)
{
    const QString shown = QStringLiteral("from %1 came %2").arg(FuzzCheck::quoted(raw), FuzzCheck::quoted(result));
    FUZZ_CHECK(!result.isEmpty(), shown);
    FUZZ_CHECK(raw.contains(result), shown);
    FUZZ_CHECK(!isQuote(result.front()) && !isQuote(result.back()), shown);
    qsizetype padding = 0;
    while (padding < result.size() && result[result.size() - 1 - padding] == u'=') {
        ++padding;
    }
    FUZZ_CHECK(padding <= 2, shown);
    for (qsizetype i = 0; i < result.size() - padding; ++i) {
        FUZZ_CHECK(!result[i].isSpace() && result[i] != u'=', shown);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString raw = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString result = Token::normalize(raw);

    if (result != raw.trimmed()) {
        checkIsCleanWord(raw, result);
    }
    const QString again = Token::normalize(result);
    FUZZ_CHECK(again == result,
        QStringLiteral("from %1 came %2, and from that %3")
            .arg(FuzzCheck::quoted(raw), FuzzCheck::quoted(result), FuzzCheck::quoted(again)));
    return 0;
}
