// One main for every test executable: an offscreen QApplication, scripted
// prompts and an in-memory secret store, and a fresh HOME per test.
#include "tests/support/test_env.h"

#include "orvane/workspace/app.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
    testing::InitGoogleTest(&argc, argv);
    // The program quits at once (quick_exit) when a worker will not stop in
    // time; in a test that would end the run, and be taken for a success.
    std::at_quick_exit([] {
        std::fputs("[  FAILED  ] quick_exit: the program gave up waiting for a worker that did not stop\n", stderr);
        std::fflush(stderr);
        std::_Exit(1);
    });
    orvane::OrvaneApplication app(argc, argv);
    QApplication::setApplicationName("OrvaneTests");
    testing::AddGlobalTestEnvironment(new orvane::test::GlobalEnv);
    return RUN_ALL_TESTS();
}
