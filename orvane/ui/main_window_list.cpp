// The receipt list tab of the main window: reload, cell edits, confirming,
// bulk edit and deleting receipts.
#include "orvane/core/status_words.h"
#include "orvane/core/change_count.h"
#include "orvane/core/export_unit.h"
#include "orvane/workspace/view_util.h"
#include "orvane/ui/main_window.h"

#include "orvane/core/ai_context.h"
#include "orvane/core/export_log.h"
#include "orvane/core/kamoku_master.h"
#include "orvane/core/learning.h"
#include "orvane/core/line_values.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/error_log.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/ui/bulk_edit.h"
#include "orvane/ui/grid_nav.h"
#include "orvane/ui/receipt_list.h"
#include "orvane/ui/statement_grid.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

// Columns a bulk edit may set, in the order they are written.
const QStringList kBulkColumns{"kari_kanjo", "kari_hojo", "kari_zei", "kasi_kanjo", "kasi_zei",
                               "tekiyo",     "tekiyo2",   "qualified", "invoice_exempt", "exclude_flg"};

// Each part is zero-padded and runs from year down to second, so stored times compare in time
// order even as plain text.
QString now_text() { return clock().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// Three values give "?,?,?", one marker for each id bound after it. Zero would give an empty list,
// but the chunk loop in _bulk_edit never asks for that, since it runs only while ids remain.
QString placeholders(qsizetype n) {
    QStringList q;
    q.reserve(n);
    for (qsizetype i = 0; i < n; ++i) q << QStringLiteral("?");
    return q.join(',');
}

// Holds what the confirm checks and the learning rule need from one receipt. It is read from the
// database inside the write, not copied from the list, so in a bulk edit it already carries the
// values just set.
struct ConfirmRow {
    double amount = 0;
    QString kari_kanjo, shop_name, kari_zei, tekiyo2, invoice_no, currency;
    bool qualified = false;
    ReceiptRates rates;
    QString date;
};

// What the writer can write: a return (a negative amount) as well as an expense.
bool passes_confirm_basic(const ConfirmRow& r) { return receipt_exportable(r.amount, r.kari_kanjo); }

// A receipt whose parts per rate do not add up is never confirmed: the
// writer could not write it.
bool split_mismatch(const ConfirmRow& r) { return !receipt_rates_problem(r.amount, r.rates, r.date).isEmpty(); }

// The two checks stay separate so that callers can count a receipt that fails only on its rates.
// One that already fails the basic check is not reported as a mismatch.
bool passes_confirm(const ConfirmRow& r) { return passes_confirm_basic(r) && !split_mismatch(r); }

// The note of a confirmation that left such receipts out.
QString mismatch_note(int n) {
    // With no such receipt the result is a null string, so callers can append it without a test.
    // The text with the percent signs goes in last, after the number, so no further arg() scans it
    // for place markers.
    return n > 0 ? QStringLiteral("\n%1件は%2ため確定していません（入力モードで内訳を直してください）。")
                       .arg(n)
                       .arg(QStringLiteral("税率別の内訳（10%・8%）の合計か消費税が合わない"))
                 : QString();
}

// A receipt in another currency waits for its yen amount.
bool lacks_yen(const ConfirmRow& r) { return is_foreign_currency(r.currency) && !writes_amount(std::fabs(r.amount)); }

QString no_yen_note(int n) {
    return n > 0 ? QStringLiteral("\n%1件は外貨建てで円換算額が未入力のため確定していません"
                                  "（入力モードで金額に円換算額を入力してください）。")
                       .arg(n)
                 : QString();
}

// Returns nothing when the id has no row, which callers treat as a receipt to skip, not as an
// error.
std::optional<ConfirmRow> read_confirm_row(sql::Database& con, qint64 id) {
    sql::Statement st = con.prepare(
        "SELECT amount, kari_kanjo, shop_name, kari_zei, tekiyo2, invoice_no, qualified, amount_10, tax_10, "
        "amount_8, tax_8, currency, receipt_date FROM receipt WHERE id=?");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    ConfirmRow r;
    r.amount = st.real("amount");
    r.kari_kanjo = st.text("kari_kanjo");
    r.shop_name = st.text("shop_name");
    r.kari_zei = st.text("kari_zei");
    r.tekiyo2 = st.text("tekiyo2");
    r.invoice_no = st.text("invoice_no");
    r.qualified = st.integer("qualified") != 0;
    // Filled by position: amount and tax at 10%, then amount and tax at 8%. A change to the member
    // order of ReceiptRates has to be matched here, as all four are plain numbers and a swap would
    // still compile.
    r.rates = {st.real("amount_10"), st.real("tax_10"), st.real("amount_8"), st.real("tax_8")};
    r.currency = st.text("currency");
    r.date = st.text("receipt_date");
    return r;
}

// False when the common learning database missed the rule (queued for the next sync).
bool learn_row(sql::Database& con, const ConfirmRow& r) {
    // Callers write learn_row(...) && reached with the call on the left. The other way round, the
    // first false would short-circuit and the remaining receipts would not be learned.
    return learning::remember(con, r.shop_name, r.kari_kanjo, r.kari_zei, r.tekiyo2, r.invoice_no, r.qualified);
}

// One change counted on the row (change_count.h) with every update below.
const QString kBump = QString::fromLatin1(change_count::BUMP);

// Makes no check of its own: callers test passes_confirm first and call it inside _write_receipts.
// After a bulk edit that also set fields, the same row is bumped a second time here.
void set_confirmed(sql::Database& con, qint64 id) {
    con.execute("UPDATE receipt SET status='confirmed', updated_at=?, " + kBump + " WHERE id=?", {now_text(), id});
}

// True when path names an existing file inside folder (both resolved).
bool inside_folder(const QString& path, const QString& folder) {
    // canonicalFilePath resolves links and ".." parts, so a path that only looks as if it lies in
    // the folder is judged by where it really leads. It is empty for anything that does not exist,
    // which the next test turns into false.
    const QString file = QFileInfo(path).canonicalFilePath();
    const QString dir = QFileInfo(folder).canonicalFilePath();
    if (file.isEmpty() || dir.isEmpty() || !QFileInfo(file).isFile()) return false;
    // The added slash keeps a sibling folder with the same beginning out: /d/a_images2/x.jpg does
    // not start with /d/a_images/.
    return file.startsWith(dir + QLatin1Char('/'));
}

}  // namespace

// Creates the tab and wires its signals. The filter widgets are not passed along: reload_table
// reads their state itself, so each handler only has to trigger it.
QWidget* MainWindow::_build_list_tab() {
    receipt_list = new ReceiptListTab;
    ReceiptListTab* t = receipt_list;
    QTableView* table = t->table;

    // The choice lists are read when an editor opens, so they follow the open client.
    auto* kanjo_delegate = new ComboDelegate([this] { return _kanjo; }, table, true);
    auto* zei_delegate = new ComboDelegate([this] { return _zei; }, table, false);
    auto* kasi_zei_delegate = new ComboDelegate(
        [this] {
            // 対象外 comes first and only once, wherever the client's list has it: {A, 対象外, B}
            // becomes {対象外, A, B}, and a list without it still offers it.
            QStringList out{QStringLiteral("対象外")};
            for (const QString& z : _zei)
                if (z != QStringLiteral("対象外")) out << z;
            return out;
        },
        table, false);
    // These numbers are the list's columns: 6 and 10 hold the accounts, 8 and 12 the tax names.
    // _on_list_item_changed and reload_table use the same numbers, so moving a column means
    // changing all of them together.
    table->setItemDelegateForColumn(6, kanjo_delegate);
    table->setItemDelegateForColumn(10, kanjo_delegate);
    table->setItemDelegateForColumn(8, zei_delegate);
    table->setItemDelegateForColumn(12, kasi_zei_delegate);

    connect(t->model, &ReceiptListModel::edited, this, &MainWindow::_on_list_item_changed);
    connect(table->horizontalHeader(), &QHeaderView::sectionClicked, this, &MainWindow::_sort_list_by);
    connect(table, &QTableView::doubleClicked, this, [this](const QModelIndex& idx) {
        if (!idx.isValid()) return;
        _open_in_input_mode(receipt_list->model->row(idx.row()).id);
    });
    connect(table, &QTableView::customContextMenuRequested, this, &MainWindow::_table_context_menu);

    connect(t->status_filter, &QComboBox::currentIndexChanged, this, [this] { reload_table(); });
    connect(t->kanjo_filter, &QComboBox::currentIndexChanged, this, [this] { reload_table(); });
    connect(t->show_exported, &QCheckBox::toggled, this, [this] { reload_table(); });
    connect(t->btn_clear, &QPushButton::clicked, this, [this] {
        {
            // Without the blockers each reset widget would fire its own reload, up to three in a
            // row. They end with this inner block, and the single reload after it sees all three
            // new values.
            const QSignalBlocker b1(receipt_list->status_filter), b2(receipt_list->kanjo_filter),
                b3(receipt_list->show_exported);
            receipt_list->status_filter->setCurrentIndex(0);
            receipt_list->kanjo_filter->setCurrentIndex(0);
            receipt_list->show_exported->setChecked(true);
        }
        reload_table();
    });
    connect(t->btn_bulk, &QPushButton::clicked, this, &MainWindow::_bulk_edit);
    connect(t->btn_confirm, &QPushButton::clicked, this, &MainWindow::_confirm_selected);
    connect(t->btn_delete, &QPushButton::clicked, this, &MainWindow::_delete_selected_rows);
    connect(t->btn_refresh, &QPushButton::clicked, this, [this] { _receipts_shown->reread_now(); });
    connect(t->btn_export, &QPushButton::clicked, this, &MainWindow::export_csv);
    return t;
}

void MainWindow::_refill_list_kanjo_filter() {
    // The accounts can be refilled before the tab has been built; there is then nothing to fill.
    if (receipt_list) receipt_list->set_accounts(_kanjo);
}

// Rebuilds the list from the database: load by filter, gather ids and counts, sort, hand the rows
// to the model, then refresh the status line. _ids takes in every receipt even when a filter hides
// some, so it is not the list of visible rows.
void MainWindow::reload_table() {
    if (!con_ || !receipt_list) return;
    sql::Database& con = *con_;
    const ReceiptListFilter filter = receipt_list->filter();
    QList<ReceiptRow> rows = load_receipt_rows(con, filter);

    // Unfiltered, the list holds every receipt: the ids and the counts are
    // taken from it instead of two more passes over the table.
    const bool every = filter.status.isEmpty() && filter.kari_kanjo.isEmpty() && filter.show_exported;
    _ids.clear();
    QMap<QString, qint64> counts;
    if (every) {
        _ids.reserve(rows.size());
        QHash<QString, qint64> n;
        for (const ReceiptRow& r : rows) {
            _ids << r.id;
            ++n[r.stage];
        }
        // The loaded rows need not be in id order, while the query in the other branch sorts by
        // id. Sorting here gives _ids the same order either way.
        std::sort(_ids.begin(), _ids.end());
        for (auto it = n.cbegin(); it != n.cend(); ++it) counts[it.key()] = it.value();
    } else {
        // The loaded rows are only part of the table here, so both the ids and the counts per
        // stage come from queries of their own over all receipts.
        sql::Statement ids = con.prepare("SELECT id FROM receipt ORDER BY id");
        while (ids.step()) _ids << ids.integer(0);
        // Counted by the state the list shows each row in: a written row as 書出済.
        sql::Statement st = con.prepare(QStringLiteral("SELECT %1 AS stage, COUNT(*) AS n FROM receipt GROUP BY stage")
                                            .arg(QLatin1String(status_words::DOCUMENT_STAGE_SQL)));
        while (st.step()) counts[st.text(0)] = st.integer(1);
    }

    // Sorting happens on the rows themselves, before the model gets them. A row number from the
    // view can therefore be passed straight to model->row(), as the other methods here do.
    sort_receipt_rows(rows, _list_sort_col, _list_sort_order);
    receipt_list->table->horizontalHeader()->setSortIndicator(_list_sort_col, _list_sort_order);
    // The rows are moved into the model and must not be read after this. The counts were taken
    // from them above for that reason.
    receipt_list->model->set_rows(std::move(rows));
    // The client's tax names shown whole.
    for (int c : {8, 12}) tabrel::fit_names_column(receipt_list->table, c, _zei);
    // Named for what they count, and shown with the receipt pages only: on
    // another tab they would read as that page's counts.
    _receipt_counts = QStringLiteral("領収書　未解析:%1　未仕訳:%2　未変換:%3　確定済:%4　書出済:%5")
                          .arg(counts.value("scanned"))
                          .arg(counts.value("analyzed"))
                          .arg(counts.value("unconverted"))
                          .arg(counts.value("confirmed"))
                          .arg(counts.value("exported"));
    // A stage with no receipts has no key and reads as 0. The five usual stages are shown even at
    // 0, errors only when there are some.
    if (counts.value("error") > 0) _receipt_counts += QStringLiteral("　エラー:%1").arg(counts.value("error"));
    _show_page_counts();
}

// Page 0 of the outer tabs is the receipts, and it also counts as shown while those tabs do not
// exist yet. On another page the message is cleared only if it is still the counts, so that a
// different message stays up.
void MainWindow::_show_page_counts() {
    const bool receipts = !outer || outer->currentIndex() == 0;
    if (receipts && !_receipt_counts.isEmpty()) statusBar()->showMessage(_receipt_counts);
    else if (!receipts && statusBar()->currentMessage() == _receipt_counts) statusBar()->clearMessage();
}

// A second click on the same column flips the order; another column starts ascending. Clicking 3,
// 3, 5 from elsewhere gives 3 ascending, 3 descending, 5 ascending. The choice is kept in members,
// so later reloads use it too.
void MainWindow::_sort_list_by(int col) {
    if (col == _list_sort_col) {
        _list_sort_order = _list_sort_order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    } else {
        _list_sort_col = col;
        _list_sort_order = Qt::AscendingOrder;
    }
    reload_table();
}

// The list's edits, confirmations and deletions all go through here. loaded pairs each id with the
// change count the list holds for it. True means the write was stored; on false the user has
// already been told, so callers just return. Exceptions other than the two caught here pass on to
// the caller.
bool MainWindow::_write_receipts(const QList<change_count::Loaded>& loaded,
                                 const std::function<void(sql::Database&)>& write, bool in_commit) {
    if (!con_) return false;
    try {
        change_count::screen_write(*con_, "receipt", export_kind::RECEIPT, loaded, write);
    } catch (const EditRefused& e) {
        // The screens keep the stored values; the user is told why.
        show_refusal(this, e);
        return false;
    } catch (const StaleEdit& e) {
        // Nothing written: the list, the gallery and the form show what is stored now.
        const QString text = e.text;
        // The text is captured by value because the exception is gone by the time a delayed call
        // runs. The reload comes before the warning, so the stored values are already visible
        // behind it.
        const auto tell = [this, text] {
            reload_all();
            prompts().warning(this, QString::fromUtf8(change_count::STALE_TITLE), text);
        };
        // A cell's editor is still open inside its commit: the list is not reset under it.
        if (in_commit) QTimer::singleShot(0, this, tell);
        else tell();
        return false;
    }
    return true;
}

// With nothing written among the receipts, n is 0 and the answer is yes without a question.
bool MainWindow::_written_edit_allowed(int n) {
    return n <= 0 || prompts().question(this, QString::fromUtf8(change_count::WRITTEN_EDIT_TITLE),
                                        change_count::written_edit_question("receipt", n));
}

// Stores one edited cell. r is a copy of the model's row: the checks run first, the write changes
// the copy along with the database, and the model gets it only once the write is stored. Every
// early return therefore leaves the cell as it was.
void MainWindow::_on_list_item_changed(int row, int col, const QString& typed) {
    const QString column = list_edit_column(col);
    if (column.isEmpty() || !con_ || !receipt_list) return;
    ReceiptListModel* model = receipt_list->model;
    if (row < 0 || row >= model->rowCount()) return;
    ReceiptRow r = model->row(row);
    if (r.id <= 0) return;
    const QString text = typed.trimmed();

    // Text that is no amount would be stored as 0: it is refused, and the cell
    // keeps the amount it had.
    if (col == COL_AMT_KARI && !typed_amount(text)) {
        statusBar()->showMessage(refused_amount_text(text), 10000);
        return;
    }
    // An account the client's master lacks would be refused by the accounting product.
    if (col == 6 || col == 10) {
        const QString problem = account_problem(_kanjo, text);
        if (!problem.isEmpty()) {
            statusBar()->showMessage(problem, 10000);
            return;
        }
    }
    // The written file keeps what it holds: a change of a written receipt is asked first.
    if (r.written && !_written_edit_allowed(1)) return;
    // The callback changes r by reference. If the write is refused, r is simply dropped, so
    // half-applied values do not reach the list.
    const bool stored = _write_receipts({{r.id, r.change_count}}, [&](sql::Database& con) {
        if (col == COL_AMT_KARI) {
            // typed_amount is known to hold a value here, because the check above has already
            // returned for text that is no amount.
            r.amount = parse_list_amount(*typed_amount(text));
            con.execute("UPDATE receipt SET amount=?, updated_at=?, " + kBump + " WHERE id=?",
                        {r.amount, now_text(), r.id});
        } else {
            QString value = text;
            if (col == COL_DATE) value = normalize_list_date(text);
            // Has to be read before the switch below overwrites the account in r; the sub-account
            // rule needs both the old and the new one. For columns other than 6 and 10 the value
            // goes unused.
            const QString old_account = col == 6 ? r.kari_kanjo : r.kasi_kanjo;
            // column comes from the fixed edit-column table, never from the user.
            con.execute(QStringLiteral("UPDATE receipt SET %1=?, updated_at=?, %2 WHERE id=?").arg(column, kBump),
                        {value, now_text(), r.id});
            // Mirrors the stored value into the copy, so the row can be redrawn without reading
            // the table again. A newly editable column needs a case here, or the list would keep
            // showing the old text.
            switch (col) {
            case 3: r.receipt_date = value; break;
            case 4: r.tekiyo = value; break;
            case 5: r.tekiyo2 = value; break;
            case 6: r.kari_kanjo = value; break;
            case 7: r.kari_hojo = value; break;
            case 8: r.kari_zei = value; break;
            case 10: r.kasi_kanjo = value; break;
            case 11: r.kasi_hojo = value; break;
            case 12: r.kasi_zei = value; break;
            default: break;
            }
            if (col == 6 || col == 10) {
                // A reference into r, so the assignment below also updates the row that is shown
                // later.
                QString& hojo = col == 6 ? r.kari_hojo : r.kasi_hojo;
                const QString kept = SubAccountRule(&con).after_change(old_account, value, hojo);
                if (kept != hojo) {
                    hojo = kept;
                    // No bump in this update: the one above has already counted this edit within
                    // the same write. The same holds for the tax update that follows.
                    con.execute(QStringLiteral("UPDATE receipt SET %1=? WHERE id=?")
                                    .arg(QLatin1String(col == 6 ? "kari_hojo" : "kasi_hojo")),
                                {kept, r.id});
                }
            }
            if (col == 6) {
                // A new debit account brings its own tax name, replacing the one the row had. If
                // account_tax gives nothing, the tax stays as it was. The credit account in column
                // 10 has no such step.
                if (const std::optional<QString> zei = account_tax(value, &con, _zei)) {
                    r.kari_zei = *zei;
                    con.execute("UPDATE receipt SET kari_zei=? WHERE id=?", {r.kari_zei, r.id});
                }
            }
        }
        // The updates above raised the stored count, so it is read back into r. With the old count
        // in the list, the next edit of this row would be taken for a stale one.
        r.change_count = change_count::current(con, "receipt", r.id);
    }, true);
    if (!stored) return;
    // Only this row is redrawn. The list is neither sorted nor filtered again, so the row keeps
    // its place under the user's cursor even if the edited column is the sort column.
    model->update_row(row, r);
    // The input form showing this receipt would write its old values back at
    // the next 保存/学習/確定 there.
    if (_current_id() == r.id) _load();
    statusBar()->showMessage(
        QStringLiteral("No.%1 を修正しました（%2）").arg(r.id).arg(receipt_list_cols().at(col)), 3000);
}

// The selection model promises no order for its rows, so they are sorted to give the ids from top
// to bottom as the list shows them.
QList<qint64> MainWindow::_selected_ids() const {
    QList<qint64> out;
    if (!receipt_list) return out;
    QList<int> rows;
    for (const QModelIndex& idx : receipt_list->table->selectionModel()->selectedRows(0)) rows << idx.row();
    std::sort(rows.begin(), rows.end());
    for (int r : rows) out << receipt_list->model->row(r).id;
    return out;
}

// Same rows in the same order as _selected_ids. The counts come from the model, not the database:
// they have to say what the user was looking at, or a change made elsewhere since then would go
// unnoticed.
QList<change_count::Loaded> MainWindow::_selected_loaded() const {
    QList<change_count::Loaded> out;
    if (!receipt_list) return out;
    QList<int> rows;
    for (const QModelIndex& idx : receipt_list->table->selectionModel()->selectedRows(0)) rows << idx.row();
    std::sort(rows.begin(), rows.end());
    for (int r : rows) {
        const ReceiptRow& row = receipt_list->model->row(r);
        out.append({row.id, row.change_count});
    }
    return out;
}

// Confirms and learns the selected receipts that pass the checks and leaves the others as they
// are, without stopping at the first failure. Everything runs in one write, and the message comes
// after the reload.
void MainWindow::_confirm_selected() {
    const QList<qint64> ids = _selected_ids();
    if (ids.isEmpty()) {
        prompts().information(this, QStringLiteral("確定"), QStringLiteral("一覧で行を選択してください。"));
        return;
    }
    if (!con_) return;
    int n = 0, mismatched = 0, no_yen = 0;
    bool reached = true;
    // Confirmed as the list shows them, or not at all.
    if (!_write_receipts(_selected_loaded(), [&](sql::Database& con) {
            for (qint64 id : ids) {
                const std::optional<ConfirmRow> r = read_confirm_row(con, id);
                // Only rate mismatches and missing yen amounts get a note. A receipt that fails
                // for another reason, such as its account, shows only as the gap between the two
                // numbers: 3 confirmed out of 5.
                if (r && passes_confirm_basic(*r) && split_mismatch(*r)) ++mismatched;
                if (r && lacks_yen(*r)) ++no_yen;
                if (!r || !passes_confirm(*r)) continue;
                set_confirmed(con, id);
                reached = learn_row(con, *r) && reached;
                ++n;
            }
        }))
        return;
    reload_all();
    if (!reached) statusBar()->showMessage(QString::fromUtf8(learning::LEARN_QUEUED_TEXT), 8000);
    prompts().information(this, QStringLiteral("確定"),
                          QStringLiteral("%1件を確定・学習しました（%2件中）。").arg(n).arg(ids.size()) +
                              mismatch_note(mismatched) + no_yen_note(no_yen));
}

// Asks for the values in a dialog, then does everything in one write: work out sub-accounts, set
// the fields, store the sub-accounts, and last learn and confirm. The order matters, because each
// step relies on what the one before has read or stored.
void MainWindow::_bulk_edit() {
    const QList<qint64> ids = _selected_ids();
    if (ids.isEmpty()) {
        prompts().information(this, QStringLiteral("一括修正"),
                              QStringLiteral("一覧で行を選択してください（Shift/⌘で複数選択）。"));
        return;
    }
    if (!con_) return;
    QVariantMap changes;
    {
        BulkEditDialog dlg(_kanjo, int(ids.size()), this, _zei);
        if (dlg.exec() != QDialog::Accepted) return;
        changes = dlg.changes();
    }
    // take() removes the two switches, so that changes then holds nothing but column values. The
    // test for an empty map below depends on this.
    const bool confirm = changes.take("_confirm").toBool();
    const bool learn = changes.take("_learn").toBool();

    // A field set on a receipt already written changes it: asked first.
    int written = 0;
    // When only learning or confirming was chosen, no field changes, written stays 0 and no
    // question is asked.
    if (!changes.isEmpty() && receipt_list)
        for (const QModelIndex& idx : receipt_list->table->selectionModel()->selectedRows(0))
            if (receipt_list->model->row(idx.row()).written) ++written;
    if (!_written_edit_allowed(written)) return;

    int confirmed = 0, mismatched = 0;
    bool reached = true;
    // Applied to the receipts as the list shows them, or to none.
    const bool stored = _write_receipts(_selected_loaded(), [&](sql::Database& con) {
        // A changed account keeps each receipt's sub-account only as the rule
        // says, unless the dialog sets the sub-account too.
        struct Side {
            const char *kanjo, *hojo;
        };
        const Side sides[] = {{"kari_kanjo", "kari_hojo"}, {"kasi_kanjo", "kasi_hojo"}};
        // Collected now, run later: the rule needs each receipt's old account, which the main
        // update overwrites.
        QList<std::pair<QString, QVariantList>> hojo_updates;
        SubAccountRule rule(&con);
        for (const Side& side : sides) {
            // A side is skipped if its account is not being set, or if the dialog also sets its
            // sub-account, since the user's own value then wins.
            if (!changes.contains(side.kanjo) || changes.contains(side.hojo)) continue;
            const QString account = changes.value(side.kanjo).toString();
            sql::Statement st = con.prepare(QStringLiteral("SELECT %1 AS k, %2 AS h FROM receipt WHERE id=?")
                                                .arg(QLatin1String(side.kanjo), QLatin1String(side.hojo)));
            for (qint64 id : ids) {
                // One prepared statement serves all ids, so it is reset before the next id is
                // bound.
                st.reset();
                st.bind(1, id);
                if (!st.step()) continue;
                const QString hojo = st.text("h");
                const QString kept = rule.after_change(st.text("k"), account, hojo);
                if (kept != hojo)
                    hojo_updates.append(
                        {QStringLiteral("UPDATE receipt SET %1=? WHERE id=?").arg(QLatin1String(side.hojo)), {kept, id}});
            }
        }
        QStringList sets;
        QVariantList values;
        // Walks the fixed column list instead of the map's keys, so only these names can enter the
        // SQL text. Names and values are appended in step, which keeps each value at its own
        // marker.
        for (const QString& col : kBulkColumns)
            if (changes.contains(col)) {
                sets << col + QStringLiteral("=?");
                values << changes.value(col);
            }
        if (!sets.isEmpty()) {
            // The bump takes no value, so only the time is added below. With two fields set, the
            // bound values are field, field, time, then the ids of the chunk.
            sets << QStringLiteral("updated_at=?") << kBump;
            values << now_text();
            // Bounded IN lists keep far below SQLite's limit on bound values.
            constexpr qsizetype kChunk = 500;
            // 1200 selected receipts go out as 500, 500 and 200; mid() cuts the last part short by
            // itself.
            for (qsizetype at = 0; at < ids.size(); at += kChunk) {
                const QList<qint64> part = ids.mid(at, kChunk);
                QVariantList params = values;
                for (qint64 id : part) params << id;
                con.execute(QStringLiteral("UPDATE receipt SET %1 WHERE id IN (%2)")
                                .arg(sets.join(QStringLiteral(", ")), placeholders(part.size())),
                            params);
            }
        }
        // Runs after the main update and without a bump of its own. An entry exists only when an
        // account was set, and in that case the main update has already counted the change on the
        // same rows.
        for (const auto& [update, params] : hojo_updates) con.execute(update, params);
        for (qint64 id : ids) {
            // Read after the updates, so learning and the confirm checks judge the new values. A
            // bulk edit that fills in the missing account can confirm the receipt in the same go.
            const std::optional<ConfirmRow> r = read_confirm_row(con, id);
            if (!r) continue;
            const QString k = r->kari_kanjo.trimmed();
            // An empty account or the 未確定 placeholder would teach a rule that says nothing.
            // Learning is its own choice here, whereas _confirm_selected always learns what it
            // confirms.
            if (learn && !k.isEmpty() && k != QStringLiteral("未確定")) reached = learn_row(con, *r) && reached;
            if (confirm && passes_confirm_basic(*r) && split_mismatch(*r)) ++mismatched;
            if (confirm && passes_confirm(*r)) {
                set_confirmed(con, id);
                ++confirmed;
            }
        }
    });
    if (!stored) return;
    reload_all();
    QString msg = QStringLiteral("%1件に一括適用しました。").arg(ids.size());
    if (confirm) msg += QStringLiteral("（うち %1件を確定）").arg(confirmed);
    if (mismatched > 0)
        msg += QStringLiteral("\u3000%1件は税率別の内訳が金額と合わないため確定していません").arg(mismatched);
    if (!reached) msg += QStringLiteral("\u3000") + QString::fromUtf8(learning::LEARN_QUEUED_TEXT);
    statusBar()->showMessage(msg, reached ? 5000 : 8000);
}

void MainWindow::_delete_selected_rows() { delete_receipts(_selected_ids(), _selected_loaded()); }

// ids says which rows are deleted, loaded which change counts they must still have, so both have
// to describe the same receipts. The rows go first in one write, then the image files that nothing
// else needs.
void MainWindow::delete_receipts(const QList<qint64>& ids, const QList<change_count::Loaded>& loaded) {
    if (ids.isEmpty() || !con_) return;
    sql::Database& con = *con_;
    // A written receipt's image is the evidence its e-bookkeeping record opens.
    QSet<qint64> written;
    // If the export log cannot be read, the deletion can still go ahead, but no image is collected
    // for removal: without the log nobody can tell which ones are evidence.
    bool known = true;
    try {
        written = export_log::written_documents(con, "receipt", ids);
    } catch (const std::exception& e) {
        append_error_report(describe_exception(e));
        known = false;
    }
    QString ask = QStringLiteral("%1件の領収書を削除します。").arg(ids.size());
    if (!written.isEmpty())
        ask += QStringLiteral("うち%1件は弥生CSVに書き出し済みです。書き出した領収書の画像は、電子帳簿の検索から開けるよう"
                              "残します。")
                   .arg(written.size());
    ask += QStringLiteral("元に戻せません。");
    if (!prompts().question(this, QStringLiteral("削除の確認"), ask)) return;
    const QFileInfo db(db_path_);
    // The image folder sits beside the database and takes its name without the last suffix:
    // /d/abc.db gives /d/abc_images, and a.b.db gives a.b_images.
    const QString images = db.absoluteDir().filePath(db.completeBaseName() + QStringLiteral("_images"));

    QStringList files;
    if (!_write_receipts(loaded, [&](sql::Database& c) {
            for (qint64 id : ids) {
                // The path has to be read before the row is deleted, as it is stored nowhere else
                // in this method. The files themselves are only noted here, because the write may
                // still be refused.
                const QVariant path = c.scalar("SELECT image_path FROM receipt WHERE id=?", {id});
                if (known && !written.contains(id) && !path.isNull() && !path.toString().isEmpty())
                    files << path.toString();
                c.execute("DELETE FROM receipt WHERE id=?", {id});
            }
        }))
        return;
    // Files go only after the rows are gone for good, and only our own images:
    // a path outside the client's image folder is never touched, nor a file
    // that another receipt still shows or the e-bookkeeping log names.
    for (const QString& f : files) {
        if (!inside_folder(f, images)) continue;
        try {
            // The deleted rows are already gone, so any hit is a receipt that remains. The
            // comparison uses the path text exactly as stored, not the resolved one.
            if (con.scalar("SELECT COUNT(*) FROM receipt WHERE image_path=?", {f}).toLongLong() > 0) continue;
            if (export_log::names_evidence(con, f)) continue;
        } catch (const std::exception& e) {
            // When the lookup fails, the file is kept: a leftover image does less harm than a lost
            // one that is still in use.
            append_error_report(describe_exception(e));
            continue;
        }
        QFile::remove(f);
    }
    reload_all();
    statusBar()->showMessage(QStringLiteral("%1件を削除しました").arg(ids.size()), 4000);
}

void MainWindow::_open_in_input_mode(qint64 id) { _open_input_by_id(id); }

// Returns null when the click is not on a row. Otherwise the caller gets a new menu and has to
// dispose of it.
QMenu* MainWindow::_build_list_menu(const QPoint& pos) {
    if (!receipt_list) return nullptr;
    QTableView* table = receipt_list->table;
    const QModelIndex idx = table->indexAt(pos);
    if (!idx.isValid()) return nullptr;
    QItemSelectionModel* sel = table->selectionModel();
    // A right click inside the selection keeps it, so the menu can act on several rows. A click
    // outside replaces it with the clicked row, and NoUpdate then moves the current cell without
    // touching that selection.
    if (!sel->isRowSelected(idx.row(), QModelIndex())) {
        sel->select(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        sel->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
    }
    const QList<qint64> ids = _selected_ids();
    const qsizetype n = ids.size();
    auto* menu = new QMenu(table);
    if (n == 1) {
        const qint64 id = ids.first();
        menu->addAction(QStringLiteral("入力モードで開く"), this, [this, id] { _open_in_input_mode(id); });
    }
    // The count in the label is taken when the menu is built; the action itself reads the
    // selection again when it runs.
    menu->addAction(QStringLiteral("選択を確定（%1件）").arg(n), this, &MainWindow::_confirm_selected);
    menu->addAction(QStringLiteral("一括修正（%1件）…").arg(n), this, &MainWindow::_bulk_edit);
    menu->addSeparator();
    menu->addAction(QStringLiteral("選択行を削除（%1件）").arg(n), this, &MainWindow::_delete_selected_rows);
    return menu;
}

void MainWindow::_table_context_menu(const QPoint& pos) {
    QMenu* menu = _build_list_menu(pos);
    if (!menu) return;
    // The position arrives in viewport coordinates, as indexAt expects, and is turned into screen
    // coordinates only for showing the menu.
    menu->exec(receipt_list->table->viewport()->mapToGlobal(pos));
    // The menu is a child of the table and would otherwise stay until the table goes, one more for
    // every right click.
    menu->deleteLater();
}

}  // namespace orvane
