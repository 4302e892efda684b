/*
 * Stores account titles and their sub-accounts in SQLite, parses the account-title CSV, and runs
 * the dialog that lists, adds, deletes and bulk-loads them. Each repository method opens its own
 * connection, so the database is the only state the methods share. Changes made in the dialog
 * follow one path: write, refill() from the table, then emit kamoku_updated(). The CSV tab works
 * in two steps: _load_csv_preview() parses into csv_rows_, and import_csv() later writes those
 * rows. Class names tie the parts together, because grouping, colours, standard titles and CSV
 * normalising compare the same five strings.
 */
#include "orvane/tabrel/mst_kamoku_manager.h"

#include "orvane/core/db.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/csv_reader.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/sqlite_db.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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

// Sets the order of the groups in refill() and of the choices in add_kamoku(). The strings must
// stay identical to those in kubun_color(), STANDARD_KAMOKU() and _normalize_kubun(), since they
// are matched by plain equality.
const QStringList KUBUN_ORDER{QStringLiteral("資産"), QStringLiteral("負債"), QStringLiteral("純資産"), QStringLiteral("収益"),
                              QStringLiteral("費用")};

// A class outside the table gives an empty string, which callers test for to pick their own
// fallback.
QString kubun_color(const QString& k) {
    static const QHash<QString, QString> m{{QStringLiteral("資産"), QStringLiteral("#E8F4FE")},
                                           {QStringLiteral("負債"), QStringLiteral("#FEF0E8")},
                                           {QStringLiteral("純資産"), QStringLiteral("#E8FEF0")},
                                           {QStringLiteral("収益"), QStringLiteral("#EAF3DE")},
                                           {QStringLiteral("費用"), QStringLiteral("#FFF8E8")}};
    return m.value(k);
}

// The position of a class in this list matters: the dialog makes one checkbox per entry and later
// pairs them by index, and register_standard() derives display_order from it. A class has room for
// 100 names before its numbers run into the next class's block of 1000.
const QList<QPair<QString, QStringList>>& STANDARD_KAMOKU() {
    static const QList<QPair<QString, QStringList>> l{
        {QStringLiteral("資産"),
         QStringList{"現金", "小口現金", "当座預金", "普通預金", "定期預金", "定期積金", "郵便貯金", "受取手形", "売掛金", "電子記録債権",
                     "短期貸付金", "有価証券", "商品", "製品", "仕掛品", "半製品", "原材料", "貯蔵品", "前払費用", "前払金", "未収収益",
                     "未収金", "立替金", "仮払金", "仮払消費税等", "仮払法人税等", "建物", "建物附属設備", "機械装置", "車両運搬具",
                     "工具器具備品", "土地", "建設仮勘定", "ソフトウェア", "特許権", "商標権", "著作権", "投資有価証券", "長期貸付金", "敷金",
                     "差入保証金", "保証金", "出資金", "長期前払費用", "繰延税金資産"}},
        {QStringLiteral("負債"),
         QStringList{"支払手形", "買掛金", "電子記録債務", "短期借入金", "役員借入金", "1年以内返済長期借入金", "未払金", "未払費用",
                     "未払法人税等", "未払消費税等", "前受金", "前受収益", "預り金", "源泉所得税預り金", "社会保険料預り金", "仮受金",
                     "仮受消費税等", "長期借入金", "役員長期借入金", "社債", "退職給付引当金", "繰延税金負債"}},
        {QStringLiteral("純資産"),
         QStringList{"資本金", "資本準備金", "その他資本剰余金", "利益準備金", "繰越利益剰余金", "その他有価証券評価差額金"}},
        {QStringLiteral("収益"), QStringList{"売上高", "売上値引", "売上返品", "受取利息", "受取配当金", "有価証券売却益", "固定資産売却益",
                                             "助成金収入", "補助金収入", "雑収入"}},
        {QStringLiteral("費用"),
         QStringList{"仕入高", "仕入値引", "仕入返品", "役員報酬", "給与手当", "賞与", "退職金", "役員退職金", "法定福利費", "福利厚生費",
                     "採用費", "教育研修費", "旅費交通費", "通信費", "消耗品費", "事務用品費", "新聞図書費", "広告宣伝費", "交際費",
                     "会議費", "地代家賃", "賃借料", "リース料", "修繕費", "水道光熱費", "損害保険料", "租税公課", "支払手数料", "外注費",
                     "業務委託費", "減価償却費", "支払利息", "社債利息", "有価証券売却損", "固定資産売却損", "固定資産除却損", "貸倒損失",
                     "貸倒引当金繰入", "雑費", "雑損失", "法人税等"}}};
    return l;
}

// ---- store

KamokuRepository::KamokuRepository(const QString& db_path) : db_path_(db_path) {
    // Stays false for a file that does not exist yet, so a new database goes straight to
    // init_db().
    bool have = false;
    if (QFileInfo::exists(db_path)) {
        // The connection is local to this block, so it is gone before init_db() opens the same
        // file.
        sql::Database con = sql::Database::open(db_path);
        have = con.has_table(QStringLiteral("mst_kamoku")) && con.has_table(QStringLiteral("mst_hojo_kamoku"));
    }
    // Runs when either table is missing, not only when both are. The handle is closed at once
    // because the other methods open their own.
    if (!have) orvane::init_db(db_path).close();
}

QList<Kamoku> KamokuRepository::load_all() const {
    sql::Database con = sql::Database::open(db_path_, sql::OpenMode::ReadWrite);
    QList<Kamoku> out;
    // Ties on display_order fall back to id. This matters for titles typed in or imported from
    // CSV, which all carry 9999. Rows with is_valid 0 are loaded too.
    for (const auto& r : con.query(QStringLiteral("SELECT id, kanjo_name, taishaku_kubun, display_order, is_valid FROM mst_kamoku "
                                                  "ORDER BY display_order, id")))
        out.append({r.value(QStringLiteral("id")).toLongLong(), r.value(QStringLiteral("kanjo_name")).toString(),
                    r.value(QStringLiteral("taishaku_kubun")).toString(), r.value(QStringLiteral("display_order")).toInt(),
                    r.value(QStringLiteral("is_valid")).toInt() != 0});
    return out;
}

// An id of 0 means insert, any other id means update. The id is written back into k as well as
// returned, so 0 afterwards tells the caller that no row was added.
qint64 KamokuRepository::save(Kamoku& k) const {
    sql::Database con = sql::Database::open(db_path_, sql::OpenMode::ReadWrite);
    sql::Transaction tx(con, true);
    if (k.id == 0) {
        // OR IGNORE turns a clash with an existing name into zero changed rows instead of an
        // error, and n carries that result.
        const int n = con.execute(QStringLiteral("INSERT OR IGNORE INTO mst_kamoku(kanjo_name, taishaku_kubun, display_order, is_valid) VALUES(?, ?, ?, ?)"),
                                  {k.kanjo_name, k.taishaku_kubun, k.display_order, k.is_valid ? 1 : 0});
        k.id = n > 0 ? con.last_insert_id() : 0;
    } else {
        // There is no OR IGNORE here, so a constraint clash on update is not passed over quietly
        // as it is on insert. An id with no matching row changes nothing and is still returned.
        con.execute(QStringLiteral("UPDATE mst_kamoku SET kanjo_name = ?, taishaku_kubun = ?, display_order = ?, is_valid = ? WHERE id = ?"),
                    {k.kanjo_name, k.taishaku_kubun, k.display_order, k.is_valid ? 1 : 0, k.id});
    }
    tx.commit();
    return k.id;
}

qint64 KamokuRepository::save_hojo(HojoKamoku& h) const {
    // A record that already has an id is handed back with nothing written; unlike save(), this
    // method has no update branch.
    if (h.id != 0) return h.id;
    sql::Database con = sql::Database::open(db_path_, sql::OpenMode::ReadWrite);
    sql::Transaction tx(con, true);
    const int n = con.execute(QStringLiteral("INSERT OR IGNORE INTO mst_hojo_kamoku(kanjo_id, hojo_name, display_order, is_valid) VALUES(?, ?, ?, ?)"),
                              {h.kanjo_id, h.hojo_name, h.display_order, h.is_valid ? 1 : 0});
    h.id = n > 0 ? con.last_insert_id() : 0;
    tx.commit();
    return h.id;
}

// Inserts whatever id a record arrives with, so it is meant for new records; save() is the one
// that updates. One prepared statement serves the whole list, and the single commit makes the
// batch all or nothing.
void KamokuRepository::save_many(QList<Kamoku>& items) const {
    sql::Database con = sql::Database::open(db_path_, sql::OpenMode::ReadWrite);
    sql::Transaction tx(con, true);
    sql::Statement st = con.prepare(QStringLiteral("INSERT OR IGNORE INTO mst_kamoku(kanjo_name, taishaku_kubun, display_order, is_valid) VALUES(?, ?, ?, ?)"));
    for (Kamoku& k : items) {
        st.bind_all({k.kanjo_name, k.taishaku_kubun, k.display_order, k.is_valid ? 1 : 0});
        st.run();
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
        // must come before the next bind_all().
        st.reset();
        // The change count has to be checked first: after an ignored insert, last_insert_id()
        // still holds the id of an earlier row in this batch, and the record would be tied to the
        // wrong account.
        k.id = con.changes() > 0 ? con.last_insert_id() : 0;
    }
    tx.commit();
}

// Works like save_many(), but each record needs its kanjo_id filled in beforehand, so parent
// accounts have to be saved first to obtain their ids.
void KamokuRepository::save_hojo_many(QList<HojoKamoku>& items) const {
    sql::Database con = sql::Database::open(db_path_, sql::OpenMode::ReadWrite);
    sql::Transaction tx(con, true);
    sql::Statement st = con.prepare(QStringLiteral("INSERT OR IGNORE INTO mst_hojo_kamoku(kanjo_id, hojo_name, display_order, is_valid) VALUES(?, ?, ?, ?)"));
    for (HojoKamoku& h : items) {
        st.bind_all({h.kanjo_id, h.hojo_name, h.display_order, h.is_valid ? 1 : 0});
        st.run();
        st.reset();
        h.id = con.changes() > 0 ? con.last_insert_id() : 0;
    }
    tx.commit();
}

void KamokuRepository::delete_(qint64 id) const {
    sql::Database con = sql::Database::open(db_path_, sql::OpenMode::ReadWrite);
    sql::Transaction tx(con, true);
    // Children go before the parent so that no step leaves a sub-account pointing at a missing
    // account. The shared transaction keeps the two deletes together.
    con.execute(QStringLiteral("DELETE FROM mst_hojo_kamoku WHERE kanjo_id = ?"), {id});
    con.execute(QStringLiteral("DELETE FROM mst_kamoku WHERE id = ?"), {id});
    tx.commit();
}

int KamokuRepository::count() const {
    sql::Database con = sql::Database::open(db_path_, sql::OpenMode::ReadWrite);
    // Counts rows regardless of is_valid, which matches what load_all() returns.
    return con.scalar(QStringLiteral("SELECT COUNT(*) FROM mst_kamoku")).toInt();
}

// Adds titles as valid rows and leaves existing ones untouched, including their class and order.
// With three items of which one name is already stored, the result is {2, 1}.
std::pair<int, int> KamokuRepository::bulk_insert(const QList<std::tuple<QString, QString, int>>& items) const {
    sql::Database con = sql::Database::open(db_path_, sql::OpenMode::ReadWrite);
    sql::Transaction tx(con, true);
    int ins = 0, skip = 0;
    for (const auto& [name, kubun, order] : items) {
        try {
            if (con.execute(QStringLiteral("INSERT OR IGNORE INTO mst_kamoku(kanjo_name, taishaku_kubun, display_order, is_valid) VALUES(?, ?, ?, 1)"),
                            {name, kubun, order}) == 1)
                ++ins;
            else
                ++skip;
        } catch (const sql::Error&) {
            // A row that raises a database error is counted as skipped and the loop goes on, so
            // one bad item does not cost the rest of the batch. The skip total therefore covers
            // failures as well as existing names.
            ++skip;
        }
    }
    tx.commit();
    return {ins, skip};
}

// ---- account-title CSV

QString YayoiKamokuParser::_normalize_kubun(const QString& text) {
    // Maps codes, Japanese names and English words to the five class names. English keys are in
    // lower case because the text is lowered before lookup.
    static const QHash<QString, QString> m{
        {"1", "資産"}, {"資産", "資産"}, {"asset", "資産"}, {"借", "資産"},       {"2", "負債"},     {"負債", "負債"},
        {"liability", "負債"}, {"貸", "負債"}, {"3", "純資産"}, {"純資産", "純資産"}, {"equity", "純資産"}, {"4", "収益"},
        {"収益", "収益"}, {"revenue", "収益"}, {"income", "収益"}, {"5", "費用"}, {"費用", "費用"}, {"expense", "費用"}};
    // For example " Asset " is trimmed and lowered to "asset", which gives 資産, and "4" gives 収益.
    const QString t = text.trimmed();
    if (m.contains(t.toLower())) return m.value(t.toLower());
    // Text outside the table comes back as an empty string, not as an error.
    return m.value(t);
}

namespace {
QString trim_all(const QString& s) {
    // b and e bound the part to keep, with e exclusive. For an ideographic space, 現金 and a plain
    // space, b ends at 1 and e at 3, so mid(1, 2) returns 現金. Blank input ends with b equal to e
    // and gives an empty string.
    int b = 0, e = int(s.size());
    while (b < e && (s[b].isSpace() || s[b] == QChar(0x3000))) ++b;
    while (e > b && (s[e - 1].isSpace() || s[e - 1] == QChar(0x3000))) --e;
    return s.mid(b, e - b);
}
// Empty text counts as not numeric. QChar::isDigit() accepts any Unicode decimal digit, so
// full-width digits such as １０１ are recognised too.
bool all_digits(const QString& s) {
    for (QChar c : s)
        if (!c.isDigit()) return false;
    return !s.isEmpty();
}
}  // namespace

// Reports file problems by throwing std::runtime_error with a UTF-8 message, which
// _load_csv_preview() shows to the user. Records that do not look like an account are dropped
// without a message, and the second list of the result is returned empty.
std::pair<QList<KamokuCsvRow>, QStringList> YayoiKamokuParser::parse(const QString& filepath) const {
    QFile f(filepath);
    if (!f.exists()) throw std::runtime_error(QStringLiteral("ファイルが見つかりません: %1").arg(filepath).toStdString());
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(QStringLiteral("CSV 解析エラー: %1").arg(f.errorString()).toStdString());
    // The limit is 512 × 1,048,576 = 536,870,912 bytes. It is checked before readAll() because the
    // whole file is then held in memory.
    if (f.size() > (512ll << 20)) throw std::runtime_error(QStringLiteral("CSV 解析エラー: ファイルが大きすぎます").toStdString());
    const QString text = orvane::cp932::decode_replace(f.readAll());
    QList<KamokuCsvRow> rows;
    // Names found in the heading row; a record whose name cell equals one of these is the heading
    // and not an account.
    static const QSet<QString> headings{QStringLiteral("科目名称"), QStringLiteral("勘定科目名"), QStringLiteral("科目名")};
    // A return inside this callback skips just the current record; the reader carries on with the
    // next one.
    orvane::csv::for_each_record(text, QLatin1Char(','), [&](orvane::csv::Record& rec) {
        // Must come first, since the next check reads rec[0].
        if (rec.empty() || (rec.size() == 1 && rec[0].isEmpty())) return;
        if (trim_all(rec[0]).startsWith(QLatin1Char('!'))) return;
        // A single field cannot hold both a name and a class, and the shortest layout below reads
        // two fields.
        if (rec.size() == 1) return;
        QString name, hojo, kubun;
        // Field numbers are one-based: fld(2) reads rec[1]. The size checks below guarantee that
        // the field exists.
        const auto fld = [&](size_t i) { return trim_all(rec[i - 1]); };
        // The number of fields selects the layout. A record "101,現金,x,,資産" has five, so the name
        // is 現金, the sub-account is empty and the class is 資産. "101,現金,資産" takes the next branch,
        // and "現金,資産" the last; neither of those has a sub-account.
        if (rec.size() >= 5) {
            name = fld(2);
            hojo = fld(4);
            kubun = fld(5);
        } else if (rec.size() >= 3) {
            name = fld(2);
            kubun = fld(3);
        } else {
            name = fld(1);
            kubun = fld(2);
        }
        // Purely numeric names are dropped because they are codes sitting where a name was
        // expected. In the two-field layout "101,現金" would otherwise become an account called 101.
        if (name.isEmpty() || all_digits(name) || headings.contains(name)) return;
        // A row whose class is not recognised is kept, with an empty class.
        rows.append({name, hojo, _normalize_kubun(kubun)});
    });
    return {rows, {}};
}

// ---- dialog

namespace {
// Names take the width; the short 区分 keeps a fixed column.
void name_column_stretches(QTreeWidget* t) {
    // A tree header stretches its last section by default, which would override the fixed 80
    // pixels of the class column.
    t->header()->setStretchLastSection(false);
    t->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    t->setColumnWidth(0, 220);
    t->setColumnWidth(1, 80);
}
}  // namespace

// repo_ is built before the body runs, so the tables exist by the time refill() reads them at the
// end. The widgets are created first, then connected, then filled.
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
    for (const auto& [kubun, names] : STANDARD_KAMOKU()) {
        auto* c = new QCheckBox(QStringLiteral("%1（%2科目）").arg(kubun).arg(names.size()));
        // Ticked before the signal is connected. Otherwise toggled would call
        // _fill_standard_tree() while std_tree has not been created yet.
        c->setChecked(true);
        // Appended in STANDARD_KAMOKU() order, because _fill_standard_tree() and
        // register_standard() look up the checkbox by the index of its class.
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
    // Stays disabled until _load_csv_preview() has rows to offer.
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
        // Cancelling the file dialog returns an empty path and leaves the current preview as it
        // was.
        if (p.isEmpty()) return;
        csv_path_edit->setText(p);
        _load_csv_preview(p);
    });
    connect(csv_import_btn, &QPushButton::clicked, this, &KamokuManagerDialog::import_csv);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    refill();
    _fill_standard_tree();
}

// Rebuilds the tree from the database, so any change to the table has to be followed by a call to
// this.
void KamokuManagerDialog::refill() {
    tree->clear();
    const QList<Kamoku> all = repo_.load_all();
    auto group = [&](const QString& title, const QString& color, bool bold) {
        // Passing the tree as parent attaches the group at top level. No UserRole data is set on
        // it, which is how delete_selected() tells a heading from an account.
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
        // A class without accounts gets no heading.
        if (in.isEmpty()) continue;
        auto* g = group(QStringLiteral("%1（%2科目）").arg(k).arg(in.size()), kubun_color(k), true);
        for (const Kamoku& a : in) {
            auto* it = new QTreeWidgetItem(g, {QStringLiteral("  ") + a.kanjo_name, a.taishaku_kubun});
            // The row id travels with the item, so deletion does not depend on the displayed,
            // indented name.
            it->setData(0, Qt::UserRole, a.id);
        }
    }
    // Accounts whose class is not one of the five are gathered here; without this group they would
    // be counted in the status line but missing from the tree.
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

// Hides items instead of rebuilding the tree. The match ignores case and looks for the text
// anywhere in the account name; the class column and the group headings are not searched.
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
        // A heading goes away when none of its accounts match. An empty filter brings back all
        // headings.
        g->setHidden(!t.isEmpty() && !any);
    }
}

void KamokuManagerDialog::add_kamoku() {
    const auto name = orvane::prompts().get_text(this, QStringLiteral("科目を追加"), QStringLiteral("科目名:"), QString());
    // Covers both a cancelled prompt and a name made of blanks.
    if (!name || name->trimmed().isEmpty()) return;
    const auto kubun = orvane::prompts().get_item(this, QStringLiteral("区分を選択"), QStringLiteral("貸借区分:"), KUBUN_ORDER, 0, false);
    if (!kubun) return;
    // An id of 0 makes save() insert. Order 9999 places the title after the standard ones, whose
    // highest value is 4400 (法人税等: 4 × 1000 + 40 × 10).
    Kamoku k{0, name->trimmed(), *kubun, 9999, true};
    repo_.save(k);
    refill();
    emit kamoku_updated();
}

void KamokuManagerDialog::delete_selected() {
    QTreeWidgetItem* it = tree->currentItem();
    // Group headings carry no id, so selecting one is treated like selecting nothing.
    if (!it || !it->data(0, Qt::UserRole).isValid()) {
        orvane::prompts().information(this, QStringLiteral("未選択"), QStringLiteral("削除する科目を選択してください。"));
        return;
    }
    // Removes the two-space indent that refill() put in front of the name.
    const QString name = it->text(0).trimmed();
    if (!orvane::prompts().question(this, QStringLiteral("削除確認"), QStringLiteral("「%1」を削除しますか？\n補助科目も一緒に削除されます。").arg(name),
                                    false))
        return;
    repo_.delete_(it->data(0, Qt::UserRole).toLongLong());
    refill();
    emit kamoku_updated();
}

// Shows the titles that register_standard() would submit with the current ticks. It runs again on
// each toggle and reads nothing from the database, so titles already registered are listed too.
void KamokuManagerDialog::_fill_standard_tree() {
    std_tree->clear();
    const auto& std_list = STANDARD_KAMOKU();
    for (int i = 0; i < std_list.size(); ++i) {
        // Checkbox i belongs to class i of the standard list.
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

void KamokuManagerDialog::register_standard() {
    QList<std::tuple<QString, QString, int>> items;
    const auto& std_list = STANDARD_KAMOKU();
    for (int i = 0; i < std_list.size(); ++i) {
        if (!kubun_checks[i]->isChecked()) continue;
        // Each class gets a block of 1000 with steps of 10, which keeps class order and leaves
        // gaps between titles. 電子記録債務 is the third title (j = 2) of the second class (i = 1), so
        // it gets 1020.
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

// Drops the previous file's state before parsing, so that a failed or empty load cannot leave
// older rows ready for import. The button is enabled again only at the very end.
void KamokuManagerDialog::_load_csv_preview(const QString& path) {
    csv_grid->setRowCount(0);
    csv_import_btn->setEnabled(false);
    csv_summary->setText(QStringLiteral("解析中..."));
    csv_rows_.clear();
    QList<KamokuCsvRow> rows;
    try {
        rows = YayoiKamokuParser().parse(path).first;
    } catch (const std::exception& e) {
        // parse() builds its messages with toStdString(), which yields UTF-8, so they are read
        // back the same way.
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
    // Accounts are counted by distinct name, sub-accounts by row. Three rows for 普通預金, two of them
    // with a sub-account, show as 1 account and 2 sub-accounts.
    QSet<QString> names;
    int hojo = 0;
    for (int i = 0; i < rows.size(); ++i) {
        const auto& [k, h, c] = rows[i];
        names.insert(k);
        if (!h.isEmpty()) ++hojo;
        // A row without a recognised class is painted white.
        const QString color = kubun_color(c).isEmpty() ? QStringLiteral("#FFFFFF") : kubun_color(c);
        int col = 0;
        // The sequence k, h, c has to match the column headings: account, sub-account, class.
        for (const QString& t : {k, h, c}) {
            auto* it = new QTableWidgetItem(t);
            it->setBackground(QColor(color));
            csv_grid->setItem(i, col++, it);
        }
    }
    csv_summary->setText(QStringLiteral("解析結果: 勘定科目 %1 件 ／ 補助科目 %2 件").arg(names.size()).arg(hojo));
    csv_import_btn->setEnabled(true);
}

void KamokuManagerDialog::import_csv() {
    if (csv_rows_.isEmpty()) return;
    // An account repeats once per sub-account in the rows, so the names are made distinct to ask
    // about the same number the preview showed.
    QSet<QString> names;
    for (const auto& r : csv_rows_) names.insert(std::get<0>(r));
    if (!orvane::prompts().question(this, QStringLiteral("取込確認"), QStringLiteral("勘定科目 %1 件を取り込みます。\n実行しますか？").arg(names.size()),
                                    true))
        return;
    int ins_k = 0, ins_h = 0;
    try {
        // Writes on its own connection instead of through repo_, because repo_ opens a connection
        // per call and accounts and sub-accounts have to share one transaction here.
        sql::Database con = sql::Database::open(db_path_, sql::OpenMode::ReadWrite);
        sql::Transaction tx(con, true);
        for (const auto& [k, h, c] : csv_rows_) {
            // Repeated rows of one account are harmless: the first inserts it and adds 1, later
            // ones are ignored and add 0. An account already in the table keeps its class and
            // order.
            ins_k += con.execute(QStringLiteral("INSERT OR IGNORE INTO mst_kamoku(kanjo_name, taishaku_kubun, display_order, is_valid) VALUES(?, ?, 9999, 1)"),
                                 {k, c});
            if (h.isEmpty()) continue;
            // The id is looked up by name because the insert above may have been ignored, in which
            // case there is no new row id to use.
            const QVariant id = con.scalar(QStringLiteral("SELECT id FROM mst_kamoku WHERE kanjo_name = ?"), {k});
            // Without a parent row there is nothing to attach the sub-account to.
            if (!id.isValid()) continue;
            ins_h += con.execute(QStringLiteral("INSERT OR IGNORE INTO mst_hojo_kamoku(kanjo_id, hojo_name, display_order, is_valid) VALUES(?, ?, 9999, 1)"),
                                 {id, h});
        }
        tx.commit();
    } catch (const std::exception& e) {
        // An error ends the import before the commit, and the list is neither refreshed nor
        // announced as changed.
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
