/*
 * Checks Yayoi rows for text that cp932 cannot hold and for accounts the client's master does not
 * list. UnwritableNames gathers its findings as rows pass through check and words them in
 * warnings. MasterCheck reads the master once, in its constructor, and then answers from memory;
 * entries handed to hold are grouped under their missing accounts and reported later. Both name a
 * few entries per problem and count the rest. unwritable_name_problem instead tests single names
 * and returns the refusal text, or an empty string if there is none.
 */
#include "orvane/core/unwritable_names.h"

#include "orvane/core/kamoku_master.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/text_util.h"

namespace orvane {

const QString UNWRITABLE_WARNING_HEAD = QString::fromUtf8("cp932で書けない文字を「?」にしました: ");
const QString UNWRITABLE_NAME_TITLE = QString::fromUtf8("保存できません");

namespace {

// Entries named in one warning; the rest are counted.
constexpr qsizetype kNamedEntries = 5;

QString joined_chars(QStringView chars) {
    QStringList out;
    // Walks code points, not QChars, so a character stored as a surrogate pair, such as 𠮷, stays
    // one item in the list.
    for (const uint cp : chars.toUcs4()) out << QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1);
    return out.join(QString::fromUtf8("、"));
}

}  // namespace

void UnwritableNames::add(const char* field, const QString& name, const QString& entry) {
    // The separator U+001F keeps field and name from running together, so the same name on the
    // debit and credit side makes two records.
    const QString key = QString::fromUtf8(field) + QChar(u'\x1f') + name;
    auto it = at_.constFind(key);
    if (it == at_.constEnd()) {
        // The index is taken before the append, so it is the place the new record is about to get.
        // names_ keeps the order of first appearance, which warnings follows.
        it = at_.insert(key, names_.size());
        names_.append({QString::fromUtf8(field), name, {}, 0});
    }
    Name& n = names_[*it];
    // The rows of one entry stand together: an entry is counted once.
    if (n.entries.contains(entry)) return;
    if (n.entries.size() < kNamedEntries) n.entries << entry;
    else ++n.more;
}

bool UnwritableNames::writable(const YayoiRow& row) {
    for (const QString* f : {&row.kari_kanjo, &row.kari_hojo, &row.kasi_kanjo, &row.kasi_hojo, &row.tekiyo})
        if (!cp932::encodable(*f)) return false;
    return true;
}

void UnwritableNames::check(const YayoiRow& row, const QString& entry) {
    const struct {
        const char* field;
        const QString& name;
    } fields[] = {{"借方科目", row.kari_kanjo},
                  {"借方補助", row.kari_hojo},
                  {"貸方科目", row.kasi_kanjo},
                  {"貸方補助", row.kasi_hojo}};
    QString label;
    for (const auto& f : fields) {
        if (f.name.isEmpty() || cp932::encodable(f.name)) continue;
        // Built at the first bad name only and reused for the row's other fields, so they all name
        // the entry alike.
        if (label.isEmpty()) {
            QString date = row.date.trimmed();
            // The package's dates are written without separators.
            if (date.size() == 8 && date.front().isDigit()) date = date.left(4) + u'/' + date.mid(4, 2) + u'/' + date.mid(6);
            // With an entry the label is the entry and its date in brackets; without one, the date
            // and the first 20 characters of tekiyo have to identify the row.
            if (!entry.isEmpty())
                label = date.isEmpty() ? entry : entry + QString::fromUtf8("（%1）").arg(date);
            else
                label = date + QString::fromUtf8("「%1」").arg(text::cut(row.tekiyo.trimmed(), 20));
        }
        add(f.field, f.name, label);
    }
    // Cut before the test, so a character beyond the limit causes no warning.
    const QString tekiyo = text::cut(row.tekiyo, YAYOI_TEKIYO_MAX);
    if (tekiyo.isEmpty() || cp932::encodable(tekiyo)) return;
    ++descriptions_;
    // Rows are counted in descriptions_, while each character is kept once across all rows: three
    // rows with the same bad character give 3 行 and one character.
    for (const uint cp : cp932::unencodable_chars(tekiyo).toUcs4()) {
        const QString c = QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1);
        if (!description_chars_.contains(c)) description_chars_ += c;
    }
}

QStringList UnwritableNames::warnings() const {
    QStringList out;
    for (const Name& n : names_) {
        QString entries = n.entries.join(QString::fromUtf8("、"));
        // With five names kept and more at 2, the list ends in "ほか 2 件".
        if (n.more > 0) entries += QString::fromUtf8(" ほか %1 件").arg(n.more);
        out << UNWRITABLE_WARNING_HEAD + entries + QLatin1Char(' ') + n.field +
                   QString::fromUtf8("「%1」（%2）").arg(n.name, joined_chars(cp932::unencodable_chars(n.name)));
    }
    if (descriptions_ > 0)
        out << UNWRITABLE_WARNING_HEAD +
                   QString::fromUtf8("摘要 %1 行（%2）").arg(descriptions_).arg(joined_chars(description_chars_));
    return out;
}

MasterCheck::MasterCheck(sql::Database& con) {
    // Without this table accounts_ stays empty, which makes missing report nothing rather than
    // every account.
    if (!con.has_table(QStringLiteral("mst_kamoku"))) return;
    for (const QVariantMap& r : con.query(QStringLiteral("SELECT kanjo_name FROM mst_kamoku WHERE is_valid = 1")))
        accounts_.insert(r.value(QStringLiteral("kanjo_name")).toString().trimmed());
    if (!con.has_table(QStringLiteral("mst_hojo_kamoku"))) return;
    // As hojo_names: under the parent's name, or the id of the account of that name.
    const bool by_parent = con.columns(QStringLiteral("mst_hojo_kamoku")).contains(QStringLiteral("parent_kanjo"));
    // Where the master has no parent_kanjo column, a constant '' fills its place and is skipped
    // below. The LEFT JOIN keeps sub-accounts whose kanjo_id matches no account, since their
    // parent name may still place them.
    const QString sql =
        QStringLiteral("SELECT %1 AS parent, k.kanjo_name AS account, h.hojo_name AS hojo FROM mst_hojo_kamoku h "
                       "LEFT JOIN mst_kamoku k ON k.id = h.kanjo_id WHERE h.is_valid = 1")
            .arg(by_parent ? QStringLiteral("h.parent_kanjo") : QStringLiteral("''"));
    QHash<QString, QSet<QString>> own;  // sub-accounts the program seeds into every master
    for (const DefaultHojoKamoku& d : DEFAULT_HOJO_KAMOKU) own[d.parent_kanjo].insert(d.hojo_name);
    QHash<QString, QSet<QString>> seeded;
    for (const QVariantMap& r : con.query(sql)) {
        const QString hojo = r.value(QStringLiteral("hojo")).toString().trimmed();
        if (hojo.isEmpty()) continue;
        // A sub-account can be filed under both names; if they are equal, the set absorbs the
        // second insert. Pairs the program seeds are held back in seeded, all others go straight
        // into sub_accounts_.
        for (const char* key : {"parent", "account"}) {
            const QString account = r.value(QLatin1String(key)).toString().trimmed();
            if (account.isEmpty()) continue;
            (own.value(account).contains(hojo) ? seeded : sub_accounts_)[account].insert(hojo);
        }
    }
    // An account lists sub-accounts when the client's master gives it some of
    // its own; the program's seeded ones stand beside those.
    for (auto it = seeded.cbegin(); it != seeded.cend(); ++it)
        if (sub_accounts_.contains(it.key())) sub_accounts_[it.key()] += it.value();
}

QString MasterCheck::missing(const YayoiRow& row) const {
    if (accounts_.isEmpty()) return {};
    QStringList out;
    const std::pair<const char*, const QString*> sides[] = {{"借方", &row.kari_kanjo}, {"貸方", &row.kasi_kanjo}};
    for (const auto& [side, account] : sides) {
        const QString name = account->trimmed();
        // An empty side is not reported. If both sides are unknown, the result has the form 借方「A」
        // 貸方「B」.
        if (!name.isEmpty() && !accounts_.contains(name))
            out << QString::fromUtf8("%1「%2」").arg(QString::fromUtf8(side), name);
    }
    return out.join(QLatin1Char(' '));
}

QString MasterCheck::missing(const std::vector<YayoiRow>& rows) const {
    QStringList out;
    // Whole row results are compared, so rows lacking the same accounts add their text once, in
    // row order.
    for (const YayoiRow& r : rows)
        if (const QString m = missing(r); !m.isEmpty() && !out.contains(m)) out << m;
    return out.join(QLatin1Char(' '));
}

// Repeated entries are not looked for, so call it once per entry; each call raises held_count_ and
// either names the entry or adds to more.
void MasterCheck::hold(const QString& entry, const QString& missing) {
    ++held_count_;
    auto at = held_at_.constFind(missing);
    if (at == held_at_.constEnd()) {
        at = held_at_.insert(missing, held_.size());
        held_.append({missing, {}, 0});
    }
    Held& h = held_[*at];
    if (h.entries.size() < kNamedEntries) h.entries << entry;
    else ++h.more;
}

void MasterCheck::check_sub_accounts(const YayoiRow& row, const QString& entry) {
    const std::tuple<const char*, const QString*, const QString*> sides[] = {
        {"借方", &row.kari_kanjo, &row.kari_hojo}, {"貸方", &row.kasi_kanjo, &row.kasi_hojo}};
    for (const auto& [side, account, hojo] : sides) {
        const QString a = account->trimmed(), h = hojo->trimmed();
        if (h.isEmpty()) continue;
        const auto listed = sub_accounts_.constFind(a);
        // An account without a list is passed over, because there is nothing to compare the
        // sub-account with.
        if (listed == sub_accounts_.constEnd() || listed->contains(h)) continue;
        const QString key = a + QLatin1Char('\x1f') + h;
        // Each account and sub-account pair is warned about once, whichever side it stands on;
        // later entries with that pair are not named.
        if (sub_seen_.contains(key)) continue;
        sub_seen_.insert(key);
        // The four texts go into a single arg call, so a "%1" inside a name is not taken for a
        // placeholder.
        sub_warnings_ << QString::fromUtf8("補助科目が勘定科目の下にありません（そのまま書き出しました）: %1%2「%3／%4」")
                             .arg(entry.isEmpty() ? QString() : entry + QLatin1Char(' '), QString::fromUtf8(side), a, h);
    }
}

QStringList MasterCheck::warnings() const {
    QStringList out;
    for (const Held& h : held_) {
        QString entries = h.entries.join(QString::fromUtf8("、"));
        if (h.more > 0) entries += QString::fromUtf8(" ほか %1 件").arg(h.more);
        out << QString::fromUtf8("勘定科目にない科目のため書き出していません: ") + h.missing +
                   QString::fromUtf8("（%1）").arg(entries);
    }
    // Entries that were held back come first, then the notes on rows that were written anyway.
    return out + sub_warnings_;
}

QString unwritable_name_problem(const QString& label, const QString& name) {
    // Tested and quoted without surrounding blanks, so a blank at either end cannot cause a
    // refusal.
    const QString n = name.trimmed();
    if (cp932::encodable(n)) return QString();
    return QString::fromUtf8("%1「%2」の「%3」は弥生会計のCSV（cp932）に書けない文字です。\n"
                             "書き出すと「?」になり弥生会計の科目と一致しなくなるため、保存できません。"
                             "別の文字に直してください。")
        .arg(label, n, joined_chars(cp932::unencodable_chars(n)));
}

QString unwritable_name_problem(const QList<std::pair<QString, QString>>& fields) {
    // Stops at the first field with a problem, so the order of fields decides which message the
    // user sees.
    for (const auto& [label, name] : fields)
        if (QString why = unwritable_name_problem(label, name); !why.isEmpty()) return why;
    return QString();
}

}  // namespace orvane
