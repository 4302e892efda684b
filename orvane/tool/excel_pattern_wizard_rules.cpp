// The compound-rule step and the aggregate settings step of the pattern wizard.
#include "orvane/tool/excel_pattern_wizard.h"
#include "orvane/tool/excel_pattern_wizard_p.h"
#include "orvane/theme/theme.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/kamoku_search_widget.h"

#include <QColor>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

namespace tabrel {

using namespace wizard_detail;

namespace {

// Columns of line_table_ in display order. The header labels in _build_page3 are given in this
// same order, and kLineCols, being last, is the column count (10). A new column therefore needs a
// place before kLineCols, a header label, a resize mode, and a line in both _p3_append_line_row
// and _p3_save_current_rule.
enum LineCol { kKari, kKariHojo, kKariZei, kKasi, kKasiHojo, kKasiZei, kMode, kExpr, kTekiyo, kRemove, kLineCols };

// The amount modes of a compound line; a stored mode outside them is offered
// as an extra first entry so that saving keeps it.
void set_mode_combo(QComboBox* combo, const QString& stored) {
    combo->clear();
    // AMOUNT_MODE is searched before anything is added, because an unknown stored mode has to go
    // in ahead of the known ones.
    bool known = false;
    for (const AmountMode& m : AMOUNT_MODE) known = known || stored == QLatin1String(m.key);
    if (!known) combo->addItem(stored, stored);
    // The label is only for display; the key travels as item data, and that is what
    // _p3_save_current_rule reads back. A label can be reworded without touching saved rules.
    for (const AmountMode& m : AMOUNT_MODE) combo->addItem(QString::fromUtf8(m.label), QString::fromLatin1(m.key));
    // findData gives -1 when nothing matches, and max turns that into the first entry, so the
    // combo is not left without a selection.
    combo->setCurrentIndex(std::max(0, combo->findData(stored)));
}

// A table cell without an item yields a null pointer from item(), which is read here as empty
// text.
QString cell_text(QTableWidget* t, int r, int c) {
    const QTableWidgetItem* item = t->item(r, c);
    return item ? item->text() : QString();
}

}  // namespace

// ---- compound rules ----

QWidget* ExcelPatternWizardDialog::_build_page3() {
    // Builds the widgets and wiring once and loads no rule. The content comes later through
    // _p3_refresh_rules, whose row selection fires currentRowChanged and so fills the form.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("rules_page"));
    auto* l = new QVBoxLayout(page);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);

    auto* bar = new QFrame;
    bar->setObjectName(QStringLiteral("rules_title_bar"));
    orvane::theme::apply(bar, orvane::theme::Role::DarkTitleBar);
    auto* bl = new QHBoxLayout(bar);
    bl->setContentsMargins(14, 6, 14, 6);
    bl->addWidget(plain_label(QStringLiteral("複合仕訳ルール設定"),
                              orvane::theme::Role::BlueHeaderTitle));
    bl->addSpacing(16);
    bl->addWidget(plain_label(QStringLiteral("摘要キーワードに合致する行を複数仕訳行に展開します"),
                              orvane::theme::Role::PaleText));
    bl->addStretch(1);
    l->addWidget(bar);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(10, 8, 10, 8);
    body->setSpacing(10);
    auto* left = new QWidget;
    left->setFixedWidth(220);
    auto* ll = new QVBoxLayout(left);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->addWidget(plain_label(QStringLiteral("  ルール一覧"), orvane::theme::Role::Bold));
    rule_list_ = new QListWidget;
    rule_list_->setObjectName(QStringLiteral("rule_list"));
    ll->addWidget(rule_list_, 1);
    auto* lb = new QHBoxLayout;
    auto* add = styled_button(QStringLiteral("＋ 追加"), QStringLiteral("add_rule_button"));
    auto* del = styled_button(QStringLiteral("削除"), QStringLiteral("del_rule_button"));
    lb->addWidget(add);
    lb->addWidget(del);
    ll->addLayout(lb);
    body->addWidget(left);

    // The order of the two addWidget calls on this stack matters: the placeholder becomes index 0
    // and the form index 1, and _p3_show_form switches by those numbers.
    rule_side_ = new QStackedWidget;
    rule_side_->setObjectName(QStringLiteral("rule_side"));
    auto* placeholder = plain_label(QStringLiteral("← ルールを選択するか「＋ 追加」で新規作成してください"),
                                    orvane::theme::Role::ArrowText);
    placeholder->setObjectName(QStringLiteral("rule_placeholder"));
    placeholder->setAlignment(Qt::AlignCenter);
    rule_side_->addWidget(placeholder);

    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("rule_form"));
    auto* fl = new QVBoxLayout(form);
    fl->setContentsMargins(0, 0, 0, 0);
    fl->setSpacing(4);
    auto* nr = new QHBoxLayout;
    nr->addWidget(plain_label(QStringLiteral("ルール名:")));
    rule_name_ = new QLineEdit;
    rule_name_->setObjectName(QStringLiteral("rule_name_edit"));
    rule_name_->setPlaceholderText(QStringLiteral("例: 給与振込、クレジット決済"));
    nr->addWidget(rule_name_, 1);
    fl->addLayout(nr);
    fl->addWidget(plain_label(QStringLiteral("キーワード（1行1キーワード、いずれかに一致で適用）:")));
    rule_keywords_ = new QPlainTextEdit;
    rule_keywords_->setObjectName(QStringLiteral("rule_keywords_edit"));
    rule_keywords_->setFixedHeight(70);
    rule_keywords_->setPlaceholderText(QStringLiteral("給与\n給料\nサラリー"));
    fl->addWidget(rule_keywords_);
    fl->addWidget(plain_label(QStringLiteral("仕訳行リスト:")));
    // The grid starts with no rows. Its rows come from _p3_append_line_row, which also puts the
    // combos and the remove button into the cells.
    line_table_ = new CellWidgetGrid(0, kLineCols);
    line_table_->setObjectName(QStringLiteral("line_table"));
    line_table_->setHorizontalHeaderLabels({QStringLiteral("借方科目"), QStringLiteral("借方補助"), QStringLiteral("借税"),
                                            QStringLiteral("貸方科目"), QStringLiteral("貸方補助"), QStringLiteral("貸税"),
                                            QStringLiteral("金額モード"), QStringLiteral("金額/式"), QStringLiteral("摘要"),
                                            QString()});
    line_table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    line_table_->verticalHeader()->setDefaultSectionSize(26);
    // Each side's tax follows the account entered there.
    if (!db_path.isEmpty())
        for (const auto [account, zei] : {std::pair{kKari, kKariZei}, std::pair{kKasi, kKasiZei}})
            follow_account_tax(db_path, line_table_, account, zei, false);
    QHeaderView* h = line_table_->horizontalHeader();
    // The two account columns and the description share whatever width is left over. The other
    // seven columns are fixed below and take 560 pixels together (3 × 68, 2 × 74, 180 and 28).
    for (int c : {kKari, kKasi, kTekiyo}) h->setSectionResizeMode(c, QHeaderView::Stretch);
    const struct {
        int col, width;
    } widths[] = {{kKariHojo, 68}, {kKasiHojo, 68}, {kExpr, 68}, {kKariZei, 74}, {kKasiZei, 74},
                  {kMode, 180},    {kRemove, 28}};
    for (const auto& w : widths) {
        h->setSectionResizeMode(w.col, QHeaderView::Fixed);
        line_table_->setColumnWidth(w.col, w.width);
    }
    fl->addWidget(line_table_, 1);
    auto* rb = new QHBoxLayout;
    auto* add_line = styled_button(QStringLiteral("＋ 行を追加"), QStringLiteral("add_line_button"));
    auto* del_lines = styled_button(QStringLiteral("選択行を削除"), QStringLiteral("del_lines_button"));
    rb->addWidget(add_line);
    rb->addWidget(del_lines);
    rb->addStretch(1);
    fl->addLayout(rb);
    rule_side_->addWidget(form);
    body->addWidget(rule_side_, 1);
    l->addLayout(body, 1);

    connect(rule_list_, &QListWidget::currentRowChanged, this, [this](int r) { _p3_on_rule_selected(r); });
    // A tick goes straight into pat_ without waiting for the form to be saved. The list row serves
    // as the index into compound_rules, so both must keep the same order and length; the range
    // check covers the moments when they differ.
    connect(rule_list_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        const int r = rule_list_->row(item);
        if (r >= 0 && r < pat_.compound_rules.size())
            pat_.compound_rules[r].enabled = item->checkState() == Qt::Checked;
    });
    connect(add, &QPushButton::clicked, this, &ExcelPatternWizardDialog::_p3_on_add_rule);
    connect(del, &QPushButton::clicked, this, &ExcelPatternWizardDialog::_p3_on_del_rule);
    // A line can only belong to a rule, so the button does nothing while the current index is -1.
    // The new row exists only in the table until _p3_save_current_rule copies it into the rule.
    connect(add_line, &QPushButton::clicked, this, [this] {
        if (_p3_current_rule_idx >= 0) _p3_append_line_row(CompoundLine{});
    });
    connect(del_lines, &QPushButton::clicked, this, &ExcelPatternWizardDialog::_p3_remove_rows_with_selection);
    return page;
}

// Index 1 is the form and index 0 the placeholder, following the order in which _build_page3 added
// them.
void ExcelPatternWizardDialog::_p3_show_form(bool on) { rule_side_->setCurrentIndex(on ? 1 : 0); }

// Rebuilds the list from pat_ and lets the selection of row 0 load the form.
void ExcelPatternWizardDialog::_p3_refresh_rules() {
    {
        // Signals are held back during the rebuild so that the itemChanged and currentRowChanged
        // handlers do not run against a half-filled list. The inner scope ends the block before a
        // row is selected, since that selection must be heard.
        const QSignalBlocker block(rule_list_);
        rule_list_->clear();
        for (const CompoundRule& r : pat_.compound_rules) {
            auto* item = new QListWidgetItem(r.name);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(r.enabled ? Qt::Checked : Qt::Unchecked);
            rule_list_->addItem(item);
        }
    }
    if (rule_list_->count() > 0) {
        rule_list_->setCurrentRow(0);
    } else {
        // With an empty list there is no row to select and no signal to rely on, so the index and
        // the stack page are set by hand.
        _p3_current_rule_idx = -1;
        _p3_show_form(false);
    }
}

// Runs whenever the current row of the list changes. It writes the form back to the rule being
// left and then fills it from the rule at the new row; _p3_current_rule_idx says whose data the
// form holds in between.
void ExcelPatternWizardDialog::_p3_on_rule_selected(int row) {
    // QListWidget reports -1 when no row is current. The form then belongs to no rule, and the
    // index of -1 keeps later saves from writing it anywhere.
    if (row < 0 || row >= pat_.compound_rules.size()) {
        _p3_current_rule_idx = -1;
        _p3_show_form(false);
        return;
    }
    // This has to come before the widgets are overwritten and before the index moves. Going from
    // row 0 to row 2, the form still shows rule 0 here and is saved to rule 0; one line later it
    // would land in rule 2.
    if (_p3_current_rule_idx >= 0) _p3_save_current_rule();
    _p3_current_rule_idx = row;
    // The reference is taken only after the save above, which modifies the same list. Nothing
    // below changes pat_, so it stays valid while the rows are built.
    const CompoundRule& rule = pat_.compound_rules[row];
    rule_name_->setText(rule.name);
    rule_keywords_->setPlainText(rule.keywords.join(u'\n'));
    // Dropping all rows also drops their combos and buttons, so the lines of the previous rule
    // cannot mix with the new ones.
    line_table_->setRowCount(0);
    for (const CompoundLine& line : rule.lines) _p3_append_line_row(line);
    _p3_show_form(true);
}

// Adds one table row for a line, used both for stored lines and, with a default CompoundLine, for
// the add button. It gives the row the three combos that _p3_save_current_rule expects to find in
// it.
void ExcelPatternWizardDialog::_p3_append_line_row(const CompoundLine& line) {
    const int r = line_table_->rowCount();
    line_table_->insertRow(r);
    const struct {
        int col;
        // These references point into the line argument, which lives until the call returns, so
        // the texts are not copied just to be looped over.
        const QString& text;
    } texts[] = {{kKari, line.kari_kanjo}, {kKariHojo, line.kari_hojo}, {kKasi, line.kasi_kanjo},
                 {kKasiHojo, line.kasi_hojo}, {kExpr, line.amount_expr}, {kTekiyo, line.tekiyo}};
    for (const auto& t : texts) {
        auto* item = new QTableWidgetItem(t.text);
        item->setForeground(QColor(QStringLiteral("#1A1A1A")));
        line_table_->setItem(r, t.col, item);
    }
    for (int c : {kKariZei, kKasiZei}) {
        auto* combo = new QComboBox;
        combo->setObjectName(QStringLiteral("line_zei"));
        // A stored tax name outside the offered list stays selectable, so loading a rule and
        // saving it again keeps the name.
        set_tax_combo(combo, c == kKariZei ? line.kari_zei : line.kasi_zei);
        line_table_->setCellWidget(r, c, combo);
    }
    auto* mode = new QComboBox;
    mode->setObjectName(QStringLiteral("line_mode"));
    set_mode_combo(mode, line.amount_mode);
    line_table_->setCellWidget(r, kMode, mode);
    auto* remove = new QPushButton(QStringLiteral("×"));
    remove->setObjectName(QStringLiteral("line_remove_button"));
    // Push buttons inside a QDialog are auto-default unless told otherwise, so Enter could press
    // one and remove a line.
    remove->setAutoDefault(false);
    // Tab goes over it: a space typed there would delete the line.
    remove->setFocusPolicy(Qt::NoFocus);
    orvane::theme::apply(remove, orvane::theme::Role::FlatBoldButton);
    line_table_->setCellWidget(r, kRemove, remove);
    // The row is looked up at click time by comparing button pointers, because a row number
    // captured now would go stale. If row 0 is removed, the button made for row 2 sits in row 1
    // and still finds its own line.
    connect(remove, &QPushButton::clicked, this, [this, remove] {
        for (int i = 0; i < line_table_->rowCount(); ++i)
            if (line_table_->cellWidget(i, kRemove) == remove) {
                line_table_->removeRow(i);
                return;
            }
    });
}

// Removes each row that has at least one selected cell. The rows are collected first, since
// removing rows changes the selection that is being read.
void ExcelPatternWizardDialog::_p3_remove_rows_with_selection() {
    // A set keeps each row once even when several of its cells are selected, and it keeps the rows
    // sorted for the loop below.
    std::set<int> rows;
    for (const QModelIndex& i : line_table_->selectionModel()->selectedIndexes()) rows.insert(i.row());
    // Rows go from the bottom up so the numbers still to come stay right. With rows 1 and 3
    // selected, 3 goes first and then 1; the other way round, old row 3 would have moved to 2 and
    // the wrong line would go.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) line_table_->removeRow(*it);
}

// Copies the form into the rule at _p3_current_rule_idx, replacing its keywords and lines as a
// whole. The enabled flag is not touched, because the itemChanged handler keeps that up to date.
void ExcelPatternWizardDialog::_p3_save_current_rule() {
    const int idx = _p3_current_rule_idx;
    // An index of -1 means the form belongs to no rule, which makes this call harmless from
    // _p3_collect_rules at any time.
    if (idx < 0 || idx >= pat_.compound_rules.size()) return;
    CompoundRule& rule = pat_.compound_rules[idx];
    const QString name = rule_name_->text().trimmed();
    // A name that is blank after trimming is ignored and the rule keeps its earlier one, so the
    // list does not get an entry without text.
    if (!name.isEmpty()) rule.name = name;
    QStringList keywords;
    // One keyword per line, trimmed, with blank lines dropped. For example, the lines \"給与\", \"\"
    // and \" 給料 \" give the two keywords 給与 and 給料.
    for (const QString& k : rule_keywords_->toPlainText().split(u'\n')) {
        const QString t = k.trimmed();
        if (!t.isEmpty()) keywords << t;
    }
    rule.keywords = keywords;
    QList<CompoundLine> lines;
    for (int r = 0; r < line_table_->rowCount(); ++r) {
        CompoundLine l;
        l.kari_kanjo = cell_text(line_table_, r, kKari);
        l.kari_hojo = cell_text(line_table_, r, kKariHojo);
        l.kasi_kanjo = cell_text(line_table_, r, kKasi);
        l.kasi_hojo = cell_text(line_table_, r, kKasiHojo);
        l.amount_expr = cell_text(line_table_, r, kExpr);
        l.tekiyo = cell_text(line_table_, r, kTekiyo);
        // The casts have no null check and rely on _p3_append_line_row having put a combo into
        // these cells. A row added in another way would need the same widgets. Tax is saved by its
        // shown name, the mode by its item data.
        l.kari_zei = static_cast<QComboBox*>(line_table_->cellWidget(r, kKariZei))->currentText();
        l.kasi_zei = static_cast<QComboBox*>(line_table_->cellWidget(r, kKasiZei))->currentText();
        l.amount_mode = static_cast<QComboBox*>(line_table_->cellWidget(r, kMode))->currentData().toString();
        lines << l;
    }
    rule.lines = lines;
    if (QListWidgetItem* item = rule_list_->item(idx)) {
        // Changing the item text would fire itemChanged, whose handler is meant for ticks by the
        // user, so the signal is held back.
        const QSignalBlocker block(rule_list_);
        item->setText(rule.name);
    }
}

// Only the rule on the form can still hold unsaved edits: switching rows saves the one being left,
// and ticks are stored at once.
void ExcelPatternWizardDialog::_p3_collect_rules() { _p3_save_current_rule(); }

void ExcelPatternWizardDialog::_p3_on_add_rule() {
    CompoundRule rule;
    // The default name counts from the list size, so with two rules present the new one is ルール3.
    // Names need not be unique, as rules are addressed by row.
    rule.name = QStringLiteral("ルール%1").arg(pat_.compound_rules.size() + 1);
    rule.enabled = true;
    // The rule must be in pat_ before its row becomes current, because _p3_on_rule_selected checks
    // the row against compound_rules and would show the placeholder otherwise.
    pat_.compound_rules << rule;
    {
        const QSignalBlocker block(rule_list_);
        auto* item = new QListWidgetItem(rule.name);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
        rule_list_->addItem(item);
    }
    // Made outside the blocked scope on purpose: this selection saves the rule edited so far and
    // opens the new one in the form.
    rule_list_->setCurrentRow(rule_list_->count() - 1);
}

void ExcelPatternWizardDialog::_p3_on_del_rule() {
    const int r = rule_list_->currentRow();
    if (r < 0 || r >= pat_.compound_rules.size()) return;
    // Cleared first so that the form of the deleted rule is not saved. Otherwise, deleting rule 0
    // of two and then selecting row 0 would write the deleted rule's form over the one that moved
    // up.
    _p3_current_rule_idx = -1;
    {
        const QSignalBlocker block(rule_list_);
        // takeItem hands ownership of the item to the caller, so it is deleted here.
        delete rule_list_->takeItem(r);
        // After the removal a neighbouring row may have become current unheard. Going to -1 first
        // makes the later setCurrentRow(0) a real change, without which currentRowChanged would
        // not fire and the form would not load.
        rule_list_->setCurrentRow(-1);
    }
    // pat_ shrinks before a row is selected again, so that the handler finds the list and the
    // rules lined up.
    pat_.compound_rules.removeAt(r);
    if (rule_list_->count() > 0)
        rule_list_->setCurrentRow(0);
    else
        _p3_show_form(false);
}

// ---- aggregate settings ----

QWidget* ExcelPatternWizardDialog::_build_page4() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("aggregate_page"));
    auto* l = new QVBoxLayout(page);
    l->setContentsMargins(10, 8, 10, 8);
    l->setSpacing(6);
    auto* panel = new QFrame;
    panel->setObjectName(QStringLiteral("aggregate_panel"));
    orvane::theme::apply(panel, orvane::theme::Role::AggregatePanel);
    auto* pl = new QVBoxLayout(panel);
    pl->setContentsMargins(12, 8, 12, 8);
    pl->setSpacing(6);
    pl->addWidget(plain_label(QStringLiteral("🧾  集計複合仕訳の設定"),
                              orvane::theme::Role::GreenHeading));
    pl->addWidget(plain_label(QStringLiteral("下のプレビューで列をクリックして「金額列」「摘要列」を指定してください。"),
                              orvane::theme::Role::GreenNote));
    auto* cols = new QHBoxLayout;
    // Adds a label, a state text and a reset button for one kind of column. The state pointer is
    // passed by reference so that the member itself is set, and kind is captured by value because
    // the click handler outlives this function.
    const auto col_state = [&](const QString& label, const QString& name, QLabel*& state, const QString& kind) {
        cols->addWidget(plain_label(label, orvane::theme::Role::Bold));
        state = plain_label(QString());
        state->setObjectName(name);
        state->setMinimumWidth(130);
        cols->addWidget(state);
        auto* reset = styled_button(QStringLiteral("リセット"), name + QStringLiteral("_reset"));
        cols->addWidget(reset);
        cols->addSpacing(18);
        connect(reset, &QPushButton::clicked, this, [this, kind] { _p4_set_col(kind, -1); });
    };
    col_state(QStringLiteral("💴 金額列:"), QStringLiteral("p4_amount_state"), p4_amount_state_, QStringLiteral("amount"));
    col_state(QStringLiteral("📝 摘要列:"), QStringLiteral("p4_tekiyo_state"), p4_tekiyo_state_, QStringLiteral("tekiyo"));
    cols->addStretch(1);
    pl->addLayout(cols);
    auto* accts = new QHBoxLayout;
    const auto field = [&](const QString& label, const QString& name, const QString& placeholder) {
        accts->addWidget(plain_label(label));
        auto* e = new QLineEdit;
        e->setObjectName(name);
        e->setPlaceholderText(placeholder);
        accts->addWidget(e, 1);
        return e;
    };
    p4_credit_ = field(QStringLiteral("貸方科目:"), QStringLiteral("p4_credit_edit"), QStringLiteral("未払金"));
    p4_credit_hojo_ = field(QStringLiteral("補助:"), QStringLiteral("p4_credit_hojo_edit"), QStringLiteral("例: 楽天カード"));
    accts->addSpacing(12);
    p4_kari_ = field(QStringLiteral("デフォルト借方:"), QStringLiteral("p4_kari_edit"), QStringLiteral("旅費交通費"));
    p4_kari_hojo_ = field(QStringLiteral("補助:"), QStringLiteral("p4_kari_hojo_edit"), QString());
    pl->addLayout(accts);
    auto* date = new QHBoxLayout;
    date->addWidget(plain_label(QStringLiteral("日付:")));
    date->addWidget(plain_label(QStringLiteral("🗓  シート名から自動取得（例: 20260320 → 2026/03/20）"),
                                orvane::theme::Role::GreenNote));
    date->addStretch(1);
    pl->addLayout(date);
    l->addWidget(panel);

    p4_preview_ = new QTableWidget;
    p4_preview_->setObjectName(QStringLiteral("p4_preview"));
    // The custom header is installed before clicks are enabled and connected further down; those
    // calls act on the header that is in place at that moment.
    p4_preview_->setHorizontalHeader(new ColorHeader(p4_preview_));
    p4_preview_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    p4_preview_->setSelectionMode(QAbstractItemView::NoSelection);
    p4_preview_->verticalHeader()->setDefaultSectionSize(20);
    p4_preview_->horizontalHeader()->setSectionsClickable(true);
    l->addWidget(p4_preview_, 1);
    connect(p4_preview_->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int c) { _p4_on_col_clicked(c); });
    // These calls come last because _p4_set_col writes to both state labels and repaints the
    // preview header, all of which must exist by then. They put the page into its unselected
    // state.
    _p4_set_col(QStringLiteral("amount"), -1);
    _p4_set_col(QStringLiteral("tekiyo"), -1);
    return page;
}

// The first click sets the amount column and the next the description column. Clicking column 3
// and then 1 gives amount 3 and description 1; once both are set, a further click asks through a
// menu which one to move.
void ExcelPatternWizardDialog::_p4_on_col_clicked(int col) {
    if (col < 0) return;
    if (_p4_amount_col < 0) {
        _p4_set_col(QStringLiteral("amount"), col);
        return;
    }
    if (_p4_tekiyo_col < 0) {
        _p4_set_col(QStringLiteral("tekiyo"), col);
        return;
    }
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("p4_col_menu"));
    QAction* amount = menu.addAction(QStringLiteral("💴 金額列に設定（列 %1）").arg(_col_letter(col)));
    QAction* tekiyo = menu.addAction(QStringLiteral("📝 摘要列に設定（列 %1）").arg(_col_letter(col)));
    // exec returns null when the menu is dismissed. That equals neither action, so both columns
    // stay as they are.
    QAction* chosen = menu.exec(p4_preview_->horizontalHeader()->mapToGlobal(QPoint(0, 0)));
    if (chosen == amount)
        _p4_set_col(QStringLiteral("amount"), col);
    else if (chosen == tekiyo)
        _p4_set_col(QStringLiteral("tekiyo"), col);
}

// The one place on this page where a chosen column changes, so the index, its label and the header
// colours stay in step. A negative col clears the choice, and a kind other than \"amount\" is
// handled as the description.
void ExcelPatternWizardDialog::_p4_set_col(const QString& kind, int col) {
    const bool amount = kind == u"amount";
    (amount ? _p4_amount_col : _p4_tekiyo_col) = col < 0 ? -1 : col;
    QLabel* state = amount ? p4_amount_state_ : p4_tekiyo_state_;
    if (col >= 0) {
        // Columns are stored from 0 but counted from 1 for the user, so index 2 reads 3列目.
        state->setText(QStringLiteral("列 %1（%2列目）").arg(_col_letter(col)).arg(col + 1));
        orvane::theme::apply(state, orvane::theme::Role::StateOn);
    } else {
        state->setText(QStringLiteral("（未選択）"));
        orvane::theme::apply(state, orvane::theme::Role::StateOff);
    }
    _p4_refresh_highlight();
}

// Repaints each header cell from the two stored indices instead of only the changed ones, so a
// column that lost its role gets its plain letter and colour back.
void ExcelPatternWizardDialog::_p4_refresh_highlight() {
    for (int c = 0; c < p4_preview_->columnCount(); ++c) {
        QTableWidgetItem* h = p4_preview_->horizontalHeaderItem(c);
        // Header items do not exist after the column count grows or the table is cleared, so they
        // are created on demand.
        if (!h) {
            h = new QTableWidgetItem;
            p4_preview_->setHorizontalHeaderItem(c, h);
        }
        if (c == _p4_amount_col) {
            h->setText(QStringLiteral("💴 ") + _col_letter(c));
            h->setBackground(QColor(QStringLiteral("#B8EEB8")));
        } else if (c == _p4_tekiyo_col) {
            h->setText(QStringLiteral("📝 ") + _col_letter(c));
            h->setBackground(QColor(QStringLiteral("#B8D4F0")));
        } else {
            h->setText(_col_letter(c));
            h->setBackground(QColor(QStringLiteral("#D4F0D4")));
        }
    }
}

void ExcelPatternWizardDialog::_p4_refresh_preview() {
    if (_preview_rows_data.isEmpty()) return;
    const int n = int(_preview_rows_data.size());
    // The spin box value is used as the number of leading rows to skip, capped at the row count.
    // With 100 rows and a value of 3, rows 3 to 32 are shown; with 10 rows and a value of 12, both
    // bounds are 10 and the table is empty.
    const int first = std::min(header_spin_->value(), n);
    const int end = std::min(n, first + 30);
    const int cols = _preview_col_count;
    p4_preview_->clear();
    p4_preview_->setColumnCount(cols);
    p4_preview_->setRowCount(end - first);
    for (int r = first; r < end; ++r)
        for (int c = 0; c < cols; ++c) {
            // Rows may be shorter than the widest one, and their missing cells are filled with
            // empty text.
            auto* item = new QTableWidgetItem(c < _preview_rows_data[r].size() ? _preview_rows_data[r][c] : QString());
            item->setFlags(Qt::ItemIsEnabled);
            p4_preview_->setItem(r - first, c, item);
        }
    // clear() above removed the header items too, so they are rebuilt here, before the columns are
    // sized to their contents.
    _p4_refresh_highlight();
    p4_preview_->resizeColumnsToContents();
    // One long text would push the other columns out of view, so the width is limited to 140
    // pixels.
    for (int c = 0; c < cols; ++c) p4_preview_->setColumnWidth(c, std::min(p4_preview_->columnWidth(c), 140));
}

// Copies the page into pat_. An amount column not yet chosen is stored as -1, and the date source
// is fixed, as this page offers no choice for it.
void ExcelPatternWizardDialog::_collect_step4_to_pat() {
    pat_.amount_col = _p4_amount_col;
    pat_.credit_kanjo = p4_credit_->text().trimmed();
    pat_.credit_hojo = p4_credit_hojo_->text().trimmed();
    pat_.default_kari_kanjo = p4_kari_->text().trimmed();
    pat_.default_kari_hojo = p4_kari_hojo_->text().trimmed();
    pat_.date_source = QStringLiteral("sheet_name");
    // The map is built anew, so earlier column assignments in pat_ do not survive. Description
    // column 4 gives the single entry 4 → \"tekiyo\"; without one the map is empty. The amount
    // column is kept in amount_col instead.
    QMap<int, QString> map;
    if (_p4_tekiyo_col >= 0) map.insert(_p4_tekiyo_col, QStringLiteral("tekiyo"));
    pat_.col_map = map;
}

}  // namespace tabrel
