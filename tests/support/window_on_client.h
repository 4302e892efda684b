#pragma once
// The main window on a fresh client 田中商店, the start of most window tests.
#include "orvane/platform/sqlite_db.h"
#include "orvane/ui/main_window.h"
#include "tests/support/test_env.h"

#include <memory>

namespace orvane::test {

class WindowOnClient : public TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        db = named_client("clients/a.db", QStringLiteral("田中商店"));
        w = std::make_unique<MainWindow>();
        w->open_db(db);
        prompts.clear();
    }
    void TearDown() override {
        w.reset();
        TestEnv::TearDown();
    }
    sql::Database con() { return sql::Database::open(db, sql::OpenMode::ReadWrite); }

    QString db;
    std::unique_ptr<MainWindow> w;
};

}  // namespace orvane::test
