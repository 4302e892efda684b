#include "orvane/core/workers.h"

#include "orvane/core/ai_context.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/kamoku_master.h"
#include "orvane/core/learning.h"
#include "orvane/core/usage_meter.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/sqlite_db.h"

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
