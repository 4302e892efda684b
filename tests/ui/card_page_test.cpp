#include "orvane/core/card_account.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/credit_card.h"
#include "orvane/core/db.h"
#include "orvane/core/learning.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/ui/bulk_edit.h"
#include "orvane/ui/card_account_dialog.h"
#include "orvane/ui/card_select_page.h"
#include "orvane/ui/credit_card_page.h"
#include "orvane/ui/csv_import_dialog.h"
#include "orvane/ui/main_window.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/modal.h"
#include "tests/ui/bulk_edit_answer.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStatusBar>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

using namespace orvane;
using test::FakeHttpServer;
using test::FakeReply;

namespace {

const QString kPath = QStringLiteral("/v1/chat/completions");
using P = CreditCardPage;

struct U {
    QString payee;
    double amount = 1000;
    QString kanjo;
    QString zei;
    QString content = QStringLiteral("品物");
    QString date = QStringLiteral("2026-05-10");
};

FakeReply reply(const QList<U>& uses, int delay_ms = 0) {
    QJsonArray a;
    for (const U& u : uses) {
        QJsonObject o{{"use_date", u.date}, {"payee", u.payee}, {"content", u.content}, {"amount", u.amount},
                      {"kari_kanjo", u.kanjo}};
        if (!u.zei.isEmpty()) o.insert("tax_kubun", u.zei);
        a.append(o);
    }
    const QJsonObject o{{"card_name", "ORVANE VISA"}, {"lines", a}};
    return FakeReply{200, FakeHttpServer::chat_completion(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact))),
                     "application/json", delay_ms};
}

// The rows of a Yayoi file: 25 unquoted fields each.
QList<QStringList> read_yayoi(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QString text = cp932::decode_replace(f.readAll());
    QList<QStringList> out;
    for (QString line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        line = line.mid(1, line.size() - 2);
        out << line.split(QStringLiteral("\",\""));
    }
    return out;
}

class CardPageTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        db = path("clients/a.db");
        QDir().mkpath(path("clients"));
        init_db(db).close();
        ClientSettings cs;
        cs.client_name = QStringLiteral("田中商店");
        cs.fiscal_year = 2026;
        cs.kaikei_start_mm = 4;
        ClientSettingsRepository(db).save(cs);
        w = std::make_unique<MainWindow>();
        w->open_db(db);
        w->settings().set("api_key", QStringLiteral("sk-test-0004"));
        w->settings().set("dining_rule", true);
        w->settings().set("dining_threshold", qint64(5000));
        w->ai_options.service_base_url = server.base_url() + "/v1";
        tab = w->cc_page;
        page = tab->page;
        w->outer->setCurrentIndex(1);
    }
    void TearDown() override {
        w.reset();
        TestEnv::TearDown();
    }

    qint64 add_card(const QString& name = QStringLiteral("法人カード"), const QString& def = {}) {
        CardAccount c;
        c.name = name;
        c.kasi_hojo = QStringLiteral("三井住友");
        c.def_kari_kanjo = def;
        return CardAccountRepository(db).save(c);
    }
    qint64 open_card(const QString& name = QStringLiteral("法人カード")) {
        const qint64 id = add_card(name);
        tab->refresh_client();
        tab->open(id);
        return id;
    }
    QString image(const QString& rel) {
        const QString p = path(rel);
        QDir().mkpath(QFileInfo(p).absolutePath());
        QImage img(200, 280, QImage::Format_RGB32);
        img.fill(Qt::white);
        img.save(p, "PNG");
        return p;
    }
    QString pdf(const QString& rel, int pages) {
        const QString p = path(rel);
        QDir().mkpath(QFileInfo(p).absolutePath());
        QPdfWriter writer(p);
        writer.setResolution(72);
        QPainter painter(&writer);
        for (int i = 0; i < pages; ++i) {
            if (i) writer.newPage();
            painter.drawText(72, 72, QStringLiteral("Statement page %1").arg(i + 1));
        }
        painter.end();
        return p;
    }
    // Lines stored on the page's statement, as the grid would collect them.
    void set_lines(const QList<QVariantMap>& lines) {
        ASSERT_TRUE(page->current_id());
        page->store()->replace_lines(*page->current_id(), lines);
        page->show_current();
    }
    void edit(int row, int col, const QString& text) {
        page->grid()->grid_model()->setData(page->grid()->grid_model()->index(row, col), text, Qt::EditRole);
    }
    QStringList column(int col) const {
        QStringList out;
        for (int r = 0; r < page->grid()->row_count(); ++r) out << page->grid()->text(r, col);
        return out;
    }
    bool wait_prompt(const QString& title) {
        return QTest::qWaitFor([&] { return prompts.titles().contains(title); }, 20000);
    }

    FakeHttpServer server;
    QString db;
    std::unique_ptr<MainWindow> w;
    CreditCardTab* tab = nullptr;
    CreditCardPage* page = nullptr;
};

// The whole road: register, take in a 2-page PDF, read, edit, save, confirm, export.
TEST_F(CardPageTest, RegisterReadEditConfirmAndExportOneCompoundEntry) {
    // Register a card through the dialog.
    test::on_next_modal([](QDialog* d) {
        auto* dlg = qobject_cast<CardAccountDialog*>(d);
        if (!dlg) return d->reject();
        dlg->name_edit->setText(QStringLiteral("法人カード"));
        dlg->kasi_hojo_edit->setText(QStringLiteral("三井住友"));
        dlg->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    tab->select->new_card();
    auto* tile = qobject_cast<CardCard*>(tab->select->tile_at(0, 0));
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->info_label()->text(), "貸方\u3000未払金／三井住友\n既定借方\u3000—");
    EXPECT_NE(qobject_cast<AddCard*>(tab->select->tile_at(0, 1)), nullptr);
    QTest::mouseClick(tile->open_button(), Qt::LeftButton);
    ASSERT_EQ(tab->currentIndex(), 1);
    EXPECT_EQ(page->title_band()->text(), "クレジットカード明細（複合仕訳）— 法人カード");
    // The period as the window title names it.
    EXPECT_EQ(page->client_label()->text(), "顧客：田中商店（2027年3月期）／経理方式：税込経理");

    // A taught payee.
    learning::remember(*w->con(), QStringLiteral("文具のミドリ"), QStringLiteral("消耗品費"), QStringLiteral("課税仕入"));

    // Drop a 2-page PDF on the card tab.
    const QString file = pdf("in/card_may.pdf", 2);
    w->route_drop({file});
    ASSERT_NE(prompts.last(), nullptr);
    EXPECT_EQ(prompts.last()->title, "取込");
    EXPECT_EQ(prompts.last()->text, "2ページ取り込みました。「AI変換」で明細を読み取ります。");
    const QString folder = path("clients/a_cc_images");
    EXPECT_TRUE(QFileInfo::exists(folder + "/card_may_p01.png"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/card_may_p02.png"));
    ASSERT_EQ(page->selector()->count(), 1);
    EXPECT_EQ(page->selector()->itemText(0), QString("#%1 法人カード（未解析）").arg(*page->current_id()));
    EXPECT_EQ(page->page_label()->text(), "1 / 2");
    EXPECT_EQ(page->card_name_edit()->text(), "法人カード");
    EXPECT_EQ(page->kasi_hojo_combo()->currentText(), "三井住友");

    // Read against the test server.
    server.queue("POST", kPath,
                 reply({{"文具のミドリ", 1100, "雑費", "課税仕入"},
                        {"返品ストア", -3980, "消耗品費", "課税仕入"},
                        {"謎の店", 2200, "", ""},
                        {"レストラン銀座", 8800, "会議費", "課税仕入"},
                        {"書店", 990, "新聞図書費", "課税仕入8"}},
                       300));
    page->run_ai();
    EXPECT_EQ(page->ai_button()->text(), "AI変換中…");
    EXPECT_FALSE(page->ai_button()->isEnabled());
    EXPECT_FALSE(page->save_button()->isEnabled());
    EXPECT_FALSE(page->export_button()->isEnabled());
    EXPECT_TRUE(page->grid()->read_only());
    page->run_ai();  // a second press starts nothing
    ASSERT_TRUE(wait_prompt("AI変換完了"));
    EXPECT_EQ(prompts.last()->text, "5件の明細を読み取りました。");
    EXPECT_EQ(server.count(kPath), 1);
    EXPECT_EQ(page->ai_button()->text(), "AI変換 ▶");
    EXPECT_TRUE(page->save_button()->isEnabled());
    EXPECT_FALSE(page->grid()->read_only());
    EXPECT_EQ(column(P::PAYEE), (QStringList{"文具のミドリ", "返品ストア", "謎の店", "レストラン銀座", "書店"}));
    EXPECT_EQ(column(P::KARI), (QStringList{"消耗品費", "消耗品費", "未確定", "接待交際費", "新聞図書費"}));
    EXPECT_EQ(column(P::AMOUNT), (QStringList{"1,100", "-3,980", "2,200", "8,800", "990"}));
    EXPECT_EQ(page->card_name_edit()->text(), "ORVANE VISA");  // the card name read
    EXPECT_EQ(page->total_label()->text(), "合計: 9,110");

    // Edit: decide the undecided use, retype an amount, set the header.
    edit(2, P::KARI, QStringLiteral("消耗品費"));
    edit(4, P::AMOUNT, QStringLiteral("1,234"));
    EXPECT_EQ(page->total_label()->text(), "合計: 9,354");
    edit(4, P::AMOUNT, QStringLiteral("1234"));  // shown as every amount is
    EXPECT_EQ(page->grid()->text(4, P::AMOUNT), "1,234");
    EXPECT_EQ(page->total_label()->text(), "合計: 9,354");
    page->card_name_edit()->setText(QStringLiteral("  法人カード 5月 "));
    page->date_edit()->setText(QStringLiteral("2026-05-31"));
    page->save_lines();
    EXPECT_EQ(prompts.last()->title, "保存");
    EXPECT_EQ(prompts.last()->text, "明細を保存しました。");
    const qint64 id = *page->current_id();
    CcRepository store(db);
    EXPECT_EQ(store.get_statement(id)->card_name, "法人カード 5月");
    EXPECT_EQ(store.get_statement(id)->stmt_date, "2026/05/31");  // a typed date is stored as YYYY/MM/DD
    EXPECT_EQ(store.get_lines(id).value(4).value("amount").toDouble(), 1234);
    EXPECT_EQ(store.get_lines(id).value(2).value("tekiyo").toString(), "謎の店\u3000品物");

    // Confirm: payees learned.
    page->confirm();
    EXPECT_EQ(prompts.last()->title, "確定");
    EXPECT_EQ(prompts.last()->text, "確定し、利用先→科目を学習しました。");
    EXPECT_EQ(page->selector()->itemText(0), QString("#%1 法人カード 5月（確定済）").arg(id));
    const auto learned = learning::lookup(*w->con(), QStringLiteral("謎の店"));
    ASSERT_TRUE(learned);
    EXPECT_EQ(learned->kari_kanjo, "消耗品費");
    EXPECT_EQ(learned->tekiyo2, "品物");

    // Export: the refund is left out, and the user is told before.
    const QString out = path("out/card.csv");
    QDir().mkpath(path("out"));
    prompts.answer(true);
    prompts.answer(out);
    page->export_csv();
    const test::Shown* q = nullptr;
    for (const auto& s : prompts.shown)
        if (s.kind == "question" && s.title == "弥生CSV出力") q = &s;
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->text, "出力されない行が 1 行あります（日付なし・金額0以下 1 行、科目未設定 0 行）。\n"
                       "これらの行は出力せず、この明細に残します。続けますか？");
    EXPECT_EQ(prompts.last()->title, "弥生CSV出力 完了");
    EXPECT_EQ(prompts.last()->text, QString("1明細・5行を出力しました。\n%1\n（書き出さなかった行はこの明細に残しました）\n"
                                            "書き出さなかった行: 1 行（日付なし・金額0以下）")
                                        .arg(out));
    // The refund stays, alone, in the statement shown; the written uses left.
    ASSERT_EQ(page->selector()->count(), 1);
    EXPECT_EQ(page->current_id(), id);
    EXPECT_EQ(column(P::PAYEE), QStringList{"返品ストア"});
    EXPECT_EQ(column(P::AMOUNT), QStringList{"-3,980"});
    ASSERT_TRUE(store.get_statement(id));
    EXPECT_EQ(store.get_statement(id)->output_flg, 0);

    // The entry balances and its debit rows are the grid's written lines.
    const QList<QStringList> rows = read_yayoi(out);
    ASSERT_EQ(rows.size(), 5);
    for (const QStringList& r : rows) {
        ASSERT_EQ(r.size(), 25);
        EXPECT_EQ(r[1], QString::number(id));
        EXPECT_EQ(r[3], "2026/05/31");
        EXPECT_EQ(r[19], "3");
    }
    EXPECT_EQ(rows[0][0], "2110");
    EXPECT_EQ(rows[0][10], "未払金");
    EXPECT_EQ(rows[0][11], "三井住友");
    EXPECT_EQ(rows[0][16], "法人カード 5月");
    qint64 debit_total = 0;
    QStringList kanjo, amounts;
    for (int i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i][0], i + 1 == rows.size() ? "2101" : "2100");
        debit_total += rows[i][8].toLongLong();
        kanjo << rows[i][4];
        amounts << rows[i][8];
    }
    EXPECT_EQ(rows[0][14].toLongLong(), debit_total);
    EXPECT_EQ(kanjo, (QStringList{"消耗品費", "消耗品費", "接待交際費", "新聞図書費"}));
    EXPECT_EQ(amounts, (QStringList{"1100", "2200", "8800", "1234"}));
    EXPECT_EQ(rows[2][16], "謎の店\u3000品物");

    // History total and e-bookkeeping entries count the written uses only.
    const auto hist = w->con()->query("SELECT category, title, row_count, total_amount FROM output_hist");
    ASSERT_EQ(hist.size(), 1);
    EXPECT_EQ(hist[0].value("category").toString(), "クレジット");
    EXPECT_EQ(hist[0].value("title").toString(), "法人カード");
    EXPECT_EQ(hist[0].value("row_count").toInt(), 5);
    EXPECT_EQ(hist[0].value("total_amount").toDouble(), 13334);
    EXPECT_EQ(w->con()->scalar("SELECT COUNT(*) FROM denshi_log").toInt(), 4);
}

TEST_F(CardPageTest, EmptyStateAndRefusals) {
    // No client: the page has no store.
    SettingsMap s = load_settings();
    s.set("last_db", QString(""));
    save_settings(s);
    MainWindow bare;
    ASSERT_EQ(bare.db_path(), "");
    CreditCardPage* p = bare.cc_page->page;
    EXPECT_EQ(p->client_label()->text(), "顧客が未選択です（新規顧客／顧客を開く）");
    prompts.clear();
    p->load_paths({image("in/a.png")});  // no card: the tab never shows the page so
    EXPECT_TRUE(prompts.shown.isEmpty());
    CardAccount stray;
    stray.name = QStringLiteral("X");
    p->set_card(stray);
    EXPECT_EQ(p->store(), nullptr);
    p->load_paths({image("in/a.png")});
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].title, "取込");
    EXPECT_EQ(prompts.shown[0].text, "先に顧客を開いてください。");
    prompts.clear();
    p->load_csv();
    EXPECT_EQ(prompts.last()->title, "CSV取込");
    EXPECT_EQ(prompts.last()->text, "先にカードを選択してください。");
    bare.cc_page->select->new_card();
    EXPECT_EQ(prompts.last()->title, "新規登録");
    EXPECT_EQ(bare.cc_page->select->tile_count(), 0);

    // A card without statements.
    const qint64 card = open_card();
    EXPECT_EQ(page->selector()->count(), 0);
    EXPECT_EQ(page->image_label()->text(), "明細(PDF/画像)を取込");
    EXPECT_EQ(page->page_label()->text(), "0 / 0");
    EXPECT_EQ(page->grid()->row_count(), 0);
    EXPECT_EQ(page->total_label()->text(), "合計: 0");
    EXPECT_EQ(page->intake_button()->text(), "取込(PDF/画像)");
    EXPECT_EQ(page->export_button()->text(), "弥生CSV出力（複合仕訳）");
    prompts.clear();
    page->run_ai();
    EXPECT_EQ(prompts.last()->title, "AI変換");
    EXPECT_EQ(prompts.last()->text, "先に明細を取込んでください。");
    page->load_paths({path("notes.docx")});
    EXPECT_EQ(prompts.last()->text, "PDF または 画像を取り込めます。");
    prompts.answer(QStringList{});
    page->load_dialog();
    EXPECT_EQ(prompts.last()->kind, "open_many");
    EXPECT_EQ(prompts.last()->title, "クレカ明細を選択（PDF・画像）");

    // The way back, and a new client shows the selection again.
    page->back_button()->click();
    EXPECT_EQ(tab->currentIndex(), 0);
    tab->open(card);
    EXPECT_EQ(tab->currentIndex(), 1);
    tab->open(999);  // no such card: nothing
    EXPECT_EQ(tab->currentIndex(), 1);
    const QString other = path("clients/b.db");
    init_db(other).close();
    w->open_db(other);
    EXPECT_EQ(tab->currentIndex(), 0);
}

TEST_F(CardPageTest, GridEditingSortingAndTaxList) {
    open_card();
    page->load_paths({image("in/p.png")});
    set_lines({{{"use_date", "2026-05-02"}, {"payee", "B店"}, {"amount", 300}, {"kari_kanjo", "雑費"}},
               {{"use_date", "2026-05-01"}, {"payee", "A店"}, {"amount", 0}, {"kari_zei", "課税仕入軽"}},
               {{"use_date", "2026-05-03"}, {"payee", "C店"}, {"amount", 1200}, {"kari_kanjo", "会議費"}}});
    // Zero shows blank; an unlisted tax stays as stored.
    EXPECT_EQ(column(P::AMOUNT), (QStringList{"300", "", "1,200"}));
    EXPECT_EQ(page->grid()->text(1, P::TAX), "課税仕入軽");
    EXPECT_EQ(page->grid()->text(0, P::TAX), "課税仕入");

    // Sorting: ascending, descending, ascending again; amounts as numbers.
    page->header_clicked(P::AMOUNT);
    EXPECT_EQ(column(P::PAYEE), (QStringList{"A店", "B店", "C店"}));
    page->header_clicked(P::AMOUNT);
    EXPECT_EQ(column(P::PAYEE), (QStringList{"C店", "B店", "A店"}));
    EXPECT_EQ(page->grid()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    page->header_clicked(P::AMOUNT);
    EXPECT_EQ(column(P::PAYEE), (QStringList{"A店", "B店", "C店"}));
    page->header_clicked(P::USE_DATE);
    EXPECT_EQ(column(P::USE_DATE), (QStringList{"2026-05-01", "2026-05-02", "2026-05-03"}));

    // Ctrl+F copies from above, never on the first row.
    page->grid()->setCurrentIndex(page->grid()->grid_model()->index(0, P::KARI));
    QTest::keyClick(page->grid(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(page->grid()->text(0, P::KARI), "");
    page->grid()->setCurrentIndex(page->grid()->grid_model()->index(1, P::USE_DATE));
    QTest::keyClick(page->grid(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(page->grid()->text(1, P::USE_DATE), "2026-05-01");

    // Adding below the current row, deleting the selected rows.
    page->grid()->setCurrentIndex(page->grid()->grid_model()->index(0, P::PAYEE));
    page->add_row();
    EXPECT_EQ(page->grid()->row_count(), 4);
    EXPECT_EQ(page->grid()->currentIndex().row(), 1);
    EXPECT_EQ(page->grid()->currentIndex().column(), P::PAYEE);
    EXPECT_EQ(page->grid()->text(1, P::TAX), "課税仕入");
    page->grid()->select_row_cell(1, P::PAYEE);
    page->delete_rows();
    EXPECT_EQ(page->grid()->row_count(), 3);
    EXPECT_EQ(page->total_label()->text(), "合計: 1,500");

    // Choosing an account sets its usual tax category; a bad amount counts 0.
    ASSERT_TRUE(page->zei_choices().contains("対象外"));
    edit(1, P::KARI, QStringLiteral("普通預金"));
    EXPECT_EQ(page->grid()->text(1, P::TAX), "対象外");
    edit(2, P::AMOUNT, QStringLiteral("12x"));
    EXPECT_EQ(page->total_label()->text(), "合計: 300");

    // Saving keeps the unlisted tax and clears the learned mark.
    page->save_lines();
    const QList<QVariantMap> stored = page->store()->get_lines(*page->current_id());
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored[1].value("kari_zei").toString(), "対象外");
    EXPECT_EQ(stored[0].value("learned").toInt(), 0);
    EXPECT_EQ(stored[2].value("amount").toDouble(), 0);
    bool kept = false;
    for (const auto& l : stored) kept = kept || l.value("kari_zei").toString() == "課税仕入軽";
    EXPECT_TRUE(kept);
}

TEST_F(CardPageTest, ContextMenuAndBulkEdit) {
    open_card();
    page->load_paths({image("in/p.png")});
    set_lines({{{"payee", "A店"}, {"amount", 100}}, {{"payee", "B店"}, {"amount", 200}}, {{"payee", "C店"}, {"amount", 300}}});

    // Nothing selected: the bulk edit says so.
    page->grid()->clearSelection();
    page->bulk_edit();
    EXPECT_EQ(prompts.last()->text, "明細の行を選択してください（Shift/⌘で複数選択）。");

    // The menu on a row with nothing selected targets that row.
    QStringList entries;
    QTimer::singleShot(50, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) entries << a->text();
        QMenu* kari = nullptr;
        for (QAction* a : menu->actions())
            if (a->menu() && a->text() == "借方科目を…") kari = a->menu();
        if (kari)
            for (QAction* a : kari->actions())
                if (a->text() == "旅費交通費") a->trigger();
        menu->close();
    });
    page->grid()->clearSelection();
    const QRect cell = page->grid()->visualRect(page->grid()->grid_model()->index(1, P::PAYEE));
    page->show_context_menu(cell.center());
    EXPECT_EQ(entries, (QStringList{"行を追加（下に挿入）", "行を削除（1件）", "一括修正（1件）…", "借方科目を…", "税区分を…"}));
    EXPECT_EQ(column(P::KARI), (QStringList{"", "旅費交通費", ""}));
    EXPECT_EQ(page->grid()->text(1, P::TAX), "課税仕入");  // a menu value sets no tax

    // Bulk edit of two selected rows: ticked fields only.
    page->grid()->clearSelection();
    page->grid()->selectionModel()->select(page->grid()->grid_model()->index(0, P::PAYEE), QItemSelectionModel::Select);
    page->grid()->selectionModel()->select(page->grid()->grid_model()->index(2, P::AMOUNT), QItemSelectionModel::Select);
    QString title;
    test::answer_bulk_edit(&title, {{"content", "備品"}, {"kari_zei", "対象外"}});
    page->bulk_edit();
    EXPECT_EQ(title, "クレジット 明細の一括修正");
    EXPECT_EQ(column(P::CONTENT), (QStringList{"備品", "", "備品"}));
    EXPECT_EQ(column(P::TAX), (QStringList{"対象外", "課税仕入", "対象外"}));
    EXPECT_EQ(column(P::PAYEE), (QStringList{"A店", "B店", "C店"}));
    EXPECT_EQ(prompts.last()->text, "2件に適用しました。「保存」「確定（学習）」で確定できます。");
}

TEST_F(CardPageTest, ExportOfOnlyUndecidedUsesKeepsTheStatement) {
    open_card();
    page->load_paths({image("in/p.png")});
    set_lines({{{"payee", "A店"}, {"amount", 100}, {"kari_kanjo", "未確定"}, {"use_date", "2026-05-01"}}});
    const qint64 id = *page->current_id();
    const QString out = path("out/none.csv");
    QDir().mkpath(path("out"));
    prompts.clear();
    prompts.answer(out);  // no question: nothing would be written anyway
    page->export_csv();
    ASSERT_NE(prompts.last(), nullptr);
    EXPECT_EQ(prompts.last()->title, "弥生CSV出力 完了");
    EXPECT_EQ(prompts.last()->text,
              QString("0明細・0行を出力しました。\n%1\n明細id=%2: 有効な借方行がなくスキップ").arg(out).arg(id));
    EXPECT_TRUE(QFileInfo::exists(out));
    EXPECT_EQ(QFileInfo(out).size(), 0);
    EXPECT_EQ(page->selector()->count(), 1);
    EXPECT_EQ(w->con()->scalar("SELECT COUNT(*) FROM output_hist").toInt(), 0);

    // Saying No to the left-out uses writes nothing; cancelling the file dialog too.
    set_lines({{{"payee", "A店"}, {"amount", 100}, {"kari_kanjo", "雑費"}, {"use_date", "2026-05-01"}},
               {{"payee", "B店"}, {"amount", 0}, {"kari_kanjo", "雑費"}}});
    prompts.answer(false);
    page->export_csv();
    EXPECT_EQ(prompts.last()->kind, "question");
    prompts.answer(true);
    prompts.answer(QString());
    page->export_csv();
    EXPECT_EQ(prompts.last()->kind, "save");
    EXPECT_EQ(prompts.last()->title, "弥生CSV（複合仕訳）を保存");
    EXPECT_EQ(page->selector()->count(), 1);
    EXPECT_EQ(CcRepository(db).get_statement(id)->status, "analyzed");
}

TEST_F(CardPageTest, UnreadPagesAreNamedAndReadingErrorsShown) {
    open_card();
    QStringList files;
    for (int i = 1; i <= 5; ++i) files << image(QString("in/s%1.png").arg(i));
    page->load_paths(files);
    server.queue("POST", kPath, reply({{"A店", 100, "雑費", ""}}));
    server.queue("POST", kPath, FakeReply{500, "{}"});
    page->run_ai();
    ASSERT_TRUE(wait_prompt("AI変換完了"));
    EXPECT_EQ(prompts.last()->text, "1件の明細を読み取りました。\n読めなかったページ: 5");
    EXPECT_EQ(page->pages().size(), 5);

    // A failed reading keeps the lines; the message is critical.
    prompts.clear();
    server.queue("POST", kPath, FakeReply{500, "{}"});
    server.queue("POST", kPath, FakeReply{500, "{}"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->running(); }, 5000));
    page->run_ai();
    ASSERT_TRUE(wait_prompt("AI変換エラー"));
    EXPECT_EQ(prompts.last()->kind, "critical");
    EXPECT_EQ(column(P::PAYEE), QStringList{"A店"});
}

TEST_F(CardPageTest, CsvIntakeMakesAStatementWithoutPages) {
    open_card();
    const QString csv = write_file("in/card.csv", "利用日,利用先,金額\n2026/05/01 00:00:00,書店,1100\n2026/05/02,花屋,550\n");
    server.queue("POST", kPath,
                 FakeReply{200, FakeHttpServer::chat_completion(
                                    R"({"header_rows":1,"date_col":0,"payee_col":1,"amount_col":2})")});
    QString title;
    test::on_next_modal([&](QDialog* d) {
        auto* dlg = qobject_cast<CsvImportDialog*>(d);
        if (!dlg) return d->reject();
        title = dlg->windowTitle();
        dlg->load_path(csv);
        dlg->analyze();
        QTest::mouseClick(dlg->accept_button(), Qt::LeftButton);
    });
    page->load_csv();
    EXPECT_EQ(title, "CSV/Excel 取込 — クレジットカード明細");
    EXPECT_EQ(prompts.last()->title, "CSV取込");
    EXPECT_EQ(prompts.last()->text, "2件を取り込みました。");
    ASSERT_EQ(page->selector()->count(), 1);
    EXPECT_TRUE(page->selector()->itemText(0).endsWith("法人カード（解析済）"));
    EXPECT_EQ(column(P::USE_DATE), (QStringList{"2026-05-01", "2026-05-02"}));
    const auto st = page->store()->get_statement(*page->current_id());
    EXPECT_EQ(st->src_name, "csv_import");
    EXPECT_EQ(st->kasi_hojo, "三井住友");
    prompts.clear();
    page->run_ai();
    EXPECT_EQ(prompts.last()->text, "明細ページがありません。");
}

TEST_F(CardPageTest, ClosingDuringAReadingEndsQuicklyAndKeepsTheSavedLines) {
    open_card();
    page->load_paths({image("in/p.png")});
    set_lines({{{"payee", "保存済み"}, {"amount", 500}, {"kari_kanjo", "雑費"}}});
    page->save_lines();
    const qint64 id = *page->current_id();
    server.queue("POST", kPath, reply({{"読み途中", 100, "雑費", ""}}, 30000));
    page->run_ai();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.count(kPath) == 1; }, 5000));
    ASSERT_TRUE(QFile::exists(db + ".lock"));
    prompts.clear();
    QElapsedTimer t;
    t.start();
    w->close();
    EXPECT_LT(t.elapsed(), 5500);
    EXPECT_EQ(w->running_page_workers(), 0);
    EXPECT_FALSE(QFile::exists(db + ".lock"));
    QTest::qWait(100);
    const QList<QVariantMap> lines = CcRepository(db).get_lines(id);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].value("payee").toString(), "保存済み");
    // A reading stopped by closing is no error.
    EXPECT_FALSE(prompts.titles().contains("AI変換エラー"));
    EXPECT_EQ(page->ai_button()->text(), "AI変換 ▶");
}

TEST_F(CardPageTest, TilesShowTheCardsAndEditThem) {
    add_card(QStringLiteral("A"), QStringLiteral("消耗品費"));
    CardAccount b;
    b.name = QStringLiteral("B");
    b.kasi_kanjo = QStringLiteral("未払費用");
    CardAccountRepository(db).save(b);
    for (const char* n : {"C", "D"}) add_card(QString::fromUtf8(n));
    tab->refresh_client();
    EXPECT_EQ(qobject_cast<CardCard*>(tab->select->tile_at(0, 0))->info_label()->text(),
              "貸方\u3000未払金／三井住友\n既定借方\u3000消耗品費");
    EXPECT_EQ(qobject_cast<CardCard*>(tab->select->tile_at(0, 1))->info_label()->text(),
              "貸方\u3000未払費用\n既定借方\u3000—");
    EXPECT_NE(qobject_cast<CardCard*>(tab->select->tile_at(1, 0)), nullptr);
    EXPECT_NE(qobject_cast<AddCard*>(tab->select->tile_at(1, 1)), nullptr);
    EXPECT_EQ(qobject_cast<CardCard*>(tab->select->tile_at(0, 0))->open_button()->text(), "このカードの明細を開く");

    test::on_next_modal([](QDialog* d) {
        auto* dlg = qobject_cast<CardAccountDialog*>(d);
        if (!dlg) return d->reject();
        dlg->kasi_combo->setCurrentText(QString());
        dlg->accept();
    });
    QTest::mouseClick(qobject_cast<CardCard*>(tab->select->tile_at(0, 1))->edit_button(), Qt::LeftButton);
    const auto cards = CardAccountRepository(db).list();
    EXPECT_EQ(cards[1].kasi_kanjo, "未払金");
    EXPECT_EQ(qobject_cast<CardCard*>(tab->select->tile_at(0, 1))->info_label()->text(),
              "貸方\u3000未払金\n既定借方\u3000—");
}

}  // namespace

namespace {

// The common learning database held by another process while a statement is
// confirmed: the confirmation goes on, the rules wait in the queue, and the
// status bar says so.
TEST_F(CardPageTest, ConfirmingWhileTheCommonLearningDatabaseIsHeldSaysTheRulesWait) {
    open_card();
    page->load_paths({image("in/p.png")});
    set_lines({{{"payee", "A店"}, {"amount", 100}, {"kari_kanjo", "雑費"}, {"use_date", "2026-05-01"}},
               {{"payee", "B店"}, {"amount", 200}, {"kari_kanjo", "雑費"}, {"use_date", "2026-05-02"}}});
    ASSERT_TRUE(learning::_global_con());
    auto locker = sql::Database::open(learning::global_db_path());
    locker.exec("BEGIN IMMEDIATE");
    locker.exec("DELETE FROM learn_kanjo");
    w->statusBar()->clearMessage();
    page->confirm();
    locker.exec("ROLLBACK");
    EXPECT_EQ(prompts.last()->text, "確定し、利用先→科目を学習しました。");
    EXPECT_EQ(w->statusBar()->currentMessage(), QString::fromUtf8(learning::LEARN_QUEUED_TEXT));
    EXPECT_EQ(w->con()->scalar("SELECT COUNT(*) FROM learn_pending").toInt(), 2);
}

}  // namespace
