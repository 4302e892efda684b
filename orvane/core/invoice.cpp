/*
 * Stores invoices of two kinds, sales and purchase, in the client's SQLite database and turns the
 * confirmed ones into journal rows for export. A stored row becomes a QVariantMap, which the
 * checks, the rate split and the entry builder then all read, so the map's keys are the shared
 * contract. An export claims its unit, reads the candidates, builds the entries, then writes the
 * file and marks the invoices in one call. The editing methods go through change counts and the
 * export lock, so that a row does not change unnoticed under another screen or a running export. A
 * negative amount stands for a credit note: the sums work on its size and the finished entry is
 * reversed.
 */
#include "orvane/core/document_intake.h"
#include "orvane/core/invoice.h"

#include "orvane/core/change_count.h"

#include "orvane/core/ai_context.h"
#include "orvane/core/export_period.h"
#include "orvane/core/line_values.h"
#include "orvane/core/export_log.h"
#include "orvane/core/statement_store.h"
#include "orvane/core/unwritable_names.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace orvane {

namespace {

// The tax name of a side that carries no consumption tax. It is also the last fallback wherever
// neither the invoice nor the defaults name a tax.
const QString kTaishogai = QStringLiteral("対象外");

// from_row reads these as text. Together with the integer and amount lists, and the two columns
// from_row adds by hand, they cover the columns of kSelect; a new column has to go into kSelect
// and into one of the lists to reach the maps.
const char* const _TEXT_COLUMNS[] = {"kind",       "src_name",   "image_path", "file_path",  "status",
                                     "inv_date",   "partner",    "content",    "invoice_no", "kari_kanjo",
                                     "kari_hojo",  "kari_zei",   "kasi_kanjo", "kasi_hojo",  "kasi_zei",
                                     "tekiyo",     "raw_ai_json", "updated_at", "currency"};
const char* const _INT_COLUMNS[] = {"id", "output_flg", "qualified", "learned", "withholding_ok", "rest_tatekae"};
// Columns update may set: every column but id and updated_at.
const char* const _UPDATE_COLUMNS[] = {"kind",       "src_name",  "image_path", "file_path",  "status",
                                       "output_flg", "inv_date",  "partner",    "amount",     "content",
                                       "invoice_no", "qualified", "kari_kanjo", "kari_hojo",  "kari_zei",
                                       "kasi_kanjo", "kasi_hojo", "kasi_zei",   "tekiyo",     "learned",
                                       "raw_ai_json", "amount_10", "tax_10",    "amount_8",   "tax_8",
                                       "withholding_tax", "currency", "foreign_amount", "withholding_ok",
                                       "rest_tatekae"};
// The amounts beside the total, read as numbers.
const char* const _AMOUNT_COLUMNS[] = {"amount_10", "tax_10", "amount_8", "tax_8", "withholding_tax", "foreign_amount"};
// The order matters: save_defaults binds the values in this order right after kind, so it has to
// match the column list of its INSERT. get_defaults reads by name and does not depend on it.
const char* const _DEFAULT_FIELDS[] = {"kari_kanjo", "kari_hojo", "kasi_kanjo", "kasi_hojo", "zei"};

// Ends without a WHERE, so that callers append their own condition and order. The COALESCE columns
// give 0 where a row holds NULL, and their aliases keep the plain names that from_row looks up.
const QString kSelect = QStringLiteral(
    "SELECT id, kind, src_name, image_path, file_path, status, output_flg, inv_date, partner, amount, content, "
    "invoice_no, qualified, kari_kanjo, kari_hojo, kari_zei, kasi_kanjo, kasi_hojo, kasi_zei, tekiyo, learned, "
    "raw_ai_json, updated_at, amount_10, tax_10, amount_8, tax_8, withholding_tax, currency, foreign_amount, "
    "COALESCE(withholding_ok, 0) AS withholding_ok, COALESCE(rest_tatekae, 0) AS rest_tatekae, "
    "COALESCE(change_count, 0) AS change_count FROM invoice");

// No create: a vanished client file is an error, not a new empty database.
sql::Database open_client(const QString& path) { return statement_store::open_existing(path); }

// Turns a null string into an empty one, so that add binds empty text and not a null string for a
// missing name or path.
QString nz(const QString& s) { return s.isNull() ? QStringLiteral("") : s; }

// A source name is only ever a file name: whatever folder came with it is dropped.
QString base_name(const QString& name) {
    // Both separators are looked for, since the name may come from either kind of path:
    // "C:\scan\a.pdf" gives "a.pdf". With no separator both searches give -1, and the cut at
    // position 0 keeps the whole name.
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return nz(name.mid(cut + 1));
}

QString now_text() { return clock().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// Keeps the sign, which is what tells a credit note from an invoice. Code that needs the size
// takes fabs itself.
double amount_of(const QVariantMap& inv) { return to_amount(inv.value(QStringLiteral("amount"))); }

// A missing key, a NULL, text that is no number and 0 all read as not set; another whole number
// reads as set.
bool flag_set(const QVariantMap& inv, const char* key) {
    const QVariant v = inv.value(QLatin1String(key));
    if (v.isNull()) return false;
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    return ok && n != 0;
}

// The keys are the column names, which is what update_sql expects back. Amounts pass through
// to_amount, so later code handles them as numbers whatever type the column held.
QVariantMap from_row(const sql::Statement& st) {
    QVariantMap m;
    for (const char* c : _TEXT_COLUMNS) m.insert(QLatin1String(c), st.text(c));
    for (const char* c : _INT_COLUMNS) m.insert(QLatin1String(c), st.integer(c));
    m.insert(QStringLiteral("amount"), to_amount(st.value("amount")));
    for (const char* c : _AMOUNT_COLUMNS) m.insert(QLatin1String(c), to_amount(st.value(c)));
    m.insert(QStringLiteral("change_count"), st.integer("change_count"));
    return m;
}

// The kind's not yet written confirmed invoices, oldest first.
QList<QVariantMap> candidates(sql::Database& con, const QString& kind, const std::optional<QList<qint64>>& ids) {
    // An invoice not yet exported may hold NULL, empty text or 0 in output_flg, so the three forms
    // are tested together. list_by_kind uses the same test.
    QString where = QStringLiteral(
        " WHERE kind = ? AND status = 'confirmed' AND (output_flg IS NULL OR output_flg = '' OR output_flg = 0)");
    QVariantList params{kind};
    if (ids) {
        // An empty list means that nothing was chosen and yields nothing, while no list at all
        // means every open invoice of the kind. Without this exit the two cases would be easy to
        // mix up.
        if (ids->isEmpty()) return {};
        QStringList marks;
        for (qint64 id : *ids) {
            marks << QStringLiteral("?");
            params << id;
        }
        where += QStringLiteral(" AND id IN (") + marks.join(QStringLiteral(", ")) + QStringLiteral(")");
    }
    QList<QVariantMap> out;
    // The id breaks ties between invoices of one date, so the same data gives the same row order
    // in each export.
    sql::Statement st = con.prepare(kSelect + where + QStringLiteral(" ORDER BY inv_date, id"));
    st.bind_all(params);
    while (st.step()) out << from_row(st);
    return out;
}

// A side's stored tax; on the taxed side an empty one is the default journal's.
QString side_tax(const QVariantMap& inv, const char* column, const QString& kind, const QString& default_tax) {
    // The stored tax wins. For a purchase with both taxes empty, kari_zei takes the default
    // journal's tax and kasi_zei becomes 対象外, because the payable is not the taxed side.
    const QString zei = text_or(inv, column).trimmed();
    if (!zei.isEmpty()) return zei;
    if (!default_tax.isEmpty() && invoice::taxed_column(kind) == QLatin1String(column)) return default_tax;
    return kTaishogai;
}

// Infinite, NaN and sizes above 1e15 become 0, which keeps the cast to qint64 within range. Halves
// go to the even yen: 2.5 gives 2 and 3.5 gives 4.
qint64 yen_of(double v) { return std::isfinite(v) && std::fabs(v) <= 1e15 ? qint64(text::round_half_even(v)) : 0; }

ReceiptRates rates_of(const QVariantMap& inv) {
    return {to_amount(inv.value(QStringLiteral("amount_10"))), to_amount(inv.value(QStringLiteral("tax_10"))),
            to_amount(inv.value(QStringLiteral("amount_8"))), to_amount(inv.value(QStringLiteral("tax_8")))};
}

// The withheld income tax that the entry books (by its size): purchases only.
qint64 withheld_of(const QVariantMap& inv, const QString& kind) {
    // Taken by size, so a credit note's withholding counts the same with either sign. The sign of
    // the whole entry is settled at the end of build_entry.
    return kind == QLatin1String("sales") ? 0 : std::llabs(yen_of(to_amount(inv.value(QStringLiteral("withholding_tax")))));
}

// The single row of an invoice (by its amount's size; a credit note is
// turned over afterwards): both accounts, the other side's tax, the description.
YayoiRow base_row(const QVariantMap& inv, const QString& kind, const QString& default_tax, const QString& keiri,
                  const QString& hasu) {
    const double amount = std::fabs(amount_of(inv));
    const QString date = text_or(inv, "inv_date");
    YayoiRow r;
    r.date = _yayoi_date(date);
    r.kari_kanjo = text_or(inv, "kari_kanjo").trimmed();
    r.kari_hojo = text_or(inv, "kari_hojo").trimmed();
    const Qualification q = flag_set(inv, "qualified") ? Qualification::Qualified : Qualification::NotQualified;
    // The tax name is settled first, from the stored tax, the qualification, the date and the tax
    // method, because _calc_tax below works from the finished name. The credit side goes the same
    // way with its own tax.
    r.kari_zei = yayoi_zei(side_tax(inv, "kari_zei", kind, default_tax), q, date, keiri);
    r.kasi_kanjo = text_or(inv, "kasi_kanjo").trimmed();
    r.kasi_hojo = text_or(inv, "kasi_hojo").trimmed();
    r.kasi_zei = yayoi_zei(side_tax(inv, "kasi_zei", kind, default_tax), q, date, keiri);
    const auto [kari_total, kari_tax] = _calc_tax(amount, r.kari_zei, keiri, hasu);
    const auto [kasi_total, kasi_tax] = _calc_tax(amount, r.kasi_zei, keiri, hasu);
    r.kari_amount = kari_total;
    // A negative tax figure from _calc_tax is written as 0, here and on the credit side.
    r.kari_tax = std::max<qint64>(kari_tax, 0);
    r.kasi_amount = kasi_total;
    r.kasi_tax = std::max<qint64>(kasi_tax, 0);

    // The description starts with tekiyo, or with the partner when tekiyo is empty, and the
    // content follows after a full-width space. Empty parts are dropped before joining, so no
    // stray space is left, and the result is cut to the length limit.
    QString first = text_or(inv, "tekiyo").trimmed();
    if (first.isEmpty()) first = text_or(inv, "partner").trimmed();
    QStringList parts;
    for (const QString& p : {first, text_or(inv, "content").trimmed()})
        if (!p.isEmpty()) parts << p;
    r.tekiyo = text::cut(parts.join(QChar(0x3000)), YAYOI_TEKIYO_MAX);
    return r;
}

// The invoice's entry: one single row, or one compound voucher when its
// taxed side has several rows (a part per rate, the rest outside tax) or,
// a purchase, a withheld tax (the expense at the whole invoice against 預り金
// for the tax and the payable for the rest). Debits first. A credit note
// (a negative invoice) is that entry reversed.
std::vector<YayoiRow> build_entry(const QVariantMap& inv, const QString& kind, const QString& default_tax,
                                  const QString& keiri, const QString& hasu) {
    // An empty result is the sign that the invoice is not written; run_export then looks for the
    // reason to report.
    if (!invoice::is_written(inv)) return {};
    const bool sales = kind == QLatin1String("sales");
    const YayoiRow base = base_row(inv, kind, default_tax, keiri, hasu);
    const DocumentRates d = invoice::document_rates_of(inv, kind, default_tax, keiri, hasu);
    const QString taxed = side_tax(inv, sales ? "kasi_zei" : "kari_zei", kind, default_tax);
    const Qualification q = flag_set(inv, "qualified") ? Qualification::Qualified : Qualification::NotQualified;
    const QString date = text_or(inv, "inv_date");
    const qint64 withheld = withheld_of(inv, kind);

    // The taxed side's rows, built as debits (a sale's are turned over).
    YayoiRow side = base;
    // From here on the taxed side sits in the kari fields for both kinds, so the rate rows and the
    // rest row need one version of the code. A sale's rows are swapped back before they go into a
    // compound entry.
    if (sales) side.swap_sides();
    const QString own_name = sales ? base.kasi_zei : base.kari_zei;
    // rate_rows asks for a name per row: with a rate given, the name is made for that rate, and
    // without one the invoice's own tax name from base_row is kept.
    std::vector<YayoiRow> taxed_rows = rate_rows(side, d, [&](std::optional<bool> reduced) {
        return reduced ? yayoi_zei(taxed, q, date, keiri, false, reduced) : own_name;
    });
    if (d.rest > 0) {
        // Outside the printed parts: outside tax, on the same account or as an advance.
        YayoiRow r = side;
        // The row is a copy of the full base row, so its credit half is emptied first; the other
        // side is booked once for the whole entry further down.
        r.clear_kasi();
        if (flag_set(inv, "rest_tatekae")) {
            r.kari_kanjo = QString::fromUtf8(invoice::TATEKAE_KANJO);
            r.kari_hojo.clear();
        }
        r.kari_zei = kTaishogai;
        r.kari_amount = d.rest;
        r.kari_tax = 0;
        taxed_rows.push_back(std::move(r));
    }
    std::vector<YayoiRow> rows;
    // With one taxed row and nothing withheld, base already holds both accounts and amounts. The
    // tax name and the tax are taken over from the rate row, since the printed figures may differ
    // from what base_row worked out.
    if (taxed_rows.size() == 1 && withheld == 0) {
        YayoiRow single = base;
        YayoiRow& t = taxed_rows.front();
        (sales ? single.kasi_zei : single.kari_zei) = t.kari_zei;
        (sales ? single.kasi_tax : single.kari_tax) = t.kari_tax;
        rows.push_back(single);
    } else {
        // The other side is booked at the sum of the taxed rows and not at the invoice amount, so
        // debits and credits of the compound entry agree by construction. Parts of 11,000 and
        // 5,400 give 16,400 on the other side.
        qint64 total = 0;
        for (const YayoiRow& t : taxed_rows) total += t.kari_amount;
        YayoiRow other = base;
        if (sales) {
            // The receivable, then the sale's rows on the credit side.
            other.clear_kasi();
            other.kari_amount = total;
            other.kari_tax = 0;
            rows.push_back(other);
            for (YayoiRow& t : taxed_rows) {
                t.swap_sides();
                rows.push_back(t);
            }
        } else {
            rows = taxed_rows;
            // A purchase of 110,000 with 10,210 withheld debits 110,000 and credits 10,210 to the
            // withholding account and 99,790 to the payable. breakdown_problem has refused a
            // withholding as large as the invoice before this point.
            if (withheld > 0) {
                YayoiRow w = base;
                w.clear_kari();
                w.kasi_kanjo = QString::fromUtf8(WITHHOLDING_KANJO);
                w.kasi_hojo = QString::fromUtf8(WITHHOLDING_HOJO);
                w.kasi_zei = kTaishogai;
                w.kasi_amount = withheld;
                w.kasi_tax = 0;
                rows.push_back(w);
            }
            YayoiRow payable = base;
            payable.clear_kari();
            payable.kasi_amount = total - withheld;
            payable.kasi_tax = 0;
            rows.push_back(payable);
        }
        // The invoice id serves as the voucher's reference. A record without a positive id, such
        // as one not yet stored, passes an empty string.
        const qint64 id = inv.value(QStringLiteral("id")).toLongLong();
        number_compound(rows, id > 0 ? QString::number(id) : QString());
    }
    // A credit note (返還インボイス): the entry of its kind reversed, as a receipt's return.
    if (amount_of(inv) < 0) reverse_entry(rows);
    return rows;
}

// Shared by both public exports. It returns the number of invoices written, which can be lower
// than rows_out because a compound entry has several rows. The out pointers may be null, and those
// for the results are filled after the file is written.
int run_export(const QString& db_path, const QString& kind, const QString& output_path,
               const std::optional<SettingsMap>& config, const std::optional<QList<qint64>>& invoice_ids,
               bool mark_exported, QList<QVariantMap>* written_out, QStringList* warnings, DateFilter* dates,
               int* rows_out = nullptr, qint64* total_out = nullptr) {
    // Missing settings count as an empty map here. The tax method, the rounding and the default
    // tax are settled once, so the whole file is built on the same values.
    const auto [keiri, hasu] = statement_store::keiri_hasu(config.value_or(SettingsMap{}), db_path);
    const QStringList client_names = load_client_zei(db_path);
    const QString default_tax =
        invoice::default_tax(InvoiceRepository(db_path).get_defaults(kind), kind, client_names, client_gyoshu());

    sql::Database con = open_client(db_path);
    QList<QVariantMap> chosen;
    // Held in an optional because it is built inside the callback, on the same connection and at
    // the same moment as the candidates, and is still needed by the loop afterwards.
    std::optional<MasterCheck> master;
    // Read under the export's claim.
    const std::unique_ptr<ExportUnit> unit = statement_store::claim_and_read(
        con, output_path, export_kind::INVOICE, mark_exported, [&](sql::Database& c) {
            chosen = candidates(c, kind, invoice_ids);
            master.emplace(c);
        });
    std::vector<YayoiRow> rows;
    QList<QVariantMap> written;
    statement_store::LeftOutReport left_out;
    QStringList problems;
    UnwritableNames names;
    // The date range is tested before the master, so an invoice outside the range brings no
    // warning. Rows, warnings about names and the written list grow together, which keeps the
    // marked ids equal to the invoices in the file.
    for (const QVariantMap& inv : chosen) {
        const std::vector<YayoiRow> entry = build_entry(inv, kind, default_tax, keiri, hasu);
        if (!entry.empty()) {
            // Outside the export's range: the invoice stays as it is, unwritten.
            if (dates && !dates->take(entry.front().date)) continue;
            const QString id_text = QStringLiteral("id=%1").arg(inv.value(QStringLiteral("id")).toLongLong());
            // An account the client's master lacks: the invoice stays unwritten, named.
            if (const QString lacking = master->missing(entry); !lacking.isEmpty()) {
                master->hold(id_text, lacking);
                continue;
            }
            rows.insert(rows.end(), entry.begin(), entry.end());
            for (const YayoiRow& r : entry) {
                names.check(r, id_text);
                master->check_sub_accounts(r, id_text);
            }
            written << inv;
        } else if (const QString why = invoice::breakdown_problem(inv, kind); !why.isEmpty()) {
            // The reasons are tried in order and the first one found is reported: a breakdown
            // problem with its own text and id, then a missing date, then an amount that cannot be
            // written. The last two are handed to the left-out report.
            problems << QStringLiteral("id=%1: %2").arg(inv.value(QStringLiteral("id")).toLongLong()).arg(why);
        } else if (_yayoi_date(text_or(inv, "inv_date")).isEmpty()) {
            left_out.add(statement_store::LeftOut::NoDate);
        } else if (!writes_amount(std::fabs(amount_of(inv)))) {
            left_out.add(statement_store::LeftOut::NotPositive);
        }
    }
    // Handed over before the file is written, so the caller has the warnings even when writing
    // throws.
    if (warnings) *warnings << names.warnings() << master->warnings() << problems << left_out.warnings();

    QList<qint64> ids;
    for (const QVariantMap& inv : written) ids << inv.value(QStringLiteral("id")).toLongLong();
    // The file and the marking go through one call with the claimed unit. The ids are those of the
    // invoices whose rows went in, so those held back stay open for a later export.
    const qint64 total = statement_store::write_and_mark(unit.get(), output_path, rows, "invoice", ids, now_text());
    if (total_out) *total_out = total;
    if (written_out) *written_out = written;
    if (rows_out) *rows_out = int(rows.size());
    return int(written.size());
}

}  // namespace

// The built-in journal of a kind, in the order debit account and sub-account, credit account and
// sub-account, tax. It is used when the client has saved no row of its own, and its tax also when
// the saved tax is empty.
const QMap<QString, InvoiceJournal>& KIND_DEFAULTS() {
    static const QMap<QString, InvoiceJournal> m = {
        {QStringLiteral("sales"),
         {QStringLiteral("売掛金"), QStringLiteral(""), QStringLiteral("売上高"), QStringLiteral(""),
          QStringLiteral("課税売上")}},
        {QStringLiteral("purchase"),
         {QString::fromUtf8(AI_KANJO), QStringLiteral(""), QStringLiteral("買掛金"), QStringLiteral(""),
          QStringLiteral("課税仕入")}},
    };
    return m;
}

// The names under which the exports are recorded; export_and_record falls back to the kind itself
// when it is not listed.
const QMap<QString, QString>& KIND_LABEL() {
    static const QMap<QString, QString> m = {{QStringLiteral("sales"), QStringLiteral("請求書（売上）")},
                                             {QStringLiteral("purchase"), QStringLiteral("請求書（支払）")}};
    return m;
}

// ---- store

QVariantMap InvoiceRepository::get_defaults(const QString& kind) const {
    // A saved row wins as a whole: its empty fields stay empty and are not filled from the
    // built-in journal. The built-in one is used when the kind has no row.
    QVariantMap out{{QStringLiteral("kind"), kind}};
    {
        sql::Database con = open_client(db_path_);
        sql::Statement st = con.prepare(QStringLiteral(
            "SELECT kari_kanjo, kari_hojo, kasi_kanjo, kasi_hojo, zei FROM invoice_defaults WHERE kind = ?"));
        st.bind(1, kind);
        if (st.step()) {
            for (const char* f : _DEFAULT_FIELDS) out.insert(QLatin1String(f), st.text(f));
            return out;
        }
    }
    InvoiceJournal j;
    // The fallback for a kind that KIND_DEFAULTS does not know: empty accounts and no tax. The
    // strings are set to empty text so that the map holds no null strings.
    j.kari_kanjo = j.kari_hojo = j.kasi_kanjo = j.kasi_hojo = QStringLiteral("");
    j.zei = kTaishogai;
    j = KIND_DEFAULTS().value(kind, j);
    out.insert(QStringLiteral("kari_kanjo"), j.kari_kanjo);
    out.insert(QStringLiteral("kari_hojo"), j.kari_hojo);
    out.insert(QStringLiteral("kasi_kanjo"), j.kasi_kanjo);
    out.insert(QStringLiteral("kasi_hojo"), j.kasi_hojo);
    out.insert(QStringLiteral("zei"), j.zei);
    return out;
}

void InvoiceRepository::save_defaults(const QString& kind, const QVariantMap& values) const {
    // A field missing from values is saved as empty text, not kept from the earlier row, so
    // callers pass the full set.
    QVariantList params{kind};
    for (const char* f : _DEFAULT_FIELDS) params << text_or(values, f, QStringLiteral(""));
    sql::Database con = open_client(db_path_);
    con.execute(QStringLiteral("INSERT OR REPLACE INTO invoice_defaults (kind, kari_kanjo, kari_hojo, kasi_kanjo, "
                               "kasi_hojo, zei) VALUES (?, ?, ?, ?, ?, ?)"),
                params);
}

qint64 InvoiceRepository::add(const QString& kind, const QString& src_name, const QString& image_path,
                              const QString& file_path) const {
    sql::Database con = open_client(db_path_);
    return add(con, kind, src_name, image_path, file_path);
}

// Takes an open connection, so the insert can be part of work the caller already has in hand
// there. The new invoice starts as 'scanned', and candidates asks for 'confirmed', so it is not
// exported until its status is changed.
qint64 InvoiceRepository::add(sql::Database& con, const QString& kind, const QString& src_name,
                              const QString& image_path, const QString& file_path) {
    con.execute(QStringLiteral("INSERT INTO invoice (kind, src_name, image_path, file_path, status, output_flg, "
                               "updated_at) VALUES (?, ?, ?, ?, 'scanned', 0, ?)"),
                {nz(kind), base_name(src_name), nz(image_path), nz(file_path), now_text()});
    return con.last_insert_id();
}

// Newest first for the lists on screen, the reverse of the order candidates uses for the file.
QList<QVariantMap> InvoiceRepository::list_by_kind(const QString& kind, bool include_exported) const {
    sql::Database con = open_client(db_path_);
    QString sql = kSelect + QStringLiteral(" WHERE kind = ?");
    if (!include_exported) sql += QStringLiteral(" AND (output_flg IS NULL OR output_flg = '' OR output_flg = 0)");
    sql += QStringLiteral(" ORDER BY inv_date DESC, id DESC");
    QList<QVariantMap> out;
    sql::Statement st = con.prepare(sql);
    st.bind(1, kind);
    while (st.step()) out << from_row(st);
    return out;
}

std::optional<QVariantMap> InvoiceRepository::get(qint64 id) const {
    sql::Database con = open_client(db_path_);
    sql::Statement st = con.prepare(kSelect + QStringLiteral(" WHERE id = ?"));
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return from_row(st);
}

namespace {

// "column = ?" of each named field (and updated_at, and one change counted,
// change_count.h) with its values; a name outside _UPDATE_COLUMNS throws
// std::invalid_argument.
QString update_sql(const QVariantMap& fields, QVariantList& params) {
    // Column names are joined into the SQL text, so each key has to match _UPDATE_COLUMNS first;
    // the values are bound. The parameters follow the order of the map, then the time, and the
    // caller must append the id last for the WHERE.
    QStringList sets;
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        bool known = false;
        for (const char* c : _UPDATE_COLUMNS) known = known || it.key() == QLatin1String(c);
        if (!known)
            throw std::invalid_argument(QStringLiteral("invoice の列 %1 は更新できません").arg(it.key()).toStdString());
        sets << it.key() + QStringLiteral(" = ?");
        params << it.value();
    }
    // The change count's fragment brings no parameter of its own; a value added for it would shift
    // the id out of its place.
    sets << QStringLiteral("updated_at = ?") << QString::fromLatin1(change_count::BUMP);
    params << now_text();
    return QStringLiteral("UPDATE invoice SET ") + sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE id = ?");
}

// The fields an invoice's content record is made of.
bool holds_content(const QVariantMap& fields) {
    // When one of these fields is written, the caller renews the content record after the UPDATE,
    // so the record is made from the new values.
    for (const char* c : {"kind", "inv_date", "partner", "amount", "invoice_no"})
        if (fields.contains(QLatin1String(c))) return true;
    return false;
}

}  // namespace

bool InvoiceRepository::update(qint64 id, const QVariantMap& fields) const {
    // Nothing to set counts as success and leaves the row, its time and its change count alone,
    // without looking whether the id exists.
    if (fields.isEmpty()) return true;
    QVariantList params;
    const QString sql = update_sql(fields, params);
    params << id;
    sql::Database con = open_client(db_path_);
    sql::Transaction tx(con, true);
    // The export check sits inside the transaction, ahead of the UPDATE. The commit comes after
    // the content record, so the new values and their record are stored together. The result is
    // false when no row has this id.
    refuse_edit_during_export(con, export_kind::INVOICE);
    const bool changed = con.execute(sql, params) > 0;
    if (changed && holds_content(fields)) record_content(con, "invoice", id);
    tx.commit();
    return changed;
}

// Saves several edits as one screen write, compared with the change counts the screen loaded. The
// result maps each id to its count after the save, which the screen needs as the loaded count for
// its next one.
QHash<qint64, qint64> InvoiceRepository::save(const QList<InvoiceEdit>& edits) const {
    QHash<qint64, qint64> counts;
    if (edits.isEmpty()) return counts;
    QList<change_count::Loaded> loaded;
    for (const InvoiceEdit& e : edits) loaded.append({e.id, e.loaded});
    sql::Database con = open_client(db_path_);
    change_count::screen_write(con, "invoice", export_kind::INVOICE, loaded, [&](sql::Database& c) {
        for (const InvoiceEdit& e : edits) {
            // An edit without fields is still part of the check and gets its current count back,
            // but its row is not touched.
            if (!e.fields.isEmpty()) {
                QVariantList params;
                const QString sql = update_sql(e.fields, params);
                params << e.id;
                c.execute(sql, params);
                if (holds_content(e.fields)) record_content(c, "invoice", e.id);
            }
            // Read after the UPDATE on the same connection, so the count includes the change just
            // made.
            counts.insert(e.id, change_count::current(c, "invoice", e.id));
        }
    });
    return counts;
}

// The rows go by id, while loaded carries the counts for the check in screen_write. The document
// records are forgotten before the DELETE and inside the same write, so records and rows leave
// together.
void InvoiceRepository::remove(const QList<qint64>& ids, const QList<change_count::Loaded>& loaded) const {
    if (ids.isEmpty()) return;
    QStringList marks;
    QVariantList params;
    for (qint64 id : ids) {
        marks << QStringLiteral("?");
        params << id;
    }
    sql::Database con = open_client(db_path_);
    change_count::screen_write(con, "invoice", export_kind::INVOICE, loaded, [&](sql::Database& c) {
        forget_documents(c, "invoice", ids);
        c.execute(QStringLiteral("DELETE FROM invoice WHERE id IN (") + marks.join(QStringLiteral(", ")) +
                      QStringLiteral(")"),
                  params);
    });
}

// ---- writer

namespace invoice {

// The sale's tax sits on the credit side with the sales account; a purchase's sits on the debit
// side with the expense.
QString taxed_column(const QString& kind) {
    return kind == QLatin1String("sales") ? QStringLiteral("kasi_zei") : QStringLiteral("kari_zei");
}

// Falls from the saved tax to the kind's built-in one and then to 対象外. A name that was found is
// matched against the client's own tax names and line of business by resolve_zei; the last
// fallback is returned as it is.
QString default_tax(const QVariantMap& defaults, const QString& kind, const QStringList& client_zei,
                    const QString& gyoshu) {
    QString zei = text_or(defaults, "zei").trimmed();
    if (zei.isEmpty()) zei = KIND_DEFAULTS().value(kind).zei;
    if (zei.isEmpty()) return kTaishogai;
    return resolve_zei(zei, client_zei, gyoshu);
}

// The one test of whether an invoice yields rows: a writable amount, a readable date, both
// accounts and a breakdown without problems. The kind is read from the record itself, so the map
// must carry it.
bool is_written(const QVariantMap& record) {
    // A credit note by its size: it is written as the reversal of its kind.
    return writes_amount(std::fabs(amount_of(record))) && !_yayoi_date(text_or(record, "inv_date")).isEmpty() &&
           !text_or(record, "kari_kanjo").trimmed().isEmpty() &&
           !text_or(record, "kasi_kanjo").trimmed().isEmpty() &&
           breakdown_problem(record, text_or(record, "kind")).isEmpty();
}

// Each invoice is built under its own kind, but default_tax is one value for the whole list, so a
// mixed list shares it. Invoices that are not written add no rows.
std::vector<YayoiRow> build_rows(const QList<QVariantMap>& invoices, const QString& keiri, const QString& hasu,
                                 const QString& default_tax) {
    std::vector<YayoiRow> rows;
    for (const QVariantMap& inv : invoices) {
        const std::vector<YayoiRow> entry = build_entry(inv, text_or(inv, "kind"), default_tax, keiri, hasu);
        rows.insert(rows.end(), entry.begin(), entry.end());
    }
    return rows;
}

// Splits the signed total into the printed rate parts and a rest, under the client's tax method
// and rounding. Whether the split is taxable depends on the taxed side's tax name, after the
// default has filled an empty one.
DocumentRates document_rates_of(const QVariantMap& inv, const QString& kind, const QString& default_tax,
                                const QString& keiri, const QString& hasu) {
    const bool sales = kind == QLatin1String("sales");
    const QString taxed = side_tax(inv, sales ? "kasi_zei" : "kari_zei", kind, default_tax);
    const bool taxable = sales ? is_taxed_sale(taxed) : is_taxed_purchase(taxed);
    return document_rates(amount_of(inv), rates_of(inv), taxable, is_reduced_rate(taxed), text_or(inv, "inv_date"),
                          keiri == QStringLiteral("zeikomi"), hasu, true);
}

qint64 withholding_on(qint64 fee) {
    if (fee <= 0) return 0;
    // 10.21 % up to 1,000,000 yen, 20.42 % of the part above, floored to the yen.
    if (fee <= 1000000) return fee * 1021 / 10000;
    // Whole-number arithmetic keeps the floor exact. A fee of 100,000 gives 10,210; one of
    // 1,500,000 gives 102,100 for the first million and 102,100 for the other 500,000, together
    // 204,200.
    return (1000000LL * 1021 + (fee - 1000000) * 2042) / 10000;
}

namespace {

// The fees a withholding may have been worked out on: each printed part, or
// the parts together, or the whole when none is printed; each before its
// consumption tax (the printed tax, or the tax it holds rounded either way)
// and with it.
QList<qint64> fee_bases(qint64 total, const ReceiptRates& printed, const QString& date) {
    struct Part {
        qint64 amount, tax;
        bool reduced;
    };
    QList<Part> parts;
    // Sizes are used, so a credit note's negative parts give the same bases. When both parts are
    // printed, their joint tax counts only if both taxes are printed too; otherwise it stays 0 and
    // is worked out from the amount.
    const qint64 a10 = std::llabs(yen_of(printed.amount_10)), a8 = std::llabs(yen_of(printed.amount_8));
    const qint64 t10 = std::llabs(yen_of(printed.tax_10)), t8 = std::llabs(yen_of(printed.tax_8));
    // The whole fee first: the usual case, named when nothing fits.
    if (a10 > 0 && a8 > 0) parts.append({a10 + a8, t10 > 0 && t8 > 0 ? t10 + t8 : 0, false});
    if (a10 > 0) parts.append({a10, t10, false});
    if (a8 > 0) parts.append({a8, t8, true});
    if (parts.isEmpty()) parts.append({total, 0, false});
    QList<qint64> bases;
    for (const Part& p : parts) {
        // Order matters, because the first base is the one named in the message. For 110,000 at 10
        // % with no printed tax the bases are 100,000 twice, from the two roundings, and then
        // 110,000, so a withholding of 10,210 or of 11,231 fits.
        if (p.tax > 0) bases << p.amount - p.tax;
        const int pct = rate_in_force(QStringView(date), p.reduced);
        for (const char* hasu : {"floor", "ceil"})
            bases << p.amount - calc_tax_at(double(p.amount), pct / 100.0, false, QLatin1String(hasu)).second;
        bases << p.amount;
    }
    return bases;
}

}  // namespace

// The match is exact to the yen against one of the bases; the tolerance lies in the choice of
// bases, not in the comparison. No withholding fits everything.
bool withholding_fits(qint64 total, const ReceiptRates& printed, const QString& date, qint64 withheld) {
    if (withheld <= 0) return true;
    for (const qint64 fee : fee_bases(total, printed, date))
        if (withholding_on(fee) == withheld) return true;
    return false;
}

// Decides whether the amount read was the total or what is left to pay after withholding, and
// returns the total with the sign of the amount. With 99,790 read, 10,210 withheld and a printed
// part of 110,000, the parts equal the sum and 110,000 is returned.
double read_total(double amount, const ReceiptRates& printed, const QString& date, double withheld) {
    const qint64 a = std::llabs(yen_of(amount)), w = std::llabs(yen_of(withheld));
    // Without an amount or a withholding there is nothing to decide, and a withholding as large as
    // the amount is no usable pair; the reading stays as it is.
    if (a == 0 || w == 0 || w >= a) return amount;
    const double billed_total = amount < 0 ? amount - double(w) : amount + double(w);
    // Printed parts tell which total was read: the one they make.
    const qint64 parts = std::llabs(yen_of(printed.amount_10)) + std::llabs(yen_of(printed.amount_8));
    // Printed parts settle it alone, so the fee test below runs when none are printed. There
    // 99,790 with 10,210 withheld becomes 110,000: no base of 99,790 gives 10,210, but the 100,000
    // before tax in 110,000 does.
    if (parts > 0) return parts == a + w ? billed_total : amount;
    // Else the withholding does: it fits the fee of the total, not of the billed amount.
    if (!withholding_fits(a, printed, date, w) && withholding_fits(a + w, printed, date, w)) return billed_total;
    return amount;
}

// Gives the first problem found as text for the user, or an empty string. is_written relies on the
// empty string, so a new message here also keeps such invoices out of the file.
QString breakdown_problem(const QVariantMap& inv, const QString& kind) {
    const double amount = amount_of(inv);
    const QString currency = text_or(inv, "currency");
    // Comes first because without a yen amount the later checks would compare against 0 and give a
    // less helpful message.
    if (is_foreign_currency(currency) && !writes_amount(std::fabs(amount)))
        return foreign_no_yen_text(currency, to_amount(inv.value(QStringLiteral("foreign_amount"))));
    const QString date = text_or(inv, "inv_date");
    const ReceiptRates printed = rates_of(inv);
    // Uses fixed settings, taxable and tax included, so the printed figures are checked alike
    // whatever tax the invoice or the client has. The real settings come in later through
    // document_rates_of.
    if (const QString why = document_rates(amount, printed, true, false, date, true, QStringLiteral("floor"), true).problem;
        !why.isEmpty())
        return why;
    if (kind != QLatin1String("sales")) {
        const double w = to_amount(inv.value(QStringLiteral("withholding_tax")));
        // A credit note may give its withholding with either sign.
        const qint64 withheld = amount < 0 ? std::llabs(yen_of(w)) : yen_of(w);
        const qint64 total = std::llabs(yen_of(amount));
        // On an ordinary invoice the sign was kept, so a negative withholding is refused here. One
        // equal to the total is refused too, since nothing would be left for the payable.
        if (withheld < 0 || (withheld > 0 && withheld >= total))
            return QStringLiteral("源泉所得税（%1円）は請求額（税込合計）より小さくしてください")
                .arg(text::yen(double(withheld)));
        // The user's tick in withholding_ok skips the comparison with the rate but not the size
        // check above. The first fee base gives the expected figure in the message, for example
        // 10,210 for a fee of 110,000 with 10 % tax included.
        if (withheld > 0 && !flag_set(inv, "withholding_ok") && !withholding_fits(total, printed, date, withheld)) {
            // The usual case: 10.21 % of the whole fee before its consumption tax.
            const qint64 expected = withholding_on(fee_bases(total, printed, date).value(0));
            return QStringLiteral("源泉所得税 %1円が報酬の10.21%（%2円）と合いません。"
                                  "金額と源泉所得税を確かめ、正しければ「%3」にチェックしてください")
                .arg(text::yen(double(withheld)), text::yen(double(expected)), QString::fromUtf8(WITHHOLDING_AS_READ));
        }
    }
    return {};
}

// Exports without writing the history. The caller chooses the invoices and whether they are
// marked; unmarked ones remain candidates for the next export.
int export_invoices(const QString& db_path, const QString& kind, const QString& output_path,
                    const std::optional<SettingsMap>& config, const std::optional<QList<qint64>>& invoice_ids,
                    bool mark_exported, QStringList* warnings, DateFilter* dates) {
    return run_export(db_path, kind, output_path, config, invoice_ids, mark_exported, nullptr, warnings, dates);
}

// Exports the kind's open invoices, marks them and then records the run. The written invoices come
// back from run_export, so the records cover what the file holds and not what was offered to it.
Written export_and_record(const QString& db_path, const QString& kind, const QString& output_path,
                          const SettingsMap& config, QStringList* warnings, DateFilter* dates) {
    QList<QVariantMap> written;
    Written n;
    qint64 file_total = 0;
    n.invoices =
        run_export(db_path, kind, output_path, config, std::nullopt, true, &written, warnings, dates, &n.rows, &file_total);
    // With no invoice written there is no history entry, and the caller gets an empty result.
    if (n.invoices <= 0) return {};

    const QString label = KIND_LABEL().value(kind, kind);
    const QString file_name = QFileInfo(output_path).fileName();
    const bool sales = kind == QLatin1String("sales");
    QList<QVariantMap> entries;
    for (const QVariantMap& inv : written) {
        // As the file wrote it: a credit note by its size.
        const double amount = std::fabs(amount_of(inv));
        // The original file is named as the evidence, and the page image stands in when there is
        // none.
        QString evidence = text_or(inv, "file_path");
        if (evidence.isEmpty()) evidence = text_or(inv, "image_path");
        entries << QVariantMap{{"txn_date", text_or(inv, "inv_date")},
                               {"amount", amount},
                               {"partner", text_or(inv, "partner")},
                               {"invoice_no", text_or(inv, "invoice_no")},
                               {"qualified", qint64(flag_set(inv, "qualified") ? 1 : 0)},
                               {"kanjo", text_or(inv, sales ? "kasi_kanjo" : "kari_kanjo").trimmed()},
                               {"tekiyo", text_or(inv, "tekiyo")},
                               {"image_path", evidence}};
    }
    // The records are made after the file is written and the invoices are marked, so a failure
    // here does not undo the export.
    export_log::record_denshi(db_path, label, file_name, entries);
    // The rows the file holds, as every export's history counts them.
    export_log::record_path(db_path, label, label, file_name, n.rows, double(file_total));
    return n;
}

}  // namespace invoice

}  // namespace orvane
