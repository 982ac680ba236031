#pragma once

#include <QString>
#include <QStringList>

// Pipewick's and Qt's own translations for the user's language, from the
// .qm files the build makes out of translations/*.ts.
namespace Translations {

// Where Pipewick's .qm files are looked for, in this order:
// share/pipewick/translations beside the executable's bin/ (an install under
// any prefix, and the build tree, which has the same layout), then that
// folder under each XDG data folder.
QStringList folders();

// Installs, on the running application, Pipewick's translation for the first
// of `languages` (BCP 47 names, most wanted first, as QLocale::uiLanguages()
// gives them) that Pipewick speaks, and Qt's own translation for the same
// language. English is the source language: when it comes first, nothing is
// installed. Returns the language installed ("de"), empty when none. The
// translators belong to the application object and end with it.
QString install(const QStringList& languages, const QStringList& folders = Translations::folders());

// The same for the user's languages (LANGUAGE, LC_ALL, LC_MESSAGES, LANG, as
// Qt reads them).
QString installForUser();

} // namespace Translations
