// The typed settings reader over whatever a settings file holds (hand-edited,
// truncated, from another version): reading every key with every typed reader
// never crashes, a boolean is only ever a bool or exactly "true"/"false", and
// the child ledger's reader accepts only values that really are 32-bit
// integers, since a wrong one would have us signal some other process.
//
// Input: the text of the INI file.

#include "FuzzCheck.h"
#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaType>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdint>
#include <limits>

namespace {

std::unique_ptr<QTemporaryDir> g_folder;
quint64 g_inputNumber = 0;

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&)
{
    // QSettings and QDataStream complain about broken values; the fuzzer reads
    // thousands of them a second and the complaints are not what is checked.
}

std::optional<qint64> decimalValue(const QString& text)
{
    const QString digits = text.trimmed();
    const qsizetype from = digits.startsWith(u'-') || digits.startsWith(u'+') ? 1 : 0;
    if (digits.size() <= from) {
        return std::nullopt;
    }
    for (qsizetype i = from; i < digits.size(); ++i) {
        if (digits[i] < u'0' || digits[i] > u'9') {
            return std::nullopt;
        }
    }
    // Leading zeros could make a small number look long; strip them before the length test.
    QString magnitude = digits.mid(from);
    while (magnitude.size() > 1 && magnitude.front() == u'0') {
        magnitude.remove(0, 1);
    }
    if (magnitude.size() > 10) {
        return std::nullopt;
    }
    const qint64 value = magnitude.toLongLong();
    return digits.startsWith(u'-') ? -value : value;
}

// What the element really holds as an integer, if it holds one.
std::optional<qint64> integerValue(const QVariant& element)
{
    switch (element.typeId()) {
    case QMetaType::QString:
        return decimalValue(element.toString());
    case QMetaType::QByteArray:
        return decimalValue(QString::fromLatin1(element.toByteArray()));
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Char:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return element.toLongLong();
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        if (element.toULongLong() > quint64(std::numeric_limits<qint64>::max())) {
            return std::nullopt;
        }
        return qint64(element.toULongLong());
    default:
        return std::nullopt;
    }
}

bool fitsInt32(qint64 value)
{
    return value >= std::numeric_limits<qint32>::min() && value <= std::numeric_limits<qint32>::max();
}

void checkInt32Array(const QString& key, const QVariant& value, const QList<qint32>& numbers)
{
    const QString shown = QStringLiteral("%1 = %2 read as %3 numbers").arg(key, value.toString()).arg(numbers.size());
    QVariantList elements;
    if (!value.isValid()) {
        FUZZ_CHECK(numbers.isEmpty(), shown);
        return;
    }
    const int type = value.typeId();
    const bool sequence = type != QMetaType::QString && type != QMetaType::QByteArray && type != QMetaType::QVariantMap
        && type != QMetaType::QVariantHash && value.canConvert<QVariantList>();
    if (sequence) {
        elements = value.value<QVariantList>();
    } else {
        elements.append(value); // a one-element list reads back as a lone value
    }
    FUZZ_CHECK(elements.size() == numbers.size(), shown);
    for (qsizetype i = 0; i < elements.size(); ++i) {
        const std::optional<qint64> real = integerValue(elements[i]);
        FUZZ_CHECK(real && fitsInt32(*real) && *real == numbers[i],
            shown
                + QStringLiteral(": element %1 (%2, %3) as %4")
                      .arg(i)
                      .arg(QString::fromLatin1(elements[i].typeName()), FuzzCheck::quoted(elements[i].toString()))
                      .arg(numbers[i]));
    }
}

void checkBoolean(const QString& key, const QVariant& value, bool reading)
{
    const QString shown
        = QStringLiteral("%1 = %2 read as %3").arg(key, FuzzCheck::quoted(value.toString())).arg(reading);
    if (value.typeId() == QMetaType::Bool) {
        FUZZ_CHECK(reading == value.toBool(), shown);
        return;
    }
    FUZZ_CHECK(value.typeId() == QMetaType::QString, shown);
    const QString text = value.toString();
    FUZZ_CHECK((reading && text == QLatin1String("true")) || (!reading && text == QLatin1String("false")), shown);
}

} // namespace

// A binary @Variant(...) value can claim a length of gigabytes. Qt asks for
// that much and copes with a refusal; the real program reads such a file in a
// few megabytes, since untouched memory costs nothing. The sanitizer instead
// aborts, or marks every byte of a granted block and takes seconds, so it is
// made to refuse large blocks as a C library may.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=256";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static int argc = 1;
    static char name[] = "fuzz_defaults";
    static char* argv[] = { name, nullptr };
    static QCoreApplication app(argc, argv);
    qInstallMessageHandler(dropMessage);
    g_folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/pipewick-fuzz-settings-XXXXXX"));
    std::atexit([] { g_folder.reset(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A new name each time: QSettings caches files by name and may not notice
    // that a file of the same size was rewritten within the same millisecond.
    const QString path = g_folder->filePath(QStringLiteral("%1.ini").arg(++g_inputNumber));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly), path);
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    {
        const QSettings settings(path, QSettings::IniFormat);
        for (const QString& key : settings.allKeys()) {
            const QVariant value = settings.value(key);
            SettingsStore::toText(value);
            SettingsStore::toData(value);
            if (const std::optional<bool> reading = SettingsStore::toBoolean(value)) {
                checkBoolean(key, value, *reading);
            }
            if (const std::optional<QList<qint32>> numbers = SettingsStore::toInt32Array(value)) {
                checkInt32Array(key, value, *numbers);
            }
        }
    }
    QFile::remove(path);
    return 0;
}
