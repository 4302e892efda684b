// The conversion tool on its own: the same application set-up as the main
// program, with the package's window.
#include "orvane/tool/tool_window.h"
#include "orvane/workspace/app.h"

int main(int argc, char** argv) {
    orvane::OrvaneApplication app(argc, argv);
    orvane::prepare_application(app, QStringLiteral("Pelmik"));
    return orvane::run_window([] { return std::make_unique<tabrel::MainWindow>(); });
}
