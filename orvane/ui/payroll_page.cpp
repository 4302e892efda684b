/*
 * Shows one payroll ledger at a time as an editable employee grid, with a preview of the compound
 * journal entry it leads to, and saves, confirms and exports it. StatementPage drives the work
 * through the overrides here. Stored lines enter the grid through _fill, and collect_lines turns
 * the grid back into lines for the preview, sorting and saving, so the grid holds the working copy
 * until store_grid writes it. Export reads the stored ledger, not the grid. Access to the ledgers
 * hangs on store_, which refresh_client sets or empties as the client's database path comes and
 * goes.
 */
#include "orvane/ui/payroll_page.h"

#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/export_log.h"
#include "orvane/core/export_unit.h"
#include "orvane/core/host.h"
#include "orvane/core/line_values.h"
#include "orvane/core/passbook_rowmap.h"
#include "orvane/core/workers.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/text_util.h"
#include "orvane/ui/statement_grid.h"
#include "orvane/theme/theme.h"

#include <QBrush>
#include <QComboBox>
#include <QSignalBlocker>
#include <QEvent>
#include <QFontMetrics>
#include <QStyle>
#include <QFileInfo>
#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <tuple>

namespace orvane {

const QString PayrollPage::FLOW = QStringLiteral(
    "① 明細取込  →  ② AI読取  →  ③ 社員別確認  →  ④ 確定  →  ⑤ 弥生CSV（複合仕訳）");
// The order is relied on by number: Col, kAmountKeys and the wide column 7 in grid_columns count
// along this list, so moving or adding a column means changing them together.
const QStringList PayrollPage::COLS{QStringLiteral("氏名"),     QStringLiteral("区分"),
                                    QStringLiteral("給料手当"), QStringLiteral("旅費交通費"),
                                    QStringLiteral("法定福利費"), QStringLiteral("源泉所得税"),
                                    QStringLiteral("住民税"),   QStringLiteral("差引支給額（未払金）"),
                                    QStringLiteral("現金支給")};
// refresh_preview builds its row texts in this order, and its alignment, colours and column widths
// go by these positions too.
const QStringList PayrollPage::JCOLS{QStringLiteral("伝票No"),   QStringLiteral("借方科目"), QStringLiteral("借方補助"),
                                     QStringLiteral("借方金額"), QStringLiteral("貸方科目"), QStringLiteral("貸方補助"),
                                     QStringLiteral("貸方金額"), QStringLiteral("税区分"),   QStringLiteral("摘要")};
const QStringList PayrollPage::EMP_TYPES{QStringLiteral("staff"), QStringLiteral("officer")};
// The labels are read back as well as shown: collect_lines recognises an officer by comparing the
// cell with this text, so the two labels must stay different.
const QMap<QString, QString> PayrollPage::EMP_TYPE_LABEL{{QStringLiteral("staff"), QStringLiteral("社員")},
                                                         {QStringLiteral("officer"), QStringLiteral("役員")}};

namespace {

// Both amount bounds are inclusive, which gives seven columns for the seven keys below. The key of
// a column is at c - FIRST_AMOUNT: column 5, 源泉所得税, gives index 3, "income_tax".
enum Col { NAME = 0, TYPE = 1, FIRST_AMOUNT = 2, LAST_AMOUNT = 8 };
// The employee-line keys of the amount columns 2 … 8.
const char* const kAmountKeys[] = {"salary",       "commute", "social_ins", "income_tax",
                                   "resident_tax", "net_pay", "cash_pay"};

const QString kNoClient = QStringLiteral("顧客が未選択です（新規顧客／顧客を開く）");
const QString kOpenClientFirst = QStringLiteral("先に顧客を開いてください。");

// A free function because its result goes to the StatementPage constructor, when no member of
// PayrollPage exists yet; it may use the class's static texts but nothing of the object.
PageConfig payroll_config() {
    PageConfig c;
    c.title = QStringLiteral("給与（複合仕訳）");
    // Emptied explicitly, so that a default text held by PageConfig cannot show on this page.
    c.back_text.clear();
    c.image_toggle.clear();
    c.box_toggle.clear();
    c.flow = PayrollPage::FLOW;
    c.intake_button = QStringLiteral("取込(PDF/画像)");
    c.ai_button = QStringLiteral("AI読取 ▶");
    c.ai_running = QStringLiteral("AI読取中…");
    c.placeholder = QStringLiteral("賃金台帳(PDF/画像)を取込");
    c.note_line.clear();
    c.click_to_row = false;
    c.dialog_title = QStringLiteral("賃金台帳を選択（PDF・画像）");
    c.dialog_filter = QStringLiteral("明細 (*.pdf *.jpg *.jpeg *.png *.webp *.bmp *.tif *.tiff)");
    c.no_usable_text = QStringLiteral("PDF または 画像を取り込めます。");
    c.image_folder_ending = QStringLiteral("_salary_images");
    c.document_table = "salary_statement";
    c.document_label = QStringLiteral("賃金台帳");
    c.save_button = QStringLiteral("保存");
    c.confirm_button = QStringLiteral("確定");
    c.export_button = QStringLiteral("弥生CSV出力（複合仕訳）");
    c.delete_question = QStringLiteral("この給与明細を削除しますか？");
    c.csv_category = QStringLiteral("payroll");
    c.ai_title = QStringLiteral("AI読取");
    c.ai_error_title = QStringLiteral("AI読取エラー");
    return c;
}

// Takes its titles from COLS and its cell kinds from the position: the name stretches, the type is
// a choice from a list, and the remaining columns are numbers.
QList<ColumnSpec> grid_columns() {
    QList<ColumnSpec> cols;
    for (int c = 0; c < PayrollPage::COLS.size(); ++c) {
        ColumnSpec s;
        s.title = PayrollPage::COLS[c];
        if (c == NAME) s.stretch = true;
        else if (c == TYPE) {
            s.kind = CellKind::List;
            // The same labels that _fill writes and collect_lines compares against, so whatever is
            // picked here can be read back as a type.
            s.items = {PayrollPage::EMP_TYPE_LABEL.value("staff"), PayrollPage::EMP_TYPE_LABEL.value("officer")};
            s.width = 64;
        } else {
            s.kind = CellKind::Number;
            s.width = c == 7 ? 150 : 96;  // 差引支給額（未払金） is the long header
        }
        cols << s;
    }
    return cols;
}

// A cell's amount: commas removed, read as a number, cut toward zero; 0 for
// anything that is not a number ("25万").
double cell_amount(const QString& text) { return std::trunc(read_number(text)); }

bool is_amount_col(int c) { return c >= FIRST_AMOUNT && c <= LAST_AMOUNT; }

// 役員 for an officer, 社員 for every other type.
QString label_of(const QString& emp_type) {
    return PayrollPage::EMP_TYPE_LABEL.value(emp_type == QLatin1String("officer") ? QStringLiteral("officer")
                                                                                  : QStringLiteral("staff"));
}

// The flags leave out Qt::ItemIsEditable, so a preview cell can be selected but not typed into.
QTableWidgetItem* cell(const QString& text) {
    auto* it = new QTableWidgetItem(text);
    it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return it;
}

}  // namespace

// The widgets come first, because refresh_client writes to client_line_ and reloads the list of
// ledgers.
PayrollPage::PayrollPage(Host* host, QWidget* parent) : StatementPage(host, payroll_config(), parent) {
    _build_editor();
    refresh_client();
}

void PayrollPage::_build_editor() {
    auto* rule = new QLabel(QStringLiteral("仕訳: 借方＝給料手当＋旅費交通費 / 貸方＝法定福利費＋源泉所得税＋住民税＋未払金"
                                           "（賃金台帳1枚＝1複合仕訳・全社員を1伝票に集約）"),
                            this);
    orvane::theme::apply(rule, orvane::theme::Role::IntroText);
    rule->setWordWrap(true);
    header_lines()->addWidget(rule);
    client_line_ = new QLabel(kNoClient, this);
    orvane::theme::apply(client_line_, orvane::theme::Role::AccentText);
    header_lines()->addWidget(client_line_);

    QWidget* ed = editor();
    auto* form = new QFormLayout;
    pay_date_ = new DateEdit(host(), ed);
    pay_date_->setPlaceholderText(QStringLiteral("YYYY-MM-DD（支払日）"));
    memo_ = new QLineEdit(ed);
    memo_->setPlaceholderText(QStringLiteral("4月分給与 など"));
    // A bonus ledger books 賞与 and 役員賞与 instead of the pay accounts.
    kind_ = new QComboBox(ed);
    // A combo box that cannot be typed into ignores setCurrentText for a text it does not hold, so
    // _show_kind relies on ledger_kind answering with one of these two entries.
    kind_->addItems({QString::fromUtf8(LEDGER_PAY), QString::fromUtf8(LEDGER_BONUS)});
    form->addRow(QStringLiteral("支払日"), pay_date_);
    form->addRow(QStringLiteral("種別"), kind_);
    form->addRow(QStringLiteral("メモ"), memo_);
    editor_body()->addLayout(form);
    // editingFinished comes on Enter or when the field loses the focus, so the preview is not
    // rebuilt at each key.
    connect(memo_, &QLineEdit::editingFinished, this, [this] { refresh_preview(); });
    // This signal also comes when code changes the selection, which is why _show_kind blocks it
    // while a ledger is being loaded.
    connect(kind_, &QComboBox::currentIndexChanged, this, [this] { refresh_preview(); });
    // A bonus's description names the month of its pay date.
    connect(pay_date_, &QLineEdit::editingFinished, this, [this] { refresh_preview(); });

    auto* tools = new QHBoxLayout;
    add_row_btn_ = new QPushButton(QStringLiteral("行追加"), ed);
    del_row_btn_ = new QPushButton(QStringLiteral("行削除"), ed);
    total_label_ = new QLabel(ed);
    orvane::theme::apply(total_label_, orvane::theme::Role::Bold);
    tools->addWidget(add_row_btn_);
    tools->addWidget(del_row_btn_);
    tools->addStretch(1);
    tools->addWidget(total_label_);
    editor_body()->addLayout(tools);
    connect(add_row_btn_, &QPushButton::clicked, this, [this] { add_row(); });
    connect(del_row_btn_, &QPushButton::clicked, this, [this] { delete_selected_rows(); });

    auto* split = new QSplitter(Qt::Vertical, ed);
    auto* upper = new QWidget(split);
    auto* uv = new QVBoxLayout(upper);
    uv->setContentsMargins(0, 0, 0, 0);
    uv->addWidget(new QLabel(QStringLiteral("◆ 社員別 入力（金額を直接修正できます）"), upper));
    grid_ = new StatementGrid(host(), grid_columns(), upper);
    // Nothing has been sorted yet; sort_by switches the arrow on at the first sort.
    grid_->horizontalHeader()->setSortIndicatorShown(false);
    uv->addWidget(grid_, 1);
    connect(grid_, &StatementGrid::cell_edited, this, &PayrollPage::_on_cell_edited);
    connect(grid_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int c) { sort_by(c); });
    connect(grid_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) { grid_context_menu(pos); });

    auto* lower = new QWidget(split);
    auto* lv = new QVBoxLayout(lower);
    lv->setContentsMargins(0, 0, 0, 0);
    auto* head = new QHBoxLayout;
    auto* jtitle = new QLabel(QStringLiteral("◆ 仕訳プレビュー（弥生取込イメージ：賃金台帳1枚＝1複合仕訳）"), lower);
    orvane::theme::apply(jtitle, orvane::theme::Role::JournalTitle);
    journal_info_ = new QLabel(lower);
    orvane::theme::apply(journal_info_, orvane::theme::Role::InfoText);
    head->addWidget(jtitle);
    head->addStretch(1);
    head->addWidget(journal_info_);
    lv->addLayout(head);
    journal_ = new QTableWidget(0, int(JCOLS.size()), lower);
    journal_->setHorizontalHeaderLabels(JCOLS);
    journal_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    journal_->verticalHeader()->setVisible(false);
    // A starting state only: _fit_journal_columns takes these three out of Stretch and sets their
    // widths itself.
    for (int c : {1, 4, 8}) journal_->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Stretch);
    // The viewport is watched rather than the table, since its width is what the columns have to
    // share; eventFilter fits them again when it changes.
    journal_->viewport()->installEventFilter(this);
    lv->addWidget(journal_, 1);
    split->addWidget(upper);
    split->addWidget(lower);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    editor_body()->addWidget(split, 1);

    preview_btn_ = new QPushButton(QStringLiteral("仕訳プレビュー更新"), ed);
    // Position 2 counts from 0 among what the frame has already put in the row, so the button's
    // place shifts if the frame changes its own buttons.
    action_row()->insertWidget(2, preview_btn_);
    connect(preview_btn_, &QPushButton::clicked, this, [this] { refresh_preview(); });

    // The widgets that change the ledger are handed to the frame's lock. The row commands and
    // sort_by test running() as well, so a call that does not come through one of these widgets is
    // turned away too.
    for (QWidget* w : {static_cast<QWidget*>(grid_), static_cast<QWidget*>(add_row_btn_),
                       static_cast<QWidget*>(del_row_btn_), static_cast<QWidget*>(pay_date_),
                       static_cast<QWidget*>(memo_), static_cast<QWidget*>(kind_)})
        lock_while_running(w);
    // Must stay last: clearing fills the grid and redraws the total and the preview, which need
    // the form fields, both tables and their labels to exist.
    _clear_editor();
}

// ---- client and store

void PayrollPage::refresh_client() {
    // Brings the page in line with the host's current client: the name line, then the store, then
    // the list.
    const QString db = host()->db_path();
    const QString name = client_display_name(host()->client(), db);
    client_line_->setText(name.isEmpty() ? kNoClient : QStringLiteral("顧客：") + name);
    // The store has to be settled before reload_statements, because list_statements reads through
    // it. Without a database path store_ is emptied and the list comes out empty; otherwise
    // emplace drops the former client's store and opens one on the new path.
    if (db.isEmpty()) store_.reset();
    else store_.emplace(db);
    reload_statements();
}

// Without a client, an intake started from the dialog gets an explanation, while one started in
// another way is refused without a message.
bool PayrollPage::intake_allowed(bool from_dialog) {
    if (store_) return true;
    if (from_dialog) prompts().information(this, QStringLiteral("取込"), kOpenClientFirst);
    return false;
}

bool PayrollPage::csv_allowed() {
    if (store_) return true;
    prompts().information(this, QStringLiteral("CSV取込"), kOpenClientFirst);
    return false;
}

QList<std::pair<qint64, QString>> PayrollPage::list_statements() const {
    QList<std::pair<qint64, QString>> out;
    if (!store_) return out;
    // The label holds the id, the memo (or the source name when there is no memo) and the status.
    // The last two are filled in by a single arg call, so a memo that contains "%3" is shown as
    // typed and not taken for a placeholder.
    for (const SalaryStatement& s : store_->list_statements())
        out.append({s.id, QStringLiteral("#%1 %2（%3）")
                              .arg(s.id)
                              .arg(s.note.isEmpty() ? s.src_name : s.note, statement_status_label(s.status))});
    return out;
}

// Answers nullopt when no client is open or the ledger is no longer in the store; in both cases
// the editor is left untouched. On success it returns the ledger's pages.
std::optional<QStringList> PayrollPage::show_statement(qint64 id) {
    if (!store_) return std::nullopt;
    const std::optional<SalaryStatement> s = store_->get_statement(id);
    if (!s) return std::nullopt;
    // This count goes back to the store in store_grid and confirm_statement, so it must come from
    // the same read as the values put on screen.
    set_loaded_count(s->change_count);
    pay_date_->set_stored(s->pay_date);
    memo_->setText(s->note);
    _show_kind(s->kind);
    // Last, because _fill redraws the preview, which reads the pay date, memo and kind set just
    // above.
    _fill(store_->get_lines(id));
    return s->pages();
}

void PayrollPage::clear_statement() { _clear_editor(); }

// Keeps the order of show_statement, with the grid last, so the one redraw of the preview already
// sees the emptied fields.
void PayrollPage::_clear_editor() {
    pay_date_->set_stored(QString());
    memo_->clear();
    _show_kind(QString());
    _fill({});
}

void PayrollPage::_show_kind(const QString& kind) {
    const QSignalBlocker quiet(kind_);  // the preview follows once, from _fill
    kind_->setCurrentText(ledger_kind(kind));
}

// Reads the combo through ledger_kind, as _show_kind does when setting it, so the preview, saving
// and confirming all work with the same form of the kind.
QString PayrollPage::ledger_kind_shown() const { return ledger_kind(kind_->currentText()); }

// Writes through the caller's connection and not through store_, so the new ledger is part of any
// transaction the caller has open there.
qint64 PayrollPage::create_statement(sql::Database& con, const QString& src_name, const QStringList& pages) {
    return SalaryRepository::create_statement(con, src_name, pages);
}

QString PayrollPage::intake_done_text(int n) const {
    return QStringLiteral("%1ページ取込。「AI読取」で社員データを読み取ります。").arg(n);
}

// A CSV ledger has no pages, and its source name is the fixed "csv_import". The memo in the editor
// becomes its note, so the list shows the memo if there is one and "csv_import" if not.
qint64 PayrollPage::create_csv_statement(sql::Database& con) {
    return SalaryRepository::create_statement(con, QStringLiteral("csv_import"), {}, {}, memo_->text().trimmed());
}

// Needs store_ to be set, which is what csv_allowed tests. The rows are copied so that each type
// can be put through payroll_emp_type before the ledger's lines are replaced; the count in the
// message is that of the rows received.
QString PayrollPage::store_csv_rows(qint64 id, const QList<QVariantMap>& rows) {
    QList<QVariantMap> lines = rows;
    for (QVariantMap& l : lines)
        l.insert(QStringLiteral("emp_type"), payroll_emp_type(l.value(QStringLiteral("emp_type")).toString()));
    store_->replace_lines(id, lines);
    return QStringLiteral("%1名を取り込みました。").arg(rows.size());
}

// Reads the pages from the store and not from the editor; no client and a missing ledger both give
// an empty list.
QStringList PayrollPage::stored_pages(qint64 id) const {
    if (!store_) return {};
    const std::optional<SalaryStatement> s = store_->get_statement(id);
    return s ? s->pages() : QStringList();
}

QString PayrollPage::no_pages_text() const { return QStringLiteral("明細ページがありません。"); }

// ---- grid

void PayrollPage::_fill(const QList<QVariantMap>& lines) {
    // Each row follows COLS: name, type label, then the amounts in the order of kAmountKeys. A
    // change here needs the matching change in collect_lines, which reads the cells back by
    // position.
    QList<QStringList> rows;
    rows.reserve(lines.size());
    for (const QVariantMap& l : lines) {
        QStringList r{l.value(QStringLiteral("emp_name")).toString(),
                      label_of(l.value(QStringLiteral("emp_type")).toString())};
        for (const char* k : kAmountKeys) r << grid_yen(to_amount(l.value(QLatin1String(k))));
        rows << r;
    }
    grid_->set_rows(rows);  // quiet: the total and the preview follow once
    _update_total();
    refresh_preview();
}

// The reverse of _fill, reading the grid as it stands, unsaved edits included. Rows without a name
// or amounts are not dropped, so a row just added is passed on as well.
QList<QVariantMap> PayrollPage::collect_lines() const {
    QList<QVariantMap> out;
    for (int r = 0; r < grid_->row_count(); ++r) {
        QVariantMap l;
        l.insert(QStringLiteral("emp_name"), grid_->text(r, NAME));
        // Any text other than the officer label, an empty cell included, counts as staff.
        l.insert(QStringLiteral("emp_type"), grid_->text(r, TYPE) == EMP_TYPE_LABEL.value("officer")
                                                 ? QStringLiteral("officer")
                                                 : QStringLiteral("staff"));
        // Column 7, for example, is stored under kAmountKeys[5], "net_pay"; a cell worth 1234.9
        // goes in as 1234 and an unreadable one as 0.
        for (int c = FIRST_AMOUNT; c <= LAST_AMOUNT; ++c)
            l.insert(QLatin1String(kAmountKeys[c - FIRST_AMOUNT]), cell_amount(grid_->value(r, c)));
        out << l;
    }
    return out;
}

void PayrollPage::_on_cell_edited(int row, int col) {
    // A typed amount is shown as the grid shows amounts; other text is
    // refused by the cell (red) and the amount it had stays.
    if (is_amount_col(col) && !grid_->grid_model()->refused(row, col))
        grid_->set_number(row, col, cell_amount(grid_->text(row, col)));
    // Done for every column, since names and types are also part of the lines the preview is built
    // from.
    _update_total();
    refresh_preview();
}

// Adds up the salary column alone and counts grid rows, blank ones too: rows of 200,000, 180,000
// and nothing show 3名 and 380,000円. refresh_preview counts employee blocks instead, so the two
// head counts can differ.
void PayrollPage::_update_total() {
    double total = 0;
    for (int r = 0; r < grid_->row_count(); ++r) total += cell_amount(grid_->value(r, FIRST_AMOUNT));
    total_label_->setText(
        QStringLiteral("社員 %1名 / 給料手当合計 %2円").arg(grid_->row_count()).arg(comma_yen(total)));
}

// Builds the journal from the widgets and not from the store, so it shows edits before they are
// saved, and it writes nothing back.
void PayrollPage::refresh_preview() {
    const QList<QVariantMap> lines = collect_lines();
    const QString note = memo_->text().trimmed();
    PayrollAccounts accts;
    QString commute_zei;
    try {
        const QString db = host()->db_path();
        // Thrown just to reach the catch below, so that having no client and failing to load the
        // accounts end in the same defaults.
        if (db.isEmpty()) throw std::runtime_error("no client");
        std::tie(accts, commute_zei) = _load_accts(db);
    } catch (...) {
        // The preview never fails for want of a client: the default accounts.
        accts = DEFAULT_ACCTS();
        commute_zei = QStringLiteral("課対仕入10%");
    }
    // The kind is used twice, to choose the accounts and to word the description, so both come
    // from this one reading.
    const QString kind = ledger_kind_shown();
    const QList<SalaryPreviewLine> recs = build_journal_preview(lines, accounts_for(accts, kind), commute_zei,
                                                                ledger_heading(note, kind, pay_date_->value()));

    // Going to zero rows first deletes the old items, so no text or colour of the last preview
    // remains.
    journal_->setRowCount(0);
    journal_->setRowCount(int(recs.size()));
    const QColor debit_fg(QStringLiteral("#1457c4")), credit_fg(QStringLiteral("#b5651d"));
    int blocks = 0, disagreeing = 0;
    QString last_emp;
    // Also needed for the blocks: last_emp starts empty, so without this flag a first employee
    // with an empty name would not open a block.
    bool first_line = true;
    QColor block_bg;
    for (int r = 0; r < recs.size(); ++r) {
        const SalaryPreviewLine& p = recs[r];
        // The total row belongs to no employee. It is drawn in bold with a colour that tells
        // whether both sides agree, and leaves the block counting and the striping alone.
        if (p.kind == QLatin1String("grand")) {
            const QStringList texts{QString(),
                                    QStringLiteral("▼ 賃金台帳 合計"),
                                    QString(),
                                    QStringLiteral("借 ") + comma_yen(double(p.kari_amount)),
                                    QString(),
                                    QString(),
                                    QStringLiteral("貸 ") + comma_yen(double(p.kasi_amount)),
                                    p.balanced ? QStringLiteral("✓ 一致") : QStringLiteral("✗ 不一致"),
                                    p.tekiyo};
            const QColor bg(p.balanced ? QStringLiteral("#dcedf9") : QStringLiteral("#fdeaea"));
            for (int c = 0; c < texts.size(); ++c) {
                QTableWidgetItem* it = cell(texts[c]);
                QFont f = it->font();
                f.setBold(true);
                it->setFont(f);
                it->setBackground(bg);
                if (c == 3 || c == 6) it->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                journal_->setItem(r, c, it);
            }
            continue;
        }
        // A block is a run of lines with the same employee name, so lines for A, A, B make two
        // blocks. A block's balance is taken from its first line, which counts an employee with
        // several lines once in disagreeing.
        if (first_line || p.emp != last_emp) {
            ++blocks;
            if (!p.emp_balanced) ++disagreeing;
            block_bg = QColor(blocks % 2 == 1 ? QStringLiteral("#f7faff") : QStringLiteral("#ffffff"));
            last_emp = p.emp;
        }
        // The whole ledger is one entry, so its number stands on the first line only. The tax
        // class shown is the debit side's, and stays blank on a line without a debit account.
        const QStringList texts{first_line ? p.denno : QString(),
                                p.kari_kanjo,
                                p.kari_hojo,
                                text::yen(double(p.kari_amount)),
                                p.kasi_kanjo,
                                p.kasi_hojo,
                                text::yen(double(p.kasi_amount)),
                                p.kari_kanjo.isEmpty() ? QString() : p.kari_zei,
                                p.tekiyo};
        first_line = false;
        for (int c = 0; c < texts.size(); ++c) {
            QTableWidgetItem* it = cell(texts[c]);
            it->setBackground(block_bg);
            if (c == 3 || c == 6) it->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // Columns 1 to 3 are the debit side and 4 to 6 the credit side; the number, tax class
            // and description keep the default text colour.
            if (!texts[c].isEmpty() && c >= 1 && c <= 3) it->setForeground(debit_fg);
            if (!texts[c].isEmpty() && c >= 4 && c <= 6) it->setForeground(credit_fg);
            journal_->setItem(r, c, it);
        }
    }
    // The other columns fit their contents; 借方科目, 貸方科目 and 摘要 stretch.
    for (int c : {0, 2, 3, 5, 6, 7}) journal_->resizeColumnToContents(c);
    // After the resizing above, because it takes those six columns at the size they have now and
    // shares out only the rest.
    _fit_journal_columns();

    QString info;
    if (blocks == 0) {
        // No ledger, or no employee with pay: no entry, so nothing balances either.
        info = QStringLiteral("複合仕訳なし / 社員 0名");
    } else {
        info = QStringLiteral("複合仕訳 1件（賃金台帳1枚）/ 社員 %1名").arg(blocks);
        // Judged by the employees' blocks; the total row carries its own mark, taken from the sums
        // of the whole ledger.
        info += disagreeing > 0 ? QStringLiteral(" / ⚠ 社員別 不一致 %1名").arg(disagreeing)
                                : QStringLiteral(" / 借貸一致 ✓");
    }
    journal_info_->setText(info);
}

void PayrollPage::_fit_journal_columns() {
    QHeaderView* h = journal_->horizontalHeader();
    // Each cell's text in its own font, with the cell's margins.
    const int margin = 2 * journal_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, journal_) + 8;
    QList<int> widths;
    for (int c = 0; c < journal_->columnCount(); ++c) {
        // Starting from the header's own hint keeps a title readable when the column below it is
        // empty or holds shorter texts.
        int w = h->sectionSizeHint(c);
        for (int r = 0; r < journal_->rowCount(); ++r)
            if (const QTableWidgetItem* it = journal_->item(r, c))
                w = std::max(w, QFontMetrics(it->font()).horizontalAdvance(it->text()) + margin);
        widths << w;
    }
    // Stretched sections share the width evenly, whatever they hold, so a long
    // description would be cut while an account column has room to spare: each
    // of the three gets its own text's width and an even share of what is left.
    const QList<int> wide{1, 4, 8};
    int taken = 0;  // by the columns that fit their contents, as they were sized
    for (int c = 0; c < widths.size(); ++c) taken += wide.contains(c) ? widths[c] : h->sectionSize(c);
    // Never below 0: when the texts alone are wider than the view, each wide column keeps its text
    // width and the table scrolls.
    const int spare = std::max(0, journal_->viewport()->width() - taken);
    for (qsizetype i = 0; i < wide.size(); ++i) {
        const int c = wide[i];
        if (c >= widths.size()) continue;
        // The header sizes Stretch sections by itself, so the mode has to change before a width
        // set here can hold.
        if (h->sectionResizeMode(c) != QHeaderView::Interactive) h->setSectionResizeMode(c, QHeaderView::Interactive);
        // The last column also takes the remainder, so no pixel is left over: a spare of 100 is
        // shared as 33, 33 and 34.
        const int share = int(spare / wide.size()) + (i == wide.size() - 1 ? int(spare % wide.size()) : 0);
        h->resizeSection(c, widths[c] + share);
    }
}

bool PayrollPage::eventFilter(QObject* obj, QEvent* ev) {
    // The event is only observed. It still goes to the base filter, whose answer decides whether
    // it travels on to the viewport.
    if (obj == journal_->viewport() && ev->type() == QEvent::Resize) _fit_journal_columns();
    return StatementPage::eventFilter(obj, ev);
}

void PayrollPage::sort_by(int col) {
    if (running() || col < 0 || col >= COLS.size()) return;
    // A click on the column last sorted in ascending order turns it to descending; any other click
    // sorts ascending.
    const bool asc = !(col == sort_col_ && sort_asc_);
    QList<QVariantMap> lines = collect_lines();
    // Types are compared by their codes, not their labels, so ascending order puts "officer"
    // before "staff". Names follow their character codes, not their readings.
    const auto less = [col](const QVariantMap& a, const QVariantMap& b) {
        if (col == NAME) return a.value("emp_name").toString() < b.value("emp_name").toString();
        if (col == TYPE) return a.value("emp_type").toString() < b.value("emp_type").toString();
        const QLatin1String k(kAmountKeys[col - FIRST_AMOUNT]);
        return a.value(k).toDouble() < b.value(k).toDouble();
    };
    // Descending order swaps the arguments instead of reversing the result, so rows that compare
    // equal keep their present order in both directions.
    if (asc) std::stable_sort(lines.begin(), lines.end(), less);
    else std::stable_sort(lines.begin(), lines.end(), [&](const QVariantMap& a, const QVariantMap& b) { return less(b, a); });
    sort_col_ = col;
    sort_asc_ = asc;
    // The rows themselves are moved, not just their display, so the preview is rebuilt in this
    // order and a later save hands the lines over in it.
    _fill(lines);
    grid_->horizontalHeader()->setSortIndicatorShown(true);
    grid_->horizontalHeader()->setSortIndicator(col, asc ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void PayrollPage::add_row() {
    if (running()) return;
    // Only the name and type are supplied, with the new row starting as staff; the amount cells
    // are left to the grid.
    grid_->insert_row(grid_->row_count(), {QString(), EMP_TYPE_LABEL.value("staff")});
    _update_total();
    refresh_preview();
}

void PayrollPage::delete_selected_rows() {
    if (running()) return;
    // The rows of a selected name or amount cell; the type column alone does not count.
    QList<int> rows = grid_->selected_rows(NAME, NAME);
    // A row selected in both its name and an amount cell is listed twice, so remove_rows can be
    // handed duplicates.
    rows << grid_->selected_rows(FIRST_AMOUNT, LAST_AMOUNT);
    if (rows.isEmpty()) return;
    grid_->remove_rows(rows);
    _update_total();
    refresh_preview();
}

// Builds the menu without showing it and returns nullptr during a run. The page is its parent, but
// closing and deleting it are up to the caller.
QMenu* PayrollPage::context_menu(const QPoint& pos) {
    if (running()) return nullptr;
    const QModelIndex at = grid_->indexAt(pos);
    QList<int> targets = grid_->selected_rows();
    // Without a selection, the cell under the pointer is selected and its row becomes the target.
    // An existing selection stays the target, even if the click was on another row.
    if (targets.isEmpty() && at.isValid()) {
        grid_->select_row_cell(at.row(), at.column());
        targets = {at.row()};
    }
    auto* menu = new QMenu(this);
    // Worked out now and captured by value, since the action runs later: a click on row 2 inserts
    // at 3, and a click below the rows appends at the end.
    const int insert_at = at.isValid() ? at.row() + 1 : grid_->row_count();
    menu->addAction(QStringLiteral("行を追加（下に挿入）"), this, [this, insert_at] {
        grid_->insert_row(insert_at, {QString(), EMP_TYPE_LABEL.value("staff")});
        grid_->select_row_cell(insert_at, NAME);
        _update_total();
        refresh_preview();
    });
    if (!targets.isEmpty()) {
        // The action removes the row numbers found when the menu was built, the same ones counted
        // in its text.
        menu->addAction(QStringLiteral("行を削除（%1件）").arg(targets.size()), this, [this, targets] {
            grid_->remove_rows(targets);
            _update_total();
            refresh_preview();
        });
    }
    return menu;
}

void PayrollPage::grid_context_menu(const QPoint& pos) {
    QMenu* menu = context_menu(pos);
    if (!menu) return;
    // popup returns at once, so the menu has to delete itself on closing; otherwise each right
    // click would leave one more menu behind as a child of the page.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(grid_->viewport()->mapToGlobal(pos));
}

// ---- save, confirm, export, delete

bool PayrollPage::store_grid(qint64 id) {
    // With no client nothing is saved and the answer is false. The count returned by save_lines
    // replaces the loaded one, so the next save or confirmation is measured against this save.
    if (!store_) return false;
    // The pay date, memo, kind and lines in one save, over what this page loaded only.
    set_loaded_count(store_->save_lines(id,
                                        {{QStringLiteral("pay_date"), pay_date_->value()},
                                         {QStringLiteral("note"), memo_->text().trimmed()},
                                         {QStringLiteral("kind"), ledger_kind_shown()}},
                                        collect_lines(), loaded_count()));
    return true;
}

QString PayrollPage::save_done_text() const { return QStringLiteral("給与明細を保存しました。"); }

QString PayrollPage::confirm_statement(qint64 id) {
    // Sets the status together with the pay date, memo and kind. The grid's lines are not part of
    // this update, so edited amounts reach the store through store_grid alone.
    store_->update_statement(id, {{QStringLiteral("pay_date"), pay_date_->value()},
                                  {QStringLiteral("note"), memo_->text().trimmed()},
                                  {QStringLiteral("kind"), ledger_kind_shown()},
                                  {QStringLiteral("status"), QStringLiteral("confirmed")}},
                            loaded_count());
    return QStringLiteral("給与明細を確定しました。");
}

void PayrollPage::export_statement(qint64 id) {
    const QString db = host()->db_path();
    // Reloads the list and selects this ledger again, for the ways out that leave it in the store.
    const auto back_to_ledger = [this, id] {
        reload_statements();
        select_statement(id);
    };
    // The rows as the file will hold them: an entry that does not balance is
    // never written (Yayoi would refuse or misbook it). The question offers
    // to go on without it; the ledger stays to be corrected either way.
    const SalaryBalance b = salary_entry_balance(db, id);
    // A ledger without rows passes this check and is dealt with by nothing_to_write below. The
    // difference is shown without a sign: 300,000 against 298,000 gives 2,000, whichever side is
    // larger.
    if (b.rows > 0 && !b.balanced()) {
        const QString text =
            QStringLiteral("仕訳の借方合計 %1円 と貸方合計 %2円 が一致しません（差額 %3円）。\n"
                           "貸借が一致しない仕訳は書き出せません。この明細を除いて出力を続けますか？\n"
                           "（明細はこのまま残ります。金額を直してから出力してください）")
                .arg(comma_yen(double(b.debit)), comma_yen(double(b.credit)),
                     comma_yen(double(std::llabs(b.debit - b.credit))));
        const bool leave_out = prompts().question(this, QStringLiteral("弥生CSV出力"), text);
        back_to_ledger();
        // Without this ledger nothing is left to write: no file.
        if (leave_out)
            prompts().information(this, QStringLiteral("弥生CSV出力"),
                                  QStringLiteral("書き出す給与明細がありません。\n"
                                                 "（貸借が一致しない明細は書き出さずに残しました）"));
        return;
    }
    // What the file would hold, before a path is asked for.
    DateFilter probe;
    // The first of two export_salary calls. Its row count and warnings settle whether there is
    // anything to write, and what probe collected is passed on to the question about the range.
    const SalaryExportResult plan = export_salary(db, QString(), {id}, export_settings(), &probe);
    if (nothing_to_write(id, plan.total_rows, plan.warnings)) return;
    const RangeChoice range = ask_export_range(id, probe.written);
    if (!range.go) return;
    const QString path = prompts().save_file_name(this, QStringLiteral("弥生CSV（給与複合仕訳）を保存"),
                                                  in_client_folder(QStringLiteral("給与_弥生インポート.csv")),
                                                  QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty()) {
        back_to_ledger();
        return;
    }
    // Read before the deletion below, because the log entry needs the ledger's memo or source
    // name.
    const std::optional<SalaryStatement> ledger = store_->get_statement(id);

    // A write failure or a refusal reaches the frame's export, which shows
    // the ledger as it was: nothing was marked.
    DateFilter dates(range.within);
    // Uses a fresh filter limited to the chosen range, and its own row count is tested again,
    // since the store may have changed while the dialogs were open.
    const SalaryExportResult res = export_salary(db, path, {id}, export_settings(), &dates);
    // Written meanwhile by another window: no file, the ledger as it is.
    if (nothing_to_write(id, res.total_rows, res.warnings) || !ledger) return;
    const QString warnings =
        res.warnings.isEmpty() ? QString() : QStringLiteral("\n警告:\n") + res.warnings.join(QLatin1Char('\n'));
    // The order matters: the file is written, then logged, and the ledger deleted last, so an
    // exception in either earlier step leaves it in the store.
    export_log::record_path(db, QStringLiteral("給与"), ledger->note.isEmpty() ? ledger->src_name : ledger->note,
                            QFileInfo(path).fileName(), res.total_rows, double(res.file_total), {id});
    store_->delete_statement(id);
    reload_statements();
    // The path is filled in last and the warnings are appended afterwards, so a percent sign in
    // either is not taken for a placeholder.
    prompts().information(this, QStringLiteral("弥生CSV出力 完了"),
                          QStringLiteral("%1名・%2行を出力しました。\n%3\n（この明細は過去ログへ移動しました）")
                              .arg(res.employees)
                              .arg(res.total_rows)
                              .arg(path) +
                              warnings);
}

void PayrollPage::remove_statement(qint64 id, const std::optional<qint64>& loaded) {
    // The loaded count is handed on as it came, leaving the comparison with the stored ledger to
    // the store.
    store_->delete_statement(id, loaded);
}

// ---- AI run

void PayrollPage::start_run(qint64 id, const QStringList& pages) {
    // Cleared before each run, or run_done_text would report the unread pages of the run before.
    unread_pages_.clear();
    unread_reason_.clear();
    auto* worker = new PayrollAnalyzeWorker(host()->db_path(), host()->settings(), id, pages,
                                            host()->ai_client_options());
    // Connected before the worker starts, so no report is missed. With this as the context object,
    // the slot runs in the page's thread and is dropped if the page is destroyed first.
    connect(worker, &PayrollAnalyzeWorker::pages_unread, this, [this](const QList<int>& p, const QString& why) {
        unread_pages_ = p;
        unread_reason_ = why;
    });
    start_worker(worker);
}

QString PayrollPage::run_done_text(int n, const QString& pay_date) const {
    (void)pay_date;
    QString t = QStringLiteral("%1名の給与データを読み取りました。").arg(n);
    // The reason is added only along with unread pages; a run that read everything gives just the
    // head count.
    if (!unread_pages_.isEmpty()) {
        t += QStringLiteral("\n") + unread_pages_text(unread_pages_);
        if (!unread_reason_.isEmpty()) t += QStringLiteral("\n（") + unread_reason_ + QStringLiteral("）");
    }
    return t;
}

void PayrollPage::on_running_changed(bool running) {
    // A sort during a run would rewrite the whole grid, so header clicks are switched off here in
    // addition to the running() test in sort_by.
    grid_->horizontalHeader()->setSectionsClickable(!running);
}

// Open edits are ended in the destructor's body, while the page's members still exist; the child
// widgets are deleted later, by the QWidget destructor.
PayrollPage::~PayrollPage() { tabrel::end_open_edits(this, false); }

}  // namespace orvane
