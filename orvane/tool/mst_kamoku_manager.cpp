/*
 * Edits a client's accounts in a dialog with three tabs: the registered accounts, bulk
 * registration of standard ones, and an import from a Yayoi CSV export. A change is written to the
 * database first; then refill rereads the accounts and kamoku_updated tells listeners. The CSV tab
 * works in two steps that share csv_rows_: _load_csv_preview parses and shows the rows, and
 * import_csv writes those same rows without reading the file again.
 */
#include "orvane/tool/mst_kamoku_manager.h"

#include "orvane/core/unwritable_names.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/sqlite_db.h"

#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tabrel {

namespace sql = orvane::sql;

namespace {
// Names take the width; the short 区分 keeps a fixed column.
void name_column_stretches(QTreeWidget* t) {
    // Tree headers stretch their last section by default, which would compete with column 0 for
    // the spare width.
    t->header()->setStretchLastSection(false);
    t->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    t->setColumnWidth(0, 220);
    t->setColumnWidth(1, 80);
}
}  // namespace

// Builds the tabs, connects the signals and fills the trees last, since refill and
// _fill_standard_tree write to widgets that start as null. The registered accounts must stay at
// tab index 0: register_standard and import_csv switch to it when they finish.
KamokuManagerDialog::KamokuManagerDialog(const QString& db_path, QWidget* parent) : QDialog(parent), db_path_(db_path), repo_(db_path) {
    setWindowTitle(QStringLiteral("勘定科目マスタ管理"));
    setMinimumSize(900, 620);
    auto* root = new QVBoxLayout(this);
    tabs = new QTabWidget;
    root->addWidget(tabs, 1);

    auto* t1 = new QWidget;
    auto* v1 = new QVBoxLayout(t1);
    auto* bar = new QHBoxLayout;
    filter_edit = new QLineEdit;
    filter_edit->setPlaceholderText(QStringLiteral("科目名で絞り込み..."));
    auto* add = new QPushButton(QStringLiteral("＋ 科目を追加"));
    auto* del = new QPushButton(QStringLiteral("削除"));
    bar->addWidget(filter_edit, 1);
    bar->addWidget(add);
    bar->addWidget(del);
    v1->addLayout(bar);
    tree = new QTreeWidget;
    tree->setHeaderLabels({QStringLiteral("科目名"), QStringLiteral("区分")});
    name_column_stretches(tree);
    v1->addWidget(tree, 1);
    tabs->addTab(t1, QStringLiteral("① 登録済み科目"));

    auto* t2 = new QWidget;
    auto* v2 = new QVBoxLayout(t2);
    v2->addWidget(new QLabel(QStringLiteral("弥生会計の標準勘定科目（全 5 区分 約 110 科目）を一括登録します。\n既に登録済みの科目はスキップされます。")));
    auto* checks = new QHBoxLayout;
    // Box i stands for group i of STANDARD_KAMOKU. _fill_standard_tree and register_standard pair
    // the two by position, so kubun_checks must keep this order and hold nothing else.
    for (const auto& [kubun, names] : STANDARD_KAMOKU()) {
        auto* c = new QCheckBox(QStringLiteral("%1（%2科目）").arg(kubun).arg(names.size()));
        // Checked before toggled is connected; the other way round, this would run
        // _fill_standard_tree while std_tree is still null.
        c->setChecked(true);
        kubun_checks << c;
        checks->addWidget(c);
        connect(c, &QCheckBox::toggled, this, &KamokuManagerDialog::_fill_standard_tree);
    }
    checks->addStretch();
    v2->addLayout(checks);
    std_tree = new QTreeWidget;
    std_tree->setHeaderLabels({QStringLiteral("科目名"), QStringLiteral("区分")});
    name_column_stretches(std_tree);
    v2->addWidget(std_tree, 1);
    std_btn = new QPushButton(QStringLiteral("チェックした科目を一括登録"));
    v2->addWidget(std_btn);
    tabs->addTab(t2, QStringLiteral("② 標準科目を一括登録"));

    auto* t3 = new QWidget;
    auto* v3 = new QVBoxLayout(t3);
    v3->addWidget(new QLabel(QStringLiteral("弥生会計から「勘定科目」を CSV でエクスポートしたファイルを取り込みます。\n"
                                            "弥生会計: ファイル → エクスポート → 勘定科目（Shift-JIS / cp932）")));
    auto* pb = new QHBoxLayout;
    csv_path_edit = new QLineEdit;
    // Typing is blocked, so a path gets here from the file dialog, whose handler loads the preview
    // in the same step.
    csv_path_edit->setReadOnly(true);
    csv_path_edit->setPlaceholderText(QStringLiteral("弥生会計からエクスポートした CSV を選択..."));
    auto* browse = new QPushButton(QStringLiteral("参照..."));
    pb->addWidget(csv_path_edit, 1);
    pb->addWidget(browse);
    v3->addLayout(pb);
    csv_grid = new QTableWidget(0, 3);
    csv_grid->setHorizontalHeaderLabels({QStringLiteral("科目名"), QStringLiteral("補助科目名"), QStringLiteral("区分")});
    csv_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    csv_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    csv_grid->verticalHeader()->setVisible(false);
    csv_grid->verticalHeader()->setDefaultSectionSize(22);
    csv_grid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    csv_grid->setColumnWidth(1, 160);
    csv_grid->setColumnWidth(2, 80);
    v3->addWidget(csv_grid, 1);
    csv_summary = new QLabel(QStringLiteral("ファイルを選択してください"));
    v3->addWidget(csv_summary);
    csv_import_btn = new QPushButton(QStringLiteral("取込実行"));
    csv_import_btn->setEnabled(false);
    v3->addWidget(csv_import_btn);
    tabs->addTab(t3, QStringLiteral("③ 弥生CSVから取込"));

    auto* foot = new QHBoxLayout;
    status = new QLabel;
    auto* close = new QPushButton(QStringLiteral("閉じる"));
    foot->addWidget(status, 1);
    foot->addWidget(close);
    root->addLayout(foot);

    connect(filter_edit, &QLineEdit::textChanged, this, &KamokuManagerDialog::_apply_filter);
    connect(add, &QPushButton::clicked, this, &KamokuManagerDialog::add_kamoku);
    connect(del, &QPushButton::clicked, this, &KamokuManagerDialog::delete_selected);
    connect(std_btn, &QPushButton::clicked, this, &KamokuManagerDialog::register_standard);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString p = orvane::prompts().open_file_name(this, QStringLiteral("弥生会計 勘定科目 CSV を選択"), QDir::homePath(),
                                                           QStringLiteral("CSV ファイル (*.csv *.CSV);;全ファイル (*)"));
        if (p.isEmpty()) return;
        csv_path_edit->setText(p);
        _load_csv_preview(p);
    });
    connect(csv_import_btn, &QPushButton::clicked, this, &KamokuManagerDialog::import_csv);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    refill();
    _fill_standard_tree();
}

// Rebuilds the tree from the database: a heading for each 区分 that has accounts, in KUBUN_ORDER,
// then その他 for accounts whose 区分 is not in that list, so no loaded account drops out of sight.
// Clearing deletes the old items, so an item pointer taken before a call must not be used after
// it.
void KamokuManagerDialog::refill() {
    tree->clear();
    const QList<Kamoku> all = repo_.load_all();
    auto group = [&](const QString& title, const QString& color, bool bold) {
        auto* g = new QTreeWidgetItem(tree, {title, QString()});
        QFont f = g->font(0);
        f.setBold(bold);
        g->setFont(0, f);
        if (!color.isEmpty())
            for (int c = 0; c < 2; ++c) g->setBackground(c, QColor(color));
        return g;
    };
    for (const QString& k : KUBUN_ORDER) {
        QList<Kamoku> in;
        for (const Kamoku& a : all)
            if (a.taishaku_kubun == k) in << a;
        if (in.isEmpty()) continue;
        auto* g = group(QStringLiteral("%1（%2科目）").arg(k).arg(in.size()), kubun_color(k), true);
        for (const Kamoku& a : in) {
            auto* it = new QTreeWidgetItem(g, {QStringLiteral("  ") + a.kanjo_name, a.taishaku_kubun});
            // The row id sits on account items alone; delete_selected tells them from headings by
            // it.
            it->setData(0, Qt::UserRole, a.id);
        }
    }
    QList<Kamoku> others;
    for (const Kamoku& a : all)
        if (!KUBUN_ORDER.contains(a.taishaku_kubun)) others << a;
    if (!others.isEmpty()) {
        auto* g = group(QStringLiteral("その他（%1科目）").arg(others.size()), QString(), false);
        for (const Kamoku& a : others) {
            auto* it = new QTreeWidgetItem(g, {QStringLiteral("  ") + a.kanjo_name, a.taishaku_kubun});
            it->setData(0, Qt::UserRole, a.id);
        }
    }
    tree->expandAll();
    status->setText(QStringLiteral("  登録済み科目: %1 件").arg(repo_.count()));
}

// Matches account names without regard to case; heading text is not searched. A heading hides when
// a filter is set and none of its accounts match, and blank text shows everything. Items are
// hidden, not removed, so a keystroke needs no database read.
void KamokuManagerDialog::_apply_filter(const QString& raw) {
    const QString t = raw.trimmed().toLower();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* g = tree->topLevelItem(i);
        bool any = false;
        for (int j = 0; j < g->childCount(); ++j) {
            const bool show = t.isEmpty() || g->child(j)->text(0).toLower().contains(t);
            g->child(j)->setHidden(!show);
            any = any || show;
        }
        g->setHidden(!t.isEmpty() && !any);
    }
}

// Asks for the name, then the 区分. Cancelling either prompt or giving a blank name changes nothing,
// and an unwritable name is turned down before the second prompt appears.
void KamokuManagerDialog::add_kamoku() {
    const auto name = orvane::prompts().get_text(this, QStringLiteral("科目を追加"), QStringLiteral("科目名:"), QString());
    if (!name || name->trimmed().isEmpty()) return;
    if (const QString why = orvane::unwritable_name_problem(QStringLiteral("科目名"), *name); !why.isEmpty()) {
        orvane::prompts().warning(this, orvane::UNWRITABLE_NAME_TITLE, why);
        return;
    }
    const auto kubun = orvane::prompts().get_item(this, QStringLiteral("区分を選択"), QStringLiteral("貸借区分:"), KUBUN_ORDER, 0, false);
    if (!kubun) return;
    Kamoku k{0, name->trimmed(), *kubun, 9999, true};
    repo_.save(k);
    refill();
    emit kamoku_updated();
}

void KamokuManagerDialog::delete_selected() {
    QTreeWidgetItem* it = tree->currentItem();
    // A heading can be the current item too; its missing id sends it down the same path as no
    // selection.
    if (!it || !it->data(0, Qt::UserRole).isValid()) {
        orvane::prompts().information(this, QStringLiteral("未選択"), QStringLiteral("削除する科目を選択してください。"));
        return;
    }
    // Takes off the two indent spaces that refill puts before the name.
    const QString name = it->text(0).trimmed();
    if (!orvane::prompts().question(this, QStringLiteral("削除確認"), QStringLiteral("「%1」を削除しますか？\n補助科目も一緒に削除されます。").arg(name),
                                    false))
        return;
    // The id has to be read before refill, which deletes this item.
    repo_.delete_(it->data(0, Qt::UserRole).toLongLong());
    refill();
    emit kamoku_updated();
}

// Rebuilds the preview on each toggle from the checked groups. It is for viewing only:
// register_standard reads the boxes and STANDARD_KAMOKU again, not this tree.
void KamokuManagerDialog::_fill_standard_tree() {
    std_tree->clear();
    const auto& std_list = STANDARD_KAMOKU();
    for (int i = 0; i < std_list.size(); ++i) {
        if (!kubun_checks[i]->isChecked()) continue;
        auto* g = new QTreeWidgetItem(std_tree, {std_list[i].first, QString()});
        QFont f = g->font(0);
        f.setBold(true);
        g->setFont(0, f);
        for (int c = 0; c < 2; ++c) g->setBackground(c, QColor(kubun_color(std_list[i].first)));
        for (const QString& n : std_list[i].second) new QTreeWidgetItem(g, {QStringLiteral("  ") + n, std_list[i].first});
    }
    std_tree->expandAll();
}

// Hands the names of the checked groups to bulk_insert in one call and reports the inserted and
// skipped counts it returns. With no box checked, nothing is written.
void KamokuManagerDialog::register_standard() {
    QList<std::tuple<QString, QString, int>> items;
    const auto& std_list = STANDARD_KAMOKU();
    for (int i = 0; i < std_list.size(); ++i) {
        if (!kubun_checks[i]->isChecked()) continue;
        // Display order comes from position: the third name (j = 2) of the second group (i = 1)
        // gets 1 * 1000 + 2 * 10 = 1020. A group can hold 100 names before its numbers reach the
        // first one of the next group.
        for (int j = 0; j < std_list[i].second.size(); ++j) items.append({std_list[i].second[j], std_list[i].first, i * 1000 + j * 10});
    }
    if (items.isEmpty()) {
        orvane::prompts().information(this, QStringLiteral("未選択"), QStringLiteral("区分を選択してください。"));
        return;
    }
    const auto [ins, skip] = repo_.bulk_insert(items);
    refill();
    emit kamoku_updated();
    orvane::prompts().information(this, QStringLiteral("登録完了"),
                                  QStringLiteral("標準科目の登録が完了しました。\n\n新規登録: %1 件\nスキップ（既存）: %2 件").arg(ins).arg(skip));
    tabs->setCurrentIndex(0);
}

// Drops the earlier result before parsing, so a file that fails to parse or holds no accounts
// leaves csv_rows_ empty and the import button off. Otherwise rows of an earlier file could be
// imported under the new path.
void KamokuManagerDialog::_load_csv_preview(const QString& path) {
    csv_grid->setRowCount(0);
    csv_import_btn->setEnabled(false);
    csv_summary->setText(QStringLiteral("解析中..."));
    csv_rows_.clear();
    QList<KamokuCsvRow> rows;
    try {
        rows = YayoiKamokuParser().parse(path).first;
    } catch (const std::exception& e) {
        orvane::prompts().warning(this, QStringLiteral("読み込みエラー"), QString::fromUtf8(e.what()));
        csv_summary->setText(QStringLiteral("エラー: ファイルを読み込めませんでした"));
        return;
    }
    if (rows.isEmpty()) {
        orvane::prompts().information(this, QStringLiteral("データなし"),
                                      QStringLiteral("有効な勘定科目が見つかりませんでした。\n弥生会計の「勘定科目」エクスポート CSV を選択してください。"));
        csv_summary->setText(QStringLiteral("データなし"));
        return;
    }
    csv_rows_ = rows;
    csv_grid->setRowCount(int(rows.size()));
    // An account can fill several rows, one for each sub-account, so accounts are counted as
    // distinct names and sub-accounts as rows with a second field. Rows (A, x), (A, y) and (B,
    // empty) give 2 accounts and 2 sub-accounts.
    QSet<QString> names;
    int hojo = 0;
    for (int i = 0; i < rows.size(); ++i) {
        const auto& [k, h, c] = rows[i];
        names.insert(k);
        if (!h.isEmpty()) ++hojo;
        // A 区分 without a colour gets white, because a QColor made from an empty string is invalid.
        const QString color = kubun_color(c).isEmpty() ? QStringLiteral("#FFFFFF") : kubun_color(c);
        int col = 0;
        for (const QString& t : {k, h, c}) {
            auto* it = new QTableWidgetItem(t);
            it->setBackground(QColor(color));
            csv_grid->setItem(i, col++, it);
        }
    }
    csv_summary->setText(QStringLiteral("解析結果: 勘定科目 %1 件 ／ 補助科目 %2 件").arg(names.size()).arg(hojo));
    csv_import_btn->setEnabled(true);
}

// Writes the previewed rows in one transaction that commits after the last row, so a failure on
// row 50 leaves none of the first 49 behind. The counts shown at the end are of new entries, not
// of rows in the file.
void KamokuManagerDialog::import_csv() {
    if (csv_rows_.isEmpty()) return;
    QSet<QString> names;
    for (const auto& r : csv_rows_) names.insert(std::get<0>(r));
    if (!orvane::prompts().question(this, QStringLiteral("取込確認"), QStringLiteral("勘定科目 %1 件を取り込みます。\n実行しますか？").arg(names.size()),
                                    true))
        return;
    int ins_k = 0, ins_h = 0;
    try {
        // Connection and transaction live inside the try block, so both are closed before refill
        // reads the tables and before the error prompt waits for the user.
        sql::Database con = sql::Database::open(db_path_, sql::OpenMode::ReadWrite);
        sql::Transaction tx(con, true);
        for (const auto& [k, h, c] : csv_rows_) {
            // A row that conflicts with a stored account is ignored, not updated, so the stored 区分
            // and display order stay.
            ins_k += con.execute(QStringLiteral("INSERT OR IGNORE INTO mst_kamoku(kanjo_name, taishaku_kubun, display_order, is_valid) VALUES(?, ?, 9999, 1)"),
                                 {k, c});
            if (h.isEmpty()) continue;
            // Looked up by name because an ignored insert yields no new row id. The account insert
            // has to come first, or the sub-accounts of a new account would find no parent.
            const QVariant id = con.scalar(QStringLiteral("SELECT id FROM mst_kamoku WHERE kanjo_name = ?"), {k});
            if (!id.isValid()) continue;
            ins_h += con.execute(QStringLiteral("INSERT OR IGNORE INTO mst_hojo_kamoku(kanjo_id, hojo_name, display_order, is_valid) VALUES(?, ?, 9999, 1)"),
                                 {id, h});
        }
        tx.commit();
    } catch (const std::exception& e) {
        orvane::prompts().critical(this, QStringLiteral("取込エラー"), QString::fromUtf8(e.what()));
        return;
    }
    refill();
    emit kamoku_updated();
    orvane::prompts().information(this, QStringLiteral("取込完了"),
                                  QStringLiteral("取込が完了しました。\n\n勘定科目 新規登録: %1 件\n補助科目 新規登録: %2 件").arg(ins_k).arg(ins_h));
    tabs->setCurrentIndex(0);
}

}  // namespace tabrel
