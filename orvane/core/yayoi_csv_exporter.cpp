#include "orvane/core/yayoi_csv_exporter.h"

#include "orvane/core/ai_context.h"
#include "orvane/core/export_unit.h"
#include "orvane/core/statement_store.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/dates.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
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

QByteArray yayoi_line(const QStringList& fields) {
    QString line;
    for (int i = 0; i < fields.size(); ++i) {
        if (i) line += ',';
        QString f = fields[i];
        f.replace('"', QStringLiteral("\"\""));
        line += '"' + f + '"';
    }
    line += QString::fromLatin1(YAYOI_NEWLINE);
    return cp932::encode(line);
}

YayoiWriteError::YayoiWriteError(const QString& p, const QString& e)
    : std::runtime_error(QString::fromUtf8("CSVファイルを書き込めません: %1（%2）").arg(p, e).toStdString()),
      path(p),
      error(e) {}

void write_yayoi_csv(const QString& path, const std::vector<YayoiRow>& rows) {
    QByteArray bytes;
    for (const YayoiRow& r : rows) bytes += yayoi_line(r.fields());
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
    std::vector<YayoiRow> rows;
    QList<qint64> written;
    int left_out = 0;
    if (!sql.isEmpty()) {
        auto st = con.prepare(sql);
        st.bind_all(params);
        while (st.step()) {
            const qint64 id = st.integer("id");
            if (st.integer("exclude_flg") != 0) {
                ++res.skipped;
                continue;
            }
            const double amount = st.is_null("amount") ? 0.0 : st.real("amount");
            if (!receipt_exportable(amount, st.text("kari_kanjo"))) {
                ++res.skipped;
                if (!writes_amount(amount)) ++left_out;
                res.warnings << QString::fromUtf8("id=%1: 金額または借方科目が未設定でスキップ").arg(id);
                continue;
            }
            const QString date = st.text("receipt_date");
            if (_yayoi_date(date).isEmpty()) {
                ++res.skipped;
                ++left_out;
                continue;
            }
            const bool qualified = st.integer("qualified") != 0 || !st.text("invoice_no").trimmed().isEmpty();
            YayoiRow r;
            r.date = _yayoi_date(date);
            r.kari_kanjo = st.text("kari_kanjo").trimmed();
            r.kari_hojo = st.text("kari_hojo").trimmed();
            r.kari_zei = _shiire_zei(st.text("kari_zei"), qualified, date, keiri_);
            const auto [total, tax] = _calc_tax(amount, r.kari_zei, keiri_, hasu_);
            r.kari_amount = total;
            r.kari_tax = tax;
            res.total_amount += total;
            r.kasi_kanjo = st.text("kasi_kanjo").trimmed();
            if (r.kasi_kanjo.isEmpty()) r.kasi_kanjo = QString::fromUtf8("現金");
            r.kasi_hojo = st.text("kasi_hojo").trimmed();
            r.kasi_zei = _zei_yayoi(st.text("kasi_zei"));
            r.kasi_amount = total;
            r.kasi_tax = 0;
            QStringList parts;
            for (const char* c : {"tekiyo", "tekiyo2"}) {
                const QString t = st.text(c).trimmed();
                if (!t.isEmpty()) parts << t;
            }
            r.tekiyo = parts.join(QChar(0x3000));
            rows.push_back(std::move(r));
            written << id;
        }
    }
    res.total_rows = int(rows.size());
    if (left_out > 0) res.warnings << statement_store::left_out_warning(left_out);

    if (mark_exported && !written.isEmpty()) {
        QByteArray bytes;
        for (const YayoiRow& r : rows) bytes += yayoi_line(r.fields());
        const QString now = clock().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        commit_export(con, output_path, bytes, [&](sql::Database& c) {
            auto up = c.prepare(
                QStringLiteral("UPDATE receipt SET status = 'exported', output_flg = 1, updated_at = ? WHERE id = ?"));
            for (qint64 id : written) {
                up.reset();
                up.bind(1, now).bind(2, id);
                up.run();
            }
        });
    } else {
        write_yayoi_csv(output_path, rows);
    }
    res.filepath = output_path;
    con.close();
    return res;
}

}  // namespace orvane
