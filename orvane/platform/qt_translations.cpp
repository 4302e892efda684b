/*
 * Looks for Qt's Japanese texts in the translations folder beside the program, then in Qt's own
 * folder, and installs the first that loads.
 */
#include "orvane/platform/qt_translations.h"

#include <QDir>
#include <QLibraryInfo>
#include <QLocale>

namespace orvane {

QTranslator* install_qt_translations(QCoreApplication& app) {
    // The program speaks Japanese whatever the desktop's language.
    const QLocale ja(QLocale::Japanese, QLocale::Japan);
    const QStringList dirs{QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    for (const QString& dir : dirs) {
        auto* t = new QTranslator(&app);
        if (t->load(ja, QStringLiteral("qtbase"), QStringLiteral("_"), dir) && QCoreApplication::installTranslator(t))
            return t;
        // Deleted at once, so that a failed try does not stay with app until it ends.
        delete t;
    }
    return nullptr;
}

}  // namespace orvane
