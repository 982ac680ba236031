#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

// Text rules shared by the record clean-up, the log parsing and what is shown.
namespace Text {

// Horizontal white space: the tab and the Unicode space separators (Zs, among
// them U+0020 and U+00A0). Line feeds and carriage returns are not.
bool isHorizontalSpace(QChar c);

// `text` without horizontal white space at either end; line breaks stay.
QString trimmedHorizontally(QStringView text);

// Strict: bytes with any invalid sequence are not text at all, rather than
// text with replacement characters in it. A byte order mark is a character
// like any other.
std::optional<QString> decodeUtf8(QByteArrayView bytes);

// Text from outside (what cloudflared prints, a tunnel's name or hostname)
// made fit to show on one line in a menu, a tooltip, a notification or a
// window: tabs and line breaks become spaces, the other control characters
// (C0, DEL, C1) U+FFFD, and so do bidi embeddings, overrides and isolates
// that are not closed again (or close what was never opened). A NUL, say,
// would otherwise end the text where D-Bus carries it, and an override left
// open would reverse what follows it.
QString displayable(QStringView text);

// displayable(), set apart as a first-strong isolate (U+2068 … U+2069) when
// it could reorder the words around it: when it has a right-to-left letter,
// an Arabic digit or a bidi control. Other text stays as it is.
QString isolated(QStringView text);

} // namespace Text
