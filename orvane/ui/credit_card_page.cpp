/*
 * Gives the shared statement screen its credit card side, where each statement becomes one
 * compound journal entry. CreditCardTab shows the card choice first and passes the opened card to
 * set_card, which rebuilds the repository and reloads the list. A selected statement goes from the
 * repository through show_statement into the header fields and the grid, and collect_lines reads
 * the grid back for saving, learning and the bill check. store_ is null without a client database
 * and card_ is empty until a card is opened, so intake and CSV import test both first. The loaded
 * change count travels from showing a statement to saving it and must be renewed after each save.
 */
#include "orvane/ui/credit_card_page.h"

#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/choice_lists.h"
#include "orvane/core/host.h"
#include "orvane/core/ai_context.h"
#include "orvane/core/kamoku_master.h"
#include "orvane/core/learning.h"
#include "orvane/core/line_values.h"
#include "orvane/core/own_transfer.h"
#include "orvane/core/passbook.h"
#include "orvane/core/passbook_rowmap.h"
#include "orvane/core/workers_cc.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/dates.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/text_util.h"
#include "orvane/ui/bulk_edit.h"
#include "orvane/ui/card_select_page.h"
#include "orvane/ui/grid_nav.h"
#include "orvane/theme/theme.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

// Replaces a blank tax category both when a row is shown and when it is collected, so a cleared
// cell is saved as this text.
const QString kKazeiShiire = QStringLiteral("課税仕入");
const QString kMibarai = QStringLiteral("未払金");
const QString kTitle = QStringLiteral("クレジットカード明細（複合仕訳）");
const QString kNoClient = QStringLiteral("顧客が未選択です（新規顧客／顧客を開く）");

PageConfig card_config() {
    PageConfig c;
    c.title = kTitle;
    c.back_text = QStringLiteral("← カード選択へ戻る");
    c.intake_button = QStringLiteral("取込(PDF/画像)");
    c.placeholder = QStringLiteral("明細(PDF/画像)を取込");
    c.dialog_title = QStringLiteral("クレカ明細を選択（PDF・画像）");
    c.dialog_filter = QStringLiteral("明細 (*.pdf *.jpg *.jpeg *.png *.webp *.bmp *.tif *.tiff)");
    c.no_usable_text = QStringLiteral("PDF または 画像を取り込めます。");
    c.image_folder_ending = QStringLiteral("_cc_images");
    c.document_table = "cc_statement";
    c.document_label = QStringLiteral("カード明細");
    c.export_button = QStringLiteral("弥生CSV出力（複合仕訳）");
    c.csv_category = QStringLiteral("credit");
    return c;
}

// Walks LINE_COLS so that a column's position in the grid equals the constant used to address it.
// A column without a case of its own keeps the ColumnSpec defaults.
QList<ColumnSpec> card_columns() {
    QList<ColumnSpec> cols;
    for (int i = 0; i < CreditCardPage::LINE_COLS.size(); ++i) {
        ColumnSpec s;
        s.title = CreditCardPage::LINE_COLS[i];
        switch (i) {
        case CreditCardPage::USE_DATE:
            s.kind = CellKind::Date;
            s.width = 96;
            break;
        case CreditCardPage::PAYEE: s.width = 180; break;
        case CreditCardPage::AMOUNT:
            s.kind = CellKind::Number;
            s.width = 90;
            break;
        case CreditCardPage::KARI:
            s.kind = CellKind::Account;
            s.width = 130;
            break;
        case CreditCardPage::KARI_HOJO:
            s.kind = CellKind::SubAccount;
            // Tells the grid which column holds the account that this sub-account belongs to.
            s.account_col = CreditCardPage::KARI;
            s.width = 110;
            break;
        case CreditCardPage::TAX:
            s.kind = CellKind::Tax;
            s.width = 130;
            break;
        default: break;
        }
        cols << s;
    }
    return cols;
}

// Payee and content joined as the reading joins them.
QString join_tekiyo(const QString& payee, const QString& content) {
    // An empty part is left out before joining, so a payee without content gets no trailing
    // separator.
    QStringList parts;
    if (!payee.isEmpty()) parts << payee;
    if (!content.isEmpty()) parts << content;
    // Cutting after the join makes the limit of 48 cover payee, separator and content together.
    return text::cut(parts.join(QChar(0x3000)), 48);
}

}  // namespace

CreditCardPage::CreditCardPage(Host* host, QWidget* parent) : StatementPage(host, card_config(), parent) {
    rule_label_ = new QLabel(
        QStringLiteral("仕訳ルール： 1明細＝1複合仕訳（借方＝各明細の費用科目／貸方＝未払金 合計1行）"), this);
    orvane::theme::apply(rule_label_, orvane::theme::Role::IntroText);
    client_label_ = new QLabel(kNoClient, this);
    orvane::theme::apply(client_label_, orvane::theme::Role::AccentText);
    header_lines()->addWidget(rule_label_);
    header_lines()->addWidget(client_label_);

    // Header form.
    auto* form = new QFormLayout;
    card_name_ = new QLineEdit(editor());
    form->addRow(QStringLiteral("カード名"), card_name_);
    auto* kasi_row = new QHBoxLayout;
    kasi_ = new NoScrollComboBox(editor());
    kasi_->setEditable(true);
    // An account typed by hand is accepted as the box's text but not added to its list.
    kasi_->setInsertPolicy(QComboBox::NoInsert);
    kasi_->addItems(KASI_KANJO);
    kasi_hojo_ = new NoScrollComboBox(editor());
    kasi_hojo_->setEditable(true);
    kasi_hojo_->setInsertPolicy(QComboBox::NoInsert);
    kasi_hojo_->lineEdit()->setPlaceholderText(QStringLiteral("カード会社（補助）"));
    kasi_row->addWidget(kasi_, 1);
    kasi_row->addWidget(kasi_hojo_, 1);
    form->addRow(QStringLiteral("貸方科目（未払金）"), kasi_row);
    date_ = new DateEdit(host, editor());
    date_->setPlaceholderText(QStringLiteral("YYYY-MM-DD（計上日）"));
    form->addRow(QStringLiteral("計上日"), date_);
    editor_body()->addLayout(form);
    connect(kasi_, &QComboBox::currentTextChanged, this, [this] { _refill_kasi_hojo(); });

    // Tool row.
    QHBoxLayout* tools = row_tools(add_btn_, del_btn_, bulk_btn_);
    tools->addStretch(1);
    total_ = new QLabel(QStringLiteral("合計: 0"), editor());
    orvane::theme::apply(total_, orvane::theme::Role::Bold);
    tools->addWidget(total_);
    editor_body()->addLayout(tools);
    bill_line_ = new QLabel(editor());
    orvane::theme::apply(bill_line_, orvane::theme::Role::BalanceLine);
    bill_line_->setWordWrap(true);
    bill_line_->hide();
    editor_body()->addWidget(bill_line_);
    connect(add_btn_, &QPushButton::clicked, this, [this] { add_row(); });
    connect(del_btn_, &QPushButton::clicked, this, [this] { delete_rows(); });
    connect(bulk_btn_, &QPushButton::clicked, this, [this] { bulk_edit(); });

    grid_ = new StatementGrid(host, card_columns(), editor());
    // The choices are passed as functions, not as finished lists, so they are read from the host
    // when the grid asks and can follow a change of client.
    grid_->set_account_list([this] { return this->host()->kanjo_list(); });
    grid_->set_tax_list([this] { return zei_choices(); });
    grid_->set_sub_accounts([this](const QString& a) { return hojo_names(this->host()->con(), a); });
    grid_->horizontalHeader()->setSortIndicatorShown(true);
    // Section -1 shows no arrow: rows start in stored order until header_clicked sorts them.
    grid_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    editor_body()->addWidget(grid_, 1);
    connect(grid_, &StatementGrid::cell_edited, this, &CreditCardPage::_on_cell_edited);
    connect(grid_, &StatementGrid::copied_from_above, this, [this] { update_total(); });
    connect(grid_->horizontalHeader(), &QHeaderView::sectionClicked, this, &CreditCardPage::header_clicked);
    connect(grid_, &QWidget::customContextMenuRequested, this, &CreditCardPage::show_context_menu);

    // An editing widget added to this page belongs in this list too, or it would stay usable
    // during a run.
    for (QWidget* w : {static_cast<QWidget*>(grid_), static_cast<QWidget*>(add_btn_),
                       static_cast<QWidget*>(del_btn_), static_cast<QWidget*>(bulk_btn_),
                       static_cast<QWidget*>(card_name_), static_cast<QWidget*>(kasi_),
                       static_cast<QWidget*>(kasi_hojo_), static_cast<QWidget*>(date_)})
        lock_while_running(w);

    // These calls come last because the statement hooks write to the header fields, the total and
    // the grid, which must all exist by then.
    _refresh_client_line();
    _rebuild_store();
    reload_statements();
}

// ---- card and client

void CreditCardPage::set_card(const CardAccount& card) {
    // The card is set before the reload because list_statements picks the statements by its id.
    card_ = card;
    _rebuild_store();
    set_title(kTitle + QStringLiteral("— ") + card.name);
    _refresh_client_line();
    reload_statements();
}

// The repository is replaced before the list is reloaded; in the other order the reload would
// still read the former client's database.
void CreditCardPage::refresh_client() {
    _refresh_client_line();
    _rebuild_store();
    reload_statements();
}

// The name can be found while no settings are loaded, since the database path is passed along with
// them. The middle case therefore shows the name alone and does not touch the null settings.
void CreditCardPage::_refresh_client_line() {
    const ClientSettings* c = host()->client();
    const QString name = client_display_name(c, host()->db_path());
    if (name.isEmpty()) {
        client_label_->setText(kNoClient);
        return;
    }
    if (!c) {
        client_label_->setText(QStringLiteral("顧客：") + name);
        return;
    }
    // The period as the window's title names it ("2026年3月期").
    client_label_->setText(QStringLiteral("顧客：%1（%2）／経理方式：%3").arg(name, c->period_label(), c->keiri_hoshiki));
}

// Assigning the pointer destroys the former repository, so no reference into it may be kept across
// a change of client or card.
void CreditCardPage::_rebuild_store() {
    const QString db = host()->db_path();
    if (db.isEmpty()) store_.reset();
    else store_ = std::make_unique<CcRepository>(db);
}

// The grid's tax cells, the bulk edit, the context menu and the tax lookup for an account all take
// their list from here, so they agree on the categories, also when the host has none and ZEI_KARI
// is used.
QStringList CreditCardPage::zei_choices() const {
    const QStringList& z = host()->zei_list();
    return z.isEmpty() ? ZEI_KARI : z;
}

// ---- frame hooks

bool CreditCardPage::intake_allowed(bool from_dialog) {
    (void)from_dialog;
    // The tab shows this page only with a card open; a statement needs its card.
    if (!card_) return false;
    if (store_) return true;
    prompts().information(this, QStringLiteral("取込"), QStringLiteral("先に顧客を開いてください。"));
    return false;
}

QList<std::pair<qint64, QString>> CreditCardPage::list_statements() const {
    QList<std::pair<qint64, QString>> out;
    if (!card_) return out;
    for (const CcStatement& s : store_->list_by_card(card_->id)) {
        // A statement without a card name is listed under its source name. Name and status go in
        // through one arg call, so a name that contains "%3" is not mistaken for a placeholder.
        const QString name = s.card_name.isEmpty() ? s.src_name : s.card_name;
        out.append({s.id, QStringLiteral("#%1 %2（%3）").arg(s.id).arg(name, statement_status_label(s.status))});
    }
    return out;
}

// Returns nothing when the statement no longer exists, and the fields then stay as they were.
std::optional<QStringList> CreditCardPage::show_statement(qint64 id) {
    const std::optional<CcStatement> s = store_->get_statement(id);
    if (!s) return std::nullopt;
    set_loaded_count(s->change_count);
    // Has to be set before fill_lines, which ends in update_total and compares the new lines with
    // shown_; otherwise they would be checked against the previous statement's bill.
    shown_ = *s;
    card_name_->setText(s->card_name);
    kasi_->setCurrentText(s->kasi_kanjo.isEmpty() ? kMibarai : s->kasi_kanjo);
    // Called directly because the box sends no change signal when the account is the same as
    // before. The stored sub-account is set afterwards, since a refill keeps whatever text the box
    // already holds.
    _refill_kasi_hojo();
    kasi_hojo_->setCurrentText(s->kasi_hojo);
    date_->set_stored(s->stmt_date);
    fill_lines(store_->get_lines(id));
    return s->pages();
}

void CreditCardPage::clear_statement() {
    // Reset first, so the bill check that fill_lines sets off no longer sees the old statement.
    shown_ = CcStatement{};
    card_name_->clear();
    kasi_->setCurrentText(kMibarai);
    kasi_hojo_->setCurrentText(QString());
    date_->set_stored(QString());
    fill_lines({});
}

// Writes through the connection passed in, not through store_, so the insert belongs to the
// caller's own work on that connection. The card's name and credit accounts are copied in as the
// statement's first header.
qint64 CreditCardPage::create_statement(sql::Database& con, const QString& src_name, const QStringList& pages) {
    const CardAccount c = card_.value_or(CardAccount{});
    return CcRepository::create_statement(con, src_name, pages, c.name, c.kasi_kanjo, c.kasi_hojo, QString(), c.id);
}

QString CreditCardPage::intake_done_text(int n) const {
    return QStringLiteral("%1ページ取り込みました。「AI変換」で明細を読み取ります。").arg(n);
}

bool CreditCardPage::csv_allowed() {
    if (store_ && card_) return true;
    prompts().information(this, QStringLiteral("CSV取込"), QStringLiteral("先にカードを選択してください。"));
    return false;
}

// Needs an open card: card_ is used here without a test, and csv_allowed is the check for it. The
// statement starts with no pages.
qint64 CreditCardPage::create_csv_statement(sql::Database& con) {
    return CcRepository::create_statement(con, QStringLiteral("csv_import"), {}, card_->name, card_->kasi_kanjo,
                                          card_->kasi_hojo, QString(), card_->id);
}

QString CreditCardPage::store_csv_rows(qint64 id, const QList<QVariantMap>& rows) {
    // Copied because the dates are normalized in place and the caller's rows are const.
    QList<QVariantMap> lines = rows;
    normalize_use_dates(lines);
    store_->replace_lines(id, lines);
    return QStringLiteral("%1件を取り込みました。").arg(rows.size());
}

QStringList CreditCardPage::stored_pages(qint64 id) const {
    const std::optional<CcStatement> s = store_->get_statement(id);
    return s ? s->pages() : QStringList();
}

// A cleared account box is saved as 未払金, the same text that show_statement displays for a blank
// stored account.
QList<std::pair<QString, QVariant>> CreditCardPage::_header() const {
    QString kasi = kasi_->currentText().trimmed();
    if (kasi.isEmpty()) kasi = kMibarai;
    return {{QStringLiteral("card_name"), card_name_->text().trimmed()},
            {QStringLiteral("kasi_kanjo"), kasi},
            {QStringLiteral("kasi_hojo"), kasi_hojo_->currentText().trimmed()},
            {QStringLiteral("stmt_date"), date_->value()}};
}

// The count returned by the save replaces the loaded one. Without that, a second save from this
// page would still carry the count from before the first.
bool CreditCardPage::store_grid(qint64 id) {
    if (!store_) return false;
    // The header and the lines in one save, over what this page loaded only.
    set_loaded_count(store_->save_lines(id, _header(), collect_lines(), loaded_count()));
    return true;
}

QString CreditCardPage::confirm_statement(qint64 id) {
    // remember_card_use stands to the left of &&, so the remaining lines are still taught after
    // one returns false. Swapped round, the first false would stop the learning. One false is
    // enough to show the queued notice, for 8 seconds.
    bool reached = true;
    if (sql::Database* con = host()->con()) {
        // Only purchases teach their shop: refunds and fee lines do not.
        for (const QVariantMap& l : collect_lines()) reached = learning::remember_card_use(*con, l) && reached;
    }
    if (!reached) host()->show_status(QString::fromUtf8(learning::LEARN_QUEUED_TEXT), 8000);
    // The status and the accepted difference go into one update, so the statement is not marked
    // confirmed without the acceptance it rests on.
    QList<std::pair<QString, QVariant>> values{{QStringLiteral("status"), QStringLiteral("confirmed")}};
    if (accepting_) values.append({QStringLiteral("bill_accepted"), *accepting_});
    accepting_.reset();
    store_->update_statement(id, values, loaded_count());
    return QStringLiteral("確定し、利用先→科目を学習しました。");
}

// Settles the bill question before the shared confirm step, and leaves an accepted difference in
// accepting_ for confirm_statement to store. The check reads the grid, so edits not yet saved
// count. Without a statement, or during a run, the question is skipped and the base handles the
// call.
void CreditCardPage::confirm() {
    accepting_.reset();
    if (store_ && current_id() && !running()) {
        const BillCheck check = check_bill(shown_, collect_lines(), host()->con());
        if (!bill_question(this, QStringLiteral("確定"), check, shown_.bill_accepted)) return;
        if (!check.agrees()) accepting_ = check.difference();
    }
    StatementPage::confirm();
    // Clears the value in case the base stopped before confirm_statement used it; otherwise it
    // could be stored with another statement.
    accepting_.reset();
}

// Works from the stored lines, not from the grid. A first pass without a path finds out what would
// be written, the user's answers follow, and only then does a second pass write the file.
// Cancelling at any question leaves no file behind.
void CreditCardPage::export_statement(qint64 id) {
    const CardAccount card = card_.value_or(CardAccount{});
    // The uses against the bill first: a difference is written only once accepted.
    if (const std::optional<CcStatement> s = store_->get_statement(id)) {
        const BillCheck check = check_bill(*s, store_->get_lines(id), host()->con());
        if (!bill_question(this, QStringLiteral("弥生CSV出力"), check, s->bill_accepted)) {
            reload_statements();
            select_statement(id);
            return;
        }
        // Writes the acceptance only when it is new. With 500 accepted earlier, a difference of
        // 500.4 is within 1 and leaves the record alone, while 501 is exactly 1 away and is stored
        // again.
        if (!check.agrees() && !(s->bill_accepted && std::fabs(*s->bill_accepted - check.difference()) < 1.0))
            store_->update_statement(id, {{QStringLiteral("bill_accepted"), check.difference()}});
    }
    // What the file would hold, before anything is asked.
    DateFilter probe;
    const CcExportResult plan = export_card_statement(host()->db_path(), card, id, export_settings(), QString(), &probe);
    // No rows but some transfers is not an empty result: that case goes on and is finished without
    // a file further down.
    if (plan.transfers == 0 && nothing_to_write(id, plan.total_rows, plan.warnings)) return;
    const QList<QVariantMap> lines = store_->get_lines(id);
    // With 3 of 10 lines skipped the user is asked; with all 10 skipped the question is left out.
    const int skipped = count_skipped_card_lines(lines);
    // Uses the writer leaves out leave the work list with a written
    // statement: the user says so first. A statement with nothing to write
    // stays in the list anyway.
    if (skipped < lines.size() && !confirm_skipped_lines(skipped, count_kept_card_lines(lines), this)) {
        reload_statements();
        select_statement(id);
        return;
    }
    if (plan.total_rows == 0) {
        // Every use was written by the other account's statement: no file,
        // and the statement leaves as written.
        const CcExportResult res =
            export_card_statement(host()->db_path(), card, id, export_settings(), QString(), nullptr, true);
        finish_transfers_only(id, res.total_rows, res.transfers, res.kept.contains(id), res.warnings);
        return;
    }
    const RangeChoice range = ask_export_range(id, probe.written);
    if (!range.go) return;
    const QString path =
        ask_export_path(id, QStringLiteral("弥生CSV（複合仕訳）を保存"), QStringLiteral("クレカ_弥生インポート.csv"));
    if (path.isEmpty()) return;
    // A fresh filter built from the chosen range; the probe served only to plan.
    DateFilter dates(range.within);
    const CcExportResult res = export_card_statement(host()->db_path(), card, id, export_settings(), path, &dates);
    // Written meanwhile by another window: no file, the statement as it is.
    if (nothing_to_write(id, res.total_rows, res.warnings)) return;
    // The path is filled in last. Placed earlier, a "%2" in a folder name would be taken for the
    // next placeholder.
    QString text = QStringLiteral("%1明細・%2行を出力しました。\n%3").arg(res.statements).arg(res.total_rows).arg(path);
    if (res.transfers > 0) text += QLatin1Char('\n') + own_transfer::kept_text(res.transfers);
    finish_export(id, res.kept.contains(id), res.statements > 0 || res.transfers > 0, text, res.warnings);
}

void CreditCardPage::remove_statement(qint64 id, const std::optional<qint64>& loaded) {
    store_->delete_statement(id, loaded);
}

// Answers only the case of an open client with no statement selected; a missing client or a run in
// progress is left to the base.
void CreditCardPage::run_ai() {
    if (store_ && !current_id() && !running()) {
        prompts().information(this, QStringLiteral("AI変換"), QStringLiteral("先に明細を取込んでください。"));
        return;
    }
    StatementPage::run_ai();
}

void CreditCardPage::start_run(qint64 id, const QStringList& pages) {
    auto* worker =
        new CcAnalyzeWorker(host()->db_path(), host()->settings(), id, pages, host()->ai_client_options());
    // Pages left from an earlier run would otherwise be named in this run's message if it ends
    // without reporting its own.
    failed_pages_.clear();
    // Queued before the frame's own handler, so the finish message can name them.
    connect(worker, &CcAnalyzeWorker::finished, this,
            [this](int, const QString&, const QList<int>& unread) { failed_pages_ = unread; });
    start_worker(worker);
}

QString CreditCardPage::run_done_text(int n, const QString& extra) const {
    (void)extra;
    QString text = QStringLiteral("%1件の明細を読み取りました。").arg(n);
    if (!failed_pages_.isEmpty()) {
        QStringList pages;
        // Page numbers are printed as the worker reports them, with no offset added: 2 and 5 give
        // "2, 5".
        for (int p : failed_pages_) pages << QString::number(p);
        text += QStringLiteral("\n読めなかったページ: ") + pages.join(QStringLiteral(", "));
    }
    return text;
}

void CreditCardPage::on_running_changed(bool running) {
    grid_->horizontalHeader()->setSectionsClickable(!running);
}

// ---- header

void CreditCardPage::_refill_kasi_hojo() {
    // Clearing an editable box also empties its text, and adding items can select the first one.
    // The typed text is therefore kept and put back, even when the new account has no such
    // sub-account, and signals are blocked so the passing values reach no listener.
    const QString keep = kasi_hojo_->currentText();
    const QSignalBlocker block(kasi_hojo_);
    kasi_hojo_->clear();
    kasi_hojo_->addItems(hojo_names(host()->con(), kasi_->currentText()));
    kasi_hojo_->setCurrentText(keep);
}

// ---- grid

QStringList CreditCardPage::_row_of(const QVariantMap& l) const {
    // An empty map gives the blank row used for inserting, with the tax category already filled
    // in.
    QStringList row(LINE_COLS.size());
    row[USE_DATE] = text_or(l, "use_date");
    row[PAYEE] = text_or(l, "payee");
    row[CONTENT] = text_or(l, "content");
    row[AMOUNT] = grid_yen(to_amount(l.value(QStringLiteral("amount"))));
    row[KARI] = text_or(l, "kari_kanjo");
    row[KARI_HOJO] = text_or(l, "kari_hojo");
    const QString zei = text_or(l, "kari_zei");
    row[TAX] = zei.isEmpty() ? kKazeiShiire : zei;
    return row;
}

// An empty list clears the grid, which is how clear_statement uses it. The total and the bill line
// are worked out again from the new rows.
void CreditCardPage::fill_lines(const QList<QVariantMap>& lines) {
    QList<QStringList> rows;
    rows.reserve(lines.size());
    for (const QVariantMap& l : lines) rows << _row_of(l);
    grid_->set_rows(rows);
    update_total();
}

// Gives one map per row in the order shown, blank rows included, so lines sorted by a header click
// are also handed to the save in that order. The joined tekiyo is rebuilt from the cells, so it
// follows an edited payee or content.
QList<QVariantMap> CreditCardPage::collect_lines() const {
    QList<QVariantMap> out;
    out.reserve(grid_->row_count());
    for (int r = 0; r < grid_->row_count(); ++r) {
        // What each cell holds to be stored: a refused date or amount keeps its old value.
        auto t = [&](int c) { return grid_->value(r, c).trimmed(); };
        const QString payee = t(PAYEE), content = t(CONTENT);
        QString zei = t(TAX);
        if (zei.isEmpty()) zei = kKazeiShiire;
        out << QVariantMap{{"use_date", grid_->value(r, USE_DATE).trimmed()},
                           {"payee", payee},
                           {"content", content},
                           {"amount", read_number(t(AMOUNT))},
                           {"kari_kanjo", t(KARI)},
                           {"kari_hojo", t(KARI_HOJO)},
                           {"kari_zei", zei},
                           {"tekiyo", join_tekiyo(payee, content)},
                           {"learned", 0}};
    }
    return out;
}

void CreditCardPage::update_total() {
    double sum = 0;
    // Each amount drops its fraction before it is added: 100.6 and 200.7 give 300, not 301.
    for (int r = 0; r < grid_->row_count(); ++r) sum += std::trunc(grid_->number(r, AMOUNT));
    total_->setText(QStringLiteral("合計: ") + comma_yen(sum));
    // Checks the rows as they stand in the grid, so the bill line reacts to edits before they are
    // saved.
    const BillCheck check = check_bill(shown_, collect_lines(), host()->con());
    bill_line_->setVisible(check.checked());
    bill_line_->setText(check.text());
    bill_line_->setStyleSheet(check.style());
}

// A new account brings its own tax category along when account_tax finds one; otherwise the
// present category stays. An amount is redisplayed first and then totalled. Other columns need no
// follow-up.
void CreditCardPage::_on_cell_edited(int row, int col) {
    if (col == KARI) {
        if (const std::optional<QString> zei = account_tax(grid_->text(row, KARI).trimmed(), host()->con(), zei_choices()))
            grid_->set_text(row, TAX, *zei);
        return;
    }
    if (col == AMOUNT) {
        grid_->show_typed_amount(row, col);
        update_total();
    }
}

void CreditCardPage::add_row() {
    if (grid_->read_only()) return;
    const QModelIndex cur = grid_->currentIndex();
    // With the cursor on row 4 the new row becomes row 5; without a cursor it goes to the end.
    const int at = cur.isValid() ? cur.row() + 1 : grid_->row_count();
    grid_->insert_row(at, _row_of({}));
    grid_->setCurrentIndex(grid_->grid_model()->index(at, PAYEE));
    grid_->scrollTo(grid_->currentIndex());
    update_total();
}

void CreditCardPage::delete_rows() {
    if (grid_->read_only()) return;
    const QList<int> rows = grid_->selected_rows(USE_DATE, AMOUNT);
    if (rows.isEmpty()) return;
    grid_->remove_rows(rows);
    update_total();
}

// Read-only is tested here as well, because the menu that leads here runs its own event loop and
// the grid's state can change while it is open.
void CreditCardPage::set_column(const QList<int>& rows, int col, const QString& value) {
    if (grid_->read_only()) return;
    for (int r : rows) grid_->put(r, col, value);
}

// The amount is not among the columns offered, so the total needs no update afterwards. Changes
// stay in the grid until the user saves or confirms.
void CreditCardPage::bulk_edit() {
    // The tax cell takes only a category of its list.
    const QList<int> rows =
        bulk_edit_rows(this, grid_,
                       {{{QStringLiteral("payee"), QStringLiteral("摘要（利用先）"), std::nullopt}, PAYEE},
                        {{QStringLiteral("content"), QStringLiteral("内容"), std::nullopt}, CONTENT},
                        {{QStringLiteral("kari_kanjo"), QStringLiteral("借方科目"), host()->kanjo_list()}, KARI},
                        {{QStringLiteral("kari_hojo"), QStringLiteral("借方補助"), std::nullopt}, KARI_HOJO},
                        {{QStringLiteral("kari_zei"), QStringLiteral("税区分"), zei_choices()}, TAX, true}},
                       QStringLiteral("クレジット 明細の一括修正"));
    if (rows.isEmpty()) return;
    prompts().information(this, QStringLiteral("一括修正"),
                          QStringLiteral("%1件に適用しました。「保存」「確定（学習）」で確定できます。").arg(rows.size()));
}

void CreditCardPage::header_clicked(int col) {
    if (grid_->read_only() || col < 0 || col >= LINE_COLS.size()) return;
    // A click on a new column sorts ascending; further clicks on the same one alternate between
    // descending and ascending.
    const bool asc = !(sort_col_ == col && sort_asc_);
    sort_col_ = col;
    sort_asc_ = asc;
    const int n = grid_->row_count();
    QList<int> order;
    for (int i = 0; i < n; ++i) order << i;
    // Dates read as read and as typed ("2025-05-01", "2025/05/03") sort as dates.
    const auto sort_key = [&](int r) {
        const QString t = grid_->text(r, col).trimmed();
        // Text that is not a readable date comes back empty, and the cell's own text is compared
        // instead.
        const QString d = col == USE_DATE ? normalize_date(t, QStringLiteral("/")) : QString();
        return d.isEmpty() ? t : d;
    };
    // Rows with equal keys keep their present order, so sorting by payee and then by date leaves
    // payees in order within a day. Both directions use a strict comparison, which
    // std::stable_sort requires.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        // Amounts are compared as numbers; as text, 9 would come after 10.
        if (col == AMOUNT) {
            const double x = grid_->number(a, col), y = grid_->number(b, col);
            return asc ? x < y : x > y;
        }
        const int c = QString::compare(sort_key(a), sort_key(b));
        return asc ? c < 0 : c > 0;
    });
    grid_->reorder(order);
    grid_->horizontalHeader()->setSortIndicator(col, asc ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void CreditCardPage::show_context_menu(const QPoint& pos) {
    if (grid_->read_only()) return;
    const int pointer_row = grid_->rowAt(pos.y());
    QList<int> rows = grid_->selected_rows();
    if (rows.isEmpty() && pointer_row >= 0) {
        // The row is selected in the grid, not just added to the list, because bulk_edit receives
        // no row list and has only the grid to go by. An existing selection is kept, even when the
        // pointer is on another row.
        grid_->select_row_cell(pointer_row, PAYEE);
        rows << pointer_row;
    }
    const int n = int(rows.size());
    QMenu menu(this);
    menu.addAction(QStringLiteral("行を追加（下に挿入）"), this, [this, pointer_row] {
        // Below the last row the pointer gives -1 and the new row is appended; on row 2 it is
        // inserted as row 3.
        grid_->insert_row(pointer_row >= 0 ? pointer_row + 1 : grid_->row_count(), _row_of({}));
        update_total();
    });
    if (n > 0)
        menu.addAction(QStringLiteral("行を削除（%1件）").arg(n), this, [this, rows] {
            grid_->remove_rows(rows);
            update_total();
        });
    menu.addSeparator();
    if (n > 0) {
        menu.addAction(QStringLiteral("一括修正（%1件）…").arg(n), this, [this] { bulk_edit(); });
        menu.addSeparator();
        QMenu* kari = menu.addMenu(QStringLiteral("借方科目を…"));
        // The rows and the account are captured by value, so each action keeps its own account
        // after the loop moves on.
        for (const QString& k : MENU_KANJO) kari->addAction(k, this, [this, rows, k] { set_column(rows, KARI, k); });
        QMenu* zei = menu.addMenu(QStringLiteral("税区分を…"));
        for (const QString& z : zei_choices()) zei->addAction(z, this, [this, rows, z] { set_column(rows, TAX, z); });
    }
    menu.exec(grid_->viewport()->mapToGlobal(pos));
}

// ---- tab

CreditCardTab::CreditCardTab(Host* win, QWidget* parent) : QStackedWidget(parent), win_(win) {
    select = new CardSelectPage(win, this);
    page = new CreditCardPage(win, this);
    // The order of adding fixes the indexes used below: 0 is the card choice and 1 the statement
    // page.
    addWidget(select);
    addWidget(page);
    connect(select, &CardSelectPage::open_card, this, &CreditCardTab::open);
    connect(page, &StatementPage::back_requested, this, [this] { setCurrentIndex(0); });
    setCurrentIndex(0);
}

// Does nothing when no repository is open or the card no longer exists. The page gets its card
// before it is brought to the front, so the previous card's statements are not shown.
void CreditCardTab::open(qint64 card_id) {
    CardAccountRepository* repo = select->repository();
    if (!repo) return;
    const std::optional<CardAccount> c = repo->get(card_id);
    if (!c) return;
    page->set_card(*c);
    setCurrentIndex(1);
}

// Returns to the card choice, because an open card belongs to the former client. The statement
// page gets its new repository when set_card runs for the next card.
void CreditCardTab::refresh_client() {
    select->refresh_client();
    setCurrentIndex(0);
}

// Ends open edits while the page's members still exist. Child widgets are deleted later, in the
// base destructor, when an editor closing in the grid could call back into members already gone.
CreditCardPage::~CreditCardPage() { tabrel::end_open_edits(this, false); }

}  // namespace orvane
