/*
 * Gathers what a reading's prompt needs from the client's database and settings, and turns the
 * coarse tax names used in prompts and account defaults into names of the client's own tax list.
 * build_context fills a PromptContext with account hints, learned rules, the dining text, the tax
 * list and the business category; the *_text and *_hint functions render parts of it as Japanese
 * prompt sentences. resolve_zei does the name matching: it picks a rate, filters the list by
 * required and excluded words, and for sales narrows by business category. The dining rule appears
 * twice, as prompt text and as a correction by amount, both from the same settings. No state is
 * kept beyond constant tables.
 */
#include "orvane/core/ai_context.h"

#include "orvane/core/kamoku_master.h"
#include "orvane/core/learning.h"
#include "orvane/platform/text_util.h"

#include <cmath>

namespace orvane {

// The names 課税仕入8 and 課税仕入 are coarse ones: resolve_zei reads the 8 as the reduced rate and its
// absence as 10%, so a change of wording here must still fit rate_of.
const QString ZEI_GUIDE = QString::fromUtf8(
    "税区分の判定: 飲食料品（酒類除く）・新聞定期購読は『課税仕入8』（軽減税率）、その他の課税仕入は『課税仕入』（10%）、"
    "印紙・切手・行政手数料・保険・給与・国外取引などは『対象外』。");

// apply_dining_rule moves entries only between these two accounts; an entry on another account is
// left alone whatever its amount.
const QStringList DINING_KANJO = {QString::fromUtf8("接待交際費"), QString::fromUtf8("会議費")};

namespace {

constexpr double _DEFAULT_DINING_THRESHOLD = 5000;

// dining_threshold as a number; missing, empty, unreadable or 0 give 5000.
double dining_threshold(const SettingsMap& settings) {
    const QVariant v = settings.value("dining_threshold");
    if (!v.isValid() || v.isNull()) return _DEFAULT_DINING_THRESHOLD;
    bool ok = false;
    // Blank text leaves ok false, so it takes the default just as unreadable text does.
    const double t = v.toString().trimmed().isEmpty() ? 0 : v.toDouble(&ok);
    if (!ok || !std::isfinite(t) || t == 0) return _DEFAULT_DINING_THRESHOLD;
    return t;
}

// A comma goes before a digit when the digits left are a multiple of three: for 5000, at i = 1
// three remain, giving 5,000. The sign is taken off first so that it doesn't count as a digit.
QString with_thousands(qint64 v) {
    const bool neg = v < 0;
    const QString digits = QString::number(neg ? -v : v);
    QString out;
    const int n = int(digits.size());
    for (int i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return neg ? "-" + out : out;
}

// Words marking special entries such as returns, bad debts, imports and exports. They are excluded
// from ordinary lookups because first_with takes the first match, which could otherwise be one of
// these.
const QStringList& special_words() {
    static const QStringList w = {"返還", "貸倒", "回収", "輸入", "輸出", "地方", "資産"};
    return w;
}

// The entries holding every word (and the rate when given) and none of the
// excluded words, in the list's order.
QStringList all_with(const QStringList& list, const QStringList& words, const QString& rate,
                     const QStringList& excluded) {
    // 8 % is the reduced rate: where the list holds the reduced name beside the
    // old standard 8 % one (課税売上込8%, 課税売上込軽減8%), the reduced one.
    if (rate == QStringLiteral("8%") && !words.contains(QString::fromUtf8("軽"))) {
        // The added 軽 makes the condition above false in the nested call, so the recursion is one
        // level deep. An empty result falls through to the plain 8% names.
        const QStringList reduced = all_with(list, words + QStringList{QString::fromUtf8("軽")}, rate, excluded);
        if (!reduced.isEmpty()) return reduced;
    }
    QStringList out;
    for (const QString& name : list) {
        bool ok = true;
        for (const QString& w : words) ok = ok && name.contains(w);
        // An empty rate means any rate.
        if (ok && !rate.isEmpty()) ok = name.contains(rate);
        for (const QString& x : excluded) ok = ok && !name.contains(x);
        if (ok) out << name;
    }
    return out;
}

// The first of them.
std::optional<QString> first_with(const QStringList& list, const QStringList& words, const QString& rate,
                                  const QStringList& excluded) {
    const QStringList all = all_with(list, words, rate, excluded);
    if (all.isEmpty()) return std::nullopt;
    return all.first();
}

// The order matters: a numeral's position plus one is its category, so 四 at index 3 is category 4.
const QString& category_digits() {
    static const QString d = QString::fromUtf8("一二三四五六");
    return d;
}

// Where a sale's name carries its business category (課税売上込四10%), or -1.
qsizetype category_at(const QString& name) {
    const qsizetype from = name.indexOf(QString::fromUtf8("売上"));
    if (from < 0) return -1;
    // The search starts after the two characters of 売上, so a numeral earlier in the name isn't
    // taken for a category.
    for (qsizetype i = from + 2; i < name.size(); ++i)
        if (category_digits().contains(name[i])) return i;
    return -1;
}

// Of a master's sale names of one kind and rate, the one of the business
// category (1–6): where the master names sales per category, that
// category's, else the one without a category; never another category's.
std::optional<QString> of_category(const QStringList& names, int category) {
    if (names.isEmpty()) return std::nullopt;
    bool per_category = false;
    for (const QString& n : names) per_category = per_category || category_at(n) >= 0;
    if (!per_category) return names.first();
    // Category 0 means unknown and matches nothing here, so the name without a category is tried
    // next.
    for (const QString& n : names)
        if (category > 0 && sale_category(n) == category) return n;
    for (const QString& n : names)
        if (category_at(n) < 0) return n;
    // The master's spelling without a category: the client's own category applies.
    QString n = names.first();
    // Every name carries a category by now, so category_at can't be -1. 課税売上込四10% becomes
    // 課税売上込10%, which need not be in the list itself.
    n.remove(category_at(n), 1);
    return n;
}

QString rate_of(const QString& c) { return is_reduced_rate(c) ? QStringLiteral("8%") : QStringLiteral("10%"); }

}  // namespace

namespace {

// Anchored at the end, so only a trailing invoice suffix matches. The pattern is built once, on
// first use.
const QRegularExpression& suffix_re() {
    static const QRegularExpression suffix = text::re(QStringLiteral("(?:区分\\d+%|区分控不|控不|適格)$"));
    return suffix;
}

}  // namespace

QString invoice_suffix_of(const QString& zei_name) {
    const auto m = suffix_re().match(zei_name);
    return m.hasMatch() ? m.captured(0) : QString();
}

bool is_reduced_rate(const QString& zei_name) {
    // The suffix has to go first because its percentage is not the tax rate: in 課税仕入10%区分80% the 8
    // of 80 would otherwise make a 10% name look reduced.
    QString rest = zei_name;
    const auto m = suffix_re().match(rest);
    if (m.hasMatch()) rest.truncate(m.capturedStart());
    return rest.contains('8') || rest.contains(QString::fromUtf8("軽"));
}

PromptContext build_context(sql::Database& con, std::optional<int> fiscal_year, const SettingsMap* settings,
                            int max_rules) {
    // Stands in when no settings are given; dining_rule then defaults to false and the dining text
    // stays empty.
    const SettingsMap empty;
    const SettingsMap& s = settings ? *settings : empty;
    PromptContext ctx;
    ctx.kanjo_hints = load_kanjo_hints(con);
    const auto rules = learning::all_rules(con);
    // Rules beyond max_rules are dropped, in the order all_rules returns them.
    for (int i = 0; i < rules.size() && i < max_rules; ++i)
        ctx.rules.append({rules[i].store_key, rules[i].kari_kanjo});
    ctx.fiscal_year = fiscal_year;
    ctx.dining_guide = dining_guide(s);
    ctx.zei = load_zei_list(con);
    ctx.gyoshu = client_business_category(con);
    return ctx;
}

QString kanjo_list_text(const PromptContext& ctx) {
    QStringList items;
    for (const auto& [name, keywords] : ctx.kanjo_hints)
        items << (keywords.isEmpty() ? name : name + QString::fromUtf8("（例: ") + keywords + QString::fromUtf8("）"));
    return items.join(QString::fromUtf8("、"));
}

QString rules_text(const PromptContext& ctx) {
    QStringList pairs;
    for (const auto& [key, account] : ctx.rules)
        if (!key.isEmpty() && !account.isEmpty()) pairs << key + QString::fromUtf8("→") + account;
    // Without a usable pair the heading is left out too, rather than announcing an empty list.
    if (pairs.isEmpty()) return QString();
    return QString::fromUtf8("既存の変換設定（取引先→科目。取引先が一致/類似する場合はこれを最優先）: ") +
           pairs.join(QString::fromUtf8("、"));
}

QString year_hint(const PromptContext& ctx) {
    // A fiscal year can run into the next calendar year, so 2024 offers both 2024 and 2025. A year
    // of 0 counts as unset.
    if (ctx.fiscal_year && *ctx.fiscal_year != 0) {
        const int fy = *ctx.fiscal_year;
        return QString::fromUtf8("日付に西暦の年が記載されていない場合は会計年度 %1 年（または %2 年）として西暦を補完。和暦は西暦へ変換。")
            .arg(fy)
            .arg(fy + 1);
    }
    return QString::fromUtf8("日付の年が不明な場合も、最も妥当な西暦を推定（和暦は西暦へ変換）。");
}

QString dining_guide(const SettingsMap& settings) {
    if (!settings.boolean("dining_rule", false)) return QString();
    // A whole number: a fraction is dropped.
    const double t = std::trunc(dining_threshold(settings));
    // The limit is checked before the cast, since converting a double outside the range of qint64
    // is undefined. A threshold below 1 truncates to 0 and shows the default.
    const qint64 whole = (t == 0 || std::fabs(t) > 1e15) ? qint64(_DEFAULT_DINING_THRESHOLD) : qint64(t);
    return QString::fromUtf8("飲食店の支出は、税込 %1 円以下なら『会議費』、超なら『接待交際費』を選ぶこと。")
        .arg(with_thousands(whole));
}

QString apply_dining_rule(const QString& kari_kanjo, std::optional<double> amount, const SettingsMap& settings) {
    if (!settings.boolean("dining_rule", false)) return kari_kanjo;
    if (!DINING_KANJO.contains(kari_kanjo)) return kari_kanjo;
    // The limit is inclusive: at 5000, an amount of 5000 gives 会議費 and 5001 gives 接待交際費. A missing
    // amount counts as 0.
    const double a = amount.value_or(0);
    return a <= dining_threshold(settings) ? QString::fromUtf8("会議費") : QString::fromUtf8("接待交際費");
}

// Gives nullopt when the account has no default tax name. Without an open database the category is
// empty, so a sale resolves without the client's category.
std::optional<QString> account_tax(const QString& kanjo, sql::Database* con, const QStringList& client_zei) {
    const std::optional<QString> coarse = auto_zei_for_kanjo(kanjo, QString(), con);
    if (!coarse || coarse->isEmpty()) return std::nullopt;
    return resolve_zei(*coarse, client_zei, con && con->is_open() ? client_business_category(*con) : QString());
}

int sale_category(const QString& zei_name) {
    const qsizetype at = category_at(zei_name);
    return at < 0 ? 0 : int(category_digits().indexOf(zei_name[at])) + 1;
}

int business_category(const QString& gyoshu_kubun) {
    // 第5種 as the settings store it; a bare digit or kanji numeral too.
    for (const QChar ch : gyoshu_kubun) {
        // The first digit found decides, so 第5種 gives 5; text without one gives 0, which
        // of_category treats as unknown.
        if (ch >= u'1' && ch <= u'6') return ch.unicode() - u'0';
        if (ch >= QChar(0xFF11) && ch <= QChar(0xFF16)) return ch.unicode() - 0xFF10;
        const qsizetype k = category_digits().indexOf(ch);
        if (k >= 0) return int(k) + 1;
    }
    return 0;
}

QString client_business_category(sql::Database& con) {
    try {
        if (!con.has_table(QStringLiteral("client_settings"))) return QString();
        const auto value = [&](const char* key) {
            return con.scalar("SELECT value FROM client_settings WHERE key = ?", {QString::fromLatin1(key)})
                .toString()
                .trimmed();
        };
        // The category counts only under simplified taxation (簡易課税). Any other method, a missing
        // table or a failed query gives an empty string, so callers can't tell these apart.
        return value("zei_shinkoku") == QString::fromUtf8("簡易課税") ? value("gyoshu_kubun") : QString();
    } catch (...) {
        return QString();
    }
}

// The order of the branches matters, since the names contain one another: 非課税売上 also contains 課税
// and 売上. When no entry fits, the trimmed coarse name comes back, so the result is not guaranteed
// to be in the list.
QString resolve_zei(const QString& coarse, const QStringList& list, const QString& gyoshu) {
    const QString c = coarse.trimmed();
    if (list.isEmpty()) return c;
    const QString taisho = QString::fromUtf8("対象外");
    if (c == taisho || c.isEmpty()) return list.contains(taisho) ? taisho : c;
    if (c == QString::fromUtf8("不課税")) {
        if (auto n = first_with(list, {"不課税"}, {}, {})) return *n;
        return list.contains(taisho) ? taisho : c;
    }
    // Must come before the 売上 branch, which would read it as a domestic taxable sale at 10%.
    if (c == QString::fromUtf8("輸出売上")) return c;
    const QStringList& seven = special_words();
    if (c.contains(QString::fromUtf8("売上"))) {
        if (c.contains(QString::fromUtf8("非課")))
            return first_with(list, {"非課", "売上"}, {}, {"返還", "貸倒", "回収", "資産"}).value_or(c);
        // A name of the master stays as it is (the old standard 8 % apart:
        // from 2019-10 an 8 % sale is a reduced one).
        if (list.contains(c) && (rate_of(c) != QStringLiteral("8%") || c.contains(QString::fromUtf8("軽")))) return c;
        const QStringList names = all_with(list, {"課税", "売上"}, rate_of(c), seven + QStringList{"非課"});
        const int own = sale_category(c);
        // A category written in the name itself wins over the client's own.
        return of_category(names, own > 0 ? own : business_category(gyoshu)).value_or(c);
    }
    if (c.startsWith(QString::fromUtf8("非課"))) return first_with(list, {"非課", "仕入"}, {}, seven).value_or(c);
    if (c.contains(QString::fromUtf8("仕入")) || c.startsWith(QString::fromUtf8("課対"))) {
        const QString rate = rate_of(c);
        // Lists that split purchases by use name the one for taxable sales 課税対応, so that is tried
        // first; the fallback leaves out the 非課 and 共通 entries.
        if (auto n = first_with(list, {"課税対応", "仕入"}, rate, seven)) return *n;
        return first_with(list, {"課税", "仕入"}, rate, seven + QStringList{"非課", "共通"}).value_or(c);
    }
    return c;
}

}  // namespace orvane
