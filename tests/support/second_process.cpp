/*
 * Starts the running test executable again with a filter for one test and an adjusted copy of this
 * process's environment. The waiting form builds on the plain start and turns the child's end into
 * an exit code and its output.
 */
#include "tests/support/second_process.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

namespace orvane::test {

void start_helper_process(QProcess& child, const QString& test_name, const QList<QPair<QString, QString>>& env) {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // A sharded parent's shard would leave the child's one test to another
    // shard: the child would run nothing and still end with 0.
    for (const char* name : {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_STATUS_FILE"})
        e.remove(QString::fromLatin1(name));
    // Added after the removal, so a caller's value replaces an inherited one.
    for (const auto& [name, value] : env) e.insert(name, value);
    child.setProcessEnvironment(e);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + test_name});
}

ChildRun run_helper_process(const QString& test_name, const QList<QPair<QString, QString>>& env, int timeout_ms) {
    QProcess child;
    start_helper_process(child, test_name, env);
    ChildRun run;
    // False also when the child could not be started; exit_code then stays -1, as it does after a
    // crash.
    if (!child.waitForFinished(timeout_ms)) {
        child.kill();
        // Lets the killed child end before its output is read and the QProcess is destroyed.
        child.waitForFinished(5000);
    } else if (child.exitStatus() == QProcess::NormalExit) {
        run.exit_code = child.exitCode();
    }
    run.output = QString::fromUtf8(child.readAll());
    return run;
}

}  // namespace orvane::test
