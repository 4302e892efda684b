// Korvid work databases: readers over rows written in the test, the writers
// into a client database, and the import dialog driven through its buttons.
#include "orvane/core/db.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tool/package_client_settings_dialog.h"
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/tabrel/korvid_mdb_import.h"
#include "orvane/workspace/korvid_mdb_import_dialog.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "tests/support/fake_jet.h"
#include "tests/support/test_env.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QThread>

using namespace tabrel;
using R = orvane::test::FakeJetBackend;

namespace {

// The reader over a shared fake, so the test can keep filling it.
class Shared : public orvane::jet::Backend {
public:
    // KorvidMdbReader takes sole ownership of its backend, so it is given this thin wrapper while
    // the fake itself stays shared with the test.
    explicit Shared(std::shared_ptr<R> b) : b_(std::move(b)) {}
    // Nothing is cached here: each read goes to the fake, so rows changed after the reader was
    // made are seen by its next call.
    orvane::jet::Rows read_table(const QString& t) override { return b_->read_table(t); }
    QStringList list_tables() override { return b_->list_tables(); }

private:
    std::shared_ptr<R> b_;
};

// The same, telling when the reader it serves is done with it.
class Ending : public Shared {
public:
    // The semaphore is shared because the reader may outlive the dialog that started it.
    Ending(std::shared_ptr<R> b, std::shared_ptr<QSemaphore> ended) : Shared(std::move(b)), ended_(std::move(ended)) {}
    // Runs when the reader lets go of its backend, which makes it a sign that the read is over
    // even when no dialog is left to ask.
    ~Ending() override { ended_->release(); }

private:
    std::shared_ptr<QSemaphore> ended_;
};

// SetUp leaves the fake unfilled; a test calls work_db() for the full set of tables and may then
// replace single ones. Readers and dialogs reach the same fake through Shared, and the writers
// work on the file in db.
class KorvidTest : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        fake = std::make_shared<R>();
        db = path("client.db");
        orvane::init_db(db).close();
    }
    // The file name is a mere label here, since the rows come from the fake.
    KorvidMdbReader reader() { return KorvidMdbReader("w.mdb", std::make_unique<Shared>(fake)); }
    // Fills the tables with rows that pass and rows that must fall out, so the counts expected in
    // the tests depend on this data; a row added here changes them.
    void work_db() {
        auto k = [](const char* name, const char* lv, const char* parent, const char* valid = "1", const char* zei = "") {
            return R::row({{"su_KanjoName", name}, {"s_KaisoLevel", lv}, {"s_OyaName", parent}, {"s_Valid", valid},
                           {"su_ZeiKubunName", zei}, {"dsp_odr", "3"}});
        };
        // Five of these eight rows are accounts: the two bracketed headings and the invalid 休止
        // fall out. 消耗品費 finds its class by climbing over 経費 to [販売管理費]. ループA and ループB name each
        // other as parent, so the climb must notice a circle and end with no class. [謎] is a
        // heading without a known class.
        fake->tables["mst_kamoku"] = {k("[販売管理費]", "1", ""), k("経費", "4", "[販売管理費]"), k("消耗品費", "5", "経費", "True", "課対仕入"),
                                      k("ループA", "5", "ループB"), k("ループB", "4", "ループA"), k("休止", "5", "経費", "0"),
                                      k("[謎]", "1", ""), k("謎科目", "4", "[謎]")};
        // An s_Valid of -1 counts as true and an empty dsp_odr is accepted.
        fake->tables["mst_hojo_kamoku"] = {R::row({{"su_HojoName", "本店"}, {"su_KanjoName", "消耗品費"}, {"s_Valid", "-1"}, {"dsp_odr", ""}}),
                                           R::row({{"su_HojoName", "迷子"}, {"su_KanjoName", "ない科目"}, {"s_Valid", "1"}, {"dsp_odr", "2"}})};
        auto t = [](const char* kw, const char* kari, const char* hojo, const char* kasi, const char* kz, const char* sz) {
            return R::row({{"KsRepO1", kw}, {"KariKanjoName", kari}, {"KariHojoName", hojo}, {"KasiKanjoName", kasi},
                           {"KariZeiKubun", kz}, {"KasiZeiKubun", sz}});
        };
        // The first two rows differ by the blank after 本店 and must fall together. The third
        // keyword has 50 characters, to be cut to 40. The bytes behind its constData() live until
        // the whole assignment ends, so the pointer is still good inside t().
        fake->tables["mst_conv_target_list"] = {t("アマゾン", "消耗品費", "本店", "現金", "課対仕入", "対象外"),
                                                t("アマゾン", "消耗品費", "本店 ", "現金", "課対仕入", "対象外"),
                                                t(QString(50, QChar(u'長')).toUtf8().constData(), "雑費", "", "", "", "")};
        // KariInfo3 is left empty, so the keys come from KariInfo1.
        auto c = [](const char* info, const char* kari) {
            return R::row({{"KariInfo3", ""}, {"KariInfo1", info}, {"KariKanjoName", kari}, {"KasiKanjoName", "普通預金"}});
        };
        // The first three descriptions all clean to ｺﾝﾋﾞﾆ, two for 消耗品費 and one for 会議費. The
        // bracketed text and the single letter give no key.
        fake->tables["conv_main"] = {c("ｺﾝﾋﾞﾆ 123456", "消耗品費"), c("ｺﾝﾋﾞﾆ", "消耗品費"), c("ｺﾝﾋﾞﾆ ￥500", "会議費"),
                                     c("【特売】", "雑費"), c("X", "雑費")};
        // The company has no field of its own in this row. Its name is cut from y_data_filename by
        // dropping the folder, the bracketed period and the extension.
        fake->tables["mst_config"] = {R::row({{"p_kazei_type", "2.0"}, {"p_keiri_type", "2"}, {"p_kani_kubun_type", "5"},
                                              {"start_date", "04/01/24 00:00:00"}, {"end_date", "03/31/25 00:00:00"},
                                              {"kessanki", "7"}, {"y_data_filename", "C:\\Yayoi\\山田商店(R6.4-R7.3).KD24"}})};
        // Sheet 1 has a bank detail row, sheet 2 a general one and sheet 3 neither; the last must
        // still come out as a pattern, with no columns.
        fake->tables["mst_pat_sheet"] = {R::row({{"pid", "1"}, {"RegistName", "みずほ"}}), R::row({{"pid", "2"}, {"RegistName", "カード"}}),
                                         R::row({{"pid", "3"}, {"RegistName", "空"}})};
        // Both date columns are given, so that the test can see MeisaiDateCol win over KanjobiCol.
        fake->tables["mst_pat_bank_detail"] = {R::row({{"mst_pat_sheet_pid", "1"}, {"MeisaiDateCol", "0"}, {"KanjobiCol", "1"},
                                                       {"MeisaiNyukinCol", "3"}, {"MeisaiSyukinCol", "2"}, {"Info1Col", "4"},
                                                       {"ShiKanjoName", "普通預金"}, {"ShiHojoName", "みずほ"}, {"MultiMeisaiStartIndex", "2"}})};
        fake->tables["mst_pat_general_detail"] = {R::row({{"pid", "5"}, {"mst_pat_sheet_pid", "2"}, {"detail_type", "1"},
                                                          {"KsKanjoName", "未払金"}, {"KrKingakuCol", "3"}, {"KrE1Col", "1"}, {"MeiStartIdx", ""}})};
    }
    std::shared_ptr<R> fake;
    QString db;
};

// Keys proposed from the journals by the one rule of rule keys: a generic
// head is never a key alone (it takes the next word), and a key of several
// counterparts is not registered unasked.
TEST_F(KorvidTest, KeysFromTheJournalsFollowTheOneRuleOfKeys) {
    work_db();
    auto c = [](const char* info, const char* kari, const char* kasi) {
        return R::row({{"KariInfo3", ""}, {"KariInfo1", info}, {"KariKanjoName", kari}, {"KasiKanjoName", kasi}});
    };
    // 口座振替 and ﾃﾞﾋﾞｯﾄ are generic heads with no word after them, so even two equal lines yield no
    // key. ﾌﾘｺﾐ ｶ)ｺｳﾂ has one line for each of two counterparts and is therefore offered without a
    // tick.
    fake->tables["conv_main"] = {c("振込 ｶ)ﾔﾏﾀﾞ", "普通預金", "売上高"), c("振込 ｶ)ﾔﾏﾀﾞ", "普通預金", "売上高"),
                                 c("口座振替", "仮払金", "普通預金"),     c("口座振替", "仮払金", "普通預金"),
                                 c("ﾃﾞﾋﾞｯﾄ", "仮払金", "普通預金"),       c("ﾃﾞﾋﾞｯﾄ", "仮払金", "普通預金"),
                                 c("ﾌﾘｺﾐ ｶ)ｺｳﾂ", "普通預金", "売上高"),   c("ﾌﾘｺﾐ ｶ)ｺｳﾂ", "地代家賃", "普通預金")};
    const QList<QVariantMap> keys = reader().read_conv_patterns();
    QStringList got;
    // A missing "ticked" entry means ticked, hence the default of true.
    for (const QVariantMap& k : keys)
        got << k["keyword"].toString() + (k.value("ticked", true).toBool() ? "" : " (unticked)");
    EXPECT_EQ(got, (QStringList{"振込 ｶ)ﾔﾏﾀﾞ", "ﾌﾘｺﾐ ｶ)ｺｳﾂ (unticked)"}));
    // The writer itself skips the unticked key, so one of the two becomes a rule.
    EXPECT_EQ(_import_tekiyo_rules(db, keys, 0), 1);
    QStringList rules;
    for (const TekiyoRule& r : TekiyoRuleRepository(db).load_all()) rules << r.keywords.join(u',');
    EXPECT_EQ(rules, QStringList{"振込 ｶ)ﾔﾏﾀﾞ"});
}

TEST_F(KorvidTest, ReadersFollowTheTreeVotesAndConfig) {
    work_db();
    const KorvidMdbReader r = reader();
    const QList<QVariantMap> k = r.read_kamoku();
    QStringList got;
    for (const auto& m : k) got << m["kanjo_name"].toString() + ":" + m["taishaku_kubun"].toString();
    // An account without a known class is still returned, with the class left empty; the order is
    // that of the table.
    EXPECT_EQ(got, (QStringList{"経費:費用", "消耗品費:費用", "ループA:", "ループB:", "謎科目:"}));
    EXPECT_EQ(k[1]["zei_kubun"].toString(), "課対仕入");
    // An empty tax name in the table becomes 対象外.
    EXPECT_EQ(k[0]["zei_kubun"].toString(), "対象外");

    const QList<QVariantMap> t = r.read_target_rules();
    ASSERT_EQ(t.size(), 2);  // the trailing blank makes no second rule
    EXPECT_EQ(t[0]["zei_kubun"].toString(), "課対仕入");  // the counterpart's tax, not the cash side's 対象外
    EXPECT_EQ(t[1]["keyword"].toString().size(), 40);

    const QList<QVariantMap> c = r.read_conv_patterns();
    ASSERT_EQ(c.size(), 1);
    EXPECT_EQ(c[0]["keyword"].toString(), "ｺﾝﾋﾞﾆ");
    EXPECT_EQ(c[0]["kari_kanjo"].toString(), "消耗品費");
    // The votes of the leading counterpart, not the three lines that share the key.
    EXPECT_EQ(c[0]["count"].toInt(), 2);
    // Met with 消耗品費 and 会議費: offered unticked, naming both.
    EXPECT_FALSE(c[0].value("ticked", true).toBool());
    EXPECT_EQ(c[0]["counterparts"].toString(), "消耗品費／普通預金 2件 / 会議費／普通預金 1件");

    const QVariantMap z = r.read_zei_setting();
    // The codes do not match those of the Yayoi file. Here 2 stands for 簡易課税 and 2 for 税込経理,
    // whereas in ShohizeiSettei 1 gives each of these and a KeriShoriHoshiki of 2 gives 税抜経理. The
    // two mappings must not be merged.
    EXPECT_EQ(z["zei_shinkoku"].toString(), "簡易課税");
    EXPECT_EQ(z["keiri_hoshiki"].toString(), "税込経理");
    EXPECT_EQ(z["gyoshu_kubun"].toString(), "第5種");
    const QVariantMap f = r.read_fiscal_period();
    EXPECT_EQ(f["start_date"].toString(), "2024/04/01");
    EXPECT_EQ(f["end_date"].toString(), "2025/03/31");
    EXPECT_EQ(f["start_mm"].toInt(), 4);
    EXPECT_EQ(r.read_company_name(), "山田商店");

    const QList<QVariantMap> p = r.read_excel_patterns();
    ASSERT_EQ(p.size(), 3);
    const QVariantMap bank_cols = p[0]["col_map"].toMap();
    EXPECT_EQ(bank_cols.value("0").toString(), "date");
    EXPECT_FALSE(bank_cols.contains("1"));  // the booking date stands in only without a transaction date
    EXPECT_EQ(p[0]["header_rows"].toInt(), 2);
    EXPECT_EQ(p[0]["syukin_kasi_hojo"].toString(), "みずほ");
    // This comes from the general detail row with detail_type 1, and the amount column below from
    // its KrKingakuCol.
    EXPECT_EQ(p[1]["shiwake_type"].toString(), "aggregate_compound");
    EXPECT_EQ(p[1]["amount_col"].toInt(), 3);
    EXPECT_EQ(p[2]["col_map"].toMap().size(), 0);

    fake->tables["mst_hojo_kamoku"].append(R::row({{"su_HojoName", "x"}, {"su_KanjoName", "y"}, {"s_Valid", "1"}, {"dsp_odr", "a"}}));
    // Text that is no number in dsp_odr stops the whole read of sub-accounts, unlike the empty
    // value, which passes. The reader made earlier sees the row appended just above.
    EXPECT_THROW(r.read_hojo_kamoku(), std::runtime_error);
    // A reader without a backend reports itself unreadable instead of crashing; the dialog test
    // uses this state to bring up its message about mdbtools.
    EXPECT_FALSE(KorvidMdbReader("w.mdb", nullptr).check_readable());

    // With both sides taxed, the credit side's category counts first.
    fake->tables["mst_conv_target_list"] = {R::row({{"KsRepO1", "両側"}, {"KariKanjoName", "仕入高"}, {"KasiKanjoName", "売掛金"},
                                                    {"KariZeiKubun", "課対仕入"}, {"KasiZeiKubun", "課税売上"}})};
    // value(0) gives an empty map if the list is empty, so a lost rule shows up as a failed
    // comparison and not as an access out of range.
    EXPECT_EQ(r.read_target_rules().value(0)["zei_kubun"].toString(), "課税売上");

    // Cost of sales is an expense.
    fake->tables["mst_kamoku"] = {R::row({{"su_KanjoName", "[売上原価]"}, {"s_KaisoLevel", "1"}, {"s_Valid", "1"}}),
                                  R::row({{"su_KanjoName", "仕入高"}, {"s_KaisoLevel", "4"}, {"s_OyaName", "[売上原価]"}, {"s_Valid", "1"}})};
    // The level 1 heading supplies the class but is not returned itself.
    ASSERT_EQ(r.read_kamoku().size(), 1);
    EXPECT_EQ(r.read_kamoku()[0]["taishaku_kubun"].toString(), "費用");
}

// Numbers of the work database are plain decimals: an exponent or a run of
// digits beyond any code reads as no number (0), never as 1000 or an overflow.
TEST_F(KorvidTest, ConfigNumbersAreDecimalTextOnly) {
    // The fraction is cut and not rounded: 5.9 gives 第5種. Leading zeros do not count towards the
    // length, so a 5 behind nineteen zeros is still 5, while twenty nines give 0. A minus sign is
    // kept.
    struct Case {
        const char* kazei;
        const char* kani;
        const char* kessanki;
        QString gyoshu;
        int term;
    } cases[] = {
        {"2", "5", "7", "第5種", 7},
        {"2.0", "5.9", "7.0", "第5種", 7},
        {"2", "5e0", "1e3", "", 0},
        {"2", "5", "99999999999999999999", "第5種", 0},
        {"2", "00000000000000000005", "-3", "第5種", -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kani + std::string(" / ") + c.kessanki);
        // The tax method reads as 2 in each case, so an empty business type can come only from the
        // p_kani_kubun_type text.
        fake->tables["mst_config"] = {R::row({{"p_kazei_type", c.kazei}, {"p_keiri_type", "1"}, {"p_kani_kubun_type", c.kani}, {"kessanki", c.kessanki}})};
        const KorvidMdbReader r = reader();
        EXPECT_EQ(r.read_zei_setting()["gyoshu_kubun"].toString(), c.gyoshu);
        EXPECT_EQ(r.read_fiscal_period()["kessanki"].toInt(), c.term);
    }
    // A display order beyond any whole number is no number: the row is passed over.
    fake->tables["mst_kamoku"] = {R::row({{"su_KanjoName", "長い"}, {"s_KaisoLevel", "4"}, {"s_Valid", "1"}, {"dsp_odr", "400000000000000000000"}}),
                                  R::row({{"su_KanjoName", "普通"}, {"s_KaisoLevel", "4"}, {"s_Valid", "1"}, {"dsp_odr", "2"}})};
    const QList<QVariantMap> k = reader().read_kamoku();
    // The row that is passed over does not end the read: the one after it still arrives.
    ASSERT_EQ(k.size(), 1);
    EXPECT_EQ(k[0]["kanjo_name"].toString(), "普通");
}

TEST_F(KorvidTest, WritersAddOnceAndUpdatePatternsInPlace) {
    work_db();
    const KorvidMdbReader r = reader();
    _ensure_tables(db);
    // read_kamoku gives five accounts, and those without a class are written too.
    EXPECT_EQ(_import_kamoku(db, r.read_kamoku()), 4);  // 消耗品費 is seeded
    EXPECT_EQ(_import_kamoku(db, r.read_kamoku()), 0);
    EXPECT_EQ(_import_hojo(db, r.read_hojo_kamoku()), 1);  // 迷子 has no account
    EXPECT_EQ(_import_excel_patterns(db, r.read_excel_patterns()), 3);
    // The result counts patterns written, updated ones included, so the repeat gives 3 again; the
    // size checked next shows that no second copies were made.
    EXPECT_EQ(_import_excel_patterns(db, r.read_excel_patterns()), 3);
    EXPECT_EQ(PatternRepository(db).load_all().size(), 3);
    _import_zei_setting(db, r.read_zei_setting(), QVariantMap{{"start_date", ""}, {"kessanki", 7}, {"start_mm", 1}});
    const ClientSettings cs = ClientSettingsRepository(db).load();
    EXPECT_EQ(cs.zei_shinkoku, "簡易課税");
    EXPECT_EQ(cs.gyoshu_kubun, "第5種");
    EXPECT_EQ(cs.kaikei_start_mm, 1);  // unchanged default: no start date
}

TEST_F(KorvidTest, DialogReadsPreviewsAndImportsTheTickedParts) {
    work_db();
    // The file has only to exist. Its content is never parsed, because make_reader is replaced
    // before the read button is pressed.
    KorvidMdbImportDialog dlg(db, write_file("w.mdb", "x"));
    dlg.make_reader = [this](const QString& p) { return std::make_unique<KorvidMdbReader>(p, std::make_unique<Shared>(fake)); };
    EXPECT_EQ(dlg.path_label->text(), path("w.mdb"));
    EXPECT_FALSE(dlg.import_btn->isEnabled());  // nothing read yet
    QTest::mouseClick(dlg.read_btn, Qt::LeftButton);
    // The read runs on another thread, so the test has to keep the event loop turning until the
    // result has reached the dialog.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.import_btn->isEnabled(); }, 60000));
    EXPECT_EQ(dlg.cnt_kamoku->text(), "(5 件)");
    EXPECT_EQ(dlg.cnt_rules->text(), "(変換ルール 2件 + 仕訳から生成 1件)");
    EXPECT_EQ(dlg.cnt_pattern->text(), "(3 件  ＋ 消費税: 簡易課税 / 税込経理 / 第5種)");
    // The two conversion rules come first and the generated one last, which is why its note is
    // looked up in row 2.
    EXPECT_EQ(dlg.tbl_rules->rowCount(), 3);
    EXPECT_EQ(dlg.tbl_rules->item(2, 7)->text(),
              "仕訳から生成（相手科目が複数のため登録しません: 消耗品費／普通預金 2件 / 会議費／普通預金 1件）");
    EXPECT_EQ(dlg.pat_combo->itemText(0), "全パターン共通（推奨）");
    // Taking this tick away is what keeps 補助科目 out of the closing message.
    dlg.chk_hojo->setChecked(false);
    QSignalSpy done(&dlg, &KorvidMdbImportDialog::import_done);
    QTest::mouseClick(dlg.import_btn, Qt::LeftButton);
    // The import runs within the click, so the signal has already been counted here.
    EXPECT_EQ(done.count(), 1);
    ASSERT_TRUE(prompts.has("information", "取込完了"));
    EXPECT_TRUE(prompts.last()->text.contains("  ・勘定科目 4件"));
    EXPECT_TRUE(prompts.last()->text.contains("  ・会計期間: 2024/04/01〜2025/03/31 (第7期)"));
    EXPECT_TRUE(prompts.last()->text.contains("  ・摘要ルール 2件 → 「全パターン共通（推奨）」"));
    EXPECT_FALSE(prompts.last()->text.contains("補助科目"));
    // Three rules are listed, but the generated one has several counterparts and stays unticked,
    // so two are stored.
    EXPECT_EQ(TekiyoRuleRepository(db).load_all().size(), 2);
}

TEST_F(KorvidTest, DialogMessagesForMissingFilesAndFailedReads) {
    KorvidMdbImportDialog none(db);
    QTest::mouseClick(none.read_btn, Qt::LeftButton);
    EXPECT_EQ(prompts.last()->title, "ファイル未選択");
    // The missing file is reported at once, with no wait for a read.
    KorvidMdbImportDialog gone(db, path("nothing.mdb"));
    QTest::mouseClick(gone.read_btn, Qt::LeftButton);
    EXPECT_EQ(prompts.last()->text, "ファイルが見つかりません:\n" + path("nothing.mdb"));

    KorvidMdbImportDialog bad(db, write_file("w.mdb", "x"));
    // A null backend stands for the missing program. The message arrives after the read has ended,
    // hence the wait, and the read button must then be usable again.
    bad.make_reader = [](const QString& p) { return std::make_unique<KorvidMdbReader>(p, nullptr); };
    QTest::mouseClick(bad.read_btn, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return prompts.has("critical", "mdbtools が見つかりません"); }, 60000));
    EXPECT_TRUE(bad.read_btn->isEnabled());
    EXPECT_FALSE(bad.import_btn->isEnabled());

    // A file that cannot be listed is a read error, not a missing program.
    auto damaged = std::make_shared<R>();
    damaged->list_error = QStringLiteral("ファイルのテーブル一覧を読めませんでした: 壊れています");
    // Uses the file written for the dialog before it; the failure comes from list_error, not from
    // the path.
    KorvidMdbImportDialog broken(db, path("w.mdb"));
    broken.make_reader = [damaged](const QString& p) { return std::make_unique<KorvidMdbReader>(p, std::make_unique<Shared>(damaged)); };
    QTest::mouseClick(broken.read_btn, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !broken.reading(); }, 60000));
    // Handles events still queued after the read ended, so that the prompt is there before it is
    // checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts.last()->title, "読込エラー");
    EXPECT_TRUE(prompts.last()->text.contains("テーブル一覧を読めませんでした"));

    // An Access file of another kind is refused as such; nothing can be imported.
    auto other = std::make_shared<R>();
    // The tables can be listed and read, but none of them is one that the Korvid readers know.
    other->tables["Customers"] = {R::row({{"CustomerID", "ALFKI"}})};
    KorvidMdbImportDialog foreign(db, path("w.mdb"));
    foreign.make_reader = [other](const QString& p) { return std::make_unique<KorvidMdbReader>(p, std::make_unique<Shared>(other)); };
    QTest::mouseClick(foreign.read_btn, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !foreign.reading(); }, 60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts.last()->kind, "warning");
    EXPECT_EQ(prompts.last()->title, "KORVIDデータではありません");
    EXPECT_FALSE(foreign.import_btn->isEnabled());
    EXPECT_FALSE(foreign.status->text().startsWith("読込完了"));

    // Closing while a read runs neither waits nor crashes; the thread ends on
    // its own. The read is held until the dialog is gone.
    fake->tables["mst_kamoku"] = {R::row({{"su_KanjoName", "a"}, {"s_KaisoLevel", "4"}, {"s_Valid", "1"}})};
    auto go = std::make_shared<QSemaphore>();
    auto ended = std::make_shared<QSemaphore>();
    // Made with new so that the test can destroy it in the middle of a read.
    auto* running = new KorvidMdbImportDialog(db, path("w.mdb"));
    // The semaphores are captured by value and so live on without the dialog. The fixture and its
    // fake are used through this, and must outlast the read.
    running->make_reader = [this, go, ended](const QString& p) {
        // If the destructor waited for the thread, go would never be released. The time limit
        // turns that deadlock into a reported failure.
        if (!go->tryAcquire(1, 60000)) ADD_FAILURE() << "the read was never let on: closing waited for it";
        return std::make_unique<KorvidMdbReader>(p, std::make_unique<Ending>(fake, ended));
    };
    QTest::mouseClick(running->read_btn, Qt::LeftButton);
    EXPECT_TRUE(running->reading());
    // The delete must come before go->release(); the other way round, the read could be over
    // already and the test would prove nothing.
    delete running;
    go->release();
    // Holds the test until the reader is gone; otherwise the thread could still be using the
    // fixture after its end.
    EXPECT_TRUE(ended->tryAcquire(1, 60000)) << "the read never ended";
}

// A read that ends after another file was chosen belongs to the first file:
// its result is dropped, never shown or imported under the second.
TEST_F(KorvidTest, AReadOfAnEarlierChoiceIsDropped) {
    work_db();
    const QString first = write_file("first.mdb", "x"), second = write_file("second.mdb", "y");
    KorvidMdbImportDialog dlg(db, first);
    // The first file's read is held until the second file is chosen.
    auto go = std::make_shared<QSemaphore>();
    // Only the first path is held back. The second file later reads straight through the same
    // function.
    dlg.make_reader = [this, first, go](const QString& p) {
        if (p == first && !go->tryAcquire(1, 60000)) ADD_FAILURE() << "the first read was never let on";
        return std::make_unique<KorvidMdbReader>(p, std::make_unique<Shared>(fake));
    };
    QTest::mouseClick(dlg.read_btn, Qt::LeftButton);
    ASSERT_TRUE(dlg.reading());
    // The answer has to be waiting before the click, because the file prompt is asked during it.
    prompts.answer(second);
    QTest::mouseClick(dlg.file_btn, Qt::LeftButton);
    // Released only now, so the first read is certain to end after the choice has changed.
    go->release();
    EXPECT_EQ(dlg.path_label->text(), second);
    // A dropped read still has to clear the reading state, or the second file could never be read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.reading(); }, 60000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(dlg.import_btn->isEnabled());
    EXPECT_EQ(dlg.tbl_kamoku->rowCount(), 0);
    EXPECT_EQ(dlg.cnt_kamoku->text(), "(未読込)");
    EXPECT_TRUE(dlg.read_btn->isEnabled());
    QSignalSpy done(&dlg, &KorvidMdbImportDialog::import_done);
    QTest::mouseClick(dlg.import_btn, Qt::LeftButton);
    // The button is disabled, so the click has no effect and no signal follows.
    EXPECT_EQ(done.count(), 0);
    // The second file reads on its own press.
    QTest::mouseClick(dlg.read_btn, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.import_btn->isEnabled(); }, 60000));
}

}  // namespace
