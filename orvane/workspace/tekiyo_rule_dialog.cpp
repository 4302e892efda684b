/*
 * The rule dialog lists the stored rules in a grid, edits one of them in a form below it, and
 * tries a sample text against them. rules_ is the one list behind the grid: a selected row is
 * copied to current_ and into the form, and a save lays the form's values over that copy and
 * stores it through repo_. After a change _load() replaces rules_, rules_updated tells the
 * listeners, and _draw() resets the grid, in that order. The bulk dialog writes its filled-in
 * fields over the chosen rules and leaves reloading to the dialog that opened it.
 */
#include "orvane/workspace/tekiyo_rule_dialog.h"
#include "orvane/platform/text_util.h"

#include "orvane/core/export_unit.h"

#include "orvane/platform/prompts.h"
#include "orvane/theme/theme.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "orvane/workspace/rule_grid.h"
#include "orvane/workspace/view_util.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

namespace tabrel {

namespace {

// Only for display, as a placeholder or as the first tax entry; it must not reach a stored rule,
// so apply() skips index 0 of the tax box.
const QString& no_change() {
    static const QString s = QStringLiteral("（変更しない）");
    return s;
}

// Sizes both tables below and bounds the column checks of the model, so a new column needs an
// entry in each table as well as in the cell helpers.
constexpr int kCols = 10;
const char* const kHeaders[kCols] = {"#",        "有効",     "ルール名", "キーワード", "借方科目",
                                     "借方補助", "貸方科目", "貸方補助", "摘要1",      "摘要2"};
const int kWidths[kCols] = {36, 40, 140, 0, 110, 90, 110, 90, 130, 130};

// The fixed start of the panel title; callers append the rule's name, the number selected or a
// note for a new rule, and a delete brings it back bare.
const QString& edit_title() {
    static const QString s = QStringLiteral("選択行を編集");
    return s;
}

}  // namespace

// The grid shows the dialog's rule list as it stands; it never edits.
class _RuleEditorModel : public QAbstractTableModel {
public:
    // dlg_ is a plain back pointer to the dialog, which is also the model's parent. The model
    // copies nothing, so each replacement of rules_ has to be followed by refresh().
    explicit _RuleEditorModel(TekiyoRuleDialog* dlg) : QAbstractTableModel(dlg), dlg_(dlg) {}
    // An empty reset is enough, as the rows are read straight from the dialog; views drop their
    // indexes and ask for everything again.
    void refresh() {
        beginResetModel();
        endResetModel();
    }
    int rowCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : int(dlg_->rules_.size()); }
    int columnCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : kCols; }
    QVariant headerData(int s, Qt::Orientation o, int role) const override {
        if (o == Qt::Horizontal && role == Qt::DisplayRole && s >= 0 && s < kCols) return QString::fromUtf8(kHeaders[s]);
        return QAbstractTableModel::headerData(s, o, role);
    }
    QVariant data(const QModelIndex& idx, int role) const override {
        // _load() can shorten rules_ before _draw() resets the model, and rules_updated is emitted
        // in between; an index from before may then point past the end.
        if (!idx.isValid() || idx.row() >= dlg_->rules_.size()) return {};
        const TekiyoRule& r = dlg_->rules_[idx.row()];
        const int c = idx.column();
        switch (role) {
        case Qt::DisplayRole:
            return c < kCols ? rule_cell_text(r, idx.row(), c) : QVariant();
        case Qt::BackgroundRole:
            // test_ is null-checked because the grid gets its model before the test field exists.
            // The text is read whenever the view asks for a background, so typing needs no data
            // change in the model, only a repaint.
            return rule_cell_background(r, c, dlg_->test_ && rule_hits(r, dlg_->test_->text()));
        case Qt::ForegroundRole: {
            const QColor fg = rule_cell_foreground(r, c);
            return fg.isValid() ? QVariant(fg) : QVariant();
        }
        case Qt::TextAlignmentRole:
            return rule_cell_alignment(c);
        }
        return {};
    }

private:
    TekiyoRuleDialog* dlg_;
};

// ---------------------------------------------------------------------------

TekiyoRuleDialog::TekiyoRuleDialog(const QString& db_path, QWidget* parent) : TekiyoRuleDialog(db_path, 0, parent) {}

// The order is fixed: _build_ui() makes save_ and the grid, which the next calls use, and _load()
// has to fill rules_ before _draw() shows them. pat_sheet_id is kept for rules started with
// _on_new(); _load() does not use it.
TekiyoRuleDialog::TekiyoRuleDialog(const QString& db_path, qint64 pat_sheet_id, QWidget* parent)
    : QDialog(parent), db_path_(db_path), pat_sheet_id_(pat_sheet_id), repo_(db_path) {
    setWindowTitle(QStringLiteral("仕訳ルール"));
    setModal(true);
    resize(1060, 620);
    _build_ui();
    form_return_moves_on(this, save_);
    _load();
    _draw();
}

TekiyoRuleDialog::~TekiyoRuleDialog() = default;

void TekiyoRuleDialog::_build_ui() {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    // Tool bar.
    QHBoxLayout* h = nullptr;
    auto* bar = rule_tool_bar(this, QStringLiteral("RuleEditorBar"), h);
    auto button = [&](const QString& text, orvane::theme::Role role) { return rule_tool_button(bar, h, text, role); };
    auto* add = button(QStringLiteral("＋ 新規追加"), orvane::theme::Role::ToolAddButton);
    auto* bulk = button(QStringLiteral("一括修正"), orvane::theme::Role::ToolButton);
    auto* toggle = button(QStringLiteral("有効/無効切替"), orvane::theme::Role::ToolButton);
    auto* del = button(QStringLiteral("削除"), orvane::theme::Role::ToolDeleteRedButton);
    auto* sep = new QFrame(bar);
    sep->setFrameShape(QFrame::VLine);
    orvane::theme::apply(sep, orvane::theme::Role::ToolSeparator);
    h->addWidget(sep);
    h->addStretch(1);
    count_ = new QLabel(QStringLiteral("0 件"), bar);
    orvane::theme::apply(count_, orvane::theme::Role::CountNote);
    h->addWidget(count_);
    connect(add, &QPushButton::clicked, this, &TekiyoRuleDialog::_on_new);
    connect(bulk, &QPushButton::clicked, this, &TekiyoRuleDialog::_on_bulk_edit);
    connect(toggle, &QPushButton::clicked, this, &TekiyoRuleDialog::_on_toggle);
    connect(del, &QPushButton::clicked, this, &TekiyoRuleDialog::_on_delete);
    lay->addWidget(bar);

    // Grid over the edit panel.
    auto* split = new QSplitter(Qt::Vertical, this);
    split->setChildrenCollapsible(false);
    grid_ = new QTableView(split);
    model_ = new _RuleEditorModel(this);
    grid_->setModel(model_);
    setup_rule_grid(grid_, kWidths, kCols);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grid_, &QWidget::customContextMenuRequested, this, &TekiyoRuleDialog::_on_context_menu);
    // selectionModel() is the grid's lasting one only once setModel() has run; another setModel()
    // would bring a new one without this connection.
    connect(grid_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TekiyoRuleDialog::_on_selection);

    auto* panel = new QWidget(split);
    panel->setObjectName(QStringLiteral("RuleEditPanel"));
    panel->setMinimumHeight(160);
    panel->setAttribute(Qt::WA_StyledBackground, true);
    orvane::theme::apply(panel, orvane::theme::Role::EditPanel);
    auto* pv = new QVBoxLayout(panel);
    pv->setContentsMargins(12, 8, 12, 8);
    pv->setSpacing(6);
    title_ = new QLabel(edit_title(), panel);
    // The title takes in the rule's name, which the user types; as plain text a name such as "<b>"
    // shows as typed.
    title_->setTextFormat(Qt::PlainText);
    orvane::theme::apply(title_, orvane::theme::Role::PanelTitle);
    pv->addWidget(title_);

    auto label = [panel](const char* text) {
        auto* l = new QLabel(QString::fromUtf8(text), panel);
        orvane::theme::apply(l, orvane::theme::Role::SmallHint);
        return l;
    };
    auto line = [&](const QString& placeholder) {
        auto* e = new QLineEdit(panel);
        e->setPlaceholderText(placeholder);
        orvane::theme::apply(e, orvane::theme::Role::RuleLineEdit);
        return e;
    };
    name_ = line(QStringLiteral("ルール名（例：電気代）"));
    keywords_ = line(QStringLiteral("キーワード（例：ﾃﾞﾝｷ 東京電力）スペース区切り"));
    enabled_ = new QCheckBox(QStringLiteral("有効"), panel);
    enabled_->setChecked(true);
    // Each entry shows its label and carries the stored value as item data, which _fill_form()
    // searches and _on_save() reads.
    direction_ = new QComboBox(panel);
    for (const DirectionLabel& d : DIRECTION_LABELS)
        direction_->addItem(QString::fromUtf8(d.label), QString::fromUtf8(d.value));

    const QStringList kamoku = KamokuSearchEdit::load_kamoku_names(db_path_);
    const QStringList hojo = KamokuSearchEdit::load_hojo_names(db_path_);
    kari_kanjo_ = new KamokuSearchEdit(kamoku, QStringLiteral("借方科目"), panel);
    kari_hojo_ = new KamokuSearchEdit(hojo, QStringLiteral("補助"), panel);
    kasi_kanjo_ = new KamokuSearchEdit(kamoku, QStringLiteral("貸方科目"), panel);
    kasi_hojo_ = new KamokuSearchEdit(hojo, QStringLiteral("補助"), panel);
    // Each change of the account text loads the sub-account choices for that account anew, also
    // when code sets the text.
    connect(kari_kanjo_, &KamokuSearchEdit::textChanged, this, [this](const QString& t) {
        kari_hojo_->setItems(KamokuSearchEdit::load_hojo_names(db_path_, t.trimmed()));
    });
    connect(kasi_kanjo_, &KamokuSearchEdit::textChanged, this, [this](const QString& t) {
        kasi_hojo_->setItems(KamokuSearchEdit::load_hojo_names(db_path_, t.trimmed()));
    });
    tekiyo_ = line(QStringLiteral("摘要1（例：電気料金）"));
    tekiyo2_ = line(QStringLiteral("摘要2（例：電気代）"));
    zei_ = new QComboBox(panel);
    zei_->addItems(ZEI_KUBUN_LIST);
    // The rule's one tax follows the account chosen on either side.
    follow_account_tax(db_path_, kari_kanjo_, zei_, true);
    follow_account_tax(db_path_, kasi_kanjo_, zei_, true);

    auto* form = new QGridLayout;
    form->setHorizontalSpacing(6);
    form->setVerticalSpacing(6);
    form->addWidget(label("ルール名:"), 0, 0);
    form->addWidget(name_, 0, 1);
    form->addWidget(label("キーワード:"), 0, 2);
    form->addWidget(keywords_, 0, 3, 1, 3);
    form->addWidget(enabled_, 0, 6);
    form->addWidget(direction_, 0, 7);
    form->addWidget(label("借方科目:"), 1, 0);
    form->addWidget(kari_kanjo_, 1, 1);
    form->addWidget(label("借方補助:"), 1, 2);
    form->addWidget(kari_hojo_, 1, 3);
    form->addWidget(label("貸方科目:"), 1, 4);
    form->addWidget(kasi_kanjo_, 1, 5);
    form->addWidget(label("貸方補助:"), 1, 6);
    form->addWidget(kasi_hojo_, 1, 7);
    form->addWidget(label("摘要1:"), 2, 0);
    form->addWidget(tekiyo_, 2, 1);
    form->addWidget(label("摘要2:"), 2, 2);
    form->addWidget(tekiyo2_, 2, 3);
    form->addWidget(label("税区分:"), 2, 4);
    form->addWidget(zei_, 2, 5);
    for (int c : {1, 3, 5, 7}) form->setColumnStretch(c, 1);
    pv->addLayout(form);

    auto* save_row = new QHBoxLayout;
    save_row->addStretch(1);
    save_ = new QPushButton(QStringLiteral("保存"), panel);
    save_->setMinimumWidth(90);
    orvane::theme::apply(save_, orvane::theme::Role::SaveButtonDimmable);
    // Off until there is a current_ to save, which a selection or _on_new() provides; _on_delete()
    // switches it off again.
    save_->setEnabled(false);
    connect(save_, &QPushButton::clicked, this, &TekiyoRuleDialog::_on_save);
    save_row->addWidget(save_);
    pv->addLayout(save_row);
    pv->addStretch(1);

    split->addWidget(grid_);
    split->addWidget(panel);
    split->setSizes({380, 180});
    lay->addWidget(split, 1);

    // Test bar.
    auto* tbar = rule_test_bar(this, QStringLiteral("RuleEditorTestBar"), QStringLiteral("テスト摘要:"),
                               QStringLiteral("摘要を入力するとマッチするルールをハイライト表示します"), test_, result_);
    orvane::theme::apply(test_, orvane::theme::Role::RuleLineEdit);
    result_->setTextFormat(Qt::PlainText);
    connect(test_, &QLineEdit::textChanged, this, &TekiyoRuleDialog::_on_test_text);
    lay->addWidget(tbar);

    // Bottom bar.
    auto* bottom = new QWidget(this);
    bottom->setFixedHeight(44);
    auto* bh = new QHBoxLayout(bottom);
    bh->setContentsMargins(12, 6, 12, 6);
    bh->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("閉じる"), bottom);
    close->setMinimumWidth(90);
    // Saves, toggles and deletes are stored as they happen, so closing has nothing to write; text
    // in the form that was not saved is dropped.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    bh->addWidget(close);
    lay->addWidget(bottom);
}

// Replaces the whole list: row numbers and references taken before no longer hold.
void TekiyoRuleDialog::_load() { rules_ = repo_.load_all(-1); }

// Redraws the grid, then looks for the rule with select_id. Signals are blocked for the reset and
// the clearing only, so these do not reach _on_selection(), while a new selection at the end does
// and refills the form from the stored rule.
void TekiyoRuleDialog::_draw(qint64 select_id) {
    {
        const QSignalBlocker block(grid_->selectionModel());
        model_->refresh();
        grid_->clearSelection();
    }
    // The blocker also silences the view's own link to the selection, so the repaint is asked for
    // here; it renews the test highlighting too.
    grid_->viewport()->update();
    count_->setText(QStringLiteral("%1 件").arg(rules_.size()));
    select_rule_row(grid_, rules_, select_id);
}

QList<int> TekiyoRuleDialog::_selected_rows() const { return selected_rule_rows(grid_, int(rules_.size())); }

// An emptied selection changes nothing: the form and current_ stay, so a rule being typed in
// survives a redraw.
void TekiyoRuleDialog::_on_selection() {
    const QList<int> rows = _selected_rows();
    if (rows.isEmpty()) return;
    // The topmost selected row is the one a save updates.
    current_ = rules_[rows.first()];
    _fill_form(*current_);
    if (rows.size() == 1)
        title_->setText(edit_title() + QStringLiteral("  ─  「%1」").arg(current_->name));
    else
        title_->setText(edit_title() +
                        QStringLiteral("  ▶  選択中: %1 件  （保存すると選択した1件目のみ更新）").arg(rows.size()));
    save_->setEnabled(true);
}

void TekiyoRuleDialog::_set_zei(const QString& zei) {
    // A stored name outside the list is offered as an extra first entry, so
    // a save writes it back unchanged.
    if (zei_->count() > ZEI_KUBUN_LIST.size()) zei_->removeItem(0);
    // List index and box index agree only once the extra entry is gone. With ten names in the
    // list, an unknown one makes eleven entries; if the next rule has the third name, entry 0 is
    // dropped first and index 2 is then the right one.
    const int i = int(ZEI_KUBUN_LIST.indexOf(zei));
    if (i >= 0) {
        zei_->setCurrentIndex(i);
    } else {
        zei_->insertItem(0, zei);
        zei_->setCurrentIndex(0);
    }
}

// The order counts: setting an account runs the handlers for sub-account choices and tax, so each
// sub-account is set after its account, and the stored tax after both accounts.
void TekiyoRuleDialog::_fill_form(const TekiyoRule& r) {
    name_->setText(r.name);
    enabled_->setChecked(r.enabled);
    const int d = direction_->findData(r.direction);
    direction_->setCurrentIndex(d >= 0 ? d : 0);
    // Kept to tell later whether the user edited the field. Untouched keywords are saved as
    // stored, without a pass through join and split, where one with a blank inside could come back
    // as two.
    filled_keywords_ = join_keywords(r.keywords, KeywordSeparators::Blanks);
    keywords_->setText(filled_keywords_);
    kari_kanjo_->setText(r.kari_kanjo_name);
    kari_hojo_->setText(r.kari_hojo_name);
    kasi_kanjo_->setText(r.kasi_kanjo_name);
    kasi_hojo_->setText(r.kasi_hojo_name);
    _set_zei(r.zei_kubun);
    tekiyo_->setText(r.tekiyo_replace);
    tekiyo2_->setText(r.tekiyo2_replace);
}

// Starts a rule in memory only; nothing is stored until _on_save(). The grid's selection stays as
// it is, since a save goes by current_ and not by the selected row.
void TekiyoRuleDialog::_on_new() {
    TekiyoRule r;
    r.name = QStringLiteral("新しいルール");
    r.pat_sheet_id = pat_sheet_id_;
    current_ = r;
    title_->setText(edit_title() + QStringLiteral("  ─  新規追加"));
    enabled_->setChecked(true);
    direction_->setCurrentIndex(0);
    _set_zei(ZEI_KUBUN_LIST.first());
    // Both are emptied together, so an untouched field counts as unedited and the new rule keeps
    // the keywords it was created with.
    filled_keywords_.clear();
    keywords_->clear();
    for (KamokuSearchEdit* e : {kari_kanjo_, kari_hojo_, kasi_kanjo_, kasi_hojo_}) e->clear();
    tekiyo_->clear();
    tekiyo2_->clear();
    name_->setText(r.name);
    name_->selectAll();
    name_->setFocus();
    save_->setEnabled(true);
}

// Works on a copy of current_, so values without a field in the form, such as pat_sheet_id, are
// carried over, and a refused save leaves current_ as it was.
void TekiyoRuleDialog::_on_save() {
    if (!current_) return;
    const QString name = name_->text().trimmed();
    if (name.isEmpty()) {
        orvane::prompts().warning(this, QStringLiteral("入力エラー"), QStringLiteral("ルール名を入力してください。"));
        return;
    }
    TekiyoRule r = *current_;
    r.name = name;
    if (keywords_->text() != filled_keywords_) {
        r.keywords = split_keywords(keywords_->text(), KeywordSeparators::Blanks);
    }
    r.enabled = enabled_->isChecked();
    const QString dir = direction_->currentData().toString();
    // An entry without item data gives an empty string, which is stored as "both".
    r.direction = dir.isEmpty() ? QStringLiteral("both") : dir;
    r.kari_kanjo_name = kari_kanjo_->text();
    r.kari_hojo_name = kari_hojo_->text();
    r.kasi_kanjo_name = kasi_kanjo_->text();
    r.kasi_hojo_name = kasi_hojo_->text();
    r.zei_kubun = zei_->currentText();
    r.tekiyo_replace = tekiyo_->text().trimmed();
    r.tekiyo2_replace = tekiyo2_->text().trimmed();
    try {
        save_rule_asking(this, repo_, r);
    } catch (const orvane::EditRefused& e) {
        // The form keeps what was entered, to be saved once the export is done.
        orvane::show_refusal(this, e);
        return;
    }
    // current_ takes the saved values first; _draw(r.id) then looks the rule up in the new list,
    // and selecting it fills the form once more.
    current_ = r;
    _load();
    emit rules_updated();
    _draw(r.id);
}

// Each rule flips its own state, so a selection of on, off, on becomes off, on, off; the rows are
// not brought to one common state.
void TekiyoRuleDialog::_on_toggle() {
    const QList<int> rows = _selected_rows();
    if (rows.isEmpty()) {
        orvane::prompts().information(this, QStringLiteral("選択なし"),
                                      QStringLiteral("有効/無効を切り替える行を選択してください。"));
        return;
    }
    QSet<qint64> ids;
    try {
        for (int i : rows) {
            TekiyoRule r = rules_[i];
            r.enabled = !r.enabled;
            repo_.save(r);
            // Noted only after a successful save. If the second of three rows is refused, the
            // first stays flipped, the third is not tried, and the code below reloads to show what
            // is stored.
            ids.insert(r.id);
        }
    } catch (const orvane::EditRefused& e) {
        orvane::show_refusal(this, e);
    }
    _load();
    emit rules_updated();
    for (const TekiyoRule& r : rules_)
        if (ids.contains(r.id)) {
            _draw(r.id);
            return;
        }
    _draw();
}

void TekiyoRuleDialog::_on_delete() {
    const QList<int> rows = _selected_rows();
    if (rows.isEmpty()) {
        orvane::prompts().information(this, QStringLiteral("選択なし"), QStringLiteral("削除する行を選択してください。"));
        return;
    }
    if (!confirm_rule_delete(this, rules_, rows)) return;
    // Ids are collected before anything is deleted, as row numbers count only for the present
    // rules_.
    QList<qint64> ids;
    for (int i : rows) ids << rules_[i].id;
    for (qint64 id : ids) repo_.delete_(id);
    // current_ may be one of the deleted rules; without the reset a later save could write it
    // again.
    current_.reset();
    save_->setEnabled(false);
    title_->setText(edit_title());
    _load();
    emit rules_updated();
    _draw();
}

void TekiyoRuleDialog::_on_bulk_edit() {
    const QList<qint64> ids = bulk_edit_ids(this, rules_, _selected_rows());
    if (ids.isEmpty()) return;
    BulkEditRuleDialog dlg(ids, repo_, this);
    if (dlg.exec() != QDialog::Accepted) return;
    _load();
    emit rules_updated();
    _draw();
}

// The entries call the same handlers as the tool bar, which read the selection again when an entry
// is chosen; the count passed in is that of the moment the menu is built.
QMenu* TekiyoRuleDialog::_build_context_menu() {
    return rule_selection_menu(
        this, int(_selected_rows().size()), [this] { _on_bulk_edit(); }, [this] { _on_toggle(); },
        [this] { _on_delete(); });
}

void TekiyoRuleDialog::_on_context_menu(const QPoint& pos) { show_rule_menu(grid_, _build_context_menu(), pos); }

// One text has two results: the redraw renews the row colours, and the label names the matching
// rules, leaving out the disabled ones.
void TekiyoRuleDialog::_on_test_text() {
    // The current selection goes with the redraw; the form keeps its rule.
    _draw();
    const QString text = test_->text().trimmed();
    if (text.isEmpty()) {
        result_->clear();
        return;
    }
    QStringList names;
    for (const TekiyoRule& r : rules_)
        if (r.enabled && rule_hits(r, text)) names << r.name;
    if (names.isEmpty()) {
        result_->setText(QStringLiteral("→ マッチなし"));
        orvane::theme::apply(result_, orvane::theme::Role::ResultNone);
    } else {
        result_->setText(QStringLiteral("→ マッチ: ") + names.join(QStringLiteral(" / ")));
        orvane::theme::apply(result_, orvane::theme::Role::ResultMatch);
    }
}

// The fields start empty, and empty means unchanged. Unlike in the rule form, no account drives
// the tax box or narrows the sub-account lists here, so the tax changes only by the user's own
// choice.
BulkEditRuleDialog::BulkEditRuleDialog(const QList<qint64>& rule_ids,
                                       const TekiyoRuleRepository& repo, QWidget* parent)
    : QDialog(parent), rule_ids_(rule_ids), repo_(repo) {
    setWindowTitle(QStringLiteral("ルール一括修正（%1 件）").arg(rule_ids_.size()));
    setModal(true);
    resize(520, 220);

    auto* lay = new QVBoxLayout(this);
    lay->setSpacing(10);

    auto* hint = new QLabel(QStringLiteral("変更したい項目のみ入力してください（空欄は変更しません）"), this);
    orvane::theme::apply(hint, orvane::theme::Role::StatusText);
    lay->addWidget(hint);

    const QString db = repo_.db_path();
    const QStringList kamoku = KamokuSearchEdit::load_kamoku_names(db);
    const QStringList hojo = KamokuSearchEdit::load_hojo_names(db);
    kari_kanjo_ = new KamokuSearchEdit(kamoku, no_change(), this);
    kari_hojo_ = new KamokuSearchEdit(hojo, no_change(), this);
    kasi_kanjo_ = new KamokuSearchEdit(kamoku, no_change(), this);
    kasi_hojo_ = new KamokuSearchEdit(hojo, no_change(), this);
    kari_kanjo_->setObjectName(QStringLiteral("kari_kanjo_name"));
    kari_hojo_->setObjectName(QStringLiteral("kari_hojo_name"));
    kasi_kanjo_->setObjectName(QStringLiteral("kasi_kanjo_name"));
    kasi_hojo_->setObjectName(QStringLiteral("kasi_hojo_name"));

    zei_ = new QComboBox(this);
    zei_->addItem(no_change());
    zei_->addItems(ZEI_KUBUN_LIST);
    orvane::theme::apply(zei_, orvane::theme::Role::SmallCombo);

    tekiyo_ = new QLineEdit(this);
    tekiyo2_ = new QLineEdit(this);
    tekiyo_->setObjectName(QStringLiteral("tekiyo_replace"));
    tekiyo2_->setObjectName(QStringLiteral("tekiyo2_replace"));
    for (QLineEdit* e : {tekiyo_, tekiyo2_}) {
        e->setPlaceholderText(no_change());
        orvane::theme::apply(e, orvane::theme::Role::FormLineEdit);
    }

    auto* grid = new QGridLayout;
    grid->setSpacing(8);
    auto label = [this](const char* text) { return new QLabel(QString::fromUtf8(text), this); };
    grid->addWidget(label("借方科目:"), 0, 0);
    grid->addWidget(kari_kanjo_, 0, 1);
    grid->addWidget(label("借方補助:"), 0, 2);
    grid->addWidget(kari_hojo_, 0, 3);
    grid->addWidget(label("貸方科目:"), 1, 0);
    grid->addWidget(kasi_kanjo_, 1, 1);
    grid->addWidget(label("貸方補助:"), 1, 2);
    grid->addWidget(kasi_hojo_, 1, 3);
    grid->addWidget(label("税区分:"), 2, 0);
    grid->addWidget(zei_, 2, 1);
    grid->addWidget(label("摘要1:"), 3, 0);
    grid->addWidget(tekiyo_, 3, 1);
    grid->addWidget(label("摘要2:"), 3, 2);
    grid->addWidget(tekiyo2_, 3, 3);
    lay->addLayout(grid);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("一括更新"));
    connect(buttons, &QDialogButtonBox::accepted, this, &BulkEditRuleDialog::apply);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(buttons);
    form_return_moves_on(this, buttons->button(QDialogButtonBox::Ok));
}

// Loads the rules afresh, changes the chosen ones in memory, asks at most once about their lines,
// then saves them one by one. Because of the fresh load, fields left empty keep what is stored
// now, not what the opener's list held.
void BulkEditRuleDialog::apply() {
    const QString kari_kanjo = kari_kanjo_->text();
    const QString kari_hojo = kari_hojo_->text();
    const QString kasi_kanjo = kasi_kanjo_->text();
    const QString kasi_hojo = kasi_hojo_->text();
    const QString zei = zei_->currentIndex() > 0 ? zei_->currentText() : QString();
    // Blanks alone become empty and so change nothing. As empty means unchanged, this dialog
    // cannot clear a field.
    const QString tekiyo = tekiyo_->text().trimmed();
    const QString tekiyo2 = tekiyo2_->text().trimmed();
    const bool any = !(kari_kanjo.isEmpty() && kari_hojo.isEmpty() && kasi_kanjo.isEmpty() &&
                       kasi_hojo.isEmpty() && zei.isEmpty() && tekiyo.isEmpty() && tekiyo2.isEmpty());

    // With nothing entered no rule is loaded or saved, and the dialog still closes as accepted.
    if (any) {
        const QSet<qint64> chosen(rule_ids_.begin(), rule_ids_.end());
        QList<TekiyoRule> changed;
        for (TekiyoRule r : repo_.load_all()) {
            if (!chosen.contains(r.id)) continue;
            // A changed account keeps each rule's sub-account only as the rule
            // for lines says, unless the dialog sets the sub-account too.
            if (!kari_kanjo.isEmpty() && kari_hojo.isEmpty())
                r.kari_hojo_name = hojo_after_account_change(repo_.db_path(), r.kari_kanjo_name, kari_kanjo, r.kari_hojo_name);
            if (!kasi_kanjo.isEmpty() && kasi_hojo.isEmpty())
                r.kasi_hojo_name = hojo_after_account_change(repo_.db_path(), r.kasi_kanjo_name, kasi_kanjo, r.kasi_hojo_name);
            // Only now may the accounts be overwritten: the sub-account steps above need the old
            // account next to the new one. An entered sub-account skips those steps and is written
            // as it stands.
            if (!kari_kanjo.isEmpty()) r.kari_kanjo_name = kari_kanjo;
            if (!kari_hojo.isEmpty()) r.kari_hojo_name = kari_hojo;
            if (!kasi_kanjo.isEmpty()) r.kasi_kanjo_name = kasi_kanjo;
            if (!kasi_hojo.isEmpty()) r.kasi_hojo_name = kasi_hojo;
            if (!zei.isEmpty()) r.zei_kubun = zei;
            if (!tekiyo.isEmpty()) r.tekiyo_replace = tekiyo;
            if (!tekiyo2.isEmpty()) r.tekiyo2_replace = tekiyo2;
            changed << r;
        }
        // One question for the lines of all of them.
        const int n = repo_.lines_following(changed);
        // The question is skipped when no line follows the changed rules; otherwise the one answer
        // counts for all the saves below.
        const bool follow = n > 0 && ask_follow_lines(this, n);
        for (TekiyoRule& r : changed) {
            try {
                repo_.save(r, follow);
            } catch (const orvane::EditRefused& e) {
                // The rules before this one changed no line and are saved; the
                // dialog stays, to apply the rest once the export is done.
                orvane::show_refusal(this, e);
                return;
            }
        }
    }
    accept();
}

}  // namespace tabrel
