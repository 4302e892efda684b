#pragma once
// Damaged copies of the real Access file beside the project (../shared/
// fixtures/jet/nwind.mdb), for the readers of every entry point; and what a
// client database holds, to see that a refused read changed nothing.
#include "orvane/platform/jet.h"
#include "orvane/platform/sqlite_db.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

namespace orvane::test {

inline QString nwind_path() { return QStringLiteral(ORVANE_SOURCE_DIR "/../shared/fixtures/jet/nwind.mdb"); }

struct DamagedFile {
    const char* what;
    QString path;
    // The file's readable tables are the readers' own (a renamed copy of a
    // real file): a reader gets as far as reading them.
    bool renamed = false;
};

namespace damaged_detail {

// Renames a table in the catalog: its first name in the file (UTF-16) is the
// catalog's; the new name has as many characters.
inline void rename_table(QByteArray& bytes, const QString& from, const QString& to) {
    const QByteArray f(reinterpret_cast<const char*>(from.utf16()), from.size() * 2);
    const QByteArray t(reinterpret_cast<const char*>(to.utf16()), to.size() * 2);
    const qsizetype at = bytes.indexOf(f);
    ASSERT_GE(at, 0) << from.toStdString();
    ASSERT_EQ(f.size(), t.size());
    bytes.replace(at, t.size(), t);
}

// The table definition page (Jet 4: 4096 bytes, type 2, rows at 16) of the
// table with this many rows.
inline qsizetype tdef_page(const QByteArray& bytes, quint32 rows) {
    for (qsizetype p = 0; p + 4096 <= bytes.size(); p += 4096)
        if (bytes[p] == 2 && bytes[p + 1] == 1 && qFromLittleEndian<quint32>(bytes.constData() + p + 16) == rows) return p;
    return -1;
}

inline QString write(const QString& dir, const QString& name, const QByteArray& bytes) {
    const QString p = QDir(dir).filePath(name);
    QFile f(p);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return {};
    return p;
}

}  // namespace damaged_detail

// The copies, written into `dir`; empty when nwind.mdb is not beside the
// project. Customers, Products and Categories are renamed in the catalog to
// KanjoData, HojoData and mst_config, so the Yayoi and Korvid readers take
// the file for one of theirs; each damaged copy is made from that file.
inline QList<DamagedFile> damaged_jet_files(const QString& dir) {
    using namespace damaged_detail;
    QFile src(nwind_path());
    if (!src.open(QIODevice::ReadOnly)) return {};
    QDir().mkpath(dir);
    const QByteArray original = src.readAll();
    QByteArray base = original;
    rename_table(base, QStringLiteral("Customers"), QStringLiteral("KanjoData"));
    rename_table(base, QStringLiteral("Products"), QStringLiteral("HojoData"));
    rename_table(base, QStringLiteral("Categories"), QStringLiteral("mst_kamoku"));
    rename_table(base, QStringLiteral("Employees"), QStringLiteral("conv_main"));
    const qsizetype tdef = tdef_page(base, 91);  // KanjoData (Customers: 91 rows)
    const qsizetype tdef_conv = tdef_page(base, 9);  // conv_main (Employees: 9 rows)
    EXPECT_GT(tdef, 0);
    EXPECT_GT(tdef_conv, 0);
    QByteArray columns = base;
    // Two bytes each: the table definitions claim 65,535 columns.
    for (qsizetype p : {tdef, tdef_conv}) {
        columns[p + 45] = char(0xFF);
        columns[p + 46] = char(0xFF);
    }
    return {
        {"an Access file of another kind", write(dir, "other.mdb", original), false},
        {"renamed tables", write(dir, "renamed.KD26", base), true},
        // KanjoData's first rows are there, the rest is cut off: mdb-export ends well.
        {"cut off inside KanjoData", write(dir, "short.KD26", base.left(241664)), true},
        {"cut off at KanjoData's definition", write(dir, "cut_tdef.KD26", base.left(tdef)), true},
        // libmdb and the programs run on and on over the missing tail.
        {"cut off near its end", write(dir, "tail.KD26", base.left(1100000)), true},
        {"two bytes of a table definition changed", write(dir, "columns.KD26", columns), true},
        {"empty", write(dir, "empty.KD26", {}), false},
        {"not an Access file", write(dir, "text.KD26", "これは Access のファイルではありません\n"), false},
    };
}

// Every table's rows in a fixed order, as text.
inline QString db_dump(const QString& path) {
    sql::Database con = sql::Database::open(path, sql::OpenMode::ReadOnly);
    QString out;
    for (const auto& t : con.query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"))) {
        const QString name = t.first().toString();
        out += QStringLiteral("[%1]\n").arg(name);
        for (const auto& r : con.query(QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(name))) {
            QStringList cells;
            for (auto it = r.cbegin(); it != r.cend(); ++it) cells << it.key() + '=' + it.value().toString();
            out += cells.join(QLatin1Char('|')) + '\n';
        }
    }
    return out;
}

// PATH without the mdbtools programs (or with them, as it was) while alive;
// the readers' time-outs short, so that a read that never ends costs seconds.
class ReaderScope {
public:
    explicit ReaderScope(bool programs) : old_path_(qgetenv("PATH")) {
        if (!programs) qputenv("PATH", empty_.path().toLocal8Bit());
        jet::ReaderLimits::export_timeout_ms = 2000;
        jet::ReaderLimits::tables_timeout_ms = 2000;
    }
    ~ReaderScope() {
        qputenv("PATH", old_path_);
        jet::ReaderLimits::export_timeout_ms = 30000;
        jet::ReaderLimits::tables_timeout_ms = 10000;
    }
    ReaderScope(const ReaderScope&) = delete;
    ReaderScope& operator=(const ReaderScope&) = delete;

private:
    QByteArray old_path_;
    QTemporaryDir empty_;
};

}  // namespace orvane::test
