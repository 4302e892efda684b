/*
 * Leads through a few steps that build or change one ImportPattern with the help of a sample file.
 * The widgets hold the user's input; moving on writes it into pat_, and saving collects all of it
 * once more before the store is used. The entry type pressed on the first page decides the number
 * of steps and which page stands third. A loaded sample feeds the header and data tables, the
 * mapping rows and the previews. Cancelling compares a fresh collection with the one taken at
 * opening to tell whether input would be lost.
 */
#include "orvane/tool/excel_pattern_wizard.h"
#include "orvane/workspace/own_account_column.h"
#include "orvane/workspace/pattern_names.h"

#include "orvane/platform/cp932.h"
#include "orvane/platform/csv_reader.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/sheet.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/xls_reader.h"
#include "orvane/platform/xlsx_reader.h"
#include "orvane/tool/excel_pattern_wizard_p.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "orvane/workspace/scroll_row.h"
#include "orvane/tabrel/sample_reader.h"
#include "orvane/tabrel/statement_header.h"
#include "orvane/theme/theme.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>
#include <stdexcept>

namespace tabrel {

using namespace wizard_detail;

namespace {

// Only the head of a text sample is read; 60 rows never need more.

const char* const kTypeKeys[3] = {"single", "compound", "aggregate_compound"};

// What the statement is of, shown in the pattern lists.
struct PatType {
    // The key is what pat_type holds and also ends the radio button's object name; the label is
    // display text in UTF-8.
    const char* key;
    const char* label;
};
// The index is the button id in pat_type_group_, so _write_step1 can turn the checked id straight
// into a key.
const PatType kPatTypes[3] = {{"bank", "銀行口座"}, {"card", "クレジットカード"}, {"general", "その他"}};

struct DateFormat {
    const char* shown;
    const char* value;
};
// The index equals the combo box index, so the entries are added and looked up in this order. The
// first one is also what an unknown stored format falls back to.
const DateFormat kDateFormats[5] = {
    {"自動認識", "auto"},         {"YYYY/MM/DD", "YYYY/MM/DD"}, {"YYYY-MM-DD", "YYYY-MM-DD"},
    {"MM/DD/YYYY", "MM/DD/YYYY"}, {"DD/MM/YYYY", "DD/MM/YYYY"},
};

struct TypeCard {
    const char* title;
    const char* line3;
    const char* line5;
    const char* line6;
    const char* face;
    const char* border;
    const char* pressed;
};
// Must stay in the order of kTypeKeys: the button id i picks the card shown here and the type key
// that is stored.
const TypeCard kCards[3] = {
    {"🏦  単一仕訳", "1明細 → 1仕訳行", "例）銀行通帳・振込", "一般的な入出金", "#EAF2FB", "#4A90D9", "#C5DFF5"},
    {"📊  複合仕訳", "1明細 → 複数仕訳行", "例）給与・賞与", "社会保険・源泉税", "#F0E8FB", "#9A60D9", "#DDCAF7"},
    {"🧾  集計複合仕訳", "ファイル全体→1伝票", "例）クレジットカード", "経費精算明細", "#E8FBE8", "#4AA04A",
     "#C5F0C5"},
};

// Mapping rows are widgets: a stored column far to the right (a pattern file
// may name any worksheet column) gets none, and is kept as stored.
constexpr int kMaxMappingRows = 480;

// Decides which dropped files are taken. The file chooser has a filter of its own, which must be
// extended as well when a suffix is added.
const char* const kFileSuffixes[] = {".xlsx", ".xls", ".xlsm", ".csv", ".txt"};

using SampleRows = QList<QStringList>;


// Shows rows first to end - 1 of the sample, renumbered from 0: first = 3 and end = 10 fill seven
// table rows. end must not exceed the number of sample rows, as rows[r] is read without a check.
void fill_table(QTableWidget* t, const SampleRows& rows, int first, int end, int cols) {
    t->clear();
    t->setColumnCount(cols);
    t->setRowCount(std::max(0, end - first));
    QStringList headers;
    for (int c = 0; c < cols; ++c) headers << ExcelPatternWizardDialog::_col_letter(c);
    t->setHorizontalHeaderLabels(headers);
    for (int r = first; r < end; ++r)
        for (int c = 0; c < cols; ++c) {
            // Sample rows may differ in length. Short ones are filled up with empty cells, so each
            // position in the table has an item.
            auto* item = new QTableWidgetItem(c < rows[r].size() ? rows[r][c] : QString());
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            t->setItem(r - first, c, item);
        }
}

}  // namespace

QString ExcelPatternWizardDialog::_col_letter(int idx) { return _cl(idx); }

// Builds the pages before the stored pattern is shown, because _apply_pattern_to_ui writes into
// their widgets. A caller without a pattern gets a default ImportPattern, and the pages keep the
// values they were built with.
ExcelPatternWizardDialog::ExcelPatternWizardDialog(const QString& db_path_, std::optional<ImportPattern> pattern,
                                                   QWidget* parent)
    : QDialog(parent), db_path(db_path_), pat_(pattern.value_or(ImportPattern{})) {
    // Context object of the delayed calls made by _schedule; deleting it cancels those still
    // waiting.
    timers_ = new QObject(this);
    setWindowTitle(QStringLiteral("変換設定登録ウィザード"));
    resize_within_screen(this, QSize(1080, 740));
    setMinimumSize(820, 600);
    setSizeGripEnabled(true);
    // A failure leaves repo_ empty and the dialog usable; _on_save tries to open the store again.
    try {
        repo_ = std::make_unique<PatternRepository>(db_path);
    } catch (const std::exception&) {
        // Reported when saving, the only step that needs the store.
    }
    if (!db_path.isEmpty()) {
        kamoku_names_ = KamokuSearchEdit::load_kamoku_names(db_path);
        hojo_all_ = KamokuSearchEdit::load_hojo_names(db_path);
    }

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    auto* step_bar = new QFrame;
    step_bar->setObjectName(QStringLiteral("step_bar"));
    step_bar->setFixedHeight(48);
    _build_step_bar(step_bar);
    lay->addWidget(step_bar);

    // The order of the pages is their stack index, on which _go_to_page relies. Index 2 is the
    // entry page for single and compound types, 3 the compound rules, and 4 the third step of the
    // aggregate type.
    stack_ = new QStackedWidget;
    stack_->setObjectName(QStringLiteral("page_stack"));
    stack_->addWidget(_build_page0());
    stack_->addWidget(_build_page1());
    stack_->addWidget(_build_page2());
    stack_->addWidget(_build_page3());
    stack_->addWidget(_build_page4());
    lay->addWidget(stack_, 1);

    auto* nav = new QFrame;
    nav->setObjectName(QStringLiteral("nav_bar"));
    nav->setFixedHeight(54);
    _build_nav_bar(nav);
    lay->addWidget(nav);

    _go_to_page(0);
    if (pattern) _apply_pattern_to_ui();
    // Taken after the stored pattern is shown and read back from the widgets. A stored header
    // count of 45, shown as 30, is thus 30 on both sides of the later comparison and does not pass
    // for a change by the user.
    baseline_ = _collected();
}

ExcelPatternWizardDialog::~ExcelPatternWizardDialog() = default;

// Accepting and rejecting both end here, so this one place stops the delayed calls.
void ExcelPatternWizardDialog::done(int r) {
    // Pending advances and flashes die with their context.
    delete timers_;
    // A fresh context, so that _schedule still works if the dialog is shown again.
    timers_ = new QObject(this);
    QDialog::done(r);
}

// Reached by the cancel button, by Escape and by closing the window. The question appears only
// when the input differs from the baseline, and declining it leaves the dialog open.
void ExcelPatternWizardDialog::reject() {
    if (_collected() != baseline_ &&
        !orvane::prompts().question(this, QStringLiteral("確認"),
                                    QStringLiteral("入力した内容は保存されていません。\nウィザードを閉じますか？"), false))
        return;
    QDialog::reject();
}

// Returns the pattern as a save would build it now, without keeping the result. It runs the same
// collecting steps as _on_save, which work on pat_, and puts pat_ back afterwards. A new
// collecting step belongs in both methods, or reject will miss its changes.
ImportPattern ExcelPatternWizardDialog::_collected() {
    const ImportPattern kept = pat_;
    // First, because it sets shiwake_type, on which the branch below depends.
    _write_step1();
    _write_step2();
    if (pat_.shiwake_type == u"aggregate_compound") {
        _collect_step4_to_pat();
    } else {
        _collect_step2_to_pat();
        if (pat_.shiwake_type == u"compound") _p3_collect_rules();
    }
    ImportPattern out = pat_;
    // Needed beyond tidiness: _write_step2 compares the spin box with the header count in pat_,
    // and the step bar reads the type from it. Keeping the collected values would change both just
    // by asking.
    pat_ = kept;
    return out;
}

// Runs fn once after ms milliseconds unless the dialog is finished first. timers_ as context is
// what ties the call to done.
void ExcelPatternWizardDialog::_schedule(int ms, std::function<void()> fn) {
    QTimer::singleShot(ms, timers_, std::move(fn));
}

// Goes by the type in pat_, not by the card pressed at the moment, so a newly pressed card changes
// the steps only after _write_step1 has run.
QStringList ExcelPatternWizardDialog::_STEP_LABELS() const {
    static const QStringList single = {QStringLiteral("① パターン名・タイプ"), QStringLiteral("② ファイル・ヘッダー"),
                                       QStringLiteral("③ 仕訳設定")};
    static const QStringList compound = {QStringLiteral("① パターン名・タイプ"), QStringLiteral("② ファイル・ヘッダー"),
                                         QStringLiteral("③ 仕訳設定"), QStringLiteral("④ 複合仕訳ルール")};
    static const QStringList aggregate = {QStringLiteral("① パターン名・タイプ"),
                                          QStringLiteral("② ファイル・ヘッダー"),
                                          QStringLiteral("③ 集計複合仕訳設定")};
    if (pat_.shiwake_type == u"compound") return compound;
    if (pat_.shiwake_type == u"aggregate_compound") return aggregate;
    return single;
}

// ---- frame ----

void ExcelPatternWizardDialog::_build_step_bar(QWidget* bar) {
    orvane::theme::apply(bar, orvane::theme::Role::WizardStepBar);
    auto* l = new QHBoxLayout(bar);
    l->setContentsMargins(14, 8, 14, 8);
    l->setSpacing(6);
    // Four chips cover the longest sequence, the compound one; _refresh_step_bar hides those a
    // shorter one does not need. The arrow before chip i is stored at i - 1, since the first chip
    // has none.
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            auto* arrow = plain_label(QStringLiteral(" → "), orvane::theme::Role::ArrowText);
            step_arrows_ << arrow;
            l->addWidget(arrow);
        }
        auto* chip = plain_label(QString());
        chip->setObjectName(QStringLiteral("step_chip_%1").arg(i));
        chip->setAlignment(Qt::AlignCenter);
        chip->setMinimumHeight(28);
        step_chips_ << chip;
        l->addWidget(chip);
    }
    l->addStretch(1);
}

void ExcelPatternWizardDialog::_build_nav_bar(QWidget* bar) {
    orvane::theme::apply(bar, orvane::theme::Role::WizardNavBar);
    auto* l = new QHBoxLayout(bar);
    l->setContentsMargins(14, 8, 14, 8);
    l->setSpacing(8);
    prev_btn_ = styled_button(QStringLiteral("◀ 戻る"), QStringLiteral("prev_button"),
                              orvane::theme::Role::WizardNavButton);
    auto* cancel = styled_button(QStringLiteral("キャンセル"), QStringLiteral("cancel_button"),
                                 orvane::theme::Role::WizardCancelButton);
    // Made without a text, because _go_to_page sets caption and style for each page.
    next_btn_ = styled_button(QString(), QStringLiteral("next_button"));
    next_btn_->setMinimumWidth(160);
    l->addWidget(prev_btn_);
    l->addWidget(cancel);
    l->addStretch(1);
    l->addWidget(next_btn_);
    connect(prev_btn_, &QPushButton::clicked, this, &ExcelPatternWizardDialog::_on_prev);
    // reject is virtual, so this connection runs the override with its question about unsaved
    // input.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(next_btn_, &QPushButton::clicked, this, &ExcelPatternWizardDialog::_on_next);
}

QWidget* ExcelPatternWizardDialog::_build_page0() {
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    l->setContentsMargins(30, 24, 30, 24);
    l->setSpacing(14);
    l->addWidget(plain_label(QStringLiteral("パターン名とパターンタイプを選択してください"),
                             orvane::theme::Role::WizardHeading));
    auto* row = new QHBoxLayout;
    row->addWidget(plain_label(QStringLiteral("パターン名:"), orvane::theme::Role::WizardLabel));
    name_edit_ = new QLineEdit(pat_.name);
    name_edit_->setObjectName(QStringLiteral("name_edit"));
    name_edit_->setPlaceholderText(QStringLiteral("例: みずほ銀行 普通預金 / 三井住友カード"));
    name_edit_->setMinimumWidth(360);
    row->addWidget(name_edit_);
    row->addStretch(1);
    l->addLayout(row);
    auto* kinds = new QHBoxLayout;
    kinds->setSpacing(14);
    kinds->addWidget(plain_label(QStringLiteral("明細の種類:"), orvane::theme::Role::WizardLabel));
    // The group id of each radio button is its index in kPatTypes. None may be checked, namely
    // when the stored kind is not among the choices.
    pat_type_group_ = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        auto* rb = new QRadioButton(QString::fromUtf8(kPatTypes[i].label));
        rb->setObjectName(QStringLiteral("pat_type_%1").arg(QLatin1String(kPatTypes[i].key)));
        pat_type_group_->addButton(rb, i);
        kinds->addWidget(rb);
    }
    kinds->addStretch(1);
    l->addLayout(kinds);
    _select_pat_type();
    l->addWidget(plain_label(QStringLiteral("仕訳タイプ:"), orvane::theme::Role::FieldTitle));
    auto* cards = new QHBoxLayout;
    cards->setSpacing(18);
    type_group_ = new QButtonGroup(this);
    type_group_->setExclusive(true);
    for (int i = 0; i < 3; ++i) {
        const TypeCard& c = kCards[i];
        // Six lines of text: title, ruled line, first description, an empty line, example, and the
        // last line indented with a wide space.
        const QString text = QStringList{QString::fromUtf8(c.title), QString(13, QChar(u'─')),
                                         QString::fromUtf8(c.line3), QString(), QString::fromUtf8(c.line5),
                                         QStringLiteral("\u3000  ") + QString::fromUtf8(c.line6)}
                                 .join(u'\n');
        auto* b = new QPushButton(text);
        b->setObjectName(QStringLiteral("type_card_%1").arg(i));
        b->setCheckable(true);
        // In a dialog a push button is an auto-default button and could be pressed by Return.
        // Typing a name and pressing Return must not choose an entry type.
        b->setAutoDefault(false);
        orvane::theme::apply(b, orvane::theme::Role::TypeCardButton,
                             {QLatin1String(c.face), QLatin1String(c.border), QLatin1String(c.pressed)});
        // After the style sheet has been taken in, whose minimum height would undo it.
        b->ensurePolished();
        b->setFixedSize(220, 200);
        type_group_->addButton(b, i);
        cards->addWidget(b);
    }
    cards->addStretch(1);
    l->addLayout(cards);
    l->addStretch(1);
    // One card is pressed from the start, so there is a type to collect even if the user never
    // touches the cards.
    type_group_->button(0)->setChecked(true);
    return page;
}

QWidget* ExcelPatternWizardDialog::_build_page1() {
    page1_ = new QWidget;
    page1_->setObjectName(QStringLiteral("file_page"));
    page1_->setAcceptDrops(true);
    // The dialog handles the page's drag and drop events in eventFilter, so the page can be a
    // plain QWidget.
    page1_->installEventFilter(this);
    auto* l = new QVBoxLayout(page1_);
    l->setContentsMargins(14, 12, 14, 8);
    l->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* open = styled_button(QStringLiteral("📂 ファイルを選択..."), QStringLiteral("file_button"));
    row->addWidget(open);
    file_label_ = plain_label(QStringLiteral("ファイル未選択"), orvane::theme::Role::DarkGreyText);
    file_label_->setObjectName(QStringLiteral("file_label"));
    file_label_->setMinimumWidth(160);
    row->addWidget(file_label_, 1);
    row->addWidget(plain_label(QStringLiteral("ヘッダー行数:")));
    header_spin_ = new QSpinBox;
    header_spin_->setObjectName(QStringLiteral("header_spin"));
    header_spin_->setRange(0, 30);
    // Stored counts outside the range of the box are shown as the nearest limit, and that limit is
    // what gets collected later.
    header_spin_->setValue(std::clamp(pat_.header_rows, 0, 30));
    row->addWidget(header_spin_);
    row->addWidget(plain_label(QStringLiteral("フッター行数:")));
    footer_spin_ = new QSpinBox;
    footer_spin_->setObjectName(QStringLiteral("footer_spin"));
    footer_spin_->setRange(0, 30);
    footer_spin_->setValue(std::clamp(pat_.footer_rows, 0, 30));
    row->addWidget(footer_spin_);
    row->addWidget(plain_label(QStringLiteral("日付形式:")));
    date_format_ = new QComboBox;
    date_format_->setObjectName(QStringLiteral("date_format_combo"));
    for (const DateFormat& f : kDateFormats) date_format_->addItem(QString::fromUtf8(f.shown));
    row->addWidget(date_format_);
    l->addLayout(row);

    step2_status_ = plain_label(
        QStringLiteral("💡 ファイルを選択（またはこの画面にドラッグ＆ドロップ）するとプレビューが表示されます。"
                       "ヘッダー行（灰色）とデータ行（白）を確認してください。"),
        orvane::theme::Role::NavyNote);
    step2_status_->setObjectName(QStringLiteral("file_status"));
    step2_status_->setWordWrap(true);
    l->addWidget(step2_status_);

    const auto title = [](const QString& text, const QString& bg) {
        auto* t = plain_label(text);
        orvane::theme::apply(t, orvane::theme::Role::TintedTitle, {bg});
        return t;
    };
    const auto table = [](const QString& name, const QString& bg) {
        auto* t = new QTableWidget;
        t->setObjectName(name);
        t->setEditTriggers(QAbstractItemView::NoEditTriggers);
        t->verticalHeader()->setDefaultSectionSize(20);
        orvane::theme::apply(t, orvane::theme::Role::TintedTable, {bg});
        return t;
    };
    l->addWidget(title(QStringLiteral("  ▼ ヘッダー行（取込対象外）"), QStringLiteral("#E4E4E4")));
    step2_header_ = table(QStringLiteral("step2_header_table"), QStringLiteral("#EEEEEE"));
    // The header table keeps between 60 and 120 pixels and scrolls beyond that; the data table
    // takes the rest of the height.
    step2_header_->setMinimumHeight(60);
    step2_header_->setMaximumHeight(120);
    l->addWidget(step2_header_);
    l->addWidget(title(QStringLiteral("  ▼ データ行（取込対象）"), QStringLiteral("#E8F1FB")));
    step2_data_ = table(QStringLiteral("step2_data_table"), QStringLiteral("#FFFFFF"));
    l->addWidget(step2_data_, 1);

    const QString fmt = pat_.date_format;
    for (int i = 0; i < 5; ++i)
        if (fmt == QLatin1String(kDateFormats[i].value)) date_format_->setCurrentIndex(i);

    connect(open, &QPushButton::clicked, this, &ExcelPatternWizardDialog::_on_choose_file);
    // Connected only after the starting values are set, so that building the page does not refresh
    // the tables.
    connect(header_spin_, &QSpinBox::valueChanged, this, [this] { _refresh_step2_tables(); });
    connect(footer_spin_, &QSpinBox::valueChanged, this, [this] { _refresh_step2_tables(); });
    return page1_;
}

// Brings chips and arrows in line with the steps of the current type. On step 2 of a compound
// pattern chips 0 and 1 are done, 2 is current and 3 is still to come; for a single entry chip 3
// and its arrow are hidden.
void ExcelPatternWizardDialog::_refresh_step_bar() {
    const QStringList labels = _STEP_LABELS();
    for (int i = 0; i < step_chips_.size(); ++i) {
        QLabel* chip = step_chips_[i];
        const bool shown = i < labels.size();
        chip->setVisible(shown);
        if (i > 0) step_arrows_[i - 1]->setVisible(shown);
        if (!shown) continue;
        chip->setText(labels[i]);
        using orvane::theme::Role;
        orvane::theme::apply(chip, i < _page ? Role::WizardChipDone : i == _page ? Role::WizardChipCurrent : Role::WizardChipTodo);
    }
}

// n is the step, not the stack index. Steps and pages agree except for the aggregate type, whose
// step 2 lies at stack index 4. The type must already be in pat_ when this is called.
void ExcelPatternWizardDialog::_go_to_page(int n) {
    _page = n;
    const bool aggregate = pat_.shiwake_type == u"aggregate_compound";
    stack_->setCurrentIndex(n == 2 && aggregate ? 4 : n);
    _refresh_step_bar();
    prev_btn_->setEnabled(n > 0);
    // _on_next uses the same test, so the button that reads as saving is also the one that saves.
    const bool last = n >= _step_count() - 1;
    if (last) {
        next_btn_->setText(QStringLiteral("💾 保存して完了"));
        orvane::theme::apply(next_btn_, orvane::theme::Role::GoButton);
    } else {
        next_btn_->setText(QStringLiteral("次へ ▶"));
        orvane::theme::apply(next_btn_, orvane::theme::Role::NextButton);
    }
    // Earlier steps may have changed the file, the header count or the type, so the page being
    // entered is brought up to date on each visit, going back included.
    if (n == 2 && !aggregate) {
        _p2_wiz_update_ui();
        _p2_refresh_preview();
    } else if (n == 2) {
        _p4_refresh_preview();
    } else if (n == 3) {
        _p3_refresh_rules();
    }
}

// Trimmed here for the checks and for storing alike, so a name made of blanks counts as empty.
QString ExcelPatternWizardDialog::_typed_name() const { return name_edit_->text().trimmed(); }

QString ExcelPatternWizardDialog::_pressed_type() const {
    // The id is -1 when no card is pressed; that and any other id out of range count as the single
    // entry type.
    const int id = type_group_->checkedId();
    return QString::fromLatin1(kTypeKeys[id >= 0 && id < 3 ? id : 0]);
}

void ExcelPatternWizardDialog::_write_step1() {
    pat_.name = _typed_name();
    pat_.shiwake_type = _pressed_type();
    // A stored kind outside the choices stays until one is chosen.
    const int kind = pat_type_group_->checkedId();
    if (kind >= 0 && kind < 3) pat_.pat_type = QString::fromLatin1(kPatTypes[kind].key);
}

// An exclusive group does not let its checked button be cleared. Lifting the rule for a moment
// allows no button to be checked, which _write_step1 reads as "keep the stored kind".
void ExcelPatternWizardDialog::_select_pat_type() {
    pat_type_group_->setExclusive(false);
    for (int i = 0; i < 3; ++i)
        pat_type_group_->button(i)->setChecked(pat_.pat_type == QLatin1String(kPatTypes[i].key));
    pat_type_group_->setExclusive(true);
}

void ExcelPatternWizardDialog::_write_step2() {
    // Read before the next line replaces it; otherwise a moved header could not be noticed.
    const int header_before = pat_.header_rows;
    pat_.header_rows = header_spin_->value();
    pat_.footer_rows = footer_spin_->value();
    // The header row's texts find it again in a file whose preamble differs;
    // a stored pattern keeps its own unless its header moves.
    if (pat_.id == 0 || pat_.header_rows != header_before) {
        // The last header row supplies the texts: with 3 header rows that is index 2. Without a
        // sample, or with more header rows than the sample has, no such row exists and the texts
        // are cleared.
        if (pat_.header_rows > 0 && pat_.header_rows <= _preview_rows_data.size())
            pat_.header_texts = header_texts_of(_preview_rows_data[pat_.header_rows - 1]);
        else
            pat_.header_texts.clear();
    }
    // The current index is -1 when nothing is selected, which becomes the automatic format.
    const int i = std::clamp(date_format_->currentIndex(), 0, 4);
    pat_.date_format = QString::fromLatin1(kDateFormats[i].value);
}

// Writes the page being left into pat_ before the next one opens, since later pages are built up
// from it. On the last step it saves instead.
void ExcelPatternWizardDialog::_on_next() {
    if (_page >= _step_count() - 1) {
        _on_save();
        return;
    }
    if (_page == 0) {
        if (_typed_name().isEmpty()) {
            orvane::prompts().warning(this, QStringLiteral("入力エラー"), QStringLiteral("パターン名を入力してください。"));
            return;
        }
        // Must come before the page change, as the type decides how many steps there are and which
        // page is third.
        _write_step1();
        _refresh_step_bar();
    } else if (_page == 1) {
        _write_step2();
    } else if (_page == 2 && pat_.shiwake_type == u"compound") {
        // Only the compound type goes on from this step, and its rule page needs the settings made
        // here. For the other types this is the last step, and _on_save collects it.
        _collect_step2_to_pat();
    }
    _go_to_page(_page + 1);
}

void ExcelPatternWizardDialog::_on_prev() {
    // Going back writes nothing to pat_; the input stays in the widgets and is collected on the
    // way forward or on saving.
    if (_page > 0) _go_to_page(_page - 1);
}

// Collects all pages of the chosen type, then checks, stores and closes. A refusal or an error
// returns early and leaves the dialog open with its input, so the user can try again.
void ExcelPatternWizardDialog::_on_save() {
    if (_typed_name().isEmpty()) {
        orvane::prompts().warning(this, QStringLiteral("入力エラー"), QStringLiteral("パターン名を入力してください。"));
        _go_to_page(0);
        return;
    }
    // Same order as in _collected: the type first, then the pages that depend on it. The earlier
    // pages are read again because they may have been changed after going back.
    _write_step1();
    _write_step2();
    if (pat_.shiwake_type == u"aggregate_compound") {
        _collect_step4_to_pat();
    } else {
        _collect_step2_to_pat();
        if (pat_.shiwake_type == u"compound") _p3_collect_rules();
    }
    if (!pattern_names_writable(this, pat_)) return;
    try {
        // Makes up for a store that could not be opened in the constructor. A second failure is
        // caught below and shown to the user.
        if (!repo_) repo_ = std::make_unique<PatternRepository>(db_path);
        repo_->save(pat_);
    } catch (const orvane::sql::Error& e) {
        orvane::prompts().critical(
            this, QStringLiteral("保存エラー"),
            QStringLiteral("パターンを保存できませんでした。保存済みの内容は変更されていません。\n") + e.message());
        return;
    } catch (const std::exception& e) {
        orvane::prompts().critical(
            this, QStringLiteral("保存エラー"),
            QStringLiteral("パターンを保存できませんでした。保存済みの内容は変更されていません。\n") +
                QString::fromUtf8(e.what()));
        return;
    }
    // Sent only after the store has taken the pattern, and before the message box, so listeners
    // can react while the box is still open.
    emit pattern_saved(pat_.id);
    orvane::prompts().information(this, QStringLiteral("保存完了"),
                                  QStringLiteral("パターン「%1」を保存しました。").arg(pat_.name));
    accept();
}

// ---- sample file ----

void ExcelPatternWizardDialog::_on_choose_file() {
    const QString path = orvane::prompts().open_file_name(
        this, QStringLiteral("ファイルを選択"), QString(),
        QStringLiteral("Excel/CSV/TXT (*.xlsx *.xls *.xlsm *.csv *.txt);;All Files (*)"));
    // The path is empty when the chooser is cancelled; the sample already loaded then stays.
    if (!path.isEmpty()) _load_excel_file(path, true);
}

// Finds the first local file with a known suffix and ignores the rest. Dropping a web link, a PDF
// and a .csv file together picks the .csv file. Pass null for first to ask only whether there is
// one.
bool ExcelPatternWizardDialog::_accept_drag(const QList<QUrl>& urls, QString* first) const {
    for (const QUrl& u : urls) {
        if (!u.isLocalFile()) continue;
        const QString p = u.toLocalFile();
        for (const char* s : kFileSuffixes)
            if (p.endsWith(QLatin1String(s), Qt::CaseInsensitive)) {
                if (first) *first = p;
                return true;
            }
    }
    return false;
}

bool ExcelPatternWizardDialog::eventFilter(QObject* obj, QEvent* e) {
    if (obj == page1_) {
        if (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove) {
            // Drag enter events derive from drag move events, so one cast serves both. Both need
            // an answer, because the drop is offered only where they were accepted.
            auto* d = static_cast<QDragMoveEvent*>(e);
            if (d->mimeData()->hasUrls() && _accept_drag(d->mimeData()->urls(), nullptr)) {
                // Forces a copy whatever the source proposes. Accepting a move could make the
                // source remove the user's file after the drop.
                d->setDropAction(Qt::CopyAction);
                d->accept();
            } else {
                d->ignore();
            }
            // The event ends here even when refused, so the page's own handling cannot change the
            // answer.
            return true;
        }
        if (e->type() == QEvent::Drop) {
            auto* d = static_cast<QDropEvent*>(e);
            QString file;
            if (d->mimeData()->hasUrls() && _accept_drag(d->mimeData()->urls(), &file)) {
                d->setDropAction(Qt::CopyAction);
                d->accept();
                _load_excel_file(file, true);
            } else {
                d->ignore();
            }
            return true;
        }
    }
    return QDialog::eventFilter(obj, e);
}

// Reads the sample into a local list first and replaces the shown one only on success. A file that
// cannot be read leaves the old preview, file name and stored path in place.
void ExcelPatternWizardDialog::_load_excel_file(const QString& path, bool find_header) {
    SampleRows rows;
    try {
        const QString suffix = QFileInfo(path).suffix().toLower();
        // Text files skip the size check because only their head is read; workbooks are checked
        // before they are opened.
        if (suffix != u"csv" && suffix != u"txt") orvane::check_input_size(path);
        rows = read_sample_rows(path, MAX_ROWS, MAX_COLS);
    } catch (const orvane::ReadError& e) {
        orvane::prompts().warning(this, QStringLiteral("読み込みエラー"),
                                  QStringLiteral("ファイルを開けませんでした:\n") + e.message());
        return;
    } catch (const std::exception& e) {
        orvane::prompts().warning(this, QStringLiteral("読み込みエラー"),
                                  QStringLiteral("ファイルを開けませんでした:\n") + QString::fromUtf8(e.what()));
        return;
    }
    _preview_rows_data = rows;
    _preview_col_count = 0;
    // Rows may differ in length, so the widest one sets the number of columns for all tables.
    for (const QStringList& r : rows) _preview_col_count = std::max(_preview_col_count, int(r.size()));
    file_label_->setText(QFileInfo(path).fileName());
    pat_.preview_path = path;
    // A note about the previous file's header must not stay beside the new one.
    header_note_.clear();
    if (find_header)
        if (const std::optional<SampleHeader> found = find_sample_header(rows)) {
            header_note_ = sample_header_note(*found);
            // The tables are refreshed further down in any case. The block avoids doing it twice,
            // the first time before the mapping rows have been extended.
            const QSignalBlocker block(header_spin_);
            // A header found below row 30 is cut to the limit of the box.
            header_spin_->setValue(std::min(found->rows, header_spin_->maximum()));
        }
    _grow_mapping_rows(_preview_col_count);
    _refresh_step2_tables();
    _p2_refresh_preview();
    _p4_refresh_preview();
}

// Data rows as a half-open range of sample indices; the rows before it are the header. With 60
// rows, 2 header and 3 footer rows it is {2, 57}. With 5 rows, 3 header and 4 footer rows the
// footer gives way to the header, and {3, 3} means no data.
std::pair<int, int> ExcelPatternWizardDialog::_data_range() const {
    const int n = int(_preview_rows_data.size());
    // Capped at the sample size, so a header count larger than the sample gives an empty range at
    // its end and no index past it.
    const int h = std::min(header_spin_->value(), n);
    const int f = footer_spin_->value();
    if (f > 0 && n > h) return {h, std::max(n - f, h)};
    return {h, n};
}

// Splits the sample at the current header and footer counts and shows both parts. Without a sample
// it does nothing, so the hint to choose a file stays in the status line.
void ExcelPatternWizardDialog::_refresh_step2_tables() {
    if (_preview_rows_data.isEmpty()) return;
    const auto [first, end] = _data_range();
    if (own_accounts_) {
        own_accounts_->set_column_count(_preview_col_count);
        // Besides the data rows it gets the last header row, the one just before first, or an
        // empty row if there is no header.
        own_accounts_->set_sample(_preview_rows_data.mid(first, end - first),
                                  first > 0 ? _preview_rows_data[first - 1] : QStringList());
    }
    fill_table(step2_header_, _preview_rows_data, 0, first, _preview_col_count);
    fill_table(step2_data_, _preview_rows_data, first, end, _preview_col_count);
    for (QTableWidget* t : {step2_header_, step2_data_}) {
        t->resizeColumnsToContents();
        // Widths follow the contents within 80 to 160 pixels, so that neither an empty column nor
        // one long text spoils the view.
        for (int c = 0; c < _preview_col_count; ++c) t->setColumnWidth(c, std::clamp(t->columnWidth(c), 80, 160));
    }
    step2_status_->setText(QStringLiteral("✅ %1 行 × %2 列\u3000ヘッダー: %3 行 / データ: %4 行 / フッター: %5 行")
                               .arg(_preview_rows_data.size())
                               .arg(_preview_col_count)
                               .arg(first)
                               .arg(end - first)
                               .arg(footer_spin_->value()) +
                           (header_note_.isEmpty() ? QString() : QStringLiteral("\u3000💡 ") + header_note_));
}

// ---- showing a stored pattern ----

void ExcelPatternWizardDialog::_apply_pattern_to_ui() {
    name_edit_->setText(pat_.name);
    // A stored type that matches none of the keys is shown as the first card.
    int card = 0;
    for (int i = 0; i < 3; ++i)
        if (pat_.shiwake_type == QLatin1String(kTypeKeys[i])) card = i;
    type_group_->button(card)->setChecked(true);
    _select_pat_type();

    if (pat_.shiwake_type == u"aggregate_compound") {
        p4_credit_->setText(pat_.credit_kanjo);
        p4_credit_hojo_->setText(pat_.credit_hojo);
        p4_kari_->setText(pat_.default_kari_kanjo);
        p4_kari_hojo_->setText(pat_.default_kari_hojo);
        // Negative means that no amount column is stored, and the page keeps its own setting.
        if (pat_.amount_col >= 0) _p4_set_col(QStringLiteral("amount"), pat_.amount_col);
        for (auto it = pat_.col_map.cbegin(); it != pat_.col_map.cend(); ++it)
            if (it.value() == u"tekiyo" && it.key() >= 0) {
                _p4_set_col(QStringLiteral("tekiyo"), it.key());
                // The page takes one description column, so the search ends at the first match.
                break;
            }
    }
    _refresh_step_bar();

    // Setting the boxes calls _refresh_step2_tables, which returns at once while no sample is
    // loaded.
    header_spin_->setValue(std::clamp(pat_.header_rows, 0, 30));
    footer_spin_->setValue(std::clamp(pat_.footer_rows, 0, 30));
    date_format_->setCurrentIndex(0);
    for (int i = 0; i < 5; ++i)
        if (pat_.date_format == QLatin1String(kDateFormats[i].value)) date_format_->setCurrentIndex(i);

    // Shows the stored role of each column, first adding as many mapping rows as the roles need.
    // With roles on columns 0, 3 and 600 it asks for four rows, because 600 lies beyond the limit.
    const auto set_roles = [this] {
        int top = -1;
        for (auto it = pat_.col_map.cbegin(); it != pat_.col_map.cend(); ++it)
            if (it.key() >= 0 && it.key() < kMaxMappingRows) top = std::max(top, it.key());
        _grow_mapping_rows(top + 1);
        for (int c = 0; c < map_combos_.size(); ++c) {
            QComboBox* combo = map_combos_[c];
            // The user's handlers must not run for values that are merely being shown.
            const QSignalBlocker block(combo);
            const int i = combo->findData(pat_.col_map.value(c, QStringLiteral("none")));
            // A column without a stored role looks up "none". A role the combo box does not know
            // selects its last entry.
            combo->setCurrentIndex(i < 0 ? combo->count() - 1 : i);
        }
    };
    set_roles();
    {
        // The amount step shows how the stored pattern reads its amounts.
        const QSignalBlocker block(amount_cols_group_);
        const QList<QString> roles = pat_.col_map.values();
        // A single amount column is looked for first, then separate deposit and withdrawal
        // columns. If neither role is stored, the step keeps its current choice.
        QAbstractButton* b = roles.contains(QStringLiteral("kingaku"))   ? amount_cols_group_->button(0)
                             : roles.contains(QStringLiteral("nyukin")) ? amount_cols_group_->button(1)
                                                                        : nullptr;
        if (b) b->setChecked(true);
    }

    // default entries, options, date source
    const QString* fields[2][4] = {
        {&pat_.nyukin_kari_kanjo, &pat_.nyukin_kari_hojo, &pat_.nyukin_kasi_kanjo, &pat_.nyukin_kasi_hojo},
        {&pat_.syukin_kari_kanjo, &pat_.syukin_kari_hojo, &pat_.syukin_kasi_kanjo, &pat_.syukin_kasi_hojo},
    };
    // Group 0 is the deposit side and group 1 the withdrawal side. The four fields of a group
    // follow the order of the table above: debit account and sub-account, then credit account and
    // sub-account.
    for (int g = 0; g < 2; ++g) {
        for (int k = 0; k < 4; ++k) def_edits_[g][k]->setText(*fields[g][k]);
        set_tax_combo(def_zei_[g], g == 0 ? pat_.nyukin_zei : pat_.syukin_zei);
    }
    const int dup = dup_combo_->findData(pat_.dup_check_mode);
    // A stored mode that is not in the list falls back to the first entry; the same holds for the
    // amount mode below.
    dup_combo_->setCurrentIndex(dup < 0 ? 0 : dup);
    const int am = amount_mode_combo_->findData(pat_.amount_col_mode);
    amount_mode_combo_->setCurrentIndex(am < 0 ? 0 : am);
    abs_check_->setChecked(pat_.abs_amount);
    own_accounts_->set_value(pat_.own_hojo_col, pat_.own_hojo_map);
    const int date_id = pat_.date_source == u"sheet_name" ? 2 : pat_.date_source == u"manual" ? 1 : 0;
    if (auto* b = date_group_->button(date_id)) {
        // Checking a button that is already checked sends no signal, so its handler is called by
        // hand. In the other case the change itself sets it off.
        if (b->isChecked())
            _p2_on_date_toggled(date_id);
        else
            b->setChecked(true);
    }

    // The path is remembered from an earlier session and the file may be gone. The pattern then
    // opens without a preview, which is not an error.
    if (!pat_.preview_path.isEmpty() && QFileInfo(pat_.preview_path).isFile()) {
        try {
            _load_excel_file(pat_.preview_path);
            // Loading may have added mapping rows for columns of the sample that had none before,
            // so the stored roles are set again on the full set, and the views that depend on them
            // are redrawn.
            set_roles();
            _refresh_step2_tables();
            _p2_refresh_preview();
            _p4_refresh_preview();
        } catch (const std::exception&) {
        }
    }
}

}  // namespace tabrel
