#pragma once
#include "tests/support/scripted_prompts.h"
#include "orvane/platform/secret_store.h"
#include "orvane/platform/desktop_opener.h"
#include "orvane/platform/clock.h"

#include <QTemporaryDir>
#include <QString>
#include <QUrl>
#include <QList>
#include <gtest/gtest.h>
#include <memory>

#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '[' << l.join(", ").toStdString() << ']';
}

namespace orvane::test {

// The id every test process gives its PC (pc_id): a helper process is this
// PC unless a test gives it another.
inline constexpr const char* kTestPcId = "test-pc";

// Installed once per process.
class GlobalEnv : public testing::Environment {
public:
    void SetUp() override;
};

class RecordingOpener : public DesktopOpener {
public:
    bool open_url(const QUrl& url) override {
        opened << url;
        return true;
    }
    QList<QUrl> opened;
};

class FixedClock : public Clock {
public:
    QDate date = QDate(2025, 6, 1);
    QDateTime time = QDateTime(QDate(2025, 6, 1), QTime(10, 0, 0));
    QDate today() const override { return date; }
    QDateTime now() const override { return time; }
};

// Base fixture: a temporary HOME (so ~/.orvane and ~/ridezare are private to
// the test), scripted prompts, a fresh in-memory secret store and a recording
// desktop opener. Everything is restored afterwards.
class TestEnv : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString home() const { return home_->path(); }
    // A path inside the temporary folder.
    QString path(const QString& rel) const { return home_->filePath(rel); }
    // Writes a file (parents created) and returns its path.
    QString write_file(const QString& rel, const QByteArray& bytes) const;
    // A new client file (parents created) whose settings hold the name and the
    // fiscal year (from January); returns its path.
    QString named_client(const QString& rel, const QString& name, int fiscal_year = 2025) const;

    ScriptedPrompts prompts;
    MemorySecretStore secrets{true};  // stands for a working keychain
    RecordingOpener opener;

private:
    std::unique_ptr<QTemporaryDir> home_;
    QByteArray old_home_;
    QByteArray old_api_key_;
    bool had_api_key_ = false;
};

}  // namespace orvane::test
