// Choosing, creating and opening client databases.
#include "orvane/ui/main_window.h"
#include "orvane/workspace/journal_views.h"

#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/core/client_open.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/data_paths.h"
#include "orvane/core/db.h"
#include "orvane/core/kamoku_master.h"
#include "orvane/core/learning.h"
#include "orvane/core/learning_cloud.h"
#include "orvane/core/office_access.h"
#include "orvane/core/yayoi_import.h"
#include "orvane/ui/yayoi_new_client.h"
#include "orvane/platform/busy.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/error_log.h"
#include "orvane/platform/memory.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/ui/bank_page.h"
#include "orvane/ui/client_settings_dialog.h"
#include "orvane/ui/credit_card_page.h"
#include "orvane/ui/invoice_page.h"
#include "orvane/ui/payroll_page.h"
#include "orvane/ui/rule_preview.h"
#include "orvane/ui/tabrel_tab.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QStatusBar>

namespace orvane {

namespace {
// Opens, creates and fills client databases and moves the window from one client to the next. The
// move happens in open_db: it prepares the new connection and settings first, then replaces con_,
// db_path_, held_path_ and client_value_ together and reloads the pages. Choosing a file, retrying
// a lost client and creating a new one all lead there. The master import writes by file path from
// outside the window's thread, so names and settings held in memory are brought up to date after
// it.
const QString kNeedClient = QStringLiteral("先に顧客を開いてください。");
}

void MainWindow::_choose_db() {
    const QString path = prompts().open_file_name(this, QStringLiteral("顧客DBを開く"), customers_dir(),
                                                  QStringLiteral("DB (*.db)"));
    if (path.isEmpty()) return;
    // A file the open refuses is told as the stand-alone window tells it:
    // the reason first, under one heading, the previous client left open.
    try {
        // Only sql::Error is told here; any other exception passes on to the caller.
        open_db(path);
    } catch (const sql::Error& e) {
        append_error_report(e.message());
        prompts().warning(this, QString::fromUtf8(OPEN_REFUSED_TITLE), e.message());
    }
}

// Returns without a word of its own when the login is refused or open_client yields nothing, and
// throws on other failures. In each of these cases the previous client stays open, so a caller
// that needs to know must look at db_path_.
void MainWindow::open_db(const QString& path) {
    // A cell still being edited goes to the client it was typed for.
    tabrel::end_open_edits(this, true);
    // Asked until it succeeds once. A refusal leaves the flag false, so the next open asks again.
    if (!_login_ok) {
        _login_ok = _office_login();
        if (!_login_ok) return;
    }
    const QString new_path = QFileInfo(path).absoluteFilePath();
    // Both sides are made absolute, so a relative path and the full path of one file compare
    // equal. Reopening the current client must not give up its hold, which is what this flag
    // guards below.
    const bool same_file = !db_path_.isEmpty() && QFileInfo(db_path_).absoluteFilePath() == new_path;

    // The views' reads of the journal let go of the file: the opening writes it.
    tabrel::JournalLoad::cancel_all();
    // Everything that can fail comes before the switch, so a failure (shown
    // by the notify hook) leaves the previous client open exactly as it was.
    std::optional<OpenedClient> opened = open_client(this, new_path, same_file, [](const QString& p) {
        // A client's lists are tens of megabytes: what the last one let go serves
        // the next instead of going back to the system and faulting in afresh.
        keep_freed_memory();
        return lay_client_schema(p, true);
    });
    if (!opened) return;
    std::unique_ptr<sql::Database> fresh = std::make_unique<sql::Database>(std::move(opened->con));
    // Kept for the notice at the very end, after the window shows the new client.
    const QList<ExportWriter> running = opened->running;
    ClientSettings loaded;
    try {
        // The last step that may fail before the switch.
        loaded = ClientSettingsRepository(new_path).load();
    } catch (...) {
        // The connection is closed before the file is let go. For the same file the hold stays,
        // since the client on screen still depends on it.
        fresh.reset();
        if (!same_file) let_go_client(new_path);
        throw;
    }

    // The old connection closes first and its hold is given up after that, so the file is not
    // released while this window still has it open. From here on the window belongs to the new
    // client.
    con_.reset();
    if (!held_path_.isEmpty() && !same_file) let_go_client(held_path_);
    con_ = std::move(fresh);
    db_path_ = new_path;
    held_path_ = new_path;
    client_value_ = loaded;

    // The switch is already made, so a failed merge of learned rules must not stop the opening.
    // The same goes for the cloud sync below.
    try {
        learning::merge_on_open(*con_, db_path_);
    } catch (...) {
    }
    try {
        learning_cloud::sync_async(settings_);
    } catch (...) {
    }
    _reload_kanjo_zei();
    // Written only after the switch, so a failed open does not become the remembered client.
    settings_.set("last_db", new_path);
    save_settings(settings_);
    _apply_title();
    _refresh_source_pages();
    reload_all();
    _update_actions();
    // One block for all three: if the first call throws, the other two refreshes are skipped, but
    // the notice about running exports is still given.
    try {
        tabrel_page->set_db(db_path_);
        inv_sales_page->refresh();
        inv_purchase_page->refresh();
    } catch (...) {
    }
    tell_running_exports(this, db_path_, running);
}

void MainWindow::_on_client_lost(const QString& path) {
    // A report about a file this window does not hold is ignored, for instance one that arrives
    // after a switch to another client.
    if (held_path_.isEmpty() || QFileInfo(path).absoluteFilePath() != QFileInfo(held_path_).absoluteFilePath()) return;
    // A copy, because the retry may run later and open_db assigns held_path_ itself.
    const QString p = held_path_;
    tell_lost_client(this, p, [this, p] {
        try {
            open_db(p);
        } catch (const sql::Error& e) {
            append_error_report(e.message());
            prompts().warning(this, QString::fromUtf8(OPEN_REFUSED_TITLE), e.message());
        }
    });
}

// Returns true when creation may go on. A file that is not a foreign database passes without a
// question; for a foreign one the user's answer decides.
bool MainWindow::_accept_foreign_file(const QString& path) {
    if (!is_foreign_database(path)) return true;
    return prompts().question(this, QStringLiteral("顧客DBを開く"),
                              QStringLiteral("このファイルは顧客データではありません。顧客データとして使いますか？"), false);
}

void MainWindow::_refresh_source_pages() {
    cc_page->refresh_client();
    bank_page->refresh_client();
    payroll_page->refresh_client();
}

void MainWindow::_reload_kanjo_zei() {
    if (!con_) return;
    _kanjo = load_kanjo_names(*con_);
    _zei = load_zei_list(*con_);
    // Made once and then only refilled, so whatever is attached to the model sees the next
    // client's names without being connected again.
    if (!_kanjo_model) _kanjo_model = new QStringListModel(this);
    _kanjo_model->setStringList(_kanjo);
    _refill_list_kanjo_filter();
    _refresh_input_choices();
}

void MainWindow::_apply_title() {
    if (db_path_.isEmpty()) return;
    const ClientSettings* c = client_value_ ? &*client_value_ : nullptr;
    const QString name = client_display_name(c, db_path_);
    // Period, tax filing and bookkeeping method are added only when the shown name is the one from
    // the settings. With any other display name the title carries the name alone.
    if (c && name == c->client_name) {
        // The four texts go into one arg() call, which fills all places in a single pass. Chained
        // calls would take a "%2" inside a client name for a placeholder.
        setWindowTitle(QStringLiteral("Orvane — %1（%2／%3・%4）")
                           .arg(name, c->period_label(), c->zei_shinkoku, c->keiri_hoshiki));
    } else {
        setWindowTitle(QStringLiteral("Orvane — ") + name);
    }
}

// Creates a client in a fixed order: read the backup if one is wanted, confirm the settings,
// choose the path, create the file, save the settings, import, open. Nothing is written to the
// chosen database before the last question is answered. kd_path also serves as the flag for the
// backup route.
void MainWindow::new_db() {
    const QString ask = QStringLiteral(
        "弥生会計のバックアップ（.KD26等）から作成しますか？\n\n"
        "「はい」→ 会社名・会計期間（最新期）・勘定科目・補助科目に加え、\n"
        "　過去の仕訳データから科目の学習を一括で取り込みます。\n"
        "「いいえ」→ 手入力で作成します。");
    QString kd_path;
    std::optional<ClientSettings> prepared;
    if (prompts().question(this, QStringLiteral("新規顧客"), ask)) {
        kd_path = prompts().open_file_name(
            this, QStringLiteral("弥生会計のバックアップを選択"), QString(),
            QStringLiteral("弥生バックアップ (*.KD26 *.KD25 *.KD24 *.KD23r2 *.KD23 *.KD22 *.KD21 *.KD20 *.kd26 *.KD*);;すべて (*)"));
        if (kd_path.isEmpty()) return;
        try {
            KdInfo info;
            run_while_busy(this, QStringLiteral("弥生のバックアップを読み込んでいます…"), [&] { info = read_kd_info(kd_path); });
            auto [fy, mm] = latest_period(info);
            ClientSettings cs;
            if (!info.company.isEmpty()) cs.client_name = info.company;
            // A year of 0 means no period was found, and the settings keep their defaults. A
            // period of 2024 with month 0 gives fiscal_year 2024 and kaikei_start_mm 1.
            if (fy != 0) {
                cs.fiscal_year = fy;
                cs.kaikei_start_mm = mm == 0 ? 1 : mm;
            }
            prepared = cs;
        } catch (const std::exception& e) {
            prompts().warning(this, QStringLiteral("弥生から取込"),
                              QStringLiteral("バックアップを読めませんでした（手入力で続行します）:\n") +
                                  QString::fromUtf8(e.what()));
            // Clearing the path turns the rest into the manual route: the dialog opens without
            // prepared values and no import follows.
            kd_path.clear();
        }
    }

    ClientSettingsDialog dlg(prepared, true, this);
    if (dlg.exec() != QDialog::Accepted) return;
    ClientSettings cs = dlg.result_settings();

    // The client folder that default_db_path creates is removed again, when
    // still empty, if no client is created (cancel, a failed creation).
    const QString folder = customer_dir(cs.client_name, false);
    // Checked before default_db_path can create the folder. Otherwise an empty folder that the
    // user already had would be removed on cancel.
    const bool folder_existed = QFileInfo::exists(folder);
    // Runs on each early return below and also when creating the file or saving the settings
    // throws. rmdir fails on a folder with content, so a file already written keeps its folder.
    auto drop_empty_folder = qScopeGuard([&] {
        if (!folder_existed) QDir().rmdir(folder);  // only an empty folder goes
    });
    const QString suggested = default_db_path(cs.client_name, cs.fiscal_year > 0 ? QString::number(cs.fiscal_year) : QString());
    QString path = prompts().save_file_name(this, QStringLiteral("顧客DBの保存先（既定: 顧客先データ／顧客名）"), suggested,
                                            QStringLiteral("DB (*.db)"));
    if (path.isEmpty()) return;
    // The check ignores case: "client" becomes "client.db", while "CLIENT.DB" stays as it is.
    if (!path.toLower().endsWith(".db")) path += ".db";
    // Another client's file chosen under a name that only looks like this one.
    if (const QString why = client_name_clash(cs.client_name, {path}); !why.isEmpty()) {
        prompts().warning(this, QStringLiteral("新規顧客"), why);
        return;
    }
    if (!_accept_foreign_file(path)) return;

    {
        // Creates the file and closes this connection at once. The settings, the import and
        // open_db each reach the file by its path afterwards.
        sql::Database db = init_db(path);
        db.close();
    }
    ClientSettingsRepository(path).save(cs);
    // The client exists from here on, so its folder stays even if the import below fails.
    drop_empty_folder.dismiss();

    // The import runs before open_db, so the window's first load already has the imported accounts
    // and rules.
    if (!kd_path.isEmpty()) {
        KdImportSummary s;
        run_while_busy(this, QStringLiteral("弥生データを取り込み中…（過去仕訳の学習）"), [&] { s = import_from_kd(path, kd_path); });
        // Not an end to the creation: the client is opened below without the imported data.
        if (s.unreadable) {
            prompts().warning(this, QStringLiteral("弥生から取込"),
                              QStringLiteral("バックアップを読めなかったため、何も取り込んでいません（顧客は作成済みです）:\n") +
                                  s.errors.value(0));
        } else {
            QString text = QStringLiteral("勘定科目 %1件 / 補助科目 %2件\n過去仕訳からの学習:\n"
                                          "　・店名→科目（AI仕訳用）: %3件\n"
                                          "　・通帳摘要→科目（AI仕訳用）: %4件\n"
                                          "　・変換設定（Excel/CSV仕訳用）: %5件")
                               .arg(s.kanjo).arg(s.hojo).arg(s.store_rules).arg(s.desc_rules).arg(s.tekiyo_rules);
            // At most three errors are quoted; the counts above still tell what came in.
            if (!s.errors.isEmpty()) text += QStringLiteral("\n\n一部エラー:\n") + s.errors.mid(0, 3).join("\n");
            prompts().information(this, QStringLiteral("弥生から取込 完了"), text);
        }
    }

    open_db(path);

    // kd_path is empty both after choosing manual entry and after an unreadable backup, so both
    // routes get this second offer.
    if (kd_path.isEmpty()) {
        if (prompts().question(this, QStringLiteral("弥生から取込"),
                               QStringLiteral("弥生/KORVIDのバックアップ（.mdb / .KD26）から\n勘定科目・補助科目・会計期間を取り込みますか？")))
            import_from_yayoi();
    }
}

// Brings accounts, sub-accounts and, where a .KD26 is at hand, the fiscal period into the open
// client, then offers to build rules from past journals.
void MainWindow::import_from_yayoi() {
    if (!con_) {
        prompts().information(this, QStringLiteral("弥生から取込"), kNeedClient);
        return;
    }
    if (!kd_import_available()) {
        prompts().warning(this, QStringLiteral("弥生から取込"),
                          QStringLiteral("弥生(.KD26)/.mdb の読取に必要なライブラリがありません。\n"
                                         "セットアップを再実行するか、次のいずれかを導入してください：\n"
                                         "・Access/Jet ファイルの読取ライブラリ\n"
                                         "・mdbtools（mdb-export / mdb-tables。macOS は brew install mdbtools、Debian/Ubuntu は apt install mdbtools）"));
        return;
    }
    const QString src = prompts().open_file_name(this, QStringLiteral("弥生(.KD26)/KORVID(.mdb)のファイルを選択"), QString(),
                                                 QStringLiteral("弥生/Access (*.KD26 *.kd26 *.mdb)"));
    if (src.isEmpty()) return;

    // The chosen .KD26 itself; for an .mdb the first .KD26 beside it.
    QString kd26;
    const QFileInfo fi(src);
    // kd26 serves only to read the period; the accounts come from src. With "A.KD26" and "B.KD26"
    // beside a chosen .mdb, sorting by name picks "A.KD26". With none found kd26 stays empty and
    // the client's period is left alone.
    if (fi.fileName().toLower().endsWith(".kd26")) {
        kd26 = src;
    } else {
        QDir dir = fi.absoluteDir();
        const QStringList found = dir.entryList({"*.KD26", "*.kd26", "*.Kd26", "*.kD26"}, QDir::Files, QDir::Name);
        if (!found.isEmpty()) kd26 = dir.filePath(found.first());
    }

    // Every read runs off the window's thread; the file is read whole before
    // anything of the client changes, so an unreadable one changes nothing.
    bool masters = false, shiwake = false;
    // Filled by the task through references and read once it has returned.
    int nk = 0, nh = 0;
    std::optional<std::pair<int, int>> period;
    try {
        run_while_busy(this, QStringLiteral("ファイルを読み込んでいます…"), [&] {
            masters = has_masters(src);
            if (!masters) return;
            // Read before import_masters, the step that writes, so a period that cannot be read
            // stops the import with the client unchanged.
            if (!kd26.isEmpty()) period = read_fiscal_from_kd26(kd26);
            std::tie(nk, nh) = import_masters(db_path_, src);
            shiwake = has_shiwake(src);
        });
    } catch (const std::exception& e) {
        prompts().critical(this, QStringLiteral("取込エラー"),
                           QStringLiteral("取り込めませんでした（顧客データは変更していません）:\n") + QString::fromUtf8(e.what()));
        return;
    }
    // Say so instead of reporting "0件" for a file of another kind.
    if (!masters) {
        prompts().warning(this, QStringLiteral("弥生から取込"),
                          QStringLiteral("勘定科目を読み取れませんでした。弥生のバックアップ（.KD26）または KORVID のデータ（.mdb）を選んでください:\n") + src);
        return;
    }
    QString report = QStringLiteral("勘定科目 %1件・補助科目 %2件 を取り込みました。").arg(nk).arg(nh);
    if (period) {
        ClientSettingsRepository repo(db_path_);
        // Loaded fresh and saved whole, so only the two period fields change and the user's other
        // settings stay.
        ClientSettings cs = repo.load();
        cs.fiscal_year = period->first;
        cs.kaikei_start_mm = period->second;
        repo.save(cs);
        // The held copy must follow the saved one, because _apply_title reads the period from it.
        client_value_ = cs;
        _apply_title();
        report += QStringLiteral("\n会計期間 %1 を設定しました。").arg(cs.period_label());
    }
    // The import wrote through the path, not through the window's lists, so the names held here
    // are read again.
    _reload_kanjo_zei();
    // The lists and the package views take the new master's names (their tax
    // columns widen to them).
    reload_table();
    tabrel_page->set_db(db_path_);
    if (shiwake) {
        if (prompts().question(this, QStringLiteral("変換設定の生成"),
                               QStringLiteral("この弥生データの過去仕訳から「変換設定（取引先→科目）」を\n"
                                              "生成しますか？（次の確認画面で採用する項目を選べます）"))) {
            _generate_rules_from_kd26(src);
            report += QStringLiteral("\n（変換設定を生成しました）");
        }
    }
    prompts().information(this, QStringLiteral("弥生から取込 完了"), report);
}

// Writes a rule for each candidate whose key has none yet and returns how many were written. Rules
// that exist, such as ones the user has corrected, are not overwritten.
int register_rule_candidates(sql::Database& con, const QList<RuleCandidate>& kept) {
    int added = 0;
    for (const RuleCandidate& c : kept) {
        // Looked up one by one, after the writes before it, so a key that comes twice in kept is
        // checked against the rule just stored for it.
        if (learning::lookup(con, c.store_key)) continue;
        // The account's own usual tax category, not a fixed one.
        const QString zei = auto_zei_for_kanjo(c.kari_kanjo, QString(), &con).value_or(QStringLiteral("課税仕入"));
        // The fallback category applies only when none can be worked out for the account.
        learning::upsert_rule(con, c.store_key, c.kari_kanjo, zei, QString());
        ++added;
    }
    return added;
}

// Needs an open client, since con_ is used without a check; import_from_yayoi has tested it.
// Reading runs as a busy task on the file alone, and the rules are written afterwards on this
// thread through con_.
void MainWindow::_generate_rules_from_kd26(const QString& path) {
    QList<RuleCandidate> cands;
    try {
        run_while_busy(this, QStringLiteral("過去の仕訳を読み込んでいます…"), [&] { cands = extract_rules_from_kd26(path, 2); });
    } catch (const std::exception& e) {
        prompts().critical(this, QStringLiteral("生成エラー"), QString::fromUtf8(e.what()));
        return;
    }
    if (cands.isEmpty()) {
        prompts().information(this, QStringLiteral("変換設定"), QStringLiteral("ルール候補が見つかりませんでした。"));
        return;
    }
    QSet<QString> existing;
    // Collected so that the preview knows which candidates already have a rule.
    for (const learning::LearnedRule& r : learning::all_rules(*con_)) existing.insert(r.store_key);
    RulePreviewDialog dlg(cands, existing, this);
    if (dlg.exec() != QDialog::Accepted) return;
    const QList<RuleCandidate> kept = dlg.selected();
    // May be smaller than the selection: 10 picked with 3 already known gives 7, and the message
    // shows both numbers.
    const int added = register_rule_candidates(*con_, kept);
    prompts().information(this, QStringLiteral("変換設定"),
                          QStringLiteral("%1件の変換設定を登録しました。（選択 %2件中・既存はスキップ）").arg(added).arg(kept.size()));
}

void MainWindow::edit_client_settings() {
    if (!con_) {
        prompts().information(this, QStringLiteral("顧客設定"), kNeedClient);
        return;
    }
    ClientSettingsRepository repo(db_path_);
    // Read from the file, not from client_value_, so the dialog starts from what is stored now.
    ClientSettings cs = repo.load();
    ClientSettingsDialog dlg(cs, false, this);
    if (dlg.exec() != QDialog::Accepted) return;
    ClientSettings updated = dlg.result_settings();
    // Saved before the held copy is replaced: if saving throws, the window goes on with the old
    // settings.
    repo.save(updated);
    client_value_ = updated;
    _apply_title();
    // The card, bank and payroll pages are told as well, as they are on opening a client.
    _refresh_source_pages();
    prompts().information(this, QStringLiteral("顧客設定"), QStringLiteral("顧客設定を保存しました。"));
}

}  // namespace orvane
