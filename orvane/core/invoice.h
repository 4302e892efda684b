#pragma once
// Sales and purchase invoices: one file is one invoice and one single entry
// of the Yayoi import CSV. The store over the invoice and invoice_defaults
// tables, the default journal of each kind and the writer.
//
// An invoice record is a map of the invoice columns by name: id, kind,
// src_name, image_path, file_path, status, output_flg, inv_date, partner,
// amount, content, invoice_no, qualified, kari_kanjo, kari_hojo, kari_zei,
// kasi_kanjo, kasi_hojo, kasi_zei, tekiyo, learned, raw_ai_json, updated_at,
// change_count.
#include "orvane/core/change_count.h"
#include "orvane/core/settings.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/sqlite_db.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>
#include <vector>

namespace orvane {

// Debit account of the purchase default journal meaning "the AI chooses".
inline constexpr const char* AI_KANJO = "（AI診断）";
// Where the income tax withheld from a fee is booked until it is paid over.
inline constexpr const char* WITHHOLDING_KANJO = "預り金";
inline constexpr const char* WITHHOLDING_HOJO = "源泉所得税";
// What the user ticks to keep a withholding that is no 10.21 % of the fee.
inline constexpr const char* WITHHOLDING_AS_READ = "源泉所得税はこのまま";
// What the user ticks (or the reading says) when the rest of an invoice
// beyond its printed parts was paid on its partner's behalf.
inline constexpr const char* REST_AS_TATEKAE = "内訳の外は立替金";

// A default journal; zei is the tax category of the taxed side (credit for
// sales, debit for purchases).
struct InvoiceJournal {
    QString kari_kanjo;
    QString kari_hojo;
    QString kasi_kanjo;
    QString kasi_hojo;
    QString zei;
};

// Built-in default journal of "sales" and "purchase".
const QMap<QString, InvoiceJournal>& KIND_DEFAULTS();
// "sales" → "請求書（売上）", "purchase" → "請求書（支払）".
const QMap<QString, QString>& KIND_LABEL();

// One invoice as the page edits it: the fields to set and its change count
// (the record's "change_count") as the page loaded it.
struct InvoiceEdit {
    qint64 id = 0;
    QVariantMap fields;
    qint64 loaded = 0;
};

// Every operation opens its own connection to the client database, commits
// what it writes and closes it; it creates no table. Database errors are
// thrown (sql::Error). Columns without a value read as "" or 0.
class InvoiceRepository {
public:
    explicit InvoiceRepository(QString db_path) : db_path_(std::move(db_path)) {}
    const QString& db_path() const { return db_path_; }

    // kind, kari_kanjo, kari_hojo, kasi_kanjo, kasi_hojo, zei: the saved
    // journal, else the built-in one; an unknown kind gives blanks and "対象外".
    QVariantMap get_defaults(const QString& kind) const;
    // Inserts or replaces the kind's journal; a missing value is stored empty.
    void save_defaults(const QString& kind, const QVariantMap& values) const;
    // A new invoice, "scanned" and not written; src_name is stored as its base name.
    qint64 add(const QString& kind, const QString& src_name, const QString& image_path,
               const QString& file_path) const;
    // The same on the caller's connection, inside its transaction (an intake's take_documents).
    static qint64 add(sql::Database& con, const QString& kind, const QString& src_name, const QString& image_path,
                      const QString& file_path);
    // Newest inv_date first, then highest id; without include_exported only
    // the invoices not yet written.
    QList<QVariantMap> list_by_kind(const QString& kind, bool include_exported = true) const;
    std::optional<QVariantMap> get(qint64 id) const;
    // Sets the named columns and updated_at (local time now). Any column but
    // id and updated_at may be named; another name throws std::invalid_argument
    // and changes nothing. False when the invoice no longer exists; nothing is
    // done (true) for no fields. While another live writer exports invoices
    // of the client, EditRefused is thrown and nothing changed (so for remove).
    bool update(qint64 id, const QVariantMap& fields) const;
    // The page's save: every edit's fields (as update takes them; none just
    // checks) in one transaction, provided every invoice still carries the
    // change count the page loaded (change_count.h); otherwise (also when one
    // is gone) StaleEdit is thrown and nothing changed. EditRefused as for
    // update. Returns each invoice's count after the save.
    QHash<qint64, qint64> save(const QList<InvoiceEdit>& edits) const;
    // Deletes those invoices; their files stay. With `loaded`, only while
    // those carry the counts the page loaded (StaleEdit otherwise).
    void remove(const QList<qint64>& ids, const QList<change_count::Loaded>& loaded = {}) const;

private:
    QString db_path_;
};

namespace invoice {

// The column of the taxed side: kari_zei for purchases, kasi_zei for sales.
QString taxed_column(const QString& kind);
// The tax an invoice takes when its taxed side holds none, on screen, when
// read, saved and written: the default journal's tax (a journal saved
// without one: the built-in one), in the client's own names. Never simply
// the first name of the client's list.
QString default_tax(const QVariantMap& defaults, const QString& kind, const QStringList& client_zei,
                    const QString& gyoshu = {});

// Whether the writer writes the invoice: a date, an amount above 0 in whole
// yen and both accounts set (and no breakdown_problem).
bool is_written(const QVariantMap& record);

// Why the invoice can be neither confirmed nor written, in Japanese; empty
// when nothing stands in the way: a document in another currency without
// its yen amount, parts per rate above the amount or a printed tax its part
// cannot hold, or (a purchase) a withheld tax below 0 or not below the
// amount, or one that is no 10.21 % of the fee (withholding_fits) unless
// the user kept it (withholding_ok).
QString breakdown_problem(const QVariantMap& record, const QString& kind);

// The rates of an invoice as its printed parts decide them (document_rates,
// the rest beyond the parts outside tax), its taxed category by its kind
// (an empty one default_tax).
DocumentRates document_rates_of(const QVariantMap& record, const QString& kind, const QString& default_tax = {},
                                const QString& keiri = QStringLiteral("zeikomi"),
                                const QString& hasu = QStringLiteral("floor"));

// Where the rest of an invoice beyond its printed parts is booked when it
// was paid on the partner's behalf.
inline constexpr const char* TATEKAE_KANJO = "立替金";

// The income tax withheld from a fee: 10.21 % of it, 20.42 % of the part
// above 1,000,000 yen, floored to the yen.
qint64 withholding_on(qint64 fee);
// Whether a withholding is withholding_on of the fee, before its
// consumption tax or with it, the fee being the invoice's whole (its printed
// parts together, or each of them).
bool withholding_fits(qint64 total, const ReceiptRates& printed, const QString& date, qint64 withheld);
// The total of a purchase invoice read with its withholding: the amount
// read, or, when the withholding fits the amount with it added and not the
// amount alone (the billed amount was read), the two together.
double read_total(double amount, const ReceiptRates& printed, const QString& date, double withheld);

// The entries of the writable invoices, in the given order: one single row
// each, or one compound voucher (タイプ "3", the invoice id as voucher
// number, debits first) for an invoice with parts at two rates (one row per
// rate on the taxed side, one row of the total on the other) and for a
// purchase with withheld income tax (the expense at the whole invoice, with
// its tax, against WITHHOLDING_KANJO/HOJO for the tax and the payable for
// the rest). The taxed side is written at the rates the invoice prints
// (document_rates_of); parts adding up to less than the amount leave one
// more row 対象外 on the same account, or on TATEKAE_KANJO (rest_tatekae). A
// credit note (a negative amount) is the entry of its kind reversed
// (reverse_entry). An empty tax on an invoice's taxed side (by its kind)
// takes default_tax when given.
std::vector<YayoiRow> build_rows(const QList<QVariantMap>& invoices, const QString& keiri = QStringLiteral("zeikomi"),
                                 const QString& hasu = QStringLiteral("floor"), const QString& default_tax = {});

// Writes the kind's confirmed, not yet written invoices (only those of
// invoice_ids when given) by invoice date, then id, to output_path and marks
// the written ones exported, as one unit (export_unit.h; read under the
// export's claim, only invoices still unwritten marked). No rows: no file.
// An empty output_path writes nothing and counts what would be written.
// Returns the number of invoices written; invoices left out for their date or
// amount stay as they were and are counted in a warning added to warnings.
// File and database errors, and ExportRefused, are thrown; then no invoice
// is marked and no file stands under output_path. With dates, an invoice
// dated outside its range stays as it is.
int export_invoices(const QString& db_path, const QString& kind, const QString& output_path,
                    const std::optional<SettingsMap>& config = std::nullopt,
                    const std::optional<QList<qint64>>& invoice_ids = std::nullopt, bool mark_exported = true,
                    QStringList* warnings = nullptr, DateFilter* dates = nullptr);

// What the page's export wrote: the invoices, and the rows of the file (an
// invoice at two rates, or with withholding, is one compound entry of several
// rows). Both 0 when nothing was written.
struct Written {
    int invoices = 0;
    int rows = 0;
};

// The invoice page's export: export_invoices, then, when rows were written,
// one e-bookkeeping record per written invoice and one export-history record
// (category and title the kind's label, the file's base name, the rows, the
// total of the written amounts). Nothing is marked or recorded when writing fails.
Written export_and_record(const QString& db_path, const QString& kind, const QString& output_path,
                          const SettingsMap& config, QStringList* warnings = nullptr, DateFilter* dates = nullptr);

}  // namespace invoice

}  // namespace orvane
