#pragma once
// Qt's own texts (the standard buttons, the file and print dialogs) in the user's language.
#include <QLocale>
#include <QString>

#include "platform/base/export.h"

namespace ql::forms {

// Where Qt keeps its translation files (QLibraryInfo's translations folder).
QLP_API QString qtTranslationsFolder();

// Loads Qt's translations of its own texts for locale from folder and installs them in the running
// application, in place of those an earlier call installed; true when a translation file for the
// locale was found and installed. Without one, or without a QCoreApplication, nothing changes and
// the answer is false.
QLP_API bool installQtTranslations(const QLocale& locale = QLocale::system(),
                                   const QString& folder = qtTranslationsFolder());

} // namespace ql::forms
