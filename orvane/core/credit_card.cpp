/*
 * Keeps credit card statements and their use lines in the client's database and turns them into
 * Yayoi compound entries. An export runs through run_export, which reads under a claim, sets aside
 * uses already booked from a transfer's other account, lets card_vouchers build dated entries from
 * the rest, and holds back those the date filter or the account master refuses. Amounts are signed
 * throughout: above 0 is a use, below 0 a refund. The writer, the line counts and the bill check
 * share the same line rules, so a change to is_card_line_written reaches all of them.
 */
#include "orvane/core/credit_card.h"

#include "orvane/core/line_values.h"
#include "orvane/core/export_log.h"
#include "orvane/core/export_period.h"
#include "orvane/core/own_transfer.h"
#include "orvane/core/passbook_rowmap.h"
#include "orvane/core/statement_store.h"
#include "orvane/core/unwritable_names.h"
#include "orvane/platform/dates.h"
#include "orvane/platform/json_util.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"

#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace orvane {

namespace {

const QString kKazeiShiire = QStringLiteral("課税仕入");
const QString kMibarai = QStringLiteral("未払金");

sql::Database open_client(const QString& path) { return statement_store::open_existing(path); }

// A null QString equals an empty one in comparisons but still answers isNull; this removes the
// difference before a value is bound to a column or put in a row.
QString nz(const QString& s) { return s.isNull() ? QStringLiteral("") : s; }

// A source name is only ever a file name: whatever folder came with it is dropped.
QString base_name(const QString& name) {
    // A missing separator gives -1, so a plain name is kept from position 0. Taking the later of
    // the two handles both path styles: "C:\scan\a.pdf" gives "a.pdf".
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return nz(name.mid(cut + 1));
}

double line_amount(const QVariantMap& line) { return to_amount(line.value(QStringLiteral("amount"))); }

// A use or a refund with yen to write: a refund goes to the file as the
// reversal of a use, so only an amount that rounds to 0 is left out.
bool writes_card_amount(double amount) { return writes_amount(std::fabs(amount)); }

// Reads columns by name, so the query must supply each of these names; the queries here all build
// on kStatementSelect for that reason.
CcStatement statement_from_row(const sql::Statement& st) {
    CcStatement s;
    s.id = st.integer("id");
    s.card_id = st.integer("card_id");
    s.src_name = st.text("src_name");
    s.image_paths = st.text("image_paths");
    s.card_name = st.text("card_name");
    s.kasi_kanjo = st.text("kasi_kanjo");
    s.kasi_hojo = st.text("kasi_hojo");
    s.stmt_date = st.text("stmt_date");
    s.status = st.text("status");
    s.output_flg = st.integer("output_flg");
    s.raw_ai_json = st.text("raw_ai_json");
    s.change_count = st.integer("change_count");
    s.billed_total = st.real("billed_total");
    s.written_total = st.real("written_total");
    // NULL leaves the field at its default, which keeps "no difference accepted" apart from an
    // accepted difference of 0.
    if (!st.is_null("bill_accepted")) s.bill_accepted = st.real("bill_accepted");
    return s;
}

// Ends right after the table name because callers append their own WHERE and ORDER BY. The
// COALESCE columns need their aliases, or statement_from_row would not find them by name.
const QString kStatementSelect = QStringLiteral(
    "SELECT id, card_id, src_name, image_paths, card_name, kasi_kanjo, kasi_hojo, stmt_date, status, output_flg, "
    "raw_ai_json, COALESCE(change_count, 0) AS change_count, COALESCE(billed_total, 0) AS billed_total, "
    "COALESCE(written_total, 0) AS written_total, bill_accepted FROM cc_statement");

// Returns each line as a map keyed by column name, the same shape _store_lines takes back. The id
// breaks ties between equal line numbers, so the order is the same on each read.
QList<QVariantMap> read_lines(sql::Database& con, qint64 statement_id) {
    QList<QVariantMap> out;
    sql::Statement st = con.prepare(QStringLiteral(
        "SELECT id, statement_id, line_no, use_date, payee, content, amount, kari_kanjo, kari_hojo, kari_zei, "
        "tekiyo, learned FROM cc_line WHERE statement_id = ? ORDER BY line_no, id"));
    st.bind(1, statement_id);
    while (st.step()) {
        QVariantMap m;
        for (const char* k : {"id", "statement_id", "line_no", "learned"}) m.insert(QLatin1String(k), st.integer(k));
        for (const char* k : {"use_date", "payee", "content", "kari_kanjo", "kari_hojo", "kari_zei", "tekiyo"})
            m.insert(QLatin1String(k), st.text(k));
        // A NULL amount becomes 0, which the line rules then treat as a use with nothing to write.
        m.insert(QStringLiteral("amount"), st.is_null("amount") ? 0.0 : st.real("amount"));
        out << m;
    }
    return out;
}

std::optional<CcStatement> read_statement(sql::Database& con, qint64 id) {
    sql::Statement st = con.prepare(kStatementSelect + QStringLiteral(" WHERE id = ?"));
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return statement_from_row(st);
}

// A statement chosen for an export, with the uses that gave a debit row and
// those kept as written (the other side of a transfer written before).
struct Chosen {
    CcStatement statement;
    QList<QVariantMap> written;
    QList<QVariantMap> transfers;
    bool keeps = false;  // holds a use left out for its amount, or an entry kept back for its date
};

// The movement of a use between two of the client's own accounts: a use
// credits the card's payable, a refund debits it.
std::optional<own_transfer::Movement> movement_of(const own_transfer::TransferFinder& finder, const CcStatement& s,
                                                  const QVariantMap& l) {
    // Callers test is_card_line_written first, so the amount is not 0 here; a 0 would fall into
    // the refund branch.
    const double amount = line_amount(l);
    // Falls back to 未払金 just as entry_rows does, so the movement names the same account the
    // payable row is booked to.
    const own_transfer::Account card{s.kasi_kanjo.trimmed().isEmpty() ? kMibarai : s.kasi_kanjo, s.kasi_hojo};
    const own_transfer::Account other{text_or(l, "kari_kanjo"), text_or(l, "kari_hojo")};
    const QString date = text_or(l, "use_date");
    // The finder gets a positive amount either way, and the order of the accounts carries the
    // direction: a refund of -500 is passed as 500 with the card's account first and Side::Debit.
    if (amount > 0) return finder.movement(date, amount, other, card, own_transfer::Side::Credit);
    return finder.movement(date, -amount, card, other, own_transfer::Side::Debit);
}

// Rounds each line before adding, as check_bill does, so the two sums stay comparable: 10.4 and
// 10.4 give 20 here, while rounding their sum would give 21.
double amounts_of(const QList<QVariantMap>& lines) {
    double t = 0;
    for (const QVariantMap& l : lines) t += text::round_half_even(line_amount(l));
    return t;
}

// Works in two passes. The first builds the entries of each statement and settles which uses are
// written, which are already booked elsewhere and which wait. The second separates statements that
// are finished, whose ids are marked, from those that stay and lose only their finished lines.
// `written_out` is filled only when the run reaches its end, so after an early return the caller's
// list is as it was.
CcExportResult run_export(const QString& db_path, const SettingsMap& config,
                          const std::optional<QList<qint64>>& statement_ids, const QString& output_path,
                          bool mark_exported, QList<Chosen>* written_out, DateFilter* dates, bool without_file) {
    const auto [keiri, hasu] = statement_store::keiri_hasu(config, db_path);
    load_client_zei(db_path);

    sql::Database con = open_client(db_path);
    QList<CcStatement> statements;
    QHash<qint64, QList<QVariantMap>> lines_of;
    std::optional<own_transfer::TransferFinder> finder;
    std::optional<MasterCheck> master;
    int first_month = 1;
    // The statements and their uses are read under the export's claim.
    const auto read = [&](sql::Database& c) {
        // Both are optionals because they can be built only on the connection read under the
        // claim; the code after claim_and_read dereferences them and so depends on this lambda
        // having run.
        finder.emplace(c);
        master.emplace(c);
        first_month = stored_fiscal_first_month(c);
        if (statement_ids) {
            // A repeated id would book its entry twice.
            QSet<qint64> seen;
            for (qint64 id : *statement_ids) {
                if (seen.contains(id)) continue;
                seen.insert(id);
                // An id without a row is passed over silently. With mark_exported off, a statement
                // that was written before is taken again.
                const std::optional<CcStatement> s = read_statement(c, id);
                // Written already (by another window, say): not written twice.
                if (s && !(mark_exported && s->output_flg)) statements << *s;
            }
        } else {
            // Without a list of ids, only confirmed statements not yet written are taken, whatever
            // mark_exported says. NULL, an empty text and 0 all count as not written.
            sql::Statement st = c.prepare(
                kStatementSelect + QStringLiteral(" WHERE status = 'confirmed' "
                                                  "AND (output_flg IS NULL OR output_flg = '' OR output_flg = 0) "
                                                  "ORDER BY id"));
            while (st.step()) statements << statement_from_row(st);
        }
        for (const CcStatement& s : statements) lines_of.insert(s.id, read_lines(c, s.id));
    };
    // The unit is needed until write_and_mark at the end. If it is empty and there is no output
    // path either, the run stops before that call and returns just its counts and warnings.
    const std::unique_ptr<ExportUnit> unit =
        statement_store::claim_and_read(con, output_path, export_kind::CARD, mark_exported, read, without_file);

    CcExportResult res;
    res.filepath = output_path;
    std::vector<YayoiRow> rows;
    QList<Chosen> written;
    statement_store::LeftOutReport left_out;
    UnwritableNames names;
    for (const CcStatement& s : statements) {
        const QList<QVariantMap>& lines = lines_of[s.id];
        // Uses whose other side a transfer's other account wrote already.
        QList<std::optional<own_transfer::Movement>> moves(lines.size());
        // This set, `moves` and the lines of a CardVoucher all hold positions in `lines`, not ids,
        // so that list must not be reordered or shortened within this loop.
        QSet<qsizetype> transfers;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (!is_card_line_written(lines[i])) continue;
            moves[i] = movement_of(*finder, s, lines[i]);
            if (moves[i] && finder->other_side_written(*moves[i])) transfers.insert(i);
        }
        // The transfers go in as positions to leave out, because booking them again from this side
        // would enter the same movement twice.
        const std::vector<CardVoucher> vouchers = card_vouchers(s, lines, first_month, keiri, hasu, transfers);
        Chosen c{s, {}, {}};
        for (qsizetype i : transfers) c.transfers << lines[i];
        int writable = 0, no_amount = 0;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (!writes_card_amount(line_amount(lines[i]))) {
                ++no_amount;
                // A use without yen is not written, so the statement may not be marked as
                // finished; it stays with this line in it.
                c.keeps = true;
            } else if (is_card_line_written(lines[i]) && !transfers.contains(i)) {
                ++writable;
            }
        }
        // card_vouchers returns nothing in two cases: no use qualifies, or the entry has no date.
        // `writable` tells them apart, being above 0 only in the second case.
        if (vouchers.empty()) {
            left_out.add(statement_store::LeftOut::NotPositive, no_amount);
            // Uses that would be written but for the entry's missing date.
            left_out.add(statement_store::LeftOut::NoDate, writable);
            // With transfers present the statement goes on even without an entry, since those uses
            // are settled and have to leave it.
            if (transfers.isEmpty()) {
                ++res.skipped;
                res.warnings << QStringLiteral("明細id=%1: 有効な借方行がなくスキップ").arg(s.id);
                continue;
            }
            // The undated uses still wait for a date, so only the transfers may leave the
            // statement.
            if (writable > 0) c.keeps = true;
        }
        // An entry is taken or held back as a whole, because its payable row is the net of all its
        // uses and would no longer balance if one were dropped.
        for (const CardVoucher& v : vouchers) {
            // Outside the export's range: that entry's uses wait in the statement.
            if (dates && !dates->take(v.date)) {
                c.keeps = true;
                continue;
            }
            // An account the client's master lacks: the entry's uses wait, named.
            if (const QString lacking = master->missing(v.rows); !lacking.isEmpty()) {
                master->hold(QStringLiteral("明細id=%1（%2）").arg(s.id).arg(v.date), lacking);
                c.keeps = true;
                continue;
            }
            rows.insert(rows.end(), v.rows.begin(), v.rows.end());
            for (const YayoiRow& r : v.rows) {
                names.check(r, QStringLiteral("明細id=%1").arg(s.id));
                master->check_sub_accounts(r, QStringLiteral("明細id=%1").arg(s.id));
            }
            // Reached only when the entry has passed both holds, so a waiting use leaves no
            // recorded movement. The records are handed to the database later, by finder->store in
            // the callback of write_and_mark.
            for (qsizetype i : v.lines) {
                c.written << lines[i];
                if (moves[i]) finder->record(*moves[i]);
            }
        }
        // Every entry kept back and nothing kept as written: the statement as it is.
        if (c.written.isEmpty() && c.transfers.isEmpty()) continue;
        // The branch for empty vouchers has already added its own count; without this test those
        // amounts would be reported twice.
        if (!vouchers.empty()) left_out.add(statement_store::LeftOut::NotPositive, no_amount);
        // A statement that only had transfers is counted in res.transfers but not here, since it
        // put no row in the file.
        if (!c.written.isEmpty()) ++res.statements;
        res.transfers += int(c.transfers.size());
        written << c;
    }
    res.total_rows = int(rows.size());
    res.warnings = names.warnings() + master->warnings() + res.warnings + left_out.warnings();
    // Nothing to write: no file at all, and nothing marked, unless uses are
    // kept as written.
    if ((output_path.isEmpty() && !unit) || (rows.empty() && res.transfers == 0)) return res;

    // A statement with a use left out for its amount (or an entry kept back)
    // stays with every use not written; only its written uses leave with the
    // file, and count against its bill from then on.
    QList<qint64> ids;
    statement_store::WrittenLines removed{"cc_line", {}};
    QList<std::pair<qint64, double>> staying;
    for (const Chosen& c : written) {
        if (!c.keeps) {
            ids << c.statement.id;
            continue;
        }
        res.kept << c.statement.id;
        for (const QList<QVariantMap>* gone : {&c.written, &c.transfers})
            for (const QVariantMap& l : *gone) removed.line_ids << l.value(QStringLiteral("id")).toLongLong();
        // check_bill starts from written_total, so the sum of the departing lines has to be added
        // there. With a bill of 3,000, 2,000 written and 1,000 waiting, the later check still
        // finds 2,000 + 1,000; without this it would see 1,000.
        staying.append({c.statement.id, amounts_of(c.written) + amounts_of(c.transfers)});
    }
    res.file_total = statement_store::write_and_mark(
        unit.get(), output_path, rows, "cc_statement", ids, {}, removed, [&](sql::Database& db) {
            // In SQL, NULL plus a number is NULL, so without COALESCE the first sum added to an
            // unset total would be lost.
            for (const auto& [id, total] : staying)
                db.execute(QStringLiteral("UPDATE cc_statement SET written_total = COALESCE(written_total, 0) + ? "
                                          "WHERE id = ?"),
                           {total, id});
            finder->store(db);
        });
    // The list of kept statements has a meaning only for an export that marks; otherwise the
    // caller gets it empty.
    if (!mark_exported) res.kept.clear();
    if (written_out) *written_out = written;
    return res;
}

}  // namespace

QStringList CcStatement::pages() const { return json::string_list_from_json(image_paths); }

// ---- store

qint64 CcRepository::create_statement(const QString& src_name, const QStringList& image_paths,
                                      const QString& card_name, const QString& kasi_kanjo, const QString& kasi_hojo,
                                      const QString& stmt_date, qint64 card_id) const {
    sql::Database con = open_client(db_path_);
    return create_statement(con, src_name, image_paths, card_name, kasi_kanjo, kasi_hojo, stmt_date, card_id);
}

// Inserts through the caller's connection, so the row belongs to whatever transaction is open
// there. Status and output flag are not named and take the table's defaults. The id must be read
// before anything else is inserted on this connection.
qint64 CcRepository::create_statement(sql::Database& con, const QString& src_name, const QStringList& image_paths,
                                      const QString& card_name, const QString& kasi_kanjo, const QString& kasi_hojo,
                                      const QString& stmt_date, qint64 card_id) {
    // The paths are stored as one JSON array in page order, which CcStatement::pages reads back.
    // The order matters: export_card_statement uses the first page as evidence.
    json::ordered list = json::ordered::array();
    for (const QString& p : image_paths) list.push_back(json::to_std(p));
    con.execute(QStringLiteral("INSERT INTO cc_statement (card_id, src_name, image_paths, card_name, kasi_kanjo, "
                               "kasi_hojo, stmt_date) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                {card_id, base_name(src_name), json::dump_compact_ascii(list), nz(card_name), nz(kasi_kanjo),
                 nz(kasi_hojo), nz(stmt_date)});
    return con.last_insert_id();
}

QList<CcStatement> CcRepository::list_by_card(qint64 card_id) const {
    sql::Database con = open_client(db_path_);
    QList<CcStatement> out;
    sql::Statement st = con.prepare(kStatementSelect + QStringLiteral(" WHERE card_id = ? ORDER BY id"));
    st.bind(1, card_id);
    while (st.step()) out << statement_from_row(st);
    return out;
}

QList<CcStatement> CcRepository::list_statements() const {
    sql::Database con = open_client(db_path_);
    QList<CcStatement> out;
    sql::Statement st = con.prepare(kStatementSelect + QStringLiteral(" ORDER BY id"));
    while (st.step()) out << statement_from_row(st);
    return out;
}

namespace {

// The same eight columns that update_statement passes; a new editable column belongs in both
// lists. The output flag and the written total are absent because they are set by an export, not
// by an edit.
const char* const kHeaderColumns[] = {"card_name", "kasi_kanjo", "kasi_hojo", "stmt_date", "status", "raw_ai_json",
                                      "billed_total", "bill_accepted"};

}  // namespace

// Turns the maps into rows for statement_store. The values are positional and must follow the
// order of the column list below. Line numbers are given afresh from 0 in list order, and an id in
// a map is not passed on. A line with no tax class gets 課税仕入. A null `screen` means the lines are
// replaced without header values.
std::optional<qint64> CcRepository::_store_lines(qint64 statement_id, const QList<QVariantMap>& lines,
                                                 const statement_store::ScreenSave* screen) const {
    QList<QVariantList> rows;
    qint64 pos = 0;
    for (const QVariantMap& l : lines)
        rows << QVariantList{statement_id, pos++, text_or(l, "use_date", ""), text_or(l, "payee", ""),
                             text_or(l, "content", ""), line_amount(l), text_or(l, "kari_kanjo", ""),
                             text_or(l, "kari_hojo", ""), text_or(l, "kari_zei", kKazeiShiire), text_or(l, "tekiyo", ""),
                             qint64(l.value(QStringLiteral("learned")).toBool() ? 1 : 0)};
    return statement_store::replace_lines(db_path_, "cc_statement", "cc_line", statement_id,
                                          {"statement_id", "line_no", "use_date", "payee", "content", "amount",
                                           "kari_kanjo", "kari_hojo", "kari_zei", "tekiyo", "learned"},
                                          rows, screen);
}

bool CcRepository::replace_lines(qint64 statement_id, const QList<QVariantMap>& lines) const {
    return _store_lines(statement_id, lines, nullptr).has_value();
}

qint64 CcRepository::save_lines(qint64 statement_id, const QList<std::pair<QString, QVariant>>& header,
                                const QList<QVariantMap>& lines, qint64 loaded) const {
    const statement_store::ScreenSave screen{loaded, header, QList<const char*>(std::begin(kHeaderColumns),
                                                                                std::end(kHeaderColumns))};
    // Dereferenced without a test, so statement_store must return a value or throw when a screen
    // is passed. replace_lines passes none and turns an empty result into false.
    return *_store_lines(statement_id, lines, &screen);
}

std::optional<CcStatement> CcRepository::get_statement(qint64 id) const {
    sql::Database con = open_client(db_path_);
    return read_statement(con, id);
}

QList<QVariantMap> CcRepository::get_lines(qint64 statement_id) const {
    sql::Database con = open_client(db_path_);
    return read_lines(con, statement_id);
}

void CcRepository::update_statement(qint64 id, const QList<std::pair<QString, QVariant>>& values,
                                    const std::optional<qint64>& loaded) const {
    statement_store::update_columns(db_path_, "cc_statement", id, values,
                                    {"card_name", "kasi_kanjo", "kasi_hojo", "stmt_date", "status", "raw_ai_json",
                                     "billed_total", "bill_accepted"},
                                    loaded);
}

void CcRepository::delete_statement(qint64 id, const std::optional<qint64>& loaded) const {
    statement_store::delete_statement(db_path_, "cc_statement", "cc_line", id, loaded);
}

int CcRepository::count_skipped(qint64 statement_id) const {
    return count_skipped_card_lines(get_lines(statement_id));
}

// ---- line rules

bool is_card_line_written(const QVariantMap& line) {
    // Three conditions must hold: an amount that does not round to 0, an account, and an account
    // other than the undecided mark. A refund of -800 passes, because only the size of the amount
    // is tested.
    const QString kanjo = text_or(line, "kari_kanjo").trimmed();
    return writes_card_amount(line_amount(line)) && !kanjo.isEmpty() && kanjo != QString::fromUtf8(KANJO_UNDECIDED);
}

int count_skipped_card_lines(const QList<QVariantMap>& lines) {
    int n = 0;
    for (const QVariantMap& l : lines)
        if (!is_card_line_written(l)) ++n;
    return n;
}

// Narrower than count_skipped_card_lines: a line of 0 yen is in both counts, while one of 500 yen
// without an account is only in the other.
int count_kept_card_lines(const QList<QVariantMap>& lines) {
    int n = 0;
    for (const QVariantMap& l : lines)
        if (!writes_card_amount(line_amount(l))) ++n;
    return n;
}

// The card's default account replaces one already on the line, but its tax class only fills a
// blank, with 課税仕入 when the card has none. Without a default account the line is left untouched
// and the result is false.
bool apply_card_defaults(QVariantMap& line, const CardAccount& card) {
    const QString kanjo = card.def_kari_kanjo.trimmed();
    if (kanjo.isEmpty()) return false;
    line.insert(QStringLiteral("kari_kanjo"), kanjo);
    if (text_or(line, "kari_zei").trimmed().isEmpty()) {
        const QString zei = card.def_kari_zei.trimmed();
        line.insert(QStringLiteral("kari_zei"), zei.isEmpty() ? kKazeiShiire : zei);
    }
    return true;
}

void normalize_use_dates(QList<QVariantMap>& lines) {
    for (QVariantMap& l : lines) {
        const auto it = l.find(QStringLiteral("use_date"));
        if (it == l.end() || it->isNull()) continue;
        const QString d = normalize_date(it->toString(), QStringLiteral("-"));
        // A date that cannot be normalized keeps its text as read, so the user can still see and
        // correct it.
        if (!d.isEmpty()) *it = d;
    }
}

// ---- writer

namespace {

// A use debited, a refund (a negative amount) as its reversal on the credit
// side with the use's account and tax; `total` takes the payable's share.
YayoiRow use_row(const QVariantMap& l, const QString& stmt_date, const QString& keiri, const QString& hasu,
                 qint64& total) {
    const double amount = line_amount(l);
    const QString kanjo = text_or(l, "kari_kanjo").trimmed();
    const QString hojo = text_or(l, "kari_hojo").trimmed();
    // The rate in force on the use's date (the statement's when it has none).
    const QString use_date = text_or(l, "use_date").trimmed();
    const QString zei = yayoi_zei(text_or(l, "kari_zei", kKazeiShiire), Qualification::Unknown,
                                  use_date.isEmpty() ? stmt_date : use_date, keiri);
    // The tax is worked out on the size of the amount; the sign only chooses the side below. With
    // yen of 3,000 for a use and 1,000 for a refund, `total` ends at 2,000.
    const auto [yen, tax] = _calc_tax(std::fabs(amount), zei, keiri, hasu);
    YayoiRow r;
    if (amount > 0) {
        r.clear_kasi();
        r.kari_kanjo = kanjo;
        r.kari_hojo = hojo;
        r.kari_zei = zei;
        r.kari_amount = yen;
        // A negative tax is written as 0, here and on the refund side.
        r.kari_tax = std::max<qint64>(tax, 0);
        total += yen;
    } else {
        r.clear_kari();
        r.kasi_kanjo = kanjo;
        r.kasi_hojo = hojo;
        r.kasi_zei = zei;
        r.kasi_amount = yen;
        r.kasi_tax = std::max<qint64>(tax, 0);
        total -= yen;
    }
    QString desc = text_or(l, "tekiyo").trimmed();
    // Without a description of its own, the row gets payee and content joined by a full-width
    // space. Blank parts are skipped first, so no stray separator remains.
    if (desc.isEmpty()) {
        QStringList parts;
        for (const char* k : {"payee", "content"}) {
            const QString p = text_or(l, k).trimmed();
            if (!p.isEmpty()) parts << p;
        }
        desc = parts.join(QChar(0x3000));
    }
    r.tekiyo = text::cut(desc, YAYOI_TEKIYO_MAX);
    return r;
}

// One compound entry of the uses at `places`, dated `date`: the bill's row
// (the net of uses and refunds: credited, or debited when refunds exceed
// the uses, none at 0), then one row per use in order.
std::vector<YayoiRow> entry_rows(const CcStatement& statement, const QList<QVariantMap>& lines,
                                 const QList<qsizetype>& places, const QString& date, const QString& keiri,
                                 const QString& hasu) {
    // The uses are built first although they come second in the entry, because the payable's
    // amount is only known once each has added its share to `total`.
    std::vector<YayoiRow> uses;
    qint64 total = 0;
    for (qsizetype i : places) uses.push_back(use_row(lines[i], statement.stmt_date, keiri, hasu, total));
    QString kasi_kanjo = statement.kasi_kanjo.trimmed();
    if (kasi_kanjo.isEmpty()) kasi_kanjo = kMibarai;

    std::vector<YayoiRow> rows;
    // When uses and refunds cancel out, the use rows balance by themselves and a payable of 0 is
    // left out.
    if (total != 0) {
        YayoiRow payable;
        payable.clear_kari();
        payable.clear_kasi();
        if (total > 0) {
            payable.kasi_kanjo = kasi_kanjo;
            payable.kasi_hojo = statement.kasi_hojo.trimmed();
            payable.kasi_amount = total;
        } else {
            payable.kari_kanjo = kasi_kanjo;
            payable.kari_hojo = statement.kasi_hojo.trimmed();
            // Negated so that the row carries a positive amount: a use of 1,000 and a refund of
            // 3,000 give a total of -2,000, booked as a debit of 2,000.
            payable.kari_amount = -total;
        }
        payable.tekiyo = text::cut(nz(statement.card_name), YAYOI_TEKIYO_MAX);
        rows.push_back(payable);
    }
    rows.insert(rows.end(), uses.begin(), uses.end());
    // The statement's id serves as voucher number, so entries split off for an earlier fiscal year
    // share it and differ in date.
    const QString voucher = QString::number(statement.id);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        YayoiRow& r = rows[i];
        // Flags depend on the final positions, so they are set after the payable has been put in
        // front. An entry has at least two rows: a payable and a use, or uses and refunds that
        // cancel out.
        r.flag = QLatin1String(i == 0 ? FLAG_COMPOUND_FIRST
                                      : (i + 1 == rows.size() ? FLAG_COMPOUND_LAST : FLAG_COMPOUND_MIDDLE));
        r.voucher_no = voucher;
        r.date = date;
        r.type = QLatin1String(TYPE_COMPOUND);
    }
    return rows;
}

}  // namespace

// Groups the usable lines into entries: one for each earlier fiscal year and one for the rest on
// the statement's date. Each result carries the positions of its lines, so the caller can tell
// which uses an entry covers when it is held back.
std::vector<CardVoucher> card_vouchers(const CcStatement& statement, const QList<QVariantMap>& lines,
                                       int fiscal_first_month, const QString& keiri, const QString& hasu,
                                       const QSet<qsizetype>& leave_out) {
    QList<qsizetype> used;
    QString last_use_date;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (leave_out.contains(i) || !is_card_line_written(lines[i])) continue;
        used << i;
        // Ends as the date of the last usable line in statement order, not the latest date; it
        // counts only when the statement has no date itself.
        last_use_date = text_or(lines[i], "use_date");
    }
    const QString date =
        _yayoi_date(statement.stmt_date.trimmed().isEmpty() ? last_use_date : statement.stmt_date);
    // An entry without a date would reach Yayoi undated: it waits for one.
    if (used.isEmpty() || date.isEmpty()) return {};

    // Uses of an earlier fiscal year belong to that year's books, on its last day.
    QMap<QDate, QList<qsizetype>> earlier;
    QList<qsizetype> rest;
    const std::optional<QDate> entry_date = normalize_date(date);
    for (qsizetype i : used) {
        const std::optional<QDate> d = normalize_date(text_or(lines[i], "use_date"));
        // A first month of 0 switches the split off, and a use without a readable date stays with
        // the statement's entry.
        if (fiscal_first_month > 0 && entry_date && d) {
            const QDate end = fiscal_year_end(*d, fiscal_first_month);
            // With April as first month and an entry dated 2026-04-10, a use of 2026-03-28 has its
            // year end at 2026-03-31, before 2027-03-31, and moves to an entry of 2026/03/31. A
            // use of 2026-04-02 stays.
            if (end < fiscal_year_end(*entry_date, fiscal_first_month)) {
                earlier[end] << i;
                continue;
            }
        }
        rest << i;
    }
    std::vector<CardVoucher> out;
    // QMap iterates in key order, so the oldest year comes first and the statement's own entry
    // last.
    for (auto it = earlier.cbegin(); it != earlier.cend(); ++it) {
        const QString end = it.key().toString(QStringLiteral("yyyy/MM/dd"));
        out.push_back({end, entry_rows(statement, lines, it.value(), end, keiri, hasu), it.value()});
    }
    if (!rest.isEmpty()) out.push_back({date, entry_rows(statement, lines, rest, date, keiri, hasu), rest});
    return out;
}

std::vector<YayoiRow> build_statement_rows(const CcStatement& statement, const QList<QVariantMap>& lines,
                                           const QString& keiri, const QString& hasu) {
    std::vector<YayoiRow> rows;
    // The 0 turns off the fiscal year split, so all usable lines form a single entry. The result
    // is empty when that entry has no date.
    for (const CardVoucher& v : card_vouchers(statement, lines, 0, keiri, hasu))
        rows.insert(rows.end(), v.rows.begin(), v.rows.end());
    return rows;
}

// ---- the bill

QString BillCheck::text() const {
    if (!checked()) return {};
    const QString summary = QStringLiteral("利用合計 %1 ／ 請求額 %2").arg(comma_yen(uses), comma_yen(billed));
    if (agrees()) return QStringLiteral("✓ 一致（%1）").arg(summary);
    const double diff = difference();
    return QStringLiteral("✗ 不一致（%1・差額 %2%3）").arg(summary, diff > 0 ? QStringLiteral("+") : QString(),
                                                      comma_yen(diff));
}

QString BillCheck::style() const {
    const QString base = QStringLiteral("padding:4px; border-radius:0; font-weight:bold; ");
    return base + (agrees() ? QStringLiteral("background:#E6F4EA; color:#1B5E20;")
                            : QStringLiteral("background:#FCEBEB; color:#B71C1C;"));
}

// Starts from what earlier exports took out of the statement and adds the lines still in it,
// including those without an account, since the bill contains them too. Given a connection,
// movements between the client's own accounts are left out. With 2,000 written and lines of 1,500
// and -500 the uses come to 3,000.
BillCheck check_bill(const CcStatement& statement, const QList<QVariantMap>& lines, sql::Database* con) {
    BillCheck c;
    c.billed = statement.billed_total;
    c.uses = statement.written_total;
    std::optional<own_transfer::TransferFinder> finder;
    if (con && c.checked()) finder.emplace(*con);
    for (const QVariantMap& l : lines) {
        if (finder && is_card_line_written(l) && movement_of(*finder, statement, l)) continue;
        c.uses += text::round_half_even(line_amount(l));
    }
    return c;
}

bool bill_question(QWidget* parent, const QString& title, const BillCheck& check,
                   const std::optional<double>& accepted) {
    if (check.agrees()) return true;
    // A difference the user accepted before is not asked about again while it stays within 1 yen:
    // with 500 accepted, 500.4 passes, but 800 asks anew.
    if (accepted && std::fabs(*accepted - check.difference()) < 1.0) return true;
    return prompts().question(parent, title,
                              QStringLiteral("読み取った利用明細の合計が請求額と一致しません。\n%1\n\n"
                                             "明細の読み漏れ・読み違いがないか確かめてください。"
                                             "この差額のまま進めますか？")
                                  .arg(check.text()),
                              false);
}

CcExportResult export_statements(const QString& db_path, const SettingsMap& config,
                                 const std::optional<QList<qint64>>& statement_ids, const QString& output_path,
                                 bool mark_exported, DateFilter* dates) {
    // This path adds no history records of its own, unlike export_card_statement, and lets the
    // caller export without marking.
    return run_export(db_path, config, statement_ids, output_path, mark_exported, nullptr, dates, false);
}

CcExportResult export_card_statement(const QString& db_path, const CardAccount& card, qint64 statement_id,
                                     const SettingsMap& config, const QString& output_path, DateFilter* dates,
                                     bool without_file) {
    QList<Chosen> written;
    // Marking is always on here, and without_file counts only when there is no output path.
    // `written` stays empty if run_export returns early, which the next test relies on.
    CcExportResult res = run_export(db_path, config, QList<qint64>{statement_id}, output_path, true, &written, dates,
                                    without_file && output_path.isEmpty());
    // No file, no history: only uses kept as written left.
    if (output_path.isEmpty() || written.isEmpty() || res.total_rows == 0) return res;

    const QString file_name = QFileInfo(output_path).fileName();
    // Only one id was passed, so the list holds this statement alone.
    const Chosen& c = written.first();
    const QStringList pages = c.statement.pages();
    const QString evidence = pages.isEmpty() ? QString() : pages.first();
    QList<QVariantMap> entries;
    for (const QVariantMap& l : c.written) {
        const double amount = line_amount(l);
        // The amount keeps its sign, so a refund enters the history as a negative value although
        // the file shows it as a positive credit.
        entries << QVariantMap{
            {"txn_date", text_or(l, "use_date")},
            {"amount", amount},
            {"partner", text_or(l, "payee")},
            {"kanjo", text_or(l, "kari_kanjo").trimmed()},
            {"tekiyo", (text_or(l, "payee").trimmed() + QLatin1Char(' ') + text_or(l, "content").trimmed()).trimmed()},
            {"image_path", evidence}};
    }
    export_log::record_path(db_path, QStringLiteral("クレジット"), card.name, file_name, res.total_rows,
                            double(res.file_total),
                            {statement_id});
    export_log::record_denshi(db_path, QStringLiteral("クレジット"), file_name, entries);
    return res;
}

}  // namespace orvane
