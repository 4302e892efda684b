// Description-rule tab of the full pattern editor: the pattern's own rules
// as a working list, stored only by Apply.
#include "orvane/core/export_unit.h"
#include "orvane/platform/prompts.h"
#include "orvane/tool/excel_pattern_edit_common.h"
#include "orvane/workspace/view_util.h"
#include "orvane/tool/excel_pattern_edit_dialog.h"
#include "orvane/theme/theme.h"
#include "orvane/workspace/rule_grid.h"
#include "orvane/workspace/tekiyo_rule_edit_dialog.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cstdio>

namespace tabrel {

using namespace pedit;

namespace {

// Joins account and sub-account for one table cell. A sub-account without an account keeps the
// separator, so " / X" in a cell shows that the account is missing, while the dash is kept for a
// side with neither.
QString rule_side(const QString& kanjo, const QString& hojo) {
    if (kanjo.isEmpty() && hojo.isEmpty()) return QStringLiteral("─");
    return hojo.isEmpty() ? kanjo : kanjo + QStringLiteral(" / ") + hojo;
}

// Makes a bare read-only grid for the preview strip. It has no parent yet; adding it to a layout
// hands it over to the tab. Nothing in it can be selected or edited, so it never competes with the
// rule table for the current row.
QTableWidget* strip_table(const QString& name) {
    auto* t = new QTableWidget;
    t->setObjectName(name);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    t->verticalHeader()->setVisible(false);
    t->verticalHeader()->setDefaultSectionSize(18);
    t->horizontalHeader()->setDefaultSectionSize(90);
    t->horizontalHeader()->setMinimumSectionSize(50);
    return t;
}

// Copies what the rule dialog edits and nothing more. Fields not listed here, such as amount_col
// and pat_sheet_id, keep what r already holds, so editing a rule in the dialog does not lose the
// amount column set in the form below the table.
void take_values(TekiyoRule& r, const _TekiyoRuleEditDialog::Values& v) {
    r.name = v.name;
    r.keywords = v.keywords;
    r.direction = v.direction;
    r.kari_kanjo_name = v.kari_kanjo_name;
    r.kari_hojo_name = v.kari_hojo_name;
    r.kasi_kanjo_name = v.kasi_kanjo_name;
    r.kasi_hojo_name = v.kasi_hojo_name;
    r.kari_zei_kubun = v.kari_zei_kubun;
    r.kasi_zei_kubun = v.kasi_zei_kubun;
    r.zei_kubun = v.zei_kubun;
}

// Spreadsheet letters → 0-based column; nullopt for anything but A–Z or a
// column beyond the last one of a worksheet. Empty text: -1.
std::optional<int> column_from_letters(const QString& text) {
    const QString t = text.trimmed().toUpper();
    // The same -1 that stands for "no amount column" in a rule, so an empty field is valid input
    // and clears the column.
    if (t.isEmpty()) return -1;
    // Letters count as digits 1 to 26, with no zero. "AB" gives 1, then 1 * 26 + 2 = 28, and the
    // final step down by one returns 27.
    qint64 n = 0;
    for (QChar c : t) {
        if (c < u'A' || c > u'Z') return std::nullopt;
        n = n * 26 + (c.unicode() - u'A' + 1);
        // Tested after each letter, not once at the end: n stays within kMaxColumns before the
        // next multiplication, so even a very long text cannot overflow.
        if (n > kMaxColumns) return std::nullopt;
    }
    return int(n - 1);
}

// A rule is stored under a name: its first keyword, else its amount column,
// else デフォルト.
QString rule_default_name(const TekiyoRule& r) {
    // The name depends on the keywords and the amount column, so callers must set those first. A
    // rule with the keywords 振込 and 手数料 is named 振込; one with neither keywords nor column gets the
    // fixed word.
    if (!r.keywords.isEmpty()) return r.keywords.first();
    if (r.amount_col >= 0) return _cl(r.amount_col);
    return QStringLiteral("デフォルト");
}

}  // namespace

// Lays out the tab from top to bottom: preview strip, rule table, buttons and the quick form. The
// table selection ties them together, as the form shows the selected rule and the edit, move,
// delete and save handlers look it up when they run. The connections come last, when all the
// widgets exist.
QWidget* ExcelImportPatternDialog::_build_tab_rules() {
    auto* tab = new QWidget;
    auto* lay = new QVBoxLayout(tab);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    auto* strip = new QFrame;
    strip->setObjectName(QStringLiteral("rule_strip"));
    orvane::theme::apply(strip, orvane::theme::Role::ToolStrip);
    auto* sl = new QVBoxLayout(strip);
    sl->setContentsMargins(8, 4, 8, 4);
    sl->setSpacing(2);
    auto* cap = new QHBoxLayout;
    cap->addWidget(plain_label(QStringLiteral("Excelプレビュー"),
                               orvane::theme::Role::StripCaption));
    rule_strip_file_ = plain_label(QStringLiteral("（ファイル未選択）"), orvane::theme::Role::StripFile);
    rule_strip_file_->setObjectName(QStringLiteral("rule_strip_file"));
    cap->addWidget(rule_strip_file_);
    cap->addStretch(1);
    sl->addLayout(cap);
    rule_strip_header_ = strip_table(QStringLiteral("rule_strip_header"));
    rule_strip_header_->setMaximumHeight(40);
    sl->addWidget(rule_strip_header_);
    rule_strip_data_ = strip_table(QStringLiteral("rule_strip_data"));
    rule_strip_data_->setFixedHeight(90);
    sl->addWidget(rule_strip_data_);
    lay->addWidget(strip);

    // Row i of this table is entry i of _tekiyo_rules. Selecting, moving, deleting and saving all
    // use the row as the list index, so the table must not be sorted or reordered on its own.
    rule_table_ = new QTableWidget(0, 4);
    rule_table_->setObjectName(QStringLiteral("rule_table"));
    rule_table_->setHorizontalHeaderLabels(
        {QStringLiteral("ルール名"), QStringLiteral("金額列"), QStringLiteral("借方科目/補助"), QStringLiteral("貸方科目/補助")});
    // A text typed straight into a cell would not reach _tekiyo_rules and would vanish at the next
    // redraw. Changes go through the dialog or the form instead.
    rule_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    rule_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // _selected_rule_row looks at the first selected range only, which is enough as long as one
    // row at a time can be selected.
    rule_table_->setSelectionMode(QAbstractItemView::SingleSelection);
    rule_table_->verticalHeader()->setVisible(false);
    rule_table_->verticalHeader()->setDefaultSectionSize(26);
    rule_table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    rule_table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    rule_table_->setColumnWidth(1, 54);
    rule_table_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    rule_table_->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    // Without this policy the table does not send customContextMenuRequested, and the handler
    // connected below would stay silent.
    rule_table_->setContextMenuPolicy(Qt::CustomContextMenu);
    orvane::theme::apply(rule_table_, orvane::theme::Role::RuleTableSelection);
    lay->addWidget(rule_table_, 1);

    auto* btns = new QHBoxLayout;
    btns->setContentsMargins(8, 4, 8, 4);
    auto* add = styled_button(QStringLiteral("＋ ルールを追加"), QStringLiteral("rule_add_button"),
                              orvane::theme::Role::BlueTextButtonBold);
    auto* edit = styled_button(QStringLiteral("✏ 修正"), QStringLiteral("rule_edit_button"),
                               orvane::theme::Role::BlueTextButton);
    auto* up = styled_button(QStringLiteral("↑"), QStringLiteral("rule_up_button"));
    auto* down = styled_button(QStringLiteral("↓"), QStringLiteral("rule_down_button"));
    auto* del = styled_button(QStringLiteral("削除"), QStringLiteral("rule_delete_button"),
                              orvane::theme::Role::RedTextButton);
    for (QPushButton* b : {add, edit, up, down, del}) {
        b->setFixedHeight(26);
        btns->addWidget(b);
    }
    btns->addStretch(1);
    lay->addLayout(btns);

    auto* sep = new QFrame;
    sep->setFrameShape(QFrame::HLine);
    sep->setFrameShadow(QFrame::Sunken);
    lay->addWidget(sep);

    rule_form_ = new QFrame;
    rule_form_->setObjectName(QStringLiteral("rule_form"));
    orvane::theme::apply(rule_form_, orvane::theme::Role::RuleForm);
    auto* fl = new QHBoxLayout(rule_form_);
    fl->setContentsMargins(8, 6, 8, 6);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    const auto line = [](const QString& name, const QString& placeholder) {
        auto* e = new QLineEdit;
        e->setObjectName(name);
        e->setPlaceholderText(placeholder);
        return e;
    };
    rf_amount_ = line(QStringLiteral("rf_amount"), QStringLiteral("例: B"));
    rf_amount_->setFixedWidth(60);
    rf_keywords_ = line(QStringLiteral("rf_keywords"), QStringLiteral("空欄＝全行に適用（デフォルト）　複数はカンマ区切り"));
    rf_kari_kanjo_ = line(QStringLiteral("rf_kari_kanjo"), QStringLiteral("科目名"));
    rf_kari_hojo_ = line(QStringLiteral("rf_kari_hojo"), QStringLiteral("補助名（任意）"));
    rf_kasi_kanjo_ = line(QStringLiteral("rf_kasi_kanjo"), QStringLiteral("科目名"));
    rf_kasi_hojo_ = line(QStringLiteral("rf_kasi_hojo"), QStringLiteral("補助名（任意）"));
    const auto right = [](const QString& text) {
        auto* l = plain_label(text);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    // The grid has four columns: label, account, label, sub-account. Amount and keywords have no
    // second field, so they span the last three columns. Spare width is shared 3 to 2 between the
    // account and sub-account fields.
    grid->addWidget(right(QStringLiteral("金額列:")), 0, 0);
    auto* amount_row = new QHBoxLayout;
    amount_row->addWidget(rf_amount_);
    amount_row->addWidget(plain_label(QStringLiteral("（列アルファベットを入力）"), orvane::theme::Role::MutedText));
    amount_row->addStretch(1);
    grid->addLayout(amount_row, 0, 1, 1, 3);
    grid->addWidget(right(QStringLiteral("キーワード:")), 1, 0);
    grid->addWidget(rf_keywords_, 1, 1, 1, 3);
    grid->addWidget(right(QStringLiteral("借方科目:")), 2, 0);
    grid->addWidget(rf_kari_kanjo_, 2, 1);
    grid->addWidget(right(QStringLiteral("補助:")), 2, 2);
    grid->addWidget(rf_kari_hojo_, 2, 3);
    grid->addWidget(right(QStringLiteral("貸方科目:")), 3, 0);
    grid->addWidget(rf_kasi_kanjo_, 3, 1);
    grid->addWidget(right(QStringLiteral("補助:")), 3, 2);
    grid->addWidget(rf_kasi_hojo_, 3, 3);
    grid->setColumnStretch(1, 3);
    grid->setColumnStretch(3, 2);
    fl->addLayout(grid, 1);
    auto* save = styled_button(QStringLiteral("✔ 保存"), QStringLiteral("rule_form_save_button"),
                               orvane::theme::Role::RuleSaveButton);
    save->setFixedHeight(28);
    fl->addWidget(save, 0, Qt::AlignBottom);
    lay->addWidget(rule_form_);
    form_return_moves_on(rule_form_, save);
    // No rule is selected yet, so there is nothing the form could be saved to. _on_rule_selected
    // turns it on.
    _set_rule_form_enabled(false);

    connect(add, &QPushButton::clicked, this, &ExcelImportPatternDialog::_on_add_rule);
    // The row is looked up at the click. With nothing selected it is -1, which _on_edit_rule turns
    // away.
    connect(edit, &QPushButton::clicked, this, [this] { _on_edit_rule(_selected_rule_row()); });
    connect(up, &QPushButton::clicked, this, [this] { _on_move_rule(-1); });
    connect(down, &QPushButton::clicked, this, [this] { _on_move_rule(1); });
    connect(del, &QPushButton::clicked, this, &ExcelImportPatternDialog::_on_delete_rule);
    connect(save, &QPushButton::clicked, this, &ExcelImportPatternDialog::_on_rule_form_save);
    connect(rule_table_, &QTableWidget::itemSelectionChanged, this, &ExcelImportPatternDialog::_on_rule_selected);
    connect(rule_table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { _on_edit_rule(row); });
    connect(rule_table_, &QTableWidget::customContextMenuRequested, this,
            &ExcelImportPatternDialog::_on_rule_context_menu);
    return tab;
}

// Rebuilds the table from _tekiyo_rules, the only source for what it shows. The form is not
// touched, so a caller that wants a certain rule in it calls _select_rule_row afterwards.
void ExcelImportPatternDialog::_redraw_rules() {
    // Changing the row count can change the selection. Without the block _on_rule_selected would
    // run in the middle of the rebuild and refill the form from a row the caller did not choose.
    const QSignalBlocker block(rule_table_);
    rule_table_->clearContents();
    rule_table_->setRowCount(int(_tekiyo_rules.size()));
    for (int i = 0; i < _tekiyo_rules.size(); ++i) {
        const TekiyoRule& r = _tekiyo_rules[i];
        QString name = r.name;
        // A substitute for display only, not written back to the rule. The rule made from the
        // deposit default has neither name nor keywords and therefore appears as （全行）.
        if (name.isEmpty()) name = r.keywords.isEmpty() ? QStringLiteral("（全行）") : r.keywords.join(QStringLiteral(", "));
        auto* n = new QTableWidgetItem(name);
        n->setForeground(QColor(QStringLiteral("#1A1A1A")));
        rule_table_->setItem(i, 0, n);
        // Column 0 is a real column and shows as A, hence the test for >= 0 and not for > 0.
        auto* a = new QTableWidgetItem(r.amount_col >= 0 ? _cl(r.amount_col) : QStringLiteral("─"));
        a->setTextAlignment(Qt::AlignCenter);
        a->setForeground(QColor(r.amount_col >= 0 ? QStringLiteral("#185FA5") : QStringLiteral("#AAAAAA")));
        rule_table_->setItem(i, 1, a);
        rule_table_->setItem(i, 2, new QTableWidgetItem(rule_side(r.kari_kanjo_name, r.kari_hojo_name)));
        rule_table_->setItem(i, 3, new QTableWidgetItem(rule_side(r.kasi_kanjo_name, r.kasi_hojo_name)));
    }
}

// List index of the selected rule, or -1. The callers rely on any other value being a valid index
// into _tekiyo_rules.
int ExcelImportPatternDialog::_selected_rule_row() const {
    const QList<QTableWidgetSelectionRange> ranges = rule_table_->selectedRanges();
    if (ranges.isEmpty()) return -1;
    const int row = ranges.first().topRow();
    // The table can briefly have more rows than the list, between a removal and the redraw that
    // follows it.
    return row < _tekiyo_rules.size() ? row : -1;
}

// Selects a row and loads it into the form. A row outside the table leaves the selection and the
// form as they were, so the table must be redrawn before a newly added rule can be selected.
void ExcelImportPatternDialog::_select_rule_row(int row) {
    if (row < 0 || row >= rule_table_->rowCount()) return;
    rule_table_->clearSelection();
    rule_table_->selectRow(row);
    // Called directly so that the form is refilled from the list even if the selection sends no
    // signal. Text typed into the form but not saved is replaced.
    _on_rule_selected();
}

// Disabling the frame also disables the fields and the save button in it, because they are its
// children.
void ExcelImportPatternDialog::_set_rule_form_enabled(bool on) { rule_form_->setEnabled(on); }

// Copies the selected rule into the form. Without a selection the old texts stay visible but
// cannot be edited or saved.
void ExcelImportPatternDialog::_on_rule_selected() {
    const int row = _selected_rule_row();
    if (row < 0) {
        _set_rule_form_enabled(false);
        return;
    }
    const TekiyoRule& r = _tekiyo_rules[row];
    // No column is shown as empty text, which column_from_letters turns back into -1 on saving, so
    // opening and saving a rule leaves it without a column.
    rf_amount_->setText(r.amount_col >= 0 ? _cl(r.amount_col) : QString());
    rf_keywords_->setText(join_keywords(r.keywords, KeywordSeparators::Commas));
    rf_kari_kanjo_->setText(r.kari_kanjo_name);
    rf_kari_hojo_->setText(r.kari_hojo_name);
    rf_kasi_kanjo_->setText(r.kasi_kanjo_name);
    rf_kasi_hojo_->setText(r.kasi_hojo_name);
    _set_rule_form_enabled(true);
}

// Asks for the values in the dialog and appends the rule at the end of the working list.
// Cancelling changes nothing.
void ExcelImportPatternDialog::_on_add_rule() {
    TekiyoRule blank;
    // Without a current pattern the rule carries the id 0.
    blank.pat_sheet_id = current_pattern() ? current_pattern()->id : 0;
    _TekiyoRuleEditDialog dlg(blank, db_path, this);
    if (dlg.exec() != QDialog::Accepted) return;
    TekiyoRule r;
    r.pat_sheet_id = blank.pat_sheet_id;
    take_values(r, dlg.get_values());
    _tekiyo_rules.append(r);
    _redraw_rules();
    // The order matters: the new row exists only after the redraw, and selecting it fills the form
    // from the rule just appended.
    _select_rule_row(int(_tekiyo_rules.size()) - 1);
    _rules_changed();
}

// Serves the edit button, a double click and the context menu, so the row may be -1 or out of
// range and is checked here for all three.
void ExcelImportPatternDialog::_on_edit_rule(int row) {
    if (row < 0 || row >= _tekiyo_rules.size()) return;
    _TekiyoRuleEditDialog dlg(_tekiyo_rules[row], db_path, this);
    if (dlg.exec() != QDialog::Accepted) return;
    // exec runs its own event loop, during which the list may have become shorter, so the index is
    // checked again before it is used.
    if (row >= _tekiyo_rules.size()) return;
    take_values(_tekiyo_rules[row], dlg.get_values());
    _redraw_rules();
    _select_rule_row(row);
    _rules_changed();
}

// Swaps the selected rule with its neighbour; delta is -1 for up and 1 for down. Order has an
// effect beyond display, because _save_tekiyo_rules takes a direction's defaults from the first
// suitable rule in the list.
void ExcelImportPatternDialog::_on_move_rule(int delta) {
    const int row = _selected_rule_row();
    const int to = row + delta;
    // Both ends need the test: with nothing selected, row is -1 and a move down would give to = 0,
    // which looks valid by itself.
    if (row < 0 || to < 0 || to >= _tekiyo_rules.size()) return;
    _tekiyo_rules.swapItemsAt(row, to);
    // _start_rule_ is an index and must follow its rule whichever of the two it is. With the start
    // rule at 0, moving row 0 down and moving row 1 up both leave it at 1.
    if (_start_rule_ == row) _start_rule_ = to;
    else if (_start_rule_ == to) _start_rule_ = row;
    _redraw_rules();
    _select_rule_row(to);
    _rules_changed();
}

void ExcelImportPatternDialog::_on_delete_rule() {
    const int row = _selected_rule_row();
    if (row < 0) return;
    const TekiyoRule& r = _tekiyo_rules[row];
    // A copy of the text, made while r is still valid. r refers into the list and must not be used
    // once the rule is removed.
    const QString name = !r.name.isEmpty()            ? r.name
                         : !r.keywords.isEmpty() ? r.keywords.first()
                                                 : QStringLiteral("このルール");
    if (!orvane::prompts().question(this, QStringLiteral("削除の確認"),
                                    QStringLiteral("「%1」を削除しますか？").arg(name), false))
        return;
    _tekiyo_rules.removeAt(row);
    // -1 means that no rule stands for the deposit default any more. Removing an earlier rule
    // shifts the start rule: with it at 3, deleting row 1 makes it 2.
    if (_start_rule_ == row) _start_rule_ = -1;
    else if (_start_rule_ > row) --_start_rule_;
    _redraw_rules();
    // The fields still hold the deleted rule's texts. Disabling them keeps those texts from being
    // saved onto the rule that moved up into its place.
    _set_rule_form_enabled(false);
    _rules_changed();
}

// Offers the actions for the rule under the pointer, or only adding when the click hits the empty
// area. pos is in viewport coordinates, as itemAt expects, which is why the viewport also maps it
// to the screen.
void ExcelImportPatternDialog::_on_rule_context_menu(const QPoint& pos) {
    QMenu menu(this);
    QTableWidgetItem* item = rule_table_->itemAt(pos);
    const int row = item ? item->row() : -1;
    if (row < 0 || row >= _tekiyo_rules.size()) {
        menu.addAction(QStringLiteral("＋ ルールを追加"), this, &ExcelImportPatternDialog::_on_add_rule);
    } else {
        menu.addAction(QStringLiteral("✏ 編集"), this, [this, row] { _on_edit_rule(row); });
        menu.addSeparator();
        // Moving and deleting act on the selected row, not on the clicked one, so the menu entries
        // select their row first. Otherwise a right click on row 2 with row 0 selected could move
        // row 0.
        QAction* up = menu.addAction(QStringLiteral("↑ 上へ移動"), this, [this, row] {
            _select_rule_row(row);
            _on_move_rule(-1);
        });
        up->setEnabled(row > 0);
        QAction* down = menu.addAction(QStringLiteral("↓ 下へ移動"), this, [this, row] {
            _select_rule_row(row);
            _on_move_rule(1);
        });
        down->setEnabled(row < _tekiyo_rules.size() - 1);
        menu.addSeparator();
        menu.addAction(QStringLiteral("🗑 削除"), this, [this, row] {
            _select_rule_row(row);
            _on_delete_rule();
        });
    }
    menu.exec(rule_table_->viewport()->mapToGlobal(pos));
}

// Writes the quick form into the selected rule of the working list; the store is not touched.
// Direction and tax fields have no place in the form and stay as they are.
void ExcelImportPatternDialog::_on_rule_form_save() {
    const int row = _selected_rule_row();
    if (row < 0) return;
    const std::optional<int> amount = column_from_letters(rf_amount_->text());
    // True only when the letters were refused. Column A is 0 and an empty field is -1, yet both
    // are present values and pass. The check stands before the first assignment, so refused input
    // leaves the whole rule unchanged.
    if (!amount) {
        orvane::prompts().warning(this, QStringLiteral("入力エラー"),
                                  QStringLiteral("金額列は A〜Z の英字で入力してください。"));
        return;
    }
    TekiyoRule& r = _tekiyo_rules[row];
    r.amount_col = *amount;
    r.keywords = _TekiyoRuleEditDialog::split_keywords(rf_keywords_->text());
    // Made anew on each save of the form, replacing any earlier name, and so placed after keywords
    // and column are set. Without keywords and with column B the rule is called B.
    r.name = rule_default_name(r);
    r.kari_kanjo_name = rf_kari_kanjo_->text().trimmed();
    r.kari_hojo_name = rf_kari_hojo_->text().trimmed();
    r.kasi_kanjo_name = rf_kasi_kanjo_->text().trimmed();
    r.kasi_hojo_name = rf_kasi_hojo_->text().trimmed();
    _redraw_rules();
    // Reading the rule back shows the cleaned values: " b " typed as the column now stands as B.
    _select_rule_row(row);
    _rules_changed();
}

// Shows rules that were changed outside this tab's own handlers. Unlike _rules_changed it leaves
// _deposit_by_mapping_ alone, so a deposit default set by the mapping is still respected by Apply.
void ExcelImportPatternDialog::_sync_rules_from_wizard() {
    _redraw_rules();
    _mark_dirty();
}

// Add, edit, move, delete and the form's save all end here. A new handler that changes the list
// must do so too, or Apply may pass over its effect on the deposit default.
void ExcelImportPatternDialog::_rules_changed() {
    // The rules now say what the deposit default is, as Apply derives it.
    _deposit_by_mapping_ = false;
    _mark_dirty();
}

void ExcelImportPatternDialog::_deposit_default_set_by_mapping() {
    const ImportPattern* p = current_pattern();
    if (!p) return;
    // Set before the start rule is looked up, because Apply must keep the mapped default even when
    // no rule in the list stands for it.
    _deposit_by_mapping_ = true;
    if (_start_rule_ < 0 || _start_rule_ >= _tekiyo_rules.size()) return;
    // The start rule mirrors the pattern's deposit default, so it takes over all four names. Left
    // as it was, the list would show accounts that the pattern no longer uses.
    TekiyoRule& start = _tekiyo_rules[_start_rule_];
    start.kari_kanjo_name = p->nyukin_kari_kanjo;
    start.kari_hojo_name = p->nyukin_kari_hojo;
    start.kasi_kanjo_name = p->nyukin_kasi_kanjo;
    start.kasi_hojo_name = p->nyukin_kasi_hojo;
    _redraw_rules();
}

// Starts the tab over for another pattern: list, start rule and mapping flag are reset together,
// since the index and the flag mean nothing for a different list.
void ExcelImportPatternDialog::_load_tekiyo_rules(qint64 pat_id) {
    _tekiyo_rules.clear();
    _start_rule_ = -1;
    _deposit_by_mapping_ = false;
    try {
        const TekiyoRuleRepository store(db_path);
        if (pat_id > 0) _tekiyo_rules = store.load_by_pattern(pat_id);
    } catch (const std::exception&) {
        _tekiyo_rules.clear();
    }
    const ImportPattern* p = current_pattern();
    // Only an empty list gets the substitute rule, and only if the pattern names at least one
    // deposit account; a sub-account alone is not enough.
    if (_tekiyo_rules.isEmpty() && p && (!p->nyukin_kari_kanjo.isEmpty() || !p->nyukin_kasi_kanjo.isEmpty())) {
        // The deposit default shown as a rule for every deposit row; it
        // serves deposits only, so withdrawals keep their own default.
        TekiyoRule start;
        start.pat_sheet_id = p->id;
        start.direction = QStringLiteral("nyukin");
        start.kari_kanjo_name = p->nyukin_kari_kanjo;
        start.kari_hojo_name = p->nyukin_kari_hojo;
        start.kasi_kanjo_name = p->nyukin_kasi_kanjo;
        start.kasi_hojo_name = p->nyukin_kasi_hojo;
        _tekiyo_rules << start;
        // The list was empty, so the rule just appended has index 0.
        _start_rule_ = 0;
    }
    _redraw_rules();
}

// Stores the working list and then brings the pattern's own default accounts in line with it.
// Returns false only when storing the rules was refused or failed, with the user told. An id of 0
// or less has nothing to store and counts as success.
bool ExcelImportPatternDialog::_save_tekiyo_rules(qint64 pat_id) {
    if (pat_id <= 0) return true;
    // The rule built from the deposit default is that default, not a stored
    // rule, until it has become more (keywords, an amount column, another
    // direction): a keyword-less stored rule would also take the tax of
    // every line it books.
    const auto stands_for_default = [this](int i) {
        const TekiyoRule& r = _tekiyo_rules[i];
        // All four conditions must hold. Changing only the accounts of the start rule leaves it a
        // default, and its new accounts reach the pattern through derive below. Adding the keyword
        // 振込 makes it a rule to be stored.
        return i == _start_rule_ && r.keywords.isEmpty() && r.amount_col < 0 && r.direction == u"nyukin";
    };
    QList<TekiyoRule> rules;
    // positions[k] is the place in _tekiyo_rules that rules[k] came from. With three rules and the
    // start rule at 0 skipped, it holds 1 and 2.
    QList<int> positions;
    for (int i = 0; i < _tekiyo_rules.size(); ++i) {
        if (stands_for_default(i)) continue;
        // A copy, so that the default name does not appear in the working list if storing fails.
        TekiyoRule r = _tekiyo_rules[i];
        if (r.name.trimmed().isEmpty()) r.name = rule_default_name(r);
        rules << r;
        positions << i;
    }
    try {
        const TekiyoRuleRepository store(db_path);
        // Rules whose accounts or taxes changed since they made lines ask
        // about those lines first, as every road that saves a rule does.
        const int n = store.lines_following(rules);
        // The question is asked only when n is above 0, and it is answered before the call begins
        // to replace the rules.
        store.replace_pattern_rules(pat_id, rules, n > 0 && ask_follow_lines(this, n));
    } catch (const std::exception& e) {
        // Rules that would fill stored lines wait for another window's export.
        if (orvane::show_if_refused(this, e)) return false;
        std::fprintf(stderr, "tekiyo rules not saved: %s\n", e.what());
        orvane::prompts().warning(this, QStringLiteral("保存エラー"),
                                  QStringLiteral("仕訳ルールを保存できませんでした:\n") + QString::fromUtf8(e.what()));
        return false;
    }
    // Reached only after the store has accepted the rules. From here on the working list holds
    // them as they were stored, with the default names filled in.
    for (int k = 0; k < positions.size(); ++k) {
        _tekiyo_rules[positions[k]] = rules[k];
        if (positions[k] == _start_rule_) _start_rule_ = -1;  // a rule of its own now
    }
    if (!current_pattern()) return true;
    ImportPattern& p = patterns[current_];

    // A direction's defaults follow the keyword-less rules that serve it; a
    // direction no such rule serves keeps what the pattern holds, and so does
    // a deposit default that the guided mapping set after the rules changed.
    const auto derive = [&](const QString& dir, QString ImportPattern::*kari, QString ImportPattern::*kari_hojo,
                            QString ImportPattern::*kasi, QString ImportPattern::*kasi_hojo) {
        // The first rule with a debit account wins; the last rule counts only if none has one.
        // With debits of none, 旅費 and 消耗品費 in list order, the 旅費 rule is used. The pointers go
        // into _tekiyo_rules, which must not change while they are in use.
        const TekiyoRule* first_with_debit = nullptr;
        const TekiyoRule* last = nullptr;
        for (const TekiyoRule& r : _tekiyo_rules) {
            if (!r.keywords.isEmpty()) continue;
            // A rule for "both" serves either direction, so a single one can set the deposit and
            // the withdrawal default.
            if (r.direction != dir && r.direction != u"both") continue;
            if (!first_with_debit && !r.kari_kanjo_name.isEmpty()) first_with_debit = &r;
            last = &r;
        }
        const TekiyoRule* src = first_with_debit ? first_with_debit : last;
        if (!src) return;
        // The four names are taken together from one rule, empty ones included, so that a default
        // never mixes accounts of two rules.
        p.*kari = src->kari_kanjo_name;
        p.*kari_hojo = src->kari_hojo_name;
        p.*kasi = src->kasi_kanjo_name;
        p.*kasi_hojo = src->kasi_hojo_name;
    };
    if (!_deposit_by_mapping_)
        derive(QStringLiteral("nyukin"), &ImportPattern::nyukin_kari_kanjo, &ImportPattern::nyukin_kari_hojo,
               &ImportPattern::nyukin_kasi_kanjo, &ImportPattern::nyukin_kasi_hojo);
    // Withdrawals are derived without that test, because the mapping flag concerns the deposit
    // default only.
    derive(QStringLiteral("syukin"), &ImportPattern::syukin_kari_kanjo, &ImportPattern::syukin_kari_hojo,
           &ImportPattern::syukin_kasi_kanjo, &ImportPattern::syukin_kasi_hojo);
    // Saved after the rules, so that refused or failed rules leave the stored defaults as they
    // were.
    repo.save(p);
    return true;
}

}  // namespace tabrel
