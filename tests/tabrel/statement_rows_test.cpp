// Every line of a statement file accounted for: booked, read as the header, a
// preamble, a footer or a total, or counted by its reason; totals written
// without a word, lines split by an unquoted comma and a card's payment of
// its last bill.
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/tabrel/excel_importer.h"

#include "orvane/platform/clock.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

using orvane::Cell;
using orvane::Row;
using tabrel::LeftOut;
using tabrel::PatternMap;
using tabrel::RowAccount;
using tabrel::ShiwakeLine;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// A line of a CSV file: every field a text, empty fields empty.
Row line(std::initializer_list<const char*> fields) {
    Row r;
    // An empty literal becomes a default Cell, not a text of no characters, so the rows hold blank
    // fields where a CSV line has nothing between its commas.
    for (const char* f : fields) r.push_back(*f ? Cell::text(U(f)) : Cell());
    return r;
}

const QString kBank = QStringLiteral("普通預金");

// 日付, 入金, 出金, 摘要 of a bank, one header row.
PatternMap bank(int header_rows = 1) {
    // Money in debits the bank against 仮受金 and money out credits it against 仮払金, so a booked line
    // moves 普通預金 by its amount: 入金 50000 adds 50000, 出金 3000 takes 3000. The pattern type stays at
    // its default, which the table of totals below reads back as "bank".
    PatternMap pm;
    pm.pattern.header_rows = header_rows;
    pm.pattern.abs_amount = false;
    pm.pattern.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}};
    pm.pattern.nyukin_kari_kanjo = pm.pattern.syukin_kasi_kanjo = kBank;
    pm.pattern.nyukin_kasi_kanjo = U("仮受金");
    pm.pattern.syukin_kari_kanjo = U("仮払金");
    pm.fiscal_first = QDate(2025, 1, 1);
    pm.fiscal_last = QDate(2025, 12, 31);
    pm.text_file = true;
    return pm;
}

// 利用日, 利用店名, 利用金額 of a card: a use credits 未払金.
PatternMap card() {
    // One amount column serves uses and repayments, told apart by sign because abs_amount is off.
    // Just the nyukin pair is set: 5000 debits 消耗品費 and credits 未払金, while -361429 has 未払金 on the
    // debit side and its credit still open.
    PatternMap pm;
    pm.pattern.pat_type = QStringLiteral("credit");
    pm.pattern.header_rows = 1;
    pm.pattern.abs_amount = false;
    pm.pattern.col_map = {{0, "date"}, {1, "tekiyo"}, {2, "kingaku"}};
    pm.pattern.nyukin_kari_kanjo = U("消耗品費");
    pm.pattern.nyukin_kasi_kanjo = U("未払金");
    pm.pattern.nyukin_kasi_hojo = U("Vカード");
    pm.fiscal_first = QDate(2025, 1, 1);
    pm.fiscal_last = QDate(2025, 12, 31);
    pm.text_file = true;
    return pm;
}

qint64 moves(const QList<ShiwakeLine>& lines, const QString& own) {
    // Debits of the account add and credits subtract, so a card's uses come out negative: 3665 and
    // 226 give -3891. Lines with a status other than ok are skipped, which lets a test tell a
    // booked payment from one still waiting.
    qint64 m = 0;
    for (const ShiwakeLine& l : lines) {
        if (l.status != u"ok") continue;
        if (l.kari_kanjo_name == own) m += qint64(l.kingaku);
        if (l.kasi_kanjo_name == own) m -= qint64(l.kingaku);
    }
    return m;
}

int non_empty(const std::vector<Row>& rows) {
    // Counts rows with at least one filled field; the break keeps a row of several fields from
    // counting more than once. Worked out apart from the importer, the result is the figure
    // RowAccount::lines has to match.
    int n = 0;
    for (const Row& r : rows)
        for (const Cell& c : r)
            if (!c.is_blank()) {
                ++n;
                break;
            }
    return n;
}

// ---- the accounting of rows ------------------------------------------------------

TEST(StatementRows, EachLineIsBookedReadAsFrameOrCountedOnce) {
    // Three header rows make two lines of preamble and the heading itself. Eleven rows less the
    // empty one leave 10 lines: 2 booked, 1 header, 2 preamble, 1 footer, 1 total and 3 left out.
    PatternMap pm = bank(3);
    pm.pattern.footer_rows = 1;
    pm.pattern.col_map[5] = QStringLiteral("zandaka");
    const std::vector<Row> rows = {
        line({"お客さま口座情報"}),
        line({"照会対象：期間指定"}),
        line({"日付", "入金", "出金", "摘要", "番号", "残高"}),
        line({"2025/10/01", "50000", "", "振込", "", "550000"}),
        line({"", "", "", "", "", ""}),  // empty: no line of the file
        line({"2025/10/02", "", "3000", "ATM", "", "547000"}),
        line({"2025/10/03", "", "", "メモ", "", ""}),              // no amount
        line({"2025/10/04", "", "", "カード", "2500", "544500"}),  // the amount where the pattern does not read
        line({"合計", "", "", "", "", ""}),                        // a total by its word
        line({"繰越", "50000", "3000", "", "", ""}),               // a closing row holding amounts
        line({"以上"}),                                            // the footer
    };
    tabrel::ExcelImporter imp(pm);
    const QList<ShiwakeLine> lines = imp.apply_pattern(rows);
    // The 繰越 row repeats 50000 and 3000, so booking it as well would double the movement to 94000.
    EXPECT_EQ(moves(lines, kBank), 50000 - 3000);
    const RowAccount& a = imp.rows();
    EXPECT_EQ(a.lines, non_empty(rows));
    EXPECT_EQ(a.booked, 2);
    EXPECT_EQ(a.header, 1);
    EXPECT_EQ(a.preamble, 2);
    EXPECT_EQ(a.footer, 1);
    EXPECT_EQ(a.total, 1);
    // The three reasons belong to メモ (no amount at all), カード (2500 sits in column 4, which has no
    // role) and 繰越 (amounts on a closing row). Together they are the 3 that the account text
    // reports.
    LeftOut want;
    want.no_amount = 1;
    want.amount_elsewhere = 1;
    want.closing = 1;
    EXPECT_EQ(imp.left_out(), want);
    EXPECT_TRUE(a.adds_up(imp.left_out()));
    EXPECT_TRUE(tabrel::left_out_notes(imp.left_out()).contains(U("金額が読み取る列にない行: 1 行（取込されません）")));
    EXPECT_EQ(tabrel::row_account_text(a, imp.left_out()),
              U("ファイルの 10 行: 取込 2・見出し 1・前書き 2・末尾 1・合計行 1・取り込まなかった行 3"));
}

// ---- totals without a word ------------------------------------------------------

TEST(StatementRows, ALineWithoutDateAndDescriptionIsATotalOnlyWhenItIsTheSumAbove) {
    // A line lacking both date and description is compared with the sum of the rows since the
    // previous total. After 3665 + 226, 3891 is a total and 5000 a stray; neither is booked. With
    // the description 送料 the line is a use instead, and 3665 + 500 give -4165.
    const struct {
        const char* name;
        PatternMap pm;
        std::vector<Row> rows;
        qint64 moves;  // of the own account
        int booked, totals, stray;
        // The recognised totals of a card, in file order. The bank case expects none although its
        // total line is recognised too.
        QList<qint64> bills;
    } cases[] = {
        {"card total equal to its uses",
         card(),
         {line({"利用日", "利用店名", "利用金額"}), line({"2025/10/01", "ZOZO", "3665"}),
          line({"2025/10/02", "セブン", "226"}), line({"", "", "3891", ""})},
         -3891, 2, 1, 0, {3891}},
        {"card total in another column than the uses' (Vpass)",
         card(),
         {line({"利用日", "利用店名", "利用金額", "", "", "支払額"}),
          line({"2025/10/01", "ZOZO", "3665", "１", "１", "3665"}), line({"2025/10/02", "セブン", "226", "１", "１", "226"}),
          line({"", "", "", "", "", "3891", ""})},
         -3891, 2, 1, 0, {3891}},
        {"not the sum: counted, never a use of the date above",
         card(),
         {line({"利用日", "利用店名", "利用金額"}), line({"2025/10/01", "ZOZO", "3665"}),
          line({"2025/10/02", "セブン", "226"}), line({"", "", "5000"})},
         -3891, 2, 0, 1, {}},
        {"two totals, each of the rows since the last",
         card(),
         {line({"利用日", "利用店名", "利用金額"}), line({"2025/10/01", "ZOZO", "3665"}), line({"", "", "3665"}),
          line({"2025/10/02", "セブン", "226"}), line({"2025/10/03", "ローソン", "100"}), line({"", "", "326"})},
         -3991, 3, 2, 0, {3665, 326}},
        {"a description without a date still takes the date above",
         card(),
         {line({"利用日", "利用店名", "利用金額"}), line({"2025/10/01", "ZOZO", "3665"}), line({"", "送料", "500"})},
         -4165, 2, 0, 0, {}},
        {"a bank's totals of both columns",
         bank(),
         {line({"日付", "入金", "出金", "摘要"}), line({"2025/10/01", "50000", "", "振込"}),
          line({"2025/10/02", "", "3000", "ATM"}), line({"", "50000", "3000", ""})},
         47000, 2, 1, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tabrel::ExcelImporter imp(c.pm);
        const QList<ShiwakeLine> lines = imp.apply_pattern(c.rows);
        const QString own = c.pm.pattern.pat_type == u"bank" ? kBank : U("未払金");
        EXPECT_EQ(moves(lines, own), c.moves);
        // 送料 has no date in the file and must take 2025/10/01 from the row above.
        for (const ShiwakeLine& l : lines) EXPECT_TRUE(l.shi_date.isValid());
        EXPECT_EQ(imp.rows().booked, c.booked);
        EXPECT_EQ(imp.rows().total, c.totals);
        EXPECT_EQ(imp.left_out().stray_total, c.stray);
        EXPECT_EQ(imp.rows().bill_totals, c.bills);
        EXPECT_EQ(imp.rows().lines, non_empty(c.rows));
        EXPECT_TRUE(imp.rows().adds_up(imp.left_out()));
    }
}

// ---- lines of more fields ------------------------------------------------------

TEST(StatementRows, ALineOfMoreFieldsIsCountedNeverReadShifted) {
    PatternMap pm = card();
    pm.pattern.header_rows = 1;
    pm.pattern.col_map = {{0, "date"}, {1, "tekiyo"}, {5, "kingaku"}};
    const std::vector<Row> rows = {
        line({"住友　太郎　様", "4980-09**-****-****", "三井住友カードＶＩＳＡ"}),
        line({"2025/10/30", "SPOTIFY", "980", "１", "１", "980", "980.00 JPY"}),
        line({"2025/10/31", "GITHUB", " INC. (HTTPSGITHUB.C)", "1394", "１", "１", "1394", "10.00 USD"}),
        line({"2025/10/31", "スターバックス", "500", "１", "１", "500", ""}),
        // empty fields at the end are no fields of more
        line({"2025/11/01", "ローソン", "300", "１", "１", "300", "", "", ""}),
    };
    tabrel::ExcelImporter imp(pm);
    const QList<ShiwakeLine> lines = imp.apply_pattern(rows);
    EXPECT_EQ(lines.size(), 3);
    EXPECT_EQ(moves(lines, U("未払金")), -(980 + 500 + 300));
    for (const ShiwakeLine& l : lines) EXPECT_NE(l.kingaku, 1.0);
    EXPECT_EQ(imp.left_out().extra_fields, 1);
    EXPECT_EQ(imp.left_out().extra_field_lines, QList<int>{3});
    EXPECT_TRUE(tabrel::left_out_notes(imp.left_out()).contains(U("列の数が見出しと違う行: 1 行（取込されません・3 行目）")));
    EXPECT_TRUE(imp.rows().adds_up(imp.left_out()));

    // the month as one voucher: the same line counted, never 1 yen
    pm.pattern.shiwake_type = U("aggregate_compound");
    // The aggregate takes its amount from amount_col and its accounts from credit_kanjo and
    // default_kari_kanjo, so the date and amount roles are dropped from col_map.
    pm.pattern.col_map = {{1, "tekiyo"}};
    pm.pattern.amount_col = 5;
    pm.pattern.credit_kanjo = U("未払金");
    pm.pattern.default_kari_kanjo = U("消耗品費");
    tabrel::ExcelImporter one(pm);
    // Credits are summed because the check does not depend on how the voucher is split into lines:
    // 980 + 500 + 300 = 1780 either way.
    qint64 credit = 0;
    for (const ShiwakeLine& l : one.apply_pattern_aggregate(rows, U("2025年10月")))
        if (l.kasi_kanjo_name == U("未払金")) credit += qint64(l.kingaku);
    EXPECT_EQ(credit, 980 + 500 + 300);
    EXPECT_EQ(one.left_out().extra_fields, 1);
    EXPECT_TRUE(one.rows().adds_up(one.left_out()));
}

// ---- a card's payment of its last bill ----------------------------------------------

TEST(StatementRows, ACardLinePayingTheLastBillWaitsForThePayingAccount) {
    PatternMap pm = card();
    const std::vector<Row> rows = {
        line({"ご利用日", "ご利用内容", "金額"}),
        line({"2025/10/01", "前回分口座振替金額", "-361429"}),
        line({"2025/10/03", "ＡＭＡＺＯＮ", "5000"}),
        line({"2025/10/05", "返品　ＡＭＡＺＯＮ", "-800"}),
        line({"2025/10/06", "ご入金ありがとうございます", "-1000"}),
    };
    {
        tabrel::ExcelImporter imp(pm);
        const QList<ShiwakeLine> lines = imp.apply_pattern(rows);
        ASSERT_EQ(lines.size(), 4);
        // These two lines reduce the debt on the card, so 未払金 is the debit. The credit stays empty
        // because the file does not name the account that paid, and the lines are kept as unconv
        // instead of being dropped.
        for (int i : {0, 3}) {
            SCOPED_TRACE(i);
            EXPECT_EQ(lines[i].status, u"unconv");
            EXPECT_EQ(lines[i].unconv_reason, U("カードの支払（口座からの引落し）"));
            EXPECT_EQ(lines[i].kari_kanjo_name, U("未払金"));
            EXPECT_EQ(lines[i].kasi_kanjo_name, QString());
        }
        // a refund is no payment of a bill: it waits for its account as before
        EXPECT_EQ(lines[2].unconv_reason, QString());
        // Just the use of 5000 is booked; the two payments and the refund are still open and moves
        // skips them.
        EXPECT_EQ(moves(lines, U("未払金")), -5000);
    }
    // a rule naming the paying account books it as the transfer it is
    tabrel::RuleMap rule;
    // The keyword 口座振替 is part of 前回分口座振替金額, so the rule reaches the first line but not
    // ご入金ありがとうございます. It supplies the credit, the side a payment leaves open.
    rule.id = 7;
    rule.keywords = {U("口座振替")};
    rule.kasi_kanjo = kBank;
    rule.kasi_hojo = U("みずほ");
    pm.tekiyo_rules = {rule};
    tabrel::ExcelImporter imp(pm);
    const QList<ShiwakeLine> lines = imp.apply_pattern(rows);
    EXPECT_EQ(lines[0].status, u"ok");
    EXPECT_EQ(lines[0].kasi_kanjo_name, kBank);
    // The stored amount is positive: the minus of -361429 has been used up in choosing the sides.
    EXPECT_EQ(lines[0].kingaku, 361429);
}

// Line configurations of a card, two-sided and one-sided, book the same file
// as the column roles do: the payments of the last bill wait for the paying
// account, a refund stays a refund, a rule naming the open side books it.
TEST(StatementRows, ACardLinePayingTheLastBillWaitsInLineConfigurationsToo) {
    const std::vector<Row> rows = {
        line({"ご利用日", "ご利用内容", "金額"}),
        line({"2025/10/01", "前回分口座振替金額", "-361429"}),
        line({"2025/10/03", "ＡＭＡＺＯＮ", "5000"}),
        line({"2025/10/05", "返品　ＡＭＡＺＯＮ", "-800"}),
        line({"2025/10/06", "ご入金ありがとうございます", "-1000"}),
    };
    // An empty kari makes the configuration one-sided; 未払金 is passed as kasi throughout.
    // amount_abs drops the sign from the amount, yet the sign still decides the sides: the refund
    // of -800 comes out with 未払金 as its debit.
    auto config = [](const char* kari, const char* kasi) {
        tabrel::LineConfig c = tabrel::LineConfig::object();
        c["date_cols"] = {0};
        c["amount_col"] = 2;
        c["amount_abs"] = true;
        c["skip_empty_amount"] = true;
        c["kari_kanjo"] = kari;
        c["kasi_kanjo"] = kasi;
        c["kasi_hojo"] = "Vカード";
        c["tekiyo_cols"] = {1};
        return c;
    };
    const struct {
        const char* name;
        const char* kari;
        // Two-sided, the refund has both accounts and is booked: -5000 + 800 = -4200. One-sided,
        // no line gets its second account, so nothing is booked and the movement is 0.
        qint64 card_moves;  // of the lines booked
    } cases[] = {{"two-sided", "消耗品費", -5000 + 800}, {"one-sided", "", 0}};
    // the settings-list editor stores a card's pattern with the default type
    for (const auto& k : cases)
    for (const char* type : {"credit", "bank"}) {
        SCOPED_TRACE(k.name);
        SCOPED_TRACE(type);
        PatternMap pm = card();
        // The type varies because a payment has to be recognised even when the pattern says bank.
        // Clearing the column roles next leaves the line configuration as the sole description of
        // the columns.
        pm.pattern.pat_type = U(type);
        pm.pattern.col_map.clear();
        pm.pattern.line_configs = {config(k.kari, "未払金")};
        tabrel::ExcelImporter imp(pm);
        const QList<ShiwakeLine> lines = imp.apply_pattern(rows);
        ASSERT_EQ(lines.size(), 4);
        for (int i : {0, 3}) {
            SCOPED_TRACE(i);
            EXPECT_EQ(lines[i].status, u"unconv");
            EXPECT_EQ(lines[i].unconv_reason, U("カードの支払（口座からの引落し）"));
            EXPECT_EQ(lines[i].kari_kanjo_name, U("未払金"));
            // This holds for the two-sided configuration too: crediting 消耗品費 would turn the
            // payment of a bill into a lower expense.
            EXPECT_EQ(lines[i].kasi_kanjo_name, QString());
        }
        EXPECT_EQ(lines[2].unconv_reason, QString());
        EXPECT_EQ(lines[2].kari_kanjo_name, U("未払金"));
        EXPECT_EQ(moves(lines, U("未払金")), k.card_moves);
    }
    PatternMap pm = card();
    pm.pattern.col_map.clear();
    pm.pattern.line_configs = {config("", "未払金")};
    tabrel::RuleMap rule;
    rule.id = 7;
    rule.keywords = {U("口座振替")};
    // The rule fills kari, the side the configuration leaves open as written. The amount is
    // negative, so the sides change over and 普通預金 ends up as the credit.
    rule.kari_kanjo = kBank;
    pm.tekiyo_rules = {rule};
    tabrel::ExcelImporter imp(pm);
    const QList<ShiwakeLine> lines = imp.apply_pattern(rows);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0].unconv_reason, QString());
    EXPECT_EQ(lines[0].kari_kanjo_name, U("未払金"));
    EXPECT_EQ(lines[0].kasi_kanjo_name, kBank);
    EXPECT_EQ(lines[0].kingaku, 361429);
}

// ---- dates without a year across the year end -----------------------------------

struct ClockAt {
    // The address of this member is handed to set_clock, so the fixed time lasts as long as the
    // object does. Keep it as one named local: the destructor of a temporary or a copy would clear
    // the clock early.
    orvane::test::FixedClock clock;
    explicit ClockAt(const QDate& today) {
        clock.date = today;
        clock.time = QDateTime(today, QTime(10, 0));
        orvane::set_clock(&clock);
    }
    // Runs after a failed ASSERT as well, so no later test is left with a pointer to a clock that
    // is gone.
    ~ClockAt() { orvane::set_clock(nullptr); }
};

TEST(StatementRows, YearlessDatesFollowTheFilesOrderAcrossTheYearEnd) {
    // On this day January 9, 2026 is past and December 10, 2026 still ahead, which settles the
    // year in the calendar 2026 cases.
    const ClockAt at(QDate(2026, 1, 20));
    // A モバイルSuica history from 12/10 to 01/09: five December rows, three January rows.
    const QStringList days = {"12/10", "12/15", "12/20", "12/28", "12/31", "01/02", "01/05", "01/09"};
    const QList<QDate> dec25_jan26 = {QDate(2025, 12, 10), QDate(2025, 12, 15), QDate(2025, 12, 20), QDate(2025, 12, 28),
                                      QDate(2025, 12, 31), QDate(2026, 1, 2),   QDate(2026, 1, 5),   QDate(2026, 1, 9)};
    QList<QDate> dec24_jan25;
    for (const QDate& d : dec25_jan26) dec24_jan25 << d.addYears(-1);
    const struct {
        const char* name;
        // Calendar 2024 holds five of the eight days if the run goes from December 2024 to January
        // 2025, and none if it starts a year later; that case alone expects dec24_jan25. April
        // 2025 to March 2026 holds all eight days of the later run.
        QDate first, last;  // the client's fiscal year
        bool newest_first;
        QList<QDate> want;
    } cases[] = {
        {"calendar 2025, oldest first", QDate(2025, 1, 1), QDate(2025, 12, 31), false, dec25_jan26},
        {"calendar 2025, newest first", QDate(2025, 1, 1), QDate(2025, 12, 31), true, dec25_jan26},
        // December 2026 would lie after the import day
        {"calendar 2026, oldest first", QDate(2026, 1, 1), QDate(2026, 12, 31), false, dec25_jan26},
        {"calendar 2026, newest first", QDate(2026, 1, 1), QDate(2026, 12, 31), true, dec25_jan26},
        {"April 2025", QDate(2025, 4, 1), QDate(2026, 3, 31), false, dec25_jan26},
        // most of the lines in the client's year
        {"calendar 2024", QDate(2024, 1, 1), QDate(2024, 12, 31), true, dec24_jan25},
        // none of them inside: the latest
        {"no fiscal year", QDate(), QDate(), false, dec25_jan26},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PatternMap pm = bank();
        pm.fiscal_first = c.first;
        pm.fiscal_last = c.last;
        std::vector<Row> rows = {line({"日付", "入金", "出金", "摘要"})};
        QStringList order = days;
        if (c.newest_first) std::reverse(order.begin(), order.end());
        // The temporary byte array lives until the end of the statement, by which time line() has
        // turned the pointer into a QString.
        for (const QString& d : order) rows.push_back(line({d.toUtf8().constData(), "", "220", "モバイルSuica"}));
        tabrel::ExcelImporter imp(pm);
        const QList<ShiwakeLine> lines = imp.apply_pattern(rows);
        QList<QDate> dates;
        for (const ShiwakeLine& l : lines) dates << l.shi_date;
        // Turned back so that one ascending list serves both file orders.
        if (c.newest_first) std::reverse(dates.begin(), dates.end());
        EXPECT_EQ(dates, c.want);
    }
}

// ---- the date form of a column ----------------------------------------------------

TEST(StatementRows, AColumnsDateFormIsDecidedOnceForTheFile) {
    // On its own 06/10/2025 could be June or October; 13/10/2025 in the same column settles day
    // first for both cells. With MM/DD/YYYY chosen the cells settle nothing: 06/10 is June 10, and
    // 13/10, there being no month 13, repeats that date.
    const struct {
        const char* name;
        const char* chosen;
        QStringList cells;
        QList<QDate> want;
    } cases[] = {
        {"two-digit years", "auto", {"25/10/06", "25/10/13"}, {QDate(2025, 10, 6), QDate(2025, 10, 13)}},
        {"day first, told by 13", "auto", {"06/10/2025", "13/10/2025"}, {QDate(2025, 10, 6), QDate(2025, 10, 13)}},
        {"month first, told by 13", "auto", {"10/06/2025", "10/13/2025"}, {QDate(2025, 10, 6), QDate(2025, 10, 13)}},
        {"day first chosen", "DD/MM/YYYY", {"06/10/2025", "13/10/2025"}, {QDate(2025, 10, 6), QDate(2025, 10, 13)}},
        // the form chosen reads what it can; the other cell takes the date above
        {"month first chosen", "MM/DD/YYYY", {"06/10/2025", "13/10/2025"}, {QDate(2025, 6, 10), QDate(2025, 6, 10)}},
        {"years first stay as they were", "auto", {"2025/10/06", "2025/10/13"}, {QDate(2025, 10, 6), QDate(2025, 10, 13)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PatternMap pm = bank();
        pm.pattern.date_format = U(c.chosen);
        std::vector<Row> rows = {line({"日付", "入金", "出金", "摘要"})};
        for (const QString& d : c.cells) rows.push_back(line({d.toUtf8().constData(), "", "500", "ATM"}));
        tabrel::ExcelImporter imp(pm);
        QList<QDate> dates;
        for (const ShiwakeLine& l : imp.apply_pattern(rows)) dates << l.shi_date;
        EXPECT_EQ(dates, c.want);
    }
    EXPECT_EQ(tabrel::parse_date(QStringLiteral("25/10/06")), QDate(2025, 10, 6));
}

// Excel's day numbers are dates only in a column of day numbers: a pattern
// that takes a card's amount column for its date (3665, 226, 41487, …) never
// books the amounts that fall within a day number's range as dates of 2013.
TEST(StatementRows, DayNumbersAreDatesOnlyWhereTheColumnHoldsNothingElse) {
    // In Excel's count 45931 is 2025-10-01, and the fractions in 45932.5 and 45933.25 are a time
    // of day that is dropped. 41487 would be a day of 2013 and 50206 one of 2037, but 3665, 226 or
    // 1400 in the same column marks it as amounts, whichever comes first.
    const struct {
        const char* name;
        std::vector<Cell> cells;
        QList<QDate> want;
    } cases[] = {
        {"day numbers as text", {Cell::text(U("45931")), Cell::text(U("45932.5"))},
         {QDate(2025, 10, 1), QDate(2025, 10, 2)}},
        {"day numbers as numbers", {Cell::integer(45931), Cell::real(45933.25)}, {QDate(2025, 10, 1), QDate(2025, 10, 3)}},
        {"amounts as text", {Cell::text(U("3665")), Cell::text(U("41487")), Cell::text(U("226"))}, {}},
        {"amounts as numbers, the day-number-sized one first", {Cell::integer(41487), Cell::integer(3665)}, {}},
        {"amounts, the small one first", {Cell::text(U("1400")), Cell::text(U("50206"))}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PatternMap pm = bank();
        std::vector<Row> rows = {line({"日付", "入金", "出金", "摘要"})};
        // Rows are put together here because line() makes text cells, and two of the cases need
        // number cells.
        for (const Cell& d : c.cells) rows.push_back(Row{d, Cell(), Cell::text(U("500")), Cell::text(U("ATM"))});
        tabrel::ExcelImporter imp(pm);
        QList<QDate> dates;
        for (const ShiwakeLine& l : imp.apply_pattern(rows)) dates << l.shi_date;
        // An empty want means that no line is produced, despite the 500 in 出金: the row has no date
        // of its own and none above to take. The next check makes sure such rows are still
        // counted.
        EXPECT_EQ(dates, c.want);
        EXPECT_TRUE(imp.rows().adds_up(imp.left_out()));
    }
}

}  // namespace
