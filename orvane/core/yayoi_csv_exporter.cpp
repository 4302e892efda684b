#include "orvane/core/yayoi_csv_exporter.h"

#include "orvane/core/ai_context.h"
#include "orvane/core/export_period.h"
#include "orvane/core/export_unit.h"
#include "orvane/core/statement_store.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/dates.h"
#include "orvane/platform/file_errors.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"

#include <QHash>
#include <QRegularExpression>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStringDecoder>
#include <QVarLengthArray>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <sqlite3.h>
#include <stdexcept>

namespace orvane {

namespace {

QMutex& zei_mutex() {
    static QMutex m;
    return m;
}

QStringList& zei_list() {
    static QStringList l;
    return l;
}

QString taisho() { return QString::fromUtf8("対象外"); }

// Floor and ceiling of a / b for b > 0, correct for negative a too.
qint64 floor_div(qint64 a, qint64 b) {
    qint64 q = a / b;
    if ((a % b != 0) && (a < 0)) --q;
    return q;
}
qint64 ceil_div(qint64 a, qint64 b) { return -floor_div(-a, b); }

}  // namespace

const QMap<QString, QString>& ZEI_MAP() {
    static const QMap<QString, QString> m = {
        {"対象外", "対象外"},         {"課税仕入", "課税仕入10%"}, {"課税仕入8", "課税仕入8%(軽)"},
        {"課税仕入軽", "課税仕入8%(軽)"}, {"非課仕入", "非課仕入"},     {"課税売上", "課税売上10%"},
        {"課税売上8", "課税売上8%(軽)"},   {"課税売上軽", "課税売上8%(軽)"}, {"非課売上", "非課売上"},
        {"輸出売上", "輸出売上"},     {"不課税", "不課税"},         {"", "対象外"},
    };
    return m;
}

const QMap<QString, double>& TAX_RATE() {
    static const QMap<QString, double> m = {
        {"課税仕入10%", 0.1}, {"課税仕入8%", 0.08}, {"課税仕入8%(軽)", 0.08},
        {"課税売上10%", 0.1}, {"課税売上8%", 0.08}, {"課税売上8%(軽)", 0.08},
    };
    return m;
}

// ---- rows and file

void YayoiRow::clear_kari() {
    kari_kanjo.clear();
    kari_hojo.clear();
    kari_bumon.clear();
    kari_zei = taisho();
    kari_amount = 0;
    kari_tax = 0;
}

void YayoiRow::clear_kasi() {
    kasi_kanjo.clear();
    kasi_hojo.clear();
    kasi_bumon.clear();
    kasi_zei = taisho();
    kasi_amount = 0;
    kasi_tax = 0;
}

void YayoiRow::swap_sides() {
    std::swap(kari_kanjo, kasi_kanjo);
    std::swap(kari_hojo, kasi_hojo);
    std::swap(kari_bumon, kasi_bumon);
    std::swap(kari_zei, kasi_zei);
    std::swap(kari_amount, kasi_amount);
    std::swap(kari_tax, kasi_tax);
}

QStringList YayoiRow::fields() const {
    const QString zero = QStringLiteral("0");
    return {flag,
            voucher_no,
            kessan,
            date,
            kari_kanjo,
            kari_hojo,
            kari_bumon,
            kari_zei,
            QString::number(kari_amount),
            QString::number(kari_tax),
            kasi_kanjo,
            kasi_hojo,
            kasi_bumon,
            kasi_zei,
            QString::number(kasi_amount),
            QString::number(kasi_tax),
            text::cut(tekiyo, YAYOI_TEKIYO_MAX),
            QString(),  // R 番号
            QString(),  // S 期日
            type,
            QString(),  // U 生成元
            QString(),  // V 仕訳メモ
            zero,       // W 付箋1
            zero,       // X 付箋2
            QStringLiteral("no")};
}

void append_yayoi_line(QByteArray& out, const QStringView* fields, qsizetype n) {
    // The quoted line in UTF-16 first, then encoded in one call: the byte
    // array is grown once per line, not five times per field.
    qsizetype most = 2;  // CR LF
    for (qsizetype i = 0; i < n; ++i) most += 2 * fields[i].size() + 3;
    QVarLengthArray<char16_t, 1024> line(most);
    char16_t* o = line.data();
    for (qsizetype i = 0; i < n; ++i) {
        if (i) *o++ = u',';
        *o++ = u'"';
        for (const QChar c : fields[i]) {
            *o++ = c.unicode();
            if (c == u'"') *o++ = u'"';
        }
        *o++ = u'"';
    }
    *o++ = u'\r';
    *o++ = u'\n';
    cp932::append_encoded(out, QStringView(line.data(), o - line.data()));
}

int yayoi_rows_in(const QByteArray& bytes) {
    int rows = 0;
    bool quoted = false;
    for (const char c : bytes) {
        if (c == '"') quoted = !quoted;
        else if (c == '\n' && !quoted) ++rows;
    }
    return rows;
}

QByteArray yayoi_line(const QStringList& fields) {
    std::vector<QStringView> views(fields.cbegin(), fields.cend());
    QByteArray out;
    append_yayoi_line(out, views.data(), qsizetype(views.size()));
    return out;
}

namespace {

// Decimal digits of v in buf, as QString::number writes them.
QStringView number_view(qint64 v, char16_t (&buf)[24]) {
    char16_t* end = buf + 24;
    char16_t* p = end;
    const bool negative = v < 0;
    quint64 u = negative ? 0 - quint64(v) : quint64(v);
    do {
        *--p = char16_t(u'0' + u % 10);
        u /= 10;
    } while (u);
    if (negative) *--p = u'-';
    return QStringView(p, end - p);
}

}  // namespace

void append_yayoi_row(QByteArray& out, const YayoiRow& r) {
    char16_t b1[24], b2[24], b3[24], b4[24];
    const QString tekiyo = text::cut(r.tekiyo, YAYOI_TEKIYO_MAX);
    const QStringView fields[] = {r.flag,
                                  r.voucher_no,
                                  r.kessan,
                                  r.date,
                                  r.kari_kanjo,
                                  r.kari_hojo,
                                  r.kari_bumon,
                                  r.kari_zei,
                                  number_view(r.kari_amount, b1),
                                  number_view(r.kari_tax, b2),
                                  r.kasi_kanjo,
                                  r.kasi_hojo,
                                  r.kasi_bumon,
                                  r.kasi_zei,
                                  number_view(r.kasi_amount, b3),
                                  number_view(r.kasi_tax, b4),
                                  tekiyo,
                                  QStringView(),  // R 番号
                                  QStringView(),  // S 期日
                                  r.type,
                                  QStringView(),  // U 生成元
                                  QStringView(),  // V 仕訳メモ
                                  u"0",           // W 付箋1
                                  u"0",           // X 付箋2
                                  u"no"};
    append_yayoi_line(out, fields, qsizetype(std::size(fields)));
}

YayoiWriteError::YayoiWriteError(const QString& p, const QString& e)
    : std::runtime_error(disk_full_first(QString::fromUtf8("CSVファイルを書き込めません: %1（%2）").arg(p, e)).toStdString()),
      path(p),
      error(e) {}

YayoiWriteError::YayoiWriteError(const QString& p, const QString& e, const std::string& what)
    : std::runtime_error(what), path(p), error(e) {}

void write_yayoi_csv(const QString& path, const std::vector<YayoiRow>& rows) {
    QByteArray bytes;
    for (const YayoiRow& r : rows) append_yayoi_row(bytes, r);
    write_yayoi_bytes(path, bytes);
}

void write_yayoi_bytes(const QString& path, const QByteArray& bytes) {
    QSaveFile f(path);
    // Flushed before the commit: a full disk is told while the partial file still takes its room.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.flush()) {
        const QString text = write_error_text(f, path, bytes.size());
        f.cancelWriting();
        throw YayoiWriteError(path, text);
    }
    if (!f.commit()) throw YayoiWriteError(path, write_error_text(f, path, bytes.size()));
}

// ---- client tax list

void set_client_zei(const QStringList& names) {
    QMutexLocker lock(&zei_mutex());
    zei_list() = names;
}

QStringList client_zei() {
    QMutexLocker lock(&zei_mutex());
    return zei_list();
}

QStringList load_client_zei(const QString& db_path) {
    QStringList names;
    try {
        // Read-only: a wrong path must not leave an empty database behind.
        auto con = sql::Database::open(db_path, sql::OpenMode::ReadOnly);
        auto st = con.prepare("SELECT zei_kubun FROM mst_zei WHERE is_valid = 1 ORDER BY rowid");
        while (st.step()) names << st.text("zei_kubun");
    } catch (...) {
        names.clear();
    }
    set_client_zei(names);
    return names;
}

// ---- tax functions

QString _yayoi_date(const QString& text) {
    // Only a calendar date reaches the file: a typed "5月分" or "R7.4.25"
    // gives nothing, and its row waits with the undated ones.
    QString s = text.trimmed();
    s.replace('-', '/');
    if (!normalize_date(s)) return QString();
    static const QRegularExpression plain = text::compiled(QStringLiteral("^[0-9]{4}/[0-9]{1,2}/[0-9]{1,2}$"));
    if (plain.match(s).hasMatch()) return s;
    return normalize_date(s, QStringLiteral("/"));
}

QString _zei_yayoi(const QString& name) {
    const QString n = name.trimmed();
    const QStringList list = client_zei();
    if (!list.isEmpty()) {
        try {
            const QString r = resolve_zei(n, list);
            // A coarse name in the client's list (a new client's seeded master)
            // is no Yayoi name: the map below gives the written one.
            const bool coarse = r != taisho() && ZEI_MAP().contains(r);
            if (list.contains(r) && !coarse) return r;
        } catch (...) {
        }
    }
    const auto it = ZEI_MAP().constFind(n);
    if (it != ZEI_MAP().constEnd()) return it.value();
    return n;
}

QString _invoice_suffix(bool qualified, const QString& date) {
    // Before the invoice system every input tax was deductible: no suffix.
    const QString none = QString::fromUtf8("区分控不");
    const QString half = QString::fromUtf8("区分50%");
    const QString most = QString::fromUtf8("区分80%");
    const QString kept = qualified ? QString::fromUtf8("適格") : QString();
    if (const auto d = normalize_date(date)) {
        if (*d < QDate(2023, 10, 1)) return QString();
        if (qualified) return kept;
        if (*d >= QDate(2029, 10, 1)) return none;
        if (*d >= QDate(2026, 10, 1)) return half;
        return most;
    }
    // Not a date we can read: compared as text.
    QString s = date;
    s.replace('/', '-');
    if (s < QStringLiteral("2023-10-01")) return QString();
    if (qualified) return kept;
    if (s >= QStringLiteral("2029-10-01")) return none;
    if (s >= QStringLiteral("2026-10-01")) return half;
    return most;
}

bool is_taxed_purchase(const QString& name) {
    const QString n = name.trimmed();
    return n.contains(QString::fromUtf8("仕入")) && !n.contains(QString::fromUtf8("非課")) && !n.contains(taisho()) &&
           !n.contains(QString::fromUtf8("不課税")) && !n.contains(QString::fromUtf8("売上"));
}

QString booked_keiri(const QString& keiri, bool exempt) { return exempt ? QStringLiteral("zeikomi") : keiri; }

bool client_exempt(const QString& db_path) {
    try {
        auto con = sql::Database::open(db_path, sql::OpenMode::ReadOnly);
        if (!con.has_table(QStringLiteral("client_settings"))) return false;
        return con.scalar("SELECT value FROM client_settings WHERE key = 'zei_shinkoku'").toString().trimmed() ==
               QString::fromUtf8("免税事業者");
    } catch (...) {
        return false;
    }
}

bool is_taxed_sale(const QString& name) {
    const QString n = name.trimmed();
    return n.contains(QString::fromUtf8("売上")) && !n.contains(QString::fromUtf8("非課")) &&
           !n.contains(QString::fromUtf8("輸出")) && !n.contains(taisho()) && !n.contains(QString::fromUtf8("不課税"));
}

QString yayoi_zei(const QString& stored, Qualification q, const QString& date, const QString& keiri, bool exempt,
                  std::optional<bool> reduced) {
    const QString n = stored.trimmed();
    if (!is_taxed_purchase(n)) {
        if (reduced && is_taxed_sale(n))
            return _zei_yayoi(*reduced ? QString::fromUtf8("課税売上8") : QString::fromUtf8("課税売上"));
        return _zei_yayoi(n);
    }
    // The kind of purchase stays: one for taxed sales, common, or non-taxed sales.
    QString out = n.contains(QString::fromUtf8("共対")) || n.contains(QString::fromUtf8("共通"))
                      ? QString::fromUtf8("共対仕入")
                  : n.contains(QString::fromUtf8("非対")) ? QString::fromUtf8("非対仕入")
                                                          : QString::fromUtf8("課対仕入");
    if (booked_keiri(keiri, exempt) != QStringLiteral("zeinuki")) out += QString::fromUtf8("込");
    out += reduced.value_or(is_reduced_rate(n)) ? QString::fromUtf8("軽減8%") : QStringLiteral("10%");
    // A line whose document is not known keeps the suffix chosen for it.
    if (q == Qualification::Unknown) return out + invoice_suffix_of(n);
    return out + _invoice_suffix(q == Qualification::Qualified, date);
}

QString shiire_zei_at(const QString& name, bool reduced, bool qualified, const QString& date, const QString& keiri) {
    return yayoi_zei(name, qualified ? Qualification::Qualified : Qualification::NotQualified, date, keiri, false,
                     reduced);
}

QString _shiire_zei(const QString& name, bool qualified, const QString& date, const QString& keiri) {
    return yayoi_zei(name, qualified ? Qualification::Qualified : Qualification::NotQualified, date, keiri);
}

double _rate_of(const QString& name) {
    const auto it = TAX_RATE().constFind(name);
    if (it != TAX_RATE().constEnd()) return it.value();
    if (name.contains(taisho()) || name.contains(QString::fromUtf8("非課")) || name.contains(QString::fromUtf8("不課税")))
        return 0;
    if (name.contains(QStringLiteral("10%"))) return 0.1;
    if (name.contains(QStringLiteral("8%"))) return 0.08;
    return 0;
}

namespace {

// _calc_tax with the rate of the tax name already looked up.
std::pair<qint64, qint64> calc_tax_at(double amount, double rate, bool zeikomi, const QString& hasu) {
    // Beyond this the yen no longer fit the integer arithmetic below.
    if (!std::isfinite(amount) || std::fabs(amount) > 1e15) amount = 0;
    const qint64 total = qint64(text::round_half_even(amount));
    if (rate == 0 || zeikomi) return {total, 0};
    const qint64 pct = qRound(rate * 100);
    const qint64 num = total * pct;
    const qint64 den = 100 + pct;
    qint64 tax;
    if (hasu == QStringLiteral("ceil")) tax = ceil_div(num, den);
    else if (hasu == QStringLiteral("round")) tax = floor_div(num + den / 2, den);
    else tax = floor_div(num, den);
    return {total, tax};
}

}  // namespace

std::pair<qint64, qint64> _calc_tax(double amount, const QString& name, const QString& keiri, const QString& hasu) {
    return calc_tax_at(amount, _rate_of(name), keiri == QStringLiteral("zeikomi"), hasu);
}

// ---- receipt writer

bool writes_amount(double amount) {
    return std::isfinite(amount) && std::fabs(amount) <= 1e15 && text::round_half_even(amount) > 0;
}

bool receipt_exportable(double amount, const QString& kari_kanjo) {
    const QString k = kari_kanjo.trimmed();
    return writes_amount(std::fabs(amount)) && !k.isEmpty() && k != QString::fromUtf8(KANJO_UNDECIDED);
}

// ---- receipts of two rates

const QString RATE_SPLIT_MISMATCH_TEXT = QString::fromUtf8("税率別の内訳（10%・8%）の合計が金額と一致しません");

namespace {

qint64 yen(double v) { return std::isfinite(v) && std::fabs(v) <= 1e15 ? qint64(text::round_half_even(v)) : 0; }

}  // namespace

ReceiptRates return_rates(const ReceiptRates& r) {
    return {std::fabs(r.amount_10), std::fabs(r.tax_10), std::fabs(r.amount_8), std::fabs(r.tax_8)};
}

RateSplit receipt_rate_split(double amount, const ReceiptRates& given) {
    // A return splits as the receipt it reverses, its parts written either way.
    const ReceiptRates r = amount < 0 ? return_rates(given) : given;
    amount = std::fabs(amount);
    const qint64 a10 = yen(r.amount_10), a8 = yen(r.amount_8);
    if (a10 == 0 || a8 == 0) return RateSplit::Single;
    const qint64 t10 = yen(r.tax_10), t8 = yen(r.tax_8);
    const bool parts_ok = a10 > 0 && a8 > 0 && a10 + a8 == yen(amount);
    const bool taxes_ok = t10 >= 0 && t10 < a10 && t8 >= 0 && t8 < a8;
    return parts_ok && taxes_ok ? RateSplit::Mixed : RateSplit::Mismatch;
}

bool receipt_exportable(double amount, const QString& kari_kanjo, const ReceiptRates& rates) {
    return receipt_exportable(amount, kari_kanjo) && receipt_rate_split(amount, rates) != RateSplit::Mismatch;
}

void number_compound(std::vector<YayoiRow>& rows, const QString& voucher_no) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].flag = i == 0 ? QStringLiteral("2110") : i + 1 == rows.size() ? QStringLiteral("2101")
                                                                              : QStringLiteral("2100");
        rows[i].voucher_no = voucher_no;
        rows[i].type = QStringLiteral("3");
    }
}

std::vector<YayoiRow> rate_rows(const YayoiRow& single, const ReceiptRates& rates,
                                const std::function<QString(bool reduced)>& name_at, const QString& keiri,
                                const QString& hasu) {
    const bool zeikomi = keiri == QStringLiteral("zeikomi");
    auto debit = [&](double part, double printed_tax, bool reduced) {
        YayoiRow r = single;
        r.clear_kasi();
        r.kari_zei = name_at(reduced);
        const auto [total, tax] = _calc_tax(part, r.kari_zei, keiri, hasu);
        r.kari_amount = total;
        // The tax the document prints is the one it may be claimed at.
        r.kari_tax = zeikomi ? 0 : (yen(printed_tax) > 0 ? yen(printed_tax) : std::max<qint64>(tax, 0));
        return r;
    };
    return {debit(rates.amount_10, rates.tax_10, false), debit(rates.amount_8, rates.tax_8, true)};
}

std::vector<YayoiRow> mixed_receipt_rows(const YayoiRow& single, const ReceiptRates& rates, const QString& kari_zei,
                                         bool qualified, const QString& date, const QString& keiri,
                                         const QString& hasu, qint64 id) {
    const std::vector<YayoiRow> debits = rate_rows(
        single, rates, [&](bool reduced) { return shiire_zei_at(kari_zei, reduced, qualified, date, keiri); }, keiri,
        hasu);
    std::vector<YayoiRow> rows{single};
    YayoiRow& credit = rows[0];
    credit.clear_kari();
    credit.kasi_amount = debits[0].kari_amount + debits[1].kari_amount;
    credit.kasi_tax = 0;
    rows.insert(rows.end(), debits.begin(), debits.end());
    number_compound(rows, QString::number(id));
    return rows;
}

namespace {

// The marks of the written receipts. One UPDATE per few hundred ids (bound,
// in id order) instead of one per receipt: SQLite's cost per statement is
// several times its cost per row.
qint64 mark_receipts_exported(sql::Database& con, QList<qint64> ids, const QString& now) {
    std::sort(ids.begin(), ids.end());
    qint64 marked = 0;
    constexpr qsizetype kChunk = 500;
    auto statement = [&](qsizetype n) {
        // Only receipts still unwritten: one another export wrote is not counted.
        // A screen that loaded the receipt before is out of date from here (change_count.h).
        QString sql = QStringLiteral("UPDATE receipt SET status = 'exported', output_flg = 1, updated_at = ?, "
                                     "change_count = COALESCE(change_count, 0) + 1 "
                                     "WHERE COALESCE(output_flg, 0) = 0 AND id IN (");
        sql.reserve(sql.size() + 2 * n + 1);
        for (qsizetype i = 0; i < n; ++i) sql += i ? QStringLiteral(",?") : QStringLiteral("?");
        sql += u')';
        return con.prepare(sql);
    };
    std::optional<sql::Statement> full, last;
    for (qsizetype at = 0; at < ids.size(); at += kChunk) {
        const qsizetype n = std::min(kChunk, ids.size() - at);
        std::optional<sql::Statement>& up = n == kChunk ? full : last;
        if (!up) up = statement(n);
        up->reset();
        up->bind(1, now);
        for (qsizetype i = 0; i < n; ++i) up->bind(int(i) + 2, ids[at + i]);
        up->run();
        marked += con.changes();
    }
    return marked;
}

}  // namespace

YayoiReceiptExporter::YayoiReceiptExporter(const QString& db_path, const SettingsMap* config) : db_path_(db_path) {
    keiri_ = config ? config->str("keiri_type", QStringLiteral("zeikomi")) : QStringLiteral("zeikomi");
    hasu_ = config ? config->str("hasu_type", QStringLiteral("floor")) : QStringLiteral("floor");
    if (keiri_.isEmpty()) keiri_ = QStringLiteral("zeikomi");
    if (hasu_.isEmpty()) hasu_ = QStringLiteral("floor");
}

namespace {

// A receipt's place in the file, ORDER BY receipt_date, id as SQLite orders
// it: NULL first, then numbers, then texts and then blobs byte by byte.
// Sorting these after reading the rows in table order costs a fraction of
// SQLite's sorter, which carries whole rows.
struct Placed {
    int kind = 0;  // 0 NULL, 1 number, 2 text, 3 blob
    double number = 0;
    std::string bytes;
    qint64 id = 0;
    // The row's lines in the scratch bytes, or a warning only (size 0).
    qsizetype at = 0, size = 0;
    bool was_written = false;     // output_flg set when read
    bool split_mismatch = false;  // the warning's reason: the parts per rate

    bool operator<(const Placed& o) const {
        if (kind != o.kind) return kind < o.kind;
        if (kind == 1 && number != o.number) return number < o.number;
        if (kind >= 2 && bytes != o.bytes) return bytes < o.bytes;  // memcmp order
        return id < o.id;
    }
};

Placed place_of(sqlite3_stmt* st, int c_date, qint64 id) {
    Placed p;
    p.id = id;
    switch (sqlite3_column_type(st, c_date)) {
    case SQLITE_NULL: break;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        p.kind = 1;
        p.number = sqlite3_column_double(st, c_date);
        break;
    default: {
        p.kind = sqlite3_column_type(st, c_date) == SQLITE_BLOB ? 3 : 2;
        const char* b = static_cast<const char*>(p.kind == 3 ? sqlite3_column_blob(st, c_date)
                                                             : static_cast<const void*>(sqlite3_column_text(st, c_date)));
        p.bytes.assign(b ? b : "", size_t(sqlite3_column_bytes(st, c_date)));
    }
    }
    return p;
}

// Replaces s by v, reusing s's buffer when it holds it alone: the row is
// filled anew for every receipt without a string made per field.
void set_text(QString& s, QStringView v) {
    if (!s.isDetached()) {
        s = v.toString();
        return;
    }
    s.resize(0);
    s.append(v);
}

}  // namespace

ExportResult YayoiReceiptExporter::export_(const QString& output_path, const std::optional<QList<qint64>>& ids,
                                           bool mark_exported, DateFilter* dates) {
    load_client_zei(db_path_);
    // An exempt client's books are 税込 whatever the configuration says.
    const QString keiri = booked_keiri(keiri_, client_exempt(db_path_));
    // An existing client file only: a wrong path must not create a database.
    sql::Database con = sql::Database::open(db_path_, sql::OpenMode::ReadWrite);

    // The texts read, in this order; then the numbers.
    enum { T_DATE, T_KK, T_KH, T_KZ, T_SK, T_SH, T_SZ, T_T1, T_T2, T_INVOICE, T_COUNT };
    static const char* const cols =
        "receipt_date, kari_kanjo, kari_hojo, kari_zei, kasi_kanjo, kasi_hojo, kasi_zei, tekiyo, tekiyo2, "
        "invoice_no, id, exclude_flg, amount, qualified, amount_10, tax_10, amount_8, tax_8, output_flg";
    enum { C_ID = T_COUNT, C_EXCLUDE, C_AMOUNT, C_QUALIFIED, C_A10, C_T10, C_A8, C_T8, C_OUTPUT };
    QByteArray sql;
    if (ids) {
        if (!ids->isEmpty()) {
            sql = QByteArray("SELECT ") + cols + " FROM receipt WHERE id IN (?";
            for (qsizetype i = 1; i < ids->size(); ++i) sql += ",?";
            sql += ')';
        }
    } else {
        sql = QByteArray("SELECT ") + cols +
              " FROM receipt WHERE status = 'confirmed' AND COALESCE(output_flg, 0) = 0";
    }

    ExportResult res;
    QByteArray bytes;
    QList<qint64> written;
    qint64 unwritten = 0;  // of those written, the ones not marked before
    statement_store::LeftOutReport left_out;
    const auto read = [&](sql::Database& con) {
        if (sql.isEmpty()) return;
        // Room for the whole client in the page cache: the marks below then
        // rewrite pages already read.
        con.exec(QStringLiteral("PRAGMA cache_size = -65536"));
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(con.handle(), sql.constData(), int(sql.size()), &st, nullptr) != SQLITE_OK)
            throw sql::Error(QString::fromUtf8(sqlite3_errmsg(con.handle())));
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(st, sqlite3_finalize);
        if (ids)
            for (qsizetype i = 0; i < ids->size(); ++i) sqlite3_bind_int64(st, int(i) + 1, (*ids)[i]);

        // Receipts repeat their tax names and dates: each name is resolved once.
        struct KariZei {
            QString name;
            double rate;
        };
        QHash<QString, KariZei> zei_cache;
        QHash<QString, QString> date_cache;
        QString zei_key;
        const QString cash = QString::fromUtf8(KANJO_CASH);
        const QString undecided = QString::fromUtf8(KANJO_UNDECIDED);
        const bool zeikomi = keiri == QStringLiteral("zeikomi");
        // Each row's texts are decoded into one buffer kept from row to row.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QVarLengthArray<QChar, 1024> text_buf;
        QStringView text[T_COUNT];
        QVarLengthArray<char16_t, 128> tekiyo_buf;
        YayoiRow r;
        QByteArray scratch;
        std::vector<Placed> placed;
        for (;;) {
            const int rc = sqlite3_step(st);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) throw sql::Error(QString::fromUtf8(sqlite3_errmsg(con.handle())), rc);
            const qint64 id = sqlite3_column_int64(st, C_ID);
            if (sqlite3_column_int64(st, C_EXCLUDE) != 0) {
                ++res.skipped;
                continue;
            }
            // Its place before the texts are read: reading converts values.
            Placed p = place_of(st, T_DATE, id);
            const char* raw[T_COUNT];
            int raw_size[T_COUNT];
            qsizetype need = 0;
            for (int k = 0; k < T_COUNT; ++k) {
                raw[k] = reinterpret_cast<const char*>(sqlite3_column_text(st, k));
                raw_size[k] = raw[k] ? sqlite3_column_bytes(st, k) : 0;
                need += utf8.requiredSpace(raw_size[k]);
            }
            text_buf.resize(need);
            QChar* o = text_buf.data();
            for (int k = 0; k < T_COUNT; ++k) {
                QChar* const begin = o;
                o = utf8.appendToBuffer(o, QByteArrayView(raw[k], raw_size[k]));
                text[k] = QStringView(begin, o - begin);
            }

            const double stored = sqlite3_column_type(st, C_AMOUNT) == SQLITE_NULL ? 0.0 : sqlite3_column_double(st, C_AMOUNT);
            // A negative amount is a return: the expense reversed.
            const bool is_return = stored < 0;
            const double amount = std::fabs(stored);
            const QStringView kari_kanjo = text[T_KK].trimmed();
            // As receipt_exportable.
            if (!writes_amount(amount) || kari_kanjo.isEmpty() || kari_kanjo == undecided) {
                ++res.skipped;
                if (!writes_amount(amount)) left_out.add(statement_store::LeftOut::NotPositive);
                placed.push_back(std::move(p));  // a warning in its place
                continue;
            }
            const ReceiptRates read{sqlite3_column_double(st, C_A10), sqlite3_column_double(st, C_T10),
                                    sqlite3_column_double(st, C_A8), sqlite3_column_double(st, C_T8)};
            const ReceiptRates rates = is_return ? return_rates(read) : read;
            const RateSplit split = receipt_rate_split(amount, rates);
            if (split == RateSplit::Mismatch) {
                ++res.skipped;
                p.split_mismatch = true;
                placed.push_back(std::move(p));
                continue;
            }
            // As _yayoi_date, once per distinct date text.
            const QStringView date = text[T_DATE];
            {
                const QString key = date.toString();
                auto it = date_cache.constFind(key);
                if (it == date_cache.constEnd()) it = date_cache.insert(key, _yayoi_date(key));
                r.date = *it;
            }
            if (r.date.isEmpty()) {
                ++res.skipped;
                left_out.add(statement_store::LeftOut::NoDate);
                continue;
            }
            // Outside the range the export was told: not written, not marked.
            if (dates && !dates->take(r.date)) continue;
            const bool qualified = sqlite3_column_int64(st, C_QUALIFIED) != 0 || !text[T_INVOICE].trimmed().isEmpty();
            set_text(r.kari_kanjo, kari_kanjo);
            set_text(r.kari_hojo, text[T_KH].trimmed());
            // Each side's written name (and its rate), once per name, qualification and date.
            const auto written = [&](QStringView stored) -> const KariZei& {
                zei_key.resize(0);
                zei_key.append(stored).append(QChar(qualified ? u'1' : u'0')).append(QChar(u'\x1f')).append(date);
                auto it = zei_cache.constFind(zei_key);
                if (it == zei_cache.constEnd()) {
                    const QString name =
                        yayoi_zei(stored.toString(), qualified ? Qualification::Qualified : Qualification::NotQualified,
                                  date.toString(), keiri);
                    it = zei_cache.insert(zei_key, {name, _rate_of(name)});
                }
                return *it;
            };
            double rate;
            {
                const KariZei& k = written(text[T_KZ]);
                r.kari_zei = k.name;
                rate = k.rate;
            }
            const auto [total, tax] = calc_tax_at(amount, rate, zeikomi, hasu_);
            r.kari_amount = total;
            r.kari_tax = tax;
            res.total_amount += is_return ? -total : total;
            const QStringView kasi_kanjo = text[T_SK].trimmed();
            if (kasi_kanjo.isEmpty()) r.kasi_kanjo = cash;
            else set_text(r.kasi_kanjo, kasi_kanjo);
            set_text(r.kasi_hojo, text[T_SH].trimmed());
            r.kasi_zei = written(text[T_SZ]).name;
            r.kasi_amount = total;
            r.kasi_tax = 0;
            const QStringView t1 = text[T_T1].trimmed(), t2 = text[T_T2].trimmed();
            // The reading's description already holds the content
            // ("さくら文具店　事務用品" and "事務用品"): it is not said twice.
            if (t1.isEmpty() || t2.isEmpty() || t1.contains(t2)) {
                set_text(r.tekiyo, t1.isEmpty() ? t2 : t1);
            } else {
                tekiyo_buf.clear();
                tekiyo_buf.append(reinterpret_cast<const char16_t*>(t1.utf16()), t1.size());
                tekiyo_buf.append(u'\u3000');
                tekiyo_buf.append(reinterpret_cast<const char16_t*>(t2.utf16()), t2.size());
                set_text(r.tekiyo, QStringView(tekiyo_buf.data(), tekiyo_buf.size()));
            }
            p.was_written = sqlite3_column_int64(st, C_OUTPUT) != 0;
            // A return: the expense and its tax on the credit side, the
            // payment on the debit side, row by row.
            p.at = scratch.size();
            if (split == RateSplit::Mixed && is_taxed_purchase(text[T_KZ].toString())) {
                for (YayoiRow m : mixed_receipt_rows(r, rates, text[T_KZ].toString(), qualified, date.toString(),
                                                     keiri, hasu_, id)) {
                    if (is_return) m.swap_sides();
                    append_yayoi_row(scratch, m);
                }
            } else {
                if (is_return) r.swap_sides();
                append_yayoi_row(scratch, r);
                if (is_return) r.swap_sides();  // the row's buffers serve the next receipt
            }
            p.size = scratch.size() - p.at;
            placed.push_back(std::move(p));
        }
        // The lines and warnings in file order (pointers sorted: cheaper to move).
        std::vector<const Placed*> order;
        order.reserve(placed.size());
        for (const Placed& p : placed) order.push_back(&p);
        std::sort(order.begin(), order.end(), [](const Placed* a, const Placed* b) { return *a < *b; });
        bytes.reserve(scratch.size());
        for (const Placed* q : order) {
            const Placed& p = *q;
            if (p.size == 0) {
                res.warnings << (p.split_mismatch
                                     ? QString::fromUtf8("id=%1: 税率別の内訳（10%・8%）の合計が金額と一致しないためスキップ").arg(p.id)
                                     : QString::fromUtf8("id=%1: 金額または借方科目が未設定でスキップ").arg(p.id));
                continue;
            }
            bytes.append(scratch.constData() + p.at, p.size);
            written << p.id;
            if (!p.was_written) ++unwritten;
        }
    };
    // The receipts are read under the export's claim when it marks them.
    const std::unique_ptr<ExportUnit> unit =
        statement_store::claim_and_read(con, output_path, export_kind::RECEIPT, mark_exported, read);
    res.total_rows = int(written.size());
    res.file_rows = yayoi_rows_in(bytes);
    res.written_ids = written;
    res.warnings << left_out.warnings();
    res.filepath = output_path;

    // Nothing to write: no file, and an earlier one of that name stays as it is.
    if (output_path.isEmpty() || written.isEmpty()) return res;
    if (unit) {
        const QString now = clock().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        unit->commit(bytes, [&](sql::Database& c) {
            check_marked(output_path, mark_receipts_exported(c, written, now), unwritten);
        });
    } else {
        write_yayoi_bytes(output_path, bytes);
    }
    return res;
}

}  // namespace orvane
