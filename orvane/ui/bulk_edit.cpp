/*
 * Collects new values for several selected rows at once, through two dialogs built from the same
 * helpers. Each dialog row pairs a check box with one editor, and changes() reports the ticked
 * rows only. For a statement grid, bulk_edit_rows() runs the whole course: it takes the selection,
 * asks for values, drops or refuses those a column does not take, and writes the rest through
 * grid->put(). BulkEditDialog writes nothing itself; whoever opens it applies the map it returns.
 */
#include "orvane/ui/bulk_edit.h"

#include "orvane/core/kamoku_master.h"
#include "orvane/platform/prompts.h"
#include "orvane/ui/grid_nav.h"
#include "orvane/ui/statement_grid.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvane {

namespace {

QLabel* heading(int n, QWidget* parent) {
    auto* l = new QLabel(QStringLiteral("選択中の %1 件に一括適用します。\n"
                                        "変更したい項目を編集（または左のチェックをON）してください。"
                                        "チェックの付いた項目だけが反映されます。")
                             .arg(n),
                         parent);
    l->setWordWrap(true);
    return l;
}

QDialogButtonBox* buttons(QDialog* dlg) {
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dlg);
    // Changing the text leaves the button's accept role as it is, so the box still emits
    // accepted() for it.
    box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("一括適用"));
    QObject::connect(box, &QDialogButtonBox::accepted, dlg, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
    return box;
}

// Any edit by the user ticks the row.
void tick_on_edit(QCheckBox* check, QLineEdit* edit, QComboBox* combo) {
    // textEdited and activated are emitted for user actions only. Presetting an editor from code
    // therefore leaves its row unticked, which setText() with textChanged would not.
    auto tick = [check] { check->setChecked(true); };
    if (edit) QObject::connect(edit, &QLineEdit::textEdited, check, tick);
    if (combo) {
        QObject::connect(combo, &QComboBox::activated, check, tick);
        // A combo box has a line edit only once it is editable, so setEditable() must come before
        // tick_on_edit(); otherwise typed text would not tick the row.
        if (combo->lineEdit()) QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, check, tick);
    }
}

// Expects exactly one of the two editors: without edit, combo is used unchecked.
QString input_text(const QLineEdit* edit, const QComboBox* combo) {
    return (edit ? edit->text() : combo->currentText()).trimmed();
}

// Puts 対象外 first, where the combo box preselects it, and keeps the order of the rest: 課税仕入, 対象外,
// 課税売上 becomes 対象外, 課税仕入, 課税売上. It is added even when the client's list lacks it. An empty list
// falls back to ZEI_KASI.
QStringList kasi_zei_choices(const QStringList& zei) {
    if (zei.isEmpty()) return ZEI_KASI;
    QStringList out{QStringLiteral("対象外")};
    for (const QString& z : zei)
        if (z != QStringLiteral("対象外")) out << z;
    return out;
}

}  // namespace

LineBulkEditDialog::LineBulkEditDialog(const QList<BulkField>& fields, int n_selected, QWidget* parent,
                                       const QString& title)
    : QDialog(parent) {
    setWindowTitle(title);
    setMinimumWidth(440);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(heading(n_selected, this));
    auto* grid = new QGridLayout;
    for (const BulkField& f : fields) {
        Row row;
        row.key = f.key;
        row.check = new QCheckBox(f.label, this);
        if (!f.options) {
            row.edit = new QLineEdit(this);
        } else {
            row.combo = new QComboBox(this);
            row.combo->setEditable(true);
            // Text typed and confirmed with Enter stays in the field but is not added to the
            // options.
            row.combo->setInsertPolicy(QComboBox::NoInsert);
            row.combo->addItems(*f.options);
            // addItems() on an empty combo box selects the first item. Undoing that makes a row
            // ticked without further input mean "clear the field" instead of silently applying the
            // first option.
            row.combo->setCurrentIndex(-1);
            row.combo->setEditText(QString());
            complete_any_part(row.combo);
        }
        // Read once before anything is added: placing the check box raises rowCount(), and a
        // second read would put the editor one row lower.
        const int r = grid->rowCount();
        grid->addWidget(row.check, r, 0);
        grid->addWidget(row.edit ? static_cast<QWidget*>(row.edit) : row.combo, r, 1);
        tick_on_edit(row.check, row.edit, row.combo);
        rows_ << row;
    }
    lay->addLayout(grid);
    lay->addWidget(buttons(this));
}

// The map is keyed by field, so if two ticked fields shared a key only the later one's text would
// remain.
QMap<QString, QString> LineBulkEditDialog::changes() const {
    QMap<QString, QString> out;
    for (const Row& r : rows_)
        if (r.check->isChecked()) out.insert(r.key, input_text(r.edit, r.combo));
    return out;
}

BulkEditDialog::BulkEditDialog(const QStringList& kanjo, int n_selected, QWidget* parent, const QStringList& zei_list)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("一括修正"));
    setMinimumWidth(460);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(heading(n_selected, this));
    auto* grid = new QGridLayout;

    // Takes either edit or combo and null for the other. The key is both the name in the result of
    // changes() and what selects the 1/0 conversion there.
    auto add_row = [&](const QString& key, const QString& label, QLineEdit* edit, QComboBox* combo) {
        Row row{key, new QCheckBox(label, this), edit, combo};
        const int r = grid->rowCount();
        grid->addWidget(row.check, r, 0);
        grid->addWidget(edit ? static_cast<QWidget*>(edit) : combo, r, 1);
        tick_on_edit(row.check, edit, combo);
        rows_ << row;
    };
    auto combo = [this](const QStringList& items, bool editable) {
        auto* cb = new QComboBox(this);
        cb->setEditable(editable);
        if (editable) cb->setInsertPolicy(QComboBox::NoInsert);
        cb->addItems(items);
        // Unlike LineBulkEditDialog, the first item is preselected here, so ticking a combo row
        // without choosing applies that item.
        cb->setCurrentIndex(items.isEmpty() ? -1 : 0);
        complete_any_part(cb);
        return cb;
    };
    auto line = [this](const QString& placeholder = {}) {
        auto* le = new QLineEdit(this);
        le->setPlaceholderText(placeholder);
        return le;
    };

    add_row("kari_kanjo", QStringLiteral("借方勘定科目"), nullptr, combo(kanjo, true));
    add_row("kari_hojo", QStringLiteral("借方補助科目"), line(), nullptr);
    add_row("kari_zei", QStringLiteral("借方税区分"), nullptr, combo(zei_list.isEmpty() ? ZEI_KARI : zei_list, false));
    add_row("kasi_kanjo", QStringLiteral("貸方勘定科目"), nullptr, combo(KASI_KANJO + kanjo, true));
    add_row("kasi_zei", QStringLiteral("貸方税区分"), nullptr, combo(kasi_zei_choices(zei_list), false));
    add_row("tekiyo", QStringLiteral("摘要（出力）"), line(QStringLiteral("支払先＋内容 など")), nullptr);
    add_row("tekiyo2", QStringLiteral("内容（支出内容）"), line(QStringLiteral("飲食代 など")), nullptr);
    // changes() compares the texts of this and the next two choices literally; a wording changed
    // here alone would make the positive choice come out as 0.
    add_row("qualified", QStringLiteral("適格判定"), nullptr,
            combo({QStringLiteral("適格"), QStringLiteral("非適格")}, false));
    add_row("invoice_exempt", QStringLiteral("インボイス不要"), nullptr,
            combo({QStringLiteral("する"), QStringLiteral("しない")}, false));
    add_row("exclude_flg", QStringLiteral("出力対象外"), nullptr,
            combo({QStringLiteral("する"), QStringLiteral("しない")}, false));
    lay->addLayout(grid);

    confirm_check = new QCheckBox(QStringLiteral("ステータスを「確定」にする（金額・借方科目が有効な行のみ）"), this);
    learn_check = new QCheckBox(QStringLiteral("借方科目を店名で学習する"), this);
    learn_check->setChecked(true);
    lay->addWidget(confirm_check);
    lay->addWidget(learn_check);
    lay->addWidget(buttons(this));
}

QVariantMap BulkEditDialog::changes() const {
    QVariantMap out;
    for (const Row& r : rows_) {
        if (!r.check->isChecked()) continue;
        const QString text = input_text(r.edit, r.combo);
        // 適格 gives 1 and 非適格 gives 0; the two flags below work the same way with する and しない.
        if (r.key == "qualified") out.insert(r.key, text == QStringLiteral("適格") ? 1 : 0);
        else if (r.key == "exclude_flg" || r.key == "invoice_exempt")
            out.insert(r.key, text == QStringLiteral("する") ? 1 : 0);
        else out.insert(r.key, text);
    }
    // Both flags go in whether ticked or not, so the map holds at least two entries and isEmpty()
    // cannot tell that no field was ticked.
    out.insert("_confirm", confirm_check->isChecked());
    out.insert("_learn", learn_check->isChecked());
    return out;
}

// Every way out before the writing loop returns an empty list, which tells the caller that the
// grid is unchanged.
QList<int> bulk_edit_rows(QWidget* parent, StatementGrid* grid, const QList<BulkColumn>& columns,
                          const QString& title) {
    if (grid->read_only()) return {};
    const QList<int> rows = grid->selected_rows();
    if (rows.isEmpty()) {
        prompts().information(parent, QStringLiteral("一括修正"),
                              QStringLiteral("明細の行を選択してください（Shift/⌘で複数選択）。"));
        return {};
    }
    QList<BulkField> fields;
    for (const BulkColumn& c : columns) fields << c.field;
    LineBulkEditDialog dlg(fields, int(rows.size()), parent, title);
    if (dlg.exec() != QDialog::Accepted) return {};
    QMap<QString, QString> ch = dlg.changes();
    // The combo boxes are editable, so text outside the options can arrive here. For a list-only
    // column it is dropped without a message while the other fields go on; a cleared text passes
    // only if the options contain an empty entry.
    for (const BulkColumn& c : columns)
        if (c.list_only && c.field.options && ch.contains(c.field.key) &&
            !c.field.options->contains(ch.value(c.field.key)))
            ch.remove(c.field.key);
    // Reached with nothing ticked, and also when the step above dropped the only ticked value.
    if (ch.isEmpty()) return {};
    // Accounts first, so that a sub-account set with them is not cleared by them.
    auto is_account = [grid](const BulkColumn& c) { return grid->columns().value(c.col).kind == CellKind::Account; };
    // An account the client's master lacks: nothing of the bulk edit is written.
    for (const BulkColumn& c : columns) {
        // All account columns are checked in a loop of their own before the first put(), since a
        // refusal found while writing would leave some rows changed.
        if (!ch.contains(c.field.key) || !is_account(c)) continue;
        if (const QString problem = grid->grid_model()->account_problem_of(ch.value(c.field.key)); !problem.isEmpty()) {
            prompts().warning(parent, ACCOUNT_PROBLEM_TITLE, problem);
            return {};
        }
    }
    // Two passes per row make the result independent of the order of columns: with 借方補助 listed
    // before 借方科目, the account is still written first and the sub-account after it.
    for (int r : rows) {
        for (const BulkColumn& c : columns)
            if (ch.contains(c.field.key) && is_account(c)) grid->put(r, c.col, ch.value(c.field.key));
        for (const BulkColumn& c : columns)
            if (ch.contains(c.field.key) && !is_account(c)) grid->put(r, c.col, ch.value(c.field.key));
    }
    return rows;
}

}  // namespace orvane
