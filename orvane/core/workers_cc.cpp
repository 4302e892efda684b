#include "orvane/core/workers_cc.h"

#include "orvane/core/ai_context.h"
#include "orvane/core/card_account.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/credit_card.h"
#include "orvane/core/kamoku_master.h"
#include "orvane/core/learning.h"
#include "orvane/core/usage_meter.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/sqlite_db.h"

#include <exception>
#include <optional>

namespace orvane {

namespace {

const QString kKazeiShiire = QStringLiteral("課税仕入");

// Detaches the reader from the control however the run ends.
struct AttachedReader {
    WorkerControl& control;
    AttachedReader(WorkerControl& c, Orvane* r) : control(c) { control.attach(r); }
    ~AttachedReader() { control.attach(nullptr); }
};

QVariantMap decide_line(sql::Database& con, const StatementLine& l, const std::optional<CardAccount>& card,
                        const PromptContext& ctx, const SettingsMap& settings) {
    QVariantMap m{{"use_date", l.use_date}, {"payee", l.payee},           {"content", l.content},
                  {"amount", l.amount},     {"kari_kanjo", l.kari_kanjo}, {"kari_hojo", QString()},
                  {"kari_zei", l.kari_zei}, {"tekiyo", l.tekiyo},         {"learned", 0}};
    // A shop's learned account is that of its purchases; its fee lines keep their reading.
    const std::optional<learning::LearnedRule> rule =
        learning::is_card_fee(l.payee, l.content) ? std::nullopt : learning::lookup(con, l.payee);
    if (rule && !rule->kari_kanjo.trimmed().isEmpty()) {
        m["kari_kanjo"] = rule->kari_kanjo;
        // The shop's kind of tax, at the reduced rate where the line reads it
        // (a plain 課税仕入 is the reading's default, no rate read).
        const QString read = l.kari_zei.trimmed();
        if (!rule->kari_zei.trimmed().isEmpty())
            m["kari_zei"] = (is_taxed_purchase(read) || is_taxed_sale(read)) && is_reduced_rate(read)
                                ? zei_at_rate(rule->kari_zei, true, ctx.zei, ctx.gyoshu)
                                : rule->kari_zei;
        m["learned"] = 1;
    } else if (card && apply_card_defaults(m, *card)) {
        // The card's default debit account stands for payees nobody taught yet.
    } else {
        if (card && l.kari_zei.trimmed().isEmpty() && !card->def_kari_zei.trimmed().isEmpty())
            m["kari_zei"] = card->def_kari_zei.trimmed();
        m["kari_kanjo"] = l.kari_kanjo.trimmed().isEmpty() ? QString::fromUtf8(KANJO_UNDECIDED)
                                                           : apply_dining_rule(l.kari_kanjo, l.amount, settings);
    }
    QString zei = m.value("kari_zei").toString().trimmed();
    if (zei.isEmpty()) zei = kKazeiShiire;
    m["kari_zei"] = resolve_zei(zei, ctx.zei, ctx.gyoshu);
    return m;
}

}  // namespace

CcAnalyzeWorker::CcAnalyzeWorker(const QString& db_path_, const SettingsMap& settings_, qint64 statement_id_,
                                 const QStringList& image_paths_, const AiClientOptions& ai_options, QObject* parent)
    : QObject(parent),
      db_path(db_path_),
      settings(settings_),
      statement_id(statement_id_),
      image_paths(image_paths_),
      ai_options_(ai_options),
      control_(std::make_shared<WorkerControl>()) {}

void CcAnalyzeWorker::run() {
    run_reporting([this] { _run(); }, [this](const QString& e) { emit error(e); });
}

void CcAnalyzeWorker::_run() {
    const CcRepository store(db_path);
    // A statement deleted before the run starts is not worth a reading.
    const std::optional<CcStatement> statement = store.get_statement(statement_id);
    if (!statement) {
        emit finished(0, QString(), {});
        return;
    }
    std::optional<CardAccount> card;
    if (statement->card_id != 0) card = CardAccountRepository(db_path).get(statement->card_id);

    QStringList kanjo;
    PromptContext ctx;
    {
        // ReadWrite: a client file that vanished must not come back empty.
        sql::Database con = sql::Database::open(db_path, sql::OpenMode::ReadWrite);
        kanjo = load_kanjo_names(con);
        const int fiscal_year = ClientSettingsRepository(db_path).load().fiscal_year;
        ctx = build_context(con, fiscal_year, &settings);
    }

    StatementExtract ex;
    {
        Orvane reader(settings, ai_options_);
        AttachedReader attached(*control_, &reader);
        ex = reader.analyze_statement(image_paths, kanjo, &ctx);
    }
    if (!ex.error.isEmpty()) {
        emit error(ex.error);
        return;
    }
    // A run stopped part-way (the window closing) would replace the stored
    // lines with part of a reading: it keeps them instead.
    if (control_->cancelled()) {
        emit error(QStringLiteral("AI変換を中断しました"));
        return;
    }

    QList<QVariantMap> lines;
    {
        sql::Database con = sql::Database::open(db_path, sql::OpenMode::ReadWrite);
        for (const StatementLine& l : ex.lines) lines << decide_line(con, l, card, ctx, settings);
    }

    const QString card_name = ex.card_name.trimmed();
    const bool stored = store.replace_lines(statement_id, lines);
    if (stored) {
        QList<std::pair<QString, QVariant>> values{{QStringLiteral("raw_ai_json"), ex.raw.isNull() ? QStringLiteral("") : ex.raw},
                                                   {QStringLiteral("status"), QStringLiteral("analyzed")},
                                                   // The bill as this reading gave it (0: none printed or
                                                   // asked), and no difference accepted for it yet.
                                                   {QStringLiteral("billed_total"), ex.billed_total},
                                                   {QStringLiteral("bill_accepted"), QVariant()}};
        if (!card_name.isEmpty()) values.append({QStringLiteral("card_name"), card_name});
        store.update_statement(statement_id, values);
    }
    // The reading took place either way; record never throws.
    usage_meter::record(QStringLiteral("クレジット"), image_paths.size());
    if (!stored) {
        emit finished(0, QString(), {});
        return;
    }
    emit finished(int(lines.size()), card_name, ex.failed_pages);
}

}  // namespace orvane
