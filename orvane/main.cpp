#include "orvane/platform/error_log.h"
#include "orvane/ui/app.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/qt_translations.h"

#include <QIcon>
#include <exception>

int main(int argc, char** argv) {
    orvane::OrvaneApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvane"));
    orvane::install_qt_translations(app);
    const QString icon = orvane::icon_path();
    if (!icon.isEmpty()) QApplication::setWindowIcon(QIcon(icon));
    orvane::apply_theme(app);
    try {
        orvane::MainWindow win;
        win.show();
        return app.exec();
    } catch (const std::exception& e) {
        orvane::append_error_report(orvane::describe_exception(e));
    } catch (...) {
        orvane::append_error_report(orvane::describe_unknown_exception());
    }
    return 1;
}
