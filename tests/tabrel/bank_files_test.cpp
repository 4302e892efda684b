// Statement files as banks write them: the cell forms of their amounts and
// dates, the real download layouts beside the project, months built in each
// of those layouts, one file of two accounts and a month downloaded again in
// which the bank rewrote an old row's description.
#include "orvane/core/client_settings.h"
#include "orvane/core/db.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/conv_shiwake.h"
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/tabrel/excel_importer.h"
#include "orvane/tabrel/excel_importer_worker.h"
#include "orvane/tabrel/sample_reader.h"
#include "orvane/tabrel/statement_header.h"
#include "orvane/tool/excel_pattern_edit_dialog.h"
#include "orvane/tool/excel_pattern_wizard.h"
#include "orvane/workspace/excel_import_pattern_dialog.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "orvane/workspace/own_account_column.h"
#include "tests/support/statement_import.h"
#include "tests/support/test_env.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QHeaderView>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

using orvane::Cell;
using orvane::Row;
using tabrel::ImportPattern;
using tabrel::ImportResult;
using tabrel::PatternMap;
using tabrel::ShiwakeLine;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }
Cell T(const char* s) { return Cell::text(U(s)); }

const QString kBank = QStringLiteral("普通預金");

QString bank_fixture(const char* name) {
    return QStringLiteral(ORVANE_SOURCE_DIR "/../shared/fixtures/banks/") + QString::fromUtf8(name);
}

// ---- cell forms ------------------------------------------------------------------

TEST(BankCellForms, AmountsInEveryFormBanksWrite) {
    const struct {
        const char* text;
        bool cp932;  // the file is in code page 932
        std::optional<double> want;
    } cases[] = {
        // the forms alone
        {"\\7,000", true, 7000},
        {"\\7,000", false, std::nullopt},  // a backslash of a UTF-8 file is no yen sign
        {"▲1,000", false, -1000},
        {"△1,000", false, -1000},
        {"(1,000)", false, -1000},
        {"（1,000）", false, -1000},
        {"1,000-", false, -1000},
        {"1,000円", false, 1000},
        {"￥1,000", false, 1000},
        {"¥1,000", false, 1000},
        {"１，０００", false, 1000},
        {"－１，０００", false, -1000},
        {"−1,000", false, -1000},
        {"１０００．５", false, 1000.5},
        // two at once
        {"▲\\1,000", true, -1000},
        {"\\-7,000", true, -7000},
        {"△￥1,000", false, -1000},
        {"(1,000円)", false, -1000},
        {"▲１，０００", false, -1000},
        {"１，０００円", false, 1000},
        {"(￥1,000)", false, -1000},
        {"1,000円-", false, std::nullopt},
        // still no amount
        {"abc", false, std::nullopt},
        {"-(500)", false, std::nullopt},
        {"▲-500", false, std::nullopt},
        {"(500)-", false, std::nullopt},
        {"1.2.3", false, std::nullopt},
        {"7,000\\", true, std::nullopt},
        {"▲", false, std::nullopt},
        {"()", false, std::nullopt},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<double> got = tabrel::read_amount(T(c.text), c.cp932);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(tabrel::parse_amount(U(c.text), c.cp932), c.want.value_or(0.0));
    }
}

TEST(BankCellForms, DatesWithoutAYearAndExcelDayNumbers) {
    const QDate april(2025, 4, 1), march(2026, 3, 31);
    const struct {
        Cell cell;
        QDate near;  // a date of the statement with its year
        QDate first, last;
        QDate want;
    } cases[] = {
        {T("4月30日"), {}, april, march, QDate(2025, 4, 30)},
        {T("3月31日"), {}, april, march, QDate(2026, 3, 31)},
        {T("１月５日"), {}, april, march, QDate(2026, 1, 5)},
        {T("1/5"), {}, april, march, QDate(2026, 1, 5)},
        {T("12 月 1 日"), {}, april, march, QDate(2025, 12, 1)},
        // the statement's other dates say otherwise: nearest to them
        {T("1月5日"), QDate(2024, 12, 28), april, march, QDate(2025, 1, 5)},
        {T("12月30日"), QDate(2025, 1, 2), april, march, QDate(2024, 12, 30)},
        // a day the fiscal year does not have
        {T("2月29日"), {}, april, march, {}},
        {T("2月29日"), {}, QDate(2023, 4, 1), QDate(2024, 3, 31), QDate(2024, 2, 29)},
        {T("4月31日"), {}, april, march, {}},
        {T("13/5"), {}, april, march, {}},
        // Excel's day numbers
        {T("45932"), {}, april, march, QDate(2025, 10, 2)},
        {Cell::integer(45932), {}, april, march, QDate(2025, 10, 2)},
        {Cell::real(45302.75), {}, april, march, QDate(2024, 1, 11)},
        {T("12345"), {}, april, march, {}},  // 1933: no statement's day
        {Cell::integer(99999), {}, april, march, {}},
        // what was read before still reads so
        {T("2025/04/01"), {}, april, march, QDate(2025, 4, 1)},
        {Cell::integer(20250401), {}, april, march, QDate(2025, 4, 1)},
        {T("R7.4.1"), {}, april, march, QDate(2025, 4, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell.to_text().toStdString());
        tabrel::DateContext ctx;
        ctx.fiscal_first = c.first;
        ctx.fiscal_last = c.last;
        ctx.near = c.near;
        EXPECT_EQ(tabrel::read_statement_date(c.cell, ctx).value_or(QDate()), c.want);
    }
}

// A bank pattern over 日付, 入金, 出金, 摘要, 残高, as the wizard saves it.
PatternMap bank_pattern(bool cp932) {
    PatternMap pm;
    pm.pattern.header_rows = 0;
    pm.pattern.abs_amount = false;
    pm.pattern.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}, {4, "zandaka"}};
    pm.pattern.nyukin_kari_kanjo = pm.pattern.syukin_kasi_kanjo = kBank;
    pm.pattern.nyukin_kasi_kanjo = U("仮受金");
    pm.pattern.syukin_kari_kanjo = U("仮払金");
    pm.backslash_yen = cp932;
    pm.fiscal_first = QDate(2025, 4, 1);
    pm.fiscal_last = QDate(2026, 3, 31);
    return pm;
}

// What the bank's lines move it by: its debits less its credits.
qint64 bank_moves(const QList<ShiwakeLine>& lines) {
    qint64 m = 0;
    for (const ShiwakeLine& l : lines) {
        if (l.kari_kanjo_name == kBank) m += qint64(l.kingaku);
        if (l.kasi_kanjo_name == kBank) m -= qint64(l.kingaku);
    }
    return m;
}

// Each cell form alone and two at once in one row: every row is booked with
// its date and amount, or counted once with its first reason.
TEST(BankCellForms, EachRowBookedOrCountedOnce) {
    const struct {
        const char* name;
        Row row;
        qint64 moves;   // the bank's movement
        QDate date;     // of the row's lines
        tabrel::LeftOut left;
    } cases[] = {
        {"yen sign of code page 932", {T("2025/4/30"), T("\\7,000"), {}, T("ｳｳ")}, 7000, QDate(2025, 4, 30), {}},
        {"date without a year", {T("4月30日"), T("7000"), {}, T("ｳｳ")}, 7000, QDate(2025, 4, 30), {}},
        {"Excel day number", {Cell::integer(45932), {}, T("500"), T("x")}, -500, QDate(2025, 10, 2), {}},
        {"triangle", {T("2025/5/1"), {}, T("△1,000"), T("x")}, -1000, QDate(2025, 5, 1), {}},
        {"bracket", {T("2025/5/1"), {}, T("(1,000)"), T("x")}, -1000, QDate(2025, 5, 1), {}},
        {"trailing minus", {T("2025/5/1"), {}, T("1,000-"), T("x")}, -1000, QDate(2025, 5, 1), {}},
        {"unit", {T("2025/5/1"), T("1,000円"), {}, T("x")}, 1000, QDate(2025, 5, 1), {}},
        {"full width", {T("2025/5/1"), T("１，０００"), {}, T("x")}, 1000, QDate(2025, 5, 1), {}},
        {"year-less date and yen sign", {T("4月30日"), {}, T("\\4,600"), T("NSS"), T("\\2,400")}, -4600,
         QDate(2025, 4, 30), {}},
        {"day number and unit", {T("45932"), T("1,000円"), {}, T("x")}, 1000, QDate(2025, 10, 2), {}},
        // a column of one sign gives amounts of its own direction
        {"both columns in two forms", {T("5/1"), T("(1,000)"), T("▲500"), T("x")}, 1000 - 500, QDate(2025, 5, 1), {}},
        // rows that cannot be booked: counted once, by the first reason
        {"no date, no amount", {T("ﾌﾒｲ"), T("abc"), {}, T("x")}, 0, {}, [] {
             tabrel::LeftOut l;
             l.undated = 1;
             return l;
         }()},
        {"no amount", {T("2025/5/1"), T("abc"), {}, T("x")}, 0, {}, [] {
             tabrel::LeftOut l;
             l.unread_amount = 1;
             return l;
         }()},
        {"no date", {T("ﾌﾒｲ"), T("1,000"), {}, T("x")}, 0, {}, [] {
             tabrel::LeftOut l;
             l.undated = 1;
             return l;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PatternMap pm = bank_pattern(true);
        tabrel::ExcelImporter imp(pm);
        const QList<ShiwakeLine> lines = imp.apply_pattern({c.row});
        EXPECT_EQ(bank_moves(lines), c.moves);
        for (const ShiwakeLine& l : lines) EXPECT_EQ(l.shi_date, c.date);
        EXPECT_EQ(imp.left_out(), c.left);
    }
}

// ---- whole files through the import --------------------------------------------------

class BankFiles : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        orvane::set_clock(&clock_);
    }
    void TearDown() override {
        orvane::set_clock(nullptr);
        TestEnv::TearDown();
    }

    // A client whose fiscal year starts in `month` of `year`.
    QString client(int year, int month = 1) {
        const QString db = named_client(QStringLiteral("c%1/client.db").arg(++clients_), U("銀行テスト"), year);
        orvane::ClientSettingsRepository repo(db);
        orvane::ClientSettings cs = repo.load();
        cs.kaikei_start_mm = month;
        repo.save(cs);
        return db;
    }
    static PatternMap stored(const QString& db, ImportPattern p) {
        tabrel::PatternRepository(db).save(p);
        return tabrel::to_pattern_map(p);
    }
    static std::optional<ImportResult> import(const QString& file, const PatternMap& pm, const QString& db,
                                              QString* error = nullptr) {
        tabrel::ImportWorker worker(file, pm, db, pm.pattern.id);
        std::optional<ImportResult> out;
        QObject::connect(&worker, &tabrel::ImportWorker::finished, [&](const ImportResult& r) { out = r; });
        QObject::connect(&worker, &tabrel::ImportWorker::error, [&](const QString& e) {
            if (error) *error = e;
        });
        worker.run();
        if (out) EXPECT_TRUE(orvane::test::rows_add_up(*out, file, pm.selected_sheets)) << file.toStdString();
        return out;
    }
    // Imported and stored, as 取込確定 without duplicates does.
    static ImportResult imported(const QString& file, const PatternMap& pm, const QString& db) {
        QString error;
        const std::optional<ImportResult> r = import(file, pm, db, &error);
        if (!r) ADD_FAILURE() << error.toStdString();
        if (!r) return {};
        ImportResult keep = *r;
        tabrel::ImportSaver(db).save(keep, pm.pattern.id);
        return keep;
    }

    orvane::test::FixedClock clock_;
    int clients_ = 0;
};

// A bank's own account on both sides of its defaults, the counterparts 仮受金
// and 仮払金, as a new user sets them in the wizard (abs_amount off).
ImportPattern bank(const char* name, QMap<int, QString> roles, const char* hojo) {
    ImportPattern p;
    p.name = U(name);
    p.col_map = std::move(roles);
    p.abs_amount = false;
    p.nyukin_kari_kanjo = p.syukin_kasi_kanjo = kBank;
    p.nyukin_kari_hojo = p.syukin_kasi_hojo = U(hojo);
    p.nyukin_kasi_kanjo = U("仮受金");
    p.syukin_kari_kanjo = U("仮払金");
    return p;
}

ImportPattern ja_bank_pattern() {
    return bank("JAバンク", {{2, "date"}, {4, "syukin"}, {5, "nyukin"}, {6, "tekiyo2"}, {7, "zandaka"}, {8, "tekiyo"}},
                "JAバンク");
}
ImportPattern rakuten_bank_pattern() {
    return bank("楽天銀行", {{0, "date"}, {1, "kingaku"}, {2, "zandaka"}, {3, "tekiyo"}}, "楽天銀行");
}
ImportPattern sumishin_pattern() {
    return bank("住信SBI", {{0, "date"}, {1, "tekiyo"}, {2, "syukin"}, {3, "nyukin"}, {4, "zandaka"}, {5, "biko"}},
                "住信SBI");
}
// A card read from its 利用金額, the card on the uses' credit.
ImportPattern rakuten_card_pattern() {
    ImportPattern p;
    p.name = U("楽天カード");
    p.pat_type = U("credit");
    p.col_map = {{0, "date"}, {1, "tekiyo"}, {4, "kingaku"}};
    p.abs_amount = false;
    p.nyukin_kari_kanjo = U("消耗品費");
    p.nyukin_kasi_kanjo = U("未払金");
    p.nyukin_kasi_hojo = U("楽天カード");
    return p;
}

// What an own account's lines move it by (debits less credits), by its
// sub-account; "dup" lines are not booked.
QHash<QString, qint64> moves_of(const QList<ShiwakeLine>& lines, const QString& own) {
    QHash<QString, qint64> m;
    for (const ShiwakeLine& l : lines) {
        if (l.status == u"dup") continue;
        if (l.kari_kanjo_name == own) m[l.kari_hojo_name] += qint64(l.kingaku);
        if (l.kasi_kanjo_name == own) m[l.kasi_hojo_name] -= qint64(l.kingaku);
    }
    return m;
}

// The real downloads beside the project, each read through a pattern as a
// new user makes it: every row booked on its date, the own account moved by
// what the statement says.
TEST_F(BankFiles, RealDownloadsAreBookedWhole) {
    const struct {
        const char* file;
        ImportPattern pattern;
        int fiscal_year;
        QString own, hojo;
        qint64 moves;
        QList<QDate> dates;
    } cases[] = {
        {"ja_bank.csv", ja_bank_pattern(), 2025, kBank, U("JAバンク"), 7000 - 4600,
         {QDate(2025, 4, 30), QDate(2025, 4, 30)}},
        {"rakuten_bank.csv", rakuten_bank_pattern(), 2023, kBank, U("楽天銀行"), 3146 - 3086,
         {QDate(2023, 4, 7), QDate(2023, 4, 27)}},
        {"sumishin_net_bank.csv", sumishin_pattern(), 2024, kBank, U("住信SBI"), 40000 - 35000,
         {QDate(2024, 1, 26), QDate(2024, 1, 11)}},
        {"rakuten_card.csv", rakuten_card_pattern(), 2019, U("未払金"), U("楽天カード"), -1051, {QDate(2019, 9, 7)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = bank_fixture(c.file);
        if (!QFileInfo::exists(file)) GTEST_SKIP() << "../shared/fixtures is not beside the project";
        const QString db = client(c.fiscal_year);
        const ImportResult r = imported(file, stored(db, c.pattern), db);
        const QList<ShiwakeLine> lines = r.shiwake_lines.to_list();
        EXPECT_EQ(moves_of(lines, c.own), (QHash<QString, qint64>{{c.hojo, c.moves}}));
        QList<QDate> dates;
        for (const ShiwakeLine& l : lines) dates << l.shi_date;
        EXPECT_EQ(dates, c.dates);
        EXPECT_EQ(r.left_out, tabrel::LeftOut{});
        EXPECT_EQ(r.unconv_count, 0);
    }
}

// ---- months in each layout ------------------------------------------------------

struct MonthRow {
    QDate date;
    qint64 in = 0, out = 0;
    QString desc;
    qint64 balance = 0;
};

// n rows of one month from `first`, each a deposit or a withdrawal, whose
// deposits add up to total_in and withdrawals to total_out; the balance
// after each row from `opening`.
std::vector<MonthRow> month(quint64 seed, const QDate& first, int deposits, int withdrawals, qint64 total_in,
                            qint64 total_out, qint64 opening = 500000) {
    std::mt19937_64 g(seed);
    auto below = [&](qint64 n) { return qint64(g() % quint64(n)); };
    std::vector<MonthRow> rows;
    const QStringList in_words = {U("ﾌﾘｺﾐ ｶ)ｻｸﾗ"), U("ｳｳ"), U("ﾘｿｸ"), U("ﾌﾘｺﾐ ﾔﾏﾀﾞ ﾀﾛｳ"), U("振込入金　カ）ヒカリ")};
    const QStringList out_words = {U("NSS"), U("ＡＴＭ　イーネット"), U("ﾃﾞﾝｷﾘﾖｳｷﾝ"), U("口座振替　ＮＴＴ"),
                                   U("ﾌﾘｺﾐﾃｽｳﾘｮｳ")};
    qint64 left_in = total_in, left_out = total_out;
    int d = deposits, w = withdrawals;
    QDate day = first;
    while (d + w > 0) {
        const bool deposit = w == 0 || (d > 0 && below(d + w) < d);
        MonthRow r;
        if (below(3) == 0 && day.addDays(1).month() == first.month()) day = day.addDays(1);
        r.date = day;
        qint64& left = deposit ? left_in : left_out;
        int& count = deposit ? d : w;
        const qint64 a = count == 1 ? left : std::max<qint64>(1, std::min(left - (count - 1), 1 + below(2 * left / count)));
        left -= a;
        --count;
        (deposit ? r.in : r.out) = a;
        r.desc = (deposit ? in_words : out_words)[int(below(5))];
        rows.push_back(r);
    }
    qint64 b = opening;
    for (MonthRow& r : rows) r.balance = b += r.in - r.out;
    return rows;
}

QString grouped(qint64 v) {
    QString digits = QString::number(v);
    for (int i = int(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, u',');
    return digits;
}

QString quoted(const QStringList& cells, const QString& eol = QStringLiteral("\r\n")) {
    QStringList q;
    for (const QString& c : cells) q << u'"' + QString(c).replace(u'"', QStringLiteral("\"\"")) + u'"';
    return q.join(u',') + eol;
}

// JA Bank: code page 932, every cell quoted, \7,000 amounts, dates without a year.
QByteArray ja_month(const std::vector<MonthRow>& rows) {
    QString t = quoted({U("番号"), U("明細区分"), U("取扱日付"), U("起算日"), U("お支払金額"), U("お預り金額"),
                        U("取引区分"), U("残高"), U("摘要")});
    int n = 0;
    for (const MonthRow& r : rows) {
        auto yen = [](qint64 v) { return v ? QStringLiteral("\\") + grouped(v) : QString(); };
        t += quoted({QStringLiteral("%1").arg(++n, 3, 10, QChar(u'0')), {}, QStringLiteral("%1月%2日").arg(r.date.month()).arg(r.date.day()),
                     {}, yen(r.out), yen(r.in), r.in ? U("振込入金") : U("出金"), yen(r.balance), r.desc});
    }
    return orvane::cp932::encode(t);
}

// 楽天銀行: code page 932, unquoted, YYYYMMDD, one signed column and the balance.
QByteArray rakuten_bank_month(const std::vector<MonthRow>& rows) {
    QString t = U("取引日,入出金(円),取引後残高(円),入出金内容\r\n");
    for (const MonthRow& r : rows)
        t += QStringLiteral("%1,%2,%3,%4\r\n").arg(r.date.toString(QStringLiteral("yyyyMMdd"))).arg(r.in - r.out).arg(r.balance).arg(r.desc);
    return orvane::cp932::encode(t);
}

// 住信SBI: code page 932, CRLF, quoted, newest row first, empty amounts unquoted.
QByteArray sumishin_month(const std::vector<MonthRow>& rows) {
    QString t = quoted({U("日付"), U("内容"), U("出金金額(円)"), U("入金金額(円)"), U("残高(円)"), U("メモ")});
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        auto cell = [](qint64 v) { return v ? u'"' + grouped(v) + u'"' : QString(); };
        t += QStringLiteral("\"%1\",\"%2\",%3,%4,\"%5\",\"-\"\r\n")
                 .arg(it->date.toString(QStringLiteral("yyyy/MM/dd")), it->desc, cell(it->out), cell(it->in), grouped(it->balance));
    }
    return orvane::cp932::encode(t);
}

// 楽天カード: UTF-8 with a byte-order mark, quoted, LF; uses in 1回払い and
// 分割, a refund as a negative use.
QByteArray rakuten_card_month(const std::vector<MonthRow>& rows) {
    QString t = quoted({U("利用日"), U("利用店名・商品名"), U("利用者"), U("支払方法"), U("利用金額"), U("支払手数料"),
                        U("支払総額"), U("10月支払金額"), U("11月繰越残高"), U("新規サイン")},
                       QStringLiteral("\n"));
    int n = 0;
    for (const MonthRow& r : rows) {
        const qint64 use = r.out - r.in;  // a refund: a deposit of the card
        const bool split = ++n % 4 == 0 && use > 0;
        t += quoted({r.date.toString(QStringLiteral("yyyy/MM/dd")), r.desc, U("本人"), split ? U("分割2回払い") : U("1回払い"),
                     QString::number(use), QStringLiteral("0"), QString::number(use),
                     QString::number(split ? use / 2 : use), QString::number(split ? use - use / 2 : 0), QStringLiteral("*")},
                    QStringLiteral("\n"));
    }
    return QByteArray("\xEF\xBB\xBF") + t.toUtf8();
}

// A month in each real layout, built as that bank writes it (header,
// quoting, encoding, cell forms): every row booked on its date, the own
// account moved by the statement's deposits less its withdrawals.
TEST_F(BankFiles, MonthsInEachLayoutAreBookedWhole) {
    const struct {
        const char* name;
        QByteArray (*write)(const std::vector<MonthRow>&);
        ImportPattern pattern;
        QString own, hojo;
        std::vector<MonthRow> rows;
        int fiscal_year, fiscal_month;
    } cases[] = {
        // The month of JA Bank that came to nothing: 37 rows, 673,012 in and 490,418 out.
        {"JAバンク", ja_month, ja_bank_pattern(), kBank, U("JAバンク"), month(1, QDate(2025, 4, 1), 20, 17, 673012, 490418),
         2025, 4},
        {"JAバンク 年度末", ja_month, ja_bank_pattern(), kBank, U("JAバンク"), month(2, QDate(2026, 3, 1), 9, 12, 310000, 288888),
         2025, 4},
        {"楽天銀行", rakuten_bank_month, rakuten_bank_pattern(), kBank, U("楽天銀行"),
         month(3, QDate(2023, 4, 1), 12, 18, 812345, 799999), 2023, 1},
        {"住信SBI", sumishin_month, sumishin_pattern(), kBank, U("住信SBI"), month(4, QDate(2024, 1, 1), 10, 15, 1234567, 987654),
         2024, 1},
        {"楽天カード", rakuten_card_month, rakuten_card_pattern(), U("未払金"), U("楽天カード"),
         month(5, QDate(2019, 9, 1), 2, 25, 3980, 153210), 2019, 4},
    };
    // Imported after the last of the months: no line may lie after the import day.
    clock_.date = QDate(2026, 4, 10);
    clock_.time = QDateTime(clock_.date, QTime(10, 0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString db = client(c.fiscal_year, c.fiscal_month);
        const QString file = write_file(QStringLiteral("%1/month.csv").arg(U(c.name)), c.write(c.rows));
        const ImportResult r = imported(file, stored(db, c.pattern), db);
        const QList<ShiwakeLine> lines = r.shiwake_lines.to_list();
        qint64 in = 0, out = 0;
        QList<QDate> want_dates;
        for (const MonthRow& m : c.rows) {
            in += m.in;
            out += m.out;
            want_dates << m.date;
        }
        // A card's refunds are its deposits, its uses its withdrawals.
        EXPECT_EQ(moves_of(lines, c.own), (QHash<QString, qint64>{{c.hojo, in - out}}));
        QList<QDate> dates;
        for (const ShiwakeLine& l : lines) dates << l.shi_date;
        if (c.write == sumishin_month) std::reverse(dates.begin(), dates.end());
        EXPECT_EQ(dates, want_dates);
        EXPECT_EQ(int(lines.size()), int(c.rows.size()));
        EXPECT_EQ(r.left_out, tabrel::LeftOut{});
    }
}

// ゆうちょ: code page 932, unquoted, YYYYMMDD, 受入金額 and 払出金額; the
// 期間指定 download has 7 lines above its header, the 全期間 one 6.
QByteArray yucho_month(const std::vector<MonthRow>& rows, bool whole_period) {
    QString t = U("お客さま口座情報\r\n現在高：,\"477,032\",円,\r\n出力日時：令和 07 年 11 月 05 日 10 時 01 分\r\n"
                  "10110-12345671\r\n");
    t += whole_period ? U("照会対象：全期間\r\n") : U("照会対象：期間指定\r\n日付指定：令和 07 年 10 月 01 日 ～ 令和 07 年 10 月 31 日\r\n");
    t += QStringLiteral("%1%2\r\n").arg(U("明細件数：")).arg(rows.size());
    t += U("取引日,入出金明細ＩＤ,受入金額（円）,払出金額（円）,詳細１,詳細２,現在（貸付）高,\r\n");
    int n = 0;
    for (const MonthRow& r : rows)
        t += QStringLiteral("%1,%2%3,%4,%5,%6,,%7\r\n")
                 .arg(r.date.toString(QStringLiteral("yyyyMMdd")), r.date.toString(QStringLiteral("yyyyMMdd")))
                 .arg(++n, 7, 10, QChar(u'0'))
                 .arg(r.in ? QString::number(r.in) : QString(), r.out ? QString::number(r.out) : QString(), r.desc)
                 .arg(r.balance);
    return orvane::cp932::encode(t);
}

// Vpass: code page 932, a line of the card holder above the uses, unquoted
// (a shop name with a comma splits its line), and the bill without a word.
QByteArray vpass_month(const std::vector<MonthRow>& rows, bool comma_shop) {
    QString t = U("住友　太郎　様,4980-09**-****-****,三井住友カードＶＩＳＡ\r\n");
    qint64 bill = 0;
    for (const MonthRow& r : rows) {
        const qint64 use = r.out - r.in;
        bill += use;
        t += QStringLiteral("%1,%2,%3,１,１,%3,\r\n").arg(r.date.toString(QStringLiteral("yyyy/MM/dd")), r.desc).arg(use);
    }
    if (comma_shop) {
        t += U("2025/10/31,GITHUB, INC. (HTTPSGITHUB.C),1394,１,１,1394,10.00　USD　139.488　11 01\r\n");
        bill += 1394;
    }
    t += QStringLiteral(",,,,,%1,\r\n").arg(bill);
    return orvane::cp932::encode(t);
}

ImportPattern yucho_pattern(int header_rows) {
    ImportPattern p = bank("ゆうちょ", {{0, "date"}, {2, "nyukin"}, {3, "syukin"}, {4, "tekiyo"}, {5, "tekiyo2"}, {6, "zandaka"}},
                           "ゆうちょ");
    p.header_rows = header_rows;
    return p;
}

ImportPattern vpass_pattern() {
    ImportPattern p;
    p.name = U("Vpass");
    p.pat_type = U("credit");
    p.col_map = {{0, "date"}, {1, "tekiyo"}, {5, "kingaku"}};
    p.abs_amount = false;
    p.nyukin_kari_kanjo = U("消耗品費");
    p.nyukin_kasi_kanjo = U("未払金");
    p.nyukin_kasi_hojo = U("Vpass");
    return p;
}

// The real ゆうちょ and Vpass files: a pattern of one amount column counts
// every withdrawal where it stands; Vpass's line split by a comma is counted,
// never read shifted, and its total is no use.
TEST_F(BankFiles, RealYuchoAndVpassFilesAreBookedOrCountedLineByLine) {
    const QString yucho = bank_fixture("yucho_month.csv"), vpass = bank_fixture("vpass_card_month.csv");
    if (!QFileInfo::exists(yucho)) GTEST_SKIP() << "../shared/fixtures is not beside the project";
    const QString db = client(2025);
    {
        ImportPattern one = yucho_pattern(8);
        one.col_map.remove(3);  // 払出金額 not read
        const ImportResult r = imported(yucho, stored(db, one), db);
        EXPECT_EQ(moves_of(r.shiwake_lines.to_list(), kBank), (QHash<QString, qint64>{{U("ゆうちょ"), 578000}}));
        EXPECT_EQ(r.left_out.amount_elsewhere, 25);
        EXPECT_EQ(r.rows.booked, 7);
    }
    {
        const ImportResult r = imported(yucho, stored(db, yucho_pattern(8)), db);
        EXPECT_EQ(moves_of(r.shiwake_lines.to_list(), kBank), (QHash<QString, qint64>{{U("ゆうちょ"), 578000 - 252400}}));
        EXPECT_EQ(r.rows.booked, 32);
        EXPECT_EQ(r.left_out, tabrel::LeftOut{});
    }
    const ImportResult r = imported(vpass, stored(db, vpass_pattern()), db);
    const QList<ShiwakeLine> lines = r.shiwake_lines.to_list();
    for (const ShiwakeLine& l : lines) EXPECT_NE(l.kingaku, 1.0) << l.tekiyo.toStdString();
    EXPECT_EQ(r.left_out.extra_fields, 1);
    EXPECT_EQ(r.rows.total, 0);  // the bill holds the split line's 1,394: no total of the lines read
    EXPECT_EQ(r.left_out.stray_total, 1);
    EXPECT_EQ(moves_of(lines, U("未払金")), (QHash<QString, qint64>{{U("Vpass"), -48812}}));
}

// A month in the ゆうちょ layout through a pattern made on the other
// download: the header is found by its texts, and a pattern without them
// counts the transaction its header rows take.
TEST_F(BankFiles, TheHeaderIsFoundByItsTextsWhateverThePreamble) {
    const std::vector<MonthRow> rows = month(41, QDate(2025, 10, 1), 7, 25, 578000, 252400);
    const QString longer = write_file(QStringLiteral("y/period.csv"), yucho_month(rows, false));
    const QString shorter = write_file(QStringLiteral("y/whole.csv"), yucho_month(rows, true));
    const QString db = client(2025);
    const QStringList header = {U("取引日"), U("入出金明細ＩＤ"), U("受入金額（円）"), U("払出金額（円）"), U("詳細１"),
                                U("詳細２"), U("現在（貸付）高")};
    const struct {
        const char* name;
        QString file;
        int header_rows;
        bool texts;
        int booked, moved_to, skipped;
    } cases[] = {
        {"made on 期間指定, 全期間 read", shorter, 8, true, 32, 7, 0},
        {"made on 全期間, 期間指定 read", longer, 7, true, 32, 8, 0},
        {"made on its own download", longer, 8, true, 32, 0, 0},
        {"a pattern without the texts", shorter, 8, false, 31, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportPattern p = yucho_pattern(c.header_rows);
        if (c.texts) p.header_texts = header;
        const ImportResult r = imported(c.file, stored(db, p), db);
        EXPECT_EQ(r.rows.booked, c.booked);
        EXPECT_EQ(r.rows.header_moved_to, c.moved_to);
        EXPECT_EQ(r.left_out.skipped_in_header, c.skipped);
        EXPECT_EQ(r.rows.header + r.left_out.skipped_in_header, 1);
        if (c.booked == 32)
            EXPECT_EQ(moves_of(r.shiwake_lines.to_list(), kBank), (QHash<QString, qint64>{{U("ゆうちょ"), 578000 - 252400}}));
        if (c.moved_to)
            EXPECT_TRUE(tabrel::row_account_notes(r.rows).join(u' ').contains(QStringLiteral("%1 行目").arg(c.moved_to)));
    }
    // The store keeps the texts.
    ImportPattern p = yucho_pattern(8);
    p.header_texts = header;
    tabrel::PatternRepository repo(db);
    repo.save(p);
    EXPECT_EQ(repo.load_all().last().header_texts, header);
}

// Where the transactions start, read from the sample as the editors load it:
// the ゆうちょ downloads' 8 and 7 lines, the one header line of the others,
// Vpass's card holder line, which is no header.
TEST_F(BankFiles, TheHeaderRowsAreReadFromTheSample) {
    const std::vector<MonthRow> rows = month(46, QDate(2025, 10, 1), 7, 25, 578000, 252400);
    const struct {
        const char* name;
        QString file;
        int rows;
        bool worded;
    } cases[] = {
        {"ゆうちょ 期間指定", write_file(QStringLiteral("h/period.csv"), yucho_month(rows, false)), 8, true},
        {"ゆうちょ 全期間", write_file(QStringLiteral("h/whole.csv"), yucho_month(rows, true)), 7, true},
        {"Vpass", write_file(QStringLiteral("h/vpass.csv"), vpass_month(rows, true)), 1, false},
        {"yucho_month.csv", bank_fixture("yucho_month.csv"), 8, true},
        {"ja_bank.csv", bank_fixture("ja_bank.csv"), 1, true},
        {"rakuten_bank.csv", bank_fixture("rakuten_bank.csv"), 1, true},
        {"rakuten_card.csv", bank_fixture("rakuten_card.csv"), 1, true},
        {"sumishin_net_bank.csv", bank_fixture("sumishin_net_bank.csv"), 1, true},
        {"vpass_card_month.csv", bank_fixture("vpass_card_month.csv"), 1, false},
    };
    int absent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!QFileInfo::exists(c.file)) {
            ++absent;
            continue;
        }
        const std::optional<tabrel::SampleHeader> found = tabrel::find_sample_header(tabrel::read_sample_rows(c.file, 60, 40));
        ASSERT_TRUE(found);
        EXPECT_EQ(found->rows, c.rows);
        EXPECT_EQ(found->worded, c.worded);
    }
    EXPECT_EQ(tabrel::sample_header_note({8, true}), U("見本から見出しを 8 行目と判断しました"));
    EXPECT_EQ(tabrel::sample_header_note({1, false}), U("見本から明細が 2 行目から始まると判断しました"));
    EXPECT_FALSE(tabrel::find_sample_header({{U("お客さま口座情報")}, {U("取引日"), U("金額")}}));
    if (absent) GTEST_SKIP() << "../shared/fixtures is not beside the project: " << absent << " real layouts not read";
}

// Months in the Vpass layout: the bill without a word equal to the uses is
// their total, compared with them; a line split by a comma is counted.
TEST_F(BankFiles, AVpassMonthsBillIsItsTotalNotAUse) {
    const QString db = client(2025);
    const std::vector<MonthRow> rows = month(42, QDate(2025, 10, 1), 2, 27, 6380, 91234);
    qint64 uses = 0;
    for (const MonthRow& m : rows) uses += m.out - m.in;
    for (const bool comma : {false, true}) {
        SCOPED_TRACE(comma);
        const QString file = write_file(QStringLiteral("v%1/month.csv").arg(comma), vpass_month(rows, comma));
        const ImportResult r = imported(file, stored(db, vpass_pattern()), db);
        EXPECT_EQ(moves_of(r.shiwake_lines.to_list(), U("未払金")), (QHash<QString, qint64>{{U("Vpass"), -uses}}));
        EXPECT_EQ(r.rows.booked, int(rows.size()));
        EXPECT_EQ(r.rows.total, comma ? 0 : 1);
        EXPECT_EQ(r.rows.bill_totals, comma ? QList<qint64>{} : QList<qint64>{uses});
        EXPECT_EQ(r.left_out.extra_fields, comma ? 1 : 0);
        EXPECT_EQ(r.left_out.stray_total, comma ? 1 : 0);
    }
}

// ---- one file of two accounts ----------------------------------------------------

// 支店名, 口座番号, 日付, 摘要, 出金, 入金, 残高: two accounts of one bank in one
// download, and a row of an account the pattern does not list.
QByteArray two_account_file(const std::vector<MonthRow>& a, const std::vector<MonthRow>& b) {
    QString t = quoted({U("支店名"), U("口座番号"), U("日付"), U("摘要"), U("出金"), U("入金"), U("残高")});
    auto row = [&](const char* branch, const char* number, const MonthRow& r) {
        t += quoted({U(branch), U(number), r.date.toString(QStringLiteral("yyyy/M/d")), r.desc,
                     r.out ? grouped(r.out) : QString(), r.in ? grouped(r.in) : QString(), grouped(r.balance)});
    };
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i < a.size()) row("本店", "1234567", a[i]);
        if (i < b.size()) row("駅前支店", "７６５４３２１", b[i]);  // the bank writes this one in full width
    }
    row("本店", "9999999", MonthRow{QDate(2025, 4, 30), 0, 1500, U("ﾃｽｳﾘｮｳ"), 1});
    return orvane::cp932::encode(t);
}

ImportPattern two_account_pattern() {
    ImportPattern p = bank("二口座", {{2, "date"}, {3, "tekiyo"}, {4, "syukin"}, {5, "nyukin"}, {6, "zandaka"}}, "");
    p.own_hojo_col = 1;
    p.own_hojo_map = {{U("1234567"), U("本店")}, {U("7654321"), U("駅前")}};
    return p;
}

TEST_F(BankFiles, OneFileOfTwoAccountsBooksEachOnItsOwnSubAccount) {
    const QString db = client(2025, 4);
    const std::vector<MonthRow> a = month(11, QDate(2025, 4, 1), 5, 7, 450000, 123456);
    const std::vector<MonthRow> b = month(12, QDate(2025, 4, 1), 3, 9, 88000, 76543, 100000);
    const QString file = write_file(QStringLiteral("two.csv"), two_account_file(a, b));
    const ImportResult r = imported(file, stored(db, two_account_pattern()), db);
    auto net = [](const std::vector<MonthRow>& rows) {
        qint64 n = 0;
        for (const MonthRow& m : rows) n += m.in - m.out;
        return n;
    };
    EXPECT_EQ(moves_of(r.shiwake_lines.to_list(), kBank), (QHash<QString, qint64>{{U("本店"), net(a)}, {U("駅前"), net(b)}}));
    // The row of an account not listed: counted, not booked.
    EXPECT_EQ(r.left_out.unknown_account, 1);
    EXPECT_EQ(r.shiwake_lines.size(), qsizetype(a.size() + b.size()));
    EXPECT_TRUE(tabrel::left_out_notes(r.left_out).contains(U("口座を判別できない行: 1 行（取込されません）")));
}

// The column and its table are kept by the store and by the pattern file;
// a file written before them still loads, and a pattern of one account is
// written as before.
TEST_F(BankFiles, TheTableOfTwoAccountsIsKeptByTheStoreAndTheFile) {
    const QString db = client(2025);
    ImportPattern p = two_account_pattern();
    tabrel::PatternRepository repo(db);
    repo.save(p);
    const QList<ImportPattern> back = repo.load_all();
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back.first().own_hojo_col, 1);
    EXPECT_EQ(back.first().own_hojo_map, p.own_hojo_map);

    const ImportPattern from_file = tabrel::pattern_from_dict(tabrel::pattern_to_dict(p));
    EXPECT_EQ(from_file.own_hojo_col, 1);
    EXPECT_EQ(from_file.own_hojo_map, p.own_hojo_map);

    ImportPattern one = p;
    one.own_hojo_col = -1;
    one.own_hojo_map.clear();
    const orvane::json::ordered d = tabrel::pattern_to_dict(one);
    EXPECT_EQ(d.size(), 33u);
    EXPECT_FALSE(d.contains("own_hojo_col"));
    // A file of before: 33 keys, one account.
    const ImportPattern old = tabrel::pattern_from_dict(d);
    EXPECT_EQ(old.own_hojo_col, -1);
    EXPECT_TRUE(old.own_hojo_map.isEmpty());
}

// ---- downloaded again -------------------------------------------------------------

// The month downloaded again a week later: the bank wrote an old row's
// blank anew (ＡＴＭ　イーネット → ＡＴＭ イーネット) and one row came since.
TEST_F(BankFiles, AMonthDownloadedAgainWithAChangedTextFindsTheOldRowByItsBalance) {
    for (const bool with_balance : {true, false}) {
        SCOPED_TRACE(with_balance ? "with a balance column" : "without one");
        const QString db = client(2025, 4);
        std::vector<MonthRow> rows = month(21, QDate(2025, 4, 1), 8, 12, 300000, 250000);
        rows[3].desc = U("ＡＴＭ　イーネット");
        ImportPattern p = ja_bank_pattern();
        if (!with_balance) p.col_map.remove(7);
        const PatternMap pm = stored(db, p);
        imported(write_file(QStringLiteral("m%1/first.csv").arg(with_balance), ja_month(rows)), pm, db);

        std::vector<MonthRow> again = rows;
        again[3].desc = U("ＡＴＭ イーネット");
        MonthRow late = again.back();
        late.date = late.date.addDays(1);
        late.in = 0;
        late.out = 1234;
        late.desc = U("ﾃﾞﾝｷﾘﾖｳｷﾝ");
        late.balance -= 1234;
        again.push_back(late);
        QString error;
        const auto r = import(write_file(QStringLiteral("m%1/again.csv").arg(with_balance), ja_month(again)), pm, db, &error);
        ASSERT_TRUE(r) << error.toStdString();
        QList<int> fresh;
        for (const ShiwakeLine& l : r->shiwake_lines.to_list())
            if (l.status != u"dup") fresh << l.raw_row_index;
        // Only the new row is new: by its balance, and without one by its
        // description in the one form that leaves blanks aside.
        const int header = 1;
        EXPECT_EQ(fresh, (QList<int>{int(again.size()) - 1 + header}));
        EXPECT_EQ(r->dup_count, int(again.size()) - int(fresh.size()));
    }
}

// A card month downloaded again (a card file has no balance) writes old
// rows in another width, with other blanks or brackets: each is found, only
// the new use is new; keys an import stored before this form are still read.
TEST_F(BankFiles, ACardMonthDownloadedAgainInOtherWidthsFindsItsOldRows) {
    for (const bool keys_before : {false, true}) {
        SCOPED_TRACE(keys_before ? "keys stored before" : "keys of now");
        const QString db = client(2025, 4);
        const std::vector<MonthRow> first = {{QDate(2025, 4, 3), 0, 7020, U("ＥＮＥＯＳ　セルフ")},
                                             {QDate(2025, 4, 8), 0, 3980, U("Ａｍａｚｏｎ（マーケットプレイス）")},
                                             {QDate(2025, 4, 9), 0, 1200, U("ﾔﾏﾄ運輸 宅急便")},
                                             {QDate(2025, 4, 12), 0, 7020, U("ENEOS セルフ")}};
        const PatternMap pm = stored(db, rakuten_card_pattern());
        imported(write_file(QStringLiteral("c%1/first.csv").arg(keys_before), rakuten_card_month(first)), pm, db);
        if (keys_before) {
            // The keys as earlier versions stored them: by the description as written.
            auto con = orvane::sql::Database::open(db);
            QList<QByteArray> own;
            for (const QString& n : tabrel::own_accounts(pm.pattern)) own << n.toUtf8();
            std::vector<quint64> keys;
            for (const MonthRow& r : first)
                keys.push_back(tabrel::duplicate_key_as_written(r.date, double(r.out), U("消耗品費").toUtf8(),
                                                                U("未払金").toUtf8(), r.desc.toUtf8(), own));
            std::sort(keys.begin(), keys.end());
            QByteArray blob(1, 2);
            for (const quint64 k : keys) {
                char le[8];
                qToLittleEndian(k, le);
                blob.append(le, 8);
            }
            con.execute("UPDATE rawdata_data_digest SET line_keys = ?", {blob});
            con.execute("UPDATE conv_shiwake SET dup_key = NULL");
        }
        std::vector<MonthRow> again = first;
        if (!keys_before) {
            again[0].desc = U("ENEOS セルフ");
            again[1].desc = U("Amazon (マーケットプレイス)");
            again[2].desc = U("ヤマト運輸　 宅急便");
            again[3].desc = U("ＥＮＥＯＳ セルフ");
        }
        again.push_back({QDate(2025, 4, 20), 0, 2200, U("ＥＮＥＯＳ　セルフ")});
        QString error;
        const auto r = import(write_file(QStringLiteral("c%1/again.csv").arg(keys_before), rakuten_card_month(again)), pm,
                              db, &error);
        ASSERT_TRUE(r) << error.toStdString();
        QStringList status;
        for (const ShiwakeLine& l : r->shiwake_lines.to_list()) status << l.status;
        EXPECT_EQ(status, (QStringList{U("dup"), U("dup"), U("dup"), U("dup"), U("ok")}));
        EXPECT_EQ(moves_of(r->shiwake_lines.to_list(), U("未払金")), (QHash<QString, qint64>{{U("楽天カード"), -2200}}));
    }
}

// Two equal withdrawals of one day are two rows: their balances tell them
// apart, so a later download holding one more of them finds only it new.
TEST_F(BankFiles, EqualRowsOfOneDayAreToldApartByTheirBalances) {
    const QString db = client(2025, 4);
    std::vector<MonthRow> rows;
    qint64 b = 100000;
    for (int i = 0; i < 2; ++i) rows.push_back({QDate(2025, 4, 10), 0, 10000, U("ＡＴＭ　イーネット"), b -= 10000});
    const PatternMap pm = stored(db, ja_bank_pattern());
    imported(write_file(QStringLiteral("e/first.csv"), ja_month(rows)), pm, db);
    rows.push_back({QDate(2025, 4, 10), 0, 10000, U("ＡＴＭ イーネット"), b -= 10000});
    const auto r = import(write_file(QStringLiteral("e/again.csv"), ja_month(rows)), pm, db);
    ASSERT_TRUE(r);
    QStringList status;
    for (const ShiwakeLine& l : r->shiwake_lines.to_list()) status << l.status;
    EXPECT_EQ(status, (QStringList{U("dup"), U("dup"), U("ok")}));
}

// ---- patterns made in the editors -----------------------------------------------

template <class T>
T* child(QWidget& d, const char* name) {
    T* w = d.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// The wizard as a new user goes through it: a name, the sample file, the
// column roles and the default entries; the pattern it saves.
ImportPattern made_in_the_wizard(const QString& db, orvane::test::ScriptedPrompts& prompts, const QString& sample,
                                 const QMap<int, QString>& roles,
                                 const std::function<void(tabrel::ExcelPatternWizardDialog&)>& more = {}) {
    tabrel::ExcelPatternWizardDialog d(db);
    child<QLineEdit>(d, "name_edit")->setText(U("新しい銀行"));
    child<QPushButton>(d, "next_button")->click();
    prompts.answer(sample);
    child<QPushButton>(d, "file_button")->click();
    child<QPushButton>(d, "next_button")->click();
    for (auto it = roles.cbegin(); it != roles.cend(); ++it) {
        QComboBox* c = child<QComboBox>(d, QStringLiteral("map_combo_%1").arg(it.key()).toLatin1().constData());
        c->setCurrentIndex(c->findData(it.value()));
    }
    child<tabrel::KamokuSearchEdit>(d, "def_nyukin_kari")->setText(kBank);
    child<tabrel::KamokuSearchEdit>(d, "def_nyukin_kasi")->setText(U("仮受金"));
    child<tabrel::KamokuSearchEdit>(d, "def_syukin_kari")->setText(U("仮払金"));
    child<tabrel::KamokuSearchEdit>(d, "def_syukin_kasi")->setText(kBank);
    if (more) more(d);
    child<QPushButton>(d, "next_button")->click();  // 💾 保存して完了
    const QList<ImportPattern> all = tabrel::PatternRepository(db).load_all();
    return all.isEmpty() ? ImportPattern{} : all.last();
}

TEST_F(BankFiles, TheRealJaBankDownloadThroughAPatternMadeInTheWizard) {
    const QString file = bank_fixture("ja_bank.csv");
    if (!QFileInfo::exists(file)) GTEST_SKIP() << "../shared/fixtures is not beside the project";
    const QString db = client(2025, 4);
    const ImportPattern p = made_in_the_wizard(db, prompts, file,
                                               {{2, "date"}, {4, "syukin"}, {5, "nyukin"}, {7, "zandaka"}, {8, "tekiyo"}});
    ASSERT_GT(p.id, 0) << prompts.texts().join(u' ').toStdString();
    const ImportResult r = imported(file, tabrel::to_pattern_map(p), db);
    EXPECT_EQ(moves_of(r.shiwake_lines.to_list(), kBank), (QHash<QString, qint64>{{QString(), 2400}}));
    EXPECT_EQ(r.ok_count, 2);
    EXPECT_EQ(r.left_out, tabrel::LeftOut{});
}

TEST_F(BankFiles, TwoAccountsAreSetInEveryEditor) {
    const QString db = client(2025, 4);
    const std::vector<MonthRow> a = month(31, QDate(2025, 4, 1), 2, 3, 90000, 45678);
    const std::vector<MonthRow> b = month(32, QDate(2025, 4, 1), 1, 2, 30000, 12345);
    const QString sample = write_file(QStringLiteral("two.csv"), two_account_file(a, b));

    // The wizard: the column, its values read from the sample, a sub-account for each.
    const ImportPattern p = made_in_the_wizard(
        db, prompts, sample, {{2, "date"}, {3, "tekiyo"}, {4, "syukin"}, {5, "nyukin"}, {6, "zandaka"}},
        [](tabrel::ExcelPatternWizardDialog& d) {
            auto* own = child<tabrel::OwnAccountColumnEdit>(d, "own_account_column");
            own->column_combo->setCurrentIndex(own->column_combo->findData(1));
            own->fill_button->click();
            QTableWidget* t = own->values;
            ASSERT_EQ(t->rowCount(), 3);
            EXPECT_EQ(t->item(0, 0)->text(), U("1234567"));
            EXPECT_EQ(t->item(1, 0)->text(), U("７６５４３２１"));
            t->item(0, 1)->setText(U("本店"));
            t->item(1, 1)->setText(U("駅前"));
            t->selectRow(2);
            t->setCurrentCell(2, 0);
            own->remove_button->click();
        });
    ASSERT_GT(p.id, 0);
    EXPECT_EQ(p.own_hojo_col, 1);
    EXPECT_EQ(p.own_hojo_map, (QList<QPair<QString, QString>>{{U("1234567"), U("本店")}, {U("７６５４３２１"), U("駅前")}}));
    const ImportResult r = imported(sample, tabrel::to_pattern_map(p), db);
    qint64 na = 0, nb = 0;
    for (const MonthRow& m : a) na += m.in - m.out;
    for (const MonthRow& m : b) nb += m.in - m.out;
    EXPECT_EQ(moves_of(r.shiwake_lines.to_list(), kBank), (QHash<QString, qint64>{{U("本店"), na}, {U("駅前"), nb}}));
    EXPECT_EQ(r.left_out.unknown_account, 1);

    // The full pattern editor shows it and keeps an edit.
    {
        tabrel::ExcelImportPatternDialog d(db, p.id);
        auto* own = child<tabrel::OwnAccountColumnEdit>(d, "own_account_column");
        EXPECT_EQ(own->column(), 1);
        EXPECT_EQ(own->table(), p.own_hojo_map);
        own->add_button->click();
        own->values->item(2, 0)->setText(U("9999999"));
        own->values->item(2, 1)->setText(U("別口"));
        child<QPushButton>(d, "apply_button")->click();
    }
    EXPECT_EQ(tabrel::PatternRepository(db).load_all().last().own_hojo_map.size(), 3);

    // The settings-list editor likewise.
    ImportPattern listed = tabrel::PatternRepository(db).load_all().last();
    tabrel::LineConfig cfg = tabrel::LineConfig::object();
    cfg["date_cols"] = {2};
    cfg["amount_col"] = 5;
    cfg["kari_kanjo"] = kBank.toStdString();
    cfg["kasi_kanjo"] = "仮受金";
    listed.line_configs = {cfg};
    {
        tabrel::SetteiListEditorDialog d(db, listed);
        auto* own = child<tabrel::OwnAccountColumnEdit>(d, "own_account_column");
        EXPECT_EQ(own->column(), 1);
        own->column_combo->setCurrentIndex(0);  // one account again
        child<QPushButton>(d, "save_button")->click();
    }
    EXPECT_EQ(tabrel::PatternRepository(db).load_all().last().own_hojo_col, -1);
}

// ---- patterns made by the wizard's highlighted steps -----------------------------------

// A real click on the header section of column c.
void click_header(QTableWidget* t, int c) {
    QHeaderView* h = t->horizontalHeader();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                      QPoint(h->sectionViewportPosition(c) + h->sectionSize(c) / 2, h->height() / 2));
}

// The wizard as a new user follows its highlighted steps: a name, the
// sample and its header rows, then each step's column clicked, the amount
// step answered, the deposit's accounts typed; nothing set on the tabs.
ImportPattern made_by_the_steps(const QString& db, orvane::test::ScriptedPrompts& prompts, const QString& sample,
                                int header_rows, int date_col, std::vector<int> amount_cols, int tekiyo_col) {
    tabrel::ExcelPatternWizardDialog d(db);
    d.show();
    child<QLineEdit>(d, "name_edit")->setText(U("新しい口座"));
    child<QPushButton>(d, "next_button")->click();
    prompts.answer(sample);
    child<QPushButton>(d, "file_button")->click();
    // Read from the sample, said on the status line; the user keeps it.
    EXPECT_EQ(child<QSpinBox>(d, "header_spin")->value(), header_rows);
    EXPECT_TRUE(child<QLabel>(d, "file_status")->text().contains(QStringLiteral("見本から見出しを %1 行目と判断しました").arg(header_rows)))
        << child<QLabel>(d, "file_status")->text().toStdString();
    child<QPushButton>(d, "next_button")->click();
    QTableWidget* data = child<QTableWidget>(d, "p2_data_table");
    auto question = [&] { return child<QLabel>(d, "wiz_question")->text(); };
    click_header(data, date_col);
    child<QPushButton>(d, "wiz_next_button")->click();
    child<QRadioButton>(d, amount_cols.size() == 2 ? "amount_two_cols_radio" : "amount_one_col_radio")->click();
    for (int c : amount_cols) click_header(data, c);
    EXPECT_TRUE(QTest::qWaitFor([&] { return question().startsWith(U("デフォルトの借方科目")); }, 60000));
    child<tabrel::KamokuSearchEdit>(d, "wiz_kanjo_edit")->setText(kBank);
    child<tabrel::KamokuSearchEdit>(d, "wiz_hojo_edit")->setText(U("新しい口座"));
    child<QPushButton>(d, "wiz_next_button")->click();
    child<tabrel::KamokuSearchEdit>(d, "wiz_kanjo_edit")->setText(U("仮受金"));
    child<QPushButton>(d, "wiz_next_button")->click();
    click_header(data, tekiyo_col);
    EXPECT_TRUE(QTest::qWaitFor([&] { return question().startsWith(U("貸方摘要")); }, 60000));
    child<QPushButton>(d, "wiz_skip_button")->click();
    EXPECT_EQ(question(), U("✅ 全ての列マッピングが完了しました"));
    // Nothing set for a bank's withdrawals, in a column of their own or as
    // the signed column's minus amounts: said before saving.
    EXPECT_TRUE(child<QLabel>(d, "wiz_col_hint")->text().contains(U("出金は「未変換」のまま残ります")))
        << child<QLabel>(d, "wiz_col_hint")->text().toStdString();
    child<QPushButton>(d, "next_button")->click();  // 💾 保存して完了
    const QList<ImportPattern> all = tabrel::PatternRepository(db).load_all();
    return all.isEmpty() ? ImportPattern{} : all.last();
}

// The months of ゆうちょ (受入金額 and 払出金額) and the real 楽天銀行 file (one
// signed column) through patterns made by the steps: both amount columns
// taken, every row booked, the bank moved by the statement's net; the
// ゆうちょ pattern reads the other download of one preamble line fewer.
TEST_F(BankFiles, PatternsMadeByTheHighlightedStepsBookEveryRow) {
    const QString db = client(2025);
    const std::vector<MonthRow> rows = month(43, QDate(2025, 10, 1), 7, 25, 578000, 252400);
    const QString period = write_file(QStringLiteral("w/period.csv"), yucho_month(rows, false));
    const QString whole = write_file(QStringLiteral("w/whole.csv"), yucho_month(rows, true));
    ImportPattern p = made_by_the_steps(db, prompts, period, 8, 0, {2, 3}, 4);
    ASSERT_GT(p.id, 0) << prompts.texts().join(u' ').toStdString();
    EXPECT_EQ(p.col_map.value(2), U("nyukin"));
    EXPECT_EQ(p.col_map.value(3), U("syukin"));
    // Renamed in the full editor, whose box shows 8 header rows as 5: the
    // count and the header's texts stay, so both downloads still read whole.
    const QStringList texts = p.header_texts;
    {
        tabrel::ExcelImportPatternDialog full(db, p.id);
        child<QLineEdit>(full, "edit_name")->setText(U("ゆうちょ通常"));
        child<QPushButton>(full, "apply_button")->click();
    }
    p = tabrel::PatternRepository(db).load_all().last();
    EXPECT_EQ(p.name, U("ゆうちょ通常"));
    EXPECT_EQ(p.header_rows, 8);
    EXPECT_EQ(p.header_texts, texts);
    {  // 5 set by the user is 5.
        tabrel::ExcelImportPatternDialog full(db, p.id);
        child<QSpinBox>(full, "spin_header")->setValue(4);
        child<QSpinBox>(full, "spin_header")->setValue(5);
        child<QPushButton>(full, "apply_button")->click();
        EXPECT_EQ(tabrel::PatternRepository(db).load_all().last().header_rows, 5);
    }
    {  // and 8 again, for the imports below
        ImportPattern again = tabrel::PatternRepository(db).load_all().last();
        again.header_rows = 8;
        again.header_texts = texts;
        tabrel::PatternRepository(db).save(again);
    }
    for (const QString& file : {period, whole}) {
        SCOPED_TRACE(file.toStdString());
        const std::optional<ImportResult> r = import(file, tabrel::to_pattern_map(p), db);  // not stored
        ASSERT_TRUE(r);
        EXPECT_EQ(moves_of(r->shiwake_lines.to_list(), kBank), (QHash<QString, qint64>{{U("新しい口座"), 578000 - 252400}}));
        EXPECT_EQ(r->rows.booked, 32);
        EXPECT_EQ(r->left_out.rows(), 0);
    }
    const QString rakuten = bank_fixture("rakuten_bank.csv");
    if (!QFileInfo::exists(rakuten)) GTEST_SKIP() << "../shared/fixtures is not beside the project";
    const QString db2 = client(2023);
    const ImportPattern q = made_by_the_steps(db2, prompts, rakuten, 1, 0, {1}, 3);
    EXPECT_EQ(q.col_map.value(1), U("kingaku"));
    const ImportResult r = imported(rakuten, tabrel::to_pattern_map(q), db2);
    EXPECT_EQ(moves_of(r.shiwake_lines.to_list(), kBank), (QHash<QString, qint64>{{U("新しい口座"), 3146 - 3086}}));
    EXPECT_EQ(r.rows.booked, 2);
}

// The settings-list editor, which a new pattern from either window opens, as
// a new user fills it: the sample, its header rows, the date column, the
// amount question answered with two columns and each clicked, the
// description, the bank's account. One 設定 adds both lines; every row of
// the ゆうちょ month is booked and the bank moves by the statement's net.
TEST_F(BankFiles, TheSettingsListEditorTakesDepositsAndWithdrawalsInTwoColumns) {
    const QString db = client(2025);
    const std::vector<MonthRow> rows = month(44, QDate(2025, 10, 1), 7, 25, 578000, 252400);
    const QString period = write_file(QStringLiteral("l/period.csv"), yucho_month(rows, false));
    const QString whole = write_file(QStringLiteral("l/whole.csv"), yucho_month(rows, true));
    tabrel::SetteiListEditorDialog d(db);
    d.show();
    child<QLineEdit>(d, "name_edit")->setText(U("ゆうちょ"));
    prompts.answer(period);
    child<QPushButton>(d, "file_button")->click();
    // The 7 preamble lines and the header, read from the sample and said.
    EXPECT_EQ(child<QSpinBox>(d, "header_spin")->value(), 8);
    EXPECT_EQ(child<QLabel>(d, "file_label")->text(), U("period.csv"));
    EXPECT_TRUE(child<QLabel>(d, "preview_caption")->text().endsWith(U("　💡 見本から見出しを 8 行目と判断しました")))
        << child<QLabel>(d, "preview_caption")->text().toStdString();
    // What it says never widens the dialog past a screen of 1280.
    EXPECT_LE(d.minimumSizeHint().width(), 1280);
    QTableWidget* preview = child<QTableWidget>(d, "preview_table");
    auto* tabs = child<QTabWidget>(d, "item_tabs");
    auto set = [&](int col, const char* button) {
        click_header(preview, col);
        child<QPushButton>(d, button)->click();
    };
    set(0, "assign_date");
    tabs->setCurrentIndex(1);
    EXPECT_FALSE(child<QPushButton>(d, "assign_withdrawal")->isVisible());
    // An aggregate entry reads one amount column: two are not offered.
    auto* type = child<QComboBox>(d, "type_combo");
    type->setCurrentIndex(type->findData(QStringLiteral("aggregate_compound")));
    EXPECT_FALSE(child<QRadioButton>(d, "amount_two_cols_radio")->isEnabled());
    type->setCurrentIndex(type->findData(QStringLiteral("single")));
    QTest::mouseClick(child<QRadioButton>(d, "amount_two_cols_radio"), Qt::LeftButton);
    ASSERT_TRUE(child<QPushButton>(d, "assign_withdrawal")->isVisible());
    set(2, "assign_amount");
    set(3, "assign_withdrawal");
    EXPECT_EQ(child<QLabel>(d, "label_amount")->text(), U("入金 = C列 ／ 出金 = D列"));
    tabs->setCurrentIndex(2);
    set(4, "assign_tekiyo");
    child<tabrel::KamokuSearchEdit>(d, "kasi_kanjo_edit")->setText(U("仮受金"));
    child<QPushButton>(d, "add_button")->click();  // no bank account yet: refused
    EXPECT_TRUE(prompts.has("information", U("科目未設定")));
    EXPECT_EQ(child<QLabel>(d, "settings_count")->text(), U("設定: 0件"));
    child<tabrel::KamokuSearchEdit>(d, "kari_kanjo_edit")->setText(kBank);
    child<tabrel::KamokuSearchEdit>(d, "kari_hojo_edit")->setText(U("ゆうちょ"));
    child<QPushButton>(d, "add_button")->click();
    EXPECT_EQ(child<QLabel>(d, "settings_count")->text(), U("設定: 2件"));
    EXPECT_TRUE(prompts.texts().join(u'\n').contains(U("出金は「未変換」のまま残ります")))
        << prompts.texts().join(u'\n').toStdString();
    // Lines short enough that the box never wraps one mid-word.
    ASSERT_EQ(prompts.last()->title, U("入金と出金の設定"));
    for (const QString& line : prompts.last()->text.split(u'\n')) EXPECT_LE(line.size(), 40) << line.toStdString();
    child<QPushButton>(d, "save_button")->click();
    const QList<ImportPattern> all = tabrel::PatternRepository(db).load_all();
    ASSERT_EQ(all.size(), 1) << prompts.texts().join(u' ').toStdString();
    const ImportPattern& p = all.first();
    ASSERT_EQ(p.line_configs.size(), 2);
    EXPECT_EQ(p.line_configs[1]["amount_col"], 3);
    EXPECT_EQ(p.line_configs[1]["kasi_kanjo"], kBank.toStdString());
    EXPECT_EQ(p.line_configs[1]["kari_kanjo"], "");
    for (const QString& file : {period, whole}) {
        SCOPED_TRACE(file.toStdString());
        const std::optional<ImportResult> r = import(file, tabrel::to_pattern_map(p), db);  // not stored
        ASSERT_TRUE(r);
        EXPECT_EQ(moves_of(r->shiwake_lines.to_list(), kBank), (QHash<QString, qint64>{{U("ゆうちょ"), 578000 - 252400}}));
        EXPECT_EQ(r->rows.booked, 32);
        EXPECT_EQ(r->left_out.rows(), 0);
    }
}

// The full pattern editor's guided mapping of a new bank pattern, clicked as
// a new user does: the amount step asks the same question and takes both
// columns; the end says the withdrawals wait; every row of the month is
// booked and the bank moves by the statement's net.
// The full editor's guided steps on a ゆうちょ month, as a new user clicks
// them; header_rows: set by hand, -1 for what the editor read from the sample.
ImportPattern made_in_the_full_editor(const QString& db, orvane::test::ScriptedPrompts& prompts, const QString& file,
                                      int header_rows, QString* status_after_load = nullptr) {
    tabrel::ExcelImportPatternDialog d(db);
    d.show();
    prompts.answer(U("ゆうちょ"));
    child<QPushButton>(d, "card_bank")->click();
    prompts.answer(file);
    child<QPushButton>(d, "open_file_button")->click();
    auto status = [&] { return child<QLabel>(d, "lbl_preview_status")->text(); };
    if (status_after_load) *status_after_load = status();
    // What it says never widens the dialog past a screen of 1280.
    EXPECT_LE(d.minimumSizeHint().width(), 1280);
    if (header_rows >= 0) child<QSpinBox>(d, "spin_header")->setValue(header_rows);
    QTableWidget* preview = child<QTableWidget>(d, "excel_preview");
    auto question = [&] { return child<QLabel>(d, "wiz_question")->text(); };
    click_header(preview, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return question().startsWith(U("入金と出金は同じ1列ですか、別々の2列ですか？")); }, 60000));
    click_header(preview, 2);  // before the answer: refused
    EXPECT_EQ(status(), U("先に、入金と出金が1列か2列かを選んでください"));
    QTest::mouseClick(child<QRadioButton>(d, "amount_two_cols_radio"), Qt::LeftButton);
    click_header(preview, 2);
    click_header(preview, 3);
    EXPECT_EQ(child<QLabel>(d, "wiz_col_assign")->text(), U("✅ 入金 = C列 ／ 出金 = D列"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return question().startsWith(U("デフォルトの借方科目")); }, 60000));
    child<tabrel::KamokuSearchEdit>(d, "wiz_kanjo")->setText(kBank);
    child<tabrel::KamokuSearchEdit>(d, "wiz_hojo")->setText(U("ゆうちょ"));
    child<QPushButton>(d, "wiz_next_button")->click();
    child<tabrel::KamokuSearchEdit>(d, "wiz_kanjo")->setText(U("仮受金"));
    child<QPushButton>(d, "wiz_next_button")->click();
    click_header(preview, 4);
    EXPECT_TRUE(QTest::qWaitFor([&] { return question().startsWith(U("貸方摘要")); }, 60000));
    child<QPushButton>(d, "wiz_skip_button")->click();
    EXPECT_TRUE(status().contains(U("出金は「未変換」のまま残ります"))) << status().toStdString();
    child<QPushButton>(d, "apply_button")->click();
    const QList<ImportPattern> all = tabrel::PatternRepository(db).load_all();
    EXPECT_EQ(all.size(), 1) << prompts.texts().join(u' ').toStdString();
    return all.isEmpty() ? ImportPattern{} : all.last();
}

// The full pattern editor's guided mapping of a new bank pattern, clicked as
// a new user does: the amount step asks the same question and takes both
// columns; the end says the withdrawals wait; every row of the month is
// booked and the bank moves by the statement's net.
TEST_F(BankFiles, TheFullEditorsGuidedStepsTakeDepositsAndWithdrawalsInTwoColumns) {
    const QString db = client(2025);
    const std::vector<MonthRow> rows = month(45, QDate(2025, 10, 1), 7, 25, 578000, 252400);
    // This editor takes at most 5 header rows: the month without its first four lines.
    QByteArray bytes = yucho_month(rows, false);
    for (int i = 0; i < 4; ++i) bytes = bytes.mid(bytes.indexOf('\n') + 1);
    const QString period = write_file(QStringLiteral("f/period.csv"), bytes);
    const ImportPattern p = made_in_the_full_editor(db, prompts, period, 4);
    EXPECT_EQ(p.col_map.value(2), U("nyukin"));
    EXPECT_EQ(p.col_map.value(3), U("syukin"));
    const std::optional<ImportResult> r = import(period, tabrel::to_pattern_map(p), db);
    ASSERT_TRUE(r);
    EXPECT_EQ(moves_of(r->shiwake_lines.to_list(), kBank), (QHash<QString, qint64>{{U("ゆうちょ"), 578000 - 252400}}));
    EXPECT_EQ(r->rows.booked, 32);
    EXPECT_EQ(r->left_out.rows(), 0) << tabrel::row_account_text(r->rows, r->left_out).toStdString();
}

// A bank's one signed column in the full editor's guided steps: its minus
// amounts are withdrawals with nothing set for them, and the end says so.
TEST_F(BankFiles, TheFullEditorSaysABanksSignedWithdrawalsWait) {
    const QString db = client(2023);
    const QString file = write_file(QStringLiteral("f1/signed.csv"),
                                    U("取引日,入出金(円),取引後残高(円),入出金内容\r\n20230407,3146,5113,振込\r\n"
                                      "20230427,-3086,2027,カード\r\n").toUtf8());
    tabrel::ExcelImportPatternDialog d(db);
    d.show();
    prompts.answer(U("楽天"));
    child<QPushButton>(d, "card_bank")->click();
    prompts.answer(file);
    child<QPushButton>(d, "open_file_button")->click();
    QTableWidget* preview = child<QTableWidget>(d, "excel_preview");
    auto question = [&] { return child<QLabel>(d, "wiz_question")->text(); };
    click_header(preview, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return question().startsWith(U("入金と出金は同じ1列ですか、別々の2列ですか？")); }, 60000));
    QTest::mouseClick(child<QRadioButton>(d, "amount_one_col_radio"), Qt::LeftButton);
    click_header(preview, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return question().startsWith(U("デフォルトの借方科目")); }, 60000));
    child<tabrel::KamokuSearchEdit>(d, "wiz_kanjo")->setText(kBank);
    child<QPushButton>(d, "wiz_next_button")->click();
    child<QPushButton>(d, "wiz_next_button")->click();
    click_header(preview, 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return question().startsWith(U("貸方摘要")); }, 60000));
    child<QPushButton>(d, "wiz_skip_button")->click();
    const QString status = child<QLabel>(d, "lbl_preview_status")->text();
    EXPECT_TRUE(status.contains(U("出金は「未変換」のまま残ります"))) << status.toStdString();
}

// The whole ゆうちょ month in the full editor, whose box holds 5 header rows:
// the box shows 5, the pattern keeps the 8 rows found with the header's
// texts, and both downloads are read whole from the line after their header.
TEST_F(BankFiles, TheFullEditorReadsAHeaderBelowWhatItsBoxHolds) {
    const QString db = client(2025);
    const std::vector<MonthRow> rows = month(47, QDate(2025, 10, 1), 7, 25, 578000, 252400);
    const QString period = write_file(QStringLiteral("f5/period.csv"), yucho_month(rows, false));
    const QString whole = write_file(QStringLiteral("f5/whole.csv"), yucho_month(rows, true));
    QString status;
    const ImportPattern p = made_in_the_full_editor(db, prompts, period, -1, &status);
    EXPECT_TRUE(status.contains(U("ヘッダ:5行"))) << status.toStdString();
    EXPECT_TRUE(status.contains(U("見本から見出しを 8 行目と判断しました"))) << status.toStdString();
    EXPECT_EQ(p.header_rows, 8);
    EXPECT_EQ(p.header_texts, (QStringList{U("取引日"), U("入出金明細ＩＤ"), U("受入金額（円）"), U("払出金額（円）"),
                                           U("詳細１"), U("詳細２"), U("現在（貸付）高")}));
    for (const QString& file : {period, whole}) {
        SCOPED_TRACE(file.toStdString());
        const std::optional<ImportResult> r = import(file, tabrel::to_pattern_map(p), db);
        ASSERT_TRUE(r);
        EXPECT_EQ(moves_of(r->shiwake_lines.to_list(), kBank), (QHash<QString, qint64>{{U("ゆうちょ"), 578000 - 252400}}));
        EXPECT_EQ(r->rows.booked, 32);
        EXPECT_EQ(r->left_out.rows(), 0) << tabrel::row_account_text(r->rows, r->left_out).toStdString();
        EXPECT_EQ(r->rows.header_moved_to, file == period ? 0 : 7);
    }
}

// A value of the two-account table left without its sub-account: no editor
// saves it (the warning names the value), and a pattern stored with one
// counts that value's rows as a value missing from the table is counted.
TEST_F(BankFiles, AValueOfTheTwoAccountTableWithoutASubAccount) {
    const QString db = client(2025, 4);
    const std::vector<MonthRow> a = month(41, QDate(2025, 4, 1), 2, 3, 90000, 45678);
    const std::vector<MonthRow> b = month(42, QDate(2025, 4, 1), 1, 2, 30000, 12345);
    const QString sample = write_file(QStringLiteral("two.csv"), two_account_file(a, b));

    // The wizard: the values loaded from the sample, one left without.
    const ImportPattern none = made_in_the_wizard(
        db, prompts, sample, {{2, "date"}, {3, "tekiyo"}, {4, "syukin"}, {5, "nyukin"}, {6, "zandaka"}},
        [](tabrel::ExcelPatternWizardDialog& d) {
            auto* own = child<tabrel::OwnAccountColumnEdit>(d, "own_account_column");
            own->column_combo->setCurrentIndex(own->column_combo->findData(1));
            own->fill_button->click();
            own->values->item(0, 1)->setText(U("本店"));
            own->values->item(2, 1)->setText(U("別口"));
        });
    EXPECT_EQ(none.id, 0);
    EXPECT_TRUE(tabrel::PatternRepository(db).load_all().isEmpty());
    ASSERT_TRUE(prompts.has("warning", U("口座の判別")));
    EXPECT_TRUE(prompts.texts().join(u'\n').contains(U("「７６５４３２１」に自口座の補助科目がありません")))
        << prompts.texts().join(u'\n').toStdString();

    // The full editor likewise.
    ImportPattern p = two_account_pattern();
    tabrel::PatternRepository(db).save(p);
    {
        tabrel::ExcelImportPatternDialog d(db, p.id);
        auto* own = child<tabrel::OwnAccountColumnEdit>(d, "own_account_column");
        own->values->item(1, 1)->setText(QString());
        prompts.clear();
        child<QPushButton>(d, "apply_button")->click();
        EXPECT_TRUE(prompts.has("warning", U("口座の判別")));
    }
    EXPECT_EQ(tabrel::PatternRepository(db).load_all().last().own_hojo_map, p.own_hojo_map);

    // Stored so before (a pattern file, an older version): counted, never on bare 普通預金.
    p.own_hojo_map[1].second = QString();
    const ImportResult r = imported(sample, tabrel::to_pattern_map(p), db);
    qint64 na = 0;
    for (const MonthRow& m : a) na += m.in - m.out;
    EXPECT_EQ(moves_of(r.shiwake_lines.to_list(), kBank), (QHash<QString, qint64>{{U("本店"), na}}));
    EXPECT_EQ(r.left_out.unknown_account, qsizetype(b.size()) + 1);
}

}  // namespace
