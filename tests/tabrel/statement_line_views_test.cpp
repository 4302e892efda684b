// Statement lines in the views: an account set on a side that had none
// brings its own tax, a rule registered from a line keeps that line's
// direction, and an unconverted line says why it is unconverted.
#include "orvane/core/db.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/csv_reader.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/excel_importer_worker.h"
#include "orvane/tabrel/package_writer.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "orvane/workspace/shiwake_editor.h"
#include "orvane/workspace/unconv_list_view.h"
#include "orvane/platform/clock.h"
#include "tests/support/modal.h"
#include "tests/support/test_env.h"

#include <QComboBox>
#include <QFile>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <functional>

using orvane::sql::Database;
using namespace tabrel;

namespace {

class StatementLineViewsTest : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        orvane::set_clock(&clock_);
        Database db = orvane::init_db(db_path());
        db.exec("INSERT OR IGNORE INTO mst_kamoku(kanjo_name, taishaku_kubun, default_zei, display_order, is_valid) VALUES"
                " ('売上高', '収益', '課税売上', 90, 1), ('雑収入', '収益', '課税売上', 91, 1),"
                " ('外注費', '費用', '課税仕入', 92, 1);"
                // A bank (1) and a card read from one signed column, credited by its uses (2).
                "INSERT INTO pat_sheet(id, name, nyukin_kari_kanjo, syukin_kasi_kanjo) VALUES (1, 'みどり', '普通預金', '普通預金');"
                "INSERT INTO pat_sheet(id, name, nyukin_kasi_kanjo) VALUES (2, 'カード', '未払金');");
    }
    void TearDown() override {
        orvane::set_clock(nullptr);
        TestEnv::TearDown();
    }
    QString db_path() const { return path("client.db"); }

    struct Ln {
        const char* kari = "";
        const char* kasi = "";
        const char* kari_zei = "対象外";
        const char* kasi_zei = "対象外";
        const char* tekiyo = "";
        const char* status = "unconv";
        double kingaku = 55000;
        qint64 pat = 1;
    };
    qint64 add(const Ln& l) {
        Database db = Database::open(db_path());
        db.execute("INSERT INTO conv_shiwake(rawdata_hist_id, pat_sheet_id, status, kingaku, kari_kanjo_name, kasi_kanjo_name,"
                   " kari_zei_kubun, kasi_zei_kubun, tekiyo, shi_date, updated_at) VALUES(1, ?, ?, ?, ?, ?, ?, ?, ?, '2025/06/10', '')",
                   {l.pat, l.status, l.kingaku, l.kari, l.kasi, l.kari_zei, l.kasi_zei, l.tekiyo});
        return db.last_insert_id();
    }
    QString value(qint64 id, const char* col) {
        Database db = Database::open(db_path());
        return db.scalar(QStringLiteral("SELECT %1 FROM conv_shiwake WHERE id = ?").arg(col), {id}).toString();
    }
    static QPushButton* button(QWidget* w, const QString& text) {
        for (auto* b : w->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }
    static void select_rows(QAbstractItemView* v, const QList<int>& rows) {
        auto* sm = v->selectionModel();
        sm->clearSelection();
        for (int r : rows) sm->select(v->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // The package file's records, by description.
    QHash<QString, QStringList> exported() {
        const QString out = path("out.csv");
        YayoiCsvExporter(db_path(), {{"keiri_type", "zeinuki"}}).export_(out);
        QFile f(out);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        QHash<QString, QStringList> by;
        for (const auto& r : orvane::csv::parse(orvane::cp932::decode_strict(f.readAll()).value_or(QString()), ','))
            if (r.size() == 25) by.insert(r[16], QStringList(r.begin(), r.end()));
        return by;
    }

    orvane::test::FixedClock clock_;  // 2025-06-01
};

// A deposit stored as 普通預金 / (no account) with the purchase tax of a rule
// on its empty side (as lines stored before held it): whichever view the
// user sets 売上高 in, the sale's own tax comes with it, and the file says so.
TEST_F(StatementLineViewsTest, AnAccountSetOnAnEmptySideBringsItsOwnTax) {
    const struct Road {
        const char* name;
        const char* status;
        std::function<void()> set_account;
    } roads[] = {
        {"未変換（単一）", "unconv",
         [this] {
             UnconvListView v(db_path(), nullptr, 0);
             auto* m = v.grid()->model();
             ASSERT_TRUE(m->setData(m->index(0, 8), "売上高"));
             EXPECT_EQ(m->index(0, 10).data().toString(), "課税売上");
             select_rows(v.grid(), {0});
             orvane::test::on_next_modal([this](QDialog* d) { button(d, "スキップ")->click(); });
             button(&v, "変換確定")->click();
         }},
        {"変換済み, a cell", "ok",
         [this] {
             ShiwakaEditorView v(db_path());
             auto* m = v.grid()->model();
             ASSERT_TRUE(m->setData(m->index(0, 6), "売上高"));
         }},
        {"変換済み, 一括修正", "ok",
         [this] {
             ShiwakaEditorView v(db_path());
             select_rows(v.grid(), {0});
             orvane::test::on_next_modal([](QDialog* d) {
                 auto* dlg = qobject_cast<_BulkEditDialog*>(d);
                 ASSERT_NE(dlg, nullptr);
                 dlg->kasi_kanjo()->setText("売上高");
                 dlg->ok_button()->click();
             });
             button(&v, "一括修正")->click();
         }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        Database::open(db_path()).exec("DELETE FROM conv_shiwake");
        const qint64 id =
            add({.kari = "普通預金", .kasi_zei = "課税仕入", .tekiyo = "振込 ﾔﾏﾀﾞ", .status = road.status});
        road.set_account();
        EXPECT_EQ(value(id, "kasi_kanjo_name"), "売上高");
        EXPECT_EQ(value(id, "kasi_zei_kubun"), "課税売上");
        EXPECT_EQ(value(id, "kari_zei_kubun"), "対象外");
        prompts.clear();
        const QStringList r = exported().value("振込 ﾔﾏﾀﾞ");
        ASSERT_EQ(r.size(), 25);
        EXPECT_EQ(QStringList({r[4], r[7], r[8], r[10], r[13], r[14], r[15]}),
                  QStringList({"普通預金", "対象外", "55000", "売上高", "課税売上10%", "55000", "5000"}));
    }
}

// A side that already had an account keeps its tax when its account
// changes in a bulk edit; only the empty side takes the new account's.
TEST_F(StatementLineViewsTest, BulkEditGivesTheTaxOnlyToEmptySides) {
    const qint64 empty = add({.kari = "普通預金", .kasi_zei = "課税仕入", .tekiyo = "a", .status = "ok"});
    const qint64 held = add({.kari = "普通預金", .kasi = "雑収入", .kasi_zei = "非課売上", .tekiyo = "b", .status = "ok"});
    ShiwakaEditorView v(db_path());
    v.grid()->selectAll();
    orvane::test::on_next_modal([](QDialog* d) {
        auto* dlg = qobject_cast<_BulkEditDialog*>(d);
        dlg->kasi_kanjo()->setText("売上高");
        dlg->ok_button()->click();
    });
    button(&v, "一括修正")->click();
    EXPECT_EQ(value(empty, "kasi_zei_kubun"), "課税売上");
    EXPECT_EQ(value(held, "kasi_zei_kubun"), "非課売上");
    EXPECT_EQ(value(held, "kasi_kanjo_name"), "売上高");
}

// A rule registered from a line is saved with that line's direction and
// converts only the open lines of that direction; the question counts them.
TEST_F(StatementLineViewsTest, ARegisteredRuleKeepsTheDirectionOfItsLine) {
    const struct Case {
        const char* name;
        bool checklist;  // registered after 変換確定, else with 📋 ルール登録
        Ln from;
        const char* direction;
        int question;  // lines the form's question counts; -1 for the checklist
    } cases[] = {
        {"a bank withdrawal", false, {.kari = "消耗品費", .kasi = "普通預金", .tekiyo = "ｱｽｸﾙ"}, "syukin", 2},
        {"a bank deposit", true, {.kari = "普通預金", .kasi = "雑収入", .tekiyo = "ｱｽｸﾙ"}, "nyukin", -1},
        {"a card use on the credit", false, {.kari = "消耗品費", .kasi = "未払金", .tekiyo = "ｱｽｸﾙ", .pat = 2}, "nyukin", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Database::open(db_path()).exec("DELETE FROM conv_shiwake; DELETE FROM tekiyo_rule");
        prompts.clear();
        const qint64 from = add(c.from);
        // Another open line of each direction of the same payee.
        const bool same_is_debit = QByteArray(c.direction) == (c.from.pat == 1 ? "nyukin" : "syukin");
        const char* own = c.from.pat == 1 ? "普通預金" : "未払金";
        const qint64 same = add(same_is_debit ? Ln{.kari = own, .tekiyo = "ｱｽｸﾙ 2", .kingaku = 2345, .pat = c.from.pat}
                                              : Ln{.kasi = own, .tekiyo = "ｱｽｸﾙ 2", .kingaku = 2345, .pat = c.from.pat});
        const qint64 other = add(same_is_debit ? Ln{.kasi = own, .tekiyo = "ｱｽｸﾙ 3", .kingaku = 2345, .pat = c.from.pat}
                                               : Ln{.kari = own, .tekiyo = "ｱｽｸﾙ 3", .kingaku = 2345, .pat = c.from.pat});
        UnconvListView v(db_path(), nullptr, 0);
        select_rows(v.grid(), {0});
        if (c.checklist) {
            orvane::test::on_next_modal([this](QDialog* d) { button(d, "✅  選択したものを登録")->click(); });
            button(&v, "変換確定")->click();
        } else {
            QString shown;
            orvane::test::on_next_modal([&](QDialog* d) {
                shown = d->findChild<QComboBox*>("direction_combo")->currentData().toString();
                button(d, "登録")->click();
            });
            prompts.answer(true);
            button(&v, "📋 ルール登録")->click();
            EXPECT_EQ(shown, c.direction);
            EXPECT_TRUE(prompts.texts().contains(QStringLiteral("このルールに一致する未変換行が %1 件あります。\n"
                                                                "今すぐ仕訳を適用して「変換済み」にしますか？")
                                                     .arg(c.question)))
                << prompts.texts().join('|').toStdString();
        }
        const QList<TekiyoRule> rules = TekiyoRuleRepository(db_path()).load_all();
        ASSERT_EQ(rules.size(), 1);
        EXPECT_EQ(rules[0].direction, c.direction);
        EXPECT_EQ(value(from, "status"), "ok");
        EXPECT_EQ(value(same, "status"), "ok");
        // The line of the other direction keeps its accounts and stays open.
        EXPECT_EQ(value(other, "status"), "unconv");
        EXPECT_EQ(value(other, "kari_kanjo_name") + "/" + value(other, "kasi_kanjo_name"),
                  same_is_debit ? QStringLiteral("/%1").arg(own) : QStringLiteral("%1/").arg(own));
    }
}

// The reason an import gives an unconverted line stays with it and shows on
// its row of 未変換.
TEST_F(StatementLineViewsTest, AnUnconvertedLineShowsWhyItIsUnconverted) {
    ImportResult r;
    r.filename = "s.csv";
    r.loaded_at = "2025/06/27 10:00:00";
    ShiwakeLine l;
    l.shi_date = QDate(2025, 6, 27);
    l.kasi_kanjo_name = "普通預金";
    l.kingaku = 10001;
    l.tekiyo = "ﾃﾞﾝｷﾀﾞｲ";
    l.status = "unconv";
    l.unconv_reason = compound_over_reason("家事按分");
    ShiwakeLine plain = l;
    plain.unconv_reason.clear();
    plain.tekiyo = "ATM";
    r.shiwake_lines = QList<ShiwakeLine>{l, plain};
    ImportSaver(db_path()).save(r, 1);
    UnconvListView v(db_path(), nullptr, 0);
    auto* m = v.grid()->model();
    ASSERT_EQ(m->rowCount(), 2);
    for (int c : {4, 11})
        EXPECT_EQ(m->index(0, c).data(Qt::ToolTipRole).toString(), "複合ルール「家事按分」の金額が明細の金額を超えます");
    EXPECT_EQ(m->index(0, 11).data().toString(), "未変換");
    EXPECT_TRUE(m->index(1, 4).data(Qt::ToolTipRole).toString().isEmpty());
}

// The current line's bold "▶ n" fits its column also past the ninth line.
TEST_F(StatementLineViewsTest, TheCurrentLineMarkerFitsItsColumn) {
    for (int i = 0; i < 12; ++i) add({.kasi = "普通預金", .tekiyo = "ATM"});
    UnconvListView v(db_path(), nullptr, 0);
    v.resize(1200, 600);
    v.show();
    QTableView* g = v.grid();
    ASSERT_EQ(g->model()->rowCount(), 12);
    select_rows(g, {11});
    ASSERT_EQ(g->model()->index(11, 0).data().toString(), "▶ 12");
    g->scrollTo(g->model()->index(11, 0));
    const int shown = g->columnWidth(0);
    g->resizeColumnToContents(0);  // the width the style needs for what the column holds
    EXPECT_GE(shown, g->columnWidth(0));
}

}  // namespace
