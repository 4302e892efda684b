/*
 * Turns an exported journal book into rows, stores them as converted lines with their accounts in
 * the masters, and proposes description rules from them. YayoiCsvParser::parse yields rows that
 * both YayoiCsvImporter::save and _extract_candidates take, and _save_rule_candidates stores the
 * proposals the caller passes on. save commits its lines first and then calls
 * register_kamoku_from_rows, which opens its own connection and transaction. The rule half shares
 * one notion of sameness, orvane::text::match_form, so a keyword counts as one whatever its width.
 */
#include "orvane/tabrel/yayoi_csv_importer.h"

#include <QLocale>
#include "orvane/platform/regular_file.h"

#include "orvane/platform/cp932.h"
#include "orvane/platform/csv_reader.h"
#include "orvane/platform/text_util.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cstring>

namespace tabrel {

namespace {

bool one_of(const QString& flag, const auto& flags) {
    return std::any_of(flags.begin(), flags.end(), [&](const char* f) { return flag == QLatin1String(f); });
}

// Whole file as text: strict cp932 first, then strict UTF-8 (a file saved
// from a text editor), and only then cp932 with replacement characters, so
// that a UTF-8 file does not turn into garbled account names.
QString decode_file(const QByteArray& bytes) {
    if (auto s = orvane::cp932::decode_strict(bytes)) return *s;
    if (auto s = orvane::decode_utf8_strict(bytes)) return *s;
    return orvane::cp932::decode_replace(bytes);
}

// The index is not checked here; parse drops records with fewer than YAYOI_COL_COUNT fields before
// the first call, which keeps every COL_ index in range.
QString field(const orvane::csv::Record& rec, int i) { return rec[size_t(i)].trimmed(); }

}  // namespace

QString YayoiCsvParser::_normalize_date(const QString& text) {
    if (text.isEmpty()) return {};
    if (text.size() == 10 && text[4] == u'/' && text[7] == u'/') return text;

    struct Form {
        QRegularExpression re;
        int y, m, d;  // capture numbers
    };
    // Tried in order, and a match that is no real date falls through to the next form. Month-first
    // comes before day-first: 3/4/2024 is read as 2024/03/04, while 25/12/2024 fails as month 25
    // and is then read day-first as 2024/12/25. Swapping the last two entries would change every
    // ambiguous date.
    static const Form forms[] = {
        {QRegularExpression(QStringLiteral(R"(^([0-9]{4})/([0-9]{1,2})/([0-9]{1,2})$)")), 1, 2, 3},
        {QRegularExpression(QStringLiteral(R"(^([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})$)")), 1, 2, 3},
        {QRegularExpression(QStringLiteral(R"(^([0-9]{4})([0-9]{2})([0-9]{2})$)")), 1, 2, 3},
        {QRegularExpression(QStringLiteral(R"(^([0-9]{1,2})/([0-9]{1,2})/([0-9]{4})$)")), 3, 1, 2},
        {QRegularExpression(QStringLiteral(R"(^([0-9]{1,2})/([0-9]{1,2})/([0-9]{4})$)")), 3, 2, 1},
    };
    for (const Form& f : forms) {
        const auto m = f.re.match(text);
        if (!m.hasMatch()) continue;
        const QDate d(m.captured(f.y).toInt(), m.captured(f.m).toInt(), m.captured(f.d).toInt());
        if (d.isValid()) return d.toString(QStringLiteral("yyyy/MM/dd"));
    }
    return {};
}

double YayoiCsvParser::_parse_amount(const QString& text) {
    QString s = text.trimmed();
    // Thousands separators and both yen signs (half and full width) go first, so "¥1,234" is
    // matched as "1234". Without this the pattern below would refuse it and the amount would
    // become 0.
    s.remove(u',').remove(QChar(0x00A5)).remove(QChar(0xFFE5));
    if (s.isEmpty()) return 0.0;
    // Plain decimal numbers only: no exponent, no "nan"/"inf".
    static const QRegularExpression number = orvane::text::compiled(QStringLiteral(R"(^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)$)"));
    if (!number.match(s).hasMatch()) return 0.0;
    return s.toDouble();
}

std::pair<QList<YayoiImportRow>, QStringList> YayoiCsvParser::parse(const QString& filepath) const {
    if (!QFileInfo::exists(filepath))
        throw YayoiFileNotFoundError(QStringLiteral("ファイルが見つかりません: %1").arg(filepath));

    // Comes before the file is opened, since readAll below takes the whole content into memory at
    // once.
    orvane::check_input_size(filepath);
    const orvane::OpenedFile in(filepath);
    QFile& file = in.file();
    QByteArray bytes = file.readAll();
    // readAll reports a failure only through error(); without this test a partly read file would
    // be imported as if it were complete.
    if (file.error() != QFileDevice::NoError)
        throw orvane::ReadError(QStringLiteral("ファイル読み込みエラー: %1").arg(file.errorString()));
    const QString text = decode_file(bytes);
    // Drops the raw bytes once they are decoded, so that the two forms of the file are not both
    // held while the rows are built.
    bytes.clear();

    QList<YayoiImportRow> rows;
    QStringList messages;
    int record_no = -1;
    int group = 0;
    int line = 0;
    QString group_date;  // date of the open compound entry's first line
    orvane::csv::for_each_record(text, u',', [&](orvane::csv::Record& rec) {
        // Counted before any filter, so row_idx is the record's 0-based place among those the
        // reader delivers, skipped ones included. Messages show it from 1: record_no 4 is reported
        // as 行 5.
        ++record_no;
        // Records that are too short or carry an unknown flag are passed over without a message;
        // only a bad date is reported.
        if (int(rec.size()) < YAYOI_COL_COUNT) return;
        const QString flag = field(rec, COL_FLAG);
        if (!one_of(flag, VALID_FLAGS)) return;

        const QString raw_date = rec[COL_DATE];
        QString date = _normalize_date(raw_date.trimmed());
        // Yayoi, and the package writer, date only the first line of a compound
        // entry: a later line without a date belongs to that entry's date.
        const bool continues = flag == QLatin1String(FLAG_COMP_MID) || flag == QLatin1String(FLAG_COMP_LAST);
        if (!continues && flag != QLatin1String(FLAG_COMP_FIRST)) group_date.clear();  // the entry has ended
        // Only a blank date is inherited. A later line with an unreadable date keeps its empty
        // result and is reported below, instead of quietly taking the date of the entry.
        if (date.isEmpty() && continues && raw_date.trimmed().isEmpty()) date = group_date;
        if (date.isEmpty()) {
            messages << QStringLiteral("行 %1: 日付が不正 [%2] — スキップ").arg(record_no + 1).arg(raw_date);
            // Forgets the date of the previous entry; otherwise the undated lines after this
            // dropped first line would be stored under that older date.
            if (flag == QLatin1String(FLAG_COMP_FIRST)) group_date.clear();
            return;
        }

        const double kari_amt = _parse_amount(rec[COL_KARI_AMT]);
        const double kasi_amt = _parse_amount(rec[COL_KASI_AMT]);

        // Groups count from 1 and lines from 0 within a group. A plain row gets 0 for both further
        // down, so group 0 stands for "in no group", which save relies on.
        if (flag == QLatin1String(FLAG_COMP_FIRST)) {
            ++group;
            line = 0;
            group_date = date;
        } else if (continues) {
            ++line;
        } else {
            line = 0;
        }
        const bool compound = one_of(flag, COMPOUND_FLAGS);

        YayoiImportRow r;
        r.flag = flag;
        r.shi_date = date;
        r.kari_kanjo_name = field(rec, COL_KARI_KAJ);
        r.kari_hojo_name = field(rec, COL_KARI_HOJ);
        r.kari_bumon = field(rec, COL_KARI_BUMON);
        r.kari_zei_kubun = field(rec, COL_KARI_ZEI);
        if (r.kari_zei_kubun.isEmpty()) r.kari_zei_kubun = QStringLiteral("対象外");
        // The debit amount wins when both sides have one: 300,000 against 270,000 gives 300,000.
        // The two side amounts are kept as well, because _voucher_line_sides needs them to split
        // such a line.
        r.kingaku = kari_amt != 0.0 ? kari_amt : kasi_amt;
        r.kari_kingaku = kari_amt;
        r.kasi_kingaku = kasi_amt;
        r.kasi_kanjo_name = field(rec, COL_KASI_KAJ);
        r.kasi_hojo_name = field(rec, COL_KASI_HOJ);
        r.kasi_bumon = field(rec, COL_KASI_BUMON);
        r.kasi_zei_kubun = field(rec, COL_KASI_ZEI);
        if (r.kasi_zei_kubun.isEmpty()) r.kasi_zei_kubun = QStringLiteral("対象外");
        r.tekiyo = orvane::text::cut(field(rec, COL_TEKIYO), 48);
        r.compound_group = compound ? group : 0;
        r.compound_line = compound ? line : 0;
        r.is_compound = compound;
        r.row_idx = record_no;
        rows.append(std::move(r));
    });
    return {std::move(rows), std::move(messages)};
}

}  // namespace tabrel

// ---- storing as converted lines

#include "orvane/platform/json_util.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/conv_shiwake.h"
#include "orvane/tabrel/mst_kamoku.h"
#include "orvane/tabrel/tekiyo_rule.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QSet>

namespace tabrel {

namespace sql = orvane::sql;

// A side counts only if it has both an account and an amount. Equal sides stay one line, unequal
// ones become debit then credit, and a lone side is returned with the other side blanked. The
// pieces differ from the row in kingaku and the blanked fields only: kari_kingaku and kasi_kingaku
// still hold the values read, so callers must take the amount from kingaku.
QList<YayoiImportRow> _voucher_line_sides(const YayoiImportRow& r) {
    const bool kari = !r.kari_kanjo_name.isEmpty() && r.kari_kingaku != 0;
    const bool kasi = !r.kasi_kanjo_name.isEmpty() && r.kasi_kingaku != 0;
    // With no complete side there is nothing to split, and the row is passed on whole so that the
    // line is not lost.
    if (!kari && !kasi) return {r};
    if (kari && kasi && r.kari_kingaku == r.kasi_kingaku) return {r};
    YayoiImportRow debit = r, credit = r;
    debit.kingaku = r.kari_kingaku;
    debit.kasi_kanjo_name.clear();
    debit.kasi_hojo_name.clear();
    debit.kasi_bumon.clear();
    debit.kasi_zei_kubun = QStringLiteral("対象外");
    credit.kingaku = r.kasi_kingaku;
    credit.kari_kanjo_name.clear();
    credit.kari_hojo_name.clear();
    credit.kari_bumon.clear();
    credit.kari_zei_kubun = QStringLiteral("対象外");
    if (kari && kasi) return {debit, credit};
    return {kari ? debit : credit};
}

YayoiImportResult YayoiCsvImporter::save(const QList<YayoiImportRow>& rows, const QString& filename, bool written) const {
    YayoiImportResult res;
    {
        // The enclosing block ends this connection and its transaction before
        // register_kamoku_from_rows opens the same database for writing.
        sql::Database con = sql::Database::open(db_path_, sql::OpenMode::ReadWrite);
        // An older client file gains the department columns first.
        setup_conv_tables(con);
        sql::Transaction tx(con, true);
        const QFileInfo fi(filename);
        // The history counts the rows handed in, while ok_count in the result counts the lines
        // stored. Three rows of which one is split give 3 here and 4 there. The sha256 column
        // receives a constant text, not a hash, and a file that no longer exists is recorded with
        // size 0.
        con.execute(QStringLiteral("INSERT INTO rawdata_file_hist(pat_sheet_id, filename, filesize, sha256, loaded_at, ok_count, total_rows) "
                                   "VALUES(0, ?, ?, 'yayoi_csv_import', ?, ?, ?)"),
                    {fi.fileName(), fi.exists() ? fi.size() : qint64(0),
                     QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd HH:mm")), int(rows.size()), int(rows.size())});
        // Must be read before the next insert on this connection, since last_insert_id moves on
        // with each one.
        const qint64 hist_id = con.last_insert_id();
        res.rawdata_hist_id = hist_id;
        // Aggregate entries use negative numbers; new groups never go below 1.
        int next = qMax(0, con.scalar(QStringLiteral("SELECT COALESCE(MAX(compound_rule_id), 0) FROM conv_shiwake")).toInt()) + 1;
        // A compound voucher is one entry: its lines share one statement row
        // (the record of its first line) and are numbered in file order.
        struct Group {
            int id = 0;
            int first_row = 0;
            int next_line = 0;
        };
        // Maps the parser's group numbers, which start at 1 for each file, to ids unused in the
        // table. If the highest stored id is 7, groups 1 and 2 become 8 and 9; if only negative
        // ids exist, they become 1 and 2.
        QHash<int, Group> group_ids;
        sql::Statement ins = con.prepare(QStringLiteral(
            "INSERT INTO conv_shiwake(rawdata_hist_id, pat_sheet_id, raw_row_index, compound_rule_id, compound_line_no, shi_date, "
            "kari_kanjo_name, kari_hojo_name, kari_zei_kubun, kasi_kanjo_name, kasi_hojo_name, kasi_zei_kubun, kingaku, tekiyo, "
            "kari_bumon_name, kasi_bumon_name, status, output_flg) "
            "VALUES(?, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'ok', ?)"));
        for (const YayoiImportRow& r : rows) {
            // A middle or last line that comes before any first line is flagged compound but has
            // group 0; it is stored as a plain line, not gathered with others under a shared id.
            const bool compound = r.is_compound && r.compound_group > 0;
            Group* g = nullptr;
            if (compound) {
                auto it = group_ids.find(r.compound_group);
                if (it == group_ids.end()) {
                    it = group_ids.insert(r.compound_group, {next++, r.row_idx, 0});
                    ++res.compound_groups;
                }
                g = &*it;
            }
            // Only compound rows are split. A plain row is stored as one line with its kingaku,
            // even when its sides differ.
            for (const YayoiImportRow& piece : compound ? _voucher_line_sides(r) : QList<YayoiImportRow>{r}) {
                ins.reset();
                // Numbers come from next_line, not from the parser's compound_line, because a
                // split line uses two: if the first line is split it takes 0 and 1, and the second
                // line then takes 2. Every piece carries first_row, which ties the voucher to one
                // statement row.
                ins.bind_all({hist_id, g ? g->first_row : piece.row_idx, g ? g->id : 0, g ? g->next_line++ : 0,
                              piece.shi_date, piece.kari_kanjo_name, piece.kari_hojo_name, piece.kari_zei_kubun,
                              piece.kasi_kanjo_name, piece.kasi_hojo_name, piece.kasi_zei_kubun, piece.kingaku,
                              piece.tekiyo, piece.kari_bumon, piece.kasi_bumon, written ? 1 : 0});
                ins.run();
                ++res.ok_count;
                if (g) ++res.compound_rows;
            }
        }
        tx.commit();
    }
    // The lines are committed; a failing registration must not make the
    // caller offer the same import again.
    try {
        const auto [k, h] = register_kamoku_from_rows(rows);
        res.kanjo_added = k;
        res.hojo_added = h;
    } catch (const std::exception& e) {
        res.error_messages.append(QStringLiteral("勘定科目マスタの登録に失敗しました: %1").arg(QString::fromUtf8(e.what())));
    }
    return res;
}

// Works in two passes over the distinct (account, sub-account) pairs: accounts first, then
// sub-accounts, which need the id of their account. Both passes share one transaction, so the
// masters gain all of it or nothing. Names already present are left as they are, which makes a
// repeated call with the same rows add nothing.
std::pair<int, int> YayoiCsvImporter::register_kamoku_from_rows(const QList<YayoiImportRow>& rows) const {
    QSet<std::pair<QString, QString>> seen;
    QList<std::pair<QString, QString>> pairs;
    auto add = [&](const QString& k, const QString& h) {
        // A side without an account is ignored together with any sub-account on it, since a
        // sub-account is stored under an account's id.
        if (k.isEmpty()) return;
        std::pair<QString, QString> p{k, h};
        if (!seen.contains(p)) {
            seen.insert(p);
            pairs.append(p);
        }
    };
    for (const YayoiImportRow& r : rows) {
        add(r.kari_kanjo_name, r.kari_hojo_name);
        add(r.kasi_kanjo_name, r.kasi_hojo_name);
    }
    if (pairs.isEmpty()) return {0, 0};
    // By code point: QString's own order is by UTF-16 unit, which puts a
    // character beyond U+FFFF before ｱ (U+FF71).
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        // Sorting puts all pairs of one account side by side and also decides the display order of
        // new accounts, which are appended in this sequence.
        if (a.first != b.first) return orvane::text::less_by_code_point(a.first, b.first);
        return orvane::text::less_by_code_point(a.second, b.second);
    });

    // The first category that lists a name wins. A name that is not in the standard list is still
    // added, with an empty taishaku_kubun.
    QHash<QString, QString> kubun_of;
    for (const auto& [kubun, names] : STANDARD_KAMOKU())
        for (const QString& n : names)
            if (!kubun_of.contains(n)) kubun_of.insert(n, kubun);

    sql::Database con = sql::Database::open(db_path_, sql::OpenMode::ReadWrite);
    sql::Transaction tx(con, true);
    // Every account name counts, valid or not: the name is unique in the
    // master and inserting an invalid one again would fail.
    QHash<QString, qint64> ids;
    for (const QVariantMap& m : con.query(QStringLiteral("SELECT id, kanjo_name FROM mst_kamoku ORDER BY is_valid DESC, id")))
        if (!ids.contains(m.value("kanjo_name").toString())) ids.insert(m.value("kanjo_name").toString(), m.value("id").toLongLong());
    int kanjo_added = 0, hojo_added = 0;
    QString last;
    for (const auto& p : pairs) {
        if (p.first == last || ids.contains(p.first)) {
            last = p.first;
            continue;
        }
        last = p.first;
        // Asked anew for each insert, so it sees the accounts just added. An empty master gives -1
        // + 1 = 0 for the first one; a highest order of 41 gives 42.
        const int order = con.scalar(QStringLiteral("SELECT COALESCE(MAX(display_order), -1) FROM mst_kamoku")).toInt() + 1;
        con.execute(QStringLiteral("INSERT INTO mst_kamoku(kanjo_name, taishaku_kubun, kaisou_level, display_order, is_valid) VALUES(?, ?, 1, ?, 1)"),
                    {p.first, kubun_of.value(p.first), order});
        ids.insert(p.first, con.last_insert_id());
        ++kanjo_added;
    }
    for (const auto& [kanjo, hojo] : pairs) {
        if (hojo.isEmpty() || !ids.contains(kanjo)) continue;
        const qint64 kid = ids.value(kanjo);
        // Looks at the sub-account whether valid or not, so one that was switched off is neither
        // added again nor switched back on.
        if (con.scalar(QStringLiteral("SELECT COUNT(*) FROM mst_hojo_kamoku WHERE kanjo_id = ? AND hojo_name = ?"), {kid, hojo}).toInt() > 0)
            continue;
        const int order =
            con.scalar(QStringLiteral("SELECT COALESCE(MAX(display_order), -1) FROM mst_hojo_kamoku WHERE kanjo_id = ?"), {kid}).toInt() + 1;
        con.execute(QStringLiteral("INSERT INTO mst_hojo_kamoku(kanjo_id, hojo_name, display_order, is_valid) VALUES(?, ?, ?, 1)"),
                    {kid, hojo, order});
        ++hojo_added;
    }
    tx.commit();
    return {kanjo_added, hojo_added};
}

// ---- description rules from imported rows

namespace {

bool usable(const YayoiImportRow& r) {
    return !r.tekiyo.isEmpty() && (!r.kari_kanjo_name.isEmpty() || !r.kasi_kanjo_name.isEmpty());
}

// A rule has one tax category while a row has two. The debit side's is taken unless it is 対象外, and
// then the credit side's, so the result is 対象外 only when both sides are.
QString row_zei(const YayoiImportRow& r) {
    return r.kari_zei_kubun != QStringLiteral("対象外") ? r.kari_zei_kubun : r.kasi_zei_kubun;
}

using Combo = std::tuple<QString, QString, QString, QString, QString>;

// The positions matter: debit account and sub-account, credit account and sub-account, tax.
// candidate, combo_text and accounts_of all unpack them by place, so a change of order has to be
// made in each.
Combo combo_of(const YayoiImportRow& r) {
    return {r.kari_kanjo_name, r.kari_hojo_name, r.kasi_kanjo_name, r.kasi_hojo_name, row_zei(r)};
}

_RuleCandidate candidate(const QString& keyword, const Combo& c, int count, const QString& kind) {
    _RuleCandidate x;
    x.keyword = keyword;
    std::tie(x.kari_kanjo_name, x.kari_hojo_name, x.kasi_kanjo_name, x.kasi_hojo_name, x.zei_kubun) = c;
    x.count = count;
    x.kind = kind;
    return x;
}

}  // namespace

bool is_generic_head(const QString& word) {
    // In the form keywords are compared in: widths folded, so ＡＴＭ, ATM,
    // ﾌﾘｺﾐ and フリコミ are one.
    static const QSet<QString> heads = [] {
        QSet<QString> out;
        for (const char* w : {"振込", "振込入金", "振込出金", "振込み", "他店振込", "ネット振込", "フリコミ", "振替",
                              "フリカエ", "口座振替", "口振", "自動引落", "自動引落し", "引落", "引落し", "引き落とし",
                              "ATM", "ATM入金", "ATM出金", "ATM引出", "入金", "出金", "引出", "預入", "現金",
                              "デビット", "Visaデビット", "VISAデビット", "JCBデビット", "デビットカード", "カード",
                              "カード利用", "クレジット", "ご利用", "利用", "支払", "お支払", "振込支払"})
            out.insert(orvane::text::match_form(QString::fromUtf8(w)));
        return out;
    }();
    // The whole word must match an entry: "振込" is generic, but a longer word that merely starts
    // with it and is not listed is not.
    return heads.contains(orvane::text::match_form(word.trimmed()));
}

// Takes the text up to the first space or opening bracket: "文具店 本店" gives "文具店". After a generic
// head more is taken: "振込 文具店 本店" gives "振込 文具店", "振込 1234 文具店" gives "文具店", and "振込 1234" gives
// nothing. The result is a piece of the description as written, trimmed and cut to 20.
QString _yayoi_store_key(const QString& tekiyo) {
    if (tekiyo.isEmpty()) return {};
    static const QString brackets = QStringLiteral("（(〔[【「");
    auto is_cut = [](QChar c) { return c == QChar(0x3000) || c.isSpace() || brackets.contains(c); };
    const qsizetype n = tekiyo.size();
    qsizetype end = 0;
    while (end < n && !is_cut(tekiyo.at(end))) ++end;
    if (end == 0) return {};
    // A generic head takes the next word with it, as the description writes
    // them; a number after it (a card number, a date) is passed over, and
    // the word after such a number is the key alone, so that the key is
    // always a part of its description. With no word left there is no key.
    auto is_number = [](QStringView w) {
        // Any word that starts with a digit counts, so "4月分" is passed over like "1234", and so
        // does a word without a single letter, such as "***".
        return w.isEmpty() || w.front().isDigit() || std::none_of(w.begin(), w.end(), [](QChar c) { return c.isLetter(); });
    };
    qsizetype start = 0, word_start = 0;
    for (int taken = 0; is_generic_head(tekiyo.mid(word_start, end - word_start)); ++taken) {
        bool skipped_number = false;
        qsizetype next = end;
        for (;;) {
            while (next < n && is_cut(tekiyo.at(next))) ++next;
            // At most two further words are taken. When the second one is generic as well, the
            // description has no usable key, and a store name after it is not looked for.
            if (next == n || taken == 2) return {};
            qsizetype stop = next;
            while (stop < n && !is_cut(tekiyo.at(stop))) ++stop;
            if (!is_number(QStringView(tekiyo).mid(next, stop - next))) {
                word_start = next;
                end = stop;
                break;
            }
            skipped_number = true;
            next = stop;
        }
        // Moving start drops the head and the number. Keeping the head would either leave the
        // number inside the key or join two words that do not stand together in the description.
        if (skipped_number) start = word_start;
    }
    return orvane::text::cut(tekiyo.mid(start, end - start).trimmed(), 20);
}

QString counterparts_note(const QList<std::pair<QString, int>>& accounts) {
    QStringList parts;
    for (const auto& [name, count] : accounts) parts << QStringLiteral("%1 %2件").arg(name, QLocale(QLocale::Japanese).toString(count));
    return parts.join(QStringLiteral(" / "));
}

namespace {

QString combo_text(const Combo& c) {
    auto with_sub = [](const QString& a, const QString& h) { return h.isEmpty() ? a : a + QStringLiteral("（%1）").arg(h); };
    return with_sub(std::get<0>(c), std::get<1>(c)) + QStringLiteral("／") + with_sub(std::get<2>(c), std::get<3>(c));
}

// The accounts of a combination, its tax left aside: what tells two
// counterparts apart.
std::tuple<QString, QString, QString, QString> accounts_of(const Combo& c) {
    return {std::get<0>(c), std::get<1>(c), std::get<2>(c), std::get<3>(c)};
}

// Candidates of one keyword whose rows name more than one counterpart:
// unticked, each naming them all with their counts.
void mark_conflicts(QList<_RuleCandidate>& list, const QHash<QString, QList<std::pair<Combo, int>>>& combos_of) {
    // The table must be keyed by match_form, as the lookup is. Candidates spelt in different
    // widths therefore share one list and are all unticked when their accounts differ.
    for (_RuleCandidate& c : list) {
        const auto combos = combos_of.value(orvane::text::match_form(c.keyword));
        QList<std::tuple<QString, QString, QString, QString>> seen;
        QList<std::pair<QString, int>> named;
        for (const auto& [combo, n] : combos) {
            const auto a = accounts_of(combo);
            const qsizetype at = seen.indexOf(a);
            if (at < 0) {
                seen << a;
                named.append({combo_text(combo), n});
            } else {
                // Combinations that differ in tax alone are one counterpart and their counts are
                // added: 3 rows and 2 rows become one entry of 5, which is no conflict. seen and
                // named grow together, so an index into one fits the other.
                named[at].second += n;
            }
        }
        if (seen.size() < 2) continue;
        c.ticked = false;
        c.counterparts = counterparts_note(named);
    }
}

}  // namespace

// Returns two blocks, whole descriptions and then store keys, each with the most frequent first.
// The sorts are stable, so equal counts stay in the order in which the rows first showed them.
QList<_RuleCandidate> _extract_candidates(const QList<YayoiImportRow>& rows) {
    // Whole descriptions, grouped with their accounts and tax category.
    QList<std::pair<QString, Combo>> full_keys;
    // The map is ordered by key, not by appearance; full_keys keeps the first-met order that the
    // stable sort below depends on.
    QMap<std::pair<QString, Combo>, int> full_count;
    QSet<QString> full_words;
    // Each keyword's combinations with their rows, by the keyword's compared form.
    QHash<QString, QList<std::pair<Combo, int>>> full_combos;
    auto count_combo = [](QList<std::pair<Combo, int>>& combos, const Combo& c) {
        auto it = std::find_if(combos.begin(), combos.end(), [&](const auto& p) { return p.first == c; });
        if (it == combos.end()) combos.append({c, 1});
        else ++it->second;
    };
    for (const YayoiImportRow& r : rows) {
        if (!usable(r) || is_generic_head(r.tekiyo)) continue;  // a generic head alone is no key
        const std::pair<QString, Combo> k{r.tekiyo, combo_of(r)};
        if (!full_count.contains(k)) full_keys.append(k);
        ++full_count[k];
        full_words.insert(r.tekiyo);
        count_combo(full_combos[orvane::text::match_form(r.tekiyo)], k.second);
    }
    QList<_RuleCandidate> full;
    for (const auto& k : full_keys) full.append(candidate(k.first, k.second, full_count.value(k), QStringLiteral("full")));
    std::stable_sort(full.begin(), full.end(), [](const _RuleCandidate& a, const _RuleCandidate& b) { return a.count > b.count; });
    mark_conflicts(full, full_combos);

    // Store-name keys with the combinations met under each.
    QStringList keys;
    QHash<QString, int> key_count;
    QHash<QString, QList<std::pair<Combo, int>>> key_combos;  // first-occurrence order
    QHash<QString, QList<std::pair<Combo, int>>> key_forms;
    for (const YayoiImportRow& r : rows) {
        if (!usable(r)) continue;
        const QString key = _yayoi_store_key(r.tekiyo);
        // Also drops the empty key that _yayoi_store_key returns when it finds none. A single
        // character would match far too many descriptions.
        if (orvane::text::char_count(key) < 2) continue;
        if (!key_count.contains(key)) keys.append(key);
        ++key_count[key];
        count_combo(key_combos[key], combo_of(r));
        count_combo(key_forms[orvane::text::match_form(key)], combo_of(r));
    }
    QList<_RuleCandidate> store;
    for (const QString& key : keys) {
        // A key that is itself a whole description already has its candidate above, and a key met
        // once says no more than the description it came from.
        if (full_words.contains(key) || key_count.value(key) < 2) continue;
        const auto& combos = key_combos.value(key);
        QList<std::tuple<QString, QString, QString, QString>> counterparts;
        for (const auto& p : combos)
            if (!counterparts.contains(accounts_of(p.first))) counterparts << accounts_of(p.first);
        if (counterparts.size() > 1) {
            // Each counterpart its own candidate, for the user to choose.
            for (const auto& p : combos) store.append(candidate(key, p.first, p.second, QStringLiteral("store")));
            continue;
        }
        // Only the tax can differ here. The most frequent combination is proposed, the first one
        // on a tie, but with the count of the whole key: 3 rows with one tax and 2 with another
        // give the first tax and a count of 5.
        const auto* best = &combos.first();
        for (const auto& p : combos)
            if (p.second > best->second) best = &p;
        store.append(candidate(key, best->first, key_count.value(key), QStringLiteral("store")));
    }
    std::stable_sort(store.begin(), store.end(), [](const _RuleCandidate& a, const _RuleCandidate& b) { return a.count > b.count; });
    mark_conflicts(store, key_forms);
    return full + store;
}

// Saves every entry it is given without looking at ticked, so the caller must pass only the chosen
// ones. Returns (saved, skipped). All rules go in under one transaction, and any failure is thrown
// on as a std::runtime_error with a UTF-8 message.
std::pair<int, int> _save_rule_candidates(const QString& db_path, const QList<_RuleCandidate>& entries, bool skip_duplicates) {
    try {
        sql::Database con = sql::Database::open(db_path, sql::OpenMode::ReadWrite);
        sql::Transaction tx(con, true);
        TekiyoRuleRepository::ensure_table(con);
        int saved = 0, skipped = 0;
        // The keywords of the enabled rules, read once; each rule saved here
        // is enabled and joins them.
        QSet<QString> held;
        // Keywords of disabled rules are not read, so they do not keep a new rule from being
        // saved.
        if (skip_duplicates)
            for (const QVariantMap& m : con.query(QStringLiteral("SELECT keywords_json FROM tekiyo_rule WHERE enabled = 1")))
                for (const QString& k : orvane::json::string_list_from_json(m.value("keywords_json").toString()))
                    held.insert(orvane::text::match_form(k));
        for (const _RuleCandidate& e : entries) {
            // The same keyword in another width or spacing is the same keyword.
            if (skip_duplicates) {
                const QString form = orvane::text::match_form(e.keyword);
                if (held.contains(form)) {
                    ++skipped;
                    continue;
                }
                // Because saved keywords join the set, the first of several entries with one
                // keyword is stored and the rest are counted as skipped. Without skip_duplicates
                // each of them becomes a rule of its own.
                held.insert(form);
            }
            TekiyoRule r;
            r.name = e.keyword;
            r.keywords = {e.keyword};
            r.kari_kanjo_name = e.kari_kanjo_name;
            r.kari_hojo_name = e.kari_hojo_name;
            r.kasi_kanjo_name = e.kasi_kanjo_name;
            r.kasi_hojo_name = e.kasi_hojo_name;
            r.zei_kubun = e.zei_kubun;
            TekiyoRuleRepository::insert(con, r);  // after every rule already there
            ++saved;
        }
        tx.commit();
        return {saved, skipped};
    } catch (const std::exception& e) {
        throw std::runtime_error(QStringLiteral("ルール保存エラー: %1").arg(QString::fromUtf8(e.what())).toStdString());
    }
}

}  // namespace tabrel
