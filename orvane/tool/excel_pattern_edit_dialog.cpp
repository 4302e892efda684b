/*
 * Lets the user pick, edit and store Excel import patterns, with a list on the left and a type
 * chooser, a tabbed editor or a read-only summary on the right. The patterns live in an in-memory
 * list; selecting a row first copies the form back into the pattern being left, then fills the
 * widgets from the new one. Apply and OK copy the form the same way and then write the current
 * pattern and its rules to the database. _dirty decides whether the form is copied at all, and
 * _loading keeps it unset while code fills the widgets. So current_ may only move after the old
 * form has been copied or deliberately dropped.
 */
#include "orvane/tool/excel_pattern_edit_dialog.h"
#include "orvane/workspace/own_account_column.h"
#include "orvane/workspace/pattern_names.h"

#include "orvane/platform/prompts.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tool/excel_pattern_edit_common.h"
#include "orvane/tool/excel_pattern_wizard.h"
#include "orvane/theme/theme.h"
#include "orvane/workspace/compound_setup_dialog.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "orvane/workspace/scroll_row.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QTextLayout>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScopedValueRollback>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace tabrel {

using namespace pedit;

namespace {

// The values are page indexes of _right_stack, so they have to match the order in which _build_ui
// adds the three pages.
enum Page { kTypePage = 0, kEditorPage = 1, kSummaryPage = 2 };

// One combo box entry: shown is the UTF-8 label, value the Latin-1 key kept as item data and
// written to the pattern.
struct Choice {
    const char* shown;
    const char* value;
};
// The first entry doubles as the fallback: index_of picks it for a stored value that is not in the
// table.
const Choice kDupChoices[3] = {
    {"日付＋金額＋摘要（推奨）", "date_amt_tekiyo"}, {"SHA256ハッシュ", "sha256"}, {"チェックしない", "none"}};
const Choice kAmountModes[2] = {{"入金列・出金列を分ける", "split"}, {"1列（正負で判定）", "single"}};

// 200 × 44, or taller where the fonts (Japanese glyphs come from a fallback
// font) need more for the two lines.
QSize list_item_size(const QListWidget* list) {
    // Measures a real two-line sample mixing Latin and Japanese text, because the height of one
    // font's metrics would not account for the fallback font's glyphs.
    QFont f = list->font();
    f.setPixelSize(12);
    QString sample = QStringLiteral("[銀] 普通預金");
    // QTextLayout breaks lines at this character, not at a plain newline, so the sample needs it
    // to come out as two lines.
    sample += QChar::LineSeparator;
    sample += QStringLiteral("A:日付 B:入金");
    QTextLayout layout(sample, f);
    layout.beginLayout();
    qreal height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Wide enough that neither half of the sample wraps, so the height added up is that of
        // exactly the two intended lines.
        line.setLineWidth(1000);
        height += line.height();
    }
    layout.endLayout();
    // 12 pixels of padding go on top of the text. A text height of 30 gives 42, which is raised to
    // 44; a height of 36.5 is rounded up to 37 and gives 49.
    return QSize(200, std::max(44, int(std::ceil(height)) + 12));
}

// findData answers -1 for an unknown value, which becomes entry 0 here, so the combo box is not
// left without a selection.
int index_of(const QComboBox* c, const QString& value) { return std::max(0, c->findData(value)); }

// A sub-account means nothing without its account, so an empty account gives the dash even when
// hojo is filled. With both set the result reads "account / sub-account".
QString side_text(const QString& kanjo, const QString& hojo) {
    if (kanjo.isEmpty()) return QStringLiteral("─");
    return hojo.isEmpty() ? kanjo : kanjo + QStringLiteral(" / ") + hojo;
}

// An unknown type is returned as its raw key, so the summary still shows what is stored.
QString shiwake_type_text(const QString& type) {
    if (type == u"single") return QStringLiteral("単一仕訳（1明細 → 1仕訳行）");
    if (type == u"compound") return QStringLiteral("複合仕訳（1明細 → 複数仕訳行）");
    if (type == u"aggregate_compound") return QStringLiteral("集計複合仕訳（ファイル全体 → 1伝票）");
    return type;
}

// Look and text of one button on the type page. kind is also the key passed to _on_type_select and
// the tail of the button's object name, so changing it affects both.
struct TypeCard {
    const char* kind;
    const char* title;
    const char* lines;
    const char* fg;
    const char* bg;
    const char* border;
    int border_px;
};
const TypeCard kTypeCards[3] = {
    {"bank", "★ 銀行パターン", "口座科目固定\n入金列・出金列を指定\n（通帳CSV・銀行明細）", "#185F5F", "#E8F8F8",
     "#185F5F", 3},
    {"single", "単一仕訳", "すべてカスタム設定\n借方・貸方を列で指定\n（汎用Excel）", "#1A3A6A", "#EAF2FB", "#4A90D9", 2},
    {"compound", "複合仕訳", "1明細 → 複数仕訳行\n（クレカ・経費精算等）", "#5A1A6A", "#F0E8FB", "#9A60D9", 2},
};

}  // namespace

// ---- module functions ----

QString _pat_list_label(const ImportPattern& p) {
    // The bank badge needs both conditions: a bank pattern whose type has been switched to
    // compound shows the compound badge instead.
    const bool bank = p.pat_type == u"bank" && p.shiwake_type == u"single";
    const QString badge = bank ? QStringLiteral("銀") : QString::fromUtf8(stype_badge(p.shiwake_type).badge);
    QStringList parts;
    int seen = 0;
    // The map is ordered by column number, so these are the leftmost entries. An entry holding
    // "none" gives no text but still counts towards the three.
    for (auto it = p.col_map.cbegin(); it != p.col_map.cend() && seen < 3; ++it, ++seen) {
        if (it.value() == u"none") continue;
        const QString label = field_label(it.value());
        parts << _cl(it.key()) + u':' + (label.isEmpty() ? QStringLiteral("?") : label);
    }
    QString second = parts.join(u' ');
    // The hint to use the wizard is for patterns with no column entries at all; if there are
    // entries but none gives text, the label has just its first line.
    if (second.isEmpty() && p.col_map.isEmpty()) second = QStringLiteral("ウィザードで設定");
    QString text = u'[' + badge + QStringLiteral("] ") + p.name;
    if (!second.isEmpty()) text += u'\n' + second;
    return text;
}

// The tooltip is taken from the item's current text, so the text must be set before this is
// called. Bank colours follow the same two-part test as the badge in _pat_list_label.
void _apply_pat_list_color(QListWidgetItem* item, const QString& shiwake_type, const QString& pat_type) {
    item->setToolTip(item->text());  // the pane is narrow; a long second line is elided
    QString fg, bg;
    if (pat_type == u"bank" && shiwake_type == u"single") {
        fg = QStringLiteral("#185F5F");
        bg = QStringLiteral("#E8F8F8");
    } else {
        const StypeBadge& b = stype_badge(shiwake_type);
        fg = QString::fromLatin1(b.fg);
        bg = QString::fromLatin1(b.bg);
    }
    item->setBackground(QColor(bg));
    item->setForeground(QColor(fg));
}

// Offers to add names missing from the account master, asking once for the account and once for
// the sub-account. Refusing the account also ends the sub-account step, since kanjo_id then stays
// empty. Nothing is returned: the caller cannot tell whether a name was found, added or refused.
void ensure_kamoku_registered(QWidget* parent, const QString& db_path, const QString& kanjo_name,
                              const QString& hojo_name) {
    const QString kanjo = kanjo_name.trimmed();
    const QString hojo = hojo_name.trimmed();
    // Names of only spaces count as empty because they were trimmed above. A sub-account alone
    // passes this test but stops later, when there is no account id.
    if (db_path.isEmpty() || (kanjo.isEmpty() && hojo.isEmpty())) return;
    using orvane::sql::Database;
    try {
        Database db = Database::open(db_path, orvane::sql::OpenMode::ReadWrite);
        std::optional<qint64> kanjo_id;
        if (!kanjo.isEmpty()) {
            // Any row of that name counts: the name is unique in the master.
            const QVariant found = db.scalar(QStringLiteral("SELECT id FROM mst_kamoku WHERE kanjo_name = ?"), {kanjo});
            // An invalid variant means no row matched, so the question is asked only for a name
            // the master lacks.
            if (found.isValid()) {
                kanjo_id = found.toLongLong();
            } else if (orvane::prompts().question(
                           parent, QStringLiteral("未登録の勘定科目"),
                           QStringLiteral("「%1」は登録のない勘定科目です。\n科目マスタに追加しますか？\n\n"
                                          "（追加すると次回から候補に表示され、弥生CSVにもこの科目で出力されます）")
                               .arg(kanjo),
                           true)) {
                // The account is committed in a transaction of its own, before the sub-account is
                // looked at. Refusing the sub-account afterwards therefore leaves the new account
                // in place.
                orvane::sql::Transaction tx(db);
                // COALESCE covers the empty table, where MAX is NULL: the first account gets 1.
                // With a highest order of 12 the new one gets 13 and sorts last.
                const qint64 order =
                    db.scalar(QStringLiteral("SELECT COALESCE(MAX(display_order), 0) + 1 FROM mst_kamoku")).toLongLong();
                db.execute(QStringLiteral("INSERT INTO mst_kamoku (kanjo_name, taishaku_kubun, display_order, is_valid)"
                                          " VALUES (?, '', ?, 1)"),
                           {kanjo, order});
                // Kept for the sub-account step below, which needs the id of the account just
                // inserted.
                kanjo_id = db.last_insert_id();
                tx.commit();
            }
        }
        // A sub-account belongs to an account: without one there is nothing
        // to add it under.
        if (hojo.isEmpty() || !kanjo_id) return;
        // The search is limited to this account, so the same sub-account name under another
        // account does not count as registered.
        const QVariant found = db.scalar(
            QStringLiteral("SELECT id FROM mst_hojo_kamoku WHERE kanjo_id = ? AND hojo_name = ?"), {*kanjo_id, hojo});
        if (found.isValid()) return;
        if (!orvane::prompts().question(parent, QStringLiteral("未登録の補助科目"),
                                        QStringLiteral("「%1」は登録のない補助科目です。\n科目マスタに追加しますか？").arg(hojo),
                                        true))
            return;
        orvane::sql::Transaction tx(db);
        // The maximum is taken over the sub-accounts of all accounts, so the numbers within one
        // account may have gaps but still put the newest last.
        const qint64 order =
            db.scalar(QStringLiteral("SELECT COALESCE(MAX(display_order), 0) + 1 FROM mst_hojo_kamoku")).toLongLong();
        db.execute(QStringLiteral("INSERT INTO mst_hojo_kamoku (kanjo_id, hojo_name, display_order, is_valid)"
                                  " VALUES (?, ?, ?, 1)"),
                   {*kanjo_id, hojo, order});
        tx.commit();
    } catch (const std::exception&) {
        // The names are still taken into the pattern; the master stays as it was.
    }
}

// ---- dialog ----

ExcelImportPatternDialog::ExcelImportPatternDialog(const QString& db_path_, qint64 current_pat_id, QWidget* parent)
    : QDialog(parent), db_path(db_path_), repo(db_path_) {
    // Exists before the widgets are built and the patterns loaded, so _schedule has a context
    // object from the start.
    timers_ = new QObject(this);
    setWindowTitle(QStringLiteral("Excel取込パターン設定"));
    resize_within_screen(this, QSize(1200, 720));
    // Without a database path both name lists simply stay empty.
    if (!db_path.isEmpty()) {
        _kamoku_names = KamokuSearchEdit::load_kamoku_names(db_path);
        _hojo_names = KamokuSearchEdit::load_hojo_names(db_path);
    }
    _force_light_palette();
    _build_ui();
    // Has to follow _build_ui, since it fills the list and the form and switches the right-hand
    // page.
    _load_patterns(current_pat_id);
}

ExcelImportPatternDialog::~ExcelImportPatternDialog() = default;

// Accepting and rejecting both pass through here. A single-shot timer is dropped when its context
// object is destroyed, so deleting timers_ cancels all scheduled work that has not run. The fresh
// object keeps _schedule usable if the dialog is opened again.
void ExcelImportPatternDialog::done(int r) {
    delete timers_;
    timers_ = new QObject(this);
    QDialog::done(r);
}

// Runs fn once after ms milliseconds unless done() comes first. Binding it to timers_ rather than
// to the dialog is what lets done() cancel everything in one step.
void ExcelImportPatternDialog::_schedule(int ms, std::function<void()> fn) {
    QTimer::singleShot(ms, timers_, std::move(fn));
}

// Null when nothing is selected (current_ is -1) or the index is out of range. The pointer leads
// into patterns, so it must not be kept across a reload or a removal.
const ImportPattern* ExcelImportPatternDialog::current_pattern() const {
    return current_ >= 0 && current_ < patterns.size() ? &patterns[current_] : nullptr;
}

void ExcelImportPatternDialog::_force_light_palette() {
    QPalette pal;
    // Sets a role for the active, inactive and disabled groups together, so the dialog does not
    // take single colours from a dark system palette.
    const auto set = [&pal](QPalette::ColorRole role, const char* color) {
        pal.setColor(QPalette::All, role, QColor(QLatin1String(color)));
    };
    set(QPalette::Window, "#F0F0F0");
    set(QPalette::Button, "#F0F0F0");
    set(QPalette::WindowText, "#1A1A1A");
    set(QPalette::Text, "#1A1A1A");
    set(QPalette::ButtonText, "#1A1A1A");
    set(QPalette::ToolTipText, "#1A1A1A");
    set(QPalette::Base, "#FFFFFF");
    set(QPalette::AlternateBase, "#F7F7F7");
    set(QPalette::BrightText, "#FF0000");
    set(QPalette::ToolTipBase, "#FFFFC8");
    set(QPalette::Link, "#185FA5");
    set(QPalette::Highlight, "#185FA5");
    set(QPalette::HighlightedText, "#FFFFFF");
    // Must come after the calls above: those also wrote the disabled group, and here its three
    // text roles are turned grey again.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setColor(QPalette::Disabled, role, QColor(QStringLiteral("#888888")));
    setPalette(pal);
}

void ExcelImportPatternDialog::_build_ui() {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    auto* splitter = new QSplitter(Qt::Horizontal);
    // Connects the list's row signal before _right_stack exists. That works because the list is
    // still empty and no row can become current until _load_patterns runs.
    splitter->addWidget(_build_left_pane());
    _right_stack = new QStackedWidget;
    _right_stack->setObjectName(QStringLiteral("right_stack"));
    _right_stack->addWidget(_build_type_page());
    _right_stack->addWidget(_build_editor_page());
    _right_stack->addWidget(_build_summary_page());
    splitter->addWidget(_right_stack);
    splitter->setSizes({200, 640});
    // Extra width goes to the right-hand pages; the left pane has a fixed width and could not use
    // it.
    splitter->setStretchFactor(1, 1);
    lay->addWidget(splitter, 1);

    auto* bar = new QFrame;
    bar->setObjectName(QStringLiteral("bottom_bar"));
    orvane::theme::apply(bar, orvane::theme::Role::BottomBar);
    auto* bl = new QHBoxLayout(bar);
    bl->setContentsMargins(8, 6, 8, 6);
    auto* del = styled_button(QStringLiteral("削除"), QStringLiteral("delete_button"),
                              orvane::theme::Role::DeleteTextButton);
    bl->addWidget(del);
    bl->addStretch(1);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply);
    box->setObjectName(QStringLiteral("button_box"));
    box->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("ok_button"));
    box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    box->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancel_button"));
    box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
    box->button(QDialogButtonBox::Apply)->setObjectName(QStringLiteral("apply_button"));
    box->button(QDialogButtonBox::Apply)->setText(QStringLiteral("適用"));
    // Push buttons in a dialog are auto-default unless told otherwise, which lets whichever has
    // the focus become the one that Enter presses.
    for (QAbstractButton* b : box->buttons())
        if (auto* pb = qobject_cast<QPushButton*>(b)) pb->setAutoDefault(false);
    bl->addWidget(box);
    lay->addWidget(bar);

    connect(del, &QPushButton::clicked, this, &ExcelImportPatternDialog::_on_delete_pattern);
    // Wired to the button itself, not to the box's accepted signal, because _on_ok decides whether
    // the dialog may close at all.
    connect(box->button(QDialogButtonBox::Ok), &QPushButton::clicked, this, &ExcelImportPatternDialog::_on_ok);
    connect(box->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, &ExcelImportPatternDialog::_on_apply);
    // Cancel drops only what is still in the form or in memory. Deleted patterns, patterns created
    // from a type card and those saved by the wizard or by Apply are already in the database and
    // stay that way.
    connect(box->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this, &QDialog::reject);
}

QWidget* ExcelImportPatternDialog::_build_left_pane() {
    auto* pane = new QFrame;
    pane->setObjectName(QStringLiteral("left_pane"));
    pane->setFixedWidth(220);
    orvane::theme::apply(pane, orvane::theme::Role::LeftPane);
    auto* l = new QVBoxLayout(pane);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    auto* add = styled_button(QStringLiteral("＋  新規作成"), QStringLiteral("new_button"),
                              orvane::theme::Role::EditorSaveButton);
    add->setFixedHeight(36);
    l->addWidget(add);
    auto* cap = plain_label(QStringLiteral("  一覧"),
                            orvane::theme::Role::TinyGreyBadge);
    cap->setFixedHeight(22);
    l->addWidget(cap);
    pat_list = new QListWidget;
    pat_list->setObjectName(QStringLiteral("pat_list"));
    orvane::theme::apply(pat_list, orvane::theme::Role::PatternTypeList);
    l->addWidget(pat_list, 1);
    connect(add, &QPushButton::clicked, this, &ExcelImportPatternDialog::_on_new_pattern);
    // This signal also fires when code changes the current row, which is why the loading and
    // deleting code blocks the list's signals and calls the slot itself.
    connect(pat_list, &QListWidget::currentRowChanged, this, &ExcelImportPatternDialog::_on_pat_selected);
    return pane;
}

QWidget* ExcelImportPatternDialog::_build_type_page() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("type_page"));
    orvane::theme::apply(page, orvane::theme::Role::TypePage);
    page->setAttribute(Qt::WA_StyledBackground);
    auto* l = new QVBoxLayout(page);
    l->setSpacing(20);
    l->addStretch(1);
    auto* title = plain_label(QStringLiteral("パターンタイプを選択してください"),
                              orvane::theme::Role::LargeTitle);
    title->setAlignment(Qt::AlignCenter);
    l->addWidget(title);
    auto* note = plain_label(QStringLiteral("あとで変更することもできます"), orvane::theme::Role::GreyNote);
    note->setAlignment(Qt::AlignCenter);
    l->addWidget(note);
    auto* row = new QHBoxLayout;
    row->setSpacing(24);
    row->addStretch(1);
    for (const TypeCard& c : kTypeCards) {
        auto* card = styled_button(
            QString::fromUtf8(c.title) + QStringLiteral("\n\n") + QString::fromUtf8(c.lines),
            QStringLiteral("card_%1").arg(QLatin1String(c.kind)));
        // The arguments are positional: text colour, background, border colour, border width.
        orvane::theme::apply(card, orvane::theme::Role::TypeChoiceCard,
                             {QLatin1String(c.fg), QLatin1String(c.bg), QLatin1String(c.border),
                              QString::number(c.border_px)});
        card->setFixedSize(190, 180);
        // Copied into the lambda, because the click arrives long after the loop has ended.
        const QString kind = QString::fromLatin1(c.kind);
        connect(card, &QPushButton::clicked, this, [this, kind] { _on_type_select(kind); });
        row->addWidget(card);
    }
    row->addStretch(1);
    l->addLayout(row);
    l->addStretch(1);
    return page;
}

QWidget* ExcelImportPatternDialog::_build_editor_page() {
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);

    auto* bar = new QFrame;
    bar->setObjectName(QStringLiteral("name_bar"));
    orvane::theme::apply(bar, orvane::theme::Role::NameBar);
    auto* bl = new QVBoxLayout(bar);
    bl->setContentsMargins(10, 6, 10, 6);
    bl->setSpacing(4);
    auto* r1 = new QHBoxLayout;
    r1->addWidget(plain_label(QStringLiteral("パターン名:")));
    edit_name = new QLineEdit;
    edit_name->setObjectName(QStringLiteral("edit_name"));
    orvane::theme::apply(edit_name, orvane::theme::Role::NameEdit);
    r1->addWidget(edit_name, 1);
    bl->addLayout(r1);
    auto* r2 = new QHBoxLayout;
    r2->addWidget(plain_label(QStringLiteral("仕訳タイプ:"), orvane::theme::Role::SmallHint));
    _rb_single = new QRadioButton(QStringLiteral("単一仕訳"));
    _rb_single->setObjectName(QStringLiteral("rb_single"));
    _rb_compound = new QRadioButton(QStringLiteral("複合仕訳"));
    _rb_compound->setObjectName(QStringLiteral("rb_compound"));
    type_group_ = new QButtonGroup(this);
    type_group_->addButton(_rb_single, 0);
    type_group_->addButton(_rb_compound, 1);
    // Checked before idToggled is connected below, so this initial state does not count as a type
    // change by the user.
    _rb_single->setChecked(true);
    r2->addWidget(_rb_single);
    r2->addWidget(_rb_compound);
    _btn_compound_edit = styled_button(
        QStringLiteral("複合仕訳ルールを設定 ▶"), QStringLiteral("compound_button"),
        orvane::theme::Role::PaleBlueButton);
    _btn_compound_edit->setFixedHeight(26);
    _btn_compound_edit->setVisible(false);
    r2->addWidget(_btn_compound_edit);
    r2->addStretch(1);
    bl->addLayout(r2);
    l->addWidget(bar);

    tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("tabs"));
    orvane::theme::apply(tabs, orvane::theme::Role::EditorTabs);
    tabs->addTab(_build_tab_col(), QStringLiteral("列マッピング"));
    tabs->addTab(_build_tab_rules(), QStringLiteral("仕訳ルール"));
    tabs->addTab(_build_tab_options(), QStringLiteral("取込オプション"));
    l->addWidget(tabs, 1);

    connect(edit_name, &QLineEdit::textChanged, this, [this] { _mark_dirty(); });
    // Switching the type toggles two buttons, one off and one on. Reacting only to the one going
    // on runs the handler once per switch.
    connect(type_group_, &QButtonGroup::idToggled, this, [this](int, bool on) {
        if (on) _on_shiwake_type_changed();
    });
    connect(_btn_compound_edit, &QPushButton::clicked, this, &ExcelImportPatternDialog::_open_compound_editor);
    // Connected after the tabs are added, because adding the first tab already emits
    // currentChanged.
    connect(tabs, &QTabWidget::currentChanged, this, &ExcelImportPatternDialog::_on_tab_changed);
    return page;
}

QWidget* ExcelImportPatternDialog::_build_summary_page() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("summary_page"));
    orvane::theme::apply(page, orvane::theme::Role::WhitePanel);
    page->setAttribute(Qt::WA_StyledBackground);
    auto* l = new QVBoxLayout(page);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);

    auto* head = new QFrame;
    head->setObjectName(QStringLiteral("summary_head"));
    orvane::theme::apply(head, orvane::theme::Role::SummaryHead);
    auto* hl = new QHBoxLayout(head);
    hl->setContentsMargins(16, 10, 16, 10);
    summary_badge_ = plain_label(QString());
    summary_badge_->setObjectName(QStringLiteral("summary_badge"));
    summary_badge_->setFixedWidth(48);
    summary_badge_->setAlignment(Qt::AlignCenter);
    hl->addWidget(summary_badge_);
    summary_name_ = plain_label(QString(), orvane::theme::Role::SummaryName);
    summary_name_->setObjectName(QStringLiteral("summary_name"));
    hl->addWidget(summary_name_, 1);
    const auto head_button = orvane::theme::Role::SummaryHeadButton;
    auto* wizard = styled_button(QStringLiteral("🧭  ウィザードで編集"), QStringLiteral("summary_wizard_button"), head_button);
    wizard->setFixedHeight(30);
    hl->addWidget(wizard);
    auto* edit = styled_button(QStringLiteral("✏  編集する"), QStringLiteral("summary_edit_button"), head_button);
    edit->setFixedHeight(30);
    hl->addWidget(edit);
    l->addWidget(head);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("summary_body"));
    orvane::theme::apply(body, orvane::theme::Role::WhitePanel);
    summary_body_ = new QVBoxLayout(body);
    summary_body_->setContentsMargins(24, 20, 24, 20);
    summary_body_->setSpacing(16);
    // This stretch stays the last item for good: it pushes the rows to the top, and
    // _load_summary_page clears and inserts only in front of it.
    summary_body_->addStretch(1);
    scroll->setWidget(body);
    l->addWidget(scroll, 1);

    connect(edit, &QPushButton::clicked, this, &ExcelImportPatternDialog::_open_editor_page);
    connect(wizard, &QPushButton::clicked, this, [this] {
        // Looks the pattern up at the time of the click. The wizard gets a copy, so its changes
        // reach this dialog only through the reload after a save.
        if (const ImportPattern* p = current_pattern()) _open_wizard(*p);
    });
    return page;
}

// Rebuilds the summary from p, except for the rules, which come from _tekiyo_rules. The rules of
// the same pattern must therefore be loaded before this is called.
void ExcelImportPatternDialog::_load_summary_page(const ImportPattern& p) {
    const StypeBadge& b = stype_badge(p.shiwake_type);
    summary_badge_->setText(QString::fromUtf8(b.badge));
    orvane::theme::apply(summary_badge_, orvane::theme::Role::SummaryBadge, {QLatin1String(b.fg), QLatin1String(b.bg)});
    summary_name_->setText(p.name);

    // Removes the old rows and leaves the trailing stretch. Deleting a layout item does not delete
    // its widget, so the widget goes first.
    while (summary_body_->count() > 1) {
        QLayoutItem* item = summary_body_->takeAt(0);
        delete item->widget();
        delete item;
    }
    int at = 0;
    // Inserting at a running index keeps the rows in call order and above the stretch.
    const auto add = [&](QWidget* w) { summary_body_->insertWidget(at++, w); };
    const auto section = [&](const QString& title) {
        auto* l = plain_label(title, orvane::theme::Role::SummarySectionTitle);
        l->setObjectName(QStringLiteral("summary_section"));
        add(l);
    };
    const auto row = [&](const QString& label, const QString& value, const QString& color = QStringLiteral("#1A1A1A")) {
        auto* w = new QWidget;
        w->setObjectName(QStringLiteral("summary_row"));
        auto* h = new QHBoxLayout(w);
        h->setContentsMargins(8, 2, 0, 2);
        auto* lab = plain_label(label, orvane::theme::Role::StatusText);
        lab->setObjectName(QStringLiteral("row_label"));
        lab->setFixedWidth(110);
        auto* val = plain_label(value.isEmpty() ? QStringLiteral("─") : value);
        orvane::theme::apply(val, orvane::theme::Role::SummaryValue, {color});
        val->setObjectName(QStringLiteral("row_value"));
        val->setWordWrap(true);
        h->addWidget(lab, 0, Qt::AlignTop);
        h->addWidget(val, 1);
        add(w);
    };

    section(QStringLiteral("仕訳タイプ"));
    row(QStringLiteral("タイプ"), shiwake_type_text(p.shiwake_type));
    if (!p.col_map.isEmpty()) {
        section(QStringLiteral("列マッピング"));
        for (auto it = p.col_map.cbegin(); it != p.col_map.cend(); ++it) {
            // Columns without a role are left out; a role that has no label is shown by its raw
            // key.
            if (it.value() == u"none") continue;
            const QString label = field_label(it.value());
            row(QStringLiteral("  ") + _cl(it.key()) + QStringLiteral(" 列"), label.isEmpty() ? it.value() : label);
        }
        row(QStringLiteral("ヘッダー行"), QString::number(p.header_rows) + QStringLiteral(" 行"));
        row(QStringLiteral("日付形式"), p.date_format.isEmpty() ? QStringLiteral("自動判定") : p.date_format);
    }
    // Only the single and aggregate types have a section of their own. For a compound pattern the
    // summary ends after the column mapping.
    if (p.shiwake_type == u"single") {
        section(QStringLiteral("仕訳ルール"));
        for (const TekiyoRule& r : _tekiyo_rules)
            row(r.keywords.isEmpty() ? QStringLiteral("（デフォルト）") : r.keywords.join(u'、'),
                QStringLiteral("借方: %1　貸方: %2")
                    .arg(side_text(r.kari_kanjo_name, r.kari_hojo_name), side_text(r.kasi_kanjo_name, r.kasi_hojo_name)),
                QStringLiteral("#1A3A6A"));
        // Either account is enough for the line to appear, and the missing side shows as a dash. A
        // sub-account on its own does not count.
        const bool nyukin = !p.nyukin_kari_kanjo.isEmpty() || !p.nyukin_kasi_kanjo.isEmpty();
        const bool syukin = !p.syukin_kari_kanjo.isEmpty() || !p.syukin_kasi_kanjo.isEmpty();
        if (nyukin)
            row(QStringLiteral("入金デフォルト"),
                QStringLiteral("借方: %1　貸方: %2")
                    .arg(side_text(p.nyukin_kari_kanjo, p.nyukin_kari_hojo), side_text(p.nyukin_kasi_kanjo, p.nyukin_kasi_hojo)),
                QStringLiteral("#1A5A2A"));
        if (syukin)
            row(QStringLiteral("出金デフォルト"),
                QStringLiteral("借方: %1　貸方: %2")
                    .arg(side_text(p.syukin_kari_kanjo, p.syukin_kari_hojo), side_text(p.syukin_kasi_kanjo, p.syukin_kasi_hojo)),
                QStringLiteral("#5A2A1A"));
        // Keeps the section from standing empty when there is neither a rule nor a default.
        if (_tekiyo_rules.isEmpty() && !nyukin && !syukin)
            row(QStringLiteral("（デフォルト）"), QStringLiteral("─"), QStringLiteral("#AAA"));
    } else if (p.shiwake_type == u"aggregate_compound") {
        section(QStringLiteral("集計複合仕訳設定"));
        if (!p.credit_kanjo.isEmpty())
            row(QStringLiteral("貸方科目（合計）"), side_text(p.credit_kanjo, p.credit_hojo), QStringLiteral("#1A5A2A"));
        if (!p.default_kari_kanjo.isEmpty())
            row(QStringLiteral("デフォルト借方"), side_text(p.default_kari_kanjo, p.default_kari_hojo),
                QStringLiteral("#1A5A2A"));
    }
}

// Turns the clicked card into two stored values: "bank" gives type single with kind bank, "single"
// gives single with general, "compound" gives compound with general. If no pattern is selected one
// is created first, and cancelling that leaves the type page on show.
void ExcelImportPatternDialog::_on_type_select(const QString& kind) {
    const QString stype = kind == u"compound" ? QStringLiteral("compound") : QStringLiteral("single");
    const QString ptype = kind == u"bank" ? QStringLiteral("bank") : QStringLiteral("general");
    // The editor edits a stored pattern: what is entered there has a place.
    if (!current_pattern() && !_create_pattern_for_type(stype, ptype)) return;
    (stype == u"compound" ? _rb_compound : _rb_single)->setChecked(true);
    // Set here as well as in the toggle handler, because checking a button that is already checked
    // emits nothing.
    _btn_compound_edit->setVisible(stype == u"compound");
    if (current_pattern()) {
        patterns[current_].shiwake_type = stype;
        patterns[current_].pat_type = ptype;
        _mark_dirty();
    }
    // Has to be last: creating a pattern goes through _load_patterns, which ends on the summary
    // page.
    _right_stack->setCurrentIndex(kEditorPage);
}

// Asks for a name, stores a new pattern and selects it. Returns false if the prompt is cancelled
// or the name is blank after trimming, and in both cases nothing has been stored.
bool ExcelImportPatternDialog::_create_pattern_for_type(const QString& shiwake_type, const QString& pat_type) {
    const std::optional<QString> typed = orvane::prompts().get_text(
        this, QStringLiteral("新規パターン"), QStringLiteral("パターン名:"), ImportPattern{}.name);
    if (!typed) return false;
    ImportPattern p;
    p.name = typed->trimmed();
    if (p.name.isEmpty()) {
        orvane::prompts().warning(this, QStringLiteral("入力エラー"), QStringLiteral("パターン名を入力してください。"));
        return false;
    }
    p.shiwake_type = shiwake_type;
    p.pat_type = pat_type;
    repo.save(p);
    // The reload replaces the whole in-memory list and finds the new pattern by its id, so the
    // save has to come first.
    _load_patterns(p.id);
    return current_pattern() != nullptr;
}

void ExcelImportPatternDialog::_open_editor_page() {
    if (!current_pattern()) return;
    _right_stack->setCurrentIndex(kEditorPage);
}

void ExcelImportPatternDialog::_on_shiwake_type_changed() {
    const bool compound = _rb_compound->isChecked();
    _btn_compound_edit->setVisible(compound);
    // The button follows every change, but the pattern is written only for a change by the user.
    // _load_to_ui checks the single button for any type other than compound, so without this test
    // merely showing an aggregate_compound pattern could turn it into a single one.
    if (_loading || !current_pattern()) return;
    patterns[current_].shiwake_type = compound ? QStringLiteral("compound") : QStringLiteral("single");
    _mark_dirty();
}

void ExcelImportPatternDialog::_open_compound_editor() {
    if (!current_pattern()) return;
    ImportPattern& p = patterns[current_];
    CompoundRuleEditorDialog dlg(p, db_path, this);
    // If the rule editor is cancelled the form is left as it is and nothing is marked as changed.
    if (dlg.exec() != QDialog::Accepted) return;
    {
        // The form is refilled from p because _save_to_current later copies these widgets back;
        // old values in them would overwrite what the rule editor set. The guard ends with this
        // block, before _mark_dirty below, which does nothing while _loading is set.
        const QScopedValueRollback<bool> loading(_loading, true);
        spin_header->setValue(std::clamp(p.header_rows, 0, 5));
        // Cleared after setValue, since this value came from the pattern and not from the user.
        _header_set = false;
        // A format the table lacks falls back to entry 0, automatic detection.
        int fmt = 0;
        for (int i = 0; i < 5; ++i)
            if (p.date_format == QLatin1String(kDateFormats[i].value)) fmt = i;
        cmb_date->setCurrentIndex(fmt);
        // Columns count from zero, so keys 0, 3 and 9 give a highest of 9 and ask for 10 slots. An
        // empty map leaves -1 and asks for 0.
        int highest = -1;
        for (auto it = p.col_map.cbegin(); it != p.col_map.cend(); ++it) highest = std::max(highest, it.key());
        _grow_cols(highest + 1);
        for (int i = 0; i < col_combos.size(); ++i) {
            const QSignalBlocker block(col_combos[i]);
            // A column missing from the map counts as "none". A role the combo box does not offer
            // selects its last entry.
            const int found = col_combos[i]->findData(p.col_map.value(i, QStringLiteral("none")));
            col_combos[i]->setCurrentIndex(found >= 0 ? found : col_combos[i]->count() - 1);
        }
    }
    _refresh_split_preview();
    _mark_dirty();
}

// Runs the wizard modally, with a copy of a pattern or with nothing for a new one. Only a save
// leads to a reload; otherwise the list, the form and any unsaved edits stay untouched.
void ExcelImportPatternDialog::_open_wizard(std::optional<ImportPattern> pattern) {
    ExcelPatternWizardDialog wizard(db_path, std::move(pattern), this);
    std::optional<qint64> saved;
    connect(&wizard, &ExcelPatternWizardDialog::pattern_saved, this, [&saved](qint64 id) { saved = id; });
    wizard.exec();
    if (saved) _load_patterns(*saved);
}

// ---- options tab ----

QWidget* ExcelImportPatternDialog::_build_tab_options() {
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("options_body"));
    orvane::theme::apply(body, orvane::theme::Role::WhitePanel);
    auto* l = new QVBoxLayout(body);
    l->setContentsMargins(12, 10, 12, 10);
    l->setSpacing(10);
    auto* form = new QFormLayout;
    cmb_dup_ = new QComboBox;
    cmb_dup_->setObjectName(QStringLiteral("cmb_dup"));
    for (const Choice& c : kDupChoices) cmb_dup_->addItem(QString::fromUtf8(c.shown), QString::fromLatin1(c.value));
    form->addRow(QStringLiteral("重複チェック:"), cmb_dup_);
    cmb_amount_mode_ = new QComboBox;
    cmb_amount_mode_->setObjectName(QStringLiteral("cmb_amount_mode"));
    for (const Choice& c : kAmountModes)
        cmb_amount_mode_->addItem(QString::fromUtf8(c.shown), QString::fromLatin1(c.value));
    form->addRow(QStringLiteral("金額列モード:"), cmb_amount_mode_);
    chk_abs_ = new QCheckBox(QStringLiteral("金額を絶対値にする（マイナス除去）"));
    chk_abs_->setObjectName(QStringLiteral("chk_abs"));
    form->addRow(QString(), chk_abs_);
    l->addLayout(form);

    auto* group = new QGroupBox(QStringLiteral("自動取込フォルダ監視"));
    group->setObjectName(QStringLiteral("watch_group"));
    orvane::theme::apply(group, orvane::theme::Role::WatchGroup);
    auto* gf = new QFormLayout(group);
    edit_watch_folder_ = new QLineEdit;
    edit_watch_folder_->setObjectName(QStringLiteral("edit_watch_folder"));
    edit_watch_folder_->setPlaceholderText(QStringLiteral("空白＝監視しない"));
    gf->addRow(QStringLiteral("監視フォルダ:"), edit_watch_folder_);
    edit_watch_pattern_ = new QLineEdit(QStringLiteral("*.xlsx"));
    edit_watch_pattern_->setObjectName(QStringLiteral("edit_watch_pattern"));
    gf->addRow(QStringLiteral("ファイル名パターン:"), edit_watch_pattern_);
    l->addWidget(group);
    auto* accounts = new QGroupBox(QStringLiteral("口座の判別"));
    accounts->setObjectName(QStringLiteral("own_accounts_group"));
    auto* al = new QVBoxLayout(accounts);
    own_accounts_ = new OwnAccountColumnEdit;
    own_accounts_->setMinimumHeight(220);
    al->addWidget(own_accounts_);
    l->addWidget(accounts);
    l->addStretch(1);
    scroll->setWidget(body);
    connect(own_accounts_, &OwnAccountColumnEdit::changed, this, [this] { _mark_dirty(); });

    // Connected after the entries were added, because the first addItem already changes the
    // current index.
    for (QComboBox* c : {cmb_dup_, cmb_amount_mode_})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { _mark_dirty(); });
    connect(chk_abs_, &QCheckBox::toggled, this, [this] { _mark_dirty(); });
    for (QLineEdit* e : {edit_watch_folder_, edit_watch_pattern_})
        connect(e, &QLineEdit::textChanged, this, [this] { _mark_dirty(); });
    return scroll;
}

// ---- loading and saving ----

void ExcelImportPatternDialog::_mark_dirty() {
    // Widgets emit the same signals whether code or the user changes them; _loading is what tells
    // the two apart.
    if (!_loading) _dirty = true;
}

void ExcelImportPatternDialog::_load_patterns(qint64 select_id) {
    patterns = repo.load_all();
    // Forgets the old selection, so the _on_pat_selected call below cannot copy the old form over
    // a freshly loaded pattern that happens to have the same index.
    current_ = -1;
    // The first row is selected when no pattern has the wanted id.
    int row = 0;
    {
        // Clearing and filling can change the current row, and the slot must not run while the
        // list is only half built.
        const QSignalBlocker block(pat_list);
        pat_list->clear();
        for (int i = 0; i < patterns.size(); ++i) {
            auto* item = new QListWidgetItem(_pat_list_label(patterns[i]));
            _apply_pat_list_color(item, patterns[i].shiwake_type, patterns[i].pat_type);
            item->setSizeHint(list_item_size(pat_list));
            pat_list->addItem(item);
            if (patterns[i].id == select_id) row = i;
        }
    }
    if (patterns.isEmpty()) {
        _right_stack->setCurrentIndex(kTypePage);
        return;
    }
    {
        const QSignalBlocker block(pat_list);
        // Selecting silently and then calling the slot directly makes it run exactly once, whether
        // or not the row number changed.
        pat_list->setCurrentRow(row);
    }
    _on_pat_selected(row);
}

void ExcelImportPatternDialog::_on_pat_selected(int row) {
    if (row < 0 || row >= patterns.size()) return;
    // Copies the form into the pattern being left, in memory only. It must run while current_
    // still points at that pattern.
    _save_to_current();
    current_ = row;
    _dirty = false;  // what follows is the new pattern's own state
    const QString sample = patterns[current_].preview_path;
    // Loads the pattern's sample file if it exists and is not already the one in the preview. This
    // precedes _load_to_ui, which reads the preview rows and column count.
    if (!sample.isEmpty() && QFileInfo(sample).isFile() && (!_preview_excel_path || *_preview_excel_path != sample))
        _load_excel_to_preview(sample);
    _load_to_ui();
    // Must precede the summary, which lists these rules.
    _load_tekiyo_rules(patterns[current_].id);
    _load_summary_page(patterns[current_]);
    // Comes after _load_to_ui, which may switch to the type page itself; on a selection the
    // summary wins.
    _right_stack->setCurrentIndex(kSummaryPage);
    _dirty = false;
}

void ExcelImportPatternDialog::_load_to_ui(bool from_selection) {
    const ImportPattern* cur = current_pattern();
    if (!cur) return;
    // Works on a copy, so nothing a widget's handler writes to patterns can change the values
    // halfway through.
    const ImportPattern p = *cur;
    {
        const QScopedValueRollback<bool> loading(_loading, true);
        edit_name->setText(p.name);
        int highest = -1;
        for (auto it = p.col_map.cbegin(); it != p.col_map.cend(); ++it) highest = std::max(highest, it.key());
        _grow_cols(highest + 1);
        for (int i = 0; i < col_combos.size(); ++i) {
            const QSignalBlocker block(col_combos[i]);
            const int found = col_combos[i]->findData(p.col_map.value(i, QStringLiteral("none")));
            col_combos[i]->setCurrentIndex(found >= 0 ? found : col_combos[i]->count() - 1);
        }
        spin_header->setValue(std::clamp(p.header_rows, 0, 5));
        _header_set = false;
        spin_footer->setValue(std::clamp(p.footer_rows, 0, 5));
        int fmt = 0;
        for (int i = 0; i < 5; ++i)
            if (p.date_format == QLatin1String(kDateFormats[i].value)) fmt = i;
        cmb_date->setCurrentIndex(fmt);
        cmb_dup_->setCurrentIndex(index_of(cmb_dup_, p.dup_check_mode));
        cmb_amount_mode_->setCurrentIndex(index_of(cmb_amount_mode_, p.amount_col_mode));
        chk_abs_->setChecked(p.abs_amount);
        // Offers as many columns as the wider of the two: 8 selectors and a 12-column preview give
        // 12.
        own_accounts_->set_column_count(std::max(int(col_combos.size()), _preview_cols));
        // Splits the preview into header and data. With 3 header rows the sample starts at index 3
        // and the row at index 2 supplies the headings. An empty or shorter preview limits the
        // count, so the index stays in range, and 0 gives no headings.
        const int heads = std::min(int(_preview_rows.size()), std::max(0, p.header_rows));
        own_accounts_->set_sample(_preview_rows.mid(heads), heads > 0 ? _preview_rows[heads - 1] : QStringList());
        own_accounts_->set_value(p.own_hojo_col, p.own_hojo_map);
        edit_watch_folder_->setText(p.watch_folder);
        edit_watch_pattern_->setText(p.watch_pattern);
        (p.shiwake_type == u"compound" ? _rb_compound : _rb_single)->setChecked(true);
        // Set directly, because the toggle handler does not run when the right button was already
        // checked.
        _btn_compound_edit->setVisible(p.shiwake_type == u"compound");
    }
    _refresh_split_preview();
    _wizard_update_ui();
    // Without columns and without any default account a pattern counts as not yet set up, and a
    // selection then leads to the type page.
    const bool defaults = !p.nyukin_kari_kanjo.isEmpty() || !p.nyukin_kasi_kanjo.isEmpty() ||
                          !p.syukin_kari_kanjo.isEmpty() || !p.syukin_kasi_kanjo.isEmpty();
    if (from_selection && p.col_map.isEmpty() && !defaults) _right_stack->setCurrentIndex(kTypePage);
}

// Copies the form into the current pattern without touching the database. A form nobody changed is
// not copied, so stored values the widgets cannot show exactly survive being looked at.
void ExcelImportPatternDialog::_save_to_current() {
    if (!current_pattern() || !_dirty) return;
    ImportPattern& p = patterns[current_];
    p.name = edit_name->text();
    QMap<int, QString> map;
    // Stored columns beyond the last slot have no selector; they stay.
    for (auto it = p.col_map.cbegin(); it != p.col_map.cend(); ++it)
        if (it.key() >= col_combos.size()) map.insert(it.key(), it.value());
    // Only columns with a role are stored; leaving a column out means "none". With 8 slots, a
    // stored column 9 was kept above, while a slot 2 reset to "none" disappears.
    for (int i = 0; i < col_combos.size(); ++i)
        if (_col_role(i) != u"none") map.insert(i, _col_role(i));
    p.col_map = map;
    // Remembered before it is overwritten, to tell whether the row changed. A stored 8 with a box
    // maximum of 5 stays 8 until the user sets the box. Changing 1 to 3 takes the texts from
    // preview row index 2, or empties them if the preview is shorter. Changing to 0 clears them,
    // and with no preview any other change leaves the old texts.
    const int header_before = p.header_rows;
    // A header further down than the box holds shows as its cap; the stored
    // count and texts stand until the user sets the box.
    const bool capped = header_before > spin_header->maximum() && !_header_set;
    if (!capped) p.header_rows = spin_header->value();
    // The header row's texts find it again in a file whose preamble differs.
    if (!capped && (p.id == 0 || p.header_rows != header_before) && (p.header_rows == 0 || !_preview_rows.isEmpty()))
        p.header_texts = p.header_rows > 0 && p.header_rows <= _preview_rows.size()
                             ? header_texts_of(_preview_rows[p.header_rows - 1])
                             : QStringList{};
    p.footer_rows = spin_footer->value();
    // An index of -1, meaning no selection, is stored as entry 0, "auto".
    p.date_format = QString::fromLatin1(kDateFormats[std::max(0, cmb_date->currentIndex())].value);
    p.dup_check_mode = cmb_dup_->currentData().toString();
    p.amount_col_mode = cmb_amount_mode_->currentData().toString();
    p.abs_amount = chk_abs_->isChecked();
    p.own_hojo_col = own_accounts_->column();
    // The table belongs to the column: a negative column means none is chosen, and the table is
    // then stored empty.
    p.own_hojo_map = p.own_hojo_col >= 0 ? own_accounts_->table() : QList<QPair<QString, QString>>{};
    p.watch_folder = edit_watch_folder_->text();
    p.watch_pattern = edit_watch_pattern_->text();
}

// Relies on the list's current row and current_ standing for the same pattern. The size hint is
// set again along with the new text.
void ExcelImportPatternDialog::_refresh_current_list_item() {
    const ImportPattern* p = current_pattern();
    QListWidgetItem* item = pat_list->currentItem();
    if (!p || !item) return;
    item->setText(_pat_list_label(*p));
    _apply_pat_list_color(item, p->shiwake_type, p->pat_type);
    item->setSizeHint(list_item_size(pat_list));
}

// Returns whether the dialog may close. Having no pattern at all counts as success, so OK still
// works on an empty list.
bool ExcelImportPatternDialog::_on_apply() {
    _save_to_current();
    if (!current_pattern()) return true;
    ImportPattern& p = patterns[current_];
    // Checked before the first write, so a refusal leaves both the pattern and its rules unsaved.
    if (!pattern_names_writable(this, p, _tekiyo_rules)) return false;
    repo.save(p);
    // Comes after the pattern's save because the rules are stored under its id.
    const bool rules_saved = _save_tekiyo_rules(p.id);
    _refresh_current_list_item();
    _load_summary_page(patterns[current_]);
    // A failed rule save leaves the edits marked as not stored.
    if (rules_saved) _dirty = false;
    return rules_saved;
}

void ExcelImportPatternDialog::_on_ok() {
    // What could not be stored stays on show for another try.
    if (!_on_apply()) return;
    // Emitted before accept, so receivers get the stored pattern while the dialog is still open.
    // With no pattern the dialog closes without this signal.
    if (const ImportPattern* p = current_pattern()) emit pattern_selected(*p);
    accept();
}

// Nothing is added to the list here: the new pattern appears only if the wizard saves it, through
// the reload in _open_wizard.
void ExcelImportPatternDialog::_on_new_pattern() { _open_wizard(std::nullopt); }

void ExcelImportPatternDialog::_on_delete_pattern() {
    const int row = pat_list->currentRow();
    if (row < 0 || row >= patterns.size()) return;
    if (!orvane::prompts().question(this, QStringLiteral("削除確認"),
                                    QStringLiteral("「%1」を削除しますか？").arg(patterns[row].name), true))
        return;
    // Takes effect at once, without waiting for Apply or OK. The steps below then bring the list
    // and the form into line with the database.
    repo.delete_(patterns[row].id);
    // The deleted pattern's form is not written anywhere.
    current_ = -1;
    _dirty = false;
    // patterns and the list widget share their row numbers, so the same row must go from both.
    patterns.removeAt(row);
    {
        const QSignalBlocker block(pat_list);
        // takeItem hands the item over to the caller, who has to delete it. It can also move the
        // current row, hence the blocked signals.
        delete pat_list->takeItem(row);
    }
    // With no neighbour left to load, the rules still on show are cleared by hand and the dialog
    // returns to the type page.
    if (patterns.isEmpty()) {
        _tekiyo_rules.clear();
        _redraw_rules();
        _set_rule_form_enabled(false);
        _right_stack->setCurrentIndex(kTypePage);
        return;
    }
    // The neighbour the list moves to becomes the pattern being edited.
    const int next = std::min(row, int(patterns.size()) - 1);
    {
        // Deleting row 1 of 5 keeps row 1, now holding the pattern that followed. Deleting the
        // last row, 4, steps back to 3.
        const QSignalBlocker block(pat_list);
        pat_list->setCurrentRow(next);
    }
    // Called directly because the signal was blocked. Its copy of the form does nothing here, as
    // current_ is -1 and _dirty is off.
    _on_pat_selected(next);
    _set_rule_form_enabled(false);
}

}  // namespace tabrel
