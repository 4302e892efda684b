/*
 * Looks a data file up folder by folder and returns the absolute path of the first regular file
 * found, with a folder named in ORVANE_DATA_DIR ahead of the others.
 */
#include "orvane/platform/data_files.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace orvane {

QString data_file_path(const QString& name) {
    QStringList dirs;
    const QString override_dir = qEnvironmentVariable("ORVANE_DATA_DIR");
    if (!override_dir.isEmpty()) dirs << override_dir;
    // The program's folder is known only once the application object exists; before that the
    // override alone is searched.
    if (QCoreApplication::instance()) {
        const QString app = QCoreApplication::applicationDirPath();
        dirs << app + "/../share/orvane" << app;
    }
    for (const QString& d : dirs) {
        QFileInfo fi(d + "/" + name);
        if (fi.isFile()) return fi.absoluteFilePath();
    }
    return {};
}

}  // namespace orvane
