// Column tab of the full pattern editor: the sample file, its split into
// header/footer and data rows, the column roles, and the guided mapping.
#include "orvane/core/unwritable_names.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/csv_reader.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/sheet.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"
#include "orvane/platform/xls_reader.h"
#include "orvane/platform/xlsx_reader.h"
#include "orvane/tool/excel_pattern_edit_common.h"
#include "orvane/workspace/amount_columns.h"
#include "orvane/workspace/mapping_preview.h"
#include "orvane/tool/excel_pattern_edit_dialog.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "orvane/tabrel/sample_reader.h"
#include "orvane/theme/theme.h"

#include <QButtonGroup>
#include <QColor>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace tabrel {

using namespace pedit;

namespace {

// Only the head of a text sample is read; 60 rows never need more.

// The sections are painted by the header itself: the table's style sheet
// would paint over the role colours and the flash.
QTableWidget* preview_table(const QString& name, int row_height, const QColor& plain, const QColor& hover = {}) {
    // The replacement header goes in before anything is configured: the calls below reach it
    // through horizontalHeader(), and settings made earlier would stay on the default header that
    // it replaces.
    auto* t = new QTableWidget;
    t->setObjectName(name);
    t->setHorizontalHeader(new ColorHeader(t, plain, hover));
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    t->horizontalHeader()->setDefaultSectionSize(90);
    t->horizontalHeader()->setMinimumSectionSize(50);
    t->verticalHeader()->setDefaultSectionSize(row_height);
    return t;
}

}  // namespace

// Builds the tab from top to bottom, then the hidden role slots, then draws the first wizard step,
// and connects the signals last. The wizard panel is created first but not drawn yet, because
// drawing a step needs the status label, both tables and the role slots made further down.
QWidget* ExcelImportPatternDialog::_build_tab_col() {
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("tab_col"));
    orvane::theme::apply(tab, orvane::theme::Role::ColumnTab);
    tab->setAttribute(Qt::WA_StyledBackground);
    auto* lay = new QVBoxLayout(tab);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(_build_wizard_panel());

    auto* opts = new QFrame;
    opts->setObjectName(QStringLiteral("col_options"));
    orvane::theme::apply(opts, orvane::theme::Role::OptionsStrip);
    auto* ol = new QHBoxLayout(opts);
    ol->setContentsMargins(10, 4, 10, 4);
    ol->setSpacing(8);
    ol->addWidget(plain_label(QStringLiteral("ヘッダ行数:")));
    spin_header = new QSpinBox;
    spin_header->setObjectName(QStringLiteral("spin_header"));
    // The range keeps both counts at zero or more. _refresh_split_preview relies on that, since it
    // clamps against the number of rows but not against negative values.
    spin_header->setRange(0, 5);
    spin_header->setFixedWidth(52);
    ol->addWidget(spin_header);
    ol->addWidget(plain_label(QStringLiteral("フッタ行数:")));
    spin_footer = new QSpinBox;
    spin_footer->setObjectName(QStringLiteral("spin_footer"));
    spin_footer->setRange(0, 5);
    spin_footer->setFixedWidth(52);
    ol->addWidget(spin_footer);
    ol->addWidget(plain_label(QStringLiteral("日付形式:")));
    cmb_date = new QComboBox;
    cmb_date->setObjectName(QStringLiteral("cmb_date"));
    // The visible text and the stored value of a format differ: the value travels as item data, so
    // look entries up by data and not by their label.
    for (const DateFormat& f : kDateFormats) cmb_date->addItem(QString::fromUtf8(f.shown), QString::fromLatin1(f.value));
    cmb_date->setFixedWidth(120);
    ol->addWidget(cmb_date);
    ol->addStretch(1);
    auto* open_btn = styled_button(QStringLiteral("📂 ファイルを開く"), QStringLiteral("open_file_button"));
    ol->addWidget(open_btn);
    lbl_preview_file = plain_label(QStringLiteral("（未選択）"), orvane::theme::Role::MutedNote);
    lbl_preview_file->setObjectName(QStringLiteral("lbl_preview_file"));
    lbl_preview_file->setMaximumWidth(200);
    ol->addWidget(lbl_preview_file);
    lay->addWidget(opts);

    auto* cap1 = plain_label(QStringLiteral("  ヘッダ/フッタ行プレビュー"),
                             orvane::theme::Role::PreviewSectionBar);
    cap1->setFixedHeight(20);
    lay->addWidget(cap1);
    header_preview = preview_table(QStringLiteral("header_preview"), 20, QColor(QStringLiteral("#DDDDDD")));
    header_preview->setMaximumHeight(80);
    header_preview->horizontalHeader()->setSectionsClickable(false);
    orvane::theme::apply(header_preview, orvane::theme::Role::HeaderPreviewTable);
    lay->addWidget(header_preview);

    auto* bar = new QFrame;
    bar->setObjectName(QStringLiteral("preview_bar"));
    bar->setFixedHeight(22);
    orvane::theme::apply(bar, orvane::theme::Role::PreviewBar);
    auto* bl = new QHBoxLayout(bar);
    bl->setContentsMargins(8, 1, 8, 1);
    bl->addWidget(plain_label(QStringLiteral("ファイルプレビュー　← 列をクリックして割り当て"),
                              orvane::theme::Role::PreviewBarTitle));
    bl->addStretch(1);
    lbl_preview_status = plain_label(QString(), orvane::theme::Role::SummaryText);
    lbl_preview_status->setObjectName(QStringLiteral("lbl_preview_status"));
    bl->addWidget(lbl_preview_status);
    lay->addWidget(bar);

    excel_preview = preview_table(QStringLiteral("excel_preview"), 20, QColor(QStringLiteral("#E0EAFF")),
                                  QColor(QStringLiteral("#C8D8F8")));
    excel_preview->horizontalHeader()->setSectionsClickable(true);
    orvane::theme::apply(excel_preview, orvane::theme::Role::SheetPreviewTable);
    lay->addWidget(excel_preview, 1);

    // The role slots are not shown: the two tables show the roles.
    col_host_ = new QWidget(tab);
    col_host_->setObjectName(QStringLiteral("col_slots"));
    col_host_->hide();
    // These combo boxes are where the column roles live in the dialog. Slot i belongs to sample
    // column i, and _col_role, _set_col_role and _find_col_for_field all work on them.
    for (int i = 0; i < kInitialCols; ++i) _add_col_mapping_row(i);
    // Set before the first draw because _wizard_update_ui indexes WIZARD_STEPS and chips_ with it.
    _wizard_step = 0;
    _wizard_update_ui();

    connect(spin_header, &QSpinBox::valueChanged, this, [this] {
        _mark_dirty();
        _refresh_split_preview();
    });
    connect(spin_footer, &QSpinBox::valueChanged, this, [this] {
        _mark_dirty();
        _refresh_split_preview();
    });
    // Connected only after the formats were added: the first item put into an empty combo box
    // changes its current index, which would mark the pattern dirty while the tab is still being
    // built.
    connect(cmb_date, &QComboBox::currentIndexChanged, this, [this] { _mark_dirty(); });
    connect(open_btn, &QPushButton::clicked, this, &ExcelImportPatternDialog::_on_load_excel_preview);
    connect(excel_preview->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int col) { _on_preview_col_clicked(col); });
    // A click on a cell counts like a click on its column header; the row is dropped.
    connect(excel_preview, &QTableWidget::cellClicked, this, [this](int, int col) { _on_preview_col_clicked(col); });
    return tab;
}

// Creates the wizard's widgets through the shared mapping helpers, keeps their handles in members
// and wires them to the step methods. It draws no step; the caller does that once the rest of the
// tab exists.
QWidget* ExcelImportPatternDialog::_build_wizard_panel() {
    QVBoxLayout* wl = nullptr;
    auto* wiz = make_mapping_panel(wl);
    QStringList chip_texts;
    // Chips are added in step order, so chips_[i] is the chip of step i. _wizard_update_ui depends
    // on this match.
    for (int i = 0; i < kStepCount; ++i) chip_texts << step_chip(i);
    chips_ = add_step_chips(wl, chip_texts);
    // The object names are passed by position, so their order has to stay in line with what
    // add_mapping_steps expects.
    const MappingSteps steps = add_mapping_steps(
        wl, this,
        {QStringLiteral("wiz_question"), QStringLiteral("wiz_pages"), QStringLiteral("wiz_col_hint"),
         QStringLiteral("wiz_col_assign"), QStringLiteral("wiz_date_assign"), QStringLiteral("wiz_kanjo"),
         QStringLiteral("wiz_hojo"), QStringLiteral("wiz_none_button"), QStringLiteral("wiz_clear_hojo_button"),
         QStringLiteral("wiz_prev_button"), QStringLiteral("wiz_skip_button"), QStringLiteral("wiz_next_button"),
         QStringLiteral("wiz_reset_button")},
        _kamoku_names, _hojo_names, QStringLiteral("科目名（▼で一覧 / 入力で予測 / 独自も可）"), 72);
    wiz_question_ = steps.question;
    wiz_pages_ = steps.pages;
    wiz_col_hint_ = steps.col_hint;
    wiz_col_assign_ = steps.col_assign;
    {  // the amount step of a bank or card: one signed column or two
        // The box has no parent until insertWidget below places it at index 0 of the column page,
        // above the hint text. It starts hidden, and _wizard_update_ui shows it only on the amount
        // step of the matching pattern types.
        wiz_amount_box_ = new QWidget;
        wiz_amount_box_->setObjectName(QStringLiteral("wiz_amount_box"));
        auto* al = new QHBoxLayout(wiz_amount_box_);
        al->setContentsMargins(0, 0, 0, 0);
        amount_cols_group_ = add_amount_cols_choice(this, al);
        al->addStretch(1);
        wiz_amount_box_->hide();
        if (auto* page = qobject_cast<QBoxLayout*>(wiz_col_hint_->parentWidget()->layout())) page->insertWidget(0, wiz_amount_box_);
        // Choosing the other answer toggles two buttons, one off and one on. Only the one going on
        // is acted upon, so the handler runs once per choice.
        connect(amount_cols_group_, &QButtonGroup::idToggled, this, [this](int id, bool on) {
            if (on) _wizard_on_amount_cols(id);
        });
    }
    date_group_ = steps.date_group;
    wiz_date_assign_ = steps.date_assign;
    wiz_kanjo_ = steps.kanjo;
    wiz_hojo_ = steps.hojo;
    wiz_prev_ = steps.prev;
    wiz_skip_ = steps.skip;
    wiz_next_ = steps.next;
    QPushButton* reset_btn = steps.reset;
    // Each change of the account text refills the sub-account list. Code that sets the text itself
    // blocks this signal and refills the lists afterwards where needed.
    connect(wiz_kanjo_, &KamokuSearchEdit::textChanged, this, &ExcelImportPatternDialog::_on_wiz_kanjo_changed);

    connect(wiz_prev_, &QPushButton::clicked, this, &ExcelImportPatternDialog::_wizard_prev);
    connect(wiz_skip_, &QPushButton::clicked, this, &ExcelImportPatternDialog::_wizard_skip);
    connect(wiz_next_, &QPushButton::clicked, this, &ExcelImportPatternDialog::_wizard_next);
    connect(reset_btn, &QPushButton::clicked, this, &ExcelImportPatternDialog::_wizard_reset);
    connect(date_group_, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on) _on_date_mode_toggled(id);
    });
    return wiz;
}

// ---- column roles ----

void ExcelImportPatternDialog::_add_col_mapping_row(int idx) {
    // Slots are only appended in order. A call with any other index does nothing, so the idx
    // captured by the lambda below matches the slot's position in col_combos.
    if (idx != col_combos.size()) return;
    auto* combo = new QComboBox(col_host_);
    for (const FieldChoice& f : FIELD_CHOICES) combo->addItem(QString::fromUtf8(f.label), QString::fromLatin1(f.key));
    // The last field choice is the starting one. It is selected before the signal is connected, so
    // adding a slot neither touches the pattern nor marks it dirty.
    combo->setCurrentIndex(combo->count() - 1);
    col_combos << combo;
    connect(combo, &QComboBox::currentIndexChanged, this, [this, idx] {
        _on_col_changed(idx);
        _update_col_row_color(idx);
    });
}

// Only adds slots, never removes them, and stops at kMaxColumns. A caller that needs one
// particular column therefore has to check the size again afterwards, as the click handlers do.
void ExcelImportPatternDialog::_grow_cols(int count) {
    count = std::min(count, kMaxColumns);
    while (col_combos.size() < count) _add_col_mapping_row(int(col_combos.size()));
}

// A column without a slot counts as "none", so callers may ask about an index outside the range,
// including the -1 of a failed search.
QString ExcelImportPatternDialog::_col_role(int col) const {
    if (col < 0 || col >= col_combos.size()) return QStringLiteral("none");
    return col_combos[col]->currentData().toString();
}

// The role is set through the combo box on purpose: its change signal runs _on_col_changed and
// _update_col_row_color, which bring the pattern, the dirty mark and the header colour along.
// Setting the role a column already has sends no signal and changes nothing.
void ExcelImportPatternDialog::_set_col_role(int col, const QString& role) {
    if (col < 0 || col >= col_combos.size()) return;
    col_combos[col]->setCurrentIndex(col_combos[col]->findData(role));
}

// Returns the leftmost column with the role, or -1. The click handlers take a role away from the
// other columns before assigning it, so there is normally one match at most.
int ExcelImportPatternDialog::_find_col_for_field(const QString& role) const {
    for (int i = 0; i < col_combos.size(); ++i)
        if (_col_role(i) == role) return i;
    return -1;
}

void ExcelImportPatternDialog::_on_col_changed(int col) {
    // While _loading is set, a role change neither reaches the pattern nor marks it dirty.
    if (_loading) return;
    if (current_pattern()) {
        ImportPattern& p = patterns[current_];
        const QString role = _col_role(col);
        // "none" is stored as a missing entry, so col_map lists only columns that have a role.
        if (role == u"none") p.col_map.remove(col);
        else p.col_map[col] = role;
    }
    _mark_dirty();
}

void ExcelImportPatternDialog::_update_col_row_color(int col) {
    _update_preview_header_color(col, col < col_combos.size() ? field_color(_col_role(col)) : QString());
}

void ExcelImportPatternDialog::_refresh_all_col_colors() {
    for (int i = 0; i < col_combos.size(); ++i) _update_col_row_color(i);
}

QString ExcelImportPatternDialog::_col_letter(int col) { return _cl(col); }

// Writes the column letter, and on a second line the role label if the column has one. Both tables
// are painted together, since they show the same columns.
void ExcelImportPatternDialog::_update_preview_header_color(int col, const QString& color) {
    if (col < 0) return;
    const QString role = _col_role(col);
    QString text = _col_letter(col);
    if (role != u"none") text += u'\n' + field_label(role);
    paint_mapping_column(header_preview, excel_preview, col, text, color);
}

void ExcelImportPatternDialog::_flash_col(int col) {
    if (col < 0) return;
    flash_mapping_column(header_preview, excel_preview, col);
    // The colour is worked out when the timer fires and not when the flash starts, so a role
    // changed in the meantime is painted correctly.
    _schedule(500, [this, col] { _update_col_row_color(col); });
}

// ---- sample file ----

void ExcelImportPatternDialog::_on_load_excel_preview() {
    const QString path = pick_sample_file(this);
    // An empty path means no file was picked; the sample already loaded stays as it is.
    if (path.isEmpty()) return;
    _load_excel_to_preview(path);
}

// Reads a sample and makes it the shown one, in a fixed order: read, store unapplied edits,
// remember the path, grow the slots, then refill the form or redraw the tables.
void ExcelImportPatternDialog::_load_excel_to_preview(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    QList<QStringList> rows;
    // Reading comes before any member is changed, so a file that cannot be read leaves the
    // previous sample, its label and the pattern untouched.
    if (!read_sample_or_warn(this, [&] { return read_sample_rows(path, kSampleRows, kSampleCols); }, rows)) return;
    _preview_excel_path = path;
    lbl_preview_file->setText(QFileInfo(path).fileName());
    // Unapplied edits go into the pattern first, so the refill below keeps them.
    _save_to_current();
    // Opening the same file again does not mark the pattern dirty for the path; only a different
    // one does.
    if (current_pattern() && patterns[current_].preview_path != path) {
        patterns[current_].preview_path = path;
        _mark_dirty();
    }
    _preview_rows = rows;
    // Rows may differ in length, so the widest one sets the column count. Rows of 3, 7 and 5 cells
    // give 7 columns.
    _preview_cols = 0;
    for (const QStringList& r : _preview_rows) _preview_cols = std::max(_preview_cols, int(r.size()));
    // The slots have to exist before the refill and the redraw, because a column without one has
    // no place for its role or its colour.
    _grow_cols(_preview_cols);
    if (current_pattern()) _load_to_ui(false);
    else _refresh_split_preview();
    const int n = int(_preview_rows.size());
    const int h = spin_header->value();
    lbl_preview_status->setText(sample_status_text(n, _preview_cols, h));
}

// Splits the loaded rows by the two counts: header and footer rows go together into the upper
// table, the data rows into the lower one. With no sample loaded, only the header colours are
// refreshed.
void ExcelImportPatternDialog::_refresh_split_preview() {
    if (_preview_rows.isEmpty()) {
        _refresh_all_col_colors();
        return;
    }
    const int h = spin_header->value();
    const int f = spin_footer->value();
    const int n = int(_preview_rows.size());
    // With no more rows than header lines, everything lands in the upper table and the data part
    // stays empty: 2 rows with a header count of 3 give 2 upper rows and no data.
    QList<QStringList> head = _preview_rows.mid(0, std::min(h, n));
    QList<QStringList> data;
    if (f > 0 && n > h) {
        // The footer is counted back from the last loaded row but never reaches into the header.
        // With 20 rows, header 2 and footer 3, cut is 17: rows 2 to 16 (from zero) are data, and
        // 0, 1, 17, 18 and 19 go up. With 4 rows, header 2 and footer 5, cut is held at 2, so
        // there is no data and each row shows once.
        const int cut = std::max(n - f, h);
        data = _preview_rows.mid(h, cut - h);
        head += _preview_rows.mid(cut);
    } else if (n > h) {
        data = _preview_rows.mid(h);
    }
    // Both tables are filled with the same column count, so one column index means the same column
    // in each. The painting and flashing of headers count on this.
    fill_sample_table(header_preview, head, _preview_cols);
    fill_sample_table(excel_preview, data, _preview_cols);
    _refresh_rule_tab_preview();
    for (QTableWidget* t : {header_preview, excel_preview}) fit_sample_columns(t);
    // After the sizing, so that a role label keeps its full width.
    _refresh_all_col_colors();
}

void ExcelImportPatternDialog::_refresh_rule_tab_preview() {
    // The rule tab's strip may not have been built when this is called, and without a sample there
    // is nothing to show; the strip is then left as it is.
    if (!rule_strip_data_ || _preview_rows.isEmpty() || _preview_cols == 0) return;
    const int h = std::min(spin_header->value(), int(_preview_rows.size()));
    fill_sample_table(rule_strip_header_, _preview_rows.mid(0, h), _preview_cols);
    // Shows up to five rows after the header. The footer count is not applied here, so in a very
    // short sample footer rows can be among them. With a header count of 2, these are rows 2 to 6,
    // counted from zero.
    fill_sample_table(rule_strip_data_, _preview_rows.mid(h, 5), _preview_cols);
    // Letters, as the rule form asks for them.
    QStringList letters;
    for (int c = 0; c < _preview_cols; ++c) letters << _col_letter(c);
    // The labels go on after the filling, because Qt drops labels beyond the table's current
    // column count.
    rule_strip_header_->setHorizontalHeaderLabels(letters);
    rule_strip_data_->setHorizontalHeaderLabels(letters);
    rule_strip_file_->setText(_preview_excel_path ? QFileInfo(*_preview_excel_path).fileName()
                                                  : QStringLiteral("（ファイル未選択）"));
}

void ExcelImportPatternDialog::_on_tab_changed(int index) {
    if (index == 1) _refresh_rule_tab_preview();
}

// ---- guided mapping ----

void ExcelImportPatternDialog::_wizard_update_ui() {
    const int s = _wizard_step;
    // The current step is shown as current even if it is already done.
    for (int i = 0; i < kStepCount; ++i)
        style_step_chip(chips_[i], step_chip(i),
                        i == s ? StepChipState::Current
                               : (_wizard_is_done(i) ? StepChipState::Done : StepChipState::Pending),
                        field_color(step_key(i)));
    wiz_question_->setText(QString::fromUtf8(WIZARD_STEPS[s].question));
    const QString kind = step_kind(s);
    const QString role = col_key_of(step_key(s));
    // The stacked pages are 0 for picking a column, 1 for the date and 2 for an account. The
    // amount step shares page 0 with the plain column steps, so its test has to come before the
    // general branch.
    if (kind == u"col_or_manual") {
        wiz_pages_->setCurrentIndex(1);
        const int col = _find_col_for_field(role);
        if (show_date_assignment(wiz_date_assign_, _wiz_date_manual, col, col >= 0 ? _col_letter(col) : QString())) _flash_col(col);
        wiz_skip_->setText(QStringLiteral("スキップ"));
    } else if (kind == u"kanjo") {
        wiz_pages_->setCurrentIndex(2);
        // This replaces what stands in the account fields with the stored names. Typed text must
        // therefore be saved before the panel is redrawn, as _wizard_next and _wizard_prev do.
        _wizard_load_kanjo(step_key(s));
        wiz_skip_->setText(QStringLiteral("指定なしで次へ"));
    } else if (_wizard_asks_amount_cols()) {
        wiz_pages_->setCurrentIndex(0);
        _wizard_amount_ui();
        wiz_skip_->setText(QStringLiteral("スキップ"));
    } else {
        wiz_pages_->setCurrentIndex(0);
        const int col = _find_col_for_field(role);
        if (col >= 0) {
            wiz_col_hint_->setText(QStringLiteral("▼ 別の列に変更する場合はクリックしてください"));
            wiz_col_assign_->setText(QStringLiteral("✅ ") + _col_letter(col) + QStringLiteral("列が設定されています"));
            orvane::theme::apply(wiz_col_assign_, orvane::theme::Role::AssignedText);
            _flash_col(col);
        } else {
            wiz_col_hint_->setText(QStringLiteral("▼ 下のプレビューで列をクリックしてください"));
            wiz_col_assign_->setText(QStringLiteral("　未設定"));
            orvane::theme::apply(wiz_col_assign_, orvane::theme::Role::UnassignedText);
        }
        wiz_skip_->setText(QStringLiteral("スキップ"));
    }
    // The box sits on the page that the other column steps use too, so it has to be hidden again
    // when they are shown.
    wiz_amount_box_->setVisible(_wizard_asks_amount_cols());
    wiz_prev_->setEnabled(s > 0);
    wiz_next_->setText(s == kStepCount - 1 ? QStringLiteral("完了 ✔") : QStringLiteral("次へ ▶"));
    // Overwrites the status line on every redraw. A caller with a message of its own has to set it
    // after calling this, as the click handlers do.
    lbl_preview_status->setText(QStringLiteral("ステップ %1/%2").arg(s + 1).arg(kStepCount));
}

// An account step is done when the pattern holds a non-empty account name, a column step when some
// column has its role. The date step is also done when the date is entered by hand.
bool ExcelImportPatternDialog::_wizard_is_done(int step) const {
    const QString kind = step_kind(step);
    if (kind == u"kanjo") {
        const auto a = kanjo_attr_of(step_key(step));
        const ImportPattern* p = current_pattern();
        return a && p && !(p->*(a->kanjo)).isEmpty();
    }
    const bool held = _find_col_for_field(col_key_of(step_key(step))) >= 0;
    if (kind == u"col_or_manual") return held || _wiz_date_manual;
    const ImportPattern* p = current_pattern();
    if (step_key(step) == u"kingaku" && p && (p->pat_type == u"bank" || p->pat_type == u"card" || p->pat_type == u"credit")) {
        const bool two = _find_col_for_field(QStringLiteral("nyukin")) >= 0 && _find_col_for_field(QStringLiteral("syukin")) >= 0;
        const int choice = amount_cols_group_->checkedId();
        // The chosen answer decides what counts: the pair needs both columns, the signed choice
        // needs the signed one. With no answer yet (-1), either will do. With the pair chosen and
        // only "nyukin" assigned, the step is still open.
        return choice == 1 ? two : choice == 0 ? held : held || two;
    }
    return held;
}

// ---- the amount step of a bank or card (the wizard's question and answers) ----

bool ExcelImportPatternDialog::_wizard_asks_amount_cols() const {
    const ImportPattern* p = current_pattern();
    return p && step_key(_wizard_step) == u"kingaku" &&
           (p->pat_type == u"bank" || p->pat_type == u"card" || p->pat_type == u"credit");
}

// A signed column and a pair of columns exclude each other.
void ExcelImportPatternDialog::_wizard_on_amount_cols(int id) {
    // Id 0 is the single signed column, id 1 the pair. The roles of the answer not chosen are
    // cleared, so the two kinds are not left side by side.
    const QStringList clear = id == 0 ? QStringList{QStringLiteral("nyukin"), QStringLiteral("syukin")}
                                      : QStringList{QStringLiteral("kingaku")};
    for (const QString& r : clear)
        if (const int c = _find_col_for_field(r); c >= 0) _set_col_role(c, QStringLiteral("none"));
    // Keeps the amount mode field in step with the answer. If it has no such entry, its selection
    // stays as it was.
    const int mode = cmb_amount_mode_->findData(id == 0 ? QStringLiteral("single") : QStringLiteral("split"));
    if (mode >= 0) cmb_amount_mode_->setCurrentIndex(mode);
    _refresh_all_col_colors();
    _wizard_update_ui();
}

// Refused until one or two columns is chosen; of two, the deposit column
// first, then the withdrawal column. False: a click of one signed column.
bool ExcelImportPatternDialog::_wizard_amount_click(int col) {
    // The result tells the caller whether the click has been dealt with. Refused clicks return
    // true as well, so that they do not fall through to the general assignment.
    const int choice = amount_cols_group_->checkedId();
    const int in = _find_col_for_field(QStringLiteral("nyukin")), out = _find_col_for_field(QStringLiteral("syukin"));
    const AmountClick click = amount_click(choice, in, out, col);
    if (click == AmountClick::Signed) return false;
    if (click == AmountClick::Refused) {
        // Only a click made before an answer gets a message; other refused clicks change nothing
        // and say nothing.
        if (choice < 0) lbl_preview_status->setText(amount_answer_first_text());
        return true;
    }
    const bool deposit = click == AmountClick::Deposit;
    const QString role = deposit ? QStringLiteral("nyukin") : QStringLiteral("syukin");
    // A new deposit column also drops the old withdrawal column, so the pair is picked again in
    // order. With deposit 3 and withdrawal 4, a click on 5 taken as deposit leaves 5 as the only
    // one of the two, and the hint asks for the withdrawal.
    if (deposit && out >= 0) _set_col_role(out, QStringLiteral("none"));
    _grow_cols(col + 1);
    // Past kMaxColumns no slot was added, so the click is dropped here.
    if (col >= col_combos.size()) return true;
    for (int i = 0; i < col_combos.size(); ++i)
        if (i != col && _col_role(i) == role) _set_col_role(i, QStringLiteral("none"));
    _set_col_role(col, role);
    _refresh_all_col_colors();
    _flash_col(col);
    _wizard_update_ui();
    lbl_preview_status->setText(QStringLiteral("✅ %1列 → 「%2」を割り当てました")
                                    .arg(_col_letter(col), deposit ? QStringLiteral("入金") : QStringLiteral("出金")));
    // Only the withdrawal completes the pair, so only it moves the wizard on. After the deposit
    // the step stays open for the second click.
    if (!deposit) _schedule(700, [this] { _wizard_next(); });
    return true;
}

void ExcelImportPatternDialog::_wizard_amount_ui() {
    const int in = _find_col_for_field(QStringLiteral("nyukin")), out = _find_col_for_field(QStringLiteral("syukin"));
    const int one = _find_col_for_field(QStringLiteral("kingaku"));
    if (amount_cols_group_->checkedId() < 0 && (one >= 0 || (in >= 0 && out >= 0))) {
        // Without the block, checking the button would run _wizard_on_amount_cols, which clears
        // roles and redraws the panel, and so would call this method again from within itself.
        const QSignalBlocker block(amount_cols_group_);
        amount_cols_group_->button(one >= 0 ? 0 : 1)->setChecked(true);  // a stored pattern answers for itself
    }
    wiz_question_->setText(amount_cols_question() + QStringLiteral("  選んでから、その列をクリックしてください"));
    // Read again, because the block above may just have checked a button.
    const int choice = amount_cols_group_->checkedId();
    using orvane::theme::Role;
    if (choice < 0) {
        wiz_col_hint_->setText(QStringLiteral("▲ まず、上のどちらかを選んでください"));
        wiz_col_assign_->setText(QStringLiteral("\u3000未設定"));
        orvane::theme::apply(wiz_col_assign_, Role::UnassignedText);
    } else if (choice == 1) {
        // The hint follows the order of the clicks: deposit while it is missing, then withdrawal,
        // and once both are set, how to start over.
        wiz_col_hint_->setText(in < 0    ? QStringLiteral("▼ 入金（受入・お預り）の列をクリックしてください")
                               : out < 0 ? QStringLiteral("▼ 出金（払出・お支払）の列をクリックしてください")
                                         : QStringLiteral("▼ やり直す場合は、入金の列からクリックしてください"));
        wiz_col_assign_->setText((in >= 0 && out >= 0 ? QStringLiteral("✅ ") : QStringLiteral("\u3000 ")) +
                                 amount_pair_text(in, out));
        orvane::theme::apply(wiz_col_assign_, in >= 0 && out >= 0 ? Role::AssignedText : Role::UnassignedText);
    } else if (one >= 0) {
        wiz_col_hint_->setText(QStringLiteral("▼ 別の列に変更する場合はクリックしてください"));
        wiz_col_assign_->setText(QStringLiteral("✅ ") + _col_letter(one) + QStringLiteral("列が設定されています"));
        orvane::theme::apply(wiz_col_assign_, Role::AssignedText);
    } else {
        wiz_col_hint_->setText(QStringLiteral("▼ 下のプレビューで列をクリックしてください"));
        wiz_col_assign_->setText(QStringLiteral("　未設定"));
        orvane::theme::apply(wiz_col_assign_, Role::UnassignedText);
    }
}

// Gives the clicked column the role of the current step, takes it away from other columns and then
// moves on. Account steps take no column, and neither does the date step while the date is entered
// by hand.
void ExcelImportPatternDialog::_on_preview_col_clicked(int col) {
    if (col < 0) return;
    const QString kind = step_kind(_wizard_step);
    if (kind == u"kanjo") return;
    if (kind == u"col_or_manual" && _wiz_date_manual) return;
    // On the amount step the click goes to _wizard_amount_click first. Only a signed column comes
    // back as not handled and is assigned below like an ordinary role.
    if (_wizard_asks_amount_cols() && _wizard_amount_click(col)) return;
    const QString role = col_key_of(step_key(_wizard_step));
    _grow_cols(col + 1);
    if (col >= col_combos.size()) return;
    for (int i = 0; i < col_combos.size(); ++i)
        if (i != col && _col_role(i) == role) _set_col_role(i, QStringLiteral("none"));
    _set_col_role(col, role);
    _update_col_row_color(col);
    _flash_col(col);
    _wizard_update_ui();
    lbl_preview_status->setText(
        QStringLiteral("✅ %1列 → 「%2」を割り当てました").arg(_col_letter(col), step_chip(_wizard_step)));
    // The delay is longer than the 500 of the flash, so the flash and the message can be seen
    // before the next step overwrites the status line.
    _schedule(700, [this] { _wizard_next(); });
}

void ExcelImportPatternDialog::_wizard_next() {
    // Account fields are saved on leaving the step. If the name is refused, the wizard stays where
    // it is so that the text can be corrected.
    if (step_kind(_wizard_step) == u"kanjo" && !_wizard_save_kanjo(step_key(_wizard_step))) return;
    if (_wizard_step < kStepCount - 1) {
        ++_wizard_step;
        _wizard_update_ui();
        return;
    }
    QString done = QStringLiteral("✅ 列マッピングの設定が完了しました");
    // The note is added when a withdrawal column is assigned but the pattern has neither a debit
    // nor a credit account for withdrawals.
    if (const ImportPattern* p = current_pattern();
        p && _find_col_for_field(QStringLiteral("syukin")) >= 0 && p->syukin_kari_kanjo.isEmpty() &&
        p->syukin_kasi_kanjo.isEmpty())
        done += QStringLiteral("　") + withdrawals_left_unconverted_note();
    lbl_preview_status->setText(done);
    // The rules take over the finished mapping before the switch to the rule tab, which is tab
    // index 1.
    _sync_rules_from_wizard();
    _schedule(400, [this] { tabs->setCurrentIndex(1); });
}

void ExcelImportPatternDialog::_wizard_prev() {
    // Going back saves the account as well; otherwise the redraw would replace the typed text with
    // the stored one.
    if (step_kind(_wizard_step) == u"kanjo" && !_wizard_save_kanjo(step_key(_wizard_step))) return;
    if (_wizard_step > 0) {
        --_wizard_step;
        _wizard_update_ui();
    }
}

// Skipping clears the answer of the step and does not just pass over it: an account is saved as
// empty, and a column loses its role.
void ExcelImportPatternDialog::_wizard_skip() {
    const QString kind = step_kind(_wizard_step);
    if (kind == u"kanjo") {
        {
            // Blocked so that clearing the account does not refill the sub-account list. The block
            // ends before the save.
            const QSignalBlocker b1(wiz_kanjo_);
            const QSignalBlocker b2(wiz_hojo_);
            wiz_kanjo_->clear();
            wiz_hojo_->clear();
        }
        _wizard_save_kanjo(step_key(_wizard_step));
    } else {
        const int col = _find_col_for_field(col_key_of(step_key(_wizard_step)));
        if (col >= 0) _set_col_role(col, QStringLiteral("none"));
        // The step's own role is only the signed column, so the two roles of the pair are cleared
        // separately.
        if (_wizard_asks_amount_cols())
            for (const char* r : {"nyukin", "syukin"})
                if (const int c = _find_col_for_field(QLatin1String(r)); c >= 0) _set_col_role(c, QStringLiteral("none"));
    }
    _wizard_next();
}

void ExcelImportPatternDialog::_wizard_reset() {
    // Each role is cleared through its slot, which also removes it from the pattern's col_map.
    for (int i = 0; i < col_combos.size(); ++i)
        if (_col_role(i) != u"none") _set_col_role(i, QStringLiteral("none"));
    if (current_pattern()) {
        ImportPattern& p = patterns[current_];
        // The wizard's account fields reach the pattern only through _wizard_save_kanjo, so the
        // stored names are cleared here directly. The redraw at the end then empties the fields.
        p.nyukin_kari_kanjo.clear();
        p.nyukin_kari_hojo.clear();
        p.nyukin_kasi_kanjo.clear();
        p.nyukin_kasi_hojo.clear();
        _mark_dirty();
        _deposit_default_set_by_mapping();
    }
    _wizard_step = 0;
    _wiz_date_manual = false;
    {
        const QSignalBlocker block(amount_cols_group_);
        // An exclusive button group does not let its checked button be unchecked, so exclusivity
        // is lifted for a moment. Afterwards checkedId() is -1 again, and the amount step asks its
        // question anew.
        amount_cols_group_->setExclusive(false);
        for (QAbstractButton* b : amount_cols_group_->buttons()) b->setChecked(false);
        amount_cols_group_->setExclusive(true);
    }
    {
        // The flag is already reset above; blocking keeps _on_date_mode_toggled from redrawing the
        // panel in the middle of the reset.
        const QSignalBlocker block(date_group_);
        date_group_->button(0)->setChecked(true);
    }
    _wizard_update_ui();
    _refresh_all_col_colors();
}

void ExcelImportPatternDialog::_on_date_mode_toggled(int id) {
    // Id 1 means the date is entered by hand. That and a date column exclude each other, so the
    // column's role is dropped; switching back does not restore it, and the column has to be
    // clicked again.
    _wiz_date_manual = id == 1;
    if (_wiz_date_manual) {
        const int col = _find_col_for_field(QStringLiteral("date"));
        if (col >= 0) _set_col_role(col, QStringLiteral("none"));
    }
    _wizard_update_ui();
}

void ExcelImportPatternDialog::_wizard_load_kanjo(const QString& key) {
    const auto a = kanjo_attr_of(key);
    const ImportPattern* p = current_pattern();
    {
        // Blocked because setting the account would fire _on_wiz_kanjo_changed. The lists are
        // instead refilled once below, when both texts are in place.
        const QSignalBlocker b1(wiz_kanjo_);
        const QSignalBlocker b2(wiz_hojo_);
        if (!p || !a) {
            wiz_kanjo_->clear();
            wiz_hojo_->clear();
            return;
        }
        wiz_kanjo_->setText(p->*(a->kanjo));
        wiz_hojo_->setText(p->*(a->hojo));
    }
    _setup_kanjo_completer();
    _setup_hojo_completer(wiz_kanjo_->text());
}

// Returns false only for a name that cannot be written. With no pattern or no account fields for
// the key there is nothing to save, and true lets the wizard move on.
bool ExcelImportPatternDialog::_wizard_save_kanjo(const QString& key) {
    const auto a = kanjo_attr_of(key);
    if (!current_pattern() || !a) return true;
    const QString kanjo = wiz_kanjo_->text();
    const QString hojo = wiz_hojo_->text();
    // Neither the master nor the pattern takes a name the file cannot hold.
    if (const QString why = orvane::unwritable_name_problem(
            {{QStringLiteral("勘定科目"), kanjo}, {QStringLiteral("補助科目"), hojo}});
        !why.isEmpty()) {
        orvane::prompts().warning(this, orvane::UNWRITABLE_NAME_TITLE, why);
        return false;
    }
    ensure_kamoku_registered(this, db_path, kanjo, hojo);
    // The pattern is checked again and the reference taken only after the registration, so no
    // reference into patterns is held across that call.
    if (!current_pattern()) return true;
    ImportPattern& p = patterns[current_];
    p.*(a->kanjo) = kanjo;
    p.*(a->hojo) = hojo;
    // the deposit's one tax follows the account, as where it is typed
    if (!db_path.isEmpty()) p.nyukin_zei = account_form_tax(db_path, kanjo, p.nyukin_zei, true);
    _mark_dirty();
    _deposit_default_set_by_mapping();
    if (!db_path.isEmpty()) {
        // The registration may have added names to the master, so the cached lists are read again.
        // _hojo_names is also the fallback of _setup_hojo_completer.
        _kamoku_names = KamokuSearchEdit::load_kamoku_names(db_path);
        _hojo_names = KamokuSearchEdit::load_hojo_names(db_path);
    }
    return true;
}

void ExcelImportPatternDialog::_setup_kanjo_completer() { wiz_kanjo_->setItems(_load_kamoku_list()); }

void ExcelImportPatternDialog::_setup_hojo_completer(const QString& kanjo) {
    const QStringList list = _load_hojo_list(kanjo);
    // Falls back to all sub-accounts when the account has none, is empty or unknown, or when the
    // database could not be read, so the field still offers suggestions.
    wiz_hojo_->setItems(list.isEmpty() ? _hojo_names : list);
}

// Trimmed because the query below compares the account name exactly; a trailing space while typing
// would otherwise find nothing.
void ExcelImportPatternDialog::_on_wiz_kanjo_changed(const QString& text) { _setup_hojo_completer(text.trimmed()); }

QStringList ExcelImportPatternDialog::_load_kamoku_list() const {
    if (db_path.isEmpty()) return {};
    return KamokuSearchEdit::load_kamoku_names(db_path);
}

QStringList ExcelImportPatternDialog::_load_hojo_list(const QString& kanjo) const {
    if (db_path.isEmpty() || kanjo.isEmpty()) return {};
    QStringList out;
    try {
        // Opened read-only for each lookup; the lookup writes nothing, and the connection is local
        // to this block.
        auto db = orvane::sql::Database::open(db_path, orvane::sql::OpenMode::ReadOnly);
        auto st = db.prepare(QStringLiteral("SELECT h.hojo_name FROM mst_hojo_kamoku h"
                                            " JOIN mst_kamoku k ON k.id = h.kanjo_id"
                                            " WHERE k.kanjo_name = ? AND k.is_valid = 1 AND h.is_valid = 1"
                                            " ORDER BY h.display_order, h.hojo_name"));
        st.bind(1, kanjo);
        while (st.step())
            if (!st.text(0).isEmpty()) out << st.text(0);
    } catch (const std::exception&) {
        // An error also discards names already collected. The caller sees the same empty list as
        // for an account without sub-accounts, and no message is shown while the user types.
        return {};
    }
    return out;
}

}  // namespace tabrel
