#include "orvane/platform/error_log.h"
#include "orvane/ui/app.h"
#include "orvane/ui/main_window.h"

#include <QIcon>

int main(int argc, char** argv) {
    orvane::OrvaneApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvane"));
    const QString icon = orvane::icon_path();
    if (!icon.isEmpty()) QApplication::setWindowIcon(QIcon(icon));
    orvane::apply_theme(app);
    orvane::MainWindow win;
    win.show();
    return app.exec();
}
