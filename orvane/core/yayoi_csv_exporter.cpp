#include "orvane/core/yayoi_csv_exporter.h"

#include "orvane/core/ai_context.h"
#include "orvane/core/export_period.h"
#include "orvane/core/export_unit.h"
#include "orvane/core/own_transfer.h"
#include "orvane/core/receipt_stages.h"
#include "orvane/core/statement_store.h"
#include "orvane/core/unwritable_names.h"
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

QString& gyoshu_value() {
    static QString g;
    return g;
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

namespace {

// The quoted line of the fields in UTF-16 at o (room for 2 per character,
// 3 per field and CR LF); returns its end.
char16_t* quote_line(char16_t* o, const QStringView* fields, qsizetype n) {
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
    return o;
}

qsizetype quoted_size(const QStringView* fields, qsizetype n) {
    qsizetype most = 2;  // CR LF
    for (qsizetype i = 0; i < n; ++i) most += 2 * fields[i].size() + 3;
    return most;
}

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

// The 25 field texts of a row, the description cut, without a string made
// per field.
struct RowFields {
    explicit RowFields(const YayoiRow& r)
        : tekiyo(text::cut(r.tekiyo, YAYOI_TEKIYO_MAX)),
          f{r.flag,
            r.voucher_no,
            r.kessan,
            r.date,
            r.kari_kanjo,
            r.kari_hojo,
            r.kari_bumon,
            r.kari_zei,
            number_view(r.kari_amount, b[0]),
            number_view(r.kari_tax, b[1]),
            r.kasi_kanjo,
            r.kasi_hojo,
            r.kasi_bumon,
            r.kasi_zei,
            number_view(r.kasi_amount, b[2]),
            number_view(r.kasi_tax, b[3]),
            tekiyo,
            QStringView(),  // R 番号
            QStringView(),  // S 期日
            r.type,
            QStringView(),  // U 生成元
            QStringView(),  // V 仕訳メモ
            u"0",           // W 付箋1
            u"0",           // X 付箋2
            u"no"} {}
    char16_t b[4][24];
    const QString tekiyo;
    const QStringView f[25];
};

}  // namespace

int yayoi_rows_in(const QByteArray& bytes) {
    int rows = 0;
    bool quoted = false;
    for (const char c : bytes) {
        if (c == '"') quoted = !quoted;
        else if (c == '\n' && !quoted) ++rows;
    }
    return rows;
}

qint64 yayoi_debit_total(const QByteArray& bytes) {
    constexpr int kDebitAmount = 8;  // field I
    qint64 total = 0;
    bool quoted = false;
    int field = 0;
    qint64 value = 0;
    bool negative = false;
    auto end_field = [&] {
        if (field == kDebitAmount) total += negative ? -value : value;
        value = 0;
        negative = false;
    };
    for (const char c : bytes) {
        if (c == '"') {
            quoted = !quoted;
        } else if (quoted) {
            if (field != kDebitAmount) continue;
            if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
            else if (c == '-') negative = true;
        } else if (c == ',') {
            end_field();
            ++field;
        } else if (c == '\n') {
            end_field();
            field = 0;
        }
    }
    return total;
}

void append_yayoi_line(QByteArray& out, const QStringView* fields, qsizetype n) {
    // The quoted line in UTF-16 first, then encoded in one call: the byte
    // array is grown once per line, not five times per field.
    QVarLengthArray<char16_t, 1024> line(quoted_size(fields, n));
    const char16_t* end = quote_line(line.data(), fields, n);
    cp932::append_encoded(out, QStringView(line.data(), end - line.data()));
}

QByteArray yayoi_line(const QStringList& fields) {
    std::vector<QStringView> views(fields.cbegin(), fields.cend());
    QByteArray out;
    append_yayoi_line(out, views.data(), qsizetype(views.size()));
    return out;
}

void append_yayoi_row(QByteArray& out, const YayoiRow& r) {
    const RowFields row(r);
    append_yayoi_line(out, row.f, qsizetype(std::size(row.f)));
}

void append_yayoi_text(QString& out, const YayoiRow& r) {
    const RowFields row(r);
    const qsizetype at = out.size();
    out.resize(at + quoted_size(row.f, qsizetype(std::size(row.f))));
    char16_t* begin = reinterpret_cast<char16_t*>(out.data());
    const char16_t* end = quote_line(begin + at, row.f, qsizetype(std::size(row.f)));
    out.resize(end - begin);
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

void set_client_gyoshu(const QString& gyoshu_kubun) {
    QMutexLocker lock(&zei_mutex());
    gyoshu_value() = gyoshu_kubun;
}

QString client_gyoshu() {
    QMutexLocker lock(&zei_mutex());
    return gyoshu_value();
}

QStringList load_client_zei(const QString& db_path) {
    QStringList names;
    QString gyoshu;
    try {
        // Read-only: a wrong path must not leave an empty database behind.
        auto con = sql::Database::open(db_path, sql::OpenMode::ReadOnly);
        auto st = con.prepare("SELECT zei_kubun FROM mst_zei WHERE is_valid = 1 ORDER BY rowid");
        while (st.step()) names << st.text("zei_kubun");
        gyoshu = client_business_category(con);
    } catch (...) {
        names.clear();
    }
    set_client_zei(names);
    set_client_gyoshu(gyoshu);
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

namespace {

// _zei_yayoi with a sale's business category given.
QString zei_yayoi_as(const QString& name, const QString& gyoshu) {
    const QString n = name.trimmed();
    const QStringList list = client_zei();
    if (!list.isEmpty()) {
        try {
            const QString r = resolve_zei(n, list, gyoshu);
            // A coarse name in the client's list (a new client's seeded master)
            // is no Yayoi name: the map below gives the written one. A name
            // resolve_zei made of the list's (a sale without its category) is one.
            const bool coarse = r != taisho() && ZEI_MAP().contains(r);
            if ((list.contains(r) || r != n) && !coarse) return r;
        } catch (...) {
        }
    }
    const auto it = ZEI_MAP().constFind(n);
    if (it != ZEI_MAP().constEnd()) return it.value();
    return n;
}

}  // namespace

QString _zei_yayoi(const QString& name) { return zei_yayoi_as(name, client_gyoshu()); }

// ---- the rates in force

namespace {

// yyyymmdd of a date, 0 when it is none. The forms the writers hold are
// read without a string made; any other goes through the lenient reader.
int date_key(QStringView s) {
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n && s[i].isSpace()) ++i;
    const auto digits = [&](int least, int most, int& v) {
        int k = 0;
        v = 0;
        while (i < n && k < most && s[i] >= u'0' && s[i] <= u'9') {
            v = v * 10 + (s[i].unicode() - u'0');
            ++i;
            ++k;
        }
        return k >= least;
    };
    int y = 0, m = 0, d = 0;
    bool read = false;
    if (digits(4, 4, y)) {
        if (i < n && (s[i] == u'-' || s[i] == u'/' || s[i] == u'.')) {
            const QChar sep = s[i++];
            read = digits(1, 2, m) && i < n && s[i++] == sep && digits(1, 2, d);
        } else {
            read = digits(2, 2, m) && digits(2, 2, d);
        }
        if (read && i < n && s[i] >= u'0' && s[i] <= u'9') read = false;
    }
    if (read) return QDate::isValid(y, m, d) ? y * 10000 + m * 100 + d : 0;
    if (s.trimmed().isEmpty()) return 0;
    const std::optional<QDate> q = normalize_date(s.toString());
    return q ? q->year() * 10000 + q->month() * 100 + q->day() : 0;
}

}  // namespace

TaxEra tax_era(QStringView date) {
    const int k = date_key(date);
    if (k == 0 || k >= 20191001) return TaxEra::Ten;
    return k >= 20140401 ? TaxEra::Eight : TaxEra::Five;
}

int rate_in_force(TaxEra era, bool reduced) {
    switch (era) {
    case TaxEra::Five: return 5;
    case TaxEra::Eight: return 8;
    case TaxEra::Ten: break;
    }
    return reduced ? 8 : 10;
}

int rate_in_force(QStringView date, bool reduced) { return rate_in_force(tax_era(date), reduced); }

bool invoice_system_on(QStringView date) {
    const int k = date_key(date);
    return k == 0 || k >= 20231001;
}

namespace {

// The part of a purchase's input tax deductible without an invoice, by the
// last day of each period of the transitional measure (yyyymmdd). A change
// of the law is one row; after the last row nothing is deductible.
struct TransitionalPeriod {
    int last_day;
    const char* suffix;
};
constexpr TransitionalPeriod kTransitional[] = {
    {20260930, "区分80%"},
    {20280930, "区分70%"},
    {20300930, "区分50%"},
    {20310930, "区分30%"},
};
constexpr int kTransitionalRows = int(std::size(kTransitional));
constexpr const char* kNoDeduction = "区分控不";

QString transitional_suffix(int period) {
    return QString::fromUtf8(period < kTransitionalRows ? kTransitional[period].suffix : kNoDeduction);
}

// The period of a date no reader takes, compared as text with the first
// day of each next period ("2026-10-01"); -1 before the invoice system.
int text_period(const QString& date) {
    QString s = date;
    s.replace('/', '-');
    if (s < QStringLiteral("2023-10-01")) return -1;
    int p = 0;
    for (; p < kTransitionalRows; ++p) {
        const int d = kTransitional[p].last_day;
        const QString next = QDate(d / 10000, d / 100 % 100, d % 100).addDays(1).toString(Qt::ISODate);
        if (s < next) break;
    }
    return p;
}

}  // namespace

int transitional_periods() { return kTransitionalRows + 1; }

int transitional_period(QStringView date) {
    const int k = date_key(date);
    if (k == 0) return 0;
    int p = 0;
    while (p < kTransitionalRows && k > kTransitional[p].last_day) ++p;
    return p;
}

QString transitional_day(int period) {
    // The first day of the period: the day after the row before.
    const int before = period <= 0 ? 20230930 : kTransitional[std::min(period, kTransitionalRows) - 1].last_day;
    const QDate d = QDate(before / 10000, before / 100 % 100, before % 100).addDays(1);
    return d.toString(QStringLiteral("yyyyMMdd"));
}

QString _invoice_suffix(bool qualified, const QString& date) {
    // Before the invoice system every input tax was deductible: no suffix.
    int p = 0;
    if (const auto d = normalize_date(date)) {
        if (*d < QDate(2023, 10, 1)) return QString();
        const int key = d->year() * 10000 + d->month() * 100 + d->day();
        while (p < kTransitionalRows && key > kTransitional[p].last_day) ++p;
    } else {
        p = text_period(date);
        if (p < 0) return QString();
    }
    if (qualified) return QString::fromUtf8("適格");
    return transitional_suffix(p);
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

namespace {

// A sale's name with its calculation part as the books are kept: 込 under
// 税込経理, none under 税抜経理, as purchase names are built. A name without
// one (課税売上10%, the fallback) is left as it is.
QString with_method(QString name, bool zeinuki) {
    const qsizetype at = name.indexOf(QString::fromUtf8("売上"));
    if (at < 0) return name;
    const QString inclusive = QString::fromUtf8("込"), exclusive = QString::fromUtf8("抜");
    for (qsizetype i = at + 2; i < name.size(); ++i) {
        if (name[i] != inclusive[0] && name[i] != exclusive[0]) continue;
        if (zeinuki) name.remove(i, 1);
        else name[i] = inclusive[0];
        break;
    }
    return name;
}

}  // namespace

QString yayoi_zei(const QString& stored, Qualification q, const QString& date, const QString& keiri, bool exempt,
                  std::optional<bool> reduced) {
    const QString n = stored.trimmed();
    const TaxEra era = tax_era(date);
    const bool zeinuki = booked_keiri(keiri, exempt) == QStringLiteral("zeinuki");
    // Before the reduced rate every taxable line was at one rate, named as
    // the product names it: 8% (or 5%) after 込 under 税込経理.
    const QString old_rate = era == TaxEra::Eight ? QStringLiteral("8%") : QStringLiteral("5%");
    if (!is_taxed_purchase(n)) {
        if (!is_taxed_sale(n)) return _zei_yayoi(n);
        if (era != TaxEra::Ten)
            return QString::fromUtf8("課税売上") + (zeinuki ? QString() : QString::fromUtf8("込")) + old_rate;
        // A row of one rate keeps the business category the stored name carries.
        const int own = sale_category(n);
        const QString gyoshu = own > 0 ? QString::fromUtf8("第%1種").arg(own) : client_gyoshu();
        const QString name = reduced ? zei_yayoi_as(*reduced ? QString::fromUtf8("課税売上8") : QString::fromUtf8("課税売上"), gyoshu)
                                     : zei_yayoi_as(n, gyoshu);
        return with_method(name, zeinuki);
    }
    // The kind of purchase stays: one for taxed sales, common, or non-taxed sales.
    QString out = n.contains(QString::fromUtf8("共対")) || n.contains(QString::fromUtf8("共通"))
                      ? QString::fromUtf8("共対仕入")
                  : n.contains(QString::fromUtf8("非対")) ? QString::fromUtf8("非対仕入")
                                                          : QString::fromUtf8("課対仕入");
    if (!zeinuki) out += QString::fromUtf8("込");
    if (era != TaxEra::Ten) out += old_rate;
    else out += reduced.value_or(is_reduced_rate(n)) ? QString::fromUtf8("軽減8%") : QStringLiteral("10%");
    // Before the invoice system every input tax was deductible: no suffix.
    if (!invoice_system_on(date)) return out;
    // A line whose document is not known keeps the suffix chosen for it; a
    // transitional one says only that the seller is unregistered, and the
    // line's date gives its part.
    if (q == Qualification::Unknown) {
        const QString kept = invoice_suffix_of(n);
        if (!kept.startsWith(QString::fromUtf8("区分")) || date_key(date) == 0) return out + kept;
        return out + _invoice_suffix(false, date);
    }
    // Deducted in full without an invoice: no transitional suffix.
    if (q == Qualification::Exempt) return out;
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
    // The rate before 2014-04-01 (区分50% holds no "5%").
    if (name.contains(QStringLiteral("5%"))) return 0.05;
    return 0;
}

std::pair<qint64, qint64> calc_tax_at(double amount, double rate, bool zeikomi, const QString& hasu) {
    // Beyond this the yen no longer fit the integer arithmetic below.
    if (!std::isfinite(amount) || std::fabs(amount) > 1e15) amount = 0;
    // A whole amount (every package line's) needs no rounding.
    const qint64 total = amount == std::trunc(amount) ? qint64(amount) : qint64(text::round_half_even(amount));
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

// ---- the rates a document prints

const QString RATE_SPLIT_MISMATCH_TEXT = QString::fromUtf8("税率別の内訳（10%・8%）の合計が金額と一致しません");
const QString RATE_PARTS_EXCEED_TEXT = QString::fromUtf8("税率別の内訳（10%・8%）の合計が金額を超えています");

namespace {

qint64 yen(double v) { return std::isfinite(v) && std::fabs(v) <= 1e15 ? qint64(text::round_half_even(v)) : 0; }

QString comma(qint64 v) { return v == 0 ? QStringLiteral("0") : text::yen(double(v)); }

// The tax a tax-inclusive part holds at pct, by the rounding rule.
qint64 tax_in(qint64 part, int pct, const QString& hasu) { return calc_tax_at(double(part), pct / 100.0, false, hasu).second; }

}  // namespace

ReceiptRates return_rates(const ReceiptRates& r) {
    return {std::fabs(r.amount_10), std::fabs(r.tax_10), std::fabs(r.amount_8), std::fabs(r.tax_8)};
}

DocumentRates document_rates(double total, const ReceiptRates& printed, bool taxed, bool reduced, QStringView date,
                             bool zeikomi, const QString& hasu, bool rest_outside) {
    DocumentRates d;
    d.total = std::llabs(yen(total));
    const TaxEra era = tax_era(date);
    // Each part by its size: a return or credit note prints them either way.
    struct Printed {
        bool reduced;
        qint64 amount, tax;
    } given[2];
    int n = 0;
    const qint64 a10 = std::llabs(yen(printed.amount_10)), a8 = std::llabs(yen(printed.amount_8));
    if (a10 > 0) given[n++] = {false, a10, std::llabs(yen(printed.tax_10))};
    if (a8 > 0) given[n++] = {true, a8, std::llabs(yen(printed.tax_8))};
    const qint64 sum = a10 + a8;
    if (n > 0) {
        if (sum > d.total) d.problem = rest_outside ? RATE_PARTS_EXCEED_TEXT : RATE_SPLIT_MISMATCH_TEXT;
        else if (sum < d.total && !rest_outside) d.problem = RATE_SPLIT_MISMATCH_TEXT;
    }
    // A printed tax its part cannot hold was misread.
    for (int i = 0; i < n && d.problem.isEmpty(); ++i) {
        const Printed& p = given[i];
        if (p.tax == 0) continue;
        const int pct = rate_in_force(era, p.reduced);
        const qint64 low = calc_tax_at(double(p.amount), pct / 100.0, false, QStringLiteral("floor")).second;
        const qint64 high = calc_tax_at(double(p.amount), pct / 100.0, false, QStringLiteral("ceil")).second;
        if (p.tax >= low && p.tax <= high) continue;
        d.problem = QString::fromUtf8("%1%対象 %2円の消費税 %3円が合いません（%2円に含まれる消費税は%4円）")
                        .arg(p.reduced ? 8 : 10)
                        .arg(comma(p.amount), comma(p.tax),
                             low == high ? comma(low) : comma(low) + QString::fromUtf8("〜") + comma(high));
    }
    if (!d.problem.isEmpty()) return d;
    if (!taxed) {
        // Outside tax, whatever it prints: one row of the whole.
        d.part[0].amount = d.total;
        d.parts = 1;
        return d;
    }
    if (n == 0) {
        RatePart& p = d.part[0];
        p.reduced = reduced;
        p.pct = rate_in_force(era, reduced);
        p.amount = d.total;
        p.tax = zeikomi ? 0 : std::max<qint64>(tax_in(p.amount, p.pct, hasu), 0);
        d.parts = 1;
        return d;
    }
    d.printed = true;
    for (int i = 0; i < n; ++i) {
        RatePart& p = d.part[i];
        p.reduced = given[i].reduced;
        p.pct = rate_in_force(era, p.reduced);
        p.amount = given[i].amount;
        // The tax the document prints is the one it may be claimed at.
        p.tax = zeikomi ? 0 : given[i].tax > 0 ? given[i].tax : std::max<qint64>(tax_in(p.amount, p.pct, hasu), 0);
    }
    d.parts = n;
    d.rest = d.total - sum;
    return d;
}

QString zei_at_printed_rate(const QString& zei, double amount, const ReceiptRates& printed,
                            const QStringList& client_zei, const QString& gyoshu) {
    const bool purchase = is_taxed_purchase(zei), sale = is_taxed_sale(zei);
    if (!purchase && !sale) return zei;
    const DocumentRates d = document_rates(amount, printed, true, false, {}, true, QStringLiteral("floor"), true);
    if (!d.problem.isEmpty() || !d.printed || d.parts != 1 || d.part[0].reduced == is_reduced_rate(zei)) return zei;
    return zei_at_rate(zei, d.part[0].reduced, client_zei, gyoshu);
}

QString zei_at_rate(const QString& zei, bool reduced, const QStringList& client_zei, const QString& gyoshu) {
    const bool purchase = is_taxed_purchase(zei), sale = is_taxed_sale(zei);
    if ((!purchase && !sale) || is_reduced_rate(zei) == reduced) return zei;
    const QString coarse = purchase ? (reduced ? QString::fromUtf8("課税仕入8") : QString::fromUtf8("課税仕入"))
                                    : (reduced ? QString::fromUtf8("課税売上8") : QString::fromUtf8("課税売上"));
    // A sale keeps the business category its name carries.
    const int own = sale_category(zei);
    return resolve_zei(coarse, client_zei, own > 0 ? QString::fromUtf8("第%1種").arg(own) : gyoshu);
}

QString receipt_rates_problem(double amount, const ReceiptRates& rates, QStringView date) {
    return document_rates(amount, rates, true, false, date, true, QStringLiteral("floor")).problem;
}

RateSplit receipt_rate_split(double amount, const ReceiptRates& rates, QStringView date) {
    const DocumentRates d = document_rates(amount, rates, true, false, date, true, QStringLiteral("floor"));
    if (!d.problem.isEmpty()) return RateSplit::Mismatch;
    return d.parts == 2 ? RateSplit::Mixed : RateSplit::Single;
}

bool receipt_exportable(double amount, const QString& kari_kanjo, const ReceiptRates& rates, QStringView date) {
    return receipt_exportable(amount, kari_kanjo) && receipt_rates_problem(amount, rates, date).isEmpty();
}

void reverse_entry(YayoiRow& row) { row.swap_sides(); }

void reverse_entry(std::vector<YayoiRow>& rows) {
    for (YayoiRow& r : rows) reverse_entry(r);
}

void number_compound(std::vector<YayoiRow>& rows, const QString& voucher_no) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].flag = i == 0 ? QStringLiteral("2110") : i + 1 == rows.size() ? QStringLiteral("2101")
                                                                              : QStringLiteral("2100");
        rows[i].voucher_no = voucher_no;
        rows[i].type = QStringLiteral("3");
    }
}

std::vector<YayoiRow> rate_rows(const YayoiRow& single, const DocumentRates& d,
                                const std::function<QString(std::optional<bool> reduced)>& name_at) {
    std::vector<YayoiRow> rows;
    for (int i = 0; i < d.parts; ++i) {
        YayoiRow r = single;
        r.clear_kasi();
        r.kari_zei = name_at(d.printed ? std::optional<bool>(d.part[i].reduced) : std::nullopt);
        r.kari_amount = d.part[i].amount;
        r.kari_tax = d.part[i].tax;
        rows.push_back(std::move(r));
    }
    return rows;
}

std::vector<YayoiRow> mixed_receipt_rows(const YayoiRow& single, const DocumentRates& d,
                                         const std::function<QString(std::optional<bool> reduced)>& name_at, qint64 id) {
    const std::vector<YayoiRow> debits = rate_rows(single, d, name_at);
    std::vector<YayoiRow> rows{single};
    YayoiRow& credit = rows[0];
    credit.clear_kari();
    credit.kasi_amount = 0;
    for (const YayoiRow& r : debits) credit.kasi_amount += r.kari_amount;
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

ExportResult YayoiReceiptExporter::export_(const QString& output_path, const std::optional<QList<qint64>>& ids,
                                           bool mark_exported, DateFilter* dates, bool without_file) {
    using namespace receipt_stages;
    load_client_zei(db_path_);
    // An exempt client's books are 税込 whatever the configuration says.
    const QString keiri = booked_keiri(keiri_, client_exempt(db_path_));
    // An existing client file only: a wrong path must not create a database.
    // Used by this thread alone: SQLite leaves out its locks around every call.
    sql::Database con = sql::Database::open(db_path_, sql::OpenMode::ReadWrite, true, true);

    ExportResult res;
    ReceiptTally tally;
    ReceiptFile::Result file;
    UnwritableNames names;
    std::optional<MasterCheck> master;
    std::optional<own_transfer::TransferFinder> finder;
    QList<qint64> kept;  // slips of transfers written already
    const auto read = [&](sql::Database& c) {
        finder.emplace(c);
        master.emplace(c);
        ReceiptReader reader(c, ids);
        ReceiptBuilder builder(tally);
        ReceiptTaxNamer namer(keiri, hasu_);
        ReceiptFile out;
        ReadReceipt r;
        ReceiptEntry e;
        while (reader.next(r)) {
            const Verdict v = builder.build(r, e);
            if (v == Verdict::NotWritable || v == Verdict::RateMismatch) out.warn(r, v, e.problem);
            if (v != Verdict::Write) continue;
            // Outside the range the export was told: not written, not marked.
            if (dates && !dates->take(e.row.date)) continue;
            const qint64 amount = namer.name(e);
            // The accounting product refuses an account its master lacks: held back, named.
            if (const QString lacking = e.rate_rows.empty() ? master->missing(e.row) : master->missing(e.rate_rows);
                !lacking.isEmpty()) {
                ++tally.skipped;
                out.warn(r, Verdict::NotInMaster, lacking + QString::fromUtf8("は勘定科目にありません"));
                continue;
            }
            // A slip between two own accounts (of no statement) whose movement a
            // statement wrote; one written again by choice is written as asked.
            if (finder->active() && !r.was_written && e.rate_rows.empty()) {
                const auto m = finder->movement(e.row.date, double(e.row.kari_amount), {e.row.kari_kanjo, e.row.kari_hojo},
                                                {e.row.kasi_kanjo, e.row.kasi_hojo}, own_transfer::Side::None);
                if (m && finder->other_side_written(*m)) {
                    kept << r.id;
                    continue;
                }
                if (m) finder->record(*m);
            }
            res.total_amount += amount;
            // The rows of one receipt carry its names: the first one tells.
            if (!UnwritableNames::writable(e.row)) {
                const QString entry = QStringLiteral("id=%1").arg(e.id);
                if (e.rate_rows.empty()) names.check(e.row, entry);
                for (const YayoiRow& m : e.rate_rows) names.check(m, entry);
            }
            const QString entry = QStringLiteral("id=%1").arg(e.id);
            if (e.rate_rows.empty()) master->check_sub_accounts(e.row, entry);
            for (const YayoiRow& m : e.rate_rows) master->check_sub_accounts(m, entry);
            out.add(r, e);
        }
        file = out.finish();
    };
    // The receipts are read under the export's claim when it marks them.
    const std::unique_ptr<ExportUnit> unit =
        statement_store::claim_and_read(con, output_path, export_kind::RECEIPT, mark_exported, read, without_file);
    res.skipped = tally.skipped;
    res.transfers = int(kept.size());
    res.total_rows = int(file.written.size());
    res.file_rows = yayoi_rows_in(file.bytes);
    res.total_amount = yayoi_debit_total(file.bytes);
    res.written_ids = file.written;
    res.warnings = names.warnings() + file.warnings + tally.left_out.warnings();
    if (master) res.warnings += master->warnings();
    res.filepath = output_path;

    const QString now = clock().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The slips kept leave with the receipts written, the movements recorded.
    const auto mark = [&](sql::Database& c) {
        check_marked(output_path, mark_receipts_exported(c, file.written + kept, now), file.unwritten + kept.size());
        finder->store(c);
    };
    // Nothing to write: no file, and an earlier one of that name stays as it
    // is; slips kept alone are marked without one.
    if (file.written.isEmpty()) {
        if (unit && !kept.isEmpty()) unit->commit_marks(mark);
        return res;
    }
    if (output_path.isEmpty()) return res;
    if (unit) {
        unit->commit(file.bytes, mark);
    } else {
        write_yayoi_bytes(output_path, file.bytes);
    }
    return res;
}

}  // namespace orvane
