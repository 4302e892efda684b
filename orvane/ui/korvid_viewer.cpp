#include "orvane/ui/korvid_viewer.h"

#include "orvane/platform/json_util.h"
#include "orvane/platform/prompts.h"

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
#include <sqlite3.h>

namespace orvane {

namespace {

using Cols = QList<QPair<QString, QString>>;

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

QTableWidget* table_for(const Cols& cols) {
    auto* t = new QTableWidget(0, int(cols.size()));
    QStringList h;
    for (const auto& c : cols) h << c.second;
    t->setHorizontalHeaderLabels(h);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->verticalHeader()->setVisible(false);
    return t;
}

// A read-only connection that never creates the file (C17).
struct ReadOnlyDb {
    sqlite3* db = nullptr;
    ~ReadOnlyDb() {
        if (db) sqlite3_close(db);
    }
};

QString sql_error(sqlite3* db, int rc) { return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc)); }

}  // namespace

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
    if (column == QLatin1String("enabled")) {
        const QString t = none ? QString() : value.toString();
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
    if (!db_path.isEmpty()) load(db_path);
}

void KorvidViewerDialog::load(const QString& path) {
    ReadOnlyDb con;
    const QByteArray uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded() + "?mode=ro";
    int rc = sqlite3_open_v2(uri.constData(), &con.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    QSet<QString> tables;
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(con.db, 5000);
        sqlite3_stmt* st = nullptr;
        rc = sqlite3_prepare_v2(con.db, "SELECT name FROM sqlite_master WHERE type='table'", -1, &st, nullptr);
        if (rc == SQLITE_OK) {
            while ((rc = sqlite3_step(st)) == SQLITE_ROW)
                tables.insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))));
            if (rc == SQLITE_DONE) rc = SQLITE_OK;
        }
        sqlite3_finalize(st);
    }
    if (rc != SQLITE_OK) {
        info->setText(QStringLiteral("読み込み失敗: %1").arg(sql_error(con.db, rc)));
        return;
    }
    auto fill = [&](QTableWidget* t, const QString& table, const Cols& cols) {
        t->setRowCount(0);
        if (!tables.contains(table)) return 0;
        sqlite3_stmt* st = nullptr;
        // The table name is one of three constants.
        const QByteArray sql = "SELECT * FROM " + table.toUtf8();
        if (sqlite3_prepare_v2(con.db, sql.constData(), -1, &st, nullptr) != SQLITE_OK) {
            const QString e = sql_error(con.db, 0);
            sqlite3_finalize(st);
            throw std::runtime_error(e.toStdString());
        }
        QHash<QString, int> index;
        for (int i = 0; i < sqlite3_column_count(st); ++i) index.insert(QString::fromUtf8(sqlite3_column_name(st, i)), i);
        int n = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            t->insertRow(n);
            for (int c = 0; c < cols.size(); ++c) {
                QVariant v;
                const int i = index.value(cols[c].first, -1);
                if (i >= 0 && sqlite3_column_type(st, i) != SQLITE_NULL)
                    v = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
                t->setItem(n, c, new QTableWidgetItem(_fmt(cols[c].first, v)));
            }
            ++n;
        }
        sqlite3_finalize(st);
        t->resizeColumnsToContents();
        return n;
    };
    const int np = fill(pat_table, QStringLiteral("pat_sheet"), pat_cols());
    const int nr = fill(rule_table, QStringLiteral("tekiyo_rule"), tekiyo_cols());
    const int nc = fill(comp_table, QStringLiteral("pat_compound_rule"), comp_cols());
    info->setText(QStringLiteral("%1　— 変換設定 %2件／摘要ルール %3件／複合ルール %4件").arg(path).arg(np).arg(nr).arg(nc));
    tabs->setTabText(0, QStringLiteral("変換設定（パターン）%1").arg(np));
    tabs->setTabText(1, QStringLiteral("摘要→科目ルール %1").arg(nr));
    tabs->setTabText(2, QStringLiteral("複合仕訳ルール %1").arg(nc));
}

}  // namespace orvane
