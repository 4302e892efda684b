/*
 * Refuses saves from screens whose rows have changed since they were loaded, and words the
 * messages for it. screen_write runs the whole sequence in one transaction, with expect comparing
 * stored counts to the loaded ones and throwing StaleEdit on a mismatch. The table name passed in
 * picks both the rows to check and the noun used in the Japanese text.
 */
#include "orvane/core/change_count.h"

#include "orvane/core/export_unit.h"

#include <QStringList>
#include <cstring>

namespace orvane {

StaleEdit::StaleEdit(const QString& t, int c, int g)
    : std::runtime_error(t.toStdString()), text(t), changed(c), gone(g) {}

namespace change_count {

namespace {

struct Noun {
    const char* table;
    const char* noun;
};

// Also the list of tables whose names may enter SQL text, through known and checked. A new counted
// table needs an entry here, or expect and current throw for it.
const Noun kNouns[] = {
    {"receipt", "領収書"},         {"bank_statement", "明細"}, {"cc_statement", "明細"},
    {"salary_statement", "給与明細"}, {"invoice", "請求書"},    {"conv_shiwake", "仕訳"},
};

// Falls back to a general word for an unlisted table instead of throwing, unlike checked.
QString noun_of(const char* table) {
    for (const Noun& n : kNouns)
        if (std::strcmp(n.table, table) == 0) return QString::fromUtf8(n.noun);
    return QStringLiteral("データ");
}

bool known(const char* table) {
    for (const Noun& n : kNouns)
        if (std::strcmp(n.table, table) == 0) return true;
    return false;
}

const char* checked(const char* table) {
    // The name goes into SQL text: only the counted tables.
    if (!known(table)) throw std::invalid_argument("change_count: table without a change count");
    return table;
}

}  // namespace

QString stale_text(const char* table, int of, int changed, int gone) {
    const QString noun = noun_of(table);
    const QString tail = QStringLiteral("\nこの画面での変更は保存していません。最新の内容を読み込み直しました。");
    if (of <= 1) {
        if (gone > 0)
            return QStringLiteral("この%1は、この画面で開いた後に別の画面（別のPCを含む）で削除されたか、"
                                  "弥生CSVに書き出されて一覧から外れています。")
                       .arg(noun) +
                   tail;
        return QStringLiteral("この%1は、この画面で開いた後に別の画面（別のPCを含む）で変更または書き出しされています。")
                   .arg(noun) +
               tail;
    }
    // With 5 rows selected, 2 changed and 1 gone, both parts appear, joined by a full stop; a
    // count of zero drops its part.
    QStringList parts;
    if (changed > 0)
        parts << QStringLiteral("%1件は別の画面（別のPCを含む）で変更または書き出しされています").arg(changed);
    if (gone > 0)
        parts << QStringLiteral("%1件は別の画面（別のPCを含む）で削除されたか、弥生CSVに書き出されて一覧から外れています")
                     .arg(gone);
    return QStringLiteral("選択した%1 %2件のうち、").arg(noun).arg(of) + parts.join(QStringLiteral("。")) +
           QStringLiteral("（この画面で開いた後の変更です）。\nどの%1も保存していません。最新の内容を読み込み直しました。")
               .arg(noun);
}

QString written_edit_question(const char* table, int n) {
    const QString noun = noun_of(table);
    const QString head = n <= 1 ? QStringLiteral("この%1は弥生CSVに書き出し済みです。").arg(noun)
                                : QStringLiteral("変更する%1のうち %2件は弥生CSVに書き出し済みです。").arg(noun).arg(n);
    return head + QStringLiteral("\n変更しても、書き出したファイルと電子帳簿保存の記録は書き出した時の内容のままです"
                                 "（この変更は反映されません）。%1は書き出し済みのまま残ります。\n変更しますか？")
                      .arg(noun);
}

// Loaded counts 3, 3, 3 against stored 3, 4 and a missing row give changed 1 and gone 1 out of 3.
// The loop goes through all rows before throwing, so the message carries full totals. A NULL count
// reads as 0 and matches a row loaded with 0.
void expect(sql::Database& con, const char* table, const QList<Loaded>& rows) {
    if (rows.isEmpty()) return;
    sql::Statement st = con.prepare(
        QStringLiteral("SELECT COALESCE(change_count, 0) FROM %1 WHERE id = ?").arg(QLatin1String(checked(table))));
    int changed = 0, gone = 0;
    for (const Loaded& r : rows) {
        st.reset();
        st.bind(1, r.id);
        if (!st.step()) ++gone;
        else if (st.integer(0) != r.count) ++changed;
    }
    if (changed + gone > 0)
        throw StaleEdit(stale_text(table, int(rows.size()), changed, gone), changed, gone);
}

void screen_write(sql::Database& con, const char* table, const char* export_kind, const QList<Loaded>& loaded,
                  const std::function<void(sql::Database&)>& write) {
    // The count check and the write must share this transaction; otherwise another PC could change
    // a row between them. An exception from any step skips the commit.
    sql::Transaction tx(con, true);
    refuse_edit_during_export(con, export_kind);
    expect(con, table, loaded);
    write(con);
    tx.commit();
}

void expect(sql::Database& con, const char* table, qint64 id, qint64 loaded) {
    expect(con, table, QList<Loaded>{{id, loaded}});
}

// Returns 0 both for a row whose count is zero or NULL and for an id that has no row, so it cannot
// serve as an existence test.
qint64 current(sql::Database& con, const char* table, qint64 id) {
    return con
        .scalar(QStringLiteral("SELECT COALESCE(change_count, 0) FROM %1 WHERE id = ?").arg(QLatin1String(checked(table))),
                {id})
        .toLongLong();
}

}  // namespace change_count

}  // namespace orvane
