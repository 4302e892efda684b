/*
 * Shows three tables of conversion settings from a customer database chosen by the user, without
 * changing that file. The constructor builds three empty tabs, and load then checks the path,
 * opens a read-only connection, reads the three grids into memory and only then fills the widgets.
 * Fixed column lists drive all of this: they set the headers, choose what the query selects and
 * tell _fmt how a value is shown. Columns or tables that the file lacks give blanks or an empty
 * tab, while SQLite errors end the load with a message in the info label.
 */
#include "orvane/ui/korvid_viewer.h"

#include "orvane/platform/json_util.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/regular_file.h"
#include "orvane/tabrel/tekiyo_rule.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <array>
#include <sqlite3.h>
#include <tuple>

namespace orvane {

namespace {

using Cols = QList<QPair<QString, QString>>;

// First the database column name, then the header shown for it. The order here is the order of the
// table's columns, since load fills cell c from entry c. The list must have static lifetime,
// because load keeps a pointer to it.
const Cols& pat_cols() {
    static const Cols c{{"id", QStringLiteral("ID")},
                        {"name", QStringLiteral("パターン名")},
                        {"pat_type", QStringLiteral("種別")},
                        {"header_rows", QStringLiteral("ヘッダ行")},
                        {"date_format", QStringLiteral("日付書式")},
                        {"nyukin_kari_kanjo", QStringLiteral("入金借方")},
                        {"nyukin_kasi_kanjo", QStringLiteral("入金貸方")},
                        {"nyukin_zei", QStringLiteral("入金税区分")},
                        {"syukin_kari_kanjo", QStringLiteral("出金借方")},
                        {"syukin_kasi_kanjo", QStringLiteral("出金貸方")},
                        {"syukin_zei", QStringLiteral("出金税区分")},
                        {"enabled", QStringLiteral("有効")}};
    return c;
}
// A column name ending in _json sends its values through the JSON branch of _fmt, so renaming an
// entry also changes how it is displayed.
const Cols& tekiyo_cols() {
    static const Cols c{{"id", QStringLiteral("ID")},           {"name", QStringLiteral("ルール名")},
                        {"keywords_json", QStringLiteral("キーワード")}, {"direction", QStringLiteral("方向")},
                        {"kari_kanjo_name", QStringLiteral("借方科目")}, {"kasi_kanjo_name", QStringLiteral("貸方科目")},
                        {"zei_kubun", QStringLiteral("税区分")},    {"enabled", QStringLiteral("有効")}};
    return c;
}
const Cols& comp_cols() {
    static const Cols c{{"id", QStringLiteral("ID")}, {"name", QStringLiteral("ルール名")}, {"keywords_json", QStringLiteral("キーワード")},
                        {"lines_json", QStringLiteral("明細")}, {"enabled", QStringLiteral("有効")}};
    return c;
}

// The table is made without a parent; addTab in the constructor takes ownership of it. It starts
// with no rows, which load sets later, and takes no edits, as nothing here writes back to the
// database.
QTableWidget* table_for(const Cols& cols) {
    auto* t = new QTableWidget(0, int(cols.size()));
    QStringList h;
    for (const auto& c : cols) h << c.second;
    t->setHorizontalHeaderLabels(h);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->verticalHeader()->setVisible(false);
    return t;
}

// Cells longer than this many characters are shown cut; the database hands
// over no more of them.
constexpr int kCellChars = 500;

// A read-only connection that never creates the file and writes nothing
// beside it.
struct ReadOnlyDb {
    sqlite3* db = nullptr;
    // SQLite may hand back a handle even when the open failed, so it is closed whenever it is set.
    // Statements must be finalized before this runs, or sqlite3_close refuses and the connection
    // stays open.
    ~ReadOnlyDb() {
        if (db) sqlite3_close(db);
    }
};

// A Japanese sentence first, the engine's own words after it.
QString sql_error(sqlite3* db, int rc) {
    QString ja;
    // The low byte is the primary code, so extended codes find their group too: SQLITE_IOERR_READ
    // is 266, and 266 & 0xff is 10, which is SQLITE_IOERR.
    switch (rc & 0xff) {
    case SQLITE_NOTADB: ja = QStringLiteral("SQLite のデータベースではありません"); break;
    case SQLITE_CORRUPT: ja = QStringLiteral("データベースが壊れています"); break;
    case SQLITE_CANTOPEN: ja = QStringLiteral("ファイルを開けません"); break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: ja = QStringLiteral("ほかのプログラムが使用中です"); break;
    case SQLITE_IOERR: ja = QStringLiteral("ファイルを読めません（入出力エラー）"); break;
    case SQLITE_NOMEM: ja = QStringLiteral("メモリが足りません"); break;
    case SQLITE_PERM:
    case SQLITE_AUTH: ja = QStringLiteral("ファイルを読む権限がありません"); break;
    default: ja = QStringLiteral("データベースを読めません"); break;
    }
    // Without a handle there is no connection to ask for its last message, so the general text for
    // the code is used.
    const QString engine = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    return QStringLiteral("%1（%2）").arg(ja, engine);
}

// An invalid value stands for NULL and also for a listed column the table does not have; _fmt
// treats both alike.
struct Cell {
    QVariant value;
    bool cut = false;
};
using Grid = QList<QList<Cell>>;

// Every row of one table, the listed columns only, each cut in the query.
// Throws the error text.
Grid read_table(sqlite3* db, const QString& table, const Cols& cols) {
    // Puts an identifier in double quotes and doubles any quote inside it, so a"b becomes "a""b".
    auto quoted = [](const QString& id) { return QLatin1Char('"') + QString(id).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"'); };
    sqlite3_stmt* st = nullptr;
    // The table name is one of three constants; the columns come from fixed lists.
    int rc = sqlite3_prepare_v2(db, ("SELECT * FROM " + quoted(table) + " LIMIT 0").toUtf8().constData(), -1, &st, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        throw std::runtime_error(sql_error(db, rc).toStdString());
    }
    QSet<QString> present;
    for (int i = 0; i < sqlite3_column_count(st); ++i) present.insert(QString::fromUtf8(sqlite3_column_name(st, i)));
    sqlite3_finalize(st);
    QStringList select;
    QList<int> at;  // select position of each listed column, -1 when absent
    for (const auto& c : cols) {
        if (!present.contains(c.first)) {
            at << -1;
            continue;
        }
        // Each column found adds two results, its shortened value and a flag for whether it was
        // longer, so positions go up by two. If comp_cols is read from a table without name, at
        // becomes 0, -1, 2, 4, 6.
        at << int(select.size());
        select << QStringLiteral("substr(%1, 1, %2)").arg(quoted(c.first)).arg(kCellChars)
               << QStringLiteral("length(%1) > %2").arg(quoted(c.first)).arg(kCellChars);
    }
    Grid grid;
    // With none of the listed columns present the query would have an empty select list. Selecting
    // a constant keeps it valid and still gives one row per record, each cell being blank.
    if (select.isEmpty()) select << QStringLiteral("1");
    rc = sqlite3_prepare_v2(db, ("SELECT " + select.join(QStringLiteral(", ")) + " FROM " + quoted(table)).toUtf8().constData(), -1, &st,
                            nullptr);
    // The first step is taken only if the prepare succeeded. Otherwise rc keeps the prepare error,
    // the loop is skipped and the check after it throws.
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    for (; rc == SQLITE_ROW; rc = sqlite3_step(st)) {
        QList<Cell> row;
        for (int i : at) {
            Cell c;
            // The type is asked before the text is fetched, since sqlite3_column_type is undefined
            // once a conversion has taken place. The flag at i + 1 is a column of its own and is
            // not affected.
            if (i >= 0 && sqlite3_column_type(st, i) != SQLITE_NULL) {
                c.value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
                c.cut = sqlite3_column_int(st, i + 1) != 0;
            }
            row << c;
        }
        grid << row;
    }
    // Finalized before the throw below, so that the connection can be closed on the error path as
    // well.
    sqlite3_finalize(st);
    // A damaged page ends the read with an error, never as a shorter table.
    if (rc != SQLITE_DONE) throw std::runtime_error(sql_error(db, rc).toStdString());
    return grid;
}

}  // namespace

// Turns one uncut value into its cell text. A _json column shows a count for an empty array or one
// that starts with an object, and the joined elements otherwise: ["a","b"] gives a、b and [{},{}]
// gives 2件. NULL is read as an empty array and so shows 0件, while text that does not parse is
// shown as it is.
QString KorvidViewerDialog::_fmt(const QString& column, const QVariant& value) {
    const bool none = !value.isValid() || value.isNull();
    if (column.endsWith(QLatin1String("_json"))) {
        const QString text = none ? QStringLiteral("[]") : value.toString();
        try {
            const auto j = json::parse(text);
            if (j.is_array()) {
                if (j.empty() || j.front().is_object()) return QStringLiteral("%1件").arg(j.size());
                QStringList parts;
                for (const auto& e : j) parts << (e.is_string() ? QString::fromStdString(e.get<std::string>()) : QString::fromStdString(e.dump()));
                return parts.join(QStringLiteral("、"));
            }
            return j.is_string() ? QString::fromStdString(j.get<std::string>()) : QString::fromStdString(j.dump());
        } catch (...) {
            return none ? QString() : value.toString();
        }
    }
    if (column == QLatin1String("direction")) return none ? QString() : tabrel::direction_label(value.toString());
    if (column == QLatin1String("enabled")) {
        const QString t = none ? QString() : value.toString();
        // read_table delivers values as text, so a stored integer 1 arrives here as "1". Anything
        // but the two accepted spellings, NULL included, leaves the cell blank.
        return t == QLatin1String("1") || t == QLatin1String("True") ? QStringLiteral("✓") : QString();
    }
    return none ? QString() : value.toString();
}

KorvidViewerDialog::KorvidViewerDialog(QWidget* parent, const QString& db_path) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Korvidの変換設定を確認"));
    resize(1000, 600);
    auto* lay = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    info = new QLabel(QStringLiteral("Korvidの顧客DB（.db）を開いてください。"));
    info->setWordWrap(true);
    open_btn = new QPushButton(QStringLiteral("KorvidDBを開く"));
    top->addWidget(info, 1);
    top->addWidget(open_btn);
    lay->addLayout(top);
    tabs = new QTabWidget;
    pat_table = table_for(pat_cols());
    rule_table = table_for(tekiyo_cols());
    comp_table = table_for(comp_cols());
    tabs->addTab(pat_table, QStringLiteral("変換設定（パターン）"));
    tabs->addTab(rule_table, QStringLiteral("摘要→科目ルール"));
    tabs->addTab(comp_table, QStringLiteral("複合仕訳ルール"));
    lay->addWidget(tabs, 1);
    auto* close = new QPushButton(QStringLiteral("閉じる"));
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(close);
    lay->addLayout(bottom);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(open_btn, &QPushButton::clicked, this, [this] {
        const QString p = prompts().open_file_name(this, QStringLiteral("Korvidの顧客DBを選択"), QString(), QStringLiteral("KorvidDB (*.db)"));
        if (!p.isEmpty()) load(p);
    });
    // Comes last because load writes to the label, tables and tabs made above.
    if (!db_path.isEmpty()) load(db_path);
}

// Can be called again for another file. Each failure returns through fail, which replaces only the
// info text, so the tables and tab counts of the file loaded before stay in place.
void KorvidViewerDialog::load(const QString& path) {
    auto fail = [this](const QString& why) { info->setText(QStringLiteral("読み込み失敗: %1").arg(why)); };
    // Only a regular file: a FIFO or a device would block or never end.
    const QFileInfo fi(path);
    if (const QString why = not_regular_reason(path); !why.isEmpty())
        return fail(QStringLiteral("%1（%2）").arg(why, path));
    ReadOnlyDb con;
    // immutable: no lock, no journal or -wal/-shm file is made beside it.
    const QByteArray uri = QUrl::fromLocalFile(fi.canonicalFilePath()).toEncoded() + "?mode=ro&immutable=1";
    int rc = sqlite3_open_v2(uri.constData(), &con.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    QSet<QString> tables;
    if (rc == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        // SQLite reads the file lazily, so a file that is no database usually passes the open and
        // is found out by this first query.
        rc = sqlite3_prepare_v2(con.db, "SELECT name FROM sqlite_master WHERE type='table'", -1, &st, nullptr);
        if (rc == SQLITE_OK) {
            while ((rc = sqlite3_step(st)) == SQLITE_ROW)
                tables.insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))));
            // SQLITE_DONE is the normal end of the rows; it is turned into SQLITE_OK so that the
            // single check below sees only real errors.
            if (rc == SQLITE_DONE) rc = SQLITE_OK;
        }
        sqlite3_finalize(st);
    }
    if (rc != SQLITE_OK) return fail(sql_error(con.db, rc));
    // All three are read before any tab changes: a failure leaves them as they were.
    const std::array<std::tuple<QTableWidget*, QString, const Cols*>, 3> parts{
        {{pat_table, QStringLiteral("pat_sheet"), &pat_cols()},
         {rule_table, QStringLiteral("tekiyo_rule"), &tekiyo_cols()},
         {comp_table, QStringLiteral("pat_compound_rule"), &comp_cols()}}};
    std::array<Grid, 3> grids;
    try {
        // A table the file does not have is no error; its grid stays empty and its tab shows 0.
        for (size_t i = 0; i < parts.size(); ++i)
            if (tables.contains(std::get<1>(parts[i]))) grids[i] = read_table(con.db, std::get<1>(parts[i]), *std::get<2>(parts[i]));
    } catch (const std::exception& e) {
        return fail(QString::fromUtf8(e.what()));
    }
    std::array<int, 3> counts{};
    for (size_t i = 0; i < parts.size(); ++i) {
        QTableWidget* t = std::get<0>(parts[i]);
        const Cols& cols = *std::get<2>(parts[i]);
        t->setRowCount(0);
        t->setRowCount(int(grids[i].size()));
        for (int r = 0; r < grids[i].size(); ++r)
            for (int c = 0; c < cols.size(); ++c) {
                const Cell& cell = grids[i][r][c];
                // A cut value skips _fmt, because JSON broken off after 500 characters would not
                // parse. A text of 501 characters shows its first 500 and the ellipsis, even in a
                // _json column.
                const QString text = cell.cut ? cell.value.toString() + QStringLiteral("…") : _fmt(cols[c].first, cell.value);
                t->setItem(r, c, new QTableWidgetItem(text));
            }
        t->resizeColumnsToContents();
        counts[i] = int(grids[i].size());
    }
    info->setText(QStringLiteral("%1　— 変換設定 %2件／摘要ルール %3件／複合ルール %4件").arg(path).arg(counts[0]).arg(counts[1]).arg(counts[2]));
    tabs->setTabText(0, QStringLiteral("変換設定（パターン）%1").arg(counts[0]));
    tabs->setTabText(1, QStringLiteral("摘要→科目ルール %1").arg(counts[1]));
    tabs->setTabText(2, QStringLiteral("複合仕訳ルール %1").arg(counts[2]));
}

}  // namespace orvane
