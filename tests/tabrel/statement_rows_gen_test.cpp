// Generated statements at the edges of the statement road: months that begin
// on the fiscal year's first day or end on its last, their dates written
// without a year (with no dated row before them, or some), identical rows of
// one day, files of one account or of two with rules that book a row to
// another own sub-account, with a balance column or without. What holds for
// each:
//   - every row is booked once, on its own date, by its own amount, and
//     nothing is counted as left out;
//   - the row's own side carries the row's own account; a rule naming another
//     own sub-account (定期) keeps it; each sub-account moves by the rows;
//   - stored, deleting some lines before they are written gives back their
//     keys only: the same file again brings in exactly those, and the books
//     hold every row once;
//   - with a balance, the month downloaded again newest first with one
//     description rewritten by the bank is found whole.
// A failing case names its seed: ORVANE_GEN_SEED=<seed> runs that case
// alone; ORVANE_GEN_CASES=<n> runs n cases instead of the usual number.
#include "orvane/core/db.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/tabrel/excel_importer.h"
#include "orvane/tabrel/excel_importer_worker.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "tests/support/seeded.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

using orvane::Cell;
using orvane::Row;
using tabrel::ExcelImporter;
using tabrel::ImportPattern;
using tabrel::ImportResult;
using tabrel::PatternMap;
using tabrel::ShiwakeLine;
using tabrel::TekiyoRule;

namespace {

constexpr quint64 kFirstSeed = 8400;
constexpr quint64 kDefaultCases = 200;

using orvane::test::env_number;

QString U(const char* s) { return QString::fromUtf8(s); }
const QString kBank = QStringLiteral("普通預金");
const QString kTime = QStringLiteral("定期");

using orvane::test::Rng;

struct GenRow {
    QDate date;
    QString date_text;
    qint64 in = 0, out = 0;
    QString desc;
    int account = 0;  // 0 or 1 in a file of two
    qint64 balance = 0;
    qint64 amount() const { return in - out; }
};

struct Case {
    quint64 seed = 0;
    QDate first, last;
    bool at_first = true;   // the month begins on the year's first day (else ends on its last)
    bool two = false;       // two accounts in the file
    bool balances = false;  // a balance column
    std::vector<GenRow> rows;
    QStringList hojo = {U("みどり")};  // the own sub-account of each account

    QString name() const {
        return QStringLiteral("seed %1: year %2…%3, %4, %5, %6, %7 rows\n  replay: ORVANE_GEN_SEED=%1 test_tabrel "
                              "--gtest_filter=StatementRowsGen.*")
            .arg(seed)
            .arg(first.toString(Qt::ISODate), last.toString(Qt::ISODate),
                 at_first ? QStringLiteral("from its first day") : QStringLiteral("to its last day"),
                 two ? QStringLiteral("two accounts") : QStringLiteral("one account"),
                 balances ? QStringLiteral("with balances") : QStringLiteral("without balances"))
            .arg(rows.size());
    }
};

// A month and day as banks write them without a year.
QString yearless(Rng& rng, const QDate& d) {
    auto wide = [](QString s) {
        for (QChar& c : s)
            if (c >= u'0' && c <= u'9') c = QChar(u'０' + (c.unicode() - u'0'));
        return s;
    };
    switch (rng.below(4)) {
    case 0: return QStringLiteral("%1月%2日").arg(d.month()).arg(d.day());
    case 1: return QStringLiteral("%1/%2").arg(d.month()).arg(d.day());
    case 2: return wide(QStringLiteral("%1月%2日").arg(d.month()).arg(d.day()));
    default: return QStringLiteral("%1 月 %2 日").arg(d.month()).arg(d.day());
    }
}

Case make_case(quint64 seed) {
    Rng rng(seed);
    Case c;
    c.seed = seed;
    c.first = QDate(rng.between(2015, 2029), std::vector<int>{1, 4, 7, 10}[size_t(rng.below(4))], 1);
    c.last = c.first.addYears(1).addDays(-1);
    c.at_first = rng.chance(50);
    c.two = rng.chance(50);
    c.balances = rng.chance(50);
    if (c.two) c.hojo = {U("本店"), U("渋谷")};
    const bool all_yearless = rng.chance(40);
    // Dates within two months of the year's first or last day, in order.
    const int n = rng.between(3, 24);
    std::vector<QDate> dates;
    QDate d = c.at_first ? c.first : c.last;
    for (int i = 0; i < n; ++i) {
        dates.push_back(d);
        d = c.at_first ? d.addDays(rng.below(4)) : d.addDays(-rng.below(4));
    }
    std::sort(dates.begin(), dates.end());
    const std::vector<QString> deposits = {U("ﾌﾘｺﾐ ﾀﾅｶ"), U("ﾘｿｸ"), U("ｶ)ﾐﾄﾞﾘ ﾌﾘｺﾐ")};
    const std::vector<QString> withdrawals = {U("ｺﾝﾋﾞﾆ"), U("ﾃｲｷ ﾌﾘｶｴ"), U("ﾃｽｳﾘｮｳ"), U("ATM ｼﾊﾗｲ"), U("ﾃﾞﾝｷﾀﾞｲ")};
    qint64 balance[2] = {qint64(rng.between(100, 900)) * 1000, qint64(rng.between(100, 900)) * 1000};
    for (size_t i = 0; i < dates.size(); ++i) {
        GenRow r;
        r.date = dates[i];
        r.account = c.two ? rng.below(2) : 0;
        if (rng.chance(35)) {
            r.in = rng.between(1, 3000) * 100;
            r.desc = rng.pick(deposits);
        } else {
            r.desc = rng.pick(withdrawals);
            r.out = r.desc == U("ﾃｽｳﾘｮｳ") ? rng.pick(std::vector<qint64>{110, 220, 440, 660})
                                            : qint64(rng.between(1, 800)) * 100;
        }
        // An identical row (or two) of the same day: same amount, text and account.
        int copies = rng.chance(20) ? rng.between(2, 3) : 1;
        for (int k = 0; k < copies && c.rows.size() < 30; ++k) c.rows.push_back(r);
    }
    // The edge day is written without a year; the others with one, or not.
    for (size_t i = 0; i < c.rows.size(); ++i) {
        GenRow& r = c.rows[i];
        const bool edge = r.date == c.first || r.date == c.last;
        r.date_text = edge || all_yearless || rng.chance(40) ? yearless(rng, r.date) : r.date.toString("yyyy/MM/dd");
        balance[r.account] += r.amount();
        r.balance = balance[r.account];
    }
    return c;
}

QString file_text(const Case& c, const std::vector<GenRow>& rows) {
    QString t = U("日付,入金,出金,摘要");
    if (c.balances) t += U(",残高");
    if (c.two) t += U(",口座");
    t += u'\n';
    for (const GenRow& r : rows) {
        QStringList f = {r.date_text, r.in ? QString::number(r.in) : QString(), r.out ? QString::number(r.out) : QString(),
                         r.desc};
        if (c.balances) f << QString::number(r.balance);
        if (c.two) f << c.hojo[r.account];
        t += f.join(u',') + u'\n';
    }
    return t;
}

ImportPattern pattern_of(const Case& c) {
    ImportPattern p;
    p.name = QStringLiteral("生成 %1").arg(c.seed);
    p.abs_amount = false;
    p.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}};
    int col = 4;
    if (c.balances) p.col_map.insert(col++, "zandaka");
    p.nyukin_kari_kanjo = p.syukin_kasi_kanjo = kBank;
    p.nyukin_kasi_kanjo = U("仮受金");
    p.syukin_kari_kanjo = U("仮払金");
    if (c.two) {
        p.own_hojo_col = col;
        p.own_hojo_map = {{c.hojo[0], c.hojo[0]}, {c.hojo[1], c.hojo[1]}};
    } else {
        p.nyukin_kari_hojo = p.syukin_kasi_hojo = c.hojo[0];
    }
    return p;
}

QList<tabrel::RuleMap> rules() {
    TekiyoRule to_time;
    to_time.keywords = {U("ﾃｲｷ")};
    to_time.direction = U("syukin");
    to_time.kari_kanjo_name = kBank;
    to_time.kari_hojo_name = kTime;
    TekiyoRule fee;
    fee.keywords = {U("ﾃｽｳﾘｮｳ")};
    fee.kari_kanjo_name = U("支払手数料");
    return {to_time.to_dict(), fee.to_dict()};
}

// The cells of a row as the file's reader gives them.
Row row_of(const Case& c, const GenRow& r) {
    Row row = {Cell::text(r.date_text), r.in ? Cell::text(QString::number(r.in)) : Cell(),
               r.out ? Cell::text(QString::number(r.out)) : Cell(), Cell::text(r.desc)};
    if (c.balances) row.push_back(Cell::text(QString::number(r.balance)));
    if (c.two) row.push_back(Cell::text(c.hojo[r.account]));
    return row;
}

// What the lines of the statement did to each sub-account of 普通預金.
QHash<QString, qint64> moves(const QList<ShiwakeLine>& lines) {
    QHash<QString, qint64> m;
    for (const ShiwakeLine& l : lines) {
        if (l.kari_kanjo_name == kBank) m[l.kari_hojo_name] += qint64(l.kingaku);
        if (l.kasi_kanjo_name == kBank) m[l.kasi_hojo_name] -= qint64(l.kingaku);
    }
    m.removeIf([](const auto& e) { return e.value() == 0; });
    return m;
}

class StatementRowsGen : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        orvane::set_clock(&clock_);
        clock_.date = QDate(2031, 6, 1);  // after every generated day
        clock_.time = QDateTime(clock_.date, QTime(10, 0));
    }
    void TearDown() override {
        orvane::set_clock(nullptr);
        TestEnv::TearDown();
    }
    std::optional<ImportResult> import(const QString& db, const PatternMap& pm, qint64 pat, const QString& text,
                                       bool store) {
        const QString file = write_file(QStringLiteral("files/%1.csv").arg(++files_), orvane::cp932::encode(text));
        tabrel::ImportWorker worker(file, pm, db, pat);
        std::optional<ImportResult> result;
        QObject::connect(&worker, &tabrel::ImportWorker::finished, [&](const ImportResult& r) { result = r; });
        worker.run();
        if (result && store) {
            ImportResult kept = *result;
            tabrel::drop_duplicates(kept);
            tabrel::ImportSaver(db).save(kept, pat);
        }
        return result;
    }
    void run_case(const Case& c);
    orvane::test::FixedClock clock_;
    int files_ = 0;
};

void StatementRowsGen::run_case(const Case& c) {
    Rng rng(c.seed ^ 0x2545F4914F6CDD1Dull);
    ImportPattern p = pattern_of(c);
    PatternMap pm = tabrel::to_pattern_map(p);
    pm.fiscal_first = c.first;
    pm.fiscal_last = c.last;
    pm.backslash_yen = true;
    pm.tekiyo_rules = rules();

    // The rows through the engine.
    {
        ExcelImporter imp(pm);
        tabrel::Rows rows;
        Row header;
        for (const QString& h : file_text(c, {}).trimmed().split(u',')) header.push_back(Cell::text(h));
        rows.push_back(header);
        for (const GenRow& r : c.rows) rows.push_back(row_of(c, r));
        const QList<ShiwakeLine> lines = imp.apply_pattern(rows);
        EXPECT_EQ(imp.left_out(), tabrel::LeftOut{});
        ASSERT_EQ(lines.size(), qsizetype(c.rows.size())) << file_text(c, c.rows).toStdString();
        QHash<QString, qint64> want;
        for (size_t i = 0; i < c.rows.size(); ++i) {
            const GenRow& r = c.rows[i];
            const ShiwakeLine& l = lines[qsizetype(i)];
            SCOPED_TRACE(QStringLiteral("row %1: %2 %3").arg(i + 1).arg(r.date_text, r.desc).toStdString());
            EXPECT_EQ(l.shi_date, r.date);
            EXPECT_EQ(qint64(l.kingaku), std::llabs(r.amount()));
            const QString own = c.hojo[r.account];
            // The row's own side.
            if (r.in) EXPECT_EQ(l.kari_kanjo_name + u'/' + l.kari_hojo_name, kBank + u'/' + own);
            else EXPECT_EQ(l.kasi_kanjo_name + u'/' + l.kasi_hojo_name, kBank + u'/' + own);
            // Its counterpart, by the rules.
            if (r.desc.startsWith(U("ﾃｲｷ"))) {
                EXPECT_EQ(l.kari_kanjo_name + u'/' + l.kari_hojo_name, kBank + u'/' + kTime);
                want[kTime] += r.out;
            } else if (r.desc == U("ﾃｽｳﾘｮｳ")) {
                EXPECT_EQ(l.kari_kanjo_name, U("支払手数料"));
            }
            want[own] += r.amount();
        }
        want.removeIf([](const auto& e) { return e.value() == 0; });
        EXPECT_EQ(moves(lines), want);
    }
    if (::testing::Test::HasFailure()) return;

    // Stored, some lines deleted before they were written, the same file again.
    const QString db = path(QStringLiteral("clients/%1.db").arg(c.seed));
    orvane::init_db(db).close();
    p.id = tabrel::PatternRepository(db).save(p);
    pm.pattern.id = p.id;
    const QString text = file_text(c, c.rows);
    const std::optional<ImportResult> first = import(db, pm, p.id, text, true);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->dup_count, 0);
    EXPECT_EQ(first->shiwake_lines.size(), qsizetype(c.rows.size()));
    auto stored_rows = [&] {
        QStringList out;
        for (const auto& m : orvane::sql::Database::open(db).query("SELECT shi_date, kingaku FROM conv_shiwake"))
            out << m["shi_date"].toString() + u' ' + QString::number(qint64(m["kingaku"].toDouble()));
        out.sort();
        return out;
    };
    QStringList want_rows;
    for (const GenRow& r : c.rows) want_rows << r.date.toString("yyyy/MM/dd") + u' ' + QString::number(std::llabs(r.amount()));
    want_rows.sort();
    EXPECT_EQ(stored_rows(), want_rows);

    if (!c.balances) {
        QList<qint64> ids;
        for (const auto& m : orvane::sql::Database::open(db).query("SELECT id FROM conv_shiwake ORDER BY id"))
            ids << m["id"].toLongLong();
        QList<qint64> gone;
        for (const qint64 id : ids)
            if (rng.chance(30)) gone << id;
        {
            orvane::sql::Database con = orvane::sql::Database::open(db);
            orvane::sql::Transaction tx(con);
            tabrel::forget_duplicate_keys(con, gone);
            for (const qint64 id : gone) con.execute("DELETE FROM conv_shiwake WHERE id = ?", {id});
            tx.commit();
        }
        const std::optional<ImportResult> again = import(db, pm, p.id, text, true);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->dup_count, qint64(c.rows.size()) - gone.size()) << gone.size() << " deleted";
        EXPECT_EQ(stored_rows(), want_rows);
        return;
    }
    // Downloaded again newest first, one description rewritten by the bank.
    std::vector<GenRow> again_rows(c.rows.rbegin(), c.rows.rend());
    GenRow& changed = again_rows[size_t(rng.below(int(again_rows.size())))];
    changed.desc = changed.desc + U(" ｼﾃﾝ");
    const std::optional<ImportResult> again = import(db, pm, p.id, file_text(c, again_rows), false);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->dup_count, qint64(c.rows.size()));
}

TEST_F(StatementRowsGen, EveryRowOnceOnItsDayAndAccountAndFoundAgain) {
    std::vector<quint64> seeds;
    if (qEnvironmentVariableIsSet("ORVANE_GEN_SEED")) {
        seeds.push_back(env_number("ORVANE_GEN_SEED", kFirstSeed));
    } else {
        const quint64 n = env_number("ORVANE_GEN_CASES", kDefaultCases);
        for (quint64 i = 0; i < n; ++i) seeds.push_back(kFirstSeed + i);
    }
    QDir().mkpath(path("clients"));
    QDir().mkpath(path("files"));
    int twins = 0, two = 0, edge_first = 0;
    for (const quint64 seed : seeds) {
        const Case c = make_case(seed);
        SCOPED_TRACE(c.name().toStdString());
        run_case(c);
        if (::testing::Test::HasFailure()) break;  // the first failing seed names the case
        for (size_t i = 1; i < c.rows.size(); ++i)
            if (c.rows[i].date == c.rows[i - 1].date && c.rows[i].desc == c.rows[i - 1].desc &&
                c.rows[i].amount() == c.rows[i - 1].amount())
                ++twins;
        two += c.two;
        edge_first += c.at_first;
    }
    if (seeds.size() >= kDefaultCases && !::testing::Test::HasFailure()) {
        EXPECT_GT(twins, 20);
        EXPECT_GT(two, 50);
        EXPECT_GT(edge_first, 50);
    }
}

}  // namespace
