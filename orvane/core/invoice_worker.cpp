#include "orvane/core/invoice_worker.h"

#include "orvane/core/ai_context.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/invoice.h"
#include "orvane/core/learning.h"
#include "orvane/core/line_values.h"
#include "orvane/core/usage_meter.h"
#include "orvane/core/workers.h"
#include "orvane/platform/sqlite_db.h"

#include <cmath>
#include <exception>

namespace orvane {

namespace {

// The reader's answer to a request that this program ended itself.
const QString kAbortedText = QStringLiteral("AIへのリクエストを中断しました");

QString text_of(const QVariantMap& m, const char* key) { return m.value(QLatin1String(key)).toString(); }

// Detaches the reader from the control however the run ends.
struct Attached {
    WorkerControl& control;
    Attached(WorkerControl& c, Orvane* r) : control(c) { control.attach(r); }
    ~Attached() { control.attach(nullptr); }
};

}  // namespace

InvoiceAnalyzeWorker::InvoiceAnalyzeWorker(const QString& db_path_, const SettingsMap& settings_,
                                           const QString& kind_, const QList<qint64>& ids,
                                           const AiClientOptions& ai_options, QObject* parent)
    : QObject(parent),
      db_path(db_path_),
      settings(settings_),
      kind(kind_),
      invoice_ids(ids),
      ai_options_(ai_options),
      control_(std::make_shared<WorkerControl>()) {}

void InvoiceAnalyzeWorker::cancel() { control_->cancel(); }

void InvoiceAnalyzeWorker::run() {
    run_reporting([this] { _run(); }, [this](const QString& e) { emit error(e); });
}

void InvoiceAnalyzeWorker::_run() {
    const InvoiceRepository repo(db_path);
    // ReadWrite: a client file that vanished must not come back empty.
    sql::Database con = sql::Database::open(db_path, sql::OpenMode::ReadWrite);
    const int fiscal_year = ClientSettingsRepository(db_path).load().fiscal_year;
    const PromptContext ctx = build_context(con, fiscal_year, &settings);
    const QVariantMap defaults = repo.get_defaults(kind);
    Orvane reader(settings, ai_options_);
    Attached attached(*control_, &reader);

    const bool sales = kind == QLatin1String("sales");
    const QString taishogai = QStringLiteral("対象外");
    const QString default_zei = invoice::default_tax(defaults, kind, ctx.zei, ctx.gyoshu);

    int ok = 0, bad = 0;
    const int total = int(invoice_ids.size());
    for (int i = 0; i < total; ++i) {
        if (control_->cancelled()) break;
        const qint64 id = invoice_ids[i];
        const std::optional<QVariantMap> inv = repo.get(id);
        if (!inv) continue;  // deleted meanwhile
        const int index = i + 1;
        emit progress(index, total, QStringLiteral("請求書を解析中 %1/%2 …").arg(index).arg(total));

        InvoiceExtract ex = reader.analyze_invoice(text_of(*inv, "image_path"), kind, &ctx);
        if (!ex.error.isEmpty()) {
            // A request this program ended itself leaves its invoice to be read again.
            if (control_->cancelled() && ex.error == kAbortedText) break;
            repo.update(id, {{"status", "error"}, {"raw_ai_json", ex.error}});
            ++bad;
            if (control_->cancelled()) break;
            continue;
        }

        QString kari, kari_hojo, kari_zei, kasi, kasi_hojo, kasi_zei;
        bool learned = false;
        bool qualified_by_rule = false;
        if (sales) {
            kari = text_of(defaults, "kari_kanjo");
            kari_hojo = text_of(defaults, "kari_hojo");
            kari_zei = taishogai;
            kasi = text_of(defaults, "kasi_kanjo");
            kasi_hojo = text_of(defaults, "kasi_hojo");
            kasi_zei = default_zei;
        } else {
            kasi = text_of(defaults, "kasi_kanjo");
            kasi_hojo = text_of(defaults, "kasi_hojo");
            kasi_zei = taishogai;
            const std::optional<learning::LearnedRule> rule = learning::lookup(con, ex.partner);
            if (rule && !rule->kari_kanjo.trimmed().isEmpty()) {
                kari = rule->kari_kanjo;
                kari_zei = resolve_zei(rule->kari_zei.isEmpty() ? QStringLiteral("課税仕入") : rule->kari_zei, ctx.zei, ctx.gyoshu);
                learned = true;
                if (!rule->invoice_no.isEmpty() && ex.invoice_no.isEmpty()) ex.invoice_no = rule->invoice_no;
                if (rule->qualified == 1 && ex.invoice_no.isEmpty()) qualified_by_rule = true;
            } else {
                const QString def_kari = text_of(defaults, "kari_kanjo");
                if (def_kari.trimmed().isEmpty() || def_kari == QString::fromUtf8(AI_KANJO)) {
                    kari = ex.kanjo;
                } else {
                    kari = def_kari;
                    kari_hojo = text_of(defaults, "kari_hojo");
                }
                kari_zei = default_zei;
            }
        }

        // A document in another currency keeps its own amount apart: no yen
        // figure is booked until the user enters one. Its parts are not yen either.
        const bool foreign = is_foreign_currency(ex.currency);
        const double foreign_amount = foreign ? ex.amount : 0.0;
        if (foreign) ex.amount = ex.amount_10 = ex.tax_10 = ex.amount_8 = ex.tax_8 = ex.withholding_tax = 0;
        // Only a purchase books a withheld tax (the client withholds it from the fee).
        if (sales) ex.withholding_tax = 0;
        // A credit note prints its parts with or without the minus: kept by their size.
        for (double* v : {&ex.amount_10, &ex.tax_10, &ex.amount_8, &ex.tax_8}) *v = std::fabs(*v);
        const ReceiptRates printed{ex.amount_10, ex.tax_10, ex.amount_8, ex.tax_8};
        // The billed amount read after the withholding: the total is both together.
        ex.amount = invoice::read_total(ex.amount, printed, ex.inv_date, ex.withholding_tax);
        // Learning and the default journal fill the accounts, never the rate:
        // the rate the invoice prints wins.
        QString& taxed_zei = sales ? kasi_zei : kari_zei;
        taxed_zei = zei_at_printed_rate(taxed_zei, ex.amount, printed, ctx.zei);
        const QVariantMap parts{{"amount", ex.amount},
                                {"amount_10", ex.amount_10},
                                {"tax_10", ex.tax_10},
                                {"amount_8", ex.amount_8},
                                {"tax_8", ex.tax_8},
                                {"withholding_tax", ex.withholding_tax},
                                {"currency", ex.currency},
                                {"foreign_amount", foreign_amount},
                                {"inv_date", ex.inv_date},
                                {"rest_tatekae", ex.tatekae > 0 ? 1 : 0}};
        // Parts that do not add up were misread: the user looks first.
        // A credit note (a negative amount) is as complete as an invoice.
        const bool complete = !ex.inv_date.trimmed().isEmpty() && writes_amount(std::fabs(ex.amount)) &&
                              !ex.partner.trimmed().isEmpty() &&
                              !kari.trimmed().isEmpty() && !kasi.trimmed().isEmpty() &&
                              invoice::breakdown_problem(parts, kind).isEmpty();
        const bool qualified = !ex.invoice_no.isEmpty() || qualified_by_rule;
        QVariantMap fields{{"status", complete ? "analyzed" : "unconv"},
                           {"inv_date", ex.inv_date},
                           {"partner", ex.partner},
                           {"content", ex.content},
                           {"invoice_no", ex.invoice_no},
                           {"qualified", qualified ? 1 : 0},
                           {"kari_kanjo", kari},
                           {"kari_hojo", kari_hojo},
                           {"kari_zei", kari_zei},
                           {"kasi_kanjo", kasi},
                           {"kasi_hojo", kasi_hojo},
                           {"kasi_zei", kasi_zei},
                           {"tekiyo", ex.partner},
                           {"learned", learned ? 1 : 0},
                           {"raw_ai_json", ex.raw}};
        fields.insert(parts);
        const bool stored = repo.update(id, fields);
        if (!stored) continue;  // deleted while it was being read
        ++ok;
        try {
            usage_meter::record(QStringLiteral("請求書"), 1);
        } catch (...) {
        }
    }
    con.close();
    emit finished(ok, bad);
}

}  // namespace orvane
