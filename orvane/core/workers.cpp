#include "orvane/core/workers.h"

#include "orvane/core/ai_context.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/kamoku_master.h"
#include "orvane/core/learning.h"
#include "orvane/core/payroll.h"
#include "orvane/core/payroll_reader.h"
#include "orvane/core/usage_meter.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/pdf_renderer.h"
#include "orvane/platform/sqlite_db.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <exception>

namespace orvane {

void WorkerControl::abort() {
    cancel();
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = true;
    if (reader_) reader_->abort();
}

void WorkerControl::attach(Orvane* reader) {
    std::lock_guard<std::mutex> lock(mutex_);
    reader_ = reader;
    if (reader_ && aborted_) reader_->abort();
}

namespace {

QString now_text() { return clock().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// Detaches the reader from the control however the run ends.
struct Attached {
    WorkerControl& control;
    Attached(WorkerControl& c, Orvane* r) : control(c) { control.attach(r); }
    ~Attached() { control.attach(nullptr); }
};

}  // namespace

AnalyzeWorker::AnalyzeWorker(const QString& db_path_, const SettingsMap& settings_, const QList<qint64>& ids,
                             const AiClientOptions& ai_options, QObject* parent)
    : QObject(parent),
      db_path(db_path_),
      settings(settings_),
      receipt_ids(ids),
      ai_options_(ai_options),
      control_(std::make_shared<WorkerControl>()) {}

void AnalyzeWorker::run() {
    // Nothing may leave the run: a failure ends it with `error`.
    try {
        _run();
    } catch (const sql::Error& e) {
        emit error(e.message());
    } catch (const std::exception& e) {
        emit error(QString::fromUtf8(e.what()));
    } catch (...) {
        emit error(QStringLiteral("不明なエラー"));
    }
}

void AnalyzeWorker::_run() {
    // ReadWrite: a client file that vanished must not come back empty.
    sql::Database con = sql::Database::open(db_path, sql::OpenMode::ReadWrite);
    const QStringList kanjo = load_kanjo_names(con);
    const int fiscal_year = ClientSettingsRepository(db_path).load().fiscal_year;
    const PromptContext ctx = build_context(con, fiscal_year, &settings);
    Orvane reader(settings, ai_options_);
    Attached attached(*control_, &reader);

    int ok = 0, bad = 0;
    const int total = int(receipt_ids.size());
    for (int i = 0; i < total; ++i) {
        if (control_->cancelled()) break;
        const qint64 id = receipt_ids[i];
        const QVariant image =
            con.scalar(QStringLiteral("SELECT image_path FROM receipt WHERE id = ?"), {id});
        if (!image.isValid()) continue;  // deleted meanwhile
        const int pos = i + 1;
        emit progress(pos, total, QStringLiteral("解析中 %1/%2 …").arg(pos).arg(total));

        ReceiptExtract ex = reader.analyze(image.toString(), kanjo, &ctx);
        // A reading cut short by a stop request leaves its receipt as it was.
        if (!ex.error.isEmpty() && control_->cancelled()) break;
        if (!ex.error.isEmpty()) {
            con.execute(QStringLiteral("UPDATE receipt SET status = 'error', raw_ai_json = ?, updated_at = ? WHERE id = ?"),
                        {ex.error, now_text(), id});
            ++bad;
            continue;
        }

        QString kari, zei, tekiyo2;
        bool learned = false;
        const std::optional<learning::LearnedRule> rule = learning::lookup(con, ex.shop_name);
        if (rule && ex.is_receipt) {
            kari = rule->kari_kanjo;
            zei = rule->kari_zei.isEmpty() ? ex.pred_zei : rule->kari_zei;
            tekiyo2 = rule->tekiyo2.isEmpty() ? ex.tekiyo2 : rule->tekiyo2;
            learned = true;
            if (!rule->invoice_no.isEmpty() && ex.invoice_no.isEmpty()) {
                ex.invoice_no = rule->invoice_no;
                ex.qualified = true;
            }
            if (!ex.qualified && rule->qualified == 1) ex.qualified = true;
        } else {
            kari = apply_dining_rule(ex.pred_kanjo, ex.amount, settings);
            zei = ex.pred_zei;
            tekiyo2 = ex.tekiyo2;
        }
        zei = resolve_zei(zei, ctx.zei);
        if (kari.trimmed().isEmpty()) kari = QStringLiteral("未確定");

        QString status;
        if (!ex.is_receipt) status = QStringLiteral("not_receipt");
        else if (ex.receipt_date.trimmed().isEmpty() || ex.amount <= 0 || ex.shop_name.trimmed().isEmpty() ||
                 kari == QStringLiteral("未確定"))
            status = QStringLiteral("unconverted");
        else status = QStringLiteral("analyzed");

        con.execute(QStringLiteral(
                        "UPDATE receipt SET is_receipt = ?, shop_name = ?, receipt_date = ?, amount = ?, tax_amount = ?, "
                        "tax_rate = ?, items = ?, industry = ?, tekiyo = ?, ai_confidence = ?, invoice_no = ?, "
                        "qualified = ?, pred_kanjo = ?, kari_kanjo = ?, kari_zei = ?, tekiyo2 = ?, learned = ?, "
                        "raw_ai_json = ?, status = ?, updated_at = ? WHERE id = ?"),
                    {ex.is_receipt ? 1 : 0, ex.shop_name, ex.receipt_date, ex.amount, ex.tax_amount, ex.tax_rate,
                     ex.items, ex.industry, ex.tekiyo, ex.confidence, ex.invoice_no, ex.qualified ? 1 : 0,
                     ex.pred_kanjo, kari, zei, tekiyo2, learned ? 1 : 0, ex.raw_json, status, now_text(), id});
        ++ok;
        usage_meter::record(QStringLiteral("領収書"), 1);
    }
    con.close();
    emit finished(ok, bad);
}

}  // namespace orvane

// ---- wage ledgers

namespace orvane {

namespace {

QString file_base_name(const QString& name) {
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return name.mid(cut + 1);
}

QByteArray file_sha256(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (!h.addData(&f)) return {};
    return h.result();
}

// Whether the PDF's first page, rendered as the statement pages are, is the
// ledger's first stored page: only then is a PDF found by name the ledger's own.
bool is_source_pdf(const QString& pdf, const QString& first_page) {
    const QByteArray want = file_sha256(first_page);
    if (want.isEmpty()) return false;
    QTemporaryDir tmp;
    if (!tmp.isValid()) return false;
    const QStringList rendered = pdf_renderer().render(pdf, tmp.path(), 180);
    return !rendered.isEmpty() && file_sha256(rendered.first()) == want;
}

// Employees of the ledger's PDF in the fixed layout; none when there is no
// such PDF or it does not hold that layout.
QList<QVariantMap> read_fixed_layout(const SalaryStatement& ledger, const QStringList& pages) {
    try {
        QStringList candidates;
        for (const QString& p : pages)
            if (p.toLower().endsWith(QStringLiteral(".pdf"))) candidates << p;
        const QString src = file_base_name(ledger.src_name);
        if (candidates.isEmpty() && !pages.isEmpty() && !src.isEmpty()) {
            // Pages live in the image folder beside the client database; the
            // PDF taken in from the client's folder sits one level up.
            const QString folder = QFileInfo(QFileInfo(pages.first()).absolutePath()).absolutePath();
            const QString pdf = QDir(folder).filePath(src);
            if (QFileInfo(pdf).isFile() && is_source_pdf(pdf, pages.first())) candidates << pdf;
        }
        for (const QString& c : candidates) {
            try {
                const QList<QVariantMap> employees = parse_chingin_meidate(c);
                if (!employees.isEmpty()) return employees;
            } catch (...) {
            }
        }
    } catch (...) {
    }
    return {};
}

QVariantMap employee_line(const PayrollEmployee& e) {
    return {{"emp_name", e.emp_name},         {"emp_type", e.emp_type},     {"salary", e.salary},
            {"commute", e.commute},           {"social_ins", e.social_ins}, {"income_tax", e.income_tax},
            {"resident_tax", e.resident_tax}, {"net_pay", e.net_pay},       {"cash_pay", e.cash_pay}};
}

}  // namespace

PayrollAnalyzeWorker::PayrollAnalyzeWorker(const QString& db_path_, const SettingsMap& settings_, qint64 sid_,
                                           const QStringList& image_paths_, const AiClientOptions& ai_options,
                                           QObject* parent)
    : QObject(parent),
      db_path(db_path_),
      settings(settings_),
      sid(sid_),
      image_paths(image_paths_),
      ai_options_(ai_options),
      control_(std::make_shared<WorkerControl>()) {}

void PayrollAnalyzeWorker::run() {
    try {
        _run();
    } catch (const sql::Error& e) {
        emit error(e.message());
    } catch (const std::exception& e) {
        emit error(QString::fromUtf8(e.what()));
    } catch (...) {
        emit error(QStringLiteral("不明なエラー"));
    }
}

void PayrollAnalyzeWorker::_run() {
    const SalaryRepository repo(db_path);
    const std::optional<SalaryStatement> ledger = repo.get_statement(sid);
    if (!ledger) {
        emit finished(0, QString());
        return;
    }

    QList<QVariantMap> lines = read_fixed_layout(*ledger, image_paths);
    QString pay_date;
    if (lines.isEmpty()) {
        if (control_->cancelled()) {
            emit finished(0, QString());
            return;
        }
        PromptContext ctx;
        {
            // ReadWrite: a client file that vanished must not come back empty.
            sql::Database con = sql::Database::open(db_path, sql::OpenMode::ReadWrite);
            const int fiscal_year = ClientSettingsRepository(db_path).load().fiscal_year;
            ctx = build_context(con, fiscal_year, &settings);
        }
        Orvane reader(settings, ai_options_);
        PayrollExtract ex;
        {
            Attached attached(*control_, &reader);
            ex = reader.analyze_payroll(image_paths, &ctx);
        }
        if (!ex.error.isEmpty()) {
            emit error(ex.error);
            return;
        }
        for (const PayrollEmployee& e : ex.employees) lines << employee_line(e);
        pay_date = ex.pay_date.trimmed();
        try {
            usage_meter::record(QStringLiteral("給与"), image_paths.size());
        } catch (...) {
        }
    }

    if (!repo.replace_lines(sid, lines)) {
        emit finished(0, QString());
        return;
    }
    if (!pay_date.isEmpty()) repo.update_statement(sid, {{QStringLiteral("pay_date"), pay_date}});
    emit finished(int(lines.size()), pay_date);
}

}  // namespace orvane
