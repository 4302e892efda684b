#pragma once
// Qt's own texts (standard buttons, file dialogs, the overwrite question) in
// Japanese, beside the program's Japanese texts.
#include <QCoreApplication>
#include <QTranslator>

namespace orvane {

// Loads Qt's Japanese translations (qtbase_ja) into the application; the
// translator belongs to `app`. None when the file is not installed.
QTranslator* install_qt_translations(QCoreApplication& app);

}  // namespace orvane
