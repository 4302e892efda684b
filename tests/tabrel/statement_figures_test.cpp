// The figures a statement row becomes: a compound entry adds up to the row
// to the yen, the tax stands on the counterpart of the statement's own
// account in every column mode, and a row's amount is booked whole when
// rules book parts of it from columns of their own.
#include "orvane/tabrel/excel_importer.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <random>

using orvane::Cell;
using namespace tabrel;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }
Cell T(const char* s) { return Cell::text(U(s)); }
Cell T(const QString& s) { return Cell::text(s); }
Cell N(qint64 v) { return Cell::integer(v); }
Cell E() { return Cell(); }

RuleMap rule(const char* keyword, const char* kari, const char* kasi, const char* zei, int amount_col = -1) {
    TekiyoRule r;
    r.name = U(keyword);
    r.keywords = {U(keyword)};
    r.kari_kanjo_name = U(kari);
    r.kasi_kanjo_name = U(kasi);
    r.zei_kubun = U(zei);
    r.amount_col = amount_col;
    return r.to_dict();
}

CompoundLine part(const char* mode, const char* expr, const char* kari, const char* kasi, const char* kari_zei = "対象外") {
    CompoundLine l;
    l.amount_mode = U(mode);
    l.amount_expr = U(expr);
    l.kari_kanjo = U(kari);
    l.kari_zei = U(kari_zei);
    l.kasi_kanjo = U(kasi);
    return l;
}

LineConfig config(std::initializer_list<std::pair<const char*, LineConfig>> kv) {
    LineConfig c = LineConfig::object();
    for (const auto& [k, v] : kv) c[k] = v;
    return c;
}

// A bank statement of 日付, 入金, 出金, 摘要.
PatternMap bank(const QList<CompoundRule>& compound = {}) {
    PatternMap pm;
    pm.pattern.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}};
    pm.pattern.header_rows = 0;
    pm.pattern.nyukin_kari_kanjo = U("普通預金");
    pm.pattern.syukin_kasi_kanjo = U("普通預金");
    pm.pattern.compound_rules = compound;
    return pm;
}

Row withdrawal(qint64 amount, const QString& tekiyo) { return Row{T("2025/6/27"), E(), N(amount), T(tekiyo)}; }

// ---- compound entries --------------------------------------------------------------

CompoundRule kaji(std::vector<CompoundLine> parts, const char* name = "家事按分") {
    CompoundRule r;
    r.id = 4;
    r.name = U(name);
    r.keywords = {U("ﾃﾞﾝｷ")};
    r.lines = QList<CompoundLine>(parts.begin(), parts.end());
    return r;
}

// Checks one row's lines: either a compound entry whose parts add up to the
// row and whose bank side equals it, or the row whole as one unconverted line
// that names the rule. Returns true for the entry.
bool check_row(const QList<ShiwakeLine>& lines, double amount, const QString& rule_name) {
    EXPECT_FALSE(lines.isEmpty());
    if (lines.isEmpty()) return false;
    if (lines.size() == 1 && lines[0].compound_rule_id == 0) {
        const ShiwakeLine& l = lines[0];
        EXPECT_EQ(l.status, U("unconv"));
        EXPECT_EQ(l.kingaku, amount);
        EXPECT_EQ(l.kasi_kanjo_name, U("普通預金"));
        EXPECT_EQ(l.unconv_reason, QStringLiteral("複合ルール「%1」の金額が明細の金額を超えます").arg(rule_name));
        return false;
    }
    double parts = 0, bank_side = 0;
    for (const ShiwakeLine& l : lines) {
        EXPECT_GT(l.kingaku, 0) << l.kari_kanjo_name.toStdString();
        EXPECT_EQ(l.kingaku, std::round(l.kingaku));
        EXPECT_EQ(l.status, U("ok"));
        EXPECT_TRUE(l.unconv_reason.isEmpty());
        if (l.kasi_kanjo_name == U("普通預金")) bank_side += l.kingaku;
        else parts += l.kingaku;
    }
    EXPECT_EQ(parts, amount);
    EXPECT_EQ(bank_side, amount);
    return true;
}

TEST(CompoundFigures, PartsAddUpToTheRowOrTheRowStaysWhole) {
    const CompoundLine bank_sum = part("counterpart_sum", "", "", "普通預金");
    const struct {
        const char* name;
        std::vector<CompoundLine> parts;
        qint64 amount;
        std::vector<double> amounts;  // empty: the row stays whole, unconverted
    } cases[] = {
        {"half of an odd amount", {part("ratio", "0.5", "地代家賃", ""), part("remainder", "", "事業主貸", ""), bank_sum},
         10001, {5000, 5001, 10001}},
        {"half rounds to even", {part("ratio", "0.5", "地代家賃", ""), part("remainder", "", "事業主貸", ""), bank_sum},
         10003, {5002, 5001, 10003}},
        {"three thirds",
         {part("ratio", "0.3333", "水道光熱費", ""), part("ratio", "0.3333", "地代家賃", ""),
          part("remainder", "", "事業主貸", ""), bank_sum},
         10001, {3333, 3333, 3335, 10001}},
        {"a ratio above 1", {part("ratio", "1.2", "地代家賃", ""), part("remainder", "", "事業主貸", ""), bank_sum},
         10001, {}},
        {"ratios above the whole", {part("ratio", "0.6", "地代家賃", ""), part("ratio", "0.5", "雑費", ""),
                                    part("remainder", "", "事業主貸", ""), bank_sum},
         9999, {}},
        {"a fixed part leaves no remainder", {part("fixed", "", "給料手当", ""), part("remainder", "", "預り金", ""),
                                              bank_sum},
         550, {}},
        {"a ratio of nothing", {part("ratio", "abc", "地代家賃", ""), part("remainder", "", "事業主貸", ""), bank_sum},
         8000, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Column roles and a line configuration alike.
        PatternMap roles = bank({kaji(c.parts)});
        PatternMap configs;
        configs.pattern.header_rows = 0;
        configs.pattern.compound_rules = {kaji(c.parts)};
        configs.pattern.line_configs = {
            config({{"date_cols", {0}}, {"amount_col", 2}, {"tekiyo_cols", {3}}, {"kasi_kanjo", "普通預金"}})};
        for (PatternMap* pm : {&roles, &configs}) {
            ExcelImporter imp(*pm);
            const auto lines = imp.apply_pattern({withdrawal(c.amount, U("ﾃﾞﾝｷﾀﾞｲ"))});
            const bool entry = check_row(lines, double(c.amount), U("家事按分"));
            EXPECT_EQ(entry, !c.amounts.empty());
            // Booked, not left out: the row is a line of the import.
            EXPECT_TRUE(left_out_notes(imp.left_out()).isEmpty());
            if (entry) {
                ASSERT_EQ(lines.size(), qsizetype(c.amounts.size()));
                for (qsizetype k = 0; k < lines.size(); ++k) EXPECT_EQ(lines[k].kingaku, c.amounts[size_t(k)]) << k;
            }
        }
    }
}

// Over seeded amounts and ratios: every row is an entry that adds up to it,
// or whole and unconverted when its parts would take more than it.
TEST(CompoundFigures, EveryEntryAddsUpOverGeneratedRows) {
    std::mt19937 rng(20260627);
    std::uniform_int_distribution<qint64> amounts(1, 5'000'000);
    int entries = 0, whole = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<CompoundLine> parts;
        const int ratios = 1 + int(rng() % 3);
        double sum = 0;
        for (int k = 0; k < ratios; ++k) {
            const int percent = 1 + int(rng() % 70);
            sum += percent / 100.0;
            parts.push_back(part("ratio", QByteArray::number(percent / 100.0, 'f', 2).constData(), "地代家賃", "",
                                 "課税仕入"));
        }
        if (rng() % 4 == 0) parts.push_back(part("fixed", "", "雑費", ""));
        parts.push_back(part("remainder", "", "事業主貸", ""));
        parts.push_back(part("counterpart_sum", "", "", "普通預金"));
        PatternMap pm = bank({kaji(parts)});
        ExcelImporter imp(pm);
        Rows rows;
        std::vector<qint64> row_amounts;
        for (int i = 0; i < 20; ++i) {
            row_amounts.push_back(amounts(rng));
            rows.push_back(withdrawal(row_amounts.back(), U("ﾃﾞﾝｷ %1").arg(i)));
        }
        const auto lines = imp.apply_pattern(rows);
        for (size_t i = 0; i < rows.size(); ++i) {
            QList<ShiwakeLine> of_row;
            for (const ShiwakeLine& l : lines)
                if (l.raw_row_index == int(i)) of_row << l;
            SCOPED_TRACE(QStringLiteral("round %1 row %2: %3 at ratios %4").arg(round).arg(i).arg(row_amounts[i]).arg(sum).toStdString());
            if (check_row(of_row, double(row_amounts[i]), U("家事按分"))) ++entries;
            else ++whole;
        }
    }
    EXPECT_GT(entries, 1000);  // both kinds were met
    EXPECT_GT(whole, 100);
}

// ---- the tax side of a statement line ----------------------------------------------

// A line as "debit tax / credit tax".
QString taxes(const ShiwakeLine& l) {
    return QStringLiteral("%1 %2 / %3 %4").arg(l.kari_kanjo_name, l.kari_zei_kubun, l.kasi_kanjo_name, l.kasi_zei_kubun);
}

TEST(TaxSide, TheOwnAccountsSideIsExemptInEveryColumnMode) {
    struct Case {
        const char* name;
        std::function<void(PatternMap&)> pattern;
        Row row;
        const char* want;
    };
    const RuleMap eneos = rule("ENEOS", "車両費", "", "課税仕入");
    const RuleMap uriage = rule("ﾔﾏﾀﾞ", "", "売上高", "課税売上");
    auto split_bank = [](PatternMap& pm) {
        pm.pattern.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}};
        pm.pattern.nyukin_kari_kanjo = pm.pattern.syukin_kasi_kanjo = U("普通預金");
    };
    auto single = [](const char* nk, const char* ns, const char* sk, const char* ss) {
        return [=](PatternMap& pm) {
            pm.pattern.col_map = {{0, "date"}, {1, "kingaku"}, {3, "tekiyo"}};
            pm.pattern.nyukin_kari_kanjo = U(nk);
            pm.pattern.nyukin_kasi_kanjo = U(ns);
            pm.pattern.syukin_kari_kanjo = U(sk);
            pm.pattern.syukin_kasi_kanjo = U(ss);
        };
    };
    auto one_sided = [](const char* side, const char* account, const char* zei) {
        return [=](PatternMap& pm) {
            pm.pattern.line_configs = {config({{"date_cols", {0}}, {"amount_col", 1}, {"tekiyo_cols", {3}},
                                               {side, account}, {QByteArray(side) == "kari_kanjo" ? "kari_zei" : "kasi_zei", zei}})};
        };
    };
    const Case cases[] = {
        {"deposit column, bank on the debit", split_bank, Row{T("2025/6/1"), N(55000), E(), T("ﾔﾏﾀﾞ")},
         "普通預金 対象外 / 売上高 課税売上"},
        {"withdrawal column, bank on the credit", split_bank, Row{T("2025/6/1"), E(), N(6540), T("ENEOS")},
         "車両費 課税仕入 / 普通預金 対象外"},
        {"signed column, bank", single("普通預金", "", "", "普通預金"), Row{T("2025/6/1"), N(-6540), E(), T("ENEOS")},
         "車両費 課税仕入 / 普通預金 対象外"},
        {"signed column, card on the deposit's credit", single("", "未払金", "", ""),
         Row{T("2025/6/1"), N(6540), E(), T("ENEOS")}, "車両費 課税仕入 / 未払金 対象外"},
        {"signed column, a card's pattern with the uses' default", [&](PatternMap& pm) {
             single("仮払金", "未払金", "", "")(pm);
             pm.pattern.pat_type = U("card");
         }, Row{T("2025/6/1"), N(6540), E(), T("ENEOS")}, "仮払金 課税仕入 / 未払金 対象外"},
        {"signed column, card on both of its fields", single("", "未払金", "未払金", ""),
         Row{T("2025/6/1"), N(6540), E(), T("ENEOS")}, "車両費 課税仕入 / 未払金 対象外"},
        {"signed column, a card refund on the withdrawal's debit", single("", "未払金", "未払金", ""),
         Row{T("2025/6/1"), N(-1100), E(), T("ﾔﾏﾀﾞ")}, "未払金 対象外 / 売上高 課税売上"},
        {"a configuration of the debit side", one_sided("kari_kanjo", "普通預金", "課税売上"),
         Row{T("2025/6/1"), N(55000), E(), T("ﾔﾏﾀﾞ")}, "普通預金 対象外 / 売上高 課税売上"},
        {"a configuration of the credit side", one_sided("kasi_kanjo", "未払金", "課税仕入"),
         Row{T("2025/6/1"), N(6540), E(), T("ENEOS")}, "車両費 課税仕入 / 未払金 対象外"},
        // A rule with a column of its own books its own line.
        {"a rule's own amount column", [&](PatternMap& pm) {
             split_bank(pm);
             pm.tekiyo_rules = {rule("ENEOS", "車両費", "普通預金", "課税仕入", 4)};
         }, Row{T("2025/6/1"), E(), N(6540), T("ENEOS"), N(6540)}, "車両費 課税仕入 / 普通預金 対象外"},
        // No rule gives the counterpart: no tax on its empty side.
        {"a deposit the rule does not fit", [&](PatternMap& pm) {
             split_bank(pm);
             pm.pattern.nyukin_zei = U("課税売上");
             pm.tekiyo_rules = {rule("ﾔﾏﾀﾞ", "外注費", "", "課税仕入")};
         }, Row{T("2025/6/1"), N(55000), E(), T("ﾔﾏﾀﾞ")}, "普通預金 対象外 /  対象外"},
        {"a configuration without a rule", one_sided("kasi_kanjo", "未払金", "課税仕入"),
         Row{T("2025/6/1"), N(6540), E(), T("不明")}, " 対象外 / 未払金 対象外"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PatternMap pm;
        pm.pattern.header_rows = 0;
        pm.tekiyo_rules = {eneos, uriage};
        c.pattern(pm);
        ExcelImporter imp(pm);
        const auto lines = imp.apply_pattern({c.row});
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(taxes(lines[0]), U(c.want));
    }
}

// ---- a rule with a column of its own ------------------------------------------------

TEST(OwnAmountColumn, TheRestOfTheRowIsBookedByTheStandardLines) {
    const struct {
        const char* name;
        bool signed_column;
        bool rest_rule;  // a rule that books rows matches the payee
        std::vector<const char*> want;
    } cases[] = {
        {"withdrawal column", false, false,
         {"支払手数料 / 普通預金 660 ok", " / 普通預金 33000 unconv"}},
        {"withdrawal column, a rule for the rest", false, true,
         {"支払手数料 / 普通預金 660 ok", "外注費 / 普通預金 33000 ok"}},
        {"signed column", true, false, {"支払手数料 / 普通預金 660 ok", " / 普通預金 33000 unconv"}},
        // The rule that books rows takes the rest, not the row once more.
        {"signed column, a rule for the rest", true, true,
         {"支払手数料 / 普通預金 660 ok", "外注費 / 普通預金 33000 ok"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PatternMap pm = bank();
        if (c.signed_column) pm.pattern.col_map = {{0, "date"}, {2, "kingaku"}, {3, "tekiyo"}};
        pm.tekiyo_rules = {rule("ﾐﾄﾞﾘ", "支払手数料", "普通預金", "課税仕入", 4)};
        if (c.rest_rule) pm.tekiyo_rules << rule("ﾐﾄﾞﾘ", "外注費", "", "課税仕入");
        ExcelImporter imp(pm);
        const auto lines = imp.apply_pattern(
            {Row{T("2025/6/25"), E(), N(c.signed_column ? -33660 : 33660), T("振込 ﾐﾄﾞﾘｺｳｷﾞｮｳ"), N(660)}});
        QStringList got;
        for (const ShiwakeLine& l : lines)
            got << QStringLiteral("%1 / %2 %3 %4").arg(l.kari_kanjo_name, l.kasi_kanjo_name).arg(l.kingaku).arg(l.status);
        QStringList want;
        for (const char* w : c.want) want << U(w);
        EXPECT_EQ(got, want);
    }
}

// Over seeded rows: the lines of a row add up to its amount whatever its fee.
TEST(OwnAmountColumn, EveryRowIsBookedWholeOverGeneratedRows) {
    std::mt19937 rng(20260625);
    PatternMap pm = bank();
    pm.tekiyo_rules = {rule("振込", "支払手数料", "普通預金", "課税仕入", 4), rule("振込", "外注費", "", "課税仕入")};
    Rows rows;
    std::vector<qint64> want;
    for (int i = 0; i < 2000; ++i) {
        const qint64 amount = 1 + qint64(rng() % 2'000'000);
        const qint64 fee = std::min<qint64>(amount, qint64(rng() % 3) * 330);
        const bool deposit = rng() % 5 == 0;
        rows.push_back(Row{T("2025/6/25"), deposit ? N(amount) : E(), deposit ? E() : N(amount),
                           T(QStringLiteral("振込 %1").arg(i)), fee ? N(fee) : E()});
        want.push_back(amount);
    }
    ExcelImporter imp(pm);
    std::vector<double> booked(rows.size(), 0.0);
    for (const ShiwakeLine& l : imp.apply_pattern(rows)) {
        EXPECT_GT(l.kingaku, 0);
        booked[size_t(l.raw_row_index)] += l.kingaku;
    }
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(booked[i], double(want[i])) << i;
}

}  // namespace
