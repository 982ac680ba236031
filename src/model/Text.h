#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

// Text rules shared by the record clean-up and the log parsing.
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

} // namespace Text
