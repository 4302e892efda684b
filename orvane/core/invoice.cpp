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

const QString kTaishogai = QStringLiteral("対象外");

const char* const _TEXT_COLUMNS[] = {"kind",       "src_name",   "image_path", "file_path",  "status",
                                     "inv_date",   "partner",    "content",    "invoice_no", "kari_kanjo",
                                     "kari_hojo",  "kari_zei",   "kasi_kanjo", "kasi_hojo",  "kasi_zei",
                                     "tekiyo",     "raw_ai_json", "updated_at", "currency"};
const char* const _INT_COLUMNS[] = {"id", "output_flg", "qualified", "learned"};
// Columns update may set: every column but id and updated_at.
const char* const _UPDATE_COLUMNS[] = {"kind",       "src_name",  "image_path", "file_path",  "status",
                                       "output_flg", "inv_date",  "partner",    "amount",     "content",
                                       "invoice_no", "qualified", "kari_kanjo", "kari_hojo",  "kari_zei",
                                       "kasi_kanjo", "kasi_hojo", "kasi_zei",   "tekiyo",     "learned",
                                       "raw_ai_json", "amount_10", "tax_10",    "amount_8",   "tax_8",
                                       "withholding_tax", "currency", "foreign_amount"};
// The amounts beside the total, read as numbers.
const char* const _AMOUNT_COLUMNS[] = {"amount_10", "tax_10", "amount_8", "tax_8", "withholding_tax", "foreign_amount"};
const char* const _DEFAULT_FIELDS[] = {"kari_kanjo", "kari_hojo", "kasi_kanjo", "kasi_hojo", "zei"};

const QString kSelect = QStringLiteral(
    "SELECT id, kind, src_name, image_path, file_path, status, output_flg, inv_date, partner, amount, content, "
    "invoice_no, qualified, kari_kanjo, kari_hojo, kari_zei, kasi_kanjo, kasi_hojo, kasi_zei, tekiyo, learned, "
    "raw_ai_json, updated_at, amount_10, tax_10, amount_8, tax_8, withholding_tax, currency, foreign_amount, "
    "COALESCE(change_count, 0) AS change_count FROM invoice");

// No create: a vanished client file is an error, not a new empty database.
sql::Database open_client(const QString& path) { return statement_store::open_existing(path); }

QString nz(const QString& s) { return s.isNull() ? QStringLiteral("") : s; }

// A source name is only ever a file name: whatever folder came with it is dropped.
QString base_name(const QString& name) {
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return nz(name.mid(cut + 1));
}

QString now_text() { return clock().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

double amount_of(const QVariantMap& inv) { return to_amount(inv.value(QStringLiteral("amount"))); }

bool flag_set(const QVariantMap& inv, const char* key) {
    const QVariant v = inv.value(QLatin1String(key));
    if (v.isNull()) return false;
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    return ok && n != 0;
}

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
    QString where = QStringLiteral(
        " WHERE kind = ? AND status = 'confirmed' AND (output_flg IS NULL OR output_flg = '' OR output_flg = 0)");
    QVariantList params{kind};
    if (ids) {
        if (ids->isEmpty()) return {};
        QStringList marks;
        for (qint64 id : *ids) {
            marks << QStringLiteral("?");
            params << id;
        }
        where += QStringLiteral(" AND id IN (") + marks.join(QStringLiteral(", ")) + QStringLiteral(")");
    }
    QList<QVariantMap> out;
    sql::Statement st = con.prepare(kSelect + where + QStringLiteral(" ORDER BY inv_date, id"));
    st.bind_all(params);
    while (st.step()) out << from_row(st);
    return out;
}

// A side's stored tax; on the taxed side an empty one is the default journal's.
QString side_tax(const QVariantMap& inv, const char* column, const QString& kind, const QString& default_tax) {
    const QString zei = text_or(inv, column).trimmed();
    if (!zei.isEmpty()) return zei;
    if (!default_tax.isEmpty() && invoice::taxed_column(kind) == QLatin1String(column)) return default_tax;
    return kTaishogai;
}

std::optional<YayoiRow> build_row(const QVariantMap& inv, const QString& kind, const QString& default_tax,
                                  const QString& keiri, const QString& hasu) {
    if (!invoice::is_written(inv)) return std::nullopt;
    const double amount = amount_of(inv);
    const QString date = text_or(inv, "inv_date");
    YayoiRow r;
    r.date = _yayoi_date(date);
    r.kari_kanjo = text_or(inv, "kari_kanjo").trimmed();
    r.kari_hojo = text_or(inv, "kari_hojo").trimmed();
    const Qualification q = flag_set(inv, "qualified") ? Qualification::Qualified : Qualification::NotQualified;
    r.kari_zei = yayoi_zei(side_tax(inv, "kari_zei", kind, default_tax), q, date, keiri);
    r.kasi_kanjo = text_or(inv, "kasi_kanjo").trimmed();
    r.kasi_hojo = text_or(inv, "kasi_hojo").trimmed();
    r.kasi_zei = yayoi_zei(side_tax(inv, "kasi_zei", kind, default_tax), q, date, keiri);
    const auto [kari_total, kari_tax] = _calc_tax(amount, r.kari_zei, keiri, hasu);
    const auto [kasi_total, kasi_tax] = _calc_tax(amount, r.kasi_zei, keiri, hasu);
    r.kari_amount = kari_total;
    r.kari_tax = std::max<qint64>(kari_tax, 0);
    r.kasi_amount = kasi_total;
    r.kasi_tax = std::max<qint64>(kasi_tax, 0);

    QString first = text_or(inv, "tekiyo").trimmed();
    if (first.isEmpty()) first = text_or(inv, "partner").trimmed();
    QStringList parts;
    for (const QString& p : {first, text_or(inv, "content").trimmed()})
        if (!p.isEmpty()) parts << p;
    r.tekiyo = text::cut(parts.join(QChar(0x3000)), YAYOI_TEKIYO_MAX);
    return r;
}

qint64 yen_of(double v) { return std::isfinite(v) && std::fabs(v) <= 1e15 ? qint64(text::round_half_even(v)) : 0; }

ReceiptRates rates_of(const QVariantMap& inv) {
    return {to_amount(inv.value(QStringLiteral("amount_10"))), to_amount(inv.value(QStringLiteral("tax_10"))),
            to_amount(inv.value(QStringLiteral("amount_8"))), to_amount(inv.value(QStringLiteral("tax_8")))};
}

// The withheld income tax that the entry books: purchases only.
qint64 withheld_of(const QVariantMap& inv, const QString& kind) {
    return kind == QLatin1String("sales") ? 0 : yen_of(to_amount(inv.value(QStringLiteral("withholding_tax"))));
}

// The invoice's entry: one single row, or one compound voucher when it has
// parts at two rates (one row per rate on the taxed side, the total on the
// other) or, a purchase, a withheld tax (the expense at the whole invoice
// against 預り金 for the tax and the payable for the rest). Debits first.
std::vector<YayoiRow> build_entry(const QVariantMap& inv, const QString& kind, const QString& default_tax,
                                  const QString& keiri, const QString& hasu) {
    std::optional<YayoiRow> single = build_row(inv, kind, default_tax, keiri, hasu);
    if (!single) return {};
    const bool sales = kind == QLatin1String("sales");
    const QString taxed = side_tax(inv, sales ? "kasi_zei" : "kari_zei", kind, default_tax);
    const bool taxable = sales ? is_taxed_sale(taxed) : is_taxed_purchase(taxed);
    const Qualification q = flag_set(inv, "qualified") ? Qualification::Qualified : Qualification::NotQualified;
    const QString date = text_or(inv, "inv_date");
    // Each rate's row is named by the one rule of every writer, at its rate.
    const auto name_at = [&](bool reduced) { return yayoi_zei(taxed, q, date, keiri, false, reduced); };
    // The rate the invoice prints is the one it is booked at, as with two rates.
    if (const std::optional<bool> reduced = invoice::sole_rate(inv); taxable && reduced) {
        QString& zei = sales ? single->kasi_zei : single->kari_zei;
        zei = name_at(*reduced);
        const auto [total, tax] = _calc_tax(amount_of(inv), zei, keiri, hasu);
        (sales ? single->kasi_amount : single->kari_amount) = total;
        (sales ? single->kasi_tax : single->kari_tax) = std::max<qint64>(tax, 0);
    }
    const ReceiptRates rates = rates_of(inv);
    const bool mixed = taxable && receipt_rate_split(amount_of(inv), rates) == RateSplit::Mixed;
    const qint64 withheld = withheld_of(inv, kind);
    if (!mixed && withheld == 0) return {*single};

    std::vector<YayoiRow> rows;
    if (sales) {
        // The mirror of a purchase: the rate rows built on the debit side, then turned over.
        YayoiRow mirror = *single;
        mirror.swap_sides();
        std::vector<YayoiRow> credits = rate_rows(mirror, rates, name_at, keiri, hasu);
        YayoiRow debit = *single;
        debit.clear_kasi();
        debit.kari_amount = 0;
        for (YayoiRow& c : credits) {
            c.swap_sides();
            debit.kari_amount += c.kasi_amount;
        }
        rows.push_back(debit);
        rows.insert(rows.end(), credits.begin(), credits.end());
    } else {
        if (mixed) {
            rows = rate_rows(*single, rates, name_at, keiri, hasu);
        } else {
            YayoiRow debit = *single;
            debit.clear_kasi();
            rows.push_back(debit);
        }
        qint64 total = 0;
        for (const YayoiRow& d : rows) total += d.kari_amount;
        if (withheld > 0) {
            YayoiRow w = *single;
            w.clear_kari();
            w.kasi_kanjo = QString::fromUtf8(WITHHOLDING_KANJO);
            w.kasi_hojo = QString::fromUtf8(WITHHOLDING_HOJO);
            w.kasi_zei = kTaishogai;
            w.kasi_amount = withheld;
            w.kasi_tax = 0;
            rows.push_back(w);
        }
        YayoiRow payable = *single;
        payable.clear_kari();
        payable.kasi_amount = total - withheld;
        rows.push_back(payable);
    }
    const qint64 id = inv.value(QStringLiteral("id")).toLongLong();
    number_compound(rows, id > 0 ? QString::number(id) : QString());
    return rows;
}

int run_export(const QString& db_path, const QString& kind, const QString& output_path,
               const std::optional<SettingsMap>& config, const std::optional<QList<qint64>>& invoice_ids,
               bool mark_exported, QList<QVariantMap>* written_out, QStringList* warnings, DateFilter* dates,
               int* rows_out = nullptr, qint64* total_out = nullptr) {
    const auto [keiri, hasu] = statement_store::keiri_hasu(config.value_or(SettingsMap{}), db_path);
    const QStringList client_names = load_client_zei(db_path);
    const QString default_tax =
        invoice::default_tax(InvoiceRepository(db_path).get_defaults(kind), kind, client_names);

    sql::Database con = open_client(db_path);
    QList<QVariantMap> chosen;
    // Read under the export's claim.
    const std::unique_ptr<ExportUnit> unit = statement_store::claim_and_read(
        con, output_path, export_kind::INVOICE, mark_exported,
        [&](sql::Database& c) { chosen = candidates(c, kind, invoice_ids); });
    std::vector<YayoiRow> rows;
    QList<QVariantMap> written;
    statement_store::LeftOutReport left_out;
    QStringList problems;
    UnwritableNames names;
    for (const QVariantMap& inv : chosen) {
        const std::vector<YayoiRow> entry = build_entry(inv, kind, default_tax, keiri, hasu);
        if (!entry.empty()) {
            // Outside the export's range: the invoice stays as it is, unwritten.
            if (dates && !dates->take(entry.front().date)) continue;
            rows.insert(rows.end(), entry.begin(), entry.end());
            for (const YayoiRow& r : entry)
                names.check(r, QStringLiteral("id=%1").arg(inv.value(QStringLiteral("id")).toLongLong()));
            written << inv;
        } else if (const QString why = invoice::breakdown_problem(inv, kind); !why.isEmpty()) {
            problems << QStringLiteral("id=%1: %2").arg(inv.value(QStringLiteral("id")).toLongLong()).arg(why);
        } else if (_yayoi_date(text_or(inv, "inv_date")).isEmpty()) {
            left_out.add(statement_store::LeftOut::NoDate);
        } else if (!writes_amount(amount_of(inv))) {
            left_out.add(statement_store::LeftOut::NotPositive);
        }
    }
    if (warnings) *warnings << names.warnings() << problems << left_out.warnings();

    QList<qint64> ids;
    for (const QVariantMap& inv : written) ids << inv.value(QStringLiteral("id")).toLongLong();
    const qint64 total = statement_store::write_and_mark(unit.get(), output_path, rows, "invoice", ids, now_text());
    if (total_out) *total_out = total;
    if (written_out) *written_out = written;
    if (rows_out) *rows_out = int(rows.size());
    return int(written.size());
}

}  // namespace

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

const QMap<QString, QString>& KIND_LABEL() {
    static const QMap<QString, QString> m = {{QStringLiteral("sales"), QStringLiteral("請求書（売上）")},
                                             {QStringLiteral("purchase"), QStringLiteral("請求書（支払）")}};
    return m;
}

// ---- store

QVariantMap InvoiceRepository::get_defaults(const QString& kind) const {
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

qint64 InvoiceRepository::add(sql::Database& con, const QString& kind, const QString& src_name,
                              const QString& image_path, const QString& file_path) {
    con.execute(QStringLiteral("INSERT INTO invoice (kind, src_name, image_path, file_path, status, output_flg, "
                               "updated_at) VALUES (?, ?, ?, ?, 'scanned', 0, ?)"),
                {nz(kind), base_name(src_name), nz(image_path), nz(file_path), now_text()});
    return con.last_insert_id();
}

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
    QStringList sets;
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        bool known = false;
        for (const char* c : _UPDATE_COLUMNS) known = known || it.key() == QLatin1String(c);
        if (!known)
            throw std::invalid_argument(QStringLiteral("invoice の列 %1 は更新できません").arg(it.key()).toStdString());
        sets << it.key() + QStringLiteral(" = ?");
        params << it.value();
    }
    sets << QStringLiteral("updated_at = ?") << QString::fromLatin1(change_count::BUMP);
    params << now_text();
    return QStringLiteral("UPDATE invoice SET ") + sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE id = ?");
}

}  // namespace

bool InvoiceRepository::update(qint64 id, const QVariantMap& fields) const {
    if (fields.isEmpty()) return true;
    QVariantList params;
    const QString sql = update_sql(fields, params);
    params << id;
    sql::Database con = open_client(db_path_);
    sql::Transaction tx(con, true);
    refuse_edit_during_export(con, export_kind::INVOICE);
    const bool changed = con.execute(sql, params) > 0;
    tx.commit();
    return changed;
}

QHash<qint64, qint64> InvoiceRepository::save(const QList<InvoiceEdit>& edits) const {
    QHash<qint64, qint64> counts;
    if (edits.isEmpty()) return counts;
    QList<change_count::Loaded> loaded;
    for (const InvoiceEdit& e : edits) loaded.append({e.id, e.loaded});
    sql::Database con = open_client(db_path_);
    change_count::screen_write(con, "invoice", export_kind::INVOICE, loaded, [&](sql::Database& c) {
        for (const InvoiceEdit& e : edits) {
            if (!e.fields.isEmpty()) {
                QVariantList params;
                const QString sql = update_sql(e.fields, params);
                params << e.id;
                c.execute(sql, params);
            }
            counts.insert(e.id, change_count::current(c, "invoice", e.id));
        }
    });
    return counts;
}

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

QString taxed_column(const QString& kind) {
    return kind == QLatin1String("sales") ? QStringLiteral("kasi_zei") : QStringLiteral("kari_zei");
}

QString default_tax(const QVariantMap& defaults, const QString& kind, const QStringList& client_zei) {
    QString zei = text_or(defaults, "zei").trimmed();
    if (zei.isEmpty()) zei = KIND_DEFAULTS().value(kind).zei;
    if (zei.isEmpty()) return kTaishogai;
    return resolve_zei(zei, client_zei);
}

bool is_written(const QVariantMap& record) {
    return writes_amount(amount_of(record)) && !_yayoi_date(text_or(record, "inv_date")).isEmpty() &&
           !text_or(record, "kari_kanjo").trimmed().isEmpty() &&
           !text_or(record, "kasi_kanjo").trimmed().isEmpty() &&
           breakdown_problem(record, text_or(record, "kind")).isEmpty();
}

std::vector<YayoiRow> build_rows(const QList<QVariantMap>& invoices, const QString& keiri, const QString& hasu,
                                 const QString& default_tax) {
    std::vector<YayoiRow> rows;
    for (const QVariantMap& inv : invoices) {
        const std::vector<YayoiRow> entry = build_entry(inv, text_or(inv, "kind"), default_tax, keiri, hasu);
        rows.insert(rows.end(), entry.begin(), entry.end());
    }
    return rows;
}

std::optional<bool> sole_rate(const QVariantMap& inv) {
    const ReceiptRates r = rates_of(inv);
    const qint64 a10 = yen_of(r.amount_10), a8 = yen_of(r.amount_8);
    if ((a10 > 0) == (a8 > 0)) return std::nullopt;
    if ((a10 > 0 ? a10 : a8) != yen_of(amount_of(inv))) return std::nullopt;
    return a8 > 0;
}

QString breakdown_problem(const QVariantMap& inv, const QString& kind) {
    const double amount = amount_of(inv);
    const QString currency = text_or(inv, "currency");
    if (is_foreign_currency(currency) && !writes_amount(amount))
        return foreign_no_yen_text(currency, to_amount(inv.value(QStringLiteral("foreign_amount"))));
    if (receipt_rate_split(amount, rates_of(inv)) == RateSplit::Mismatch) return RATE_SPLIT_MISMATCH_TEXT;
    if (kind != QLatin1String("sales")) {
        const double w = to_amount(inv.value(QStringLiteral("withholding_tax")));
        if (w < 0 || (yen_of(w) > 0 && yen_of(w) >= yen_of(amount)))
            return QStringLiteral("源泉所得税（%1円）は請求額（税込合計）より小さくしてください")
                .arg(text::yen(double(yen_of(w))));
    }
    return {};
}

int export_invoices(const QString& db_path, const QString& kind, const QString& output_path,
                    const std::optional<SettingsMap>& config, const std::optional<QList<qint64>>& invoice_ids,
                    bool mark_exported, QStringList* warnings, DateFilter* dates) {
    return run_export(db_path, kind, output_path, config, invoice_ids, mark_exported, nullptr, warnings, dates);
}

Written export_and_record(const QString& db_path, const QString& kind, const QString& output_path,
                          const SettingsMap& config, QStringList* warnings, DateFilter* dates) {
    QList<QVariantMap> written;
    Written n;
    qint64 file_total = 0;
    n.invoices =
        run_export(db_path, kind, output_path, config, std::nullopt, true, &written, warnings, dates, &n.rows, &file_total);
    if (n.invoices <= 0) return {};

    const QString label = KIND_LABEL().value(kind, kind);
    const QString file_name = QFileInfo(output_path).fileName();
    const bool sales = kind == QLatin1String("sales");
    QList<QVariantMap> entries;
    for (const QVariantMap& inv : written) {
        const double amount = amount_of(inv);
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
    export_log::record_denshi(db_path, label, file_name, entries);
    // The rows the file holds, as every export's history counts them.
    export_log::record_path(db_path, label, label, file_name, n.rows, double(file_total));
    return n;
}

}  // namespace invoice

}  // namespace orvane
