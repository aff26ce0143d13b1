#include "platform/forms/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

#include "platform/base/neverdestroyed.h"

namespace ql::forms {

QString qtTranslationsFolder()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

bool installQtTranslations(const QLocale& locale, const QString& folder)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return false;
    // One translator of ours at a time: a later call replaces it.
    static NeverDestroyed<QPointer<QTranslator>> installed;
    auto* translator = new QTranslator(application);
    // "qt" pulls in qtbase and the other modules' files that Qt ships for the language.
    if (!translator->load(locale, QStringLiteral("qt"), QStringLiteral("_"), folder) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    if (*installed)
        QCoreApplication::removeTranslator(*installed);
    delete installed->data();
    *installed = translator;
    return true;
}

} // namespace ql::forms
