/*
 * Lets the user pick the column that tells several own accounts apart and lists a sub-account for
 * each of its values. The item data of the column combo is the one place the choice is held:
 * column() reads it there, and _update_enabled derives from it which controls can be used. A
 * pattern or sample is loaded through the set_ methods, which do not emit changed(); edits by the
 * user do emit it. The value table is plain text that table() collects on demand, so nothing has
 * to be kept in step with it.
 */
#include "orvane/workspace/own_account_column.h"

#include "orvane/platform/text_util.h"
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/theme/theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tabrel {

namespace {

// A value as the import compares it (own_hojo_for).
QString match_form_key(const QString& v) { return orvane::text::match_form(v.trimmed()).trimmed(); }

}  // namespace

OwnAccountColumnEdit::OwnAccountColumnEdit(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("own_account_column"));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(6, 6, 6, 6);
    l->setSpacing(6);
    note_ = new QLabel(QStringLiteral("1つのファイルに複数の口座（支店・口座番号の違う明細）があるときは、口座を見分ける列と、"
                                      "その値ごとの自口座の補助科目を指定します。表にない値の行は取り込まず、件数を表示します。"),
                       this);
    note_->setWordWrap(true);
    orvane::theme::apply(note_, orvane::theme::Role::MutedNote);
    l->addWidget(note_);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("口座を見分ける列:"), this));
    // The first entry carries -1, the value column() gives for a file of one account;
    // set_column_count rebuilds the entries behind it and leaves this one alone.
    column_combo = new QComboBox(this);
    column_combo->setObjectName(QStringLiteral("own_hojo_column_combo"));
    column_combo->addItem(QStringLiteral("（1つの口座のみ）"), -1);
    row->addWidget(column_combo);
    fill_button = new QPushButton(QStringLiteral("見本の値を読み込む"), this);
    fill_button->setObjectName(QStringLiteral("own_hojo_fill_button"));
    // Keeps Enter in a surrounding dialog from pressing this button.
    fill_button->setAutoDefault(false);
    row->addWidget(fill_button);
    row->addStretch(1);
    l->addLayout(row);
    values = new QTableWidget(0, 2, this);
    values->setObjectName(QStringLiteral("own_hojo_table"));
    values->setHorizontalHeaderLabels({QStringLiteral("列の値"), QStringLiteral("自口座の補助科目")});
    values->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    values->verticalHeader()->setVisible(false);
    values->verticalHeader()->setDefaultSectionSize(22);
    l->addWidget(values, 1);
    auto* buttons = new QHBoxLayout;
    add_button = new QPushButton(QStringLiteral("＋ 行を追加"), this);
    add_button->setObjectName(QStringLiteral("own_hojo_add_button"));
    remove_button = new QPushButton(QStringLiteral("－ 行を削除"), this);
    remove_button->setObjectName(QStringLiteral("own_hojo_remove_button"));
    for (QPushButton* b : {add_button, remove_button}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    l->addLayout(buttons);

    // The controls are brought up to date before changed() goes out, so a listener finds the
    // widget already in its new state.
    connect(column_combo, &QComboBox::currentIndexChanged, this, [this] {
        _update_enabled();
        emit changed();
    });
    connect(fill_button, &QPushButton::clicked, this, &OwnAccountColumnEdit::_fill_from_sample);
    connect(add_button, &QPushButton::clicked, this, [this] {
        _add_row({}, {});
        // _add_row appends, so the last row is the new one; its value cell opens for typing at
        // once.
        values->editItem(values->item(values->rowCount() - 1, 0));
        emit changed();
    });
    connect(remove_button, &QPushButton::clicked, this, [this] {
        const int r = values->currentRow();
        if (r < 0) return;
        values->removeRow(r);
        emit changed();
    });
    connect(values, &QTableWidget::itemChanged, this, [this] { emit changed(); });
    // The first combo entry became current before the connections were made, so the starting state
    // is set here.
    _update_enabled();
}

// The choice is read before the entries are removed and found again by its data afterwards. With n
// = 3 and column 5 chosen, max(3, 6) offers A to F, so the choice survives a narrower sample. The
// blocker keeps the passing index changes from being reported as an edit.
void OwnAccountColumnEdit::set_column_count(int n) {
    const QSignalBlocker block(column_combo);
    const int chosen = column();
    while (column_combo->count() > 1) column_combo->removeItem(1);
    for (int c = 0; c < std::max(n, chosen + 1); ++c) column_combo->addItem(QStringLiteral("%1列").arg(_cl(c)), c);
    _name_columns();
    column_combo->setCurrentIndex(std::max(0, column_combo->findData(chosen)));
    _update_enabled();
}

// May be called before or after set_column_count, since both end by naming the columns from
// header_. It does not change how many columns are offered.
void OwnAccountColumnEdit::set_sample(const QList<QStringList>& data_rows, const QStringList& header_row) {
    sample_ = data_rows;
    header_ = header_row;
    _name_columns();
    _update_enabled();
}

// A column is offered by its letter and the text of its header (A列（支店名）).
void OwnAccountColumnEdit::_name_columns() {
    // Starts at 1 because entry 0 stands for no column and keeps its own text.
    for (int i = 1; i < column_combo->count(); ++i) {
        const int c = column_combo->itemData(i).toInt();
        // A column past the end of the header row goes by its letter alone; simplified() turns
        // line breaks inside a header cell into single blanks.
        const QString head = c >= 0 && c < header_.size() ? header_[c].simplified() : QString();
        column_combo->setItemText(i, head.isEmpty() ? QStringLiteral("%1列").arg(_cl(c))
                                                    : QStringLiteral("%1列（%2）").arg(_cl(c), head));
    }
}

// Loads without emitting changed(). A column not yet offered widens the list first: column 4 with
// A to C offered calls set_column_count(5). The blocker inside that call restores the blocked
// state it found, so this one stays in force. With the combo silenced its slot does not run, hence
// the _update_enabled at the end.
void OwnAccountColumnEdit::set_value(int col, const QList<QPair<QString, QString>>& table) {
    {
        const QSignalBlocker block(column_combo);
        const QSignalBlocker block_values(values);
        if (col >= 0 && column_combo->findData(col) < 0) set_column_count(col + 1);
        column_combo->setCurrentIndex(std::max(0, column_combo->findData(col < 0 ? -1 : col)));
        values->setRowCount(0);
        for (const auto& [value, hojo] : table) _add_row(value, hojo);
    }
    _update_enabled();
}

// Relies on an entry being selected: missing data would read as 0, which is the first column and
// not "none".
int OwnAccountColumnEdit::column() const { return column_combo->currentData().toInt(); }

// A row without a value is dropped even if it has a sub-account, while a value without a
// sub-account is kept with an empty one. Repeated values are not merged. A cell may have no item,
// so both pointers are tested.
QList<QPair<QString, QString>> OwnAccountColumnEdit::table() const {
    QList<QPair<QString, QString>> out;
    for (int r = 0; r < values->rowCount(); ++r) {
        const QTableWidgetItem* v = values->item(r, 0);
        const QTableWidgetItem* h = values->item(r, 1);
        const QString value = v ? v->text().trimmed() : QString();
        if (value.isEmpty()) continue;
        out.append({value, h ? h->text().trimmed() : QString()});
    }
    return out;
}

// Both cells get an item, which the table then owns; the add button needs the first one to open
// its editor.
void OwnAccountColumnEdit::_add_row(const QString& value, const QString& hojo) {
    const int r = values->rowCount();
    values->insertRow(r);
    values->setItem(r, 0, new QTableWidgetItem(value));
    values->setItem(r, 1, new QTableWidgetItem(hojo));
}

// Adds the sample's values that are not listed yet and leaves the rows already there as they are.
// Values are compared by match_form_key but entered as they stand in the sample. With X listed and
// X, Y, Y in the sample, one row for Y is added.
void OwnAccountColumnEdit::_fill_from_sample() {
    const int col = column();
    if (col < 0) return;
    QSet<QString> listed;
    for (const auto& [value, hojo] : table()) listed.insert(match_form_key(value));
    // Silences the table's own signal for each new row, so the whole fill is reported by the
    // single changed() below; the model's signals still reach the view.
    const QSignalBlocker block(values);
    for (const QStringList& row : sample_) {
        // A row too short to have the column counts as blank and is passed over.
        const QString v = col < row.size() ? row[col].trimmed() : QString();
        if (v.isEmpty() || listed.contains(match_form_key(v))) continue;
        listed.insert(match_form_key(v));
        _add_row(v, {});
    }
    emit changed();
}

void OwnAccountColumnEdit::_update_enabled() {
    const bool on = column() >= 0;
    values->setEnabled(on);
    add_button->setEnabled(on);
    remove_button->setEnabled(on);
    // Filling needs a chosen column and a sample; the other controls need just the column.
    fill_button->setEnabled(on && !sample_.isEmpty());
}

}  // namespace tabrel
