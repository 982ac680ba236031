#include "model/Token.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

// The Base64 of `{"` and any ASCII letter: `{` and `"` fill the first two
// characters ("ey") and the top four bits of the third; every ASCII letter
// (0x41-0x5A, 0x61-0x7A) starts with the bits 01, which completes it to "J".
// So every tunnel token, Base64 of a JSON object with a named first member,
// starts with these three characters.
const QString tokenPrefix = u"eyJ"_s;

bool isSeparator(QChar c)
{
    // QChar::isSpace covers the Unicode white space and line-break characters.
    return c.isSpace() || c == u'=';
}

bool isQuote(QChar c)
{
    return c == u'"' || c == u'\'';
}

bool isBase64Digit(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'/';
}

// A run of one or two "=" that ends a word and completes the Base64 text before
// it to a multiple of four characters is that text's padding, not a separator:
// cloudflared decodes tokens as padded Base64 and rejects them without it.
bool isBase64Padding(const QString& word, const QString& raw, qsizetype runStart, qsizetype runLength)
{
    if (runLength > 2)
        return false;
    // Only closing quotes may stand between the padding and the end of the word.
    qsizetype after = runStart + runLength;
    while (after < raw.size() && isQuote(raw[after]))
        ++after;
    if (after < raw.size() && !raw[after].isSpace())
        return false;
    qsizetype start = 0;
    while (start < word.size() && isQuote(word[start]))
        ++start;
    const qsizetype digits = word.size() - start;
    if (digits == 0 || (digits + runLength) % 4 != 0)
        return false;
    for (qsizetype i = start; i < word.size(); ++i) {
        if (!isBase64Digit(word[i]))
            return false;
    }
    return true;
}

QStringList splitPieces(const QString& raw)
{
    QStringList pieces;
    QString current;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        if (c == u'=') {
            qsizetype run = 1;
            while (i + run < raw.size() && raw[i + run] == u'=')
                ++run;
            if (isBase64Padding(current, raw, i, run)) {
                current += QString(run, u'=');
                i += run - 1;
                continue;
            }
        }
        if (isSeparator(c)) {
            pieces.append(current);
            current.clear();
        } else {
            current += c;
        }
    }
    pieces.append(current);
    return pieces;
}

QString stripQuotes(const QString& piece)
{
    qsizetype start = 0;
    qsizetype end = piece.size();
    while (start < end && isQuote(piece[start]))
        ++start;
    while (end > start && isQuote(piece[end - 1]))
        --end;
    return piece.sliced(start, end - start);
}

} // namespace

QString Token::prefix()
{
    return tokenPrefix;
}

QString Token::normalize(const QString& raw)
{
    QStringList pieces;
    for (const QString& piece : splitPieces(raw)) {
        QString stripped = stripQuotes(piece);
        if (!stripped.isEmpty())
            pieces.append(std::move(stripped));
    }

    for (const QString& piece : std::as_const(pieces)) {
        if (piece.startsWith(tokenPrefix))
            return piece;
    }
    const qsizetype flag = pieces.indexOf(u"--token"_s);
    if (flag >= 0 && flag + 1 < pieces.size())
        return pieces[flag + 1];
    if (pieces.size() == 1)
        return pieces.first();
    return raw.trimmed();
}
