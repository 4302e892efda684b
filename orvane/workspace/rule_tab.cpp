// The description rule tab "変換設定" of the Excel/CSV page.
#include "orvane/platform/prompts.h"
#include "orvane/platform/text_util.h"
#include "orvane/workspace/excel_import_pattern_dialog.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/korvid_import.h"
#include "orvane/tabrel/korvid_mdb_import.h"
#include "orvane/theme/theme.h"
#include "orvane/workspace/korvid_mdb_import_dialog.h"
#include "orvane/workspace/rule_grid.h"
#include "orvane/workspace/rule_tab.h"

#include "orvane/core/export_unit.h"
#include "orvane/workspace/tekiyo_rule_dialog.h"
#include "orvane/workspace/view_util.h"

#include <QAbstractTableModel>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace tabrel {

namespace {

// The column count of the titles, the widths and the model. The numbers 0 to 10 are also written
// out in sort_key, the editor kinds, the inline commit and the rule_cell functions, so a moved
// column has to be changed in all of them.
constexpr int kCols = 11;
const char* const _COLS[kCols] = {"#",        "有効",     "ルール名", "キーワード", "借方科目", "借方補助",
                                  "貸方科目", "貸方補助", "摘要1",    "摘要2",      "税区分"};
// The 0 for the keywords is passed over by setup_rule_grid, which stretches that column instead.
const int _COL_W[kCols] = {36, 40, 150, 0, 110, 90, 110, 90, 120, 120, 80};

QString keywords_text(const TekiyoRule& r) { return join_keywords(r.keywords, KeywordSeparators::SlashesAndBlanks); }

// Texts are compared in lower case, the tax as it is. Columns 0 and 1 have no key here:
// _apply_sort leaves the first unsorted and compares the second by the enabled flag.
QString sort_key(const TekiyoRule& r, int col) {
    switch (col) {
    case 2: return r.name.toLower();
    case 3: return keywords_text(r).toLower();
    case 4: return r.kari_kanjo_name.toLower();
    case 5: return r.kari_hojo_name.toLower();
    case 6: return r.kasi_kanjo_name.toLower();
    case 7: return r.kasi_hojo_name.toLower();
    case 8: return r.tekiyo_replace.toLower();
    case 9: return r.tekiyo2_replace.toLower();
    case 10: return r.zei_kubun;
    default: return {};
    }
}

// The first .mdb below the folder: its own files first, then its sub-folders
// depth first; dot names and symbolic links are passed over.
QString first_mdb_below(const QString& folder) {
    const QDir dir(folder);
    if (!dir.exists()) return {};
    // Unsorted, so the first match is the first the file system lists, not the first by name.
    // Leaving out links also keeps the recursion from running in circles.
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::NoSort);
    for (const QFileInfo& f : files)
        if (!f.fileName().startsWith(QLatin1Char('.')) && f.fileName().toLower().endsWith(QLatin1String(".mdb"))) return f.filePath();
    for (const QFileInfo& d : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::NoSort)) {
        if (d.fileName().startsWith(QLatin1Char('.'))) continue;
        const QString found = first_mdb_below(d.filePath());
        if (!found.isEmpty()) return found;
    }
    return {};
}

// Tries the platform's folders in the order listed and stops at the first match. Without one, the
// folders are searched to the bottom and the result is empty.
QString default_korvid_mdb() {
    const QDir home = QDir::home();
#if defined(Q_OS_MACOS)
    const QStringList folders{QStringLiteral("Desktop"), QStringLiteral("Library/CloudStorage")};
#elif defined(Q_OS_WIN)
    const QStringList folders{QStringLiteral("Desktop"), QStringLiteral("Documents"), QStringLiteral("OneDrive")};
#else
    const QStringList folders{QString()};
#endif
    for (const QString& f : folders) {
        const QString found = first_mdb_below(f.isEmpty() ? home.path() : home.filePath(f));
        if (!found.isEmpty()) return found;
    }
    return {};
}

}  // namespace

// Shows the view's rules_ directly, without a copy, so a change of that list has to be followed by
// refresh(). Over it lies edited_, the texts typed into cells, which data() prefers to the stored
// values. An edit runs from setData through the view's _on_rule_inline_commit to the database;
// show_stored takes a typed text away again when the save fails or the rule's value was changed by
// other means.
class _RuleModel : public QAbstractTableModel {
public:
    explicit _RuleModel(_TabrelPatternView* view) : QAbstractTableModel(view), view_(view) {}
    // A full reset, because sorting and reloading replace the order as a whole. It also drops the
    // selection, which is why _refresh_grid takes the id of a rule to select.
    void refresh() {
        beginResetModel();
        endResetModel();
    }
    int rowCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : int(view_->rules_.size()); }
    int columnCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : kCols; }
    QVariant headerData(int s, Qt::Orientation o, int role) const override {
        if (o == Qt::Horizontal && role == Qt::DisplayRole && s >= 0 && s < kCols) return QString::fromUtf8(_COLS[s]);
        return QAbstractTableModel::headerData(s, o, role);
    }
    Qt::ItemFlags flags(const QModelIndex& idx) const override {
        if (!idx.isValid()) return Qt::NoItemFlags;
        Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
        // The row number is not stored and the tick is switched by the toggle button, so editing
        // starts at column 2.
        if (idx.column() >= 2) f |= Qt::ItemIsEditable;
        return f;
    }
    QVariant data(const QModelIndex& idx, int role) const override {
        if (!idx.isValid() || idx.row() >= view_->rules_.size()) return {};
        const TekiyoRule& r = view_->rules_[idx.row()];
        const int c = idx.column();
        if (role == Qt::DisplayRole || role == Qt::EditRole) {
            // Serves the edit role too, so reopening a cell starts from the text last typed there.
            if (auto it = edited_.find({r.id, c}); it != edited_.end()) return it.value();
            return rule_cell_text(r, idx.row(), c);
        }
        if (role == Qt::BackgroundRole) return rule_cell_background(r, c, view_->_hit(r));
        if (role == Qt::ForegroundRole) {
            const QColor fg = rule_cell_foreground(r, c);
            // An invalid colour becomes an empty variant, which makes the view use its default
            // text colour.
            return fg.isValid() ? QVariant(fg) : QVariant();
        }
        if (role == Qt::TextAlignmentRole) return rule_cell_alignment(c);
        if (role == Qt::UserRole && c >= 2) return r.id;
        return {};
    }
    // An unchanged text returns false before anything is written, so leaving an editor untouched
    // causes no save. True means that the text was taken up; whether it was stored is settled in
    // the view's commit, which puts the old value back on a failure.
    bool setData(const QModelIndex& idx, const QVariant& value, int role) override {
        if (!idx.isValid() || role != Qt::EditRole || !(flags(idx) & Qt::ItemIsEditable)) return false;
        const QString t = value.toString();
        if (data(idx, Qt::DisplayRole).toString() == t) return false;
        // The cell shows the text as entered until the next redraw.
        edited_.insert({view_->rules_[idx.row()].id, idx.column()}, t);
        // Sent before the commit, since that may open a question box and the cell should already
        // show the new text behind it.
        emit dataChanged(idx, idx);
        view_->_on_rule_inline_commit(idx.row(), idx.column(), t);
        return true;
    }
    void clear_edits() { edited_.clear(); }
    // The cell shows the rule's stored value again.
    void show_stored(int row, int col) {
        if (row < 0 || row >= view_->rules_.size()) return;
        // Must run after rules_ has its final value, because the signal makes the view read the
        // cell again.
        edited_.remove({view_->rules_[row].id, col});
        emit dataChanged(index(row, col), index(row, col));
    }

private:
    _TabrelPatternView* view_;
    // Keyed by rule id and column rather than by row, so a typed text belongs to its rule and not
    // to a place in the grid.
    QHash<QPair<qint64, int>, QString> edited_;
};

// ---------------------------------------------------------------------------

bool _TabrelPatternView::korvid_available() { return KorvidMdbReader::is_available(); }

// The model goes into the grid before setup_rule_grid sizes its columns, and reload comes last
// because it fills the grid and the count label made before it.
_TabrelPatternView::_TabrelPatternView(const QString& db_path, QWidget* parent) : QWidget(parent), db_path_(db_path) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    QHBoxLayout* h = nullptr;
    auto* bar = rule_tool_bar(this, QStringLiteral("RuleToolBar"), h);
    auto button = [&](const QString& text, orvane::theme::Role role) { return rule_tool_button(bar, h, text, role); };
    auto vline = [&] {
        auto* f = new QFrame(bar);
        f->setFrameShape(QFrame::VLine);
        orvane::theme::apply(f, orvane::theme::Role::ToolSeparator);
        h->addWidget(f);
    };
    auto* add = button(QStringLiteral("＋ 新規ルール"), orvane::theme::Role::ToolAddButton);
    auto* bulk = button(QStringLiteral("一括修正"), orvane::theme::Role::ToolButton);
    auto* toggle = button(QStringLiteral("有効/無効切替"), orvane::theme::Role::ToolButton);
    auto* del = button(QStringLiteral("削除"), orvane::theme::Role::ToolButton);
    vline();
    auto* kimport = button(QStringLiteral("📥 仕訳設定を取込"), orvane::theme::Role::ToolButtonDark);
    auto* kmdb = button(QStringLiteral("🗄 KORVIDから直接取込"),
                        orvane::theme::Role::ToolAccentButton);
    auto* pat = button(QStringLiteral("⚙ エクセルパターン"), orvane::theme::Role::ToolButtonDark);
    auto* refresh = button(QStringLiteral("更新"), orvane::theme::Role::ToolButtonDark);
    vline();
    h->addStretch(1);
    count_ = new QLabel(QStringLiteral("0 件"), bar);
    orvane::theme::apply(count_, orvane::theme::Role::CountNote);
    h->addWidget(count_);
    connect(add, &QPushButton::clicked, this, &_TabrelPatternView::_on_new);
    connect(bulk, &QPushButton::clicked, this, &_TabrelPatternView::_on_bulk_edit);
    connect(toggle, &QPushButton::clicked, this, &_TabrelPatternView::_on_toggle_enabled);
    connect(del, &QPushButton::clicked, this, &_TabrelPatternView::_on_delete);
    connect(kimport, &QPushButton::clicked, this, &_TabrelPatternView::_on_korvid_import);
    connect(kmdb, &QPushButton::clicked, this, &_TabrelPatternView::_on_korvid_mdb_import);
    connect(pat, &QPushButton::clicked, this, &_TabrelPatternView::_on_open_excel_pattern);
    connect(refresh, &QPushButton::clicked, this, &_TabrelPatternView::reload);
    lay->addWidget(bar);

    grid_ = new JournalGrid(this);
    model_ = new _RuleModel(this);
    grid_->setModel(model_);
    setup_rule_grid(grid_, _COL_W, kCols);
    grid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    QHeaderView* hh = grid_->horizontalHeader();
    hh->setSectionsClickable(true);
    connect(hh, &QHeaderView::sectionClicked, this, &_TabrelPatternView::_on_header_clicked);
    // Chooses an editor for each column that can be edited. The pairs after it tie sub-account
    // column 5 to account column 4, and 7 to 6.
    const QHash<int, QString> kinds = {{2, "text"}, {3, "text"},   {4, "kamoku"}, {5, "hojo"}, {6, "kamoku"},
                                       {7, "hojo"}, {8, "text"},   {9, "text"},   {10, "zei"}};
    auto* delegate = new JournalInlineDelegate(db_path_, kinds, {{5, 4}, {7, 6}}, grid_);
    grid_->setItemDelegate(delegate);
    connect(delegate, &QAbstractItemDelegate::closeEditor, this,
            [this](QWidget*, QAbstractItemDelegate::EndEditHint hint) {
                // This hint is what Qt's delegates send when Enter ends an edit. The move to the
                // next cell waits for the event loop, so that the view has finished closing the
                // editor; with grid_ as context it is dropped if the grid is gone by then.
                if (hint == QAbstractItemDelegate::SubmitModelCache)
                    QTimer::singleShot(0, grid_, [g = grid_] { g->focus_next_editable(); });
            });
    // Without this policy the grid does not emit customContextMenuRequested.
    grid_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grid_, &QWidget::customContextMenuRequested, this, &_TabrelPatternView::_on_context_menu);
    lay->addWidget(grid_, 1);

    auto* tbar = rule_test_bar(this, QStringLiteral("RuleTestBar"), QStringLiteral("摘要テスト:"),
                               QStringLiteral("摘要を入力するとマッチするルールを表示..."), test_, result_);
    orvane::theme::apply(test_, orvane::theme::Role::TestEdit);
    orvane::theme::apply(result_, orvane::theme::Role::ResultText);
    connect(test_, &QLineEdit::textChanged, this, &_TabrelPatternView::_on_test_input);
    lay->addWidget(tbar);

    reload();
}

// An edit still open ends first, while the rules it would write to are here.
_TabrelPatternView::~_TabrelPatternView() { end_open_edits(this, false); }

void _TabrelPatternView::set_db(const QString& db_path) {
    db_path_ = db_path;
    reload();
}

// Loads the rules afresh, puts them in the chosen order and redraws. Typed texts and the selection
// are lost, so a caller that wants a row selected calls _refresh_grid with its id afterwards.
void _TabrelPatternView::reload() {
    // The client's tax names whole, also after its master changed.
    fit_names_column(grid_, 10, package_tax_names(db_path_));
    try {
        rules_ = TekiyoRuleRepository(db_path_).load_all();
    } catch (const std::exception&) {
        // After a failed load the grid is empty, rather than showing rules that may belong to
        // another database.
        rules_.clear();
    }
    _apply_sort();
    _refresh_grid();
}

// The grid and its model are made before the test field, so a missing field counts as no hit.
bool _TabrelPatternView::_hit(const TekiyoRule& r) const { return test_ && rule_hits(r, test_->text()); }

// Has to follow each change to the order or length of rules_. Typed texts are cleared before the
// reset so that the cells are read from the rules, and the row is selected last because the reset
// would undo it.
void _TabrelPatternView::_refresh_grid(qint64 select_id) {
    grid_->setUpdatesEnabled(false);
    {
        const QSignalBlocker block(grid_);
        model_->clear_edits();
        model_->refresh();
    }
    grid_->setUpdatesEnabled(true);
    count_->setText(QStringLiteral("%1 件").arg(rules_.size()));
    QHeaderView* hh = grid_->horizontalHeader();
    // The arrow only displays the state; the rules themselves are ordered by _apply_sort.
    if (sort_col_ >= 0) {
        hh->setSortIndicatorShown(true);
        hh->setSortIndicator(sort_col_, sort_asc_ ? Qt::AscendingOrder : Qt::DescendingOrder);
    } else {
        hh->setSortIndicatorShown(false);
    }
    select_rule_row(grid_, rules_, select_id);
}

// Below 1 the order of loading stays. The sort is stable and works on the present order, so
// clicking the name and then 有効 leaves the names in order within the enabled and the disabled
// rules.
void _TabrelPatternView::_apply_sort() {
    if (sort_col_ < 1) return;
    const int col = sort_col_;
    const bool asc = sort_asc_;
    if (col == 1) {
        std::stable_sort(rules_.begin(), rules_.end(), [asc](const TekiyoRule& a, const TekiyoRule& b) {
            // Ascending puts the enabled rules first.
            return asc ? (a.enabled && !b.enabled) : (!a.enabled && b.enabled);
        });
        return;
    }
    std::stable_sort(rules_.begin(), rules_.end(), [col, asc](const TekiyoRule& a, const TekiyoRule& b) {
        const QString x = sort_key(a, col), y = sort_key(b, col);
        // Descending swaps the operands instead of negating the test: equal keys must compare
        // false both ways, or the sort's behaviour is undefined.
        return asc ? x < y : y < x;
    });
}

void _TabrelPatternView::_on_header_clicked(int col) {
    if (col == 0) {
        // Sorting has overwritten the order of loading in rules_, so going back to it takes a
        // reload.
        sort_col_ = -1;
        sort_asc_ = true;
        reload();
        return;
    }
    // A repeated click turns the direction and another column starts ascending: clicks on 2, 2, 4
    // give names up, names down, debit accounts up.
    if (col == sort_col_) sort_asc_ = !sort_asc_;
    else {
        sort_col_ = col;
        sort_asc_ = true;
    }
    _apply_sort();
    _refresh_grid();
}

// Writes one typed cell to the database. The change is made on a copy, which replaces the list's
// entry only after the save, so a failure leaves rules_ as it was. The list is not sorted again,
// so the row stays where the user is working.
bool _TabrelPatternView::_on_rule_inline_commit(int row, int col, const QString& entered) {
    if (col < 2 || col > 10 || row < 0 || row >= rules_.size()) return false;
    // A copy: the list keeps what is stored until the save went through.
    TekiyoRule r = rules_[row];
    const QString text = entered.trimmed();
    switch (col) {
    case 2: r.name = text; break;
    // Splits by the same separators that rule_cell_text joins with, so the text shown in the cell
    // can be edited and read back.
    case 3: r.keywords = split_keywords(text, KeywordSeparators::SlashesAndBlanks); break;
    case 4:
    case 6: {
        // A changed account keeps the rule's sub-account only as the rule for lines says.
        QString& account = col == 4 ? r.kari_kanjo_name : r.kasi_kanjo_name;
        QString& hojo = col == 4 ? r.kari_hojo_name : r.kasi_hojo_name;
        // Needs the old account as well as the new one, so it has to run before the account is
        // overwritten.
        hojo = hojo_after_account_change(db_path_, account, text, hojo);
        account = text;
        // The tax follows the account typed, as in every rule form; a rule
        // of two taxes changes the side's own.
        QString& side_zei = col == 4 ? r.kari_zei_kubun : r.kasi_zei_kubun;
        // With neither side holding a tax of its own, the rule's common tax is adjusted. Otherwise
        // only the edited side changes, starting from the common tax if it has none: with just
        // kari_zei_kubun set, an edit in column 6 fills kasi_zei_kubun and leaves the debit side
        // alone.
        if (r.kari_zei_kubun.isEmpty() && r.kasi_zei_kubun.isEmpty())
            r.zei_kubun = account_form_tax(db_path_, text, r.zei_kubun, true);
        else
            side_zei = account_form_tax(db_path_, text, side_zei.isEmpty() ? r.zei_kubun : side_zei, false);
        break;
    }
    case 5: r.kari_hojo_name = text; break;
    case 7: r.kasi_hojo_name = text; break;
    case 8: r.tekiyo_replace = text; break;
    case 9: r.tekiyo2_replace = text; break;
    case 10: r.zei_kubun = text; break;
    }
    const bool account_col = col == 4 || col == 6;
    try {
        // May ask the user about converted lines first; errors of the count and of the save both
        // arrive in the catch below.
        save_rule_asking(this, TekiyoRuleRepository(db_path_), r);
    } catch (const std::exception& e) {
        // show_if_refused goes first and says whether it has dealt with the error, so the user
        // gets one box and not two.
        if (!orvane::show_if_refused(this, e)) orvane::prompts().warning(this, QStringLiteral("保存エラー"), failure_text(e));
        // The cell shows what is stored, so the same text can be entered again.
        model_->show_stored(row, col);
        return false;
    }
    rules_[row] = r;
    // An account change can alter cells nobody typed in: the sub-account beside it (4 to 5, 6 to
    // 7) and the tax in column 10. Older typed texts there would hide the new values, so they are
    // removed.
    if (account_col) {
        model_->show_stored(row, col + 1);
        model_->show_stored(row, 10);
    }
    return true;
}

QList<int> _TabrelPatternView::_selected_rows() const { return selected_rule_rows(grid_, int(rules_.size())); }

// The rule is saved at once and then edited in the grid. With four rules listed it is called
// 新規ルール5; it is the id that identifies it, not this name.
void _TabrelPatternView::_on_new() {
    TekiyoRule r;
    r.name = QStringLiteral("新規ルール%1").arg(rules_.size() + 1);
    try {
        TekiyoRuleRepository(db_path_).save(r);
    } catch (const std::exception& e) {
        if (!orvane::show_if_refused(this, e)) orvane::prompts().warning(this, QStringLiteral("エラー"), failure_text(e));
        return;
    }
    // Appended without sorting, so the new rule is the bottom row until the next sort or reload;
    // r.id, read after the save, selects it.
    rules_ << r;
    _refresh_grid(r.id);
}

// Each chosen rule is flipped by itself, so a mixed selection stays mixed: one enabled and one
// disabled rule trade places.
void _TabrelPatternView::_on_toggle_enabled() {
    const QList<int> rows = _selected_rows();
    if (rows.isEmpty()) {
        orvane::prompts().information(this, QStringLiteral("選択なし"),
                                      QStringLiteral("有効/無効を切り替える行を選択してください。"));
        return;
    }
    // Remembered as an id because the reload may move the row, above all when the list is sorted
    // by 有効.
    const qint64 first = rules_[rows.first()].id;
    try {
        TekiyoRuleRepository repo(db_path_);
        for (int i : rows) {
            TekiyoRule r = rules_[i];
            r.enabled = !r.enabled;
            // Saved without the question of save_rule_asking, since accounts and taxes stay the
            // same.
            repo.save(r);
        }
    } catch (const std::exception& e) {
        if (!orvane::show_if_refused(this, e)) orvane::prompts().warning(this, QStringLiteral("エラー"), failure_text(e));
    }
    // Runs after an error too, because rules before the failing one may have been saved. reload
    // clears the selection, so the first rule is selected in a second refresh.
    reload();
    _refresh_grid(first);
}

void _TabrelPatternView::_on_delete() {
    const QList<int> rows = _selected_rows();
    if (rows.isEmpty()) {
        orvane::prompts().information(this, QStringLiteral("選択なし"), QStringLiteral("削除する行を選択してください。"));
        return;
    }
    if (!confirm_rule_delete(this, rules_, rows)) return;
    // The ids are taken from rules_ while the row numbers still fit it.
    QList<qint64> ids;
    for (int i : rows) ids << rules_[i].id;
    try {
        TekiyoRuleRepository repo(db_path_);
        for (qint64 id : ids) repo.delete_(id);
    } catch (const std::exception& e) {
        orvane::prompts().warning(this, QStringLiteral("エラー"), failure_text(e));
    }
    // Also after an error, so that the grid shows what is really left in the database.
    reload();
}

// Works on ids, so the dialog does not depend on the grid's order. The list is reloaded only when
// the dialog was accepted.
void _TabrelPatternView::_on_bulk_edit() {
    const QList<qint64> ids = bulk_edit_ids(this, rules_, _selected_rows());
    if (ids.isEmpty()) return;
    try {
        BulkEditRuleDialog dlg(ids, TekiyoRuleRepository(db_path_), this);
        if (dlg.exec() == QDialog::Accepted) reload();
    } catch (const std::exception& e) {
        orvane::prompts().warning(this, QStringLiteral("エラー"), failure_text(e));
    }
}

// The entries call the same handlers as the tool bar, which read the selection again when
// triggered. Without a selection the result is nullptr, which show_rule_menu accepts.
QMenu* _TabrelPatternView::_build_context_menu() {
    return rule_selection_menu(
        this, int(_selected_rows().size()), [this] { _on_bulk_edit(); }, [this] { _on_toggle_enabled(); },
        [this] { _on_delete(); });
}

void _TabrelPatternView::_on_context_menu(const QPoint& pos) { show_rule_menu(grid_, _build_context_menu(), pos); }

// Two results come from one text. The refresh repaints the rows, whose colour rule_hits decides
// with letter case and without regard to enabled. The line beside the field names the enabled
// rules only and ignores case. Since each keystroke refreshes the grid, the selection goes as
// well.
void _TabrelPatternView::_on_test_input(const QString& text) {
    _refresh_grid();
    if (text.isEmpty()) {
        result_->clear();
        return;
    }
    QStringList names;
    for (const TekiyoRule& r : rules_) {
        if (!r.enabled) continue;
        for (const QString& k : r.keywords)
            if (keyword_in_text(k, text, Qt::CaseInsensitive)) {
                names << r.name;
                // One matching keyword is enough, so a rule is named once however many of its
                // keywords occur.
                break;
            }
    }
    if (names.isEmpty()) {
        result_->setText(QStringLiteral("❌ マッチなし"));
        orvane::theme::apply(result_, orvane::theme::Role::ResultMiss);
    } else {
        result_->setText(QStringLiteral("✅ マッチ: ") + names.join(QStringLiteral(", ")));
        orvane::theme::apply(result_, orvane::theme::Role::ResultHit);
    }
}

void _TabrelPatternView::_on_open_excel_pattern() {
    try {
        ExcelPatternListDialog dlg(db_path_, this);
        dlg.exec();
    } catch (const std::exception& e) {
        orvane::prompts().warning(this, QStringLiteral("エラー"), failure_text(e));
    }
    // Reloads however the dialog ended, since description rules can be saved along with a pattern.
    reload();
}

void _TabrelPatternView::_on_korvid_import() {
    try {
        KorvidImportDialog dlg(db_path_, this);
        // Reloads as soon as the import reports its rules, while the dialog is still open; the
        // connection ends with the dialog.
        connect(&dlg, &KorvidImportDialog::rules_imported, this, &_TabrelPatternView::reload);
        dlg.exec();
    } catch (const std::exception& e) {
        orvane::prompts().warning(this, QStringLiteral("エラー"), failure_text(e));
    }
}

void _TabrelPatternView::_on_korvid_mdb_import() {
    try {
        // The search for an .mdb file finishes before the dialog is made, and its result, which
        // may be empty, is handed to the dialog.
        KorvidMdbImportDialog dlg(db_path_, default_korvid_mdb(), this);
        connect(&dlg, &KorvidMdbImportDialog::import_done, this, &_TabrelPatternView::reload);
        dlg.exec();
    } catch (const std::exception& e) {
        orvane::prompts().warning(this, QStringLiteral("エラー"), failure_text(e));
    }
}

}  // namespace tabrel
