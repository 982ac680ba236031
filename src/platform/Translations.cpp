#include "platform/Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTranslator>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString subfolder = u"pipewick/translations"_s;

bool isSourceLanguage(const QString& language)
{
    // "C" and "POSIX" stand for no language at all, which is English here.
    return language == u"C"_s || language == u"POSIX"_s || language == u"en"_s || language.startsWith(u"en_"_s);
}

// Loads `base` + "_" + `language` from `folder`, falling back from de_AT to de
// as QTranslator does, and installs it. Returns the language of the file.
QString installFile(const QString& base, const QString& language, const QString& folder)
{
    auto translator = std::make_unique<QTranslator>();
    // The bare base name ("pipewick.qm") is the last fallback QTranslator
    // tries; a file without a language does not count.
    if (!translator->load(base + u'_' + language, folder) || translator->language().isEmpty()
        || !QCoreApplication::installTranslator(translator.get()))
        return QString();
    QTranslator* installed = translator.release();
    installed->setParent(QCoreApplication::instance());
    return installed->language();
}

} // namespace

QStringList Translations::folders()
{
    QStringList result;
    const QString beside = QDir::cleanPath(QCoreApplication::applicationDirPath() + u"/../share/"_s + subfolder);
    if (QFileInfo(beside).isDir())
        result.append(beside);
    for (const QString& found :
        QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, subfolder, QStandardPaths::LocateDirectory)) {
        const QString folder = QDir::cleanPath(found);
        if (!result.contains(folder))
            result.append(folder);
    }
    return result;
}

QString Translations::install(const QStringList& languages, const QStringList& folders)
{
    if (!QCoreApplication::instance())
        return QString();
    for (const QString& wanted : languages) {
        const QString language = QString(wanted).replace(u'-', u'_');
        if (isSourceLanguage(language))
            return QString();
        for (const QString& folder : folders) {
            const QString installed = installFile(u"pipewick"_s, language, folder);
            if (installed.isEmpty())
                continue;
            // Qt's own dialogs, buttons and --help in the same language; left
            // in English when qt6-translations-l10n is not installed.
            installFile(u"qtbase"_s, language, QLibraryInfo::path(QLibraryInfo::TranslationsPath));
            return installed;
        }
    }
    return QString();
}

QString Translations::installForUser()
{
    return install(QLocale().uiLanguages());
}
