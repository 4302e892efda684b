/*
 * Edits the column mapping, accounts and credit-amount mode of one import pattern through a
 * step-by-step wizard above a sample-file preview. Column roles live in hidden combo boxes, one
 * per worksheet column; a preview click or a wizard button changes a combo, and its change signal
 * writes `pattern.col_map` and recolours the column. Account names reach the pattern when their
 * step is left, the amount mode as soon as it is chosen, and header rows and date format only on
 * saving. Opening must build the widgets, then the combos, then load the pattern, because each
 * stage uses the one before. Delayed work such as ending a highlight or advancing a step hangs on
 * `timers_`, which is replaced when the dialog closes.
 */
#include "orvane/workspace/compound_setup_dialog.h"
#include "orvane/workspace/mapping_preview.h"
#include "orvane/tabrel/sample_reader.h"
#include "orvane/workspace/styled_widgets.h"
#include "orvane/theme/theme.h"

#include "orvane/platform/prompts.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/xlsx_reader.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "orvane/workspace/scroll_row.h"

#include <QButtonGroup>
#include <QColor>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>
#include <stdexcept>

namespace tabrel {

namespace {

// Taken from the step table, so the chips, the last-step test and the step counter follow when a
// step is added. A new step still needs a type that the wizard methods handle: an unknown one gets
// the column page and counts as done.
constexpr int kStepCount = int(std::size(COMPOUND_WIZARD_STEPS));
// Selectors created before the pattern is read or a sample is loaded; wider patterns and files add
// more through `_c_grow_cols`.
constexpr int kInitialCols = 8;
// Last worksheet column (XFD): stored column keys beyond it get no selector.
constexpr int kMaxColumns = 16384;

// Links a wizard step to the role name stored in `col_map`, since the two can differ.
struct ColKey {
    const char* step;
    const char* role;
};
// Step `kari_tekiyo` stores the role `tekiyo`, so a click on column 2 in that step gives
// `col_map[2] = "tekiyo"`. A step not listed here uses its own key as the role.
const ColKey _WIZ_COMPOUND_COL_KEY[] = {
    {"date", "date"},
    {"kari_tekiyo", "tekiyo"},
    {"kasi_kingaku", "kasi_kingaku"},
};

// Pointers to members let one load and one save routine serve every account step; the table picks
// which pair of pattern strings they touch.
struct KanjoAttr {
    const char* step;
    QString ImportPattern::*kanjo;
    QString ImportPattern::*hojo;
};
// An account step must have an entry here, or its texts are neither loaded nor saved and its chip
// never shows as done.
const KanjoAttr _WIZ_COMPOUND_KANJO_ATTR[] = {
    {"kari_kanjo", &ImportPattern::nyukin_kari_kanjo, &ImportPattern::nyukin_kari_hojo},
    {"kasi_kanjo", &ImportPattern::nyukin_kasi_kanjo, &ImportPattern::nyukin_kasi_hojo},
};

// The array index is also the radio button id, and the string is what the pattern stores. Index 2
// is tested by number elsewhere as the mode that needs its own column, so the order must not
// change.
const char* const kKgkValues[3] = {"same", "sum", "col"};
// Same order as `kKgkValues`; both arrays are indexed by the same button id.
const char* const kKgkLabels[3] = {
    "借方と同じ（行の金額列をそのまま使用）",
    "借方の合計（複数明細の合計が貸方金額になる場合）",
    "別の列から取得（下のプレビューで列をクリック）",
};

// `shown` is the combo text, while `value` travels as item data and is what gets saved, so labels
// can be reworded without touching stored patterns.
struct DateFormat {
    const char* shown;
    const char* value;
};
// The automatic entry must stay first: index 0 is the fallback when a stored format matches none
// of these.
const DateFormat kDateFormats[5] = {
    {"自動判定", "auto"},         {"YYYY/MM/DD", "YYYY/MM/DD"}, {"YYYY-MM-DD", "YYYY-MM-DD"},
    {"MM/DD/YYYY", "MM/DD/YYYY"}, {"DD/MM/YYYY", "DD/MM/YYYY"},
};

QString step_key(int step) { return QString::fromLatin1(COMPOUND_WIZARD_STEPS[step].key); }
QString step_type(int step) { return QString::fromLatin1(COMPOUND_WIZARD_STEPS[step].type); }
// Decoded as UTF-8 because chip captions may hold Japanese text; keys and types are plain
// identifiers and go through Latin-1.
QString step_chip(int step) { return QString::fromUtf8(COMPOUND_WIZARD_STEPS[step].chip); }

QString col_key_of(const QString& step) {
    for (const ColKey& k : _WIZ_COMPOUND_COL_KEY)
        if (step == QLatin1String(k.step)) return QString::fromLatin1(k.role);
    // Not in the table: the step key itself serves as the role.
    return step;
}

const KanjoAttr* kanjo_attr_of(const QString& step) {
    for (const KanjoAttr& a : _WIZ_COMPOUND_KANJO_ATTR)
        if (step == QLatin1String(a.step)) return &a;
    // Null marks a step that has no account fields, so callers must test the result before using
    // the member pointers.
    return nullptr;
}


// ---- sample reading ----

using SampleRows = QList<QStringList>;

// The whole workbook is read first and cut down afterwards, so the limits bound the preview but
// not the reading. Only the first sheet is used.
SampleRows read_workbook_sample(const QString& path) {
    const std::vector<orvane::Sheet> sheets = orvane::xlsx::read_all(path);
    SampleRows rows;
    // A workbook without sheets gives no rows, which later shows as an empty preview.
    if (sheets.empty()) return rows;
    const auto& src = sheets.front().rows;
    for (size_t r = 0; r < src.size() && rows.size() < CompoundRuleEditorDialog::MAX_ROWS; ++r) {
        QStringList row;
        // Empty cells are kept as empty strings. Dropping them would shift later cells to the left
        // and the user would assign roles to the wrong column. Rows may still end up with
        // different lengths.
        for (size_t c = 0; c < src[r].size() && int(c) < CompoundRuleEditorDialog::MAX_COLS; ++c)
            row << (src[r][c].is_empty() ? QString() : src[r][c].to_text());
        rows << row;
    }
    return rows;
}

// Sub-account names of a valid account, both rows valid.
QStringList read_hojo_of(const QString& db_path, const QString& kanjo) {
    QStringList out;
    // A failure in here is not reported: the caller treats an empty list as "no specific
    // suggestions" and offers all sub-accounts instead.
    try {
        auto db = orvane::sql::Database::open(db_path, orvane::sql::OpenMode::ReadOnly);
        const auto rows = db.query(
            QStringLiteral("SELECT h.hojo_name AS name FROM mst_hojo_kamoku h"
                           " JOIN mst_kamoku k ON k.id = h.kanjo_id"
                           " WHERE k.kanjo_name = ? AND k.is_valid = 1 AND h.is_valid = 1"
                           " ORDER BY h.display_order, h.hojo_name"),
            {kanjo});
        for (const QVariantMap& row : rows) {
            // A NULL name converts to an empty string and is skipped together with blank ones.
            const QString name = row.value(QStringLiteral("name")).toString();
            if (!name.isEmpty()) out << name;
        }
    } catch (const std::exception&) {
        // Names gathered before the failure are dropped too, so the caller gets either the full
        // list or none.
        return {};
    }
    return out;
}

}  // namespace

CompoundRuleEditorDialog::CompoundRuleEditorDialog(ImportPattern& pattern_, const QString& db_path_,
                                                   QWidget* parent)
    : QDialog(parent), pattern(pattern_), db_path(db_path_) {
    // Must exist before `_load_from_pattern`: showing the first step can highlight a column, and
    // that already schedules a timer on this object.
    timers_ = new QObject(this);
    setWindowTitle(QStringLiteral("複合仕訳設定 — ") + pattern.name);
    resize_within_screen(this, QSize(1050, 740));
    // Fixed light colours, so that the dialog does not take dark text or backgrounds from the
    // desktop theme.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(QStringLiteral("#F0F0F0")));
    pal.setColor(QPalette::Button, QColor(QStringLiteral("#F0F0F0")));
    pal.setColor(QPalette::WindowText, QColor(QStringLiteral("#1A1A1A")));
    pal.setColor(QPalette::Text, QColor(QStringLiteral("#1A1A1A")));
    pal.setColor(QPalette::ButtonText, QColor(QStringLiteral("#1A1A1A")));
    pal.setColor(QPalette::Base, QColor(QStringLiteral("#FFFFFF")));
    pal.setColor(QPalette::AlternateBase, QColor(QStringLiteral("#F7F7F7")));
    pal.setColor(QPalette::Highlight, QColor(QStringLiteral("#185FA5")));
    pal.setColor(QPalette::HighlightedText, QColor(Qt::white));
    setPalette(pal);
    setAutoFillBackground(true);

    // Loaded before `_build_ui`, which hands the list to the sub-account field; it also remains
    // the fallback when an account has no list of its own.
    if (!db_path.isEmpty()) _c_hojo_all = KamokuSearchEdit::load_hojo_names(db_path);
    _build_ui();
    // The combos need the hidden grid made in `_build_ui` and must be there when the pattern is
    // loaded.
    for (int i = 0; i < kInitialCols; ++i) _c_add_col_mapping_row();
    _load_from_pattern();
}

CompoundRuleEditorDialog::~CompoundRuleEditorDialog() = default;

void CompoundRuleEditorDialog::done(int r) {
    // Pending advances and highlight ends die with their context.
    delete timers_;
    // A fresh context keeps `_schedule` usable if the dialog object is shown again. Accepting and
    // rejecting both pass through `done`, so neither leaves an old timer running.
    timers_ = new QObject(this);
    QDialog::done(r);
}

void CompoundRuleEditorDialog::_schedule(int ms, std::function<void()> fn) {
    // Giving the timer a context object means the callback is dropped if that object is deleted
    // first, so `fn` can capture `this` without outliving an open dialog.
    QTimer::singleShot(ms, timers_, std::move(fn));
}

void CompoundRuleEditorDialog::_build_ui() {
    // Lays the dialog out from top to bottom and makes most connections at the end, so that
    // setting initial states here does not run handlers that write to the pattern.
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    // 1. title bar
    auto* title_bar = new QFrame;
    title_bar->setFixedHeight(38);
    orvane::theme::apply(title_bar, orvane::theme::Role::GreyTitleBar);
    auto* tl = new QHBoxLayout(title_bar);
    tl->setContentsMargins(14, 4, 14, 4);
    auto* title = plain_label(QStringLiteral("複合仕訳設定：") + pattern.name,
                              orvane::theme::Role::GreyBarTitle);
    title->setObjectName(QStringLiteral("title_label"));
    tl->addWidget(title);
    tl->addStretch(1);
    tl->addWidget(plain_label(QStringLiteral("クレジットカード・複数科目仕訳の列マッピングを設定します"),
                              orvane::theme::Role::GreyBarNote));
    auto* help_btn = styled_button(QStringLiteral("❓ 使い方"), QStringLiteral("help_button"),
                                   orvane::theme::Role::GreyBarButton);
    help_btn->setFixedHeight(24);
    tl->addWidget(help_btn);
    lay->addWidget(title_bar);

    // 2. wizard panel
    QVBoxLayout* wl = nullptr;
    // `wl` is an output: it is null until this call and receives the layout that the chips and
    // step pages are added to.
    auto* wiz = make_mapping_panel(wl);
    QStringList chip_texts;
    for (int i = 0; i < kStepCount; ++i) chip_texts << step_chip(i);
    chips_ = add_step_chips(wl, chip_texts);
    // Without a database the account field starts with no suggestions, but free text can still be
    // typed.
    const QStringList kamoku = db_path.isEmpty() ? QStringList() : KamokuSearchEdit::load_kamoku_names(db_path);
    // The shared builder supplies the column, date and account pages, which the wizard selects as
    // pages 0, 1 and 2. The amount page added below must therefore land on index 3.
    const MappingSteps steps = add_mapping_steps(
        wl, this,
        {QStringLiteral("question_label"), QStringLiteral("step_pages"), QStringLiteral("col_hint"),
         QStringLiteral("col_assign"), QStringLiteral("date_assign"), QStringLiteral("kanjo_edit"),
         QStringLiteral("hojo_edit"), QStringLiteral("none_button"), QStringLiteral("clear_hojo_button"),
         QStringLiteral("prev_button"), QStringLiteral("skip_button"), QStringLiteral("next_button"),
         QStringLiteral("reset_button")},
        kamoku, _c_hojo_all, QStringLiteral("科目名（▼で一覧 / 予測入力 / 独自も可）"), 76);
    question_ = steps.question;
    pages_ = steps.pages;
    col_hint_ = steps.col_hint;
    col_assign_ = steps.col_assign;
    date_group_ = steps.date_group;
    date_assign_ = steps.date_assign;
    kanjo_edit_ = steps.kanjo;
    hojo_edit_ = steps.hojo;
    prev_btn_ = steps.prev;
    skip_btn_ = steps.skip;
    next_btn_ = steps.next;
    QPushButton* reset_btn = steps.reset;
    // Runs on each change of the account text, so the sub-account suggestions follow while the
    // user types. `_c_wiz_load_kanjo` blocks it when it fills the field itself.
    connect(kanjo_edit_, &KamokuSearchEdit::textChanged, this, [this] { _c_on_wiz_kanjo_changed(); });
    {  // page 3: credit amount
        auto* p = new QWidget;
        auto* pl = new QVBoxLayout(p);
        pl->setContentsMargins(0, 0, 0, 0);
        pl->setSpacing(3);
        kgk_group_ = new QButtonGroup(this);
        for (int i = 0; i < 3; ++i) {
            auto* rb = new QRadioButton(QString::fromUtf8(kKgkLabels[i]));
            rb->setObjectName(QStringLiteral("kgk_%1").arg(QLatin1String(kKgkValues[i])));
            // The id must equal the index into `kKgkValues`, because handlers turn the checked id
            // straight into the stored string.
            kgk_group_->addButton(rb, i);
            pl->addWidget(rb);
        }
        // Checked before the group is connected, so this default does not overwrite the mode
        // stored in the pattern.
        kgk_group_->button(0)->setChecked(true);
        pl->addStretch(1);
        pages_->addWidget(p);
    }
    lay->addWidget(wiz);

    // 3. options row
    auto* opts = new QFrame;
    orvane::theme::apply(opts, orvane::theme::Role::OptionsPanel);
    auto* ol = new QHBoxLayout(opts);
    ol->setContentsMargins(10, 4, 10, 4);
    ol->setSpacing(8);
    ol->addWidget(plain_label(QStringLiteral("ヘッダ行数:")));
    header_spin_ = new QSpinBox;
    header_spin_->setObjectName(QStringLiteral("header_spin"));
    // `_load_from_pattern` clamps the stored number to this same range; change both together.
    header_spin_->setRange(0, 5);
    header_spin_->setFixedWidth(52);
    ol->addWidget(header_spin_);
    ol->addWidget(plain_label(QStringLiteral("日付形式:")));
    date_format_ = new QComboBox;
    date_format_->setObjectName(QStringLiteral("date_format_combo"));
    for (const DateFormat& f : kDateFormats)
        date_format_->addItem(QString::fromUtf8(f.shown), QString::fromLatin1(f.value));
    date_format_->setFixedWidth(120);
    ol->addWidget(date_format_);
    ol->addStretch(1);
    auto* open_btn = styled_button(QStringLiteral("📂 ファイルを開く"), QStringLiteral("open_file_button"));
    ol->addWidget(open_btn);
    file_label_ = plain_label(QStringLiteral("（未選択）"), orvane::theme::Role::MutedNote);
    file_label_->setObjectName(QStringLiteral("file_label"));
    file_label_->setMaximumWidth(200);
    ol->addWidget(file_label_);
    lay->addWidget(opts);

    // 4. preview region
    auto* bar1 = plain_label(QStringLiteral("  ヘッダ/フッタ行プレビュー"),
                             orvane::theme::Role::PreviewSectionBar);
    bar1->setFixedHeight(20);
    lay->addWidget(bar1);
    // Neither preview table can be edited or selected in: a click there is meant to assign a
    // column, not to mark cells.
    const auto make_table = [](const QString& name) {
        auto* t = new QTableWidget;
        t->setObjectName(name);
        t->setEditTriggers(QAbstractItemView::NoEditTriggers);
        t->setSelectionMode(QAbstractItemView::NoSelection);
        t->horizontalHeader()->setDefaultSectionSize(90);
        t->verticalHeader()->setDefaultSectionSize(20);
        t->verticalHeader()->setVisible(true);
        return t;
    };
    header_table_ = make_table(QStringLiteral("header_table"));
    header_table_->setMaximumHeight(80);
    // Only the data table's header and cells take assignment clicks; the header-row table just
    // mirrors the column labels and colours.
    header_table_->horizontalHeader()->setSectionsClickable(false);
    orvane::theme::apply(header_table_, orvane::theme::Role::HeaderTable);
    lay->addWidget(header_table_);

    auto* bar2 = new QFrame;
    bar2->setFixedHeight(22);
    bar2->setObjectName(QStringLiteral("preview_bar"));
    orvane::theme::apply(bar2, orvane::theme::Role::PreviewBar);
    auto* bl = new QHBoxLayout(bar2);
    bl->setContentsMargins(8, 1, 8, 1);
    bl->addWidget(plain_label(QStringLiteral("ファイルプレビュー　← 列をクリックして割り当て"),
                              orvane::theme::Role::PreviewBarTitle));
    bl->addStretch(1);
    status_ = plain_label(QString(), orvane::theme::Role::SummaryText);
    status_->setObjectName(QStringLiteral("status_label"));
    bl->addWidget(status_);
    lay->addWidget(bar2);

    data_table_ = make_table(QStringLiteral("data_table"));
    data_table_->horizontalHeader()->setMinimumSectionSize(50);
    data_table_->horizontalHeader()->setSectionsClickable(true);
    orvane::theme::apply(data_table_, orvane::theme::Role::DataTable);
    lay->addWidget(data_table_, 1);

    // 5. footer
    auto* footer = new QFrame;
    footer->setObjectName(QStringLiteral("footer"));
    orvane::theme::apply(footer, orvane::theme::Role::Footer);
    auto* fl = new QHBoxLayout(footer);
    fl->setContentsMargins(14, 8, 14, 8);
    fl->setSpacing(8);
    fl->addStretch(1);
    auto* save_btn = styled_button(QStringLiteral("設定を保存して閉じる"), QStringLiteral("save_button"),
                                   orvane::theme::Role::BlueFooterButton);
    auto* cancel_btn = styled_button(QStringLiteral("キャンセル"), QStringLiteral("cancel_button"),
                                     orvane::theme::Role::WhiteFooterButton);
    save_btn->setFixedHeight(30);
    cancel_btn->setFixedHeight(30);
    fl->addWidget(save_btn);
    fl->addWidget(cancel_btn);
    lay->addWidget(footer);

    // The role selectors are kept off screen: roles change only through the
    // wizard and the preview.
    col_grid_host_ = new QWidget(this);
    col_grid_host_->setObjectName(QStringLiteral("col_grid"));
    // Constructing the layout with the host as parent installs it there, which is where
    // `_c_add_col_mapping_row` fetches it again.
    new QGridLayout(col_grid_host_);
    col_grid_host_->hide();

    connect(help_btn, &QPushButton::clicked, this, &CompoundRuleEditorDialog::_show_compound_help);
    connect(prev_btn_, &QPushButton::clicked, this, &CompoundRuleEditorDialog::_c_wiz_prev);
    connect(skip_btn_, &QPushButton::clicked, this, &CompoundRuleEditorDialog::_c_wiz_skip);
    connect(next_btn_, &QPushButton::clicked, this, &CompoundRuleEditorDialog::_c_wiz_next);
    connect(reset_btn, &QPushButton::clicked, this, &CompoundRuleEditorDialog::_c_wiz_reset);
    // Switching radio buttons emits twice, once for the button turned off and once for the one
    // turned on. Only the second is handled, otherwise the old mode would be applied as well.
    connect(date_group_, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on) _c_on_date_mode_toggled(id);
    });
    connect(kgk_group_, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on) _c_on_kgk_mode_changed(id);
    });
    // Changing the header count only moves the split between the two tables; the sample rows are
    // kept in memory and the file is not read again.
    connect(header_spin_, &QSpinBox::valueChanged, this, [this] { _c_refresh_split_preview(); });
    connect(open_btn, &QPushButton::clicked, this, &CompoundRuleEditorDialog::_c_on_load_excel);
    connect(data_table_->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int col) { _c_on_preview_col_clicked(col); });
    // A click on a cell counts as a click on its column header; the row is ignored.
    connect(data_table_, &QTableWidget::cellClicked, this, [this](int, int col) { _c_on_preview_col_clicked(col); });
    connect(save_btn, &QPushButton::clicked, this, &CompoundRuleEditorDialog::_c_save_and_close);
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
}

// ---- column roles ----

void CompoundRuleEditorDialog::_c_add_col_mapping_row() {
    // The combo's position in `col_combos` is the zero-based worksheet column. The handler below
    // captures this number, so combos may only be appended, never removed or reordered.
    const int idx = int(col_combos.size());
    auto* grid = static_cast<QGridLayout*>(col_grid_host_->layout());
    auto* label = new QLabel(_cl(idx) + u'列');
    label->setFixedWidth(36);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    orvane::theme::apply(label, orvane::theme::Role::Bold);
    auto* combo = new QComboBox;
    for (const FieldChoice& f : FIELD_CHOICES) combo->addItem(QString::fromUtf8(f.label), QString::fromLatin1(f.key));
    // Done before the signal is connected. Otherwise growing the list for a stored mapping would
    // run the change handler and erase the very roles that are about to be loaded.
    combo->setCurrentIndex(combo->findData(QStringLiteral("none")));
    grid->addWidget(label, idx, 0);
    grid->addWidget(combo, idx, 1);
    col_combos << combo;
    connect(combo, &QComboBox::currentIndexChanged, this, [this, idx] { _c_on_col_changed(idx); });
}

void CompoundRuleEditorDialog::_c_grow_cols(int count) {
    // The list only grows. Loading a narrower file later keeps the extra selectors together with
    // the roles set on them.
    count = std::min(count, kMaxColumns);
    while (col_combos.size() < count) _c_add_col_mapping_row();
}

void CompoundRuleEditorDialog::_c_on_col_changed(int col) {
    // The one place where a combo change reaches `col_map`, so code that alters roles goes through
    // the combos rather than the map. Filling them without this effect requires blocking their
    // signals.
    const QString key = _c_col_role(col);
    // "none" is not stored; a column without an entry means the same. An emptiness test on
    // `col_map` therefore tells whether any role is set.
    if (key == u"none") pattern.col_map.remove(col);
    else pattern.col_map[col] = key;
    _c_update_col_row_color(col);
}

void CompoundRuleEditorDialog::_c_set_col_role(int col, const QString& key) {
    // A column without a selector is ignored. When the column already has the role, the combo
    // emits nothing and neither the map nor the colours are touched.
    if (col < 0 || col >= col_combos.size()) return;
    col_combos[col]->setCurrentIndex(col_combos[col]->findData(key));
}

QString CompoundRuleEditorDialog::_c_col_role(int col) const {
    // Columns without a selector read as unassigned, so callers may ask about any index.
    if (col < 0 || col >= col_combos.size()) return QStringLiteral("none");
    return col_combos[col]->currentData().toString();
}

int CompoundRuleEditorDialog::_c_find_col_for_field(const QString& key) const {
    // Returns the lowest column if a loaded pattern gives the same role to several.
    for (int i = 0; i < col_combos.size(); ++i)
        if (col_combos[i]->currentData().toString() == key) return i;
    return -1;
}

// ---- opening ----

void CompoundRuleEditorDialog::_load_from_pattern() {
    // Starting at -1 makes an empty map ask for 0 columns, so nothing is added. With a highest key
    // of 11, 12 selectors are needed and 4 join the initial 8.
    int highest = -1;
    for (auto it = pattern.col_map.begin(); it != pattern.col_map.end(); ++it) highest = std::max(highest, it.key());
    _c_grow_cols(highest + 1);
    for (int i = 0; i < col_combos.size(); ++i) {
        QComboBox* combo = col_combos[i];
        // Blocked so that showing the roles does not write them back. A stored role missing from
        // the choices is displayed as "none" but stays in `col_map` until the combo is changed.
        const QSignalBlocker block(combo);
        const int found = combo->findData(pattern.col_map.value(i, QStringLiteral("none")));
        combo->setCurrentIndex(found >= 0 ? found : combo->findData(QStringLiteral("none")));
    }
    bool has_date = false;
    for (const QString& role : pattern.col_map) has_date = has_date || role == u"date";
    // A mapping that has roles but no date column is taken to mean a hand-entered date. An empty
    // map is a pattern not yet set up, so it keeps the column mode.
    if (!pattern.col_map.isEmpty() && !has_date) {
        _wiz_date_manual = true;
        date_group_->button(1)->setChecked(true);
    }
    // An unknown or empty mode falls back to 0, "same as debit".
    const int kgk = pattern.compound_kasi_mode == u"sum" ? 1 : pattern.compound_kasi_mode == u"col" ? 2 : 0;
    kgk_group_->button(kgk)->setChecked(true);
    // A stored 7 is shown as 5, and 5 is what saving then writes.
    header_spin_->setValue(std::clamp(pattern.header_rows, 0, 5));
    // `findData` gives -1 for an unknown format; the maximum with 0 turns that into automatic
    // detection.
    date_format_->setCurrentIndex(std::max(0, date_format_->findData(pattern.date_format)));
    _c_refresh_all_col_colors();
    _c_wiz_update_ui();
}

// ---- wizard ----

void CompoundRuleEditorDialog::_c_wiz_update_ui() {
    // The current step is styled as current even when it is already done; the done state of the
    // others is recomputed from the pattern and the combos on every redraw.
    for (int i = 0; i < kStepCount; ++i)
        style_step_chip(chips_[i], step_chip(i),
                        i == _wiz_step ? StepChipState::Current
                                       : (_c_wiz_is_done(i) ? StepChipState::Done : StepChipState::Pending),
                        field_color(step_key(i)));
    question_->setText(QString::fromUtf8(COMPOUND_WIZARD_STEPS[_wiz_step].question));

    const QString type = step_type(_wiz_step);
    const QString role = col_key_of(step_key(_wiz_step));
    if (type == u"col_or_manual") {
        pages_->setCurrentIndex(1);
        const int col = _c_find_col_for_field(role);
        // The column is highlighted only when `show_date_assignment` returns true.
        if (show_date_assignment(date_assign_, _wiz_date_manual, col, col >= 0 ? _cl(col) : QString())) _c_flash_col(col);
        skip_btn_->setText(QStringLiteral("スキップ"));
    } else if (type == u"kanjo") {
        pages_->setCurrentIndex(2);
        // Refills the fields from the pattern, so whatever was typed must have been saved by
        // `_c_wiz_leave_step` before this step is drawn again.
        _c_wiz_load_kanjo();
        skip_btn_->setText(QStringLiteral("指定なしで次へ"));
    } else if (type == u"kingaku_confirm") {
        pages_->setCurrentIndex(3);
        skip_btn_->setText(QStringLiteral("スキップ"));
    } else {
        pages_->setCurrentIndex(0);
        const int col = _c_find_col_for_field(role);
        if (col >= 0) {
            col_hint_->setText(QStringLiteral("▼ 別の列に変更する場合はクリックしてください"));
            col_assign_->setText(QStringLiteral("✅ ") + _cl(col) + QStringLiteral("列が設定されています"));
            orvane::theme::apply(col_assign_, orvane::theme::Role::AssignedText);
            _c_flash_col(col);
        } else {
            col_hint_->setText(QStringLiteral("▼ 下のプレビューで列をクリックしてください"));
            col_assign_->setText(QStringLiteral("　未設定"));
            orvane::theme::apply(col_assign_, orvane::theme::Role::UnassignedText);
        }
        skip_btn_->setText(QStringLiteral("スキップ"));
    }
    prev_btn_->setEnabled(_wiz_step >= 1);
    next_btn_->setText(_wiz_step == kStepCount - 1 ? QStringLiteral("完了 ✔") : QStringLiteral("次へ ▶"));
    // Overwrites the status line on each redraw. A caller with its own message must set it after
    // calling this method, as the preview click does.
    status_->setText(QStringLiteral("ステップ %1/%2").arg(_wiz_step + 1).arg(kStepCount));
}

bool CompoundRuleEditorDialog::_c_wiz_is_done(int step) const {
    const QString type = step_type(step);
    const QString key = step_key(step);
    if (type == u"kanjo") {
        const KanjoAttr* a = kanjo_attr_of(key);
        // Only the account itself counts; the sub-account is optional and does not hold the step
        // back.
        return a && !(pattern.*(a->kanjo)).isEmpty();
    }
    // Manual entry completes the date step without a column.
    if (type == u"col_or_manual") return _c_find_col_for_field(col_key_of(key)) >= 0 || _wiz_date_manual;
    if (type == u"col") return _c_find_col_for_field(col_key_of(key)) >= 0;
    return true;  // kingaku_confirm always has a choice
}

void CompoundRuleEditorDialog::_c_wiz_leave_step() {
    // Must run before `_wiz_step` changes, since the save routine finds its target strings from
    // the current step. After moving on from `kari_kanjo` it would find no entry for `kari_tekiyo`
    // and the typed account would be lost. Column steps need nothing here, as their roles are
    // written on assignment.
    const QString type = step_type(_wiz_step);
    if (type == u"kanjo") _c_wiz_save_kanjo();
    else if (type == u"kingaku_confirm") _c_save_kgk_mode();
}

void CompoundRuleEditorDialog::_c_wiz_next() {
    _c_wiz_leave_step();
    // On the last step the wizard stays where it is and only reports completion; closing and
    // saving is left to the footer button.
    if (_wiz_step < kStepCount - 1) {
        ++_wiz_step;
        _c_wiz_update_ui();
    } else {
        status_->setText(QStringLiteral("✅ 複合仕訳の設定が完了しました"));
    }
}

void CompoundRuleEditorDialog::_c_wiz_prev() {
    _c_wiz_leave_step();
    if (_wiz_step >= 1) {
        --_wiz_step;
        _c_wiz_update_ui();
    }
}

void CompoundRuleEditorDialog::_c_wiz_skip() {
    // Skipping clears what the step holds, so it means "no value" rather than "leave as it was".
    // The amount step has no empty state and keeps its choice.
    const QString type = step_type(_wiz_step);
    if (type == u"kanjo") {
        kanjo_edit_->clear();
        hojo_edit_->clear();
        // Stores the two emptied fields now; `_c_wiz_next` saves the same empty texts once more,
        // which changes nothing.
        _c_wiz_leave_step();
    } else if (type == u"col" || type == u"col_or_manual") {
        const int col = _c_find_col_for_field(col_key_of(step_key(_wiz_step)));
        if (col >= 0) {
            _c_set_col_role(col, QStringLiteral("none"));
            _c_update_col_row_color(col);
        }
    }
    _c_wiz_next();
}

void CompoundRuleEditorDialog::_c_wiz_reset() {
    // Each combo that changes removes its own entry from `col_map` through its signal.
    for (int i = 0; i < col_combos.size(); ++i) _c_set_col_role(i, QStringLiteral("none"));
    _c_refresh_all_col_colors();
    pattern.nyukin_kari_kanjo.clear();
    pattern.nyukin_kari_hojo.clear();
    pattern.nyukin_kasi_kanjo.clear();
    pattern.nyukin_kasi_hojo.clear();
    // Step and mode are reset before the radio buttons, because toggling the date button redraws
    // the wizard at once. They are also set directly since a button that is already checked emits
    // nothing.
    _wiz_step = 0;
    _wiz_date_manual = false;
    date_group_->button(0)->setChecked(true);
    kgk_group_->button(0)->setChecked(true);
    _c_wiz_update_ui();
    _c_refresh_all_col_colors();
}

void CompoundRuleEditorDialog::_c_on_date_mode_toggled(int id) {
    _wiz_date_manual = id == 1;
    // A manual date and a date column exclude each other. Removing the column also matters on
    // reopening, where a missing date role is what restores manual mode.
    if (_wiz_date_manual) {
        const int col = _c_find_col_for_field(QStringLiteral("date"));
        if (col >= 0) {
            _c_set_col_role(col, QStringLiteral("none"));
            _c_update_col_row_color(col);
        }
    }
    _c_wiz_update_ui();
}

void CompoundRuleEditorDialog::_c_on_kgk_mode_changed(int id) {
    if (id < 0 || id > 2) return;
    pattern.compound_kasi_mode = QString::fromLatin1(kKgkValues[id]);
    // The other two modes take the credit amount from the debit side, so a column still marked
    // `kasi_kingaku` would contradict them.
    if (id != 2) {
        const int col = _c_find_col_for_field(QStringLiteral("kasi_kingaku"));
        if (col >= 0) {
            _c_set_col_role(col, QStringLiteral("none"));
            _c_update_col_row_color(col);
        }
    }
}

void CompoundRuleEditorDialog::_c_save_kgk_mode() {
    // Catches the case where the default button was never toggled and so never sent its signal: a
    // pattern with an unknown mode gets "same" once this step is left. The id is -1 if no button
    // is checked.
    const int id = kgk_group_->checkedId();
    if (id >= 0 && id <= 2) pattern.compound_kasi_mode = QString::fromLatin1(kKgkValues[id]);
}

void CompoundRuleEditorDialog::_c_wiz_load_kanjo() {
    const KanjoAttr* a = kanjo_attr_of(step_key(_wiz_step));
    if (!a) return;
    {
        // Without the blockers, setting the account text would query sub-accounts before both
        // fields are filled. The lists are instead refreshed once below, after the texts are in
        // place.
        const QSignalBlocker b1(kanjo_edit_);
        const QSignalBlocker b2(hojo_edit_);
        kanjo_edit_->setText(pattern.*(a->kanjo));
        hojo_edit_->setText(pattern.*(a->hojo));
    }
    _c_setup_kanjo_completer();
    _c_setup_hojo_completer();
}

QStringList CompoundRuleEditorDialog::_c_load_kamoku_list() const {
    if (db_path.isEmpty()) return {};
    return KamokuSearchEdit::load_kamoku_names(db_path);
}

QStringList CompoundRuleEditorDialog::_c_load_hojo_list(const QString& kanjo) const {
    // An empty account cannot have sub-accounts, so the database is not opened for it.
    if (db_path.isEmpty() || kanjo.isEmpty()) return {};
    return read_hojo_of(db_path, kanjo);
}

// Reads the names again each time an account step is drawn, so accounts added to the database
// meanwhile show up.
void CompoundRuleEditorDialog::_c_setup_kanjo_completer() { kanjo_edit_->setItems(_c_load_kamoku_list()); }

void CompoundRuleEditorDialog::_c_setup_hojo_completer() {
    const QStringList list = _c_load_hojo_list(kanjo_edit_->text());
    // The list is empty for an account without sub-accounts, for a half-typed or unknown name and
    // after a failed read. In all three cases every known sub-account is offered instead.
    hojo_edit_->setItems(list.isEmpty() ? _c_hojo_all : list);
}

void CompoundRuleEditorDialog::_c_on_wiz_kanjo_changed() { _c_setup_hojo_completer(); }

void CompoundRuleEditorDialog::_c_wiz_save_kanjo() {
    const KanjoAttr* a = kanjo_attr_of(step_key(_wiz_step));
    // The current step has no account fields, so there is nothing to store.
    if (!a) return;
    pattern.*(a->kanjo) = kanjo_edit_->text();
    pattern.*(a->hojo) = hojo_edit_->text();
}

void CompoundRuleEditorDialog::_c_save_and_close() {
    // Takes in the account texts or amount mode of the step still on screen, which would otherwise
    // be saved only by moving to another step.
    _c_wiz_leave_step();
    pattern.header_rows = header_spin_->value();
    const QString fmt = date_format_->currentData().toString();
    // Empty item data, as when no entry is selected, is stored as automatic detection, so the
    // pattern never gets a blank format.
    pattern.date_format = fmt.isEmpty() ? QStringLiteral("auto") : fmt;
    accept();
}

// ---- sample preview ----

void CompoundRuleEditorDialog::_c_on_load_excel() {
    const QString path = pick_sample_file(this);
    // An empty path means no file was chosen; the previous preview stays.
    if (path.isEmpty()) return;
    _c_load_excel_to_preview(path);
}

void CompoundRuleEditorDialog::_c_load_excel_to_preview(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    SampleRows rows;
    const bool read = read_sample_or_warn(this, [&] {
        // The suffix decides the reader: csv and txt share the text reader, told apart by a flag,
        // and everything else is opened as a workbook.
        return suffix == u"csv" || suffix == u"txt" ? read_text_sample_rows(path, suffix == u"txt", MAX_ROWS, MAX_COLS)
                                                    : read_workbook_sample(path);
    }, rows);
    // After a failed read the old rows, file name and selectors remain in use, since nothing has
    // been replaced yet.
    if (!read) return;
    file_label_->setText(QFileInfo(path).fileName());
    _preview_rows_data = rows;
    // The width is that of the longest row: rows of 3, 5 and 4 cells give 5 columns.
    _preview_col_count = 0;
    for (const QStringList& r : _preview_rows_data) _preview_col_count = std::max(_preview_col_count, int(r.size()));
    // Must precede the refresh, which paints the headers by walking the selectors; a column
    // without one would get no label or colour.
    _c_grow_cols(_preview_col_count);
    _c_refresh_split_preview();
    const int n = int(_preview_rows_data.size());
    const int h = header_spin_->value();
    // Reports the sizes after the refresh, using the header count from the spin box.
    status_->setText(sample_status_text(n, _preview_col_count, h));
}

void CompoundRuleEditorDialog::_c_refresh_split_preview() {
    // Also reached while the dialog is opening, when setting the header count triggers a refresh
    // before any file is loaded.
    if (_preview_rows_data.isEmpty()) {
        for (QTableWidget* t : {header_table_, data_table_}) {
            const QSignalBlocker block(t);
            t->clear();
            t->setRowCount(0);
            t->setColumnCount(0);
        }
        _c_refresh_all_col_colors();
        return;
    }
    // The header count cannot exceed the sample: with 2 rows and a count of 5, both rows go to the
    // header table and the data table is empty.
    const int h = std::min<int>(header_spin_->value(), int(_preview_rows_data.size()));
    fill_sample_table(header_table_, _preview_rows_data.mid(0, h), _preview_col_count);
    fill_sample_table(data_table_, _preview_rows_data.mid(h), _preview_col_count);
    // Filling comes first, then role labels and colours, then the column widths, so that fitting
    // sees the final header texts.
    _c_refresh_all_col_colors();
    for (QTableWidget* t : {header_table_, data_table_}) fit_sample_columns(t);
}

void CompoundRuleEditorDialog::_c_on_preview_col_clicked(int col) {
    if (col < 0) return;
    const QString type = step_type(_wiz_step);
    // Account steps take typed names, and a manual date needs no column, so clicks are ignored
    // there instead of changing a role of another step.
    if (type == u"kanjo") return;
    if (type == u"col_or_manual" && _wiz_date_manual) return;
    const bool amount_step = type == u"kingaku_confirm";
    // A column is wanted in the amount step only when "from another column" is selected.
    if (amount_step && kgk_group_->checkedId() != 2) return;
    const QString role = amount_step ? QStringLiteral("kasi_kingaku") : col_key_of(step_key(_wiz_step));
    const QString label = amount_step ? field_label(QStringLiteral("kasi_kingaku")) : step_chip(_wiz_step);
    _c_grow_cols(col + 1);
    // Still true for a column beyond the selector limit, which cannot be assigned.
    if (col >= col_combos.size()) return;
    // A role belongs to one column, so it is taken from its former holder before being set. If
    // `tekiyo` is on column 2 and column 4 is clicked, 2 becomes "none" and 4 gets it; whatever
    // role 4 had is replaced.
    for (int i = 0; i < col_combos.size(); ++i)
        if (i != col && _c_col_role(i) == role) {
            _c_set_col_role(i, QStringLiteral("none"));
            _c_update_col_row_color(i);
        }
    _c_set_col_role(col, role);
    _c_update_col_row_color(col);
    _c_flash_col(col);
    _c_wiz_update_ui();
    // Set after the redraw, which would otherwise replace it with the step counter.
    status_->setText(QStringLiteral("✅ %1列 → 「%2」を割り当てました").arg(_cl(col), label));
    // The pause leaves the assignment visible before the next step appears. The amount step does
    // not advance, so its mode and column can still be changed.
    if (!amount_step) _schedule(700, [this] { _c_wiz_next(); });
}

void CompoundRuleEditorDialog::_c_update_col_row_color(int col) {
    if (col < 0) return;
    // A column without a selector gets an empty colour, which still resets its preview header
    // below.
    const QString color = col < col_combos.size() ? field_color(_c_col_role(col)) : QString();
    if (col < col_combos.size())
        if (color.isEmpty())
            col_combos[col]->setStyleSheet(QString());
        else
            orvane::theme::apply(col_combos[col], orvane::theme::Role::FieldCombo, {color});
    _c_update_preview_header_color(col, color);
}

void CompoundRuleEditorDialog::_c_refresh_all_col_colors() {
    // Also covers selectors beyond the width of the current sample, so the hidden combos stay in
    // step with the roles.
    for (int i = 0; i < col_combos.size(); ++i) _c_update_col_row_color(i);
}

void CompoundRuleEditorDialog::_c_update_preview_header_color(int col, const QString& color) {
    const QString role = _c_col_role(col);
    QString text = _cl(col);
    // An assigned column gets a second header line with the field's name; an unassigned one shows
    // only its column name.
    if (role != u"none") text += u'\n' + field_label(role);
    paint_mapping_column(header_table_, data_table_, col, text, color);
}

void CompoundRuleEditorDialog::_c_flash_col(int col) {
    if (col < 0) return;
    flash_mapping_column(header_table_, data_table_, col);
    // The colour is looked up from the role when the timer fires, not remembered from the start,
    // so a role changed during the highlight is painted correctly. At 500 ms it ends before the
    // 700 ms step advance.
    _schedule(500, [this, col] { _c_update_col_row_color(col); });
}

// ---- usage guide ----

namespace {

QLabel* guide_paragraph(const QString& html) {
    auto* l = new QLabel(html);
    // The format is set explicitly because these texts carry bold tags.
    l->setTextFormat(Qt::RichText);
    l->setWordWrap(true);
    orvane::theme::apply(l, orvane::theme::Role::CountText);
    return l;
}

QWidget* guide_section_title(const QString& text) {
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(2);
    l->addWidget(plain_label(text, orvane::theme::Role::SectionHeading));
    auto* rule = new QFrame;
    rule->setFixedHeight(2);
    orvane::theme::apply(rule, orvane::theme::Role::Rule);
    l->addWidget(rule);
    return w;
}

QLabel* guide_box(const QString& text, const QString& bg, const QString& border) {
    auto* l = plain_label(text);
    // Background and border are passed as style parameters, so each example can have its own tint
    // within one theme role.
    orvane::theme::apply(l, orvane::theme::Role::GuideBox, {bg, border});
    l->setWordWrap(true);
    return l;
}

QWidget* guide_step_card(const QString& title, const QString& text) {
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("step_card"));
    orvane::theme::apply(card, orvane::theme::Role::StepCard);
    auto* h = new QHBoxLayout(card);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    auto* bar = new QFrame;
    bar->setFixedWidth(8);
    orvane::theme::apply(bar, orvane::theme::Role::BlueHeader);
    // The narrow bar keeps its fixed width; the stretch given to the text layout below makes that
    // part take the rest of the card.
    h->addWidget(bar);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(12, 8, 8, 8);
    body->setSpacing(3);
    body->addWidget(plain_label(title, orvane::theme::Role::HelpTitle));
    auto* desc = plain_label(text, orvane::theme::Role::HelpText);
    desc->setWordWrap(true);
    body->addWidget(desc);
    h->addLayout(body, 1);
    return card;
}

QWidget* guide_faq_card(const QString& q, const QString& a) {
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("faq_card"));
    orvane::theme::apply(card, orvane::theme::Role::FaqCard);
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(12, 8, 12, 8);
    v->addWidget(plain_label(q, orvane::theme::Role::FaqQuestion));
    auto* ans = plain_label(a, orvane::theme::Role::CountText);
    ans->setWordWrap(true);
    v->addWidget(ans);
    return card;
}

}  // namespace

void CompoundRuleEditorDialog::_show_compound_help() {
    // Lives on the stack and owns every widget laid out in it, so the guide is rebuilt on each
    // opening and freed on return.
    QDialog dlg(this);
    dlg.setObjectName(QStringLiteral("compound_help"));
    dlg.setWindowTitle(QStringLiteral("複合仕訳 — 使い方ガイド"));
    dlg.resize(700, 580);
    QPalette pal = dlg.palette();
    pal.setColor(QPalette::Window, QColor(QStringLiteral("#FFFFFF")));
    pal.setColor(QPalette::Base, QColor(QStringLiteral("#FFFFFF")));
    pal.setColor(QPalette::WindowText, QColor(QStringLiteral("#1A1A1A")));
    pal.setColor(QPalette::Text, QColor(QStringLiteral("#1A1A1A")));
    dlg.setPalette(pal);
    dlg.setAutoFillBackground(true);
    auto* lay = new QVBoxLayout(&dlg);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    auto* title_bar = new QFrame;
    title_bar->setFixedHeight(44);
    orvane::theme::apply(title_bar, orvane::theme::Role::BlueTitleBar);
    auto* tl = new QHBoxLayout(title_bar);
    tl->setContentsMargins(16, 0, 16, 0);
    tl->addWidget(plain_label(QStringLiteral("📘  複合仕訳（コンパウンド）の使い方"),
                              orvane::theme::Role::WhiteTitle));
    lay->addWidget(title_bar);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the body follow the width of the view, so the word-wrapped texts reflow instead of
    // needing sideways scrolling.
    scroll->setWidgetResizable(true);
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("guide_body"));
    orvane::theme::apply(body, orvane::theme::Role::WhitePanel);
    auto* bl = new QVBoxLayout(body);
    bl->setContentsMargins(24, 20, 24, 24);
    bl->setSpacing(16);

    bl->addWidget(guide_section_title(QStringLiteral("① 複合仕訳とは？")));
    bl->addWidget(guide_paragraph(QStringLiteral(
        "明細の<b>1行から複数の仕訳行</b>を作成する機能です。"
        "単一仕訳では1行につき1仕訳ですが、複合仕訳では1行から借方・貸方の複数の仕訳を作ることができます。")));

    bl->addWidget(guide_section_title(QStringLiteral("② 代表的な使用例")));
    bl->addWidget(guide_paragraph(QStringLiteral("<b>例1: クレジットカード明細</b>")));
    bl->addWidget(guide_box(QStringLiteral("明細:  2025/04/01   3,000   ○○ストア\n"
                                           "↓\n"
                                           "借方: 消耗品費 3,000  ／  貸方: 未払金(クレジット) 3,000\n\n"
                                           "※ カード明細では、支払先の科目（未払金）が貸方になります。"),
                            QStringLiteral("#F8FBF0"), QStringLiteral("#A8C890")));
    bl->addWidget(guide_paragraph(QStringLiteral("<b>例2: 給与の複数科目振分け</b>")));
    // The sample balances: the debit of 280,000 equals the credits of 250,000 and 30,000. Keep
    // that when changing the figures.
    bl->addWidget(guide_box(QStringLiteral("明細:  2025/04/25   給与振込   250,000\n"
                                           "↓\n"
                                           "借方: 給与手当 280,000  ／  貸方: 普通預金 250,000\n"
                                           "借方: 0             ／  貸方: 預り金(源泉) 30,000\n\n"
                                           "※ 1行に複数の借方・貸方科目を持たせることができます。"),
                            QStringLiteral("#FFF8F0"), QStringLiteral("#E8C890")));

    bl->addWidget(guide_section_title(QStringLiteral("③ 設定手順（ウィザードの進め方）")));
    // These cards repeat the order and meaning of the wizard steps as fixed text. They are not
    // built from `COMPOUND_WIZARD_STEPS`, so a change to the steps has to be made here as well.
    bl->addWidget(guide_step_card(QStringLiteral("Step 1  日付"),
                                  QStringLiteral("下のプレビューで日付の列をクリックします。"
                                                 "ファイルに日付がない場合は「手動入力」を選びます。")));
    bl->addWidget(guide_step_card(QStringLiteral("Step 2  借方科目"),
                                  QStringLiteral("借方の勘定科目を入力します（例: 消耗品費、旅費交通費、会議費）。"
                                                 "必要なら補助科目も入力できます（任意）。")));
    bl->addWidget(guide_step_card(QStringLiteral("Step 3  借方摘要"),
                                  QStringLiteral("借方の摘要にする列をクリックします。"
                                                 "摘要の列が1つしかない場合はスキップできます。")));
    bl->addWidget(guide_step_card(QStringLiteral("Step 4  貸方科目"),
                                  QStringLiteral("貸方の勘定科目を入力します。カード明細では「未払金」が一般的です。")));
    bl->addWidget(guide_step_card(QStringLiteral("Step 5  貸方金額"),
                                  QStringLiteral("貸方金額の取り方を選びます。「借方と同じ」（最も一般的）、"
                                                 "「借方の合計」、「別の列から取得」の3つから選べます。")));

    bl->addWidget(guide_section_title(QStringLiteral("④ よくある質問")));
    bl->addWidget(guide_faq_card(QStringLiteral("Q: 単一仕訳と何が違う？"),
                                 QStringLiteral("単一仕訳は1行につき1組の借方・貸方です。"
                                                "複合仕訳では1行から複数の組を作れます。")));
    bl->addWidget(guide_faq_card(QStringLiteral("Q: クレジットカード明細に使うには？"),
                                 QStringLiteral("仕訳タイプで「複合仕訳」を選び、借方に費用科目、貸方に未払金、"
                                                "貸方金額は「借方と同じ」を選んでください。")));
    bl->addWidget(guide_faq_card(QStringLiteral("Q: 設定後に変更できる？"),
                                 QStringLiteral("はい。パターン編集の「複合仕訳ルールを設定 ▶」ボタンから"
                                                "いつでも変更できます。")));
    // Takes up spare height so that the sections stay packed at the top.
    bl->addStretch(1);
    scroll->setWidget(body);
    lay->addWidget(scroll, 1);

    auto* close_bar = new QFrame;
    close_bar->setObjectName(QStringLiteral("close_bar"));
    close_bar->setFixedHeight(44);
    orvane::theme::apply(close_bar, orvane::theme::Role::CloseBar);
    auto* cl = new QHBoxLayout(close_bar);
    cl->setContentsMargins(12, 6, 12, 6);
    cl->addStretch(1);
    auto* close_btn = styled_button(QStringLiteral("閉じる"), QStringLiteral("close_button"),
                                    orvane::theme::Role::HelpCloseButton);
    close_btn->setFixedWidth(100);
    cl->addWidget(close_btn);
    lay->addWidget(close_bar);
    connect(close_btn, &QPushButton::clicked, &dlg, &QDialog::accept);
    // Blocks until the guide is closed, which keeps `dlg` alive while it is shown; the editor
    // behind it cannot be used meanwhile.
    dlg.exec();
}

}  // namespace tabrel
