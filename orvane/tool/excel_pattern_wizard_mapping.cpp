// Column roles, default entries and import options of single and compound
// patterns, with the guided panel that asks for them one after another.
#include "orvane/platform/sqlite_db.h"
#include "orvane/tool/excel_pattern_wizard.h"
#include "orvane/workspace/own_account_column.h"
#include "orvane/tool/excel_pattern_wizard_p.h"
#include "orvane/theme/theme.h"
#include "orvane/workspace/amount_columns.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "orvane/workspace/mapping_preview.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace tabrel {

using namespace wizard_detail;

namespace {

// Steps are numbered from 0, and kDone is one past the last of them. _wizard_step can rest on
// kDone once the questions are through, so anything that reads WIZARD_STEPS has to rule that value
// out first.
constexpr int kStepCount = int(std::size(WIZARD_STEPS));
constexpr int kDone = kStepCount;  // the completed state

// These three index the table with no range check, so a caller passes a step below kDone. A caller
// holding _wizard_step tests it before calling.
QString step_key(int s) { return QString::fromLatin1(WIZARD_STEPS[s].key); }
QString step_kind(int s) { return QString::fromLatin1(WIZARD_STEPS[s].kind); }
QString step_chip(int s) { return QString::fromUtf8(WIZARD_STEPS[s].chip); }

// Looks the step's key up in _WIZ_COL_KEY and gives the role a clicked column takes. A step
// without an entry there yields an empty string, which callers test before comparing it with the
// role of a column.
QString role_of_step(int s) {
    for (const WizColKey& k : _WIZ_COL_KEY)
        if (step_key(s) == QLatin1String(k.step)) return QString::fromLatin1(k.role);
    return {};
}

// The label is UTF-8 text for display. The key becomes the item data of the combo box and is what
// _collect_step2_to_pat writes to the pattern, so a label can be reworded freely while a changed
// key changes what gets stored.
struct Choice {
    const char* label;
    const char* key;
};
const Choice kDupModes[3] = {
    {"日付＋金額＋摘要（推奨）", "date_amt_tekiyo"}, {"SHA256ハッシュ", "sha256"}, {"チェックしない", "none"}};
const Choice kAmountModes[2] = {{"入金列・出金列を分ける", "split"}, {"1列（正負で判定）", "single"}};

}  // namespace

// Puts the guided panel on top and a splitter below it, with the previews on the left and the tabs
// on the right. The panel is built before the default-entry fields and the mapping grid exist, so
// nothing in its construction may trigger a redraw of the panel, which reads those fields.
QWidget* ExcelPatternWizardDialog::_build_page2() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("mapping_page"));
    auto* l = new QVBoxLayout(page);
    l->setContentsMargins(8, 8, 8, 4);
    l->setSpacing(6);
    l->addWidget(_build_wiz_panel());

    auto* split = new QSplitter(Qt::Horizontal);
    auto* left = new QWidget;
    auto* ll = new QVBoxLayout(left);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->setSpacing(2);
    const auto make_preview = [](const QString& name) {
        auto* t = new QTableWidget;
        t->setObjectName(name);
        t->setHorizontalHeader(new ColorHeader(t));
        t->setEditTriggers(QAbstractItemView::NoEditTriggers);
        t->verticalHeader()->setDefaultSectionSize(20);
        t->horizontalHeader()->setMinimumHeight(36);
        return t;
    };
    ll->addWidget(plain_label(QStringLiteral("  ヘッダー行（グレー） ── クリックで列を選択"),
                              orvane::theme::Role::GreyCaptionBand));
    p2_header_ = make_preview(QStringLiteral("p2_header_table"));
    p2_header_->setMaximumHeight(80);
    ll->addWidget(p2_header_);
    ll->addWidget(plain_label(QStringLiteral("  データ行（クリックで列を選択）"),
                              orvane::theme::Role::BlueCaptionBand));
    p2_data_ = make_preview(QStringLiteral("p2_data_table"));
    ll->addWidget(p2_data_, 1);
    split->addWidget(left);

    p2_tabs_ = new QTabWidget;
    p2_tabs_->setObjectName(QStringLiteral("p2_tabs"));
    p2_tabs_->addTab(_build_mapping_tab(), QStringLiteral("列マッピング"));
    p2_tabs_->addTab(_build_default_tab(), QStringLiteral("デフォルト仕訳"));
    p2_tabs_->addTab(_build_options_tab(), QStringLiteral("取込オプション"));
    own_accounts_ = new OwnAccountColumnEdit;
    p2_tabs_->addTab(own_accounts_, QStringLiteral("口座の判別"));
    split->addWidget(p2_tabs_);
    split->setSizes({640, 360});
    l->addWidget(split, 1);

    // Both tables number their columns alike, so a click on either horizontal header hands the
    // same column index to the same handler.
    for (QTableWidget* t : {p2_header_, p2_data_})
        connect(t->horizontalHeader(), &QHeaderView::sectionClicked, this,
                [this](int c) { _p2_on_col_clicked(c); });
    return page;
}

// Builds the widgets once and leaves the changing texts empty. _p2_wiz_update_ui fills them in
// later from the current step, and picks the chip to highlight by its position in wiz_chips_,
// which matches the step number.
QWidget* ExcelPatternWizardDialog::_build_wiz_panel() {
    auto* panel = new QFrame;
    panel->setObjectName(QStringLiteral("wiz_panel"));
    orvane::theme::apply(panel, orvane::theme::Role::WizardPanel);
    auto* l = new QVBoxLayout(panel);
    l->setContentsMargins(12, 8, 12, 8);
    l->setSpacing(4);
    auto* chips = new QHBoxLayout;
    chips->setSpacing(4);
    for (int s = 0; s < kStepCount; ++s) {
        auto* chip = plain_label(step_chip(s));
        chip->setObjectName(QStringLiteral("wiz_chip_%1").arg(s));
        chip->setAlignment(Qt::AlignCenter);
        chip->setMinimumHeight(22);
        wiz_chips_ << chip;
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    l->addLayout(chips);
    wiz_question_ = plain_label(QString(), orvane::theme::Role::MappingQuestion);
    wiz_question_->setObjectName(QStringLiteral("wiz_question"));
    wiz_question_->setWordWrap(true);
    l->addWidget(wiz_question_);

    // The order in which the faces are added is a contract: 0 is the column face, 1 the date face
    // and 2 the account face. _p2_wiz_update_ui selects them by these numbers, so a new face
    // belongs at the end.
    wiz_faces_ = new QStackedWidget;
    wiz_faces_->setObjectName(QStringLiteral("wiz_faces"));
    wiz_faces_->setFixedHeight(74);
    {  // column face
        auto* f = new QWidget;
        auto* fl = new QVBoxLayout(f);
        fl->setContentsMargins(0, 0, 0, 0);
        wiz_col_hint_ = plain_label(QString(), orvane::theme::Role::HintText);
        wiz_col_hint_->setObjectName(QStringLiteral("wiz_col_hint"));
        wiz_col_assign_ = plain_label(QString());
        wiz_col_assign_->setObjectName(QStringLiteral("wiz_col_assign"));
        wiz_amount_box_ = new QWidget;
        wiz_amount_box_->setObjectName(QStringLiteral("wiz_amount_box"));
        auto* al = new QHBoxLayout(wiz_amount_box_);
        al->setContentsMargins(0, 0, 0, 0);
        // In this group id 0 stands for one signed column and id 1 for a pair of columns. With
        // neither chosen checkedId() is -1, a state the amount step handles separately.
        amount_cols_group_ = add_amount_cols_choice(this, al);
        al->addStretch(1);
        wiz_amount_box_->hide();
        // Changing the choice emits idToggled twice, once for the button going off and once for
        // the one going on. Reacting to the second alone keeps the roles from being cleared for
        // the choice just left.
        connect(amount_cols_group_, &QButtonGroup::idToggled, this, [this](int id, bool on) {
            if (on) _p2_on_amount_cols(id);
        });
        fl->addWidget(wiz_amount_box_);
        fl->addWidget(wiz_col_hint_);
        fl->addWidget(wiz_col_assign_);
        fl->addStretch(1);
        wiz_faces_->addWidget(f);
    }
    {  // date face
        auto* f = new QWidget;
        auto* fl = new QVBoxLayout(f);
        fl->setContentsMargins(0, 0, 0, 0);
        fl->setSpacing(0);
        date_group_ = new QButtonGroup(this);
        const char* labels[3] = {"列から取得（下のプレビューで列をクリック）", "手動入力（取込時に日付を入力）",
                                 "シート名から解析（例: \"2025年4月\" → 2025/04/01）"};
        const char* names[3] = {"date_col_radio", "date_manual_radio", "date_sheet_radio"};
        auto* radios = new QHBoxLayout;
        for (int i = 0; i < 3; ++i) {
            auto* rb = new QRadioButton(QString::fromUtf8(labels[i]));
            rb->setObjectName(QLatin1String(names[i]));
            // The ids carry meaning outside this panel: 0 takes the date from columns, 1 has it
            // typed at import, 2 reads it from the sheet name. _collect_step2_to_pat turns them
            // into date_source, and an id above 0 means that no date column is needed.
            date_group_->addButton(rb, i);
            radios->addWidget(rb);
        }
        radios->addStretch(1);
        // Checked before idToggled is connected below. The other way round, the handler would
        // redraw the panel while the buttons and the default-entry fields it reads are still
        // unbuilt.
        date_group_->button(0)->setChecked(true);
        fl->addLayout(radios);
        wiz_date_status_ = plain_label(QString());
        wiz_date_status_->setObjectName(QStringLiteral("wiz_date_status"));
        fl->addWidget(wiz_date_status_);
        fl->addStretch(1);
        wiz_faces_->addWidget(f);
        connect(date_group_, &QButtonGroup::idToggled, this, [this](int id, bool on) {
            if (on) _p2_on_date_toggled(id);
        });
    }
    {  // account face
        auto* f = new QWidget;
        auto* fl = new QGridLayout(f);
        fl->setContentsMargins(0, 0, 0, 0);
        fl->setVerticalSpacing(4);
        wiz_kanjo_ = new KamokuSearchEdit({}, QStringLiteral("科目名（空欄＝指定なし）"));
        wiz_kanjo_->setObjectName(QStringLiteral("wiz_kanjo_edit"));
        wiz_hojo_ = new KamokuSearchEdit({}, QStringLiteral("補助科目名（任意）"));
        wiz_hojo_->setObjectName(QStringLiteral("wiz_hojo_edit"));
        fl->addWidget(plain_label(QStringLiteral("勘定科目:")), 0, 0);
        fl->addWidget(wiz_kanjo_, 0, 1);
        fl->addWidget(plain_label(QStringLiteral("補助科目:")), 1, 0);
        fl->addWidget(wiz_hojo_, 1, 1);
        fl->setColumnStretch(1, 1);
        fl->setColumnStretch(2, 1);
        wiz_faces_->addWidget(f);
        // The sub-account list follows the account as it is typed. _p2_wiz_load_kanjo blocks this
        // signal while it fills the fields and refreshes the list itself afterwards.
        connect(wiz_kanjo_, &KamokuSearchEdit::textChanged, this,
                [this](const QString& t) { wiz_hojo_->setItems(_hojo_of(t.trimmed())); });
    }
    l->addWidget(wiz_faces_);

    auto* btns = new QHBoxLayout;
    btns->setSpacing(8);
    wiz_prev_ = styled_button(QStringLiteral("◀ 前の項目"), QStringLiteral("wiz_prev_button"),
                              orvane::theme::Role::WhiteStepButton);
    wiz_skip_ = styled_button(QStringLiteral("スキップ"), QStringLiteral("wiz_skip_button"),
                              orvane::theme::Role::GreyStepButton);
    wiz_next_ = styled_button(QStringLiteral("次の項目 ▶"), QStringLiteral("wiz_next_button"),
                              orvane::theme::Role::BlueStepButton);
    btns->addWidget(wiz_prev_);
    btns->addWidget(wiz_skip_);
    btns->addWidget(wiz_next_);
    wiz_status_ = plain_label(QString(), orvane::theme::Role::GreenText);
    wiz_status_->setObjectName(QStringLiteral("wiz_status"));
    btns->addWidget(wiz_status_, 1);
    l->addLayout(btns);
    connect(wiz_prev_, &QPushButton::clicked, this, &ExcelPatternWizardDialog::_p2_wiz_prev);
    connect(wiz_skip_, &QPushButton::clicked, this, &ExcelPatternWizardDialog::_p2_wiz_skip);
    connect(wiz_next_, &QPushButton::clicked, this, &ExcelPatternWizardDialog::_p2_wiz_next);
    return panel;
}

// The grid starts out empty. _grow_mapping_rows adds its rows as columns become known, and the top
// alignment keeps a few rows together instead of spreading them over the height of the scroll
// area.
QWidget* ExcelPatternWizardDialog::_build_mapping_tab() {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("mapping_scroll"));
    scroll->setWidgetResizable(true);
    auto* host = new QWidget;
    host->setObjectName(QStringLiteral("mapping_grid"));
    map_grid_ = new QGridLayout(host);
    map_grid_->setContentsMargins(6, 6, 6, 6);
    map_grid_->setVerticalSpacing(3);
    map_grid_->setAlignment(Qt::AlignTop);
    scroll->setWidget(host);
    return scroll;
}

// Fills def_edits_[g][k], where g is 0 for deposits and 1 for withdrawals. An even k is an account
// and the k after it is the sub-account of that account. The guided panel and
// _collect_step2_to_pat rely on this layout, so the order of the parts cannot change here alone.
QWidget* ExcelPatternWizardDialog::_build_default_tab() {
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(6, 6, 6, 6);
    const char* titles[2] = {"入金時のデフォルト仕訳", "出金時のデフォルト仕訳"};
    const char* groups[2] = {"nyukin", "syukin"};
    const char* parts[4] = {"kari", "kari_hojo", "kasi", "kasi_hojo"};
    const char* labels[4] = {"借方科目:", "借方補助:", "貸方科目:", "貸方補助:"};
    for (int g = 0; g < 2; ++g) {
        auto* box = new QGroupBox(QString::fromUtf8(titles[g]));
        auto* form = new QFormLayout(box);
        for (int k = 0; k < 4; ++k) {
            const bool hojo = k % 2 == 1;
            auto* e = new KamokuSearchEdit(hojo ? hojo_all_ : kamoku_names_,
                                           hojo ? QStringLiteral("補助科目（任意）") : QStringLiteral("科目名（任意）"));
            // The two name tables combine into the object name: g = 1 and k = 3 give
            // def_syukin_kasi_hojo.
            e->setObjectName(QStringLiteral("def_%1_%2").arg(QLatin1String(groups[g]), QLatin1String(parts[k])));
            def_edits_[g][k] = e;
            form->addRow(QString::fromUtf8(labels[k]), e);
        }
        def_zei_[g] = new QComboBox;
        def_zei_[g]->setObjectName(QStringLiteral("def_%1_zei").arg(QLatin1String(groups[g])));
        set_tax_combo(def_zei_[g], tax_names().front());
        form->addRow(QStringLiteral("税区分:"), def_zei_[g]);
        // Visits the two account fields, 0 and 2, and ties each to the sub-account field right
        // after it. Typing an account narrows that list to the account's own sub-accounts, and
        // emptying it brings the full list back.
        for (int k : {0, 2}) {
            KamokuSearchEdit* hojo = def_edits_[g][k + 1];
            connect(def_edits_[g][k], &KamokuSearchEdit::textChanged, this, [this, hojo](const QString& t) {
                const QString name = t.trimmed();
                hojo->setItems(name.isEmpty() ? hojo_all_ : KamokuSearchEdit::load_hojo_names(db_path, name));
            });
            // The direction's one tax follows the account chosen on either side.
            if (!db_path.isEmpty()) follow_account_tax(db_path, def_edits_[g][k], def_zei_[g], true);
        }
        l->addWidget(box);
    }
    l->addStretch(1);
    return w;
}

// The combo boxes keep the stored key as item data next to the visible label, so later code finds
// an entry by its key and does not depend on the order of the entries.
QWidget* ExcelPatternWizardDialog::_build_options_tab() {
    auto* w = new QWidget;
    auto* form = new QFormLayout(w);
    form->setContentsMargins(8, 8, 8, 8);
    dup_combo_ = new QComboBox;
    dup_combo_->setObjectName(QStringLiteral("dup_combo"));
    for (const Choice& c : kDupModes) dup_combo_->addItem(QString::fromUtf8(c.label), QString::fromLatin1(c.key));
    form->addRow(QStringLiteral("重複チェック:"), dup_combo_);
    amount_mode_combo_ = new QComboBox;
    amount_mode_combo_->setObjectName(QStringLiteral("amount_col_mode_combo"));
    for (const Choice& c : kAmountModes)
        amount_mode_combo_->addItem(QString::fromUtf8(c.label), QString::fromLatin1(c.key));
    form->addRow(QStringLiteral("金額列モード:"), amount_mode_combo_);
    abs_check_ = new QCheckBox(QStringLiteral("金額を絶対値にする（マイナス除去）"));
    abs_check_->setObjectName(QStringLiteral("abs_check"));
    form->addRow(abs_check_);
    return w;
}

// ---- mapping rows ----

void ExcelPatternWizardDialog::_add_col_mapping_row(int col) {
    // Rows run from column 0 without gaps, so a row for a far column brings those before it along.
    // With three rows present, column 6 asks for a count of 7 and creates rows 3 to 6.
    if (col < map_combos_.size()) return;
    _grow_mapping_rows(col + 1);
}

// Appends rows until there are count of them and removes none, so a smaller count does nothing.
// The position in map_rows_, in map_combos_ and in the grid is the column index itself, which lets
// the other methods go from a column to its row without a lookup.
void ExcelPatternWizardDialog::_grow_mapping_rows(int count) {
    while (map_combos_.size() < count) {
        const int c = int(map_combos_.size());
        auto* row = new QFrame;
        row->setObjectName(QStringLiteral("map_row_%1").arg(c));
        auto* rl = new QHBoxLayout(row);
        rl->setContentsMargins(4, 1, 4, 1);
        auto* label = plain_label(_col_letter(c) + QStringLiteral("列"), orvane::theme::Role::Bold);
        label->setMinimumWidth(36);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* combo = new QComboBox;
        combo->setObjectName(QStringLiteral("map_combo_%1").arg(c));
        for (const FieldChoice& f : FIELD_CHOICES)
            combo->addItem(QString::fromUtf8(f.label), QString::fromLatin1(f.key));
        // A new row starts on the last entry of FIELD_CHOICES, the same one _set_col_role falls
        // back to for a role it cannot find. Whatever stands last in that list is therefore the
        // role of an untouched column.
        combo->setCurrentIndex(combo->count() - 1);
        rl->addWidget(label);
        rl->addWidget(combo, 1);
        map_grid_->addWidget(row, c, 0);
        map_rows_ << row;
        map_combos_ << combo;
        // Connected after the starting entry is set and the row is in both lists, so that the
        // handler runs for later changes and finds the row it has to colour.
        connect(combo, &QComboBox::currentIndexChanged, this, [this, c] { _p2_update_col_color(c); });
    }
}

// A column with no mapping row counts as unmapped, the same as one set to none. Preview code can
// thus ask about a column before a row for it has been created.
QString ExcelPatternWizardDialog::_col_role(int col) const {
    if (col < 0 || col >= map_combos_.size()) return QStringLiteral("none");
    return map_combos_[col]->currentData().toString();
}

// Signals are blocked during the change, so the recolouring tied to the combo box does not run.
// The caller has to call _p2_update_col_color afterwards. A column without a row is ignored, which
// is why click handlers add the row first.
void ExcelPatternWizardDialog::_set_col_role(int col, const QString& role) {
    if (col < 0 || col >= map_combos_.size()) return;
    QComboBox* combo = map_combos_[col];
    const QSignalBlocker block(combo);
    const int i = combo->findData(role);
    combo->setCurrentIndex(i < 0 ? combo->count() - 1 : i);
}

// Goes through the whole list because a role can sit on several columns. If B, C and D together
// hold the date, all three fall back to none. Each is recoloured here since _set_col_role stays
// silent.
void ExcelPatternWizardDialog::_p2_clear_role(const QString& role) {
    for (int c = 0; c < map_combos_.size(); ++c)
        if (_col_role(c) == role) {
            _set_col_role(c, QStringLiteral("none"));
            _p2_update_col_color(c);
        }
}

// ---- colours and previews ----

void ExcelPatternWizardDialog::_p2_update_col_color(int col) {
    // Recolours the mapping row, if the column has one, and then the preview column. Both are
    // derived from the current role, so calling it again without a change gives the same picture.
    if (col < 0) return;
    if (col < map_rows_.size()) {
        const QString color = field_color(_col_role(col));
        // A role without a colour gets its style sheets emptied, which removes the tint left by an
        // earlier role.
        if (color.isEmpty()) {
            map_rows_[col]->setStyleSheet(QString());
            map_combos_[col]->setStyleSheet(QString());
        } else {
            orvane::theme::apply(map_rows_[col], orvane::theme::Role::MapRow, {QString::number(col), color});
            orvane::theme::apply(map_combos_[col], orvane::theme::Role::MapCombo, {color});
        }
    }
    _p2_update_preview_col_color(col);
}

// Rewrites the header text from scratch: the column letter alone, or the letter with the role's
// label on a second line when the role has a colour. Both previews get the same text and differ in
// their unmapped colours and in the strength of the tint.
void ExcelPatternWizardDialog::_p2_update_preview_col_color(int col) {
    const QString role = _col_role(col);
    const QString color = field_color(role);
    QString text = _col_letter(col);
    if (!color.isEmpty()) text += u'\n' + field_label(role);
    const struct {
        QTableWidget* t;
        const char* unmapped_head;
        const char* unmapped_cell;
        int alpha;
    } views[2] = {{p2_header_, "#DDDDDD", "#EEEEEE", 100}, {p2_data_, "#E0EAFF", "#FFFFFF", 160}};
    for (const auto& v : views) {
        // A mapping row may exist for a column the preview does not show, for instance when the
        // sheet has fewer columns than there are rows. Such a column has nothing to paint.
        if (col >= v.t->columnCount()) continue;
        QTableWidgetItem* h = header_item(v.t, col);
        h->setText(text);
        // A role label never hides behind a narrow column.
        const int need = std::min(110, v.t->horizontalHeader()->sectionSizeHint(col));
        // The column is widened but not narrowed here. With a hint of 70 a column 40 wide grows to
        // 70, and with a hint of 150 it grows to the limit of 110, while one already wider keeps
        // its width.
        if (v.t->columnWidth(col) < need) v.t->setColumnWidth(col, need);
        h->setBackground(QColor(color.isEmpty() ? QLatin1String(v.unmapped_head) : color));
        QColor bg(color.isEmpty() ? QLatin1String(v.unmapped_cell) : color);
        // The cells get a translucent tint so that their text stays readable, while the header
        // section takes the colour at full strength. Unmapped cells keep an opaque background.
        if (!color.isEmpty()) bg.setAlpha(v.alpha);
        for (int r = 0; r < v.t->rowCount(); ++r) cell_item(v.t, r, col)->setBackground(bg);
    }
}

// The scheduled call looks the role up again when it runs, so the column ends in the colour of its
// role at that moment, even if the role changed during the flash.
void ExcelPatternWizardDialog::_p2_flash_col(int col) {
    flash_mapping_column(p2_header_, p2_data_, col);
    _schedule(500, [this, col] { _p2_update_col_color(col); });
}

// Splits the loaded rows at the start of the data range. With first = 2 and end = 10, rows 0 and 1
// go to the header table and rows 2 to 9 to the data table, where row 2 appears as row 0. With
// nothing loaded, the tables stay as they are.
void ExcelPatternWizardDialog::_p2_refresh_preview() {
    if (_preview_rows_data.isEmpty()) return;
    const auto [first, end] = _data_range();
    const int cols = _preview_col_count;
    const auto fill = [&](QTableWidget* t, int from, int to) {
        // clear() drops the header items along with the cells, so the letters, labels and tints
        // are gone until the colouring loop further down restores them.
        t->clear();
        t->setColumnCount(cols);
        // A range whose end lies before its start gives a row count of 0, and the loop below does
        // not run for it either.
        t->setRowCount(std::max(0, to - from));
        for (int r = from; r < to; ++r)
            for (int c = 0; c < cols; ++c) {
                // Rows may be shorter than the widest one. The missing cells get empty items, so
                // the table has an item in each place and the tint covers the whole column.
                auto* item = new QTableWidgetItem(c < _preview_rows_data[r].size() ? _preview_rows_data[r][c] : QString());
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
                t->setItem(r - from, c, item);
            }
    };
    fill(p2_header_, 0, first);
    fill(p2_data_, first, end);
    // Colouring comes before the widths are fitted because it also puts the role labels into the
    // headers, and the fit should take those into account. The result is then capped at 110 so
    // that one long text cannot push the other columns out of view.
    for (int c = 0; c < cols; ++c) _p2_update_col_color(c);
    for (QTableWidget* t : {p2_header_, p2_data_}) {
        t->resizeColumnsToContents();
        for (int c = 0; c < cols; ++c) t->setColumnWidth(c, std::min(t->columnWidth(c), 110));
    }
}

// ---- guided panel ----

void ExcelPatternWizardDialog::_p2_wiz_update_ui() {
    // Redraws the panel from _wizard_step, the role combos and the two button groups. Code that
    // changes one of these calls it afterwards, and writes its own message to wiz_status_ after
    // that, since the completed state sets that label too.
    const int s = _wizard_step;
    using orvane::theme::Role;
    // Set before the branch for the completed state returns, so the choice of one or two columns
    // also disappears when the last step is left.
    wiz_amount_box_->setVisible(s < kDone && _p2_asks_amount_cols(s));
    if (s >= kDone) {
        wiz_question_->setText(QStringLiteral("✅ 全ての列マッピングが完了しました"));
        wiz_faces_->setCurrentIndex(0);
        QString hint = QStringLiteral("列マッピングは「列マッピング」タブで修正できます");
        // Two amount columns and nothing for withdrawals: said here, not found out at import.
        bool withdrawal_unset = _p2_col_of(QStringLiteral("syukin")) >= 0;
        // The note appears when a withdrawal column is mapped and all four withdrawal fields are
        // blank. One filled field, be it an account or a sub-account, is enough to suppress it.
        for (KamokuSearchEdit* e : def_edits_[1]) withdrawal_unset = withdrawal_unset && e->text().trimmed().isEmpty();
        if (withdrawal_unset)
            hint += QStringLiteral("\n") + withdrawals_left_unconverted_note() +
                    QStringLiteral("「デフォルト仕訳」タブの「出金時のデフォルト仕訳」で設定できます。");
        wiz_col_hint_->setText(hint);
        wiz_col_assign_->setText(QString());
        wiz_status_->setText(QStringLiteral("完了 ✔"));
        // Once complete, the chips all get the finished look, whether their step was answered or
        // skipped. Going back a step restores the individual states.
        for (int i = 0; i < kStepCount; ++i)
            orvane::theme::apply(wiz_chips_[i], Role::MapChipFinished);
        wiz_prev_->setEnabled(true);
        wiz_skip_->setEnabled(false);
        wiz_next_->setText(QStringLiteral("列マッピング完了 ✔"));
        return;
    }
    for (int i = 0; i < kStepCount; ++i) {
        QLabel* chip = wiz_chips_[i];
        // A tick needs both: the step lies behind the current one and its answer still holds. With
        // step 3 current, a skipped step 1 is drawn as still to do, and so is a later step that
        // already has a column.
        if (i < s && _p2_step_done(i)) {
            chip->setText(QStringLiteral("✓ ") + step_chip(i));
            orvane::theme::apply(chip, Role::MapChipDone);
        } else if (i == s) {
            chip->setText(step_chip(i));
            orvane::theme::apply(chip, Role::MapChipCurrent);
        } else {
            chip->setText(step_chip(i));
            orvane::theme::apply(chip, Role::MapChipTodo);
        }
    }
    wiz_question_->setText(QString::fromUtf8(WIZARD_STEPS[s].question).replace(u'\n', QStringLiteral("  ")));
    const QString kind = step_kind(s);
    const QString role = role_of_step(s);
    int holder = -1;
    // Stops at the first column with the role, so the status line names one letter even when
    // several columns hold the date. A step without a role leaves holder at -1.
    for (int c = 0; c < map_combos_.size() && holder < 0; ++c)
        if (!role.isEmpty() && _col_role(c) == role) holder = c;
    const auto green = orvane::theme::Role::AssignedStatus;
    const auto grey = orvane::theme::Role::MutedText;
    wiz_skip_->setEnabled(true);
    if (kind == u"col_or_manual") {
        wiz_faces_->setCurrentIndex(1);
        if (date_group_->checkedId() == 1) {
            wiz_date_status_->setText(QStringLiteral("  → 取込時に手入力します"));
            orvane::theme::apply(wiz_date_status_, grey);
        } else if (holder >= 0) {
            wiz_date_status_->setText(QStringLiteral("  ✅ %1列が設定されています").arg(_col_letter(holder)));
            orvane::theme::apply(wiz_date_status_, green);
        } else {
            wiz_date_status_->setText(QStringLiteral("  未設定"));
            orvane::theme::apply(wiz_date_status_, grey);
        }
        wiz_skip_->setText(QStringLiteral("スキップ"));
    } else if (kind == u"kanjo") {
        wiz_faces_->setCurrentIndex(2);
        // Each redraw of an account step reloads both fields from the default-entry tab. Text
        // typed in the panel has to be stored before the redraw or it is overwritten, which is why
        // the step buttons store first.
        _p2_wiz_load_kanjo();
        wiz_skip_->setText(QStringLiteral("指定なしで次へ"));
    } else if (_p2_asks_amount_cols(s)) {
        wiz_faces_->setCurrentIndex(0);
        // Replaces the question set above with one that fits the choice between one and two
        // columns, so it has to run after the general text is in place.
        _p2_amount_ui();
        wiz_skip_->setText(QStringLiteral("スキップ"));
    } else {
        wiz_faces_->setCurrentIndex(0);
        if (holder >= 0) {
            wiz_col_hint_->setText(QStringLiteral("▼ 別の列に変更する場合はクリックしてください"));
            wiz_col_assign_->setText(QStringLiteral("✅ %1列が設定されています").arg(_col_letter(holder)));
            orvane::theme::apply(wiz_col_assign_, green);
        } else {
            wiz_col_hint_->setText(QStringLiteral("▼ 下のプレビューで列ヘッダをクリックしてください"));
            wiz_col_assign_->setText(QStringLiteral("\u3000未設定"));
            orvane::theme::apply(wiz_col_assign_, grey);
        }
        wiz_skip_->setText(QStringLiteral("スキップ"));
    }
    wiz_prev_->setEnabled(s > 0);
    wiz_next_->setText(s == kStepCount - 1 ? QStringLiteral("完了 ✔") : QStringLiteral("次の項目 ▶"));
}

// A step passed by skipping it, or whose column was taken away since, is not done.
bool ExcelPatternWizardDialog::_p2_step_done(int s) const {
    const QString kind = step_kind(s);
    if (kind == u"kanjo") {
        // Account steps count as done by the deposit account alone. A sub-account without an
        // account, or an entry on the withdrawal side, does not tick the chip.
        const int first = step_key(s) == u"kari_kanjo" ? 0 : 2;
        return !def_edits_[0][first]->text().trimmed().isEmpty();
    }
    if (kind == u"col_or_manual" && date_group_->checkedId() > 0) return true;
    if (_p2_asks_amount_cols(s)) {
        const bool two = _p2_col_of(QStringLiteral("nyukin")) >= 0 && _p2_col_of(QStringLiteral("syukin")) >= 0;
        const bool one = _p2_col_of(QStringLiteral("kingaku")) >= 0;
        // With a pair chosen both columns must be set, so a deposit column alone is not enough.
        // With one signed column chosen that column decides. Without a choice either complete
        // answer counts, so columns mapped through the combo boxes are recognised as well.
        return amount_cols_group_->checkedId() == 1 ? two : amount_cols_group_->checkedId() == 0 ? one : one || two;
    }
    const QString role = role_of_step(s);
    for (int c = 0; c < map_combos_.size(); ++c)
        if (!role.isEmpty() && _col_role(c) == role) return true;
    return false;
}

// Gives the clicked column the role of the current step. Clicks are ignored when the questions are
// finished, on account steps, and while the date comes from somewhere other than a column. The
// amount step of a bank or card gets the click first and may use it up.
void ExcelPatternWizardDialog::_p2_on_col_clicked(int col) {
    const int s = _wizard_step;
    if (s >= kDone || col < 0) return;
    const QString kind = step_kind(s);
    if (kind == u"kanjo") return;
    if (kind == u"col_or_manual" && _wiz_date_manual) return;
    if (_p2_asks_amount_cols(s) && _p2_amount_click(col)) return;
    const QString role = role_of_step(s);
    const QString label = step_chip(s);
    // The row must exist before a role can be set, because _set_col_role ignores a column without
    // one.
    _add_col_mapping_row(col);
    if (role == u"date") {
        // The date can be spread over several columns, so a click adds to it and a second click on
        // the same column takes it away. Clicking B, C, D and then C again leaves B and D.
        if (_col_role(col) == role) {
            _set_col_role(col, QStringLiteral("none"));
            _p2_update_col_color(col);
            _p2_wiz_update_ui();
            wiz_status_->setText(QStringLiteral("%1列の「%2」を解除しました").arg(_col_letter(col), label));
            return;
        }
    } else {
        // Other roles belong to one column at a time, so the previous holder gives the role up.
        // The clicked column is left out, so clicking the present holder simply confirms it.
        for (int c = 0; c < map_combos_.size(); ++c)
            if (c != col && _col_role(c) == role) {
                _set_col_role(c, QStringLiteral("none"));
                _p2_update_col_color(c);
            }
    }
    // A combo box holds one role, so whatever the column stood for before is replaced, including a
    // role given in an earlier step. That step then loses its tick at the next redraw.
    _set_col_role(col, role);
    _p2_update_col_color(col);
    _p2_flash_col(col);
    _p2_wiz_update_ui();
    if (role == u"date") {
        QStringList letters;
        for (int c = 0; c < map_combos_.size(); ++c)
            if (_col_role(c) == role) letters << _col_letter(c);
        wiz_status_->setText(
            QStringLiteral("✅ 「%1」= %2列（年/月/日など複数選択可。終わったら「次の項目 ▶」）").arg(label, letters.join(u'・')));
    } else {
        wiz_status_->setText(QStringLiteral("✅ %1列 → 「%2」を割り当てました").arg(_col_letter(col), label));
        // A single-column answer is complete with one click, so the panel moves on by itself after
        // a moment. The date step waits for the button because more columns may follow.
        _schedule(700, [this] { _p2_wiz_next(); });
    }
}

// An account step is stored before the counter moves, since _p2_wiz_store_kanjo uses _wizard_step
// to pick its target fields. At kDone the counter stays put and the panel is just redrawn.
void ExcelPatternWizardDialog::_p2_wiz_next() {
    if (_wizard_step < kDone && step_kind(_wizard_step) == u"kanjo") _p2_wiz_store_kanjo();
    if (_wizard_step < kDone) ++_wizard_step;
    _p2_wiz_update_ui();
}

// Stores an account step just as going forward does, so stepping back loses no typing. From the
// completed state it leads to the last step, and at step 0 it stays there.
void ExcelPatternWizardDialog::_p2_wiz_prev() {
    if (_wizard_step < kDone && step_kind(_wizard_step) == u"kanjo") _p2_wiz_store_kanjo();
    if (_wizard_step > 0) --_wizard_step;
    _p2_wiz_update_ui();
}

void ExcelPatternWizardDialog::_p2_wiz_skip() {
    if (_wizard_step >= kDone) return;
    if (step_kind(_wizard_step) == u"kanjo") {
        // Skipping an account step means that no account is wanted, so an earlier entry is erased
        // from the default-entry tab too. The store in _p2_wiz_next then writes the same blanks
        // again.
        wiz_kanjo_->clear();
        wiz_hojo_->clear();
        _p2_wiz_store_kanjo();
    } else {
        // Every column holding the step's role loses it, not only the first.
        _p2_clear_role(role_of_step(_wizard_step));
        // role_of_step knows one role for a step, yet this step may have been answered with a pair
        // of columns. Both roles of the pair are cleared as well, so that no half of an answer
        // survives the skip.
        if (_p2_asks_amount_cols(_wizard_step))
            for (const char* r : {"nyukin", "syukin"}) _p2_clear_role(QLatin1String(r));
    }
    _p2_wiz_next();
}

// ---- the amount step of a bank or card ----

bool ExcelPatternWizardDialog::_p2_asks_amount_cols(int s) const {
    // Other pattern types treat the amount as an ordinary one-column step. The range test stands
    // first because step_key would otherwise read outside the table for kDone or a negative step.
    return s >= 0 && s < kDone && step_key(s) == u"kingaku" && (pat_.pat_type == u"bank" || pat_.pat_type == u"card");
}

// Gives the lowest column with the role, or -1 if there is none. Callers use the sign to tell
// whether the role is assigned at all.
int ExcelPatternWizardDialog::_p2_col_of(const QString& role) const {
    for (int c = 0; c < map_combos_.size(); ++c)
        if (_col_role(c) == role) return c;
    return -1;
}

// A signed column and a pair of columns exclude each other.
void ExcelPatternWizardDialog::_p2_on_amount_cols(int id) {
    if (id == 0) {
        for (const char* r : {"nyukin", "syukin"}) _p2_clear_role(QLatin1String(r));
    } else {
        _p2_clear_role(QStringLiteral("kingaku"));
    }
    // The amount mode on the options tab is moved along, because that combo box is what gets
    // stored. Id 0 selects single and id 1 selects split.
    const int mode = amount_mode_combo_->findData(id == 0 ? QStringLiteral("single") : QStringLiteral("split"));
    if (mode >= 0) amount_mode_combo_->setCurrentIndex(mode);
    _p2_wiz_update_ui();
}

// A column clicked in the amount step: refused until one or two columns is
// chosen; of two, the deposit column first, then the withdrawal column.
// False: a click of one signed column, assigned as any column step's.
bool ExcelPatternWizardDialog::_p2_amount_click(int col) {
    const int choice = amount_cols_group_->checkedId();
    const int in = _p2_col_of(QStringLiteral("nyukin")), out = _p2_col_of(QStringLiteral("syukin"));
    const AmountClick click = amount_click(choice, in, out, col);
    if (click == AmountClick::Signed) return false;
    // A refused click still returns true, so the caller does not go on to assign the column as it
    // would in an ordinary step. The reminder to choose first appears only when no choice has been
    // made.
    if (click == AmountClick::Refused) {
        if (choice < 0) wiz_status_->setText(amount_answer_first_text());
        return true;
    }
    const QString role = click == AmountClick::Deposit ? QStringLiteral("nyukin") : QStringLiteral("syukin");
    // With both columns set, a new deposit column starts the pair over. If C and D are set and E
    // is taken as the deposit, D loses its role here and C just below, so the next column asked
    // for is the withdrawal.
    if (click == AmountClick::Deposit && out >= 0 && in >= 0) _p2_clear_role(QStringLiteral("syukin"));
    _add_col_mapping_row(col);
    // The old holder is cleared before the new one is set. In the opposite order the column just
    // assigned would be cleared along with it.
    _p2_clear_role(role);
    _set_col_role(col, role);
    _p2_update_col_color(col);
    _p2_flash_col(col);
    _p2_wiz_update_ui();
    wiz_status_->setText(QStringLiteral("✅ %1列 → 「%2」を割り当てました").arg(_col_letter(col), field_label(role)));
    // The withdrawal column completes the pair and moves the panel on. After the deposit column
    // the step stays open for the second click.
    if (role == u"syukin") _schedule(700, [this] { _p2_wiz_next(); });
    return true;
}

void ExcelPatternWizardDialog::_p2_amount_ui() {
    using orvane::theme::Role;
    wiz_question_->setText(amount_cols_question() + QStringLiteral("  選んでから、その列をクリックしてください"));
    // The texts follow the choice and the columns found in the combo boxes, so a change made on
    // the mapping tab is reflected at the next redraw.
    const int choice = amount_cols_group_->checkedId();
    const int in = _p2_col_of(QStringLiteral("nyukin")), out = _p2_col_of(QStringLiteral("syukin"));
    const int one = _p2_col_of(QStringLiteral("kingaku"));
    auto letter = [this](int c) { return c >= 0 ? _col_letter(c) + QStringLiteral("列") : QStringLiteral("未設定"); };
    if (choice < 0) {
        wiz_col_hint_->setText(QStringLiteral("▲ まず、上のどちらかを選んでください"));
        wiz_col_assign_->setText(QStringLiteral("\u3000未設定"));
        orvane::theme::apply(wiz_col_assign_, Role::MutedText);
    } else if (choice == 1) {
        // Asks for whichever column is next. With the deposit on C and no withdrawal yet, it asks
        // for the withdrawal and the status stays muted. Once both are set it explains how to
        // start over.
        wiz_col_hint_->setText(in < 0    ? QStringLiteral("▼ 入金（受入・お預り）の列をクリックしてください")
                               : out < 0 ? QStringLiteral("▼ 出金（払出・お支払）の列をクリックしてください")
                                         : QStringLiteral("▼ やり直す場合は、入金の列からクリックしてください"));
        wiz_col_assign_->setText((in >= 0 && out >= 0 ? QStringLiteral("✅ ") : QStringLiteral("\u3000 ")) +
                                 amount_pair_text(in, out));
        orvane::theme::apply(wiz_col_assign_, in >= 0 && out >= 0 ? Role::AssignedStatus : Role::MutedText);
    } else {
        wiz_col_hint_->setText(one >= 0 ? QStringLiteral("▼ 別の列に変更する場合はクリックしてください")
                                        : QStringLiteral("▼ 下のプレビューで入出金の列ヘッダをクリックしてください"));
        wiz_col_assign_->setText(one >= 0 ? QStringLiteral("✅ %1が設定されています").arg(letter(one))
                                          : QStringLiteral("\u3000未設定"));
        orvane::theme::apply(wiz_col_assign_, one >= 0 ? Role::AssignedStatus : Role::MutedText);
    }
}

void ExcelPatternWizardDialog::_p2_on_date_toggled(int id) {
    // Ids 1 and 2 both set the flag, although one is typed by hand and the other read from the
    // sheet name, because in both cases clicks in the preview must not assign a date. Columns
    // cleared here do not come back when id 0 is chosen again.
    _wiz_date_manual = id == 1 || id == 2;
    if (_wiz_date_manual) _p2_clear_role(QStringLiteral("date"));
    _p2_wiz_update_ui();
}

// The account steps edit the deposit fields of the default-entry tab.
void ExcelPatternWizardDialog::_p2_wiz_load_kanjo() {
    // Picks the first of two neighbouring fields: 0 for kari_kanjo, otherwise 2, with the
    // sub-account at the index after it. _p2_wiz_store_kanjo must use the same rule, or text would
    // move between the two sides.
    const int first = step_key(_wizard_step) == u"kari_kanjo" ? 0 : 2;
    wiz_kanjo_->setItems(KamokuSearchEdit::load_kamoku_names(db_path));
    {
        // Without the blockers, setting the account text would trigger a sub-account query from
        // the textChanged handler. The list is loaded once below, after both texts are in and the
        // signals are free again.
        const QSignalBlocker b1(wiz_kanjo_);
        const QSignalBlocker b2(wiz_hojo_);
        wiz_kanjo_->setText(def_edits_[0][first]->text());
        wiz_hojo_->setText(def_edits_[0][first + 1]->text());
    }
    wiz_hojo_->setItems(_hojo_of(wiz_kanjo_->text()));
}

void ExcelPatternWizardDialog::_p2_wiz_store_kanjo() {
    const int first = step_key(_wizard_step) == u"kari_kanjo" ? 0 : 2;
    // The account goes in first. Its change makes the default-entry tab swap the sub-account list,
    // so the sub-account is written with the matching list already in place.
    def_edits_[0][first]->setText(wiz_kanjo_->text());
    def_edits_[0][first + 1]->setText(wiz_hojo_->text());
    // The tax of the deposit side is updated from the account explicitly, as the name arrives here
    // through setText and not by a choice made in the tab itself.
    account_chosen_sets_tax(db_path, wiz_kanjo_->text(), def_zei_[0], true);
}

// Reads the valid sub-accounts of one valid account, in display order, through a read-only
// connection opened for the call. An empty account gives an empty list, unlike the default-entry
// tab, which then offers all sub-accounts.
QStringList ExcelPatternWizardDialog::_hojo_of(const QString& kanjo) const {
    QStringList out;
    if (kanjo.isEmpty() || db_path.isEmpty()) return out;
    try {
        auto db = orvane::sql::Database::open(db_path, orvane::sql::OpenMode::ReadOnly);
        const auto rows = db.query(QStringLiteral("SELECT h.hojo_name AS name FROM mst_hojo_kamoku h"
                                                  " JOIN mst_kamoku k ON k.id = h.kanjo_id"
                                                  " WHERE k.kanjo_name = ? AND k.is_valid = 1 AND h.is_valid = 1"
                                                  " ORDER BY h.display_order, h.hojo_name"),
                                   {kanjo});
        for (const QVariantMap& row : rows) {
            const QString name = row.value(QStringLiteral("name")).toString();
            if (!name.isEmpty()) out << name;
        }
    } catch (const std::exception&) {
        // A database error means no suggestions instead of an interrupted dialog. Names read
        // before the error are dropped too, so the list is either complete or empty.
        return {};
    }
    return out;
}

// ---- collection ----

void ExcelPatternWizardDialog::_collect_step2_to_pat() {
    // Builds the column map anew instead of editing the stored one, so a role that was taken away
    // disappears. With 20 rows shown, a stored entry for column 30 is carried over, while columns
    // 0 to 19 come from the combo boxes alone.
    QMap<int, QString> map;
    // Stored columns beyond the rows shown cannot have been changed here.
    for (auto it = pat_.col_map.cbegin(); it != pat_.col_map.cend(); ++it)
        if (it.key() >= map_combos_.size()) map.insert(it.key(), it.value());
    for (int c = 0; c < map_combos_.size(); ++c)
        if (_col_role(c) != u"none") map.insert(c, _col_role(c));
    pat_.col_map = map;
    // Pointers to the pattern's fields, laid out exactly like def_edits_, so that one double loop
    // copies all eight texts. A swapped pair here would store an account under the wrong side
    // without any error.
    QString* fields[2][4] = {
        {&pat_.nyukin_kari_kanjo, &pat_.nyukin_kari_hojo, &pat_.nyukin_kasi_kanjo, &pat_.nyukin_kasi_hojo},
        {&pat_.syukin_kari_kanjo, &pat_.syukin_kari_hojo, &pat_.syukin_kasi_kanjo, &pat_.syukin_kasi_hojo},
    };
    for (int g = 0; g < 2; ++g)
        for (int k = 0; k < 4; ++k) *fields[g][k] = def_edits_[g][k]->text();
    pat_.nyukin_zei = def_zei_[0]->currentText();
    pat_.syukin_zei = def_zei_[1]->currentText();
    pat_.dup_check_mode = dup_combo_->currentData().toString();
    pat_.amount_col_mode = amount_mode_combo_->currentData().toString();
    pat_.abs_amount = abs_check_->isChecked();
    const int d = date_group_->checkedId();
    // Falls back to col for id 0 and also when no button is checked.
    pat_.date_source = d == 2 ? QStringLiteral("sheet_name") : d == 1 ? QStringLiteral("manual") : QStringLiteral("col");
    pat_.own_hojo_col = own_accounts_->column();
    // The account table has meaning only together with its column. When no column is selected an
    // empty table is stored, so pairs left in the editor do not reach the pattern.
    pat_.own_hojo_map = pat_.own_hojo_col >= 0 ? own_accounts_->table() : QList<QPair<QString, QString>>{};
}

}  // namespace tabrel
