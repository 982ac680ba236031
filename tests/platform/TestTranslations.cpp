// The translation loader: which language it installs for a list of wanted
// ones, Qt's own texts with it, and where it finds the .qm files.

#include "TestMain.h"
#include "platform/Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTranslator>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

const QString buildTreeFolder = QStringLiteral(PIPEWICK_QM_DIR);

// A text of Qt's own that its German translation has.
QString qtHelpOptionText()
{
    return QCoreApplication::translate("QCommandLineParser", "Displays help on commandline options.");
}

} // namespace

class TestTranslations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        // Translators belong to the application: each test starts in English.
        qDeleteAll(qApp->findChildren<QTranslator*>(Qt::FindDirectChildrenOnly));
    }

    void installsTheFirstLanguagePipewickSpeaks_data()
    {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<QString>("installed");
        QTest::newRow("German") << QStringList { u"de"_s } << u"de"_s;
        QTest::newRow("German of Austria falls back to German") << QStringList { u"de-AT"_s } << u"de"_s;
        QTest::newRow("with a script") << QStringList { u"de-Latn-DE"_s } << u"de"_s;
        QTest::newRow("a language without a translation is passed over")
            << QStringList { u"fr-FR"_s, u"fr"_s, u"de-DE"_s } << u"de"_s;
        QTest::newRow("English first stays English") << QStringList { u"en-US"_s, u"de"_s } << QString();
        QTest::newRow("plain English") << QStringList { u"en"_s } << QString();
        QTest::newRow("the C locale") << QStringList { u"C"_s } << QString();
        QTest::newRow("only languages without a translation") << QStringList { u"fr"_s, u"it"_s } << QString();
        QTest::newRow("none") << QStringList() << QString();
    }

    void installsTheFirstLanguagePipewickSpeaks()
    {
        QFETCH(QStringList, languages);
        QFETCH(QString, installed);
        QCOMPARE(Translations::install(languages, { buildTreeFolder }), installed);
        const QString stopped = QCoreApplication::translate("TunnelState", "Stopped");
        QCOMPARE(stopped, installed.isEmpty() ? u"Stopped"_s : u"Gestoppt"_s);
    }

    void installsQtsOwnTextsInTheSameLanguage()
    {
        const QString english = qtHelpOptionText();
        QCOMPARE(Translations::install({ u"de-DE"_s }, { buildTreeFolder }), u"de"_s);
        // From qt6-translations-l10n (scripts/install-deps).
        QVERIFY2(qtHelpOptionText() != english, "Qt's German translation (qtbase_de.qm) was not installed");
    }

    void findsTranslationsInTheDataFolders()
    {
        // Nothing beside this test program's folder; the user's data folder
        // (a temporary one here) holds a copy.
        const QString folder
            = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/pipewick/translations"_s;
        QVERIFY(QDir().mkpath(folder));
        QFile::remove(folder + u"/pipewick_de.qm"_s);
        QVERIFY(QFile::copy(buildTreeFolder + u"/pipewick_de.qm"_s, folder + u"/pipewick_de.qm"_s));
        QVERIFY(Translations::folders().contains(QDir::cleanPath(folder)));
        QCOMPARE(Translations::install({ u"de"_s }), u"de"_s);
    }

    void nothingFoundMeansEnglish()
    {
        QCOMPARE(Translations::install({ u"de"_s }, { QDir::tempPath() + u"/no-such-folder"_s }), QString());
        QCOMPARE(QCoreApplication::translate("TunnelState", "Stopped"), u"Stopped"_s);
    }
};

PIPEWICK_TEST_MAIN_CORE(TestTranslations)
#include "TestTranslations.moc"
