// The rule tab opens the two Korvid imports; the direct import proposes the
// first .mdb found below the home folder.
#include "orvane/core/db.h"
#include "orvane/workspace/korvid_import.h"
#include "orvane/workspace/korvid_mdb_import_dialog.h"
#include "orvane/tool/tool_window.h"
#include "tests/support/modal.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>

using namespace tabrel;

namespace {

// Clicks the two import buttons of a pattern view and checks which dialog answers. A handler for
// the next modal dialog is registered before the click; it inspects the dialog and rejects it, so
// that click() can return.
class KorvidWiringTest : public orvane::test::TestEnv {};

TEST_F(KorvidWiringTest, RuleTabButtonsOpenTheImports) {
    const QString db = path("c.db");
    orvane::init_db(db).close();
    // The decoys are an .mdb in a hidden folder and an .accdb one level nearer the top. Expecting
    // a/b/work.mdb shows that the search goes down more than one level, passes over hidden folders
    // and takes no other extension.
    write_file(".hidden/x.mdb", "x");
    write_file("a/b/work.mdb", "x");
    write_file("a/work.accdb", "x");
    _TabrelPatternView view(db);
    QString shown;
    orvane::test::on_next_modal([&](QDialog* d) {
        auto* k = qobject_cast<KorvidMdbImportDialog*>(d);
        ASSERT_NE(k, nullptr);
        shown = k->path_label->text();
        d->reject();
    });
    QPushButton* direct = nullptr;
    QPushButton* journal = nullptr;
    for (QPushButton* b : view.findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("🗄 KORVIDから直接取込")) direct = b;
        if (b->text() == QStringLiteral("📥 仕訳設定を取込")) journal = b;
    }
    ASSERT_TRUE(direct && journal);
    direct->click();
    EXPECT_EQ(shown, path("a/b/work.mdb"));
    bool opened = false;
    orvane::test::on_next_modal([&](QDialog* d) {
        opened = qobject_cast<KorvidImportDialog*>(d) != nullptr;
        d->reject();
    });
    journal->click();
    EXPECT_TRUE(opened);
}

}  // namespace
