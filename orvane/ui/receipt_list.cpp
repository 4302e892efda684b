/*
 * Loads receipts from the database into rows, shows them in an editable table model and builds the
 * tab around it. load_receipt_rows turns a filter into SQL and returns rows carrying a derived
 * stage and learning key; set_rows puts them in the model, whose data() derives text, colours and
 * tooltips from the row on demand. An edit travels the other way: setData only emits edited, and
 * the row changes when update_row is called. The tab's status combo box is the one place the
 * chosen status is kept, so the stage buttons work by moving it and filter() reads it back.
 */
#include "orvane/ui/receipt_list.h"

#include "orvane/core/learning.h"
#include "orvane/core/line_values.h"
#include "orvane/core/status_words.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/dates.h"
#include "orvane/platform/row_list.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"
#include "orvane/theme/theme.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/view_util.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

// The look of each status; the words are status_words'.
struct StatusInfo {
    const char* status;
    const char* icon;
    const char* color;
};

// Looked up by stage as well as by status, so a stage that is to have its own icon and row colour
// needs an entry here.
const StatusInfo kStatuses[] = {
    {"scanned", "…", "#FFFFFF"},   {"analyzed", "●", "#FAEEDA"}, {"unconverted", "⚠", "#FBDFD2"},
    {"confirmed", "✓", "#EAF3DE"}, {"exported", "✓", "#F2F2F2"}, {"error", "⚠", "#FCEBEB"},
    {"not_receipt", "—", "#EDEDED"},
};

// nullptr for a word not in the table; status_icon then gives an empty text and status_color
// white.
const StatusInfo* find_status(const QString& status) {
    for (const StatusInfo& s : kStatuses)
        if (status == QLatin1String(s.status)) return &s;
    return nullptr;
}

// List column → receipt column; the only names an edit may write.
const char* const _LIST_EDIT_COLS[15] = {nullptr,      nullptr,     nullptr,     "receipt_date", "tekiyo",
                                         "tekiyo2",    "kari_kanjo", "kari_hojo", "kari_zei",     "amount",
                                         "kasi_kanjo", "kasi_hojo", "kasi_zei",  nullptr,        nullptr};

// Pixel widths in list column order, applied once when the tab is built.
const int kWidths[15] = {50, 40, 56, 92, 210, 130, 110, 84, 84, 96, 96, 84, 76, 96, 120};

const QColor kText("#1c1c1c");

// An unconverted receipt says what holds it back from being a journal entry.
QString held_text(const ReceiptRow& r) {
    QStringList why;
    if (r.receipt_date.trimmed().isEmpty()) why << QStringLiteral("日付がありません");
    // The two amount reasons exclude each other. A foreign receipt with amount 0 or 0.4 truncates
    // to 0 and asks for the yen conversion; a yen receipt with 0 is told that the amount is
    // missing.
    if (is_foreign_currency(r.currency) && std::trunc(r.amount) == 0) why << QStringLiteral("円換算額が未入力です");
    else if (r.amount <= 0) why << QStringLiteral("金額がありません");
    // Either text will do, because the summary column falls back to the shop name when tekiyo is
    // empty.
    if (r.shop_name.trimmed().isEmpty() && r.tekiyo.trimmed().isEmpty()) why << QStringLiteral("店名がありません");
    const QString kanjo = r.kari_kanjo.trimmed();
    // The undecided placeholder account counts the same as no account at all.
    if (kanjo.isEmpty() || kanjo == QString::fromUtf8(KANJO_UNDECIDED)) why << QStringLiteral("借方科目が未確定です");
    // Nothing is missing, yet the stage is still unconverted: what remains is for the user to
    // check the reading and confirm it.
    if (why.isEmpty()) return QStringLiteral("未変換（読み取り結果を確かめて確定してください）");
    return QStringLiteral("未変換（%1）").arg(why.join(QStringLiteral("・")));
}

QString display_text(const ReceiptRow& r, int col) {
    switch (col) {
    case 0: return QString::number(r.id);
    case 1: return status_icon(r.stage);
    case 2:
        // Before the invoice system no document could be qualified or not.
        if (!invoice_system_on(r.receipt_date)) return QString();
        // The order decides the mark: a receipt both qualified and exempt shows 適格. The cross is
        // left for one that is neither, and is held back while the status is still "scanned".
        if (r.qualified) return QStringLiteral("適格");
        if (r.exempt) return QStringLiteral("不要");
        return r.status == QLatin1String("scanned") ? QString() : QStringLiteral("✗");
    case 3: return r.receipt_date;
    case 4: return r.tekiyo.isEmpty() ? r.shop_name : r.tekiyo;
    case 5: return r.tekiyo2;
    case 6: return r.kari_kanjo;
    case 7: return r.kari_hojo;
    case 8: return r.kari_zei;
    case 9:
    case 13: return list_amount_text(r.amount);
    // 現金 here and 対象外 below are only shown in place of an empty field; the row itself keeps the
    // empty text.
    case 10: return r.kasi_kanjo.isEmpty() ? QStringLiteral("現金") : r.kasi_kanjo;
    case 11: return r.kasi_hojo;
    case 12: return r.kasi_zei.isEmpty() ? QStringLiteral("対象外") : r.kasi_zei;
    case 14: return r.key;
    default: return {};
    }
}

const QString& sort_text(const ReceiptRow& r, int col) {
    // The function returns a reference, so the default case needs an object that outlives the
    // call; returning a temporary would dangle.
    static const QString empty;
    switch (col) {
    case 1: return r.stage;
    case 3: return r.receipt_date;
    case 4: return r.tekiyo.isEmpty() ? r.shop_name : r.tekiyo;
    case 5: return r.tekiyo2;
    case 6: return r.kari_kanjo;
    case 7: return r.kari_hojo;
    case 8: return r.kari_zei;
    case 10: return r.kasi_kanjo;
    case 11: return r.kasi_hojo;
    case 12: return r.kasi_zei;
    case 14: return r.key;
    default: return empty;
    }
}

// Negative, zero or positive as a's key is below, equal to or above b's.
int compare_by(const ReceiptRow& a, const ReceiptRow& b, int col) {
    switch (col) {
    // Compared rather than subtracted, as the difference of two 64-bit ids need not fit the int
    // result.
    case 0: return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
    // Qualified weighs 2 and exempt 1, so ascending order runs neither (0), exempt only (1),
    // qualified only (2), both (3). A qualified receipt against an exempt one gives 2 - 1 = 1 and
    // comes later.
    case 2: return int(a.qualified) * 2 + int(a.exempt) - int(b.qualified) * 2 - int(b.exempt);
    case 9:
    case 13: return a.amount < b.amount ? -1 : a.amount > b.amount ? 1 : 0;
    default: return sort_text(a, col).compare(sort_text(b, col));
    }
}

}  // namespace

QString status_label(const QString& status) { return status_words::document_label(status); }

QString status_icon(const QString& status) {
    const StatusInfo* s = find_status(status);
    return s ? QString::fromUtf8(s->icon) : QString();
}

QColor status_color(const QString& status) {
    const StatusInfo* s = find_status(status);
    return QColor(s ? s->color : "#FFFFFF");
}

const QStringList& receipt_list_cols() {
    static const QStringList cols{"No",       "状",       "適格",     "日付",     "摘要",     "内容",
                                  "借方科目", "借方補助", "借方税",   "借方金額", "貸方科目", "貸方補助",
                                  "貸方税",   "貸方金額", "キーワード"};
    return cols;
}

QString list_edit_column(int col) {
    // The range test must come first, since the table is indexed right after it.
    if (col < 0 || col >= 15 || !_LIST_EDIT_COLS[col]) return {};
    return QString::fromLatin1(_LIST_EDIT_COLS[col]);
}

QList<ReceiptRow> load_receipt_rows(sql::Database& con, const ReceiptListFilter& f) {
    // The order of the selected columns is the contract with the numbered reads below, 0 for id to
    // 21 for the error text: a column put in the middle shifts the ones after it. raw_ai_json is
    // fetched for error rows only, so other rows do not carry that text. WHERE 1=1 lets each
    // condition be appended with AND.
    QString sql = QStringLiteral(
        "SELECT id, status, qualified, receipt_date, tekiyo, shop_name, tekiyo2, kari_kanjo, kari_hojo, kari_zei, "
        "amount, kasi_kanjo, kasi_hojo, kasi_zei, amount_10, amount_8, currency, foreign_amount, "
        "COALESCE(change_count, 0), COALESCE(output_flg, 0), COALESCE(invoice_exempt, 0), "
        "CASE WHEN status = 'error' THEN COALESCE(raw_ai_json, '') ELSE '' END FROM receipt WHERE 1=1");
    QVariantList params;
    // The stage is an SQL expression and so is pasted into the statement, while the filter's own
    // values are bound as parameters in the order their question marks are added.
    const QString stage = QString::fromLatin1(status_words::DOCUMENT_STAGE_SQL);
    if (!f.status.isEmpty()) {
        sql += QStringLiteral(" AND %1=?").arg(stage);
        params << f.status;
    }
    if (!f.kari_kanjo.isEmpty()) {
        sql += QStringLiteral(" AND kari_kanjo=?");
        params << f.kari_kanjo;
    }
    // Joined to the status condition by AND: status "exported" with show_exported off therefore
    // yields no rows.
    if (!f.show_exported) sql += QStringLiteral(" AND %1<>'exported'").arg(stage);

    QList<ReceiptRow> rows;
    // Counts the whole table without the filter, which gives an upper bound for the rows to come.
    reserve_rows(rows, con.scalar(QStringLiteral("SELECT COUNT(*) FROM receipt")).toLongLong());
    sql::Statement st = con.prepare(sql);
    st.bind_all(params);
    sql::TextPool pool;
    QHash<QString, QString> keys;  // shop name -> learning key, worked out once per shop
    while (st.step()) {
        ReceiptRow& r = rows.emplace_back();
        r.id = st.integer(0);
        r.status = pool.get(1, st.utf8(1));
        r.qualified = st.integer(2) != 0;
        r.receipt_date = pool.get(3, st.utf8(3));
        r.tekiyo = st.text(4);
        r.shop_name = pool.get(5, st.utf8(5));
        r.tekiyo2 = st.text(6);
        r.kari_kanjo = pool.get(7, st.utf8(7));
        r.kari_hojo = pool.get(8, st.utf8(8));
        r.kari_zei = pool.get(9, st.utf8(9));
        r.amount = st.real(10);
        r.kasi_kanjo = pool.get(11, st.utf8(11));
        r.kasi_hojo = pool.get(12, st.utf8(12));
        r.kasi_zei = pool.get(13, st.utf8(13));
        r.amount_10 = st.real(14);
        r.amount_8 = st.real(15);
        r.currency = pool.get(16, st.utf8(16));
        r.foreign_amount = st.real(17);
        r.change_count = st.integer(18);
        r.written = st.integer(19) != 0;
        r.exempt = st.integer(20) != 0;
        // Must agree with DOCUMENT_STAGE_SQL: the filter selects by the SQL form while icon,
        // colour and tooltip follow this one, and a difference would list rows under a stage they
        // do not show.
        r.stage = status_words::document_stage(r.status, r.written);
        if (r.status == QLatin1String("error")) r.failure = st.text(21);
        auto k = keys.constFind(r.shop_name);
        // The iterator is used at once, before a later insert can rehash the table and invalidate
        // it.
        if (k == keys.constEnd()) k = keys.insert(r.shop_name, learning::store_key(r.shop_name));
        r.key = *k;
    }
    fit_rows(rows);
    // (date, id) order, sorted here: cheaper than SQLite's sorter on a large client.
    const QHash<QString, int> date_rank = text_ranks(rows, [](const ReceiptRow& r) { return r.receipt_date; });
    // Ranks stand in for the date texts, so a comparison is between numbers. Ids 7 and 3 of the
    // same date share a rank and come out as 3, 7.
    sort_rows_by_key(rows, [&date_rank](const ReceiptRow& r) { return std::pair(date_rank.value(r.receipt_date), r.id); });
    return rows;
}

void sort_receipt_rows(QList<ReceiptRow>& rows, int col, Qt::SortOrder order) {
    // An unknown column leaves the order as it is.
    if (col < 0 || col >= 15) return;
    const bool desc = order == Qt::DescendingOrder;
    stable_sort_rows(rows, [col, desc](const ReceiptRow& a, const ReceiptRow& b) {
        const int c = compare_by(a, b, col);
        // Descending turns the comparison round instead of reversing the sorted list, so rows with
        // equal keys keep their order in both directions. Both tests are strict, as a sort
        // requires: equal rows must compare false either way.
        return desc ? c > 0 : c < 0;
    });
}

QString list_amount_text(double amount) {
    if (!std::isfinite(amount)) return {};
    // Cut toward zero, not rounded: 1200.9 is shown as 1200 yen.
    const double whole = std::trunc(amount);
    // Beyond 64-bit integers (only by typing absurd digits) show it plainly.
    if (std::fabs(whole) >= 9e18) return QString::number(whole, 'f', 0);
    return text::yen(whole);
}

double parse_list_amount(const QString& text) {
    QString s = text::fold_digits(text.trimmed());
    // Commas go wherever they stand, so "1,200" and "12,00" both become 1200.
    s.remove(QLatin1Char(','));
    static const QRegularExpression number = text::compiled(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)$"));
    if (!number.match(s).hasMatch()) return 0;
    const double v = s.toDouble();
    // A digit string too long for a double overflows to infinity and is taken as 0.
    return std::isfinite(v) ? v : 0;
}

QString normalize_list_date(const QString& text) {
    const QString d = normalize_date(text, QStringLiteral("-"));
    if (!d.isEmpty()) return d;
    // Text that is no recognised date is still returned, not refused, so a caller cannot count on
    // getting a date. The copy is needed because replace works in place.
    QString out = text;
    return out.replace(QLatin1Char('/'), QLatin1Char('-'));
}

// Model.

void ReceiptListModel::set_rows(QList<ReceiptRow> rows) {
    // A reset makes attached views drop their selection and current cell; for a change to one
    // receipt update_row keeps them.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void ReceiptListModel::update_row(int r, const ReceiptRow& row) {
    // Takes the -1 of row_of for a receipt no longer listed and does nothing.
    if (r < 0 || r >= rows_.size()) return;
    rows_[r] = row;
    // The whole row is announced, as one changed field can alter the stage and with it the icon,
    // the tooltip and the background of every cell.
    emit dataChanged(index(r, 0), index(r, 14));
}

int ReceiptListModel::row_of(qint64 id) const {
    for (int i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == id) return i;
    return -1;
}

// Zero under a valid parent: the cells of a table have no children.
int ReceiptListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }
// The 15 is repeated in the edit and width tables, the header list and the range checks, and
// update_row names 14 as the last column; a new column has to change them together.
int ReceiptListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 15; }

QVariant ReceiptListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const ReceiptRow& r = rows_[index.row()];
    const int col = index.column();
    const bool amount_col = col == COL_AMT_KARI || col == COL_AMT_KASI;
    // A receipt in another currency shows its own amount until its yen amount is entered.
    const bool foreign = amount_col && is_foreign_currency(r.currency);
    // True only in the two amount columns, so the other cells of the receipt keep their usual text
    // and colour.
    const bool no_yen = foreign && std::trunc(r.amount) == 0;
    switch (role) {
    case Qt::DisplayRole:
        if (no_yen) return foreign_amount_text(r.currency, r.foreign_amount);
        return display_text(r, col);
    // An editor opens on the yen text even where the cell displays the foreign amount, so that the
    // foreign figure is not taken over as yen.
    case Qt::EditRole: return display_text(r, col);
    case Qt::UserRole:
        // The receipt id, for callers that hold an index and not a row.
        if (col == 0) return r.id;
        return {};
    case Qt::ToolTipRole:
        if (col == 1 && r.stage == QLatin1String("error")) return status_words::failure_text(r.failure);
        if (col == 1 && r.stage == QLatin1String("unconverted")) return held_text(r);
        if (col == 1) return status_label(r.stage);
        if (col == 2 && r.exempt && !r.qualified) return QStringLiteral("インボイス不要");
        if (no_yen) return foreign_no_yen_text(r.currency, r.foreign_amount);
        // The yen amount has been entered by this point, as no_yen returned above. This also
        // precedes the split by rate, which a foreign receipt can then show only in the debit tax
        // column.
        if (foreign)
            return QStringLiteral("%1（円換算 %2円）")
                .arg(foreign_amount_text(r.currency, r.foreign_amount), list_amount_text(r.amount));
        // A receipt of two rates is written one debit line per rate.
        if ((col == 8 || col == COL_AMT_KARI || col == COL_AMT_KASI) && r.amount_10 != 0 && r.amount_8 != 0)
            return QStringLiteral("10%対象 %1円 ／ 8%対象 %2円")
                .arg(list_amount_text(r.amount_10), list_amount_text(r.amount_8));
        return {};
    case Qt::BackgroundRole: return status_color(r.stage);
    case Qt::ForegroundRole:
        if (col == 1 && (r.stage == QLatin1String("unconverted") || r.stage == QLatin1String("error")))
            return QColor("#D33");
        if (no_yen) return QColor("#C62828");
        // Green for either reason that settles the invoice question, red otherwise.
        if (col == 2) return r.qualified || r.exempt ? QColor("#2E7D32") : QColor("#C62828");
        return kText;
    case Qt::TextAlignmentRole:
        if (col == 0 || col == COL_AMT_KARI || col == COL_AMT_KASI) return int(Qt::AlignRight | Qt::AlignVCenter);
        if (col == 1) return int(Qt::AlignCenter);
        return {};
    default: return {};
    }
}

QVariant ReceiptListModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 15)
        return receipt_list_cols().at(section);
    return QAbstractTableModel::headerData(section, o, role);
}

Qt::ItemFlags ReceiptListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // Columns 3 to 12 are the ones with a name in _LIST_EDIT_COLS. The credit amount, 13, repeats
    // the debit amount and is read-only.
    if (index.column() >= 3 && index.column() <= 12) f |= Qt::ItemIsEditable;
    return f;
}

bool ReceiptListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.row() >= rows_.size()) return false;
    // Compared below with the shown text, not the stored one: an empty credit account shows as 現金,
    // and leaving the editor with 現金 still in it emits nothing.
    const QString text = value.toString();
    // Leaving an editor without a change is no edit.
    if (text == display_text(rows_[index.row()], index.column())) return false;
    emit edited(index.row(), index.column(), text);
    return true;
}

// Tab.

ReceiptListTab::ReceiptListTab(QWidget* parent) : QWidget(parent) {
    auto* lay = new QVBoxLayout(this);
    band = new QLabel(QStringLiteral("領収書帳簿（一覧）　―　セルを選んで文字を打つ／F2で直接修正・ダブルクリックで入力モード"),
                      this);
    band->setObjectName("TitleBand");
    lay->addWidget(band);

    auto* stage = new QHBoxLayout;
    stage->addWidget(new QLabel(QStringLiteral("表示："), this));
    const QList<QPair<QString, QString>> stages{{QStringLiteral("未仕訳"), "analyzed"},
                                                {QStringLiteral("未変換"), "unconverted"},
                                                {QStringLiteral("確定済（変換済）"), "confirmed"},
                                                {QStringLiteral("書出済"), "exported"},
                                                {QStringLiteral("すべて"), ""}};
    for (const auto& [text, status] : stages) {
        auto* b = new QPushButton(text, this);
        b->setProperty("status", status);
        // The lambda takes its own copy of the status, which has to outlive the loop; a structured
        // binding also cannot be captured by name before C++20.
        connect(b, &QPushButton::clicked, this, [this, s = status] { select_status(s); });
        stage->addWidget(b);
        stage_buttons << b;
    }
    stage->addStretch();
    btn_export = new QPushButton(QStringLiteral("弥生CSV出力 ▶"), this);
    orvane::theme::apply(btn_export, orvane::theme::Role::PrimaryButtonMedium);
    stage->addWidget(btn_export);
    lay->addLayout(stage);

    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("ステータス"), this));
    status_filter = new QComboBox(this);
    // The empty data of this entry is what select_status finds for "" and what load_receipt_rows
    // reads as no status condition.
    status_filter->addItem(QStringLiteral("すべて"), QString());
    // "scanned" and "error" have no entry, so such receipts are listed only while the filter
    // stands at すべて.
    for (const char* s : {"analyzed", "unconverted", "confirmed", "exported", "not_receipt"})
        status_filter->addItem(status_label(QLatin1String(s)), QString::fromLatin1(s));
    bar->addWidget(status_filter);
    bar->addWidget(new QLabel(QStringLiteral("借方科目"), this));
    kanjo_filter = new QComboBox(this);
    kanjo_filter->addItem(QStringLiteral("すべて"), QString());
    bar->addWidget(kanjo_filter);
    show_exported = new QCheckBox(QStringLiteral("出力済を表示"), this);
    show_exported->setChecked(true);
    bar->addWidget(show_exported);
    btn_clear = new QPushButton(QStringLiteral("絞込解除"), this);
    bar->addWidget(btn_clear);
    bar->addStretch();
    btn_bulk = new QPushButton(QStringLiteral("一括修正"), this);
    QFont bold = btn_bulk->font();
    bold.setBold(true);
    btn_bulk->setFont(bold);
    btn_confirm = new QPushButton(QStringLiteral("選択を確定"), this);
    btn_delete = new QPushButton(QStringLiteral("選択行を削除"), this);
    btn_refresh = new QPushButton(QStringLiteral("更新"), this);
    for (QPushButton* b : {btn_bulk, btn_confirm, btn_delete, btn_refresh}) bar->addWidget(b);
    lay->addLayout(bar);

    table = new QTableView(this);
    model = new ReceiptListModel(this);
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->verticalHeader()->setVisible(false);
    // Double click is left out of the triggers because the band above promises it for the input
    // mode.
    table->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    // Text cells start their edits as the list columns do: typing replaces, F2 edits in place.
    table->setItemDelegate(new tabrel::CellEditDelegate(table));
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    tabrel::keep_scroll_on_click(table);
    table->horizontalHeader()->setSectionsClickable(true);
    // Only the arrow is switched on, not the view's own sorting: the order of the rows is the
    // order given to set_rows, and sort_receipt_rows produces it.
    table->horizontalHeader()->setSortIndicatorShown(true);
    for (int c = 0; c < 15; ++c) table->setColumnWidth(c, kWidths[c]);
    lay->addWidget(table, 1);
}

ReceiptListFilter ReceiptListTab::filter() const {
    ReceiptListFilter f;
    f.status = status_filter->currentData().toString();
    f.kari_kanjo = kanjo_filter->currentData().toString();
    f.show_exported = show_exported->isChecked();
    return f;
}

void ReceiptListTab::set_accounts(const QStringList& kanjo) {
    // Clearing and refilling moves the current index, and each move would otherwise signal a
    // filter change. The box ends at すべて, so an account chosen before is not kept.
    const QSignalBlocker block(kanjo_filter);
    kanjo_filter->clear();
    kanjo_filter->addItem(QStringLiteral("すべて"), QString());
    for (const QString& k : kanjo) kanjo_filter->addItem(k, k);
}

void ReceiptListTab::select_status(const QString& status) {
    const int at = status_filter->findData(status);
    // A status without an entry leaves the filter alone, and choosing the one already current
    // emits no index change.
    if (at >= 0) status_filter->setCurrentIndex(at);
}

}  // namespace orvane
