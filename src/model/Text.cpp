/*
 * Trims and decodes text and makes it fit for display. isolated() builds on displayable(), which
 * replaces control characters one for one and then asks unpairedBidiControls() for the positions
 * of the direction controls left without a partner. Because those are replaced too, the isolate
 * that isolated() may add around the result cannot be closed from inside. Nothing here keeps state
 * between calls.
 */
#include "model/Text.h"

#include <QList>
#include <QStringDecoder>

bool Text::isHorizontalSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString Text::trimmedHorizontally(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalSpace(text[begin]))
        ++begin;
    while (end > begin && isHorizontalSpace(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toString();
}

std::optional<QString> Text::decodeUtf8(QByteArrayView bytes)
{
    // One pass checks and decodes.
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    // Stateless decoding also counts a sequence cut off at the end as an error, so a chunk that
    // stops in the middle of a character gives nullopt.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

namespace {

enum class Bidi { None, Embedding, PopEmbedding, Isolate, PopIsolate };

Bidi bidiControl(char16_t u)
{
    if (u >= 0x202A && u <= 0x202E)
        return u == 0x202C ? Bidi::PopEmbedding : Bidi::Embedding;
    if (u >= 0x2066 && u <= 0x2069)
        return u == 0x2069 ? Bidi::PopIsolate : Bidi::Isolate;
    return Bidi::None;
}

// The positions of the bidi controls that have no partner, following the
// pairing the Unicode bidi algorithm makes: a pop closes the latest opener of
// its kind, and closing an isolate closes the embeddings inside it too.
QList<qsizetype> unpairedBidiControls(QStringView text)
{
    QList<qsizetype> unpaired;
    QList<qsizetype> open; // openers, innermost last
    for (qsizetype i = 0; i < text.size(); ++i) {
        switch (bidiControl(text[i].unicode())) {
        case Bidi::None:
            break;
        case Bidi::Embedding:
        case Bidi::Isolate:
            open.append(i);
            break;
        case Bidi::PopEmbedding:
            // An isolate shields what was opened before it: for an embedding at 0, an isolate at 1
            // and a pop at 2, the innermost opener is the isolate, so the pop is unpaired and the
            // embedding stays open.
            if (!open.isEmpty() && bidiControl(text[open.constLast()].unicode()) == Bidi::Embedding)
                open.removeLast();
            else
                unpaired.append(i);
            break;
        case Bidi::PopIsolate: {
            qsizetype opener = open.size() - 1;
            while (opener >= 0 && bidiControl(text[open.at(opener)].unicode()) != Bidi::Isolate)
                --opener;
            if (opener < 0) {
                unpaired.append(i);
                break;
            }
            // Embeddings opened inside the isolate are closed by its end.
            open.resize(opener);
            break;
        }
        }
    }
    // Openers still waiting here were never closed. They follow the unpaired pops, so the list is
    // not in text order.
    unpaired.append(open);
    return unpaired;
}

} // namespace

QString Text::displayable(QStringView text)
{
    QString result = text.toString();
    for (QChar& c : result) {
        const char16_t u = c.unicode();
        if (u == u'\t' || u == u'\n' || u == u'\v' || u == u'\f' || u == u'\r')
            c = u' ';
        else if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            c = QChar::ReplacementCharacter;
    }
    // Each replacement swaps one code unit for one, so the positions stay valid throughout.
    for (qsizetype at : unpairedBidiControls(result))
        result[at] = QChar::ReplacementCharacter;
    return result;
}

QString Text::isolated(QStringView text)
{
    QString shown = displayable(text);
    bool reorders = false;
    // Whole code points, because a right-to-left letter beyond U+FFFF is stored as two surrogates
    // that do not show its direction.
    for (const char32_t c : QStringView(shown).toUcs4()) {
        switch (QChar::direction(c)) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirPDF:
        case QChar::DirRLI:
        case QChar::DirLRI:
        case QChar::DirFSI:
        case QChar::DirPDI:
            reorders = true;
            break;
        default:
            break;
        }
        if (reorders)
            break;
    }
    if (!reorders)
        return shown;
    return u'\u2068' + shown + u'\u2069';
}
