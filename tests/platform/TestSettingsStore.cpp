/*
 * Checks where SettingsStore keeps its file, how it treats a leftover lock file, how strictly it
 * reads INI values as types, and whether written values reach the disk. QSettings shares parsed
 * contents between objects on the same path, so the helpers read files under fresh names to see
 * what is really stored. A typed reading returns an empty optional when the value is not of that
 * type, and maybe() turns this into an invalid QVariant that a table column can hold. The tests
 * that write share one settings file and stay apart by using different keys.
 */
#include "TestMain.h"
#include "Written.h"
#include "platform/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

using Ints = QList<qint32>;

// A value as QSettings reads it back from an INI file that holds `entry`.
QVariant readBack(const QTemporaryDir& dir, const QByteArray& entry)
{
    static int serial = 0;
    // The counter gives each call a path that QSettings has not read before.
    const QString path = dir.filePath(QStringLiteral("read-%1.conf").arg(++serial));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QVariant();
    // Keys in the `[General]` section are read without a group prefix, so the lookup below asks
    // for `value` and not `General/value`.
    file.write("[General]\n" + entry + "\n");
    file.close();
    return QSettings(path, QSettings::IniFormat).value(QStringLiteral("value"));
}

// What another process finds in our settings file: a private copy read by a
// QSettings that shares no cache with the store under test.
QVariant storedValue(const QString& key)
{
    static int serial = 0;
    // The process id keeps test programs running side by side apart, and the counter does the same
    // for calls within one program.
    const QString copy = QDir::temp().filePath(
        QStringLiteral("pipewick-defaults-copy-%1-%2.conf").arg(QCoreApplication::applicationPid()).arg(++serial));
    // QFile::copy() does not overwrite, so a leftover of the same name would make it fail.
    QFile::remove(copy);
    // Also the way out when no settings file has been written yet; the caller sees an invalid
    // value, the same as for a missing key.
    if (!QFile::copy(SettingsStore().fileName(), copy))
        return QVariant();
    const QVariant value = QSettings(copy, QSettings::IniFormat).value(key);
    QFile::remove(copy);
    return value;
}

template <typename T> QVariant maybe(const std::optional<T>& value)
{
    // An optional that holds an empty list still becomes a valid QVariant, so "an empty list" and
    // "not a list" stay different in the tables.
    return value ? QVariant::fromValue(*value) : QVariant();
}

} // namespace

class TestSettingsStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void settingsFileIsPipewickConfInConfigHome()
    {
        // The variable is read without the usual fallback to ~/.config, so the test environment
        // has to set it.
        const QString expected = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Pipewick/Pipewick.conf");
        QCOMPARE(SettingsStore().fileName(), expected);
        QCOMPARE(SettingsStore::filePath(), expected);
        QCOMPARE(SettingsStore::folder(), QFileInfo(expected).absolutePath());
    }

    void aLockFileNobodyHoldsIsRemoved_data()
    {
        QTest::addColumn<QByteArray>("contents");
        // Killed between making the file and writing its owner into it.
        QTest::newRow("empty") << QByteArray();
        // Laid out as QLockFile writes it: process id, application, host. The id lies far above
        // the largest that Linux hands out (4194304), so it cannot belong to a running process.
        QTest::newRow("owner long gone") << QByteArray("999999999\nPipewick\nsomehost\n");
    }

    void aLockFileNobodyHoldsIsRemoved()
    {
        QFETCH(QByteArray, contents);
        const QString lockPath = SettingsStore::filePath() + QStringLiteral(".lock");
        // This test may run before anything has been saved, when the folder does not exist yet.
        QDir().mkpath(SettingsStore::folder());
        QFile lock(lockPath);
        QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
        lock.write(contents);
        lock.close();

        QString error;
        QVERIFY2(SettingsStore::removeStaleLockFile(&error), qPrintable(error));
        QVERIFY(!QFile::exists(lockPath));
        QVERIFY(SettingsStore::removeStaleLockFile(&error)); // none at all is fine too
    }

    void aLockFileAWriterHoldsStays()
    {
        const QString lockPath = SettingsStore::filePath() + QStringLiteral(".lock");
        QDir().mkpath(SettingsStore::folder());
        // As QSettings takes it around a save.
        QLockFile writer(lockPath);
        QVERIFY(writer.tryLock());
        // Returns true although the file stays, so true does not mean that the lock file is gone.
        QVERIFY(SettingsStore::removeStaleLockFile());
        QVERIFY(QFile::exists(lockPath));
        writer.unlock();
        // QLockFile deletes its file on unlock, so a writer that ends normally leaves nothing to
        // clean up.
        QVERIFY(!QFile::exists(lockPath));
    }

    void typedReadingsOfIniValues_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QVariant>("text");
        QTest::addColumn<QVariant>("boolean");
        QTest::addColumn<QVariant>("data");
        QTest::addColumn<QVariant>("ints");

        const QVariant none;
        // Wraps the exact list type that maybe() produces, so that QCOMPARE compares like with
        // like.
        auto ints = [](Ints values) { return QVariant::fromValue(values); };
        auto text = [](const char* value) { return QVariant(QString::fromUtf8(value)); };

        QTest::newRow("true") << QByteArray("value=true") << text("true") << QVariant(true) << none << none;
        QTest::newRow("false") << QByteArray("value=false") << text("false") << QVariant(false) << none << none;
        QTest::newRow("yes is not a boolean") << QByteArray("value=yes") << text("yes") << none << none << none;
        QTest::newRow("TRUE is not a boolean") << QByteArray("value=TRUE") << text("TRUE") << none << none << none;
        // INI values without quotes or commas arrive as strings, so `1` reads both as text and as
        // a list of one integer. Only the lower-case words `true` and `false` count as booleans.
        QTest::newRow("1 is one integer, not a boolean")
            << QByteArray("value=1") << text("1") << none << none << ints({ 1 });
        // Without the C++ escapes, the file holds `value=@ByteArray([{\"a\":1}])`. QSettings
        // undoes the backslashes and returns a QByteArray, the one kind of value here that
        // toData() accepts.
        QTest::newRow("byte array") << QByteArray("value=@ByteArray([{\\\"a\\\":1}])") << none << none
                                    << QVariant(QByteArray("[{\"a\":1}]")) << none;
        QTest::newRow("plain text is not data") << QByteArray("value=[]") << text("[]") << none << none << none;
        // Unquoted commas make QSettings return a string list, which is why this row has no text
        // reading. The last element is the highest 32-bit integer.
        QTest::newRow("list of integers")
            << QByteArray("value=5, -7, 2147483647") << none << none << none << ints({ 5, -7, 2147483647 });
        QTest::newRow("lowest 32-bit integer")
            << QByteArray("value=-2147483648") << text("-2147483648") << none << none << ints({ INT32_MIN });
        // 2147483648 does not fit in 32 bits. It is refused rather than wrapped or clamped, and
        // the text reading still works.
        QTest::newRow("one past the highest")
            << QByteArray("value=2147483648") << text("2147483648") << none << none << none;
        // One element out of range spoils the whole list; the valid 1 is not returned alone.
        QTest::newRow("out-of-range element") << QByteArray("value=1, 99999999999") << none << none << none << none;
        QTest::newRow("mixed list") << QByteArray("value=1, two, 3") << none << none << none << none;
        QTest::newRow("fraction") << QByteArray("value=1.5") << text("1.5") << none << none << none;
        QTest::newRow("hex") << QByteArray("value=0x10") << text("0x10") << none << none << none;
        // The quotes keep the leading space, and the integer reading takes digits with an optional
        // minus sign but no white space.
        QTest::newRow("spaces around a number") << QByteArray("value=\" 7\"") << text(" 7") << none << none << none;
        // The quotes make the comma part of a single string, so a path like this is not split into
        // a list.
        QTest::newRow("quoted text with a comma")
            << QByteArray("value=\"/opt/a, b/cloudflared\"") << text("/opt/a, b/cloudflared") << none << none << none;
        // `@Invalid()` is how QSettings writes an empty string list. It reads back as an invalid
        // QVariant, just as a missing key does, so both this row and the next give an empty list
        // of integers but no text, boolean or data.
        QTest::newRow("empty list") << QByteArray("value=@Invalid()") << none << none << none << ints({});
        QTest::newRow("no entry") << QByteArray("other=1") << none << none << none << ints({});
    }

    void typedReadingsOfIniValues()
    {
        QFETCH(QByteArray, entry);
        QFETCH(QVariant, text);
        QFETCH(QVariant, boolean);
        QFETCH(QVariant, data);
        QFETCH(QVariant, ints);

        QTemporaryDir dir;
        const QVariant value = readBack(dir, entry);
        QCOMPARE(maybe(SettingsStore::toText(value)), text);
        QCOMPARE(maybe(SettingsStore::toBoolean(value)), boolean);
        QCOMPARE(maybe(SettingsStore::toData(value)), data);
        QCOMPARE(maybe(SettingsStore::toInt32Array(value)), ints);
    }

    void integerArraysReadBackAsWritten_data()
    {
        QTest::addColumn<Ints>("values");
        QTest::newRow("empty") << Ints {};
        // QSettings reads a list of one string back as a plain string, so this length takes
        // another way through the reading than longer lists do.
        QTest::newRow("one element") << Ints { 4242 };
        QTest::newRow("several, with a duplicate and negatives") << Ints { 12, -5, 12, INT32_MIN, INT32_MAX };
    }

    void integerArraysReadBackAsWritten()
    {
        QFETCH(Ints, values);
        SettingsStore store;
        expectWritten(store.setInt32Array(QStringLiteral("pids"), values));
        // Compared twice: first with what is on disk, then with what the store itself reports.
        QCOMPARE(SettingsStore::toInt32Array(storedValue(QStringLiteral("pids"))), values);
        QCOMPARE(store.int32Array(QStringLiteral("pids")), values);
    }

    void textBooleanAndDataReadBackAsWritten()
    {
        // Comma, equals sign and quotes all have a meaning in INI syntax and have to be escaped to
        // come back unchanged.
        const QString path = QStringLiteral("/opt/odd, path/=\"quoted\"/cloudflared");
        // Ends in a line feed and a single backslash, which would break the line or swallow what
        // follows if written raw.
        const QByteArray json = QByteArrayLiteral("[{\"id\":\"X\",\"name\":\"a, b = c\"}]\n\\");
        {
            // The store is destroyed at the end of this block, so the checks below depend on the
            // file alone.
            SettingsStore store;
            expectWritten(store.setText(QStringLiteral("path"), path));
            expectWritten(store.setBoolean(QStringLiteral("flag"), false));
            expectWritten(store.setData(QStringLiteral("blob"), json));
        }
        QCOMPARE(SettingsStore::toText(storedValue(QStringLiteral("path"))), path);
        QCOMPARE(SettingsStore::toBoolean(storedValue(QStringLiteral("flag"))), false);
        QCOMPARE(SettingsStore::toData(storedValue(QStringLiteral("blob"))), json);
    }

    void removeTakesTheKeyOffDisk()
    {
        SettingsStore store;
        expectWritten(store.setText(QStringLiteral("gone"), QStringLiteral("soon")));
        // Shows that the key did reach the disk, without which its absence after remove() would
        // prove nothing.
        QVERIFY(storedValue(QStringLiteral("gone")).isValid());
        expectWritten(store.remove(QStringLiteral("gone")));
        QVERIFY(!storedValue(QStringLiteral("gone")).isValid());
        QVERIFY(!store.contains(QStringLiteral("gone")));
    }
};

PIPEWICK_TEST_MAIN_CORE(TestSettingsStore)
#include "TestSettingsStore.moc"
