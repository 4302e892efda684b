#include "orvane/core/yayoi_csv_exporter.h"

#include "orvane/core/ai_context.h"
#include "orvane/core/export_unit.h"
#include "orvane/core/statement_store.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/dates.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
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
        {"対象外", "対象外"},         {"課税仕入", "課税仕入10%"}, {"課税仕入8", "課税仕入8%"},
        {"課税仕入軽", "課税仕入8%(軽)"}, {"非課仕入", "非課仕入"},     {"課税売上", "課税売上10%"},
        {"課税売上8", "課税売上8%"},   {"課税売上軽", "課税売上8%(軽)"}, {"非課売上", "非課売上"},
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
    for (qsizetype i = 0; i < n; ++i) {
        if (i) out += ',';
        out += '"';
        cp932::append_encoded(out, fields[i], true);
        out += '"';
    }
    out += YAYOI_NEWLINE;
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
    : std::runtime_error(QString::fromUtf8("CSVファイルを書き込めません: %1（%2）").arg(p, e).toStdString()),
      path(p),
      error(e) {}

void write_yayoi_csv(const QString& path, const std::vector<YayoiRow>& rows) {
    QByteArray bytes;
    for (const YayoiRow& r : rows) append_yayoi_row(bytes, r);
    write_yayoi_bytes(path, bytes);
}

void write_yayoi_bytes(const QString& path, const QByteArray& bytes) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw YayoiWriteError(path, f.errorString());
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
    QString s = text.trimmed();
    s.replace('-', '/');
    return s;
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
    if (qualified) return QString::fromUtf8("適格");
    const QString none = QString::fromUtf8("区分控不");
    const QString half = QString::fromUtf8("区分50%");
    const QString most = QString::fromUtf8("区分80%");
    if (const auto d = normalize_date(date)) {
        if (*d >= QDate(2029, 10, 1)) return none;
        if (*d >= QDate(2026, 10, 1)) return half;
        return most;
    }
    // Not a date we can read: compared as text.
    QString s = date;
    s.replace('/', '-');
    if (s >= QStringLiteral("2029-10-01")) return none;
    if (s >= QStringLiteral("2026-10-01")) return half;
    return most;
}

QString _shiire_zei(const QString& name, bool qualified, const QString& date, const QString& keiri) {
    const QString n = name.trimmed();
    if (!n.contains(QString::fromUtf8("仕入")) || n.contains(QString::fromUtf8("非課")) || n.contains(taisho()) ||
        n.contains(QString::fromUtf8("不課税")) || n.contains(QString::fromUtf8("売上")))
        return _zei_yayoi(n);
    QString out = QString::fromUtf8("課対仕入");
    if (keiri != QStringLiteral("zeinuki")) out += QString::fromUtf8("込");
    out += is_reduced_rate(n) ? QString::fromUtf8("軽減8%") : QStringLiteral("10%");
    return out + _invoice_suffix(qualified, date);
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

std::pair<qint64, qint64> _calc_tax(double amount, const QString& name, const QString& keiri, const QString& hasu) {
    // Beyond this the yen no longer fit the integer arithmetic below.
    if (!std::isfinite(amount) || std::fabs(amount) > 1e15) amount = 0;
    const qint64 total = qint64(text::round_half_even(amount));
    const double rate = _rate_of(name);
    if (rate == 0 || keiri == QStringLiteral("zeikomi")) return {total, 0};
    const qint64 pct = qRound(rate * 100);
    const qint64 num = total * pct;
    const qint64 den = 100 + pct;
    qint64 tax;
    if (hasu == QStringLiteral("ceil")) tax = ceil_div(num, den);
    else if (hasu == QStringLiteral("round")) tax = floor_div(num + den / 2, den);
    else tax = floor_div(num, den);
    return {total, tax};
}

// ---- receipt writer

bool writes_amount(double amount) {
    return std::isfinite(amount) && std::fabs(amount) <= 1e15 && text::round_half_even(amount) > 0;
}

bool receipt_exportable(double amount, const QString& kari_kanjo) {
    const QString k = kari_kanjo.trimmed();
    return writes_amount(amount) && !k.isEmpty() && k != QString::fromUtf8(KANJO_UNDECIDED);
}

namespace {

// The marks of the written receipts. One UPDATE per few hundred ids (bound,
// in id order) instead of one per receipt: SQLite's cost per statement is
// several times its cost per row.
void mark_receipts_exported(sql::Database& con, QList<qint64> ids, const QString& now) {
    std::sort(ids.begin(), ids.end());
    constexpr qsizetype kChunk = 500;
    auto statement = [&](qsizetype n) {
        QString sql = QStringLiteral("UPDATE receipt SET status = 'exported', output_flg = 1, updated_at = ? WHERE id IN (");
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
    }
}

}  // namespace

YayoiReceiptExporter::YayoiReceiptExporter(const QString& db_path, const SettingsMap* config) : db_path_(db_path) {
    keiri_ = config ? config->str("keiri_type", QStringLiteral("zeikomi")) : QStringLiteral("zeikomi");
    hasu_ = config ? config->str("hasu_type", QStringLiteral("floor")) : QStringLiteral("floor");
    if (keiri_.isEmpty()) keiri_ = QStringLiteral("zeikomi");
    if (hasu_.isEmpty()) hasu_ = QStringLiteral("floor");
}

ExportResult YayoiReceiptExporter::export_(const QString& output_path, const std::optional<QList<qint64>>& ids,
                                           bool mark_exported) {
    load_client_zei(db_path_);
    // An existing client file only: a wrong path must not create a database.
    sql::Database con = sql::Database::open(db_path_, sql::OpenMode::ReadWrite);

    static const QString cols = QStringLiteral(
        "id, exclude_flg, receipt_date, amount, kari_kanjo, kari_hojo, kari_zei, kasi_kanjo, kasi_hojo, "
        "kasi_zei, tekiyo, tekiyo2, invoice_no, qualified");
    QString sql;
    QVariantList params;
    if (ids) {
        if (ids->isEmpty()) {
            sql.clear();
        } else {
            QStringList marks;
            for (qint64 id : *ids) {
                marks << QStringLiteral("?");
                params << id;
            }
            sql = QStringLiteral("SELECT %1 FROM receipt WHERE id IN (%2) ORDER BY receipt_date, id")
                      .arg(cols, marks.join(','));
        }
    } else {
        sql = QStringLiteral(
                  "SELECT %1 FROM receipt WHERE status = 'confirmed' AND COALESCE(output_flg, 0) = 0 "
                  "ORDER BY receipt_date, id")
                  .arg(cols);
    }

    ExportResult res;
    QByteArray bytes;
    QList<qint64> written;
    int left_out = 0;
    if (!sql.isEmpty()) {
        // Room for the whole client in the page cache: the marks below then
        // rewrite pages already read.
        con.exec(QStringLiteral("PRAGMA cache_size = -65536"));
        auto st = con.prepare(sql);
        st.bind_all(params);
        // Column positions once, not a name search per field and row.
        const int c_id = st.column_index("id"), c_exclude = st.column_index("exclude_flg"),
                  c_date = st.column_index("receipt_date"), c_amount = st.column_index("amount"),
                  c_kk = st.column_index("kari_kanjo"), c_kh = st.column_index("kari_hojo"),
                  c_kz = st.column_index("kari_zei"), c_sk = st.column_index("kasi_kanjo"),
                  c_sh = st.column_index("kasi_hojo"), c_sz = st.column_index("kasi_zei"),
                  c_t1 = st.column_index("tekiyo"), c_t2 = st.column_index("tekiyo2"),
                  c_invoice = st.column_index("invoice_no"), c_qualified = st.column_index("qualified");
        // Receipts repeat their tax names and dates: each name is resolved once.
        QHash<QString, QString> kari_zei_cache, kasi_zei_cache;
        const QString cash = QString::fromUtf8("現金");
        const QChar ideographic_space(0x3000);
        while (st.step()) {
            const qint64 id = st.integer(c_id);
            if (st.integer(c_exclude) != 0) {
                ++res.skipped;
                continue;
            }
            const double amount = st.is_null(c_amount) ? 0.0 : st.real(c_amount);
            if (!receipt_exportable(amount, st.text(c_kk))) {
                ++res.skipped;
                if (!writes_amount(amount)) ++left_out;
                res.warnings << QString::fromUtf8("id=%1: 金額または借方科目が未設定でスキップ").arg(id);
                continue;
            }
            const QString date = st.text(c_date);
            if (_yayoi_date(date).isEmpty()) {
                ++res.skipped;
                ++left_out;
                continue;
            }
            const bool qualified = st.integer(c_qualified) != 0 || !st.text(c_invoice).trimmed().isEmpty();
            YayoiRow r;
            r.date = _yayoi_date(date);
            r.kari_kanjo = st.text(c_kk).trimmed();
            r.kari_hojo = st.text(c_kh).trimmed();
            {
                const QString name = st.text(c_kz);
                const QString key = name + QChar(qualified ? u'1' : u'0') + u'\x1f' + date;
                auto it = kari_zei_cache.constFind(key);
                if (it == kari_zei_cache.constEnd())
                    it = kari_zei_cache.insert(key, _shiire_zei(name, qualified, date, keiri_));
                r.kari_zei = *it;
            }
            const auto [total, tax] = _calc_tax(amount, r.kari_zei, keiri_, hasu_);
            r.kari_amount = total;
            r.kari_tax = tax;
            res.total_amount += total;
            r.kasi_kanjo = st.text(c_sk).trimmed();
            if (r.kasi_kanjo.isEmpty()) r.kasi_kanjo = cash;
            r.kasi_hojo = st.text(c_sh).trimmed();
            {
                const QString name = st.text(c_sz);
                auto it = kasi_zei_cache.constFind(name);
                if (it == kasi_zei_cache.constEnd()) it = kasi_zei_cache.insert(name, _zei_yayoi(name));
                r.kasi_zei = *it;
            }
            r.kasi_amount = total;
            r.kasi_tax = 0;
            const QString t1 = st.text(c_t1).trimmed(), t2 = st.text(c_t2).trimmed();
            r.tekiyo = t1.isEmpty() ? t2 : t2.isEmpty() ? t1 : t1 + ideographic_space + t2;
            append_yayoi_row(bytes, r);
            written << id;
        }
    }
    res.total_rows = int(written.size());
    if (left_out > 0) res.warnings << statement_store::left_out_warning(left_out);

    if (mark_exported && !written.isEmpty()) {
        const QString now = clock().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        commit_export(con, output_path, bytes, [&](sql::Database& c) { mark_receipts_exported(c, written, now); });
    } else {
        write_yayoi_bytes(output_path, bytes);
    }
    res.filepath = output_path;
    con.close();
    return res;
}

}  // namespace orvane
