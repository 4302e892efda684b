// One main for every test executable: an offscreen QApplication, scripted
// prompts and an in-memory secret store, and a fresh HOME per test.
#include "tests/support/test_env.h"

#include "orvane/workspace/app.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
    testing::InitGoogleTest(&argc, argv);
    orvane::OrvaneApplication app(argc, argv);
    QApplication::setApplicationName("OrvaneTests");
    testing::AddGlobalTestEnvironment(new orvane::test::GlobalEnv);
    return RUN_ALL_TESTS();
}
