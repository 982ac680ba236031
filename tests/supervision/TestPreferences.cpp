/*
 * Runs the same checks over four preferences by way of a shared table. One test sets a value and
 * looks for it in the object, in the changed signal, in the settings file under its key and in a
 * second store built afterwards; the other blocks the writing and expects an error text, the old
 * value and no signal. Both take their rows from eachPreference() and reach the typed getters and
 * setters through valueOf() and set(). init() deletes the settings file before each row, so no row
 * sees what another one stored.
 */
#include "SettingsFile.h"
#include "TestMain.h"
#include "UnwritableSettings.h"
#include "Written.h"
#include "platform/SettingsStore.h"
#include "supervision/Preferences.h"

#include <QFile>
#include <QSignalSpy>

using namespace Qt::Literals::StringLiterals;

using Preference = Preferences::Preference;

namespace {

// Puts the typed getters behind one QVariant, so that a path and a switch can be compared by the
// same test body.
QVariant valueOf(const Preferences& preferences, Preference preference)
{
    switch (preference) {
    case Preference::CloudflaredPath:
        return preferences.cloudflaredPath();
    case Preference::ShowInTaskBar:
        return preferences.showInTaskBar();
    case Preference::Notifications:
        return preferences.notificationsEnabled();
    case Preference::Restarts:
        return preferences.restartsTunnels();
    }
    return {};
}

// Counterpart of valueOf(): unpacks the variant to the type its setter takes and hands on the
// setter's result, where a string is the failure text and nullopt means written.
std::optional<QString> set(Preferences& preferences, Preference preference, const QVariant& value)
{
    switch (preference) {
    case Preference::CloudflaredPath:
        return preferences.setCloudflaredPath(value.toString());
    case Preference::ShowInTaskBar:
        return preferences.setShowInTaskBar(value.toBool());
    case Preference::Notifications:
        return preferences.setNotificationsEnabled(value.toBool());
    case Preference::Restarts:
        return preferences.setRestartsTunnels(value.toBool());
    }
    // A preference without a case would come out as a success here; the comparison through
    // valueOf() is what would then fail.
    return std::nullopt;
}

// What a fresh launch reads.
QVariant launchValue(Preference preference)
{
    // A store of its own, built at the time of the call, so the value has to come from what was
    // saved and not from the object under test.
    SettingsStore settings;
    return valueOf(Preferences(settings), preference);
}

} // namespace

class TestPreferences : public QObject
{
    Q_OBJECT

    static void eachPreference()
    {
        QTest::addColumn<Preference>("preference");
        QTest::addColumn<QString>("key");
        // Has to differ from the preference's default, as the failing-write test first checks; a
        // row equal to it could not tell a kept value from a written one.
        QTest::addColumn<QVariant>("changed");

        QTest::newRow("cloudflared path")
            << Preference::CloudflaredPath << u"cloudflaredPath"_s << QVariant(u"/opt/cloudflared/bin/cloudflared"_s);
        // The switches are all on unless stored off.
        QTest::newRow("task bar") << Preference::ShowInTaskBar << u"showsInDock"_s << QVariant(false);
        QTest::newRow("notifications") << Preference::Notifications << u"notifications"_s << QVariant(false);
        QTest::newRow("restarts") << Preference::Restarts << u"restartTunnels"_s << QVariant(false);
    }

private Q_SLOTS:
    void init() { QFile::remove(SettingsFile::path()); }

    void storedUnderItsKeyAndAnnounced_data() { eachPreference(); }
    void storedUnderItsKeyAndAnnounced()
    {
        QFETCH(Preference, preference);
        QFETCH(QString, key);
        QFETCH(QVariant, changed);
        SettingsStore settings;
        Preferences preferences(settings);
        QSignalSpy announced(&preferences, &Preferences::changed);

        expectWritten(set(preferences, preference, changed));
        QCOMPARE(valueOf(preferences, preference), changed);
        QCOMPARE(announced.count(), 1);
        QCOMPARE(announced.first().first().value<Preference>(), preference);
        // Text on both sides lets a stored bool and a stored string "false" count as the same.
        QCOMPARE(SettingsFile::storedValue(key).toString(), changed.toString());
        QCOMPARE(launchValue(preference), changed);

        // The same value again is one more stored assignment.
        expectWritten(set(preferences, preference, changed));
        QCOMPARE(announced.count(), 2);
    }

    void keepsTheStoredValueWhenItCannotWrite_data() { eachPreference(); }
    void keepsTheStoredValueWhenItCannotWrite()
    {
        QFETCH(Preference, preference);
        QFETCH(QVariant, changed);
        SettingsStore settings;
        Preferences preferences(settings);
        const QVariant before = valueOf(preferences, preference);
        QVERIFY(before != changed);
        QSignalSpy announced(&preferences, &Preferences::changed);
        UnwritableSettings unwritable;
        // Ends the row here if the block did not take hold; the set below would then succeed and
        // say nothing about how failures are handled.
        QVERIFY(unwritable.isBlocked());

        const std::optional<QString> failure = set(preferences, preference, changed);
        QVERIFY(failure);
        // Only the prefix with the file's path is fixed; the reason that follows may vary.
        QVERIFY2(
            failure->startsWith(u"Could not save settings: "_s + SettingsFile::path() + u": "_s), qPrintable(*failure));
        QCOMPARE(valueOf(preferences, preference), before);
        QCOMPARE(announced.count(), 0);

        // Once the folder is back, writing another preference stores that
        // one only: the failed value does not turn up after all.
        unwritable.restore();
        // The notifications row writes the restarts switch, the other three rows write
        // notifications. Both are on by default, so storing false is a real change.
        const Preference other
            = preference == Preference::Notifications ? Preference::Restarts : Preference::Notifications;
        expectWritten(set(preferences, other, false));
        QCOMPARE(launchValue(preference), before);
        QCOMPARE(launchValue(other), QVariant(false));
    }
};

PIPEWICK_TEST_MAIN_CORE(TestPreferences)
#include "TestPreferences.moc"
