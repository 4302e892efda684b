#pragma once
// The Yayoi import CSV: the 25-field row, the file rules every writer obeys
// and the tax functions that fill the tax fields. The tax functions keep
// their leading-underscore names but are shared with every Yayoi writer of
// the program, so they are declared here.
#include "orvane/core/settings.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace orvane {

struct DateFilter;

inline constexpr const char* YAYOI_ENCODING = "cp932";
inline constexpr const char* YAYOI_NEWLINE = "\r\n";
inline constexpr const char* FLAG_NORMAL = "2000";
// The description field holds at most this many characters (code points).
inline constexpr int YAYOI_TEKIYO_MAX = 48;

// Internal tax names → written names, used when the client's list gives no answer.
const QMap<QString, QString>& ZEI_MAP();
// Rates of the six written names.
const QMap<QString, double>& TAX_RATE();

struct ExportResult {
    QString filepath;
    int total_rows = 0;
    // The rows of the file the receipts written give (a receipt of two rates
    // is a compound entry of several rows): the export history's count.
    int file_rows = 0;
    int skipped = 0;
    QStringList warnings;
    // Sum of the amounts written (debit side, whole yen), for the export history.
    qint64 total_amount = 0;
    // The receipts written, in file order.
    QList<qint64> written_ids;
    // Transfer slips between two own accounts not written, as the other side
    // of a movement written already (own_transfer.h); marked as written.
    int transfers = 0;
};

// One row, fields A to Y. Amounts are whole yen.
struct YayoiRow {
    QString flag = FLAG_NORMAL;        // A 識別フラグ
    QString voucher_no;                // B 伝票No
    QString kessan;                    // C 決算区分
    QString date;                      // D 取引日付
    QString kari_kanjo;                // E
    QString kari_hojo;                 // F
    QString kari_bumon;                // G
    QString kari_zei;                  // H
    qint64 kari_amount = 0;            // I
    qint64 kari_tax = 0;               // J
    QString kasi_kanjo;                // K
    QString kasi_hojo;                 // L
    QString kasi_bumon;                // M
    QString kasi_zei;                  // N
    qint64 kasi_amount = 0;            // O
    qint64 kasi_tax = 0;               // P
    QString tekiyo;                    // Q, cut to YAYOI_TEKIYO_MAX when written
    QString type = QStringLiteral("0");  // T タイプ

    // The empty-side convention of a one-sided row of a compound entry.
    void clear_kari();
    void clear_kasi();
    // Debit and credit exchanged, field for field: a reversal.
    void swap_sides();
    // The 25 field texts, the description already cut.
    QStringList fields() const;
};

// The output file could not be created or written; no part of it was left.
class YayoiWriteError : public std::runtime_error {
public:
    YayoiWriteError(const QString& path, const QString& error);
    QString path;
    QString error;

protected:
    // what() given whole, for refusals that are no write failure.
    YayoiWriteError(const QString& path, const QString& error, const std::string& what);
};

// One encoded line: every field quoted (inner quotes doubled), comma
// separated, CR LF at the end, cp932 with "?" for what it cannot hold.
QByteArray yayoi_line(const QStringList& fields);
// The same line appended to out: from field texts, or from a row's fields().
void append_yayoi_line(QByteArray& out, const QStringView* fields, qsizetype n);
// The rows of such bytes: line ends outside quoted fields (a description
// may hold a line break). No byte of a cp932 character is a quote or LF.
int yayoi_rows_in(const QByteArray& bytes);
// The total of such bytes as the export history gives a file: the sum of the
// debit amounts (field I) of its rows.
qint64 yayoi_debit_total(const QByteArray& bytes);
void append_yayoi_row(QByteArray& out, const YayoiRow& r);
// The same line as text, every character as it is (a preview of the file).
void append_yayoi_text(QString& out, const YayoiRow& r);
// Writes the rows (none gives an empty file) through a temporary file that
// replaces the target only when complete. Throws YayoiWriteError.
void write_yayoi_csv(const QString& path, const std::vector<YayoiRow>& rows);
// The same for lines already encoded.
void write_yayoi_bytes(const QString& path, const QByteArray& bytes);

// The client tax list (process-wide, empty at start).
void set_client_zei(const QStringList& names);
QStringList client_zei();
// The client's business category under 簡易課税 (gyoshu_kubun, 第1種 …), beside
// the list: a coarse sale resolved against a master of per-category names
// takes it. load_client_zei sets it too (empty for other clients).
void set_client_gyoshu(const QString& gyoshu_kubun);
QString client_gyoshu();
// Reads the valid mst_zei names of a client database into the client tax
// list and returns them; any failure gives (and sets) an empty list.
QStringList load_client_zei(const QString& db_path);

// What a writer knows of a document's invoice qualification: receipts and
// invoices know it; card, passbook, payroll and package lines do not. A
// purchase that needs no invoice (fares, vending machines, postage, travel
// allowances) is deducted in full without one: no transitional suffix.
enum class Qualification { Unknown, Qualified, NotQualified, Exempt };

// The consumption tax in force on a date: 5 % before 2014-04-01; 8 % for
// every taxable line from then to 2019-09-30; 10 % and the reduced 8 % from
// 2019-10-01.
enum class TaxEra { Five, Eight, Ten };
// The era of a date in any form the writers store or write (YYYY-MM-DD,
// YYYY/MM/DD, YYYYMMDD, 2025年4月1日 …); a date that cannot be read (or
// none) is taken as today's rates.
TaxEra tax_era(QStringView date);
// The rate in force, in whole percent: 10, 8 (reduced, or every line of the
// 8 % years) or 5.
int rate_in_force(TaxEra era, bool reduced);
int rate_in_force(QStringView date, bool reduced);
// False for a readable date before 2023-10-01: documents of then carry no
// invoice suffix (their input tax was deductible in full).
bool invoice_system_on(QStringView date);

// The tax category name written for a stored one: the one rule of every
// Yayoi writer, so that one client's files spell each category one way.
//   stored    the stored name (coarse internal, or the client's own)
//   q         the document's qualification, where the writer knows it
//   date      the entry's date (any form the date reader takes)
//   keiri     "zeikomi" or "zeinuki", the client's accounting method
//   exempt    the client is 免税事業者: its books are 税込 whatever is stored
//   reduced   a rate to name instead of the stored name's own (the row of
//             one rate of a document of two rates); none: the name's own
// A purchase category (is_taxed_purchase) is built: 課対仕入 (共対仕入 or
// 非対仕入 for a name of those kinds), 込 unless the books are 税抜, the
// rate in force on the date (軽減8% or 10%; 8% or 5% before 2019-10-01),
// then, from 2023-10-01, the invoice suffix: the document's
// (_invoice_suffix) where its qualification is known, none for a purchase
// that needs no invoice, else the one the stored name carries (a
// transitional one, 区分…, as the line's date gives it). A taxed sale
// before 2019-10-01 is 課税売上(込)8% or 5%; from then _zei_yayoi's name (at
// a given rate, as 課税売上 or 課税売上8 would be) in the business category
// the stored name carries, else the client's, its 込 as the books are kept;
// every other name is _zei_yayoi's. Reads the client tax list and business
// category. _rate_of of the name is the rate in force.
QString yayoi_zei(const QString& stored, Qualification q, const QString& date, const QString& keiri,
                  bool exempt = false, std::optional<bool> reduced = std::nullopt);
// The accounting method a writer books and splits tax by: "zeikomi" for an
// exempt client (no tax is split out), else keiri. Pass it to _calc_tax.
QString booked_keiri(const QString& keiri, bool exempt);
// True when the client database's filing method is 免税事業者; false when it
// cannot be read. Every writer reads it at the start of its export.
bool client_exempt(const QString& db_path);

// The periods of the transitional deduction of a purchase without an
// invoice (its 区分… suffix): how many there are, the last one deducting
// nothing; the one a date falls in (an unreadable date or one before the
// invoice system: the first); and the first day of one (yyyymmdd), for a
// writer that names the lines of a period alike.
int transitional_periods();
int transitional_period(QStringView date);
QString transitional_day(int period);

QString _yayoi_date(const QString& text);
QString _zei_yayoi(const QString& name);
QString _invoice_suffix(bool qualified, const QString& date);
QString _shiire_zei(const QString& name, bool qualified, const QString& date, const QString& keiri);
double _rate_of(const QString& name);
// (amount to write, tax contained in it).
std::pair<qint64, qint64> _calc_tax(double amount, const QString& name, const QString& keiri,
                                    const QString& hasu);
// _calc_tax with the rate of the name already known (_rate_of), for a
// writer that names many lines by few names.
std::pair<qint64, qint64> calc_tax_at(double amount, double rate, bool zeikomi, const QString& hasu);

// The placeholder debit account of a receipt that is not yet decided.
inline constexpr const char* KANJO_UNDECIDED = "未確定";
// The suspense account, booked when nothing better is known.
inline constexpr const char* KANJO_SUSPENSE = "仮払金";
// A receipt's credit account when none is stored.
inline constexpr const char* KANJO_CASH = "現金";

// True when an amount, rounded to whole yen half to even as the writers
// round it, is above 0. No writer writes a 0 or negative amount.
bool writes_amount(double amount);

// True when a receipt can become a row: an amount other than 0 (whole yen;
// a negative amount is a return, written as the expense reversed) and an account
// that is neither empty nor the placeholder. Shared with the export action,
// which reads the same receipts for the e-bookkeeping log.
bool receipt_exportable(double amount, const QString& kari_kanjo);

// The per-rate parts a qualified receipt prints: each rate's total, tax
// included, and its tax; 0 where nothing was printed.
struct ReceiptRates {
    double amount_10 = 0;
    double tax_10 = 0;
    double amount_8 = 0;
    double tax_8 = 0;
};

// One rate's part of a document as written: the rate in force on its date,
// its amount (tax included, whole yen, by size) and the tax written with it.
struct RatePart {
    bool reduced = false;  // the part printed at 8 % (the reduced rate from 2019-10-01)
    int pct = 0;           // 0: the document's category carries no tax
    qint64 amount = 0;
    qint64 tax = 0;        // 0 under 税込経理
};

// The rates of a document, receipt or invoice alike, as its printed parts
// decide them (never a learned or stored category's rate): each part at
// the rate in force on the date; none printed, the whole at the
// category's own rate. A printed tax is used when it lies between the
// part's tax rounded down and rounded up (part × rate / (100 + rate)),
// else the breakdown does not add up; none printed: the client's rounding.
struct DocumentRates {
    RatePart part[2];
    int parts = 0;      // the taxed side's rows: 1 or 2; 0 when refused
    qint64 total = 0;   // the document's amount, whole yen, by size
    qint64 rest = 0;    // of the total, outside the printed parts (only where a rest may stand)
    bool printed = false;  // the parts are the document's own, not the category's
    QString problem;    // why it is neither confirmed nor written; empty when it adds up
};
// total and printed as stored (a return or credit note counts by size).
// taxed: the category carries tax; reduced: its own rate, for a document
// that prints no part. rest_outside: parts adding up to less than the total
// leave the rest outside tax (invoices); otherwise they must make the total.
DocumentRates document_rates(double total, const ReceiptRates& printed, bool taxed, bool reduced, QStringView date,
                             bool zeikomi, const QString& hasu, bool rest_outside = false);

// The category a reading stores for a document: a taxed category at the
// rate of the one part the document prints (課税仕入 or 課税仕入8 and the
// sales names alike, in the client's own names), whatever rate learning, a
// rule or an account default gave; any other category as it is.
QString zei_at_printed_rate(const QString& zei, double amount, const ReceiptRates& printed,
                            const QStringList& client_zei, const QString& gyoshu = {});
// A taxed category at the given rate (8 % when reduced), in the client's own
// names where it is not there already; any other category as it is. Learning
// fills the kind of a tax, never its rate: a learned category is taken at
// the rate the reading gives.
QString zei_at_rate(const QString& zei, bool reduced, const QStringList& client_zei, const QString& gyoshu = {});

enum class RateSplit {
    Single,    // at most one rate's part given: one line, as every receipt
    Mixed,     // both parts above 0 and adding up to the amount: one line per rate
    Mismatch,  // both parts given, but they do not add up (or a tax is not below its part)
};
// Whole yen, as the writer rounds them. A return (a negative amount) splits
// as the receipt it reverses: its parts count by their size, whatever sign.
// Mismatch also where a printed tax lies outside what its part holds at the
// rate in force on the date (none: today's).
RateSplit receipt_rate_split(double amount, const ReceiptRates& rates, QStringView date = {});
// The parts of a return as the parts of the receipt it reverses.
ReceiptRates return_rates(const ReceiptRates& rates);
// Why a receipt whose parts do not add up is neither confirmed nor written.
extern const QString RATE_SPLIT_MISMATCH_TEXT;
// Why a document whose parts add up to more than its total is refused.
extern const QString RATE_PARTS_EXCEED_TEXT;
// The reason a receipt's breakdown is refused (empty when it adds up).
QString receipt_rates_problem(double amount, const ReceiptRates& rates, QStringView date = {});

// The one reversal of every negative document, a receipt's return and a
// credit note alike: each row's sides exchanged, so the expense (or the
// sale) and its tax stand on the other side.
void reverse_entry(std::vector<YayoiRow>& rows);
void reverse_entry(YayoiRow& row);

// A purchase category that carries tax: the names yayoi_zei builds.
bool is_taxed_purchase(const QString& name);
// yayoi_zei of a document whose qualification is known, at the given rate.
QString shiire_zei_at(const QString& name, bool reduced, bool qualified, const QString& date, const QString& keiri);

// A sales category that carries tax (課税売上 and the client's names of it).
bool is_taxed_sale(const QString& name);

// Rows of one compound entry: "2110" first, "2101" last, "2100" between,
// one voucher number, タイプ "3".
void number_compound(std::vector<YayoiRow>& rows, const QString& voucher_no);

// The rows of a document's taxed side, on the debit side of `single` (its
// credit side cleared): one per part, each named name_at(reduced) (the
// category's own name where the document printed no part) with its amount
// and tax.
std::vector<YayoiRow> rate_rows(const YayoiRow& single, const DocumentRates& d,
                                const std::function<QString(std::optional<bool> reduced)>& name_at);

// The compound entry of a receipt of two rates, from the row the receipt
// would be as one line (date, accounts, sub-accounts, credit tax and
// description already filled): a credit row of the total, then one debit
// row per rate (rate_rows). The voucher number is the receipt's id.
std::vector<YayoiRow> mixed_receipt_rows(const YayoiRow& single, const DocumentRates& d,
                                         const std::function<QString(std::optional<bool> reduced)>& name_at, qint64 id);

// True when a receipt can be confirmed and written: receipt_exportable, and
// parts per rate that add up (receipt_rates_problem empty).
bool receipt_exportable(double amount, const QString& kari_kanjo, const ReceiptRates& rates, QStringView date = {});

// Writes the receipts of one client database: one single entry each, a
// receipt of two rates one compound entry.
class YayoiReceiptExporter {
public:
    // keiri_type ("zeikomi" default) and hasu_type ("floor" default) are read here.
    explicit YayoiReceiptExporter(const QString& db_path, const SettingsMap* config = nullptr);
    // Without ids: every confirmed receipt not yet exported; with ids: exactly
    // those, whatever their status. total_rows counts the receipts written.
    // The file and the marks are one unit (export_unit.h); only receipts
    // still unwritten are marked, and when another export marked one
    // meanwhile nothing is (ExportRefused). A receipt without a date or with
    // an amount that rounds to 0 is left out, stays as it was and is counted
    // in a warning. Nothing to write: no file. An empty output_path writes
    // nothing and gives what the file would hold. Throws YayoiWriteError when
    // the file cannot be written or another export of the client runs, and
    // sql::Error for database failures. With dates, a receipt dated outside
    // its range is left as it was (export_period.h). A slip between two own
    // accounts whose movement was written already is not written but marked;
    // with without_file and no output_path only such slips are marked.
    ExportResult export_(const QString& output_path, const std::optional<QList<qint64>>& ids = std::nullopt,
                         bool mark_exported = true, DateFilter* dates = nullptr, bool without_file = false);

private:
    QString db_path_;
    QString keiri_;
    QString hasu_;
};

}  // namespace orvane
