/*
 * Fills a client database's account, sub-account and tax tables with the built-in entries, reads
 * them back as lists, and derives an account's tax category from its name and class. Seeding adds
 * accounts and sub-accounts missing by name, but fills the tax table only while it is empty; the
 * tables themselves must already exist. The category comes from word lists tried in a fixed order,
 * then is moved to the side of the books that the class or name gives. Account checks let blanks
 * and placeholders through, and SubAccountRule decides whether a sub-account survives a change of
 * account.
 */
#include "orvane/core/kamoku_master.h"

#include <QMap>
#include <optional>

namespace orvane {

namespace {

QStringList split_words(const char* csv) {
    // SkipEmptyParts turns "" into an empty list. An empty word left in would match every name in
    // contains_any.
    return QString::fromUtf8(csv).split(',', Qt::SkipEmptyParts);
}

const QStringList& _HIKAZEI_WORDS() {
    // These match anywhere in the name and are tested before class and side, so 社会保険料 ends as 対象外
    // here and never reaches the 保険料 rule.
    static const QStringList w = split_words(
        "租税公課,印紙,給料,給与,賃金,役員報酬,雑給,専従者,法定福利,社会保険,労働保険,雇用保険,健康保険,介護保険,厚生年金,"
        "保険金,受取配当,配当,"
        "割引料,減価償却,貸倒,退職,寄付,寄附,諸会費,現金過不足,雑損失,"
        // Taxes and withholding are no purchase; nor is a bonus, as pay is not.
        "法人税,住民税,事業税,国税,地方税,源泉,賞与");
    return w;
}

// Interest and insurance premiums are exempt (非課税), not outside tax: interest
// received is an exempt sale, interest paid and premiums exempt purchases. Not
// the balance-sheet accounts that hold them.
const QStringList& _HIKAZEI_KEEP_WORDS() {
    // Each word is also in _BS_WORDS. A name skipping the interest and premium rules because of
    // it, such as 未払利息, therefore still lands on 対象外 there.
    static const QStringList w = split_words("未収,未払,前払,前受");
    return w;
}

const QStringList& _PAID_INTEREST_WORDS() {
    // Tells interest paid from interest received: 支払利息 gives 非課仕入, while a 利息 with none of these
    // words gives 非課売上.
    static const QStringList w = split_words("支払,借入,社債");
    return w;
}

const QStringList& _BS_WORDS() {
    // Catches balance-sheet accounts whose class is unknown. 支払手形 is spelled out because 支払 alone
    // would also take 支払手数料, a taxed expense.
    static const QStringList w = split_words(
        "現金,預金,当座,売掛,買掛,受取手形,支払手形,未収,未払,前払,前受,前渡,仮払,仮受,立替,預り,預け,"
        "貸付,借入,資本,元入,事業主,繰越,有価証券,建物,車両,備品,工具器具,機械,土地,敷金,保証金,"
        "減価償却累計,出資,積立,リース,のれん,ソフトウエア");
    return w;
}

const QStringList& _URIAGE_WORDS() {
    static const QStringList w = split_words("売上,売り上げ,雑収入");
    return w;
}

bool contains_any(const QString& name, const QStringList& words) {
    for (const QString& w : words)
        if (name.contains(w)) return true;
    return false;
}

// Accounts whose category the general words would get wrong, in order: the
// first entry whose word the name holds (and none of its exceptions) gives it.
struct KeywordZei {
    const char* word;
    const char* zei;
    // One word, not a comma list; "" means no exception.
    const char* unless;
};
// 地代家賃 holds 地代 but also 家賃, so that entry is passed over; no later word matches and it ends as
// 課税仕入, as in DEFAULT_KAMOKU.
const KeywordZei _KEYWORD_ZEI[] = {
    {"輸出売上", "輸出売上", ""},
    {"受取家賃", "課税売上", ""},
    {"受取地代", "非課売上", ""},
    {"土地売却", "非課売上", ""},
    {"社宅家賃", "非課仕入", ""},
    {"住宅家賃", "非課仕入", ""},
    // Ground rent is exempt; rent for a building (地代家賃) is not.
    {"地代", "非課仕入", "家賃"},
    {"信用保証料", "非課仕入", ""},
};

// A name of income: …売上, 受取…, …収入, …益 (cost of sales apart).
bool income_name(const QString& name) {
    // Must come first: 売上原価 holds 売上 and would otherwise count as income.
    if (name.contains(QString::fromUtf8("原価"))) return false;
    // 受取 counts only at the start and 益 only at the end. 受取手形 passes as income too, but its
    // category is 対象外, which on_side leaves alone.
    return contains_any(name, _URIAGE_WORDS()) || name.startsWith(QString::fromUtf8("受取")) ||
           name.contains(QString::fromUtf8("収入")) || name.endsWith(QString::fromUtf8("益"));
}

// The same category on the other side of the books: an income account never
// takes a purchase category, an expense account never a sales one.
QString on_side(const QString& zei, bool income) {
    static const QMap<QString, QString> to_sale = {{QString::fromUtf8("課税仕入"), QString::fromUtf8("課税売上")},
                                                   {QString::fromUtf8("課税仕入8"), QString::fromUtf8("課税売上8")},
                                                   {QString::fromUtf8("非課仕入"), QString::fromUtf8("非課売上")}};
    // Not a mirror of to_sale: 輸出売上 has no purchase twin and falls to 課税仕入, and nothing maps back
    // to it.
    static const QMap<QString, QString> to_purchase = {{QString::fromUtf8("課税売上"), QString::fromUtf8("課税仕入")},
                                                       {QString::fromUtf8("課税売上8"), QString::fromUtf8("課税仕入8")},
                                                       {QString::fromUtf8("非課売上"), QString::fromUtf8("非課仕入")},
                                                       {QString::fromUtf8("輸出売上"), QString::fromUtf8("課税仕入")}};
    // A category in neither table, such as 対象外, comes back unchanged.
    return (income ? to_sale : to_purchase).value(zei, zei);
}

// Runs body in a transaction of its own unless the caller already holds one.
template <typename F>
void in_own_transaction(sql::Database& con, F body) {
    // Inside the caller's transaction the writes stand or fall with the caller's commit. Otherwise
    // the commit below is reached only if body does not throw.
    if (con.in_transaction()) {
        body();
        return;
    }
    sql::Transaction tx(con);
    body();
    tx.commit();
}

}  // namespace

// Built during static initialization, so static initializers in other source files must not rely
// on it. The order of the rows becomes the display order of seeded accounts.
const std::vector<DefaultKamoku> DEFAULT_KAMOKU = [] {
    struct Row { const char* name; const char* cls; const char* zei; const char* kw; };
    static const Row rows[] = {
        {"旅費交通費", "費用", "課税仕入", "電車,タクシー,バス,新幹線,ガソリン,ETC,駐車場,JR,航空,高速"},
        {"会議費", "費用", "課税仕入", "会議,打合せ,喫茶,カフェ,珈琲,ミーティング"},
        {"接待交際費", "費用", "課税仕入", "居酒屋,レストラン,飲食,お中元,お歳暮,贈答,ゴルフ,接待"},
        {"消耗品費", "費用", "課税仕入", "文具,事務用品,ホームセンター,日用品,電池,ペーパー,100円"},
        {"新聞図書費", "費用", "課税仕入", "書店,本,新聞,雑誌,書籍,Amazon,kindle"},
        {"通信費", "費用", "課税仕入", "切手,はがき,郵便,電話,携帯,インターネット,プロバイダ"},
        {"水道光熱費", "費用", "課税仕入", "電気,ガス,水道,電力"},
        {"荷造運賃", "費用", "課税仕入", "宅配,ヤマト,佐川,ゆうパック,送料,運賃,配送"},
        {"広告宣伝費", "費用", "課税仕入", "広告,チラシ,印刷,名刺,看板,販促"},
        {"修繕費", "費用", "課税仕入", "修理,修繕,メンテナンス,部品"},
        {"支払手数料", "費用", "課税仕入", "手数料,振込,決済,サービス料"},
        {"租税公課", "費用", "対象外", "収入印紙,印紙,税,証紙"},
        {"福利厚生費", "費用", "課税仕入", "薬,常備薬,健康診断,社員,慶弔"},
        {"雑費", "費用", "課税仕入", "その他,雑"},
        {"仕入高", "費用", "課税仕入", "仕入,商品,材料"},
        {"外注費", "費用", "課税仕入", "外注,委託,請負"},
        {"支払報酬", "費用", "課税仕入", "税理士,弁護士,司法書士,社会保険労務士,顧問料,報酬"},
        {"地代家賃", "費用", "課税仕入", "家賃,賃料,駐車場月極,テナント"},
        // The accounts of the payroll entry.
        {"給料手当", "費用", "対象外", ""},
        {"役員報酬", "費用", "対象外", ""},
        {"法定福利費", "費用", "対象外", ""},
        {"現金", "資産", "対象外", ""},
        {"普通預金", "資産", "対象外", ""},
        {"未払金", "負債", "対象外", ""},
        {"預り金", "負債", "対象外", ""},
        {"事業主借", "純資産", "対象外", ""},
        // What the writers, the pages' defaults and choices and the placeholders name.
        {"売上高", "収益", "課税売上", ""},
        {"雑収入", "収益", "課税売上", ""},
        {"諸経費", "費用", "課税仕入", ""},
        {"役員賞与", "費用", "対象外", ""},
        {"賞与", "費用", "対象外", ""},
        {"売掛金", "資産", "対象外", ""},
        {"仮払金", "資産", "対象外", ""},
        {"立替金", "資産", "対象外", ""},
        {"買掛金", "負債", "対象外", ""},
        {"仮受金", "負債", "対象外", ""},
        {"未払費用", "負債", "対象外", ""},
        {"未払費用(カード)", "負債", "対象外", ""},
        {"受取利息", "収益", "非課売上", ""},
    };
    std::vector<DefaultKamoku> out;
    for (const Row& r : rows)
        out.push_back({QString::fromUtf8(r.name), QString::fromUtf8(r.cls), QString::fromUtf8(r.zei),
                       split_words(r.kw)});
    return out;
}();

// Each parent must be an account name in the master; for an unknown one the seeding SELECT finds
// no row and adds nothing, without an error.
const std::vector<DefaultHojoKamoku> DEFAULT_HOJO_KAMOKU = {
    // A fee's withheld income tax (the purchase invoice), a wage ledger's two
    // withheld taxes and its net pay.
    {QStringLiteral("預り金"), QStringLiteral("源泉所得税")},
    {QStringLiteral("預り金"), QStringLiteral("源泉所得税/給与")},
    {QStringLiteral("預り金"), QStringLiteral("住民税")},
    {QStringLiteral("未払金"), QStringLiteral("給与")},
};

// The order matters: rows are inserted in this order and load_zei_list sorts by id.
const QStringList SEED_ZEI = split_words("対象外,課税仕入,課税仕入8,課税仕入軽,非課仕入,課税売上,非課売上,不課税");
// Stands in for a tax table without valid rows; it holds no sales category.
const QStringList FALLBACK_ZEI = split_words("対象外,課税仕入,課税仕入8,非課仕入,不課税");

void seed_kamoku(sql::Database& con) {
    // A name already there keeps its own class, category and keywords, even when it is not valid.
    // A default account that was deleted comes back at the next seeding.
    in_own_transaction(con, [&] {
        // By name, not by constraint: masters made by other tools may lack the UNIQUE.
        auto st = con.prepare(
            "INSERT INTO mst_kamoku(kanjo_name, taishaku_kubun, default_zei, keywords, display_order, is_valid) "
            "SELECT ?, ?, ?, ?, ?, 1 WHERE NOT EXISTS (SELECT 1 FROM mst_kamoku WHERE kanjo_name = ?)");
        // Counts skipped accounts too, so a new row gets its place in the built-in list. It may
        // tie with an existing row; the readers then sort by id.
        int order = 0;
        for (const DefaultKamoku& k : DEFAULT_KAMOKU) {
            // The name is bound twice, for the insert and for the existence test. Empty keywords
            // are bound as an empty string that is not null.
            st.bind_all({k.kanjo_name, k.taishaku_kubun, k.default_zei, k.keywords.isEmpty() ? QString("") : k.keywords.join(','), order,
                         k.kanjo_name});
            st.run();
            st.reset();
            ++order;
        }
        // After the accounts, so that each parent is there to point to.
        auto hojo = con.prepare(
            "INSERT INTO mst_hojo_kamoku(kanjo_id, parent_kanjo, hojo_name, display_order, is_valid) "
            "SELECT k.id, ?1, ?2, 9999, 1 FROM mst_kamoku k WHERE k.kanjo_name = ?1 AND NOT EXISTS "
            "(SELECT 1 FROM mst_hojo_kamoku h WHERE h.hojo_name = ?2 AND (h.parent_kanjo = ?1 OR h.kanjo_id = k.id)) "
            "ORDER BY k.id LIMIT 1");
        // A sub-account counts as present whether it is tied to its parent by name or by id. If
        // several accounts share the parent's name, the one with the lowest id is used.
        for (const DefaultHojoKamoku& h : DEFAULT_HOJO_KAMOKU) {
            hojo.bind_all({h.parent_kanjo, h.hojo_name});
            hojo.run();
            hojo.reset();
        }
    });
}

void seed_zei(sql::Database& con) {
    // Rows that are not valid count as well, so a list the user switched off entirely is not
    // refilled.
    if (con.scalar("SELECT COUNT(*) FROM mst_zei").toLongLong() > 0) return;
    in_own_transaction(con, [&] {
        auto st = con.prepare("INSERT INTO mst_zei(zei_kubun, short_name, is_valid) VALUES(?, ?, 1)");
        for (const QString& z : SEED_ZEI) {
            st.bind_all({z, z});
            st.run();
            st.reset();
        }
    });
}

QStringList load_kanjo_names(sql::Database& con, bool only_expense) {
    QString q = "SELECT kanjo_name FROM mst_kamoku WHERE is_valid = 1";
    QVariantList params;
    if (only_expense) {
        // The condition and its parameter are added together, to keep placeholders and bound
        // values in step.
        q += " AND taishaku_kubun = ?";
        params << QString::fromUtf8("費用");
    }
    q += " ORDER BY display_order, id";
    QStringList out;
    auto st = con.prepare(q);
    st.bind_all(params);
    while (st.step()) out << st.text("kanjo_name");
    return out;
}

// Accepted even when the master lacks them. The last must stay the same text as AI_KANJO in
// invoice.h.
const QStringList PLACEHOLDER_ACCOUNTS = {QStringLiteral("未確定"), QStringLiteral("仮払金"),
                                          QStringLiteral("（AI診断）")};
const QString ACCOUNT_PROBLEM_TITLE = QStringLiteral("勘定科目");

QString account_problem(const QStringList& master, const QString& account) {
    const QString name = account.trimmed();
    // A blank account is no problem here; callers that need one must test for it themselves. Apart
    // from outer spaces the match is exact.
    if (name.isEmpty() || PLACEHOLDER_ACCOUNTS.contains(name) || master.contains(name)) return {};
    return QStringLiteral("「%1」は勘定科目にありません。一覧から選ぶか、先に勘定科目を登録してください。").arg(name);
}

QString account_problem(sql::Database& con, const QString& account) {
    const QString name = account.trimmed();
    if (name.isEmpty() || PLACEHOLDER_ACCOUNTS.contains(name)) return {};
    const bool known =
        con.scalar(QStringLiteral("SELECT EXISTS (SELECT 1 FROM mst_kamoku WHERE is_valid = 1 AND kanjo_name = ?)"),
                   {name})
            .toLongLong() != 0;
    // The name is neither blank nor a placeholder here, so against an empty master the other
    // overload always returns its message, keeping the wording in one place.
    return known ? QString() : account_problem(QStringList{}, name);
}

QList<QPair<QString, QString>> load_kanjo_hints(sql::Database& con) {
    QList<QPair<QString, QString>> out;
    // The keywords come back as the stored comma-separated text, not split.
    auto st = con.prepare(
        "SELECT kanjo_name, keywords FROM mst_kamoku WHERE is_valid = 1 ORDER BY display_order, id");
    while (st.step()) out.append({st.text("kanjo_name"), st.text("keywords")});
    return out;
}

QStringList load_zei_list(sql::Database& con) {
    QStringList out;
    auto st = con.prepare("SELECT zei_kubun FROM mst_zei WHERE is_valid = 1 ORDER BY id");
    while (st.step()) out << st.text("zei_kubun");
    // Guarantees that the result is never empty.
    return out.isEmpty() ? FALLBACK_ZEI : out;
}

std::optional<QString> auto_zei_for_kanjo(const QString& kanjo_name, const QString& taishaku_kubun,
                                          sql::Database* con) {
    const QString name = kanjo_name.trimmed();
    // A blank name is the only case without an answer.
    if (name.isEmpty()) return std::nullopt;
    QString cls = taishaku_kubun.trimmed();
    // A class passed in wins over the master, which is asked only when none is given.
    if (cls.isEmpty() && con && con->is_open()) {
        try {
            cls = con->scalar("SELECT taishaku_kubun FROM mst_kamoku WHERE kanjo_name = ?", {name})
                      .toString()
                      .trimmed();
        } catch (...) {
            // A failed lookup, for instance on a missing table, is treated like an unknown class:
            // the words decide.
            cls.clear();
        }
    }
    const QString taisho = QString::fromUtf8("対象外");
    // Comes before the class, so 受取配当金 is 対象外 even when classed as 収益.
    if (contains_any(name, _HIKAZEI_WORDS())) return taisho;
    const bool balance = cls == QString::fromUtf8("資産") || cls == QString::fromUtf8("負債") ||
                         cls == QString::fromUtf8("純資産");
    if (balance) return taisho;
    // The side of the books: the class where the master gives one, else a
    // name of income; none known, the words alone decide.
    std::optional<bool> side;
    // An unknown side stays unset instead of counting as expense: 預金利息 without a class gives 非課売上,
    // which on_side would turn into 非課仕入 if side were false.
    if (cls == QString::fromUtf8("収益")) side = true;
    else if (cls == QString::fromUtf8("費用")) side = false;
    else if (income_name(name)) side = true;
    // Unknown counts as expense only for the last fallback of category.
    const bool income = side.value_or(false);
    const auto category = [&]() -> QString {
        // For 前払保険料 this skips the premium rule, and 前払 in _BS_WORDS then gives 対象外.
        if (!contains_any(name, _HIKAZEI_KEEP_WORDS())) {
            if (name.contains(QString::fromUtf8("利息")))
                return QString::fromUtf8(contains_any(name, _PAID_INTEREST_WORDS()) ? "非課仕入" : "非課売上");
            if (name.contains(QString::fromUtf8("保険料"))) return QString::fromUtf8("非課仕入");
            // Cost of sales is a purchase even though its name holds 売上.
            if (name.contains(QString::fromUtf8("原価"))) return QString::fromUtf8("課税仕入");
            for (const KeywordZei& k : _KEYWORD_ZEI) {
                const QString unless = QString::fromUtf8(k.unless);
                if (name.contains(QString::fromUtf8(k.word)) && (unless.isEmpty() || !name.contains(unless)))
                    return QString::fromUtf8(k.zei);
            }
        }
        // Must follow the keyword table: 土地売却益 is 非課売上 there, while 土地 here would make it 対象外.
        if (contains_any(name, _BS_WORDS())) return taisho;
        return QString::fromUtf8(income ? "課税売上" : "課税仕入");
    };
    // The side has the last word: 受取家賃 classed as 費用 goes from 課税売上 to 課税仕入.
    return side ? on_side(category(), *side) : category();
}

QStringList hojo_names(sql::Database* con, const QString& account) {
    const QString name = account.trimmed();
    // No connection, a blank account or a missing table all read as an account without
    // sub-accounts.
    if (!con || !con->is_open() || name.isEmpty() || !con->has_table(QStringLiteral("mst_hojo_kamoku"))) return {};
    // Masters made by the package's own tools may lack the parent name.
    const bool by_parent = con->columns(QStringLiteral("mst_hojo_kamoku")).contains(QStringLiteral("parent_kanjo"));
    // With the parent name available, a row tied by either name or id is found; otherwise only the
    // id links it. ?1 is used twice but bound once.
    const QString sql = by_parent
                            ? QStringLiteral("SELECT h.hojo_name FROM mst_hojo_kamoku h WHERE h.is_valid = 1 AND "
                                             "(h.parent_kanjo = ?1 OR h.kanjo_id IN (SELECT k.id FROM mst_kamoku k "
                                             "WHERE k.kanjo_name = ?1)) ORDER BY h.display_order, h.id")
                            : QStringLiteral("SELECT h.hojo_name FROM mst_hojo_kamoku h WHERE h.is_valid = 1 AND "
                                             "h.kanjo_id IN (SELECT k.id FROM mst_kamoku k WHERE k.kanjo_name = ?1) "
                                             "ORDER BY h.display_order, h.id");
    QStringList out;
    for (const QVariantMap& r : con->query(sql, {name})) {
        const QString h = r.value(QStringLiteral("hojo_name")).toString();
        // The same name can be stored in several rows; the first in display order is kept.
        if (!h.isEmpty() && !out.contains(h)) out << h;
    }
    return out;
}

// The connection is held as a bare pointer and used at each lookup, so it must outlive the rule; a
// null one yields empty lists.
SubAccountRule::SubAccountRule(sql::Database* con)
    : names_([con](const QString& account) { return hojo_names(con, account); }) {}

SubAccountRule::SubAccountRule(Lister names) : names_(std::move(names)) {}

QString SubAccountRule::after_change(const QString& old_account, const QString& new_account, const QString& hojo) {
    // With no sub-account to lose, or an account differing only in outer spaces, nothing is looked
    // up and the text is returned as it was.
    if (hojo.trimmed().isEmpty() || old_account.trimmed() == new_account.trimmed()) return hojo;
    const QString account = new_account.trimmed();
    auto it = seen_.constFind(account);
    // Each account is listed once per rule object, so sub-accounts added later are not seen by it.
    // An empty lister counts as no sub-accounts.
    if (it == seen_.constEnd()) it = seen_.insert(account, names_ ? names_(account) : QStringList());
    // The sub-account stays only if the new account has one of the same name; otherwise it is
    // cleared.
    return it->contains(hojo.trimmed()) ? hojo : QString();
}

}  // namespace orvane
