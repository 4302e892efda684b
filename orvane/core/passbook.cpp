#include "orvane/core/passbook.h"

#include "orvane/core/line_values.h"
#include "orvane/core/export_log.h"
#include "orvane/core/export_period.h"
#include "orvane/core/own_transfer.h"
#include "orvane/core/statement_store.h"
#include "orvane/core/unwritable_names.h"
#include "orvane/platform/dates.h"
#include "orvane/platform/json_util.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace orvane {

namespace {

const QString kTaishogai = QStringLiteral("対象外");

sql::Database open_client(const QString& path) { return statement_store::open_existing(path); }

double line_amount(const QVariantMap& line) { return to_amount(line.value(QStringLiteral("amount"))); }

// The account's tile shows the newest transaction taken in: its date and the
// balance printed up to it. Lines of an older statement leave a newer date as
// it is.
void note_newest_line(const QString& db_path, qint64 account_id, const QList<QVariantMap>& lines) {
    std::optional<QDate> newest;
    double balance = 0;
    for (const QVariantMap& l : lines) {  // chronological
        const std::optional<QDate> d = normalize_date(text_or(l, "txn_date"));
        if (!d || (newest && *d < *newest)) continue;
        if (!newest || *d > *newest) balance = 0;
        newest = d;
        const double b = to_amount(l.value(QStringLiteral("balance")));
        if (b != 0) balance = b;
    }
    if (!newest) return;
    sql::Database con = open_client(db_path);
    sql::Transaction tx(con, true);
    const std::optional<QDate> shown =
        normalize_date(con.scalar(QStringLiteral("SELECT last_date FROM bank_account WHERE id = ?"), {account_id}).toString());
    if (shown && *shown > *newest) return;
    con.execute(QStringLiteral("UPDATE bank_account SET last_date = ?, balance = ? WHERE id = ?"),
                {newest->toString(QStringLiteral("yyyy/MM/dd")), balance, account_id});
    tx.commit();
}

PassbookStatement statement_from_row(const sql::Statement& st) {
    PassbookStatement s;
    s.id = st.integer("id");
    s.account_id = st.integer("account_id");
    s.src_name = st.text("src_name");
    s.image_paths = st.text("image_paths");
    s.stmt_date = st.text("stmt_date");
    s.status = st.text("status");
    s.output_flg = st.integer("output_flg");
    s.page_map = st.text("page_map");
    s.change_count = st.integer("change_count");
    return s;
}

const QString kStatementSelect = QStringLiteral(
    "SELECT id, account_id, src_name, image_paths, stmt_date, status, output_flg, page_map, "
    "COALESCE(change_count, 0) AS change_count FROM bank_statement");

QList<QVariantMap> read_lines(sql::Database& con, qint64 statement_id) {
    QList<QVariantMap> out;
    sql::Statement st = con.prepare(QStringLiteral(
        "SELECT id, statement_id, account_id, line_no, txn_date, description, direction, amount, balance, "
        "kari_kanjo, kari_hojo, kari_zei, kasi_kanjo, kasi_hojo, kasi_zei, tekiyo, content, learned "
        "FROM bank_line WHERE statement_id = ? ORDER BY line_no, id"));
    st.bind(1, statement_id);
    while (st.step()) {
        QVariantMap m;
        for (const char* k : {"id", "statement_id", "account_id", "line_no", "learned"})
            m.insert(QLatin1String(k), st.integer(k));
        for (const char* k : {"txn_date", "description", "direction", "kari_kanjo", "kari_hojo", "kari_zei",
                              "kasi_kanjo", "kasi_hojo", "kasi_zei", "tekiyo", "content"})
            m.insert(QLatin1String(k), st.text(k));
        for (const char* k : {"amount", "balance"}) m.insert(QLatin1String(k), st.is_null(k) ? 0.0 : st.real(k));
        out << m;
    }
    return out;
}

std::optional<YayoiRow> build_row(const QVariantMap& line, const QString& keiri, const QString& hasu) {
    if (!is_exportable(line)) return std::nullopt;
    const double amount = line_amount(line);
    YayoiRow r;
    r.date = _yayoi_date(text_or(line, "txn_date"));
    r.kari_kanjo = text_or(line, "kari_kanjo").trimmed();
    r.kari_hojo = text_or(line, "kari_hojo").trimmed();
    r.kari_zei = yayoi_zei(text_or(line, "kari_zei", kTaishogai), Qualification::Unknown, r.date, keiri);
    r.kasi_kanjo = text_or(line, "kasi_kanjo").trimmed();
    r.kasi_hojo = text_or(line, "kasi_hojo").trimmed();
    r.kasi_zei = yayoi_zei(text_or(line, "kasi_zei", kTaishogai), Qualification::Unknown, r.date, keiri);
    const auto [kari_total, kari_tax] = _calc_tax(amount, r.kari_zei, keiri, hasu);
    const auto [kasi_total, kasi_tax] = _calc_tax(amount, r.kasi_zei, keiri, hasu);
    r.kari_amount = kari_total;
    r.kari_tax = std::max<qint64>(kari_tax, 0);
    r.kasi_amount = kasi_total;
    r.kasi_tax = std::max<qint64>(kasi_tax, 0);

    QString first = text_or(line, "tekiyo").trimmed();
    if (first.isEmpty()) first = text_or(line, "description").trimmed();
    QStringList parts;
    for (const QString& p : {first, text_or(line, "content").trimmed()})
        if (!p.isEmpty()) parts << p;
    r.tekiyo = text::cut(parts.join(QChar(0x3000)), YAYOI_TEKIYO_MAX);
    return r;
}

// A statement chosen for an export, with the lines that gave a row and
// those kept as written (the other side of a transfer written before).
struct Chosen {
    qint64 id = 0;
    QString first_page;
    QList<QVariantMap> written;
    QList<QVariantMap> transfers;
};

// The movement of a line between two of the client's own accounts; its
// statement's account is the bank side of its direction.
std::optional<own_transfer::Movement> movement_of(const own_transfer::TransferFinder& finder, const QVariantMap& l) {
    const bool deposit = text_or(l, "direction") == QLatin1String("in");
    return finder.movement(text_or(l, "txn_date"), line_amount(l), {text_or(l, "kari_kanjo"), text_or(l, "kari_hojo")},
                           {text_or(l, "kasi_kanjo"), text_or(l, "kasi_hojo")},
                           deposit ? own_transfer::Side::Debit : own_transfer::Side::Credit);
}

// A line the writer cannot write for its date or its amount (whole yen).
bool left_out_for_date_or_amount(const QVariantMap& line) {
    return _yayoi_date(text_or(line, "txn_date")).isEmpty() || !writes_amount(line_amount(line));
}

PbExportResult run_export(const QString& db_path, qint64 account_id, const SettingsMap& config,
                          const QString& output_path, const std::optional<QList<qint64>>& statement_ids,
                          bool mark_exported, QList<Chosen>* chosen_out, DateFilter* dates, bool without_file) {
    const auto [keiri, hasu] = statement_store::keiri_hasu(config, db_path);
    load_client_zei(db_path);

    sql::Database con = open_client(db_path);
    QList<Chosen> chosen;
    QHash<qint64, QList<QVariantMap>> lines_of;
    std::optional<own_transfer::TransferFinder> finder;
    std::optional<MasterCheck> master;
    // The statements and their lines are read under the export's claim.
    const auto read = [&](sql::Database& c) {
        finder.emplace(c);
        master.emplace(c);
        auto take = [&](sql::Statement& st) {
            while (st.step()) {
                // Written already (by another window, say): not written twice.
                if (statement_ids && mark_exported && st.integer("output_flg")) continue;
                Chosen ch;
                ch.id = st.integer("id");
                const QStringList pages = json::string_list_from_json(st.text("image_paths"));
                ch.first_page = pages.isEmpty() ? QString() : pages.first();
                chosen << ch;
            }
        };
        if (statement_ids) {
            // A repeated id would book its lines twice.
            QSet<qint64> seen;
            sql::Statement st =
                c.prepare(QStringLiteral("SELECT id, image_paths, output_flg FROM bank_statement WHERE id = ?"));
            for (qint64 id : *statement_ids) {
                if (seen.contains(id)) continue;
                seen.insert(id);
                st.reset();
                st.bind(1, id);
                take(st);
            }
        } else {
            sql::Statement st = c.prepare(QStringLiteral(
                "SELECT id, image_paths, output_flg FROM bank_statement WHERE account_id = ? AND status = 'confirmed' "
                "AND (output_flg IS NULL OR output_flg = '' OR output_flg = 0) ORDER BY id"));
            st.bind(1, account_id);
            take(st);
        }
        for (const Chosen& ch : chosen) lines_of.insert(ch.id, read_lines(c, ch.id));
    };
    const std::unique_ptr<ExportUnit> unit =
        statement_store::claim_and_read(con, output_path, export_kind::PASSBOOK, mark_exported, read, without_file);

    PbExportResult res;
    std::vector<YayoiRow> rows;
    statement_store::LeftOutReport left_out;
    UnwritableNames names;
    QSet<qint64> waiting;  // statements holding a line left out for its date or amount
    for (Chosen& c : chosen) {
        for (const QVariantMap& line : lines_of.value(c.id)) {
            if (auto r = build_row(line, keiri, hasu)) {
                // The other side of a transfer written already: kept as written.
                const std::optional<own_transfer::Movement> m = movement_of(*finder, line);
                if (m && finder->other_side_written(*m)) {
                    c.transfers << line;
                    continue;
                }
                // Outside the export's range: the line waits in its statement.
                if (dates && !dates->take(r->date)) {
                    waiting.insert(c.id);
                    continue;
                }
                // An account the client's master lacks: the line waits, named.
                if (const QString lacking = master->missing(*r); !lacking.isEmpty()) {
                    master->hold(QStringLiteral("明細id=%1（%2）").arg(c.id).arg(r->date), lacking);
                    waiting.insert(c.id);
                    continue;
                }
                rows.push_back(*r);
                names.check(*r, QStringLiteral("明細id=%1").arg(c.id));
                master->check_sub_accounts(*r, QStringLiteral("明細id=%1").arg(c.id));
                c.written << line;
                if (m) finder->record(*m);
            } else if (left_out_for_date_or_amount(line)) {
                left_out.add(_yayoi_date(text_or(line, "txn_date")).isEmpty() ? statement_store::LeftOut::NoDate
                                                                              : statement_store::LeftOut::NotPositive);
                waiting.insert(c.id);
            }
        }
    }

    res.filepath = output_path;
    res.total_rows = int(rows.size());
    res.transfers = finder->kept();
    res.warnings << names.warnings() << master->warnings() << left_out.warnings();
    // Nothing to write: no file at all, and nothing marked, unless lines
    // are kept as written.
    if ((output_path.isEmpty() && !unit) || (rows.empty() && res.transfers == 0)) return res;

    // A statement holding a line left out for its date or amount stays, with
    // every line not written; only its written lines leave with the file. One
    // whose lines all lack an account counts as written.
    QList<qint64> ids;
    statement_store::WrittenLines removed{"bank_line", {}};
    for (const Chosen& c : chosen) {
        if (!waiting.contains(c.id)) {
            ids << c.id;
            continue;
        }
        res.kept << c.id;
        for (const QList<QVariantMap>* gone : {&c.written, &c.transfers})
            for (const QVariantMap& l : *gone) removed.line_ids << l.value(QStringLiteral("id")).toLongLong();
    }
    res.file_total = statement_store::write_and_mark(unit.get(), output_path, rows, "bank_statement", ids, {}, removed,
                                                     [&](sql::Database& db) { finder->store(db); });
    if (!mark_exported) res.kept.clear();
    if (chosen_out) *chosen_out = chosen;
    return res;
}

}  // namespace

QStringList PassbookStatement::pages() const { return json::string_list_from_json(image_paths); }

// ---- store

qint64 PassbookRepository::create_statement(qint64 account_id, const QString& src_name,
                                            const QStringList& image_paths, const QString& stmt_date) const {
    sql::Database con = open_client(db_path_);
    return create_statement(con, account_id, src_name, image_paths, stmt_date);
}

qint64 PassbookRepository::create_statement(sql::Database& con, qint64 account_id, const QString& src_name,
                                            const QStringList& image_paths, const QString& stmt_date) {
    json::ordered list = json::ordered::array();
    for (const QString& p : image_paths) list.push_back(json::to_std(p));
    con.execute(QStringLiteral("INSERT INTO bank_statement (account_id, src_name, image_paths, stmt_date) "
                               "VALUES (?, ?, ?, ?)"),
                {account_id, src_name, json::dump_compact_ascii(list), stmt_date.isNull() ? QString("") : stmt_date});
    return con.last_insert_id();
}

std::optional<qint64> PassbookRepository::_store_lines(qint64 statement_id, qint64 account_id,
                                                      const QList<QVariantMap>& lines,
                                                      const statement_store::ScreenSave* screen) const {
    QList<QVariantList> rows;
    qint64 pos = 0;
    for (const QVariantMap& l : lines)
        rows << QVariantList{statement_id, account_id, pos++, text_or(l, "txn_date", ""), text_or(l, "description", ""),
                             text_or(l, "direction", QStringLiteral("out")), to_amount(l.value(QStringLiteral("amount"))),
                             to_amount(l.value(QStringLiteral("balance"))), text_or(l, "kari_kanjo", ""),
                             text_or(l, "kari_hojo", ""), text_or(l, "kari_zei", kTaishogai),
                             text_or(l, "kasi_kanjo", ""), text_or(l, "kasi_hojo", ""),
                             text_or(l, "kasi_zei", kTaishogai), text_or(l, "tekiyo", ""), text_or(l, "content", ""),
                             qint64(l.value(QStringLiteral("learned")).toBool() ? 1 : 0)};
    const std::optional<qint64> stored = statement_store::replace_lines(
        db_path_, "bank_statement", "bank_line", statement_id,
        {"statement_id", "account_id", "line_no", "txn_date", "description", "direction", "amount", "balance",
         "kari_kanjo", "kari_hojo", "kari_zei", "kasi_kanjo", "kasi_hojo", "kasi_zei", "tekiyo", "content", "learned"},
        rows, screen);
    if (stored) note_newest_line(db_path_, account_id, lines);
    return stored;
}

bool PassbookRepository::replace_lines(qint64 statement_id, qint64 account_id,
                                       const QList<QVariantMap>& lines) const {
    return _store_lines(statement_id, account_id, lines, nullptr).has_value();
}

qint64 PassbookRepository::save_lines(qint64 statement_id, qint64 account_id, const QList<QVariantMap>& lines,
                                      qint64 loaded) const {
    const statement_store::ScreenSave screen{loaded, {}, {}};
    return *_store_lines(statement_id, account_id, lines, &screen);
}

QList<PassbookStatement> PassbookRepository::list_by_account(qint64 account_id) const {
    sql::Database con = open_client(db_path_);
    QList<PassbookStatement> out;
    sql::Statement st = con.prepare(kStatementSelect + QStringLiteral(" WHERE account_id = ? ORDER BY id"));
    st.bind(1, account_id);
    while (st.step()) out << statement_from_row(st);
    return out;
}

std::optional<PassbookStatement> PassbookRepository::get_statement(qint64 id) const {
    sql::Database con = open_client(db_path_);
    sql::Statement st = con.prepare(kStatementSelect + QStringLiteral(" WHERE id = ?"));
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return statement_from_row(st);
}

QList<QVariantMap> PassbookRepository::get_lines(qint64 statement_id) const {
    sql::Database con = open_client(db_path_);
    return read_lines(con, statement_id);
}

void PassbookRepository::update_statement(qint64 id, const QList<std::pair<QString, QVariant>>& values,
                                          const std::optional<qint64>& loaded) const {
    statement_store::update_columns(db_path_, "bank_statement", id, values, {"status", "page_map"}, loaded);
}

void PassbookRepository::delete_statement(qint64 id, const std::optional<qint64>& loaded) const {
    statement_store::delete_statement(db_path_, "bank_statement", "bank_line", id, loaded);
}

int PassbookRepository::count_skipped(qint64 statement_id) const {
    return count_skipped_lines(get_lines(statement_id));
}

// ---- line rules

bool is_exportable(const QVariantMap& line) {
    return writes_amount(line_amount(line)) && !_yayoi_date(text_or(line, "txn_date")).isEmpty() && !text_or(line, "kari_kanjo").trimmed().isEmpty() &&
           !text_or(line, "kasi_kanjo").trimmed().isEmpty();
}

int count_skipped_lines(const QList<QVariantMap>& lines) {
    int n = 0;
    for (const QVariantMap& l : lines)
        if (!is_exportable(l)) ++n;
    return n;
}

int count_kept_lines(const QList<QVariantMap>& lines) {
    int n = 0;
    for (const QVariantMap& l : lines)
        if (left_out_for_date_or_amount(l)) ++n;
    return n;
}

bool confirm_skipped_lines(int skipped, int kept, QWidget* parent) {
    if (skipped <= 0) return true;
    const QString fate = kept > 0 ? QStringLiteral("これらの行は出力せず、この明細に残します。")
                                  : QStringLiteral("出力するとこの明細は一覧から削除され、これらの行も消えます。");
    return prompts().question(parent, QStringLiteral("弥生CSV出力"),
                              QStringLiteral("出力されない行が %1 行あります（日付なし・金額0以下 %2 行、科目未設定 %3 行）。\n")
                                      .arg(skipped)
                                      .arg(kept)
                                      .arg(skipped - kept) +
                                  fate + QStringLiteral("続けますか？"),
                              false);
}

void normalize_line_dates(QList<QVariantMap>& lines) {
    for (QVariantMap& l : lines) {
        const auto it = l.find(QStringLiteral("txn_date"));
        if (it == l.end() || it->isNull()) continue;
        const QString d = normalize_date(it->toString(), QStringLiteral("-"));
        if (!d.isEmpty()) *it = d;
    }
}

// ---- writer

std::vector<YayoiRow> build_rows(const QList<QVariantMap>& lines, const QString& keiri, const QString& hasu) {
    std::vector<YayoiRow> rows;
    for (const QVariantMap& l : lines)
        if (auto r = build_row(l, keiri, hasu)) rows.push_back(*r);
    return rows;
}

PbExportResult export_account(const QString& db_path, qint64 account_id, const SettingsMap& config,
                              const QString& output_path, const std::optional<QList<qint64>>& statement_ids,
                              bool mark_exported, DateFilter* dates) {
    return run_export(db_path, account_id, config, output_path, statement_ids, mark_exported, nullptr, dates, false);
}

PbExportResult export_statement(const QString& db_path, const BankAccount& account, qint64 statement_id,
                                const SettingsMap& config, const QString& output_path, DateFilter* dates,
                                bool without_file) {
    QList<Chosen> chosen;
    PbExportResult res = run_export(db_path, account.id, config, output_path, QList<qint64>{statement_id}, true,
                                    &chosen, dates, without_file && output_path.isEmpty());
    // No file, no history: only lines kept as written left.
    if (output_path.isEmpty() || chosen.isEmpty() || res.total_rows == 0) return res;

    const QString file_name = QFileInfo(output_path).fileName();
    const Chosen& c = chosen.first();
    QList<QVariantMap> entries;
    for (const QVariantMap& l : c.written) {
        const double amount = line_amount(l);
        const bool deposit = text_or(l, "direction") == QLatin1String("in");
        entries << QVariantMap{{"txn_date", text_or(l, "txn_date")},
                               {"amount", amount},
                               {"partner", text_or(l, "description")},
                               {"kanjo", text_or(l, deposit ? "kasi_kanjo" : "kari_kanjo").trimmed()},
                               {"tekiyo", text_or(l, "tekiyo")},
                               {"image_path", c.first_page}};
    }
    export_log::record_path(db_path, QStringLiteral("通帳"), account.name, file_name, res.total_rows, double(res.file_total),
                            {statement_id});
    export_log::record_denshi(db_path, QStringLiteral("通帳"), file_name, entries);
    return res;
}

}  // namespace orvane
