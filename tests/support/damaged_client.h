#pragma once
// A client file damaged as a failed copy or sync leaves it: one page in the
// middle of a table zeroed, the file's header and schema intact.
#include "orvane/platform/sqlite_db.h"

#include <QFile>
#include <QString>
#include <gtest/gtest.h>

namespace orvane::test {

// Fills the receipt table over some pages, then zeroes the page before the
// last (a leaf of that table).
inline void zero_a_page(const QString& db_path) {
    {
        sql::Database con = sql::Database::open(db_path);
        sql::Transaction tx(con, true);
        for (int i = 0; i < 400; ++i)
            con.execute("INSERT INTO receipt (status, shop_name, amount) VALUES ('confirmed', ?, 1100)",
                        {QString("店%1 ").arg(i).repeated(8)});
        tx.commit();
    }
    sql::Database con = sql::Database::open(db_path);
    const qint64 page = con.scalar("PRAGMA page_size").toLongLong();
    const qint64 pages = con.scalar("PRAGMA page_count").toLongLong();
    con.close();
    QFile f(db_path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek((pages - 2) * page));
    ASSERT_EQ(f.write(QByteArray(int(page), '\0')), page);

}

}  // namespace orvane::test
