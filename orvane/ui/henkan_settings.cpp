/*
 * Lists the learned store-key rules in a sortable table, with a form to save them and a field to
 * try a shop name. reload() is the hub: it reads the rules through con_, filters them by the
 * search text and hands the result to RuleTableModel, and a save or delete ends by calling it
 * again. A sort proxy sits between model and view, so a view row goes through shown_rule() before
 * it names a rule. Selecting a row copies its rule into the form, and add_or_update() checks the
 * form and writes it back.
 */
#include "orvane/ui/henkan_settings.h"

#include "orvane/core/kamoku_master.h"

#include "orvane/platform/prompts.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/theme/theme.h"
#include "orvane/workspace/kamoku_search_widget.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

namespace orvane {

namespace {
// The order is that of the header texts in headerData(), so both must change together. ColCount is
// the hit count's column; ColumnCount is the number of columns.
enum Column { ColKey, ColKanjo, ColZei, ColTekiyo, ColCount, ColumnCount };

// The needle must come trimmed and in lower case, as reload() passes it. The three fields are
// joined by spaces, so a needle with a space in it can match across two of them: "c 消" finds key
// "ABC" with account "消耗品費".
bool matches(const learning::LearnedRule& r, const QString& needle) {
    const QString hay = (r.store_key + " " + r.kari_kanjo + " " + r.tekiyo2).toLower();
    return hay.contains(needle);
}
}  // namespace

// ---- model

void RuleTableModel::set_rules(const QList<learning::LearnedRule>& rules) {
    // The reset also empties the view's selection, and Qt does so without selectionChanged, so the
    // form keeps its text across a reload.
    beginResetModel();
    rules_ = rules;
    endResetModel();
}

// A valid parent is a cell, and cells of a flat table have no children.
int RuleTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rules_.size()); }

int RuleTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant RuleTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rules_.size()) return {};
    const learning::LearnedRule& r = rules_[index.row()];
    // Answered before the column is looked at, so any cell of a row yields the rule's id.
    if (role == IdRole) return r.id;
    if (role == Qt::TextAlignmentRole && index.column() == ColCount)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    // Sorting gets the number, not the displayed text: as text "10" would come before "9". The
    // other columns sort by the text they show.
    if (role == SortRole && index.column() == ColCount) return r.hit_count;
    if (role != Qt::DisplayRole && role != SortRole) return {};
    switch (index.column()) {
    case ColKey: return r.store_key;
    case ColKanjo: return r.kari_kanjo;
    case ColZei: return r.kari_zei;
    case ColTekiyo: return r.tekiyo2;
    case ColCount: return QString::number(r.hit_count);
    default: return {};
    }
}

QVariant RuleTableModel::headerData(int section, Qt::Orientation o, int role) const {
    // Row headers and the other roles are left to the base class.
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, o, role);
    static const QStringList headers{QStringLiteral("取引先キー"), QStringLiteral("借方科目"), QStringLiteral("税区分"),
                                     QStringLiteral("内容"), QStringLiteral("登録回数")};
    return section >= 0 && section < headers.size() ? QVariant(headers[section]) : QVariant();
}

// ---- dialog

const QStringList& HenkanSettingsDialog::ZEI_CHOICES() {
    // Built once and kept, so the returned reference stays valid. show_zei() also relies on its
    // size to tell whether the tax box holds an extra entry.
    static const QStringList z{QStringLiteral("課税仕入"), QStringLiteral("課税仕入8"), QStringLiteral("非課仕入"),
                               QStringLiteral("対象外"), QStringLiteral("不課税")};
    return z;
}

// The connection is kept by reference and must outlive the dialog. kanjo fills the account list;
// accounts outside it can be typed and are checked when saving.
HenkanSettingsDialog::HenkanSettingsDialog(sql::Database& con, const QStringList& kanjo, QWidget* parent)
    : QDialog(parent), con_(con) {
    setWindowTitle(QStringLiteral("変換設定（取引先 → 勘定科目）"));
    resize(820, 560);
    auto* lay = new QVBoxLayout(this);

    auto* intro = new QLabel(QStringLiteral("取引先（店名／利用先）ごとの勘定科目ルールです。AI予測より変換設定が優先されます。\n"
                                            "未登録の取引先はAIが予測し、修正・確定すると自動でここに登録されます。"),
                             this);
    intro->setWordWrap(true);
    orvane::theme::apply(intro, orvane::theme::Role::IntroText);
    lay->addWidget(intro);

    auto* search_row = new QHBoxLayout;
    search_row->addWidget(new QLabel(QStringLiteral("🔍 検索"), this));
    search_ = new QLineEdit(this);
    search_->setPlaceholderText(QStringLiteral("取引先・借方科目・内容でキーワード絞り込み"));
    search_row->addWidget(search_, 1);
    auto* clear = new QPushButton(QStringLiteral("クリア"), this);
    search_row->addWidget(clear);
    count_ = new QLabel(this);
    orvane::theme::apply(count_, orvane::theme::Role::InfoText);
    search_row->addWidget(count_);
    lay->addLayout(search_row);

    model_ = new RuleTableModel(this);
    proxy_ = new QSortFilterProxyModel(this);
    proxy_->setSourceModel(model_);
    proxy_->setSortRole(RuleTableModel::SortRole);
    table_ = new QTableView(this);
    table_->setModel(proxy_);
    // Cells are read-only: changes go through the form, where the input is checked first.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->setVisible(false);
    table_->horizontalHeader()->setSectionResizeMode(ColKey, QHeaderView::Stretch);
    table_->horizontalHeader()->setSortIndicatorShown(true);
    // No column until the user clicks one: the rules keep the store's order.
    table_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    lay->addWidget(table_, 1);

    auto* form = new QHBoxLayout;
    form->addWidget(new QLabel(QStringLiteral("取引先"), this));
    key_ = new QLineEdit(this);
    key_->setPlaceholderText(QStringLiteral("取引先（例: 〇〇商店）"));
    form->addWidget(key_, 2);
    form->addWidget(new QLabel(QStringLiteral("借方科目"), this));
    kanjo_ = new QComboBox(this);
    kanjo_->setEditable(true);
    kanjo_->setInsertPolicy(QComboBox::NoInsert);
    kanjo_->addItems(kanjo);
    // Without this the first account would be preselected, and a rule could be saved with an
    // account nobody chose.
    kanjo_->setCurrentIndex(-1);
    form->addWidget(kanjo_, 2);
    form->addWidget(new QLabel(QStringLiteral("税区分"), this));
    zei_ = new QComboBox(this);
    zei_->addItems(ZEI_CHOICES());
    form->addWidget(zei_);
    // The rule's tax follows the account the user types or chooses, as in
    // every form that holds an account and its tax.
    tabrel::follow_account_tax(std::function<QString()>([this] { return con_.path(); }), kanjo_, zei_, false);
    form->addWidget(new QLabel(QStringLiteral("内容"), this));
    tekiyo_ = new QLineEdit(this);
    tekiyo_->setPlaceholderText(QStringLiteral("内容（任意）"));
    form->addWidget(tekiyo_, 2);
    lay->addLayout(form);

    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("追加 / 更新"), this);
    auto* del = new QPushButton(QStringLiteral("選択を削除"), this);
    buttons->addWidget(add);
    buttons->addWidget(del);
    buttons->addSpacing(16);
    buttons->addWidget(new QLabel(QStringLiteral("照合"), this));
    match_ = new QLineEdit(this);
    match_->setPlaceholderText(QStringLiteral("取引先名を入力して照合"));
    buttons->addWidget(match_, 1);
    match_result_ = new QLabel(QStringLiteral("—"), this);
    orvane::theme::apply(match_result_, orvane::theme::Role::AccentText);
    buttons->addWidget(match_result_, 1);
    lay->addLayout(buttons);

    auto* close_row = new QHBoxLayout;
    close_row->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("閉じる"), this);
    // Enter in a field must not press a button the user did not aim at.
    for (QPushButton* b : {clear, add, del, close}) b->setAutoDefault(false);
    close_row->addWidget(close);
    lay->addLayout(close_row);

    connect(search_, &QLineEdit::textChanged, this, &HenkanSettingsDialog::reload);
    connect(clear, &QPushButton::clicked, search_, &QLineEdit::clear);
    // setModel() gives the view a new selection model, so this connection has to come after it.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &HenkanSettingsDialog::fill_form_from_selection);
    connect(add, &QPushButton::clicked, this, &HenkanSettingsDialog::add_or_update);
    connect(del, &QPushButton::clicked, this, &HenkanSettingsDialog::delete_selected);
    connect(match_, &QLineEdit::textChanged, this, &HenkanSettingsDialog::run_match);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    // Fills the table and the count label, which are still empty at this point.
    reload();
}

// The filter is applied here rather than in the proxy, which leaves both totals at hand: 3 hits
// among 40 rules read "表示 3 件 / 全 40 件". A blank search shows everything and leaves out the second
// number.
void HenkanSettingsDialog::reload() {
    const QList<learning::LearnedRule> all = learning::all_rules(con_);
    const QString needle = search_->text().trimmed().toLower();
    QList<learning::LearnedRule> shown;
    if (needle.isEmpty()) {
        shown = all;
    } else {
        for (const learning::LearnedRule& r : all)
            if (matches(r, needle)) shown << r;
    }
    // Sorting is off while the rows are swapped. Switching it on again sorts by the header's
    // current column and direction, so the order the user clicked survives a reload.
    table_->setSortingEnabled(false);
    model_->set_rules(shown);
    table_->setSortingEnabled(true);

    QString text = QStringLiteral("表示 %1 件").arg(shown.size());
    if (!needle.isEmpty()) text += QStringLiteral(" / 全 %1 件").arg(all.size());
    count_->setText(text);
}

// view_row must be an existing row, since nothing checks it here. The reference points into the
// model's list and ends with the next set_rules().
const learning::LearnedRule& HenkanSettingsDialog::shown_rule(int view_row) const {
    return model_->rule(proxy_->mapToSource(proxy_->index(view_row, 0)).row());
}

int HenkanSettingsDialog::first_selected_row() const {
    // selectedRows() promises no order, so the topmost row is searched for. The result is a view
    // row, or -1 when nothing is selected.
    QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return -1;
    int first = rows.first().row();
    for (const QModelIndex& i : rows) first = std::min(first, i.row());
    return first;
}

void HenkanSettingsDialog::fill_form_from_selection() {
    const int row = first_selected_row();
    // Losing the selection leaves the form alone, so typed input is not wiped.
    if (row < 0) return;
    const learning::LearnedRule& r = shown_rule(row);
    key_->setText(r.store_key);
    kanjo_->setCurrentText(r.kari_kanjo);
    // Set after the account, so that a tax filled in while the account changes gives way to the
    // rule's own.
    show_zei(r.kari_zei);
    tekiyo_->setText(r.tekiyo2);
}

// The box holds the fixed choices plus at most one extra at index 0, so with 5 fixed choices a
// count of 6 means an extra is there.
void HenkanSettingsDialog::show_zei(const QString& zei) {
    const QStringList& fixed = ZEI_CHOICES();
    // A stored category outside the fixed list is shown as an extra first
    // entry, so that saving the row unchanged keeps it.
    const bool has_extra = zei_->count() > fixed.size();
    if (fixed.contains(zei)) {
        // The extra has to go before the index is set: "対象外" is at 3 in the fixed list but at 4
        // while an extra stands in front.
        if (has_extra) zei_->removeItem(0);
        zei_->setCurrentIndex(int(fixed.indexOf(zei)));
        return;
    }
    // A rule without a category leaves the box on what it showed before.
    if (zei.isEmpty()) return;
    if (has_extra) zei_->removeItem(0);
    zei_->insertItem(0, zei);
    zei_->setCurrentIndex(0);
}

// The selected row plays no part in saving: the key in the form is what tells upsert_rule() which
// rule is meant.
void HenkanSettingsDialog::add_or_update() {
    const QString key = key_->text().trimmed();
    const QString kanjo = kanjo_->currentText().trimmed();
    if (key.isEmpty() || kanjo.isEmpty()) {
        prompts().warning(this, QStringLiteral("入力エラー"), QStringLiteral("取引先と借方科目を入力してください。"));
        return;
    }
    // A learned account fills the debit of later receipts: only one the master holds.
    if (const QString problem = account_problem(con_, kanjo); !problem.isEmpty()) {
        prompts().warning(this, ACCOUNT_PROBLEM_TITLE, problem);
        return;
    }
    learning::upsert_rule(con_, key, kanjo, zei_->currentText(), tekiyo_->text().trimmed());
    // The search text still applies, so a rule just saved stays out of the table if it does not
    // match.
    reload();
}

void HenkanSettingsDialog::delete_selected() {
    const int row = first_selected_row();
    if (row < 0) return;
    // The id is copied before the question is shown, so the delete does not depend on a row or a
    // reference that a reload would make stale.
    const qint64 id = shown_rule(row).id;
    if (!prompts().question(this, QStringLiteral("削除"), QStringLiteral("この変換設定を削除しますか？"))) return;
    learning::delete_rule(con_, id);
    reload();
}

void HenkanSettingsDialog::run_match() {
    const QString shop = match_->text();
    std::optional<learning::LearnedRule> hit;
    // Blank input is not looked up and gets the same answer as a miss.
    if (!shop.trimmed().isEmpty()) hit = learning::lookup(con_, shop);
    if (hit) {
        // One arg() call with three values fills the places in a single pass, so a "%2" inside an
        // account name is not taken for a place.
        match_result_->setText(QStringLiteral("→ %1（%2）［キー: %3］").arg(hit->kari_kanjo, hit->kari_zei, hit->store_key));
    } else {
        match_result_->setText(QStringLiteral("→ 未登録（AIが予測します）"));
    }
}

}  // namespace orvane
