// The description-rule lookup of the conversion (one keyword automaton over
// every rule) against the plain first-hit loop that defines it: same rule for
// every description, direction and rule list.
#include "orvane/platform/text_util.h"
#include "orvane/tabrel/excel_importer.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

using orvane::Cell;
using tabrel::ExcelImporter;
using tabrel::LineConfig;
using tabrel::PatternMap;
using tabrel::Row;
using tabrel::Rows;
using tabrel::RuleMap;
using tabrel::ShiwakeLine;
using tabrel::TekiyoRule;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

const QString kBank = QStringLiteral("BANK");

// ---- the reference: rule by rule, as documented --------------------------------

bool usable(const QString& k) { return !k.trimmed().isEmpty(); }

bool has_usable(const RuleMap& r) {
    for (const QString& k : r.keywords)
        if (usable(k)) return true;
    return false;
}

// Keywords and descriptions compared in their one form (widths, blanks, brackets).
bool contains_keyword(const RuleMap& r, const QString& text) {
    for (const QString& k : r.keywords)
        if (usable(k) && orvane::text::match_form(text).contains(orvane::text::match_form(k))) return true;
    return false;
}

// "both" (or no direction) narrowed by the bank accounts.
QString effective_direction(const RuleMap& r, const QString& bank_kari, const QString& bank_kasi) {
    if (!r.direction.isEmpty() && r.direction != u"both") return r.direction;
    if (!bank_kari.isEmpty() && bank_kari == r.kari_kanjo) return QStringLiteral("nyukin");
    if (!bank_kasi.isEmpty() && bank_kasi == r.kasi_kanjo) return QStringLiteral("syukin");
    return QStringLiteral("both");
}

bool passes(const RuleMap& r, bool is_nyukin, const QString& bank_kari, const QString& bank_kasi) {
    const QString d = effective_direction(r, bank_kari, bank_kasi);
    if (d == u"nyukin" && !is_nyukin) return false;
    if (d == u"syukin" && is_nyukin) return false;
    return true;
}

// Index of the matching rule, -1 for none. A rule that names no account on
// the side the line needs filled (need_debit) cannot book it.
int reference_match(const QList<RuleMap>& rules, const QString& tekiyo, bool is_nyukin, const QString& bank_kari,
                    const QString& bank_kasi, bool ignore_direction, std::optional<bool> need_debit) {
    int fallback = -1;
    for (int i = 0; i < rules.size(); ++i) {
        const RuleMap& r = rules[i];
        if (need_debit && (*need_debit ? r.kari_kanjo : r.kasi_kanjo).trimmed().isEmpty()) continue;
        if (!ignore_direction && !passes(r, is_nyukin, bank_kari, bank_kasi)) continue;
        if (!has_usable(r)) {
            if (fallback < 0) fallback = i;
            continue;
        }
        if (contains_keyword(r, tekiyo)) return i;
    }
    return fallback;
}

// Rules that give a line of their own amount column, in rule order.
std::vector<int> reference_rule_lines(const QList<RuleMap>& rules, const QString& tekiyo, bool has_deposit) {
    std::vector<int> out;
    for (int i = 0; i < rules.size(); ++i) {
        const RuleMap& r = rules[i];
        if (!r.enabled) continue;
        if (has_usable(r) && !contains_keyword(r, tekiyo)) continue;
        const QString d = effective_direction(r, kBank, kBank);
        if (d == u"nyukin" && !has_deposit) continue;
        if (d == u"syukin" && has_deposit) continue;
        out.push_back(i);
    }
    return out;
}

// ---- random rule lists and descriptions ---------------------------------------------

// Few letters, so keywords overlap, repeat and nest; blanks of both widths, a
// half-width kana and a character outside the basic plane.
QString random_text(std::mt19937& rng, int max_len) {
    static const QStringList letters = {U("a"), U("b"), U("c"), U("ア"), U(" "), U("ｱ"), U("　"), U("𠮷")};
    const int n = std::uniform_int_distribution<int>(0, max_len)(rng);
    QString s;
    for (int i = 0; i < n; ++i) s += letters[int(rng() % letters.size())];
    return s;
}

QList<RuleMap> random_rules(std::mt19937& rng) {
    static const char* const directions[] = {"both", "nyukin", "syukin", "", "other"};
    static const char* const accounts[] = {"BANK", "売上高", ""};
    const int n = std::uniform_int_distribution<int>(0, 12)(rng);
    QList<RuleMap> rules;
    QStringList seen;  // keywords of earlier rules, to share some
    for (int i = 0; i < n; ++i) {
        TekiyoRule r;
        r.id = i + 1;
        const int k = std::uniform_int_distribution<int>(0, 3)(rng);
        for (int j = 0; j < k; ++j) {
            if (!seen.isEmpty() && rng() % 4 == 0) r.keywords << seen[int(rng() % seen.size())];
            else r.keywords << random_text(rng, 3);
        }
        seen << r.keywords;
        r.direction = U(directions[rng() % 5]);
        r.kari_kanjo_name = U(accounts[rng() % 3]);
        r.kasi_kanjo_name = U(accounts[rng() % 3]);
        r.enabled = rng() % 5 != 0;
        r.kari_hojo_name = QStringLiteral("H%1").arg(i);
        r.tekiyo2_replace = QStringLiteral("R%1").arg(i);  // names the rule in the line
        rules.append(r.to_dict());
    }
    return rules;
}

int rule_of(const QString& mark, QChar prefix) {
    if (mark.isEmpty()) return -1;
    EXPECT_EQ(mark[0], prefix);
    return mark.mid(1).toInt();
}

QString show(const QList<RuleMap>& rules, const QString& tekiyo) {
    QString s = QStringLiteral("tekiyo [%1]; rules:").arg(tekiyo);
    for (int i = 0; i < rules.size(); ++i)
        s += QStringLiteral(" %1{%2|%3|%4/%5|%6}")
                 .arg(i)
                 .arg(rules[i].keywords.join(u','))
                 .arg(rules[i].direction)
                 .arg(rules[i].kari_kanjo)
                 .arg(rules[i].kasi_kanjo)
                 .arg(rules[i].enabled ? "on" : "off");
    return s;
}

Row statement_row(const QString& tekiyo, bool deposit, bool withdrawal) {
    return Row{Cell::text(QStringLiteral("2025/4/1")), deposit ? Cell::integer(1000) : Cell(),
               withdrawal ? Cell::integer(2000) : Cell(), Cell::text(tekiyo), Cell::integer(100)};
}

PatternMap bank_pattern(const QList<RuleMap>& rules) {
    PatternMap pm;
    pm.pattern.header_rows = 0;
    pm.pattern.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}};
    pm.pattern.nyukin_kari_kanjo = kBank;
    pm.pattern.syukin_kasi_kanjo = kBank;
    pm.tekiyo_rules = rules;
    return pm;
}

}  // namespace

// Cases the automaton could get wrong where the loop cannot.
TEST(RuleLookup, FirstHitInRuleOrder) {
    auto r = [](QStringList kws, const char* dir = "both", const char* kari = "費用", const char* kasi = "収益") {
        TekiyoRule t;
        t.keywords = kws;
        t.direction = U(dir);
        t.kari_kanjo_name = U(kari);
        t.kasi_kanjo_name = U(kasi);
        return t;
    };
    const struct {
        const char* name;
        std::vector<TekiyoRule> rules;
        const char* tekiyo;
        int deposit_rule, withdrawal_rule;  // -1: none
    } cases[] = {
        {"second keyword of a rule", {r({U("zz"), U("bc")})}, "abcd", 0, 0},
        {"same keyword in two rules: the earlier", {r({U("ab")}), r({U("ab")})}, "xaby", 0, 0},
        {"keyword repeated in one rule", {r({U("ab"), U("ab")}), r({U("b")})}, "ab", 0, 0},
        {"keyword inside a later rule's keyword", {r({U("abc")}), r({U("b")})}, "abc", 0, 0},
        {"later rule's keyword ends first", {r({U("bcd")}), r({U("ab")})}, "abcd", 0, 0},
        {"nested keywords, shorter rule first", {r({U("b")}), r({U("abc")})}, "abc", 0, 0},
        {"failure link into a shorter keyword", {r({U("abd")}), r({U("bc")})}, "abc", 1, 1},
        {"direction skips the earlier hit", {r({U("a")}, "syukin"), r({U("a")}, "nyukin")}, "a", 1, 0},
        {"keyword rule beats the keyword-less one before it", {r({}), r({U("a")})}, "a", 1, 1},
        {"keyword-less rule past a direction", {r({}, "nyukin"), r({}, "syukin")}, "q", 0, 1},
        {"blank keywords are none", {r({U(" "), U("　")}), r({U("q")})}, "q", 1, 1},
        {"surrogate pair keyword", {r({QString::fromUcs4(U"\U00020BB7")})}, "x\xF0\xA0\xAE\xB7y", 0, 0},
        {"half of a surrogate pair is no match", {r({QString::fromUcs4(U"\U00020BB8")})}, "\xF0\xA0\xAE\xB7", -1, -1},
        {"case kept, width folded", {r({U("A")}), r({U("ａ")})}, "a", 1, 1},
        {"blanks and brackets as one form", {r({U("ＡＴＭ　（イーネット）")})}, "ATM(ｲｰﾈｯﾄ)", 0, 0},
        {"a rule naming no account for the direction is passed over",
         {r({U("a")}, "both", "費用", ""), r({U("a")}, "both", "", "収益")}, "a", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<RuleMap> rules;
        for (size_t i = 0; i < c.rules.size(); ++i) {
            TekiyoRule t = c.rules[i];
            t.tekiyo2_replace = QStringLiteral("R%1").arg(i);
            rules.append(t.to_dict());
        }
        const PatternMap pm = bank_pattern(rules);
        ExcelImporter imp(pm);
        const auto lines = imp.apply_pattern({statement_row(U(c.tekiyo), true, true)});
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(rule_of(lines[0].tekiyo2, u'R'), c.deposit_rule);
        EXPECT_EQ(rule_of(lines[1].tekiyo2, u'R'), c.withdrawal_rule);
        for (bool deposit : {true, false})
            EXPECT_EQ(reference_match(rules, U(c.tekiyo), deposit, kBank, kBank, false, !deposit),
                      deposit ? c.deposit_rule : c.withdrawal_rule);
    }
}

// Random rule lists in every mode that looks rules up, against the loop.
TEST(RuleLookup, AgreesWithThePlainLoop) {
    std::mt19937 rng(20261215);
    for (int round = 0; round < 1500; ++round) {
        const QList<RuleMap> rules = random_rules(rng);
        QStringList texts;
        for (int i = 0; i < 12; ++i) texts << random_text(rng, 8);
        // A description made of a rule's keyword between random letters.
        for (const RuleMap& r : rules)
            for (const QString& k : r.keywords) texts << random_text(rng, 2) + k + random_text(rng, 2);

        // Column roles: a deposit line and a withdrawal line per row.
        {
            const PatternMap pm = bank_pattern(rules);
            Rows rows;
            for (const QString& t : texts) rows.push_back(statement_row(t, true, true));
            ExcelImporter imp(pm);
            const auto lines = imp.apply_pattern(rows);
            ASSERT_EQ(lines.size(), 2 * texts.size());
            for (int i = 0; i < texts.size(); ++i) {
                SCOPED_TRACE(show(rules, texts[i]).toStdString());
                // The description is matched as the cell gives it, trimmed.
                const QString t = texts[i].trimmed();
                // A deposit needs its credit filled, a withdrawal its debit.
                EXPECT_EQ(rule_of(lines[2 * i].tekiyo2, u'R'), reference_match(rules, t, true, kBank, kBank, false, false));
                EXPECT_EQ(rule_of(lines[2 * i + 1].tekiyo2, u'R'), reference_match(rules, t, false, kBank, kBank, false, true));
            }
        }
        // A one-sided line configuration: the rule fills the other side.
        {
            PatternMap pm;
            pm.pattern.header_rows = 0;
            LineConfig c = LineConfig::object();
            c["date_cols"] = {0};
            c["amount_col"] = 1;
            c["tekiyo_cols"] = {3};
            c["kasi_kanjo"] = "BANK";
            pm.pattern.line_configs = {c};
            pm.tekiyo_rules = rules;
            Rows rows;
            for (const QString& t : texts) rows.push_back(statement_row(t, true, false));
            ExcelImporter imp(pm);
            const auto lines = imp.apply_pattern(rows);
            ASSERT_EQ(lines.size(), texts.size());
            for (int i = 0; i < texts.size(); ++i) {
                SCOPED_TRACE(show(rules, texts[i]).toStdString());
                const int want = rules.isEmpty() ? -1 : reference_match(rules, texts[i].trimmed(), false, kBank, kBank, false, true);
                const QString kari = want < 0 ? QString() : rules[want].kari_kanjo;
                EXPECT_EQ(lines[i].kari_kanjo_name, kari);
            }
        }
        // Aggregate sheets: directions ignored.
        {
            PatternMap pm;
            pm.pattern.shiwake_type = QStringLiteral("aggregate_compound");
            pm.pattern.header_rows = 0;
            pm.pattern.col_map = {{3, "tekiyo"}};
            pm.pattern.amount_col = 4;
            pm.pattern.default_kari_hojo = QStringLiteral("-");
            pm.tekiyo_rules = rules;
            Rows rows;
            QStringList kept;
            for (const QString& t : texts) {
                QString s = t;
                s.remove(u' ');
                s.remove(QChar(0x3000));
                if (s.isEmpty()) continue;  // a blank description is a subtotal row there
                kept << t;
                rows.push_back(statement_row(t, false, false));
            }
            ExcelImporter imp(pm);
            const auto lines = imp.apply_pattern_aggregate(rows, QStringLiteral("2025年4月"));
            ASSERT_EQ(lines.size(), kept.size());
            for (int i = 0; i < kept.size(); ++i) {
                SCOPED_TRACE(show(rules, kept[i]).toStdString());
                const int want = reference_match(rules, kept[i].trimmed(), false, {}, {}, true, true);
                EXPECT_EQ(lines[i].kari_hojo_name, want < 0 ? QStringLiteral("-") : rules[want].kari_hojo);
            }
        }
        // Rules with their own amount column: every passing rule gives a line.
        {
            QList<RuleMap> own = rules;
            for (RuleMap& r : own) r.amount_col = 4;
            const PatternMap pm = bank_pattern(own);
            for (const QString& t : texts) {
                const bool deposit = rng() % 2;
                SCOPED_TRACE(show(own, t).toStdString());
                ExcelImporter imp(pm);
                const auto lines = imp.apply_pattern({statement_row(t, deposit, !deposit)});
                std::vector<int> got;
                double booked = 0;
                for (const ShiwakeLine& l : lines) {
                    if (rule_of(l.tekiyo2, u'R') >= 0) got.push_back(rule_of(l.tekiyo2, u'R'));
                    booked += l.kingaku;
                }
                const std::vector<int> want = reference_rule_lines(own, t.trimmed(), deposit);
                EXPECT_EQ(got, want);
                // What the rules' lines leave of the row is booked too: the
                // row's amount whole, or more when the rules' columns add up
                // to more.
                EXPECT_EQ(booked, std::max(deposit ? 1000.0 : 2000.0, 100.0 * double(want.size())));
            }
        }
    }
}
