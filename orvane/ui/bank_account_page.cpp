/*
 * Lets a user check, edit, confirm and export the transactions of one bank account's passbook,
 * with the scanned pages beside an editable grid. set_account must run first: it opens the store
 * and selects the account that the frame hooks work on. Stored lines then pass through to_display
 * and fill_lines into the grid, and collect_lines turns the grid back into lines for saving and
 * confirming. Edits that touch amounts or balances end in recalc, which compares a computed
 * balance with the one read from the passbook. A click on the page image goes the other way, from
 * a position through the stored balances of that page to a grid row.
 */
#include "orvane/ui/bank_account_page.h"

#include "orvane/workspace/scroll_row.h"

#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/host.h"
#include "orvane/core/ai_context.h"
#include "orvane/core/kamoku_master.h"
#include "orvane/core/learning.h"
#include "orvane/core/line_values.h"
#include "orvane/core/own_transfer.h"
#include "orvane/core/passbook_rowmap.h"
#include "orvane/core/workers.h"
#include "orvane/platform/json_util.h"
#include "orvane/platform/prompts.h"
#include "orvane/ui/bulk_edit.h"
#include "orvane/ui/grid_nav.h"
#include "orvane/theme/theme.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStringListModel>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

PageConfig passbook_config() {
    PageConfig c;
    c.title = QStringLiteral("通帳");
    c.back_text = QStringLiteral("← 口座選択へ戻る");
    c.image_toggle = QStringLiteral("画像");
    c.box_toggle = QStringLiteral("口座設定");
    c.note_line = QStringLiteral("※ 画像の数字をクリックすると、その取引の仕訳行を下の表で強調します。");
    c.click_to_row = true;
    return c;
}

// The loop index serves both as position in LINE_COLS and as column number of BankAccountPage, so
// the two orders must agree. A heading moved in one place but not in the other would give a column
// the wrong kind of editor.
QList<ColumnSpec> passbook_columns() {
    QList<ColumnSpec> cols;
    for (int i = 0; i < LINE_COLS.size(); ++i) {
        ColumnSpec s{LINE_COLS[i]};
        switch (i) {
        case BankAccountPage::DATE: s.kind = CellKind::Date; break;
        case BankAccountPage::IN:
        case BankAccountPage::OUT:
        case BankAccountPage::BALANCE: s.kind = CellKind::Number; break;
        // recalc writes this column on every pass, so anything typed here would be overwritten.
        case BankAccountPage::CALC:
            s.kind = CellKind::Number;
            s.editable = false;
            break;
        case BankAccountPage::KARI:
        case BankAccountPage::KASI: s.kind = CellKind::Account; break;
        // A sub-account cell names the account column it depends on, so the debit sub-account goes
        // with the debit account and the credit one with the credit account.
        case BankAccountPage::KARI_HOJO:
            s.kind = CellKind::SubAccount;
            s.account_col = BankAccountPage::KARI;
            break;
        case BankAccountPage::KASI_HOJO:
            s.kind = CellKind::SubAccount;
            s.account_col = BankAccountPage::KASI;
            break;
        case BankAccountPage::TAX: s.kind = CellKind::Tax; break;
        default: break;
        }
        // The description takes the room the fitted columns leave, so 貸方 stays in view beside the image.
        if (i == BankAccountPage::DESC) s.stretch = true;
        cols << s;
    }
    return cols;
}

// Tax class of the bank side of an entry, and of lines that carry no tax class.
const QString kTaishogai = QStringLiteral("対象外");
// Bank account title used where the account has no default of its own.
const QString kFutsu = QStringLiteral("普通預金");
// kOk marks a balance that agrees or has nothing to be compared with, kNg one that differs. kFlash
// is the short highlight after an image click, and kWhite is the background put back afterwards.
const QColor kOk(QStringLiteral("#1c1c1c"));
const QColor kNg(QStringLiteral("#C62828"));
const QColor kFlash(QStringLiteral("#FFF3B0"));
const QColor kWhite(QStringLiteral("#FFFFFF"));

// Balances read per stored page; absent, empty or malformed: none.
std::optional<QList<QList<double>>> decode_page_map(const QString& text) {
    if (text.trimmed().isEmpty()) return std::nullopt;
    try {
        const json::ordered doc = json::parse(text);
        if (!doc.is_array() || doc.empty()) return std::nullopt;
        QList<QList<double>> out;
        for (const json::ordered& page : doc) {
            // A page that is not an array still adds an empty list, so the outer index stays the
            // stored page index. For example [[100,200],null,[300]] gives lists of 2, 0 and 1
            // balances, and page 2 still finds 300.
            QList<double> list;
            if (page.is_array())
                for (const json::ordered& v : page)
                    if (v.is_number()) list << v.get<double>();
            out << list;
        }
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

BankAccountPage::BankAccountPage(Host* win, std::function<void()> on_back, QWidget* parent)
    : StatementPage(win, passbook_config(), parent), on_back_(std::move(on_back)) {
    connect(this, &StatementPage::back_requested, this, [this] {
        // Calling an empty std::function throws, so a page built without a callback ignores the
        // back button.
        if (on_back_) on_back_();
    });
    connect(this, &StatementPage::image_clicked, this, &BankAccountPage::on_image_click);

    // Account box.
    account_box_ = new QGroupBox(QStringLiteral("預金（口座）の科目・補助"), editor());
    auto* box = new QGridLayout(account_box_);
    box->addWidget(new QLabel(QStringLiteral("勘定科目"), account_box_), 0, 1);
    box->addWidget(new QLabel(QStringLiteral("補助科目"), account_box_), 0, 2);
    box->addWidget(new QLabel(QStringLiteral("預金（口座）"), account_box_), 1, 0);
    bank_kanjo_ = new NoScrollComboBox(account_box_);
    bank_kanjo_->setEditable(true);
    // Text typed into the combo is used as it stands and does not become a new entry of the list.
    bank_kanjo_->setInsertPolicy(QComboBox::NoInsert);
    bank_hojo_ = new NoScrollComboBox(account_box_);
    bank_hojo_->setEditable(true);
    bank_hojo_->setInsertPolicy(QComboBox::NoInsert);
    box->addWidget(bank_kanjo_, 1, 1);
    box->addWidget(bank_hojo_, 1, 2);
    auto* box_buttons = new QHBoxLayout;
    box_buttons->addStretch(1);
    auto* save_def = new QPushButton(QStringLiteral("既定を保存"), account_box_);
    auto* apply_def = new QPushButton(QStringLiteral("明細の預金側に反映"), account_box_);
    box_buttons->addWidget(save_def);
    box_buttons->addWidget(apply_def);
    box->addLayout(box_buttons, 2, 0, 1, 3);
    connect(bank_kanjo_, &QComboBox::currentTextChanged, this, [this] { _refill_bank_hojo(); });
    connect(save_def, &QPushButton::clicked, this, [this] { save_defaults(); });
    connect(apply_def, &QPushButton::clicked, this, [this] { apply_defaults_to_lines(); });
    editor_body()->addWidget(account_box_);
    set_toggled_box(account_box_);

    // Tool row.
    QHBoxLayout* tools = row_tools(add_btn_, del_btn_, bulk_btn_);
    tools->addWidget(new QLabel(QStringLiteral("　開始残高(繰越)"), editor()));
    opening_ = new QLineEdit(editor());
    tools->addWidget(opening_);
    tools->addWidget(new QLabel(QStringLiteral("　最終残高(通帳)"), editor()));
    closing_ = new QLineEdit(editor());
    tools->addWidget(closing_);
    for (QLineEdit* e : {opening_, closing_}) {
        e->setFixedWidth(120);
        e->setAlignment(Qt::AlignRight);
        e->setPlaceholderText(QStringLiteral("自動"));
        // Runs on Enter or when the field loses focus, not on every key, so a half-typed balance
        // is not reconciled.
        connect(e, &QLineEdit::editingFinished, this, [this] { recalc(); });
    }
    tools->addStretch(1);
    totals_ = new QLabel(QStringLiteral("入金 0 / 出金 0"), editor());
    orvane::theme::apply(totals_, orvane::theme::Role::Bold);
    tools->addWidget(totals_);
    // The row scrolls where the page is narrower than it, beside the image.
    editor_body()->addWidget(tabrel::scroll_row(tools, editor()));
    connect(add_btn_, &QPushButton::clicked, this, [this] { add_row(); });
    connect(del_btn_, &QPushButton::clicked, this, [this] { delete_rows(); });
    connect(bulk_btn_, &QPushButton::clicked, this, [this] { bulk_edit(); });

    balance_line_ = new QLabel(QStringLiteral("残高照合：—"), editor());
    orvane::theme::apply(balance_line_, orvane::theme::Role::BalanceLine);
    balance_line_->setWordWrap(true);
    editor_body()->addWidget(balance_line_);

    grid_ = new StatementGrid(win, passbook_columns(), editor());
    // The lists are handed over as callables, so they are looked up when the grid asks and can
    // follow a change of account or master data.
    grid_->set_account_list([this] { return kanjo_choices(); });
    grid_->set_tax_list([this] { return zei_choices(); });
    grid_->set_sub_accounts([this](const QString& a) { return _hojo_for(a); });
    grid_->horizontalHeader()->setSortIndicatorShown(true);
    // Section -1 means no column shows an arrow until header_clicked sets one.
    grid_->horizontalHeader()->setSortIndicator(-1, Qt::DescendingOrder);
    editor_body()->addWidget(grid_, 1);
    connect(grid_, &StatementGrid::cell_edited, this, &BankAccountPage::_on_cell_edited);
    connect(grid_, &StatementGrid::copied_from_above, this, [this] { recalc(); });
    connect(grid_->horizontalHeader(), &QHeaderView::sectionClicked, this, &BankAccountPage::header_clicked);
    connect(grid_, &QWidget::customContextMenuRequested, this, &BankAccountPage::show_context_menu);

    // Changing the rows or their accounts is locked during a run. Sorting by the header is blocked
    // separately in on_running_changed.
    for (QWidget* w : {static_cast<QWidget*>(grid_), static_cast<QWidget*>(add_btn_),
                       static_cast<QWidget*>(del_btn_), static_cast<QWidget*>(bulk_btn_),
                       static_cast<QWidget*>(save_def), static_cast<QWidget*>(apply_def)})
        lock_while_running(w);
}

// ---- account

void BankAccountPage::set_account(const BankAccount& account) {
    // The account and the store must both be in place before reload_statements at the end, because
    // list_statements dereferences them without a check of its own.
    account_ = account;
    store_ = std::make_unique<PassbookRepository>(host()->db_path());
    set_title(QStringLiteral("通帳 — ") + account.name);
    {
        // Filling the combo changes its text several times, and each change would refill the
        // sub-account list. The signals are held back here and the refill is called once, after
        // the final text is set.
        const QSignalBlocker block(bank_kanjo_);
        bank_kanjo_->clear();
        bank_kanjo_->addItems(kanjo_choices());
        bank_kanjo_->setEditText(account.nyu_kari_kanjo.isEmpty() ? kFutsu : account.nyu_kari_kanjo);
    }
    // The refill keeps the sub-account text of the account shown before, so the text of the new
    // account has to be set after it.
    _refill_bank_hojo();
    // The debit sub-account of deposits comes first, and the credit sub-account of withdrawals
    // stands in when it is empty. sync_deposit_side uses the same rule, so the box and the edited
    // rows agree.
    bank_hojo_->setEditText(account.nyu_kari_hojo.isEmpty() ? account.syu_kasi_hojo : account.nyu_kari_hojo);
    reload_statements();
}

// Replaces the choices but keeps the text the user sees, even if it is not among the new choices.
// Clearing and filling an editable combo changes its text, hence the copy taken first and the
// blocked signals.
void BankAccountPage::_refill_bank_hojo() {
    const QString keep = bank_hojo_->currentText();
    const QSignalBlocker block(bank_hojo_);
    bank_hojo_->clear();
    bank_hojo_->addItems(_hojo_for(bank_kanjo_->currentText()));
    bank_hojo_->setEditText(keep);
}

// The fixed extras come first and the host's accounts follow without duplicates: extras A, B and
// host accounts B, C give A, B, C.
QStringList BankAccountPage::kanjo_choices() const {
    QStringList out = KANJO_EXTRA;
    for (const QString& k : host()->kanjo_list())
        if (!out.contains(k)) out << k;
    return out;
}

// The built-in list steps in when the host has no tax classes, so the tax column still offers
// choices.
QStringList BankAccountPage::zei_choices() const {
    const QStringList& z = host()->zei_list();
    return z.isEmpty() ? ZEI : z;
}

QStringList BankAccountPage::_hojo_for(const QString& account) const { return hojo_names(host()->con(), account); }

// ---- frame hooks

bool BankAccountPage::has_store() const { return store_ && account_; }

QList<std::pair<qint64, QString>> BankAccountPage::list_statements() const {
    QList<std::pair<qint64, QString>> out;
    // The name and status are filled in by one arg call, so a file name that itself contains a
    // mark such as %3 is kept as it is and not replaced by the status.
    for (const PassbookStatement& s : store_->list_by_account(account_->id))
        out.append({s.id, QStringLiteral("#%1 %2（%3）").arg(s.id).arg(s.src_name, statement_status_label(s.status))});
    return out;
}

// Returns no value when the statement is gone, which differs from an empty page list: a statement
// imported from CSV has no pages but does have lines.
std::optional<QStringList> BankAccountPage::show_statement(qint64 id) {
    const std::optional<PassbookStatement> s = store_->get_statement(id);
    if (!s) return std::nullopt;
    // This change count is the state the user's edits are based on. store_grid and
    // confirm_statement hand it back to the store with their writes.
    set_loaded_count(s->change_count);
    page_balances_ = decode_page_map(s->page_map);
    fill_lines(to_display(store_->get_lines(id)));
    return s->pages();
}

void BankAccountPage::clear_statement() {
    // Without the reset, a click on an image could look up balances of the statement shown before.
    page_balances_.reset();
    fill_lines({});
}

// Writes through the connection the caller passes in, not through store_, so the new statement
// belongs to whatever the caller is doing on that connection.
qint64 BankAccountPage::create_statement(sql::Database& con, const QString& src_name, const QStringList& pages) {
    return PassbookRepository::create_statement(con, account_->id, src_name, pages);
}

// A CSV import has no page images, so the page list is empty and the account's name serves as
// source name.
qint64 BankAccountPage::create_csv_statement(sql::Database& con) {
    return PassbookRepository::create_statement(con, account_->id, account_->name, {});
}

QString BankAccountPage::store_csv_rows(qint64 id, const QList<QVariantMap>& rows) {
    // Dates are normalized in place, so the work is done on a copy and the caller's rows stay as
    // they were.
    QList<QVariantMap> lines = rows;
    normalize_line_dates(lines);
    store_->replace_lines(id, account_->id, lines);
    return QStringLiteral("%1件を取り込みました。").arg(rows.size());
}

QStringList BankAccountPage::stored_pages(qint64 id) const {
    const std::optional<PassbookStatement> s = store_->get_statement(id);
    return s ? s->pages() : QStringList();
}

bool BankAccountPage::store_grid(qint64 id) {
    // The grid may show the newest line first, so the lines pass through to_chrono before they are
    // stored. The count returned by the save replaces the loaded one, so the next save from this
    // page starts from its own last write.
    set_loaded_count(store_->save_lines(id, account_->id, to_chrono(collect_lines()), loaded_count()));
    return true;
}

// Learns from the grid's lines which account and tax class go with a description, then marks the
// statement confirmed. What is learned is the side opposite the bank: for a deposit booked 普通預金 /
// 売掛金 that is the credit account 売掛金 with the credit tax class.
QString BankAccountPage::confirm_statement(qint64 id) {
    sql::Database* con = host()->con();
    // These titles say nothing about the other party: the bank account itself, an undecided entry
    // and a suspense payment. Learning them would suggest them again for the next line with the
    // same description.
    static const QStringList kNotLearned{kFutsu, QStringLiteral("未確定"), QStringLiteral("仮払金")};
    bool reached = true;
    if (con) {
        for (const QVariantMap& l : to_chrono(collect_lines())) {
            const bool in = l.value(QStringLiteral("direction")).toString() == QLatin1String("in");
            const QString account = text_or(l, in ? "kasi_kanjo" : "kari_kanjo").trimmed();
            const QString zei = text_or(l, in ? "kasi_zei" : "kari_zei");
            if (account.isEmpty() || kNotLearned.contains(account)) continue;
            // The call stands before "&& reached" on purpose. The other way round, the first false
            // result would short-circuit the rest and later lines would not be learned.
            reached = learning::remember_desc(*con, text_or(l, "description"), account, zei, QString()) && reached;
        }
    }
    if (!reached) host()->show_status(QString::fromUtf8(learning::LEARN_QUEUED_TEXT), 8000);
    store_->update_statement(id, {{QStringLiteral("status"), QStringLiteral("confirmed")}}, loaded_count());
    return QStringLiteral("確定し、相手先→科目を学習しました。");
}

// Works in two passes. The first has an empty path and collects counts, warnings and the dates to
// offer. The second runs after the user's answers and writes to the chosen path. Each prompt can
// end the export before the second pass.
void BankAccountPage::export_statement(qint64 id) {
    // What the file would hold, before anything is asked.
    DateFilter probe;
    const PbExportResult plan =
        orvane::export_statement(host()->db_path(), *account_, id, export_settings(), QString(), &probe);
    // A statement with no rows of its own may still contain transfers between own accounts, so it
    // goes on to the transfers-only case below.
    if (plan.transfers == 0 && nothing_to_write(id, plan.total_rows, plan.warnings)) return;
    const QList<QVariantMap> stored = store_->get_lines(id);
    // On a refusal the statement is loaded again and selected, so the user is back at the lines as
    // they are stored.
    if (!confirm_skipped_lines(count_skipped_lines(stored), count_kept_lines(stored), this)) {
        reload_statements();
        select_statement(id);
        return;
    }
    if (plan.total_rows == 0) {
        // Every line was written by the other account's statement: no file,
        // and the statement leaves as written.
        const PbExportResult res =
            orvane::export_statement(host()->db_path(), *account_, id, export_settings(), QString(), nullptr, true);
        finish_transfers_only(id, res.total_rows, res.transfers, res.kept.contains(id), res.warnings);
        return;
    }
    const RangeChoice range = ask_export_range(id, probe.written);
    if (!range.go) return;
    const QString path =
        ask_export_path(id, QStringLiteral("弥生CSV（単一仕訳）を保存"), QStringLiteral("通帳_弥生インポート.csv"));
    if (path.isEmpty()) return;
    // A fresh filter built from the chosen range. The probe belongs to the first pass, and its
    // dates serve for the question alone.
    DateFilter dates(range.within);
    const PbExportResult res =
        orvane::export_statement(host()->db_path(), *account_, id, export_settings(), path, &dates);
    // Written meanwhile by another window: no file, the statement as it is.
    if (nothing_to_write(id, res.total_rows, res.warnings)) return;
    QString text = QStringLiteral("%1行を出力しました。\n%2").arg(res.total_rows).arg(path);
    if (res.transfers > 0) text += QLatin1Char('\n') + own_transfer::kept_text(res.transfers);
    if (dates.left_out > 0) text += QLatin1Char('\n') + left_out_for_period_text(dates);
    // Whether this statement is among the kept ones comes from the second pass, since the chosen
    // period can change the result.
    finish_export(id, res.kept.contains(id), true, text, res.warnings);
}

void BankAccountPage::remove_statement(qint64 id, const std::optional<qint64>& loaded) {
    store_->delete_statement(id, loaded);
}

void BankAccountPage::start_run(qint64 id, const QStringList& pages) {
    auto* worker = new BankAnalyzeWorker(host()->db_path(), host()->settings(), id, account_->id, pages,
                                         host()->ai_client_options());
    // Drops the pages reported by an earlier run, which run_done_text would otherwise list again.
    // This and the connection below come before start_worker, so no report of the new run is lost
    // or wiped.
    unread_.clear();
    connect(worker, &BankAnalyzeWorker::unread_pages, this, [this](const QList<int>& p) { unread_ = p; });
    start_worker(worker);
}

// Adds the unread pages to the frame's own text, so pages 2 and 5 appear as "2, 5" on a line of
// their own. With no unread pages the text stays unchanged.
QString BankAccountPage::run_done_text(int n, const QString& extra) const {
    QString text = StatementPage::run_done_text(n, extra);
    if (!unread_.isEmpty()) {
        QStringList nums;
        for (int p : unread_) nums << QString::number(p);
        text += QStringLiteral("\n読めなかったページ: ") + nums.join(QStringLiteral(", "));
    }
    return text;
}

void BankAccountPage::on_running_changed(bool running) {
    // Sorting moves rows, so the header does not react to clicks while a run is going on.
    grid_->horizontalHeader()->setSectionsClickable(!running);
}

// ---- grid fill and collect

QStringList BankAccountPage::_row_of(const QVariantMap& l) const {
    QStringList row(LINE_COLS.size());
    // An empty map is the request for a new blank row, as add_row and the context menu pass it. It
    // has the default tax class and nothing else.
    if (l.isEmpty()) {
        row[TAX] = kTaishogai;
        return row;
    }
    // One stored amount with a direction becomes two columns. Direction "in" with 5000 fills the
    // deposit cell and leaves the withdrawal cell empty; a line without a direction counts as a
    // withdrawal. collect_lines does the reverse.
    const bool in = text_or(l, "direction", QStringLiteral("out")) == QLatin1String("in");
    const double amount = to_amount(l.value(QStringLiteral("amount")));
    row[DATE] = text_or(l, "txn_date");
    row[DESC] = text_or(l, "description");
    row[CONTENT] = text_or(l, "content");
    row[IN] = in ? grid_yen(amount) : QString();
    row[OUT] = in ? QString() : grid_yen(amount);
    row[BALANCE] = grid_yen(to_amount(l.value(QStringLiteral("balance"))));
    row[KARI] = text_or(l, "kari_kanjo");
    row[KARI_HOJO] = text_or(l, "kari_hojo");
    row[KASI] = text_or(l, "kasi_kanjo");
    row[KASI_HOJO] = text_or(l, "kasi_hojo");
    // The grid has one tax column for two stored fields. It shows the side opposite the bank,
    // which is the credit side for a deposit and the debit side for a withdrawal.
    const QString zei = text_or(l, in ? "kasi_zei" : "kari_zei");
    row[TAX] = zei.isEmpty() ? kTaishogai : zei;
    return row;
}

// Expects the lines in display order already. The raised fill_gen_ tells a pending highlight timer
// that its row number no longer holds.
void BankAccountPage::fill_lines(const QList<QVariantMap>& display_lines) {
    ++fill_gen_;
    // recalc may write a derived opening balance into this field and would read it back as given.
    // Both fields are emptied before it, so the values of one statement do not enter the check of
    // the next.
    opening_->clear();
    closing_->clear();
    QList<QStringList> rows;
    rows.reserve(display_lines.size());
    for (const QVariantMap& l : display_lines) rows << _row_of(l);
    grid_->set_rows(rows);
    recalc();
}

// A negative position means the end of the grid. Balances are not updated here; the caller runs
// recalc once its rows are in.
void BankAccountPage::append_line(const QVariantMap& line, int at) {
    ++fill_gen_;
    grid_->insert_row(at < 0 ? grid_->row_count() : at, _row_of(line));
}

QList<QVariantMap> BankAccountPage::collect_lines() const {
    QList<QVariantMap> out;
    for (int r = 0; r < grid_->row_count(); ++r) {
        // What each cell holds to be stored: a refused date or amount keeps its old value.
        auto t = [&](int c) { return grid_->value(r, c).trimmed(); };
        // A positive deposit decides the direction, and otherwise the line is a withdrawal. If
        // both cells are filled, say 3000 in and 500 out, the line is stored as a deposit of 3000.
        const double in = read_number(t(IN)), outv = read_number(t(OUT));
        const bool deposit = in > 0;
        QString zei = t(TAX);
        if (zei.isEmpty()) zei = kTaishogai;
        // The tax class goes to the side opposite the bank and the bank side gets 対象外, the mirror
        // of _row_of. The description is stored under two keys, so both hold the same text.
        out << QVariantMap{{"txn_date", grid_->value(r, DATE).trimmed()},
                           {"description", t(DESC)},
                           {"tekiyo", t(DESC)},
                           {"content", t(CONTENT)},
                           {"direction", deposit ? QStringLiteral("in") : QStringLiteral("out")},
                           {"amount", deposit ? in : outv},
                           {"balance", read_number(t(BALANCE))},
                           {"kari_kanjo", t(KARI)},
                           {"kari_hojo", t(KARI_HOJO)},
                           {"kasi_kanjo", t(KASI)},
                           {"kasi_hojo", t(KASI_HOJO)},
                           {"kari_zei", deposit ? kTaishogai : zei},
                           {"kasi_zei", deposit ? zei : kTaishogai}};
    }
    return out;
}

QList<QVariantMap> BankAccountPage::to_display(QList<QVariantMap> lines) const {
    // The parameter is a copy, so turning 1, 2, 3 into 3, 2, 1 leaves the caller's list alone.
    if (newest_first_) std::reverse(lines.begin(), lines.end());
    return lines;
}

// ---- editing

void BankAccountPage::_on_cell_edited(int row, int col) {
    // A new account can change the tax class but not a balance, so recalc is skipped.
    if (col == KARI || col == KASI) {
        auto_zei_row(row);
        return;
    }
    if (col > BALANCE) return;  // choices in the combos do not recalculate
    if (col == IN || col == OUT || col == BALANCE) grid_->show_typed_amount(row, col);
    // The accounts are put on their proper sides as soon as an amount says which way the money
    // went; the balance check follows.
    if (col == IN || col == OUT) sync_deposit_side(row);
    recalc();
}

// Derives the tax class from the account opposite the bank: credit for a deposit, debit otherwise.
// If account_tax has no answer, the present tax class stays.
void BankAccountPage::auto_zei_row(int row) {
    const QString counterpart = (grid_->number(row, IN) > 0 ? grid_->text(row, KASI) : grid_->text(row, KARI)).trimmed();
    if (const std::optional<QString> zei = account_tax(counterpart, host()->con(), zei_choices()))
        grid_->set_text(row, TAX, *zei);
}

// Puts the bank account on debit for a deposit and on credit for a withdrawal, following the
// amounts in the row. A row without a positive amount is left alone, since its direction is not
// known yet. in_sync_ keeps the cell writes made here from starting the same work again.
void BankAccountPage::sync_deposit_side(int row) {
    if (in_sync_ || !account_) return;
    in_sync_ = true;
    const double in = grid_->number(row, IN), out = grid_->number(row, OUT);
    if (in > 0 || out > 0) {
        // The deposit debit default supplies the bank account for both directions, with 普通預金 where
        // it is empty.
        const QString bank = account_->nyu_kari_kanjo.isEmpty() ? kFutsu : account_->nyu_kari_kanjo;
        const QString bank_hojo = !account_->nyu_kari_hojo.isEmpty() ? account_->nyu_kari_hojo : account_->syu_kasi_hojo;
        const int bank_col = in > 0 ? KARI : KASI, other_col = in > 0 ? KASI : KARI;
        // When a row changes direction, the bank sits on the wrong side and the other account must
        // move before it is overwritten. A withdrawal 旅費交通費 / 普通預金 turned into a deposit first
        // gets 旅費交通費 as credit, then 普通預金 as debit. Nothing moves if the bank is already on its
        // side.
        if (grid_->text(row, bank_col).trimmed() != bank && grid_->text(row, other_col).trimmed() == bank) {
            grid_->set_text(row, other_col, grid_->text(row, bank_col));
            // The sub-account is addressed as account column plus one, so each sub-account column
            // has to stay directly right of its account.
            grid_->set_text(row, other_col + 1, grid_->text(row, bank_col + 1));
        }
        grid_->set_text(row, bank_col, bank);
        grid_->set_text(row, bank_col + 1, bank_hojo);
    }
    in_sync_ = false;
}

void BankAccountPage::add_row() {
    if (grid_->read_only()) return;
    const QModelIndex cur = grid_->currentIndex();
    // The new row goes below the current one, or to the end when no cell is current.
    const int at = cur.isValid() ? cur.row() + 1 : grid_->row_count();
    append_line({}, at);
    grid_->setCurrentIndex(grid_->grid_model()->index(at, DESC));
    grid_->scrollTo(grid_->currentIndex());
    recalc();
}

void BankAccountPage::delete_rows() {
    if (grid_->read_only()) return;
    const QList<int> rows = grid_->selected_rows(DATE, BALANCE);
    if (rows.isEmpty()) return;
    // Removing rows shifts the ones below, so a highlight timer still running must not clear its
    // old row number.
    ++fill_gen_;
    grid_->remove_rows(rows);
    recalc();
}

void BankAccountPage::set_column(const QList<int>& rows, int col, const QString& value) {
    for (int r : rows) grid_->put(r, col, value);
    // One pass after all rows are set is enough, since recalc covers the whole grid.
    recalc();
}

// Swaps the two amounts of each row and lets sync_deposit_side move the accounts to match. A
// withdrawal of 800 becomes a deposit of 800 with the bank on the debit side.
void BankAccountPage::flip_rows(const QList<int>& rows) {
    for (int r : rows) {
        // The amounts the cells hold, never a refused text.
        const QString in = grid_->value(r, IN);
        grid_->set_text(r, IN, grid_->value(r, OUT));
        grid_->set_text(r, OUT, in);
        sync_deposit_side(r);
    }
    recalc();
}

void BankAccountPage::bulk_edit() {
    const QStringList kanjo = kanjo_choices();
    // Fields with nullopt take free text, while accounts and tax class offer a list. The grid is
    // changed directly, so the balances are refreshed here, and the store learns of it when the
    // statement is saved.
    const QList<int> rows =
        bulk_edit_rows(this, grid_,
                       {{{QStringLiteral("description"), QStringLiteral("摘要"), std::nullopt}, DESC},
                        {{QStringLiteral("content"), QStringLiteral("内容"), std::nullopt}, CONTENT},
                        {{QStringLiteral("kari_kanjo"), QStringLiteral("借方科目"), kanjo}, KARI},
                        {{QStringLiteral("kari_hojo"), QStringLiteral("借方補助"), std::nullopt}, KARI_HOJO},
                        {{QStringLiteral("kasi_kanjo"), QStringLiteral("貸方科目"), kanjo}, KASI},
                        {{QStringLiteral("kasi_hojo"), QStringLiteral("貸方補助"), std::nullopt}, KASI_HOJO},
                        {{QStringLiteral("zei"), QStringLiteral("税区分"), zei_choices()}, TAX, true}},
                       QStringLiteral("通帳 明細の一括修正"));
    if (rows.isEmpty()) return;
    recalc();
    prompts().information(this, QStringLiteral("一括修正"),
                          QStringLiteral("%1件に適用しました。「保存」「確定」で確定できます。").arg(rows.size()));
}

void BankAccountPage::header_clicked(int col) {
    QHeaderView* h = grid_->horizontalHeader();
    if (grid_->read_only()) return;
    const int n = grid_->row_count();
    // These columns turn the whole list round instead of comparing values, because several lines
    // of one day have no order by date alone. Three rows are reordered as 2, 1, 0. newest_first_
    // changes along with them, as to_display relies on it for the next fill.
    if (col == DATE || col == CALC || col == BALANCE) {
        newest_first_ = !newest_first_;
        QList<int> order;
        for (int i = n - 1; i >= 0; --i) order << i;
        ++fill_gen_;
        grid_->reorder(order);
        h->setSortIndicator(col, newest_first_ ? Qt::DescendingOrder : Qt::AscendingOrder);
        recalc();
        return;
    }
    // A first click on a column sorts upwards, a second downwards, a third upwards again. Another
    // column starts upwards.
    const bool asc = !(sort_col_ == col && sort_asc_);
    sort_col_ = col;
    sort_asc_ = asc;
    QList<int> order;
    for (int i = 0; i < n; ++i) order << i;
    const bool numeric = col == IN || col == OUT;
    // Rows of the other direction get -1, below any real amount, so they stay together at one end.
    // Sorting deposits 500 and 200 and one withdrawal by the deposit column gives the withdrawal,
    // 200, 500 upwards and 500, 200, the withdrawal downwards.
    auto num_key = [&](int r) {
        const bool deposit = grid_->number(r, IN) > 0;
        if (col == IN) return deposit ? grid_->number(r, IN) : -1.0;
        return deposit ? -1.0 : grid_->number(r, OUT);
    };
    // The sort arranges row numbers while the grid stays untouched, so the cells read by the
    // comparison keep their places until reorder. Being stable, it leaves equal rows in the order
    // shown before.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        if (numeric) return asc ? num_key(a) < num_key(b) : num_key(a) > num_key(b);
        const int c = QString::compare(grid_->text(a, col), grid_->text(b, col));
        return asc ? c < 0 : c > 0;
    });
    ++fill_gen_;
    grid_->reorder(order);
    h->setSortIndicator(col, asc ? Qt::AscendingOrder : Qt::DescendingOrder);
    recalc();
}

// An existing selection wins, wherever the pointer is. Without one, the row under the pointer is
// selected and used; below the last row rowAt gives -1 and the result is empty.
QList<int> BankAccountPage::_menu_rows(const QPoint& pos, int* pointer_row) const {
    *pointer_row = grid_->rowAt(pos.y());
    QList<int> rows = grid_->selected_rows();
    if (rows.isEmpty() && *pointer_row >= 0) {
        grid_->select_row_cell(*pointer_row, DESC);
        rows << *pointer_row;
    }
    return rows;
}

void BankAccountPage::show_context_menu(const QPoint& pos) {
    if (grid_->read_only()) return;
    int pointer_row = -1;
    const QList<int> rows = _menu_rows(pos, &pointer_row);
    QMenu menu(this);
    const int n = int(rows.size());
    // Inserts below the row under the pointer, or at the end when the click was beneath the rows.
    menu.addAction(QStringLiteral("行を追加（下に挿入）"), this, [this, pointer_row] {
        append_line({}, pointer_row >= 0 ? pointer_row + 1 : grid_->row_count());
        recalc();
    });
    if (n > 0)
        menu.addAction(QStringLiteral("行を削除（%1件）").arg(n), this, [this, rows] {
            ++fill_gen_;
            grid_->remove_rows(rows);
            recalc();
        });
    menu.addSeparator();
    if (n > 0) {
        // bulk_edit receives the grid but not these rows. That is why _menu_rows selects the row
        // under the pointer in the grid as well as returning it.
        menu.addAction(QStringLiteral("一括修正（%1件）…").arg(n), this, [this] { bulk_edit(); });
        menu.addSeparator();
        QMenu* kari = menu.addMenu(QStringLiteral("借方科目を…"));
        for (const QString& k : MENU_KARI) kari->addAction(k, this, [this, rows, k] { set_column(rows, KARI, k); });
        QMenu* kasi = menu.addMenu(QStringLiteral("貸方科目を…"));
        for (const QString& k : MENU_KASI) kasi->addAction(k, this, [this, rows, k] { set_column(rows, KASI, k); });
        QMenu* zei = menu.addMenu(QStringLiteral("税区分を…"));
        for (const QString& z : zei_choices()) zei->addAction(z, this, [this, rows, z] { set_column(rows, TAX, z); });
        menu.addSeparator();
        menu.addAction(QStringLiteral("入金 ⇄ 出金 を反転"), this, [this, rows] { flip_rows(rows); });
    }
    menu.exec(grid_->viewport()->mapToGlobal(pos));
}

// Stores one account and sub-account pair as the bank side of both directions: debit for deposits,
// credit for withdrawals. The defaults of the opposite side are not touched.
void BankAccountPage::save_defaults() {
    if (!account_) return;
    const QString kanjo = bank_kanjo_->currentText().trimmed().isEmpty() ? kFutsu : bank_kanjo_->currentText().trimmed();
    const QString hojo = bank_hojo_->currentText().trimmed();
    // The changes are made on a copy, and account_ follows after the save. If the save throws, the
    // page keeps the defaults it had.
    BankAccount a = *account_;
    a.nyu_kari_kanjo = kanjo;
    a.nyu_kari_hojo = hojo;
    a.syu_kasi_kanjo = kanjo;
    a.syu_kasi_hojo = hojo;
    BankAccountRepository(host()->db_path()).save(a);
    account_ = a;
    prompts().information(this, QStringLiteral("既定を保存"), QStringLiteral("口座の既定仕訳を保存しました。"));
}

// Writes the pair now in the box to the bank side of every row, whether or not it was saved as
// default. The opposite side stays as it is, and no balance depends on it, so recalc is not
// needed.
void BankAccountPage::apply_defaults_to_lines() {
    if (grid_->read_only()) return;
    const QString kanjo = bank_kanjo_->currentText().trimmed().isEmpty() ? kFutsu : bank_kanjo_->currentText().trimmed();
    const QString hojo = bank_hojo_->currentText().trimmed();
    for (int r = 0; r < grid_->row_count(); ++r) {
        // A row without a deposit amount is treated as a withdrawal, so a blank row gets the bank
        // on the credit side.
        const int col = grid_->number(r, IN) > 0 ? KARI : KASI;
        grid_->set_text(r, col, kanjo);
        grid_->set_text(r, col + 1, hojo);
    }
    prompts().information(this, QStringLiteral("反映"), QStringLiteral("明細の預金側に既定科目・補助を反映しました。"));
}

// ---- balance line

void BankAccountPage::recalc() {
    // The cell writes below must not start another pass from inside this one.
    if (in_recalc_) return;
    in_recalc_ = true;
    // Each row gets several text and colour changes, and each would send its own change signal.
    // They are held back for the whole pass, which is why the view has to be repainted by hand at
    // the end.
    const QSignalBlocker block(grid_->grid_model());
    const int n = grid_->row_count();
    QList<BalanceRow> rows;
    rows.reserve(n);
    for (int r = 0; r < n; ++r) rows << BalanceRow{grid_->number(r, IN), grid_->number(r, OUT), grid_->number(r, BALANCE)};
    const Reconciliation rec = reconcile(rows, opening_->text(), closing_->text());
    totals_->setText(rec.totals_text);
    // Filled when reconcile offers an opening balance; otherwise the field keeps its text. The
    // next pass reads this text like a typed one.
    if (rec.opening_fill) {
        const QSignalBlocker b(opening_);
        opening_->setText(*rec.opening_fill);
    }
    for (int r = 0; r < n; ++r) {
        const BalanceRowResult& res = rec.rows[r];
        grid_->set_text(r, CALC, comma_yen(res.computed));
        // Red needs a balance read from the passbook that differs from the computed one, for
        // example 12,500 read against 12,000 computed. Without a read balance there is nothing to
        // contradict, so the computed value stays dark and the balance cell is not coloured.
        const QColor color = !res.has_balance || res.matches ? kOk : kNg;
        grid_->set_foreground(r, CALC, color);
        if (res.has_balance) grid_->set_foreground(r, BALANCE, color);
    }
    balance_line_->setText(rec.line_text);
    balance_line_->setStyleSheet(rec.line_style);
    in_recalc_ = false;
    // The blocked model sent nothing; one repaint for all.
    grid_->viewport()->update();
}

// ---- click to row

void BankAccountPage::on_image_click(const QPoint& pos) {
    // Turns a click height into a row number on the page, takes the balance stored for that row,
    // and finds the grid row by it. Going through the balance keeps this working when the grid is
    // sorted or has gained rows.
    const int idx = page_index();
    if (idx < 0 || idx >= pages().size()) return;
    const ShownPage& page = pages()[idx];
    // The balances are kept by stored page index, which comes from the page itself and not from
    // its place among the shown pages.
    if (!page_balances_ || page.stored_index >= page_balances_->size()) {
        host()->show_status(QStringLiteral("この明細には行位置データがありません。AI変換し直すと有効になります。"), 5000);
        return;
    }
    const QList<double>& bals = (*page_balances_)[page.stored_index];
    if (bals.isEmpty()) return;
    // The click is in zoomed pixels and the page height is not. At zoom 1.5 a click at 300 is
    // height 200 on the page; a zoom of 0 counts as 1 to avoid a division by zero.
    const double z = zoom() == 0 ? 1.0 : zoom();
    const double y = pos.y() / z;
    const double h = page.full_size.height();
    const int n = int(bals.size());
    std::optional<int> k;
    // The row is first looked for with the image file. If that throws, an estimate from the click
    // height, page height and number of balances takes its place.
    try {
        k = row_index_at(page.path, y, h, n);
    } catch (const std::exception&) {
        k = estimate_row_index(y, h, n);
    }
    if (!k || *k < 0 || *k >= n) return;
    highlight_row_by_balance(bals[*k]);
}

void BankAccountPage::highlight_row_by_balance(double balance) {
    // Both sides are rounded to whole yen, so 1200.4 finds a row with 1200. A balance that rounds
    // to zero is not searched for.
    const double target = std::nearbyint(balance);
    if (target == 0) return;
    int found = -1;
    // The search stops at the topmost match, so if two rows have the same balance, the current
    // sort order decides which one is highlighted.
    for (int r = 0; r < grid_->row_count() && found < 0; ++r)
        if (std::nearbyint(grid_->number(r, BALANCE)) == target) found = r;
    if (found < 0) {
        host()->show_status(QStringLiteral("残高 %1 の仕訳行が見つかりませんでした。").arg(comma_yen(target)), 4000);
        return;
    }
    grid_->select_row_cell(found, DESC);
    grid_->scrollTo(grid_->grid_model()->index(found, BALANCE), QAbstractItemView::PositionAtCenter);
    for (int c = DATE; c <= BALANCE; ++c) grid_->set_background(found, c, kFlash);
    // The timer compares this number with fill_gen_ when it fires. If rows were deleted within the
    // 1.2 seconds, row 4 may be another line by then, and the callback returns without touching
    // it.
    const int gen = fill_gen_;
    QPointer<StatementGrid> grid(grid_);
    // With this page as context object, the callback is dropped if the page is destroyed before
    // the time is up.
    QTimer::singleShot(1200, this, [this, grid, gen, found] {
        // A fill or a change of rows meanwhile leaves nothing to clear.
        if (!grid || gen != fill_gen_ || found >= grid->row_count()) return;
        for (int c = DATE; c <= BALANCE; ++c) grid->set_background(found, c, kWhite);
    });
    host()->show_status(QStringLiteral("残高 %1 の行を強調しました。").arg(comma_yen(target)), 3000);
}

// Ends open cell editors while the members of this class still exist. The child widgets are
// deleted later, by the base class, when a call back into this page would find those members gone.
BankAccountPage::~BankAccountPage() { tabrel::end_open_edits(this, false); }

}  // namespace orvane
