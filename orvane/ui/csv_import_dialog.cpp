/*
 * Turns one chosen file into row records in three steps: load_path() reads it into rows_,
 * analyze() gets a column mapping from the model and extracts result_rows_ with it, and
 * _try_accept() closes the dialog once there are records. Loading a new file clears the records
 * and disables the accept button, and an analysis that yields rows enables it again. A refused
 * file or a failed analysis reports through prompts() and returns before the stored rows or
 * records change, so the earlier ones stay usable. The preview table is a view of result_rows_ and
 * holds no data of its own.
 */
#include "orvane/ui/csv_import_dialog.h"

#include "orvane/core/ai_client.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/regular_file.h"
#include "orvane/platform/sheet.h"
#include "orvane/theme/theme.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

namespace orvane {

namespace {

const QString kAnalyzeTitle = QStringLiteral("CSV解析");
// Limits the table alone, not the result: with 500 records the preview shows 200 rows and
// result_rows() still returns 500.
constexpr int kPreviewLimit = 200;

// One preview cell: a text, or an amount shown as a whole number.
struct PreviewCell {
    QString text;
    bool is_number = false;
    // The value before its fraction is cut, so 0.4 shows as "0" but does not count as zero when
    // the cell is aligned.
    double number = 0;
};

PreviewCell text_cell(const QVariant& v) { return {v.toString(), false, 0}; }
// Cuts toward zero instead of rounding: 1234.9 shows as 1234 and -1234.9 as -1234.
PreviewCell number_cell(double v) { return {QString::number(qint64(std::trunc(v))), true, v}; }

// Cells are placed by position, so their order in each branch has to match the headings the
// constructor takes from PREVIEW_COLS for the same category.
QList<PreviewCell> preview_cells(const QString& category, const RowRecord& r) {
    auto num = [&](const char* key) { return number_cell(r.value(QString::fromLatin1(key)).toDouble()); };
    if (category == u"bank") {
        // Just the exact text "in" counts as money in; any other value puts the amount in the
        // second money column. An amount of 5000 gives 5000 and 0 for "in", and 0 and 5000
        // otherwise.
        const bool in = r.value("direction").toString() == u"in";
        const double amount = r.value("amount").toDouble();
        return {text_cell(r.value("txn_date")), text_cell(r.value("description")), number_cell(in ? amount : 0),
                number_cell(in ? 0 : amount), num("balance")};
    }
    if (category == u"receipt")
        return {text_cell(r.value("receipt_date")), text_cell(r.value("shop_name")), num("amount"),
                text_cell(r.value("kari_kanjo"))};
    if (category == u"payroll")
        return {text_cell(r.value("emp_name")), num("salary"),     num("commute"), num("social_ins"),
                num("income_tax"),              num("resident_tax"), num("net_pay")};
    // Also the layout for a category not matched above, in step with the constructor, which falls
    // back on the credit headings.
    return {text_cell(r.value("use_date")), text_cell(r.value("payee")), num("amount")};
}

}  // namespace

CsvImportDialog::CsvImportDialog(const QString& category, ModelRoute route, const QString& model,
                                 const QStringList& kanjo_list, QWidget* parent)
    : QDialog(parent), category_(category), route_(std::move(route)), model_(model) {
    Q_UNUSED(kanjo_list);
    // A category without a label shows its own key in the title.
    setWindowTitle(QStringLiteral("CSV/Excel 取込 — ") + CATEGORY_LABEL.value(category, category));
    setMinimumWidth(760);
    resize(820, 540);

    auto* top = new QHBoxLayout;
    path_edit_ = new QLineEdit;
    path_edit_->setReadOnly(true);
    path_edit_->setPlaceholderText(QStringLiteral("CSV または Excel ファイルを選択…"));
    pick_btn_ = new QPushButton(QStringLiteral("ファイルを選択"));
    analyze_btn_ = new QPushButton(QStringLiteral("AI で列を解析 ▶"));
    orvane::theme::apply(analyze_btn_, orvane::theme::Role::PrimaryButtonPlain);
    top->addWidget(path_edit_, 1);
    top->addWidget(pick_btn_);
    top->addWidget(analyze_btn_);

    status_ = new QLabel(QStringLiteral("ファイルを選択してから「AI で列を解析」を押してください。"));
    orvane::theme::apply(status_, orvane::theme::Role::InfoText);
    status_->setWordWrap(true);

    // The column count is fixed here for the life of the dialog, since the category does not
    // change after construction.
    const QStringList cols = PREVIEW_COLS.contains(category) ? PREVIEW_COLS.value(category)
                                                             : PREVIEW_COLS.value(QStringLiteral("credit"));
    table_ = new QTableWidget(0, int(cols.size()));
    table_->setHorizontalHeaderLabels(cols);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setStretchLastSection(true);

    auto* buttons = new QDialogButtonBox;
    accept_btn_ = buttons->addButton(QStringLiteral("この内容で取込"), QDialogButtonBox::AcceptRole);
    accept_btn_->setEnabled(false);
    buttons->addButton(QDialogButtonBox::Cancel);

    // The widgets above were made without a parent; adding them to this dialog's layout makes them
    // its children, which is what deletes them with it.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(status_);
    layout->addWidget(table_, 1);
    layout->addWidget(buttons);

    connect(pick_btn_, &QPushButton::clicked, this, &CsvImportDialog::choose_file);
    connect(analyze_btn_, &QPushButton::clicked, this, &CsvImportDialog::analyze);
    connect(buttons, &QDialogButtonBox::accepted, this, &CsvImportDialog::_try_accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void CsvImportDialog::choose_file() {
    const QString path = prompts().open_file_name(this, QStringLiteral("CSV/Excel を選択"), QString(),
                                                  QStringLiteral("CSV/Excel (*.csv *.tsv *.xlsx *.xls);;すべて (*.*)"));
    // An empty path means the file dialog was cancelled, and what was loaded before stays.
    if (!path.isEmpty()) load_path(path);
}

void CsvImportDialog::load_path(const QString& path) {
    // A FIFO or a link to a device would hold the window when read.
    if (const QString why = irregular_reason(path); !why.isEmpty()) {
        prompts().critical(this, QStringLiteral("ファイル読込エラー"), refusal_text(path, why));
        return;
    }
    // The caller's check is optional and runs before the read, so a file it refuses costs no
    // reading.
    if (check_)
        if (const QString refused = check_(path); !refused.isEmpty()) {
            prompts().warning(this, QStringLiteral("CSV取込"), refused);
            return;
        }
    // Read into a local first, so that an exception cannot leave rows_ from one file beside a
    // file_path_ from another.
    CsvRows rows;
    try {
        rows = read_file(path);
    } catch (const ReadError& e) {
        // The rows of the file read before stay.
        prompts().critical(this, QStringLiteral("ファイル読込エラー"), e.message());
        return;
    }
    path_edit_->setText(path);
    file_path_ = path;
    rows_ = std::move(rows);
    // Records of an earlier file must not be taken for this one.
    result_rows_.clear();
    status_->setText(QStringLiteral("読込: %1行。「AI で列を解析」を押してください。").arg(rows_.size()));
    table_->setRowCount(0);
    accept_btn_->setEnabled(false);
}

void CsvImportDialog::analyze() {
    // True before the first load and also after loading a file that held no rows.
    if (rows_.isEmpty()) {
        prompts().information(this, kAnalyzeTitle, QStringLiteral("先にファイルを選択してください。"));
        return;
    }
    if (!route_.client) {
        prompts().warning(this, kAnalyzeTitle, route_.error.isEmpty() ? NO_MODEL_ROUTE_TEXT : route_.error);
        return;
    }
    // Kept because a failed analysis leaves the earlier records in place, and the status line must
    // go on describing those.
    const QString before = status_->text();
    status_->setText(QStringLiteral("AI が列構造を解析中…"));
    // Draws the waiting text at once; a scheduled update would be painted only when control is
    // back in the event loop, after the analysis.
    repaint();
    ColumnMapping mapping;
    QList<RowRecord> records;
    int closing = 0;
    try {
        // The model's part ends with the mapping; extract_rows() then applies it to the rows and
        // counts in closing those it leaves out as totals.
        mapping = analyze_structure(*route_.client, model_, category_, rows_);
        records = extract_rows(category_, rows_, mapping, &closing);
    } catch (const CsvImportError& e) {
        status_->setText(before);
        prompts().critical(this, QStringLiteral("AI解析エラー"), e.message());
        return;
    }
    // Replaced only after both calls have succeeded. An empty list gets here too; it clears the
    // preview and disables the accept button below.
    result_rows_ = std::move(records);
    // The rows left out as totals are named, so a missing row is not a surprise.
    const QString left_out =
        closing > 0 ? QStringLiteral("合計・繰越の行 %1行は取り込みません。").arg(closing) : QString();
    status_->setText(QStringLiteral("解析完了: %1件 取込予定。").arg(result_rows_.size()) + left_out +
                     mapping_note(mapping));
    _show_preview();
    accept_btn_->setEnabled(!result_rows_.isEmpty());
    // A file without a usable date or amount column would otherwise just show 0.
    if (result_rows_.isEmpty())
        prompts().warning(this, kAnalyzeTitle,
                          QStringLiteral("取り込める行がありません。日付・金額の列がある CSV/Excel か確かめてください。"));
}

void CsvImportDialog::_show_preview() {
    const int n = int(std::min<qsizetype>(result_rows_.size(), kPreviewLimit));
    // Going through zero rows drops the old items, so no cell of an earlier preview can remain.
    table_->setRowCount(0);
    table_->setRowCount(n);
    for (int r = 0; r < n; ++r) {
        const QList<PreviewCell> cells = preview_cells(category_, result_rows_[r]);
        for (int c = 0; c < cells.size() && c < table_->columnCount(); ++c) {
            auto* item = new QTableWidgetItem(cells[c].text);
            // Amounts other than zero are set to the right from the third column on. For a deposit
            // of 5000 with a balance of 12000, those two go right while the 0 of the other money
            // column stays left and stands out less.
            if (c >= 2 && cells[c].is_number && cells[c].number != 0)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // The table takes ownership of the item.
            table_->setItem(r, c, item);
        }
    }
}

// Repeats the condition of the button, so the dialog cannot end as accepted with an empty
// result_rows().
void CsvImportDialog::_try_accept() {
    if (!result_rows_.isEmpty()) accept();
}

}  // namespace orvane
