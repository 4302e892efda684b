#pragma once
// This test executable run again as a second process, to play a second copy
// of the program (or another PC) working on the same client at the same time.
#include <QList>
#include <QPair>
#include <QString>

class QProcess;

namespace orvane::test {

struct ChildRun {
    int exit_code = -1;  // -1: it did not end in time
    QString output;      // stdout and stderr together
};

// Runs only the named test (a helper that skips unless its variables are
// set), with the given environment variables added and without the sharding
// ones of this run, and waits for its end. Every test that starts this
// executable as a helper starts it here.
ChildRun run_helper_process(const QString& test_name, const QList<QPair<QString, QString>>& env,
                            int timeout_ms = 60000);

// Starts the named test of this executable in child, as above, without
// waiting: for a helper the test talks to while it runs.
void start_helper_process(QProcess& child, const QString& test_name, const QList<QPair<QString, QString>>& env);

}  // namespace orvane::test
