/*
 * Builds and prepares the application object, then hands run_window a factory for the main window.
 */
#include "orvane/workspace/app.h"
#include "orvane/ui/main_window.h"

int main(int argc, char** argv) {
    orvane::OrvaneApplication app(argc, argv);
    orvane::prepare_application(app, QStringLiteral("Orvane"));
    return orvane::run_window([] { return std::make_unique<orvane::MainWindow>(); });
}
