#include "orvane/core/workers.h"

#include "orvane/core/ai_context.h"
#include "orvane/core/bank_account.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/kamoku_master.h"
#include "orvane/core/learning.h"
#include "orvane/core/line_values.h"
#include "orvane/core/passbook.h"
#include "orvane/core/payroll.h"
#include "orvane/core/payroll_reader.h"
#include "orvane/core/usage_meter.h"
#include "orvane/core/wareki.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/dates.h"
#include "orvane/platform/json_util.h"
#include "orvane/platform/pdf_renderer.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"

#include <algorithm>
#include <cmath>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <exception>
#include <set>
#include <stdexcept>
#include <vector>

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
    run_reporting([this] { _run(); }, [this](const QString& e) { emit error(e); });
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
        sql::Statement now = con.prepare(
            QStringLiteral("SELECT image_path, status, COALESCE(change_count, 0) FROM receipt WHERE id = ?"));
        now.bind(1, id);
        if (!now.step()) continue;  // deleted meanwhile
        const QString image = now.text(0);
        const QString was = now.text(1);
        const qint64 loaded = now.integer(2);
        now.reset();
        if (was != QLatin1String("scanned") && was != QLatin1String("error")) {
            emit read_elsewhere(id);
            continue;
        }
        const int pos = i + 1;
        emit progress(pos, total, QStringLiteral("解析中 %1/%2 …").arg(pos).arg(total));

        ReceiptExtract ex = reader.analyze(image, kanjo, &ctx);
        // Only a request the program aborted itself leaves its receipt as it was;
        // a failure reply that arrives after 中止 is still an error of that receipt.
        if (ex.error == QString::fromUtf8(AI_ABORTED_TEXT)) break;
        // Written only over the row as its reading found it.
        const QString unchanged = QStringLiteral(" WHERE id = ? AND COALESCE(change_count, 0) = ?");
        if (!ex.error.isEmpty()) {
            if (con.execute(QStringLiteral("UPDATE receipt SET status = 'error', raw_ai_json = ?, updated_at = ?, "
                                           "change_count = COALESCE(change_count, 0) + 1") +
                                unchanged,
                            {ex.error, now_text(), id, loaded}) == 0) {
                emit read_elsewhere(id);
                continue;
            }
            emit reading_failed(id, ex.error);
            ++bad;
            continue;
        }

        // A page with no shop, no date and no amount read (a blank page) holds no receipt.
        const bool found_nothing = ex.shop_name.trimmed().isEmpty() && ex.receipt_date.trimmed().isEmpty() &&
                                   ex.amount <= 0;
        if (found_nothing) ex.is_receipt = false;

        QString kari, zei, tekiyo2;
        bool learned = false;
        const std::optional<learning::LearnedRule> rule = learning::lookup(con, ex.shop_name);
        if (rule && ex.is_receipt) {
            kari = rule->kari_kanjo;
            zei = rule->kari_zei.isEmpty() ? ex.pred_zei : rule->kari_zei;
            // The shop's kind of tax, at the rate this receipt reads.
            if (ex.read_reduced) zei = zei_at_rate(zei, *ex.read_reduced, ctx.zei, ctx.gyoshu);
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
        if (kari.trimmed().isEmpty()) kari = QStringLiteral("未確定");

        // A receipt in another currency keeps its own amount apart and waits,
        // unconverted, for the yen amount the user enters.
        const double foreign_amount = is_foreign_currency(ex.currency) ? ex.amount : 0.0;
        if (is_foreign_currency(ex.currency))
            ex.amount = ex.tax_amount = ex.amount_10 = ex.tax_10 = ex.amount_8 = ex.tax_8 = 0;
        const ReceiptRates rates{ex.amount_10, ex.tax_10, ex.amount_8, ex.tax_8};
        // Learning fills the account, never the rate: the rate the receipt prints wins.
        zei = zei_at_printed_rate(resolve_zei(zei, ctx.zei, ctx.gyoshu), ex.amount, rates, ctx.zei, ctx.gyoshu);
        // Parts per rate or printed taxes that do not add up were misread: the user looks first.
        QString status;
        if (!ex.is_receipt) status = QStringLiteral("not_receipt");
        else if (ex.receipt_date.trimmed().isEmpty() || ex.amount <= 0 || ex.shop_name.trimmed().isEmpty() ||
                 kari == QStringLiteral("未確定") || !receipt_rates_problem(ex.amount, rates, ex.receipt_date).isEmpty())
            status = QStringLiteral("unconverted");
        else status = QStringLiteral("analyzed");

        const int written = con.execute(
            QStringLiteral(
                // A screen that loaded the receipt before is out of date from here.
                "UPDATE receipt SET change_count = COALESCE(change_count, 0) + 1, "
                "is_receipt = ?, shop_name = ?, receipt_date = ?, amount = ?, tax_amount = ?, "
                "tax_rate = ?, amount_10 = ?, tax_10 = ?, amount_8 = ?, tax_8 = ?, currency = ?, "
                "foreign_amount = ?, invoice_exempt = ?, items = ?, industry = ?, "
                "tekiyo = ?, ai_confidence = ?, invoice_no = ?, "
                "qualified = ?, pred_kanjo = ?, kari_kanjo = ?, kari_zei = ?, tekiyo2 = ?, learned = ?, "
                "raw_ai_json = ?, status = ?, updated_at = ?") +
                unchanged,
            {ex.is_receipt ? 1 : 0, ex.shop_name, ex.receipt_date, ex.amount, ex.tax_amount, ex.tax_rate,
             ex.amount_10, ex.tax_10, ex.amount_8, ex.tax_8, ex.currency, foreign_amount, ex.invoice_exempt ? 1 : 0,
             ex.items, ex.industry,
             ex.tekiyo, ex.confidence, ex.invoice_no, ex.qualified ? 1 : 0, ex.pred_kanjo, kari, zei, tekiyo2,
             learned ? 1 : 0, ex.raw_json, status, now_text(), id, loaded});
        if (written == 0) {
            emit read_elsewhere(id);
            continue;
        }
        usage_meter::record(QStringLiteral("領収書"), 1);
        if (!ex.is_receipt) {
            emit no_receipt(id);
            continue;
        }
        ++ok;
    }
    con.close();
    emit finished(ok, bad);
}

// ---- passbook pages

namespace {

// A reading row with its place among the rows as read.
struct PbRow {
    PassbookRow r;
    int pos = 0;
};

qint64 whole_yen(double v) { return qint64(text::round_half_even(v)); }
double signed_amount(const PbRow& x) { return x.r.in_amount - x.r.out_amount; }
qint64 res_of(const PbRow& x) { return whole_yen(x.r.balance); }
qint64 prev_of(const PbRow& x) { return whole_yen(x.r.balance - signed_amount(x)); }
bool usable(const PbRow& x) { return x.r.balance != 0 && signed_amount(x) != 0; }

struct PassbookFormat {
    QString order_style;
    QString sign_style;
    QString date_style;
    double rows_per_page = 0.0;
};

// Longest chain of rows starting at `from` (indexes into `rows`), skipping
// rows already in a segment and rows on the chain being built. Ties go to the
// earliest successor in reading order.
//
// Balances that return to earlier values (pass-through pairs, runs of one
// amount) make the number of chains explode, so the depth-first search has a
// budget of steps for the whole reordering and stops early on a stop request.
// The first descent goes to the end, so every search yields at least that
// chain; once the budget is spent each search keeps the longest chain found
// so far.
class ChainSearch {
public:
    static constexpr long kBudget = 200'000;

    ChainSearch(const QList<PbRow>& rows, const WorkerControl* control)
        : rows_(rows), in_segment_(rows.size(), false), control_(control) {
        for (int a = 0; a < rows.size(); ++a) {
            std::vector<int> next;
            for (int b = 0; b < rows.size(); ++b)
                if (prev_of(rows[b]) == res_of(rows[a])) next.push_back(b);
            // Rows read next to each other are most likely neighbours in
            // time, so they are tried first: a search cut short by the
            // budget then still follows the page. The choice among equally
            // long chains stays with the earliest successor (continuation).
            std::stable_sort(next.begin(), next.end(),
                             [a](int x, int y) { return std::abs(x - a) < std::abs(y - a); });
            succ_.push_back(std::move(next));
        }
    }
    std::vector<int> longest_from(int start) {
        std::vector<bool> on_chain(rows_.size(), false);
        on_chain[start] = true;
        std::vector<int> out{start};
        // Each search may at least walk one chain through every row.
        floor_ = steps_ + long(rows_.size()) + 1;
        const std::vector<int> rest = continuation(start, on_chain);
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    }
    void take(const std::vector<int>& chain) {
        for (int i : chain) in_segment_[i] = true;
    }
    bool taken(int i) const { return in_segment_[i]; }
    long steps() const { return steps_; }
    bool stopped() const { return control_ && control_->cancelled(); }

private:
    bool spent() {
        if ((steps_ & 1023) == 0 && stopped()) stop_ = true;
        return stop_ || (steps_ >= kBudget && steps_ >= floor_);
    }

    std::vector<int> continuation(int cur, std::vector<bool>& on_chain) {
        std::vector<int> best;
        for (int b : succ_[cur]) {
            if (in_segment_[b] || on_chain[b]) continue;
            // Past the budget only the first descent goes on.
            if (!best.empty() && spent()) break;
            ++steps_;
            on_chain[b] = true;
            std::vector<int> cont = continuation(b, on_chain);
            on_chain[b] = false;
            if (cont.size() + 1 > best.size() || (cont.size() + 1 == best.size() && b < best.front())) {
                best.clear();
                best.push_back(b);
                best.insert(best.end(), cont.begin(), cont.end());
            }
        }
        return best;
    }

    const QList<PbRow>& rows_;
    std::vector<bool> in_segment_;
    std::vector<std::vector<int>> succ_;
    const WorkerControl* control_;
    long steps_ = 0;
    long floor_ = 0;
    bool stop_ = false;
};

QList<PbRow> _reorder_rows_by_balance(const QList<PbRow>& rows, const WorkerControl* control = nullptr) {
    QList<PbRow> use, unusable;
    for (const PbRow& x : rows) (usable(x) ? use : unusable) << x;
    if (use.size() < 3) return rows;

    ChainSearch search(use, control);
    std::set<qint64> all_res;
    for (const PbRow& x : use) all_res.insert(res_of(x));

    std::vector<std::vector<int>> segments;
    for (;;) {
        std::vector<int> cands, free;
        for (int i = 0; i < use.size(); ++i) {
            if (search.taken(i)) continue;
            free.push_back(i);
            if (!all_res.count(prev_of(use[i]))) cands.push_back(i);
        }
        if (free.empty()) break;
        if (cands.empty()) cands = free;
        std::vector<int> best;
        for (int c : cands) {
            std::vector<int> chain = search.longest_from(c);
            if (chain.size() > best.size()) best = std::move(chain);
        }
        search.take(best);
        segments.push_back(std::move(best));
    }
    std::stable_sort(segments.begin(), segments.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });

    // Noise: a row whose balance repeats one of a longer segment.
    std::set<qint64> seen;
    for (int i : segments.front()) seen.insert(res_of(use[i]));
    std::vector<std::vector<int>> kept{segments.front()};
    for (size_t g = 1; g < segments.size(); ++g) {
        std::vector<int> rest;
        for (int i : segments[g])
            if (!seen.count(res_of(use[i]))) rest.push_back(i);
        if (rest.empty()) continue;
        for (int i : rest) seen.insert(res_of(use[i]));
        kept.push_back(std::move(rest));
    }

    const auto head = [&](const std::vector<int>& g) { return prev_of(use[g.front()]); };
    const auto tail = [&](const std::vector<int>& g) { return res_of(use[g.back()]); };
    constexpr qint64 kReach = 10'000'000;
    const size_t n = kept.size();
    std::vector<bool> placed(n, false);
    std::vector<size_t> order;
    std::optional<size_t> first;
    for (size_t g = 0; g < n; ++g) {
        bool upstream = false;
        for (size_t o = 0; o < n && !upstream; ++o) {
            if (o == g) continue;
            const qint64 d = tail(kept[o]) - head(kept[g]);
            upstream = d >= 0 && d < kReach;
        }
        if (!upstream && (!first || kept[g].size() > kept[*first].size())) first = g;
    }
    order.push_back(first.value_or(0));
    placed[order.back()] = true;
    while (order.size() < n) {
        const qint64 t = tail(kept[order.back()]);
        std::optional<size_t> next;
        qint64 best_d = 0;
        for (size_t g = 0; g < n; ++g) {
            if (placed[g]) continue;
            const qint64 d = t - head(kept[g]);
            if (d >= 0 && (!next || d < best_d)) {
                next = g;
                best_d = d;
            }
        }
        if (!next)
            for (size_t g = 0; g < n; ++g)
                if (!placed[g] && (!next || kept[g].size() > kept[*next].size())) next = g;
        order.push_back(*next);
        placed[*next] = true;
    }

    QList<PbRow> out = unusable;
    for (size_t g : order)
        for (int i : kept[g]) out << use[i];
    return out;
}

double _chain_quality(const QList<PbRow>& rows) {
    std::optional<double> last;
    int counted = 0, fits = 0;
    for (const PbRow& x : rows) {
        if (x.r.balance == 0) continue;
        if (last) {
            ++counted;
            if (std::fabs(*last + x.r.in_amount - x.r.out_amount - x.r.balance) < 1.0) ++fits;
        }
        last = x.r.balance;
    }
    return counted ? double(fits) / counted : 0.0;
}

QString date_style_of(const QString& raw) {
    static const QRegularExpression wareki_short = text::re(QStringLiteral("^\\d{1,2}-\\d{1,2}-\\d{1,2}$"));
    static const QRegularExpression month_day = text::re(QStringLiteral("^\\d{1,2}/\\d{1,2}$"));
    static const QRegularExpression western = text::re(QStringLiteral("^\\d{4}"));
    const QString t = raw.trimmed();
    if (t.isEmpty()) return {};
    if (t.contains(QStringLiteral("令和")) || wareki_short.match(t).hasMatch()) return QStringLiteral("和暦");
    if (month_day.match(t).hasMatch()) return QStringLiteral("MM/DD（年なし）");
    if (western.match(t).hasMatch()) return QStringLiteral("西暦");
    return {};
}

PassbookFormat _infer_passbook_format(const QList<PbRow>& as_read, const QList<PbRow>& ordered,
                                      const QList<QList<double>>* page_balances) {
    PassbookFormat f;
    int rises = 0, falls = 0;
    for (int i = 1; i < ordered.size(); ++i) {
        if (ordered[i].pos > ordered[i - 1].pos) ++rises;
        else if (ordered[i].pos < ordered[i - 1].pos) ++falls;
    }
    if (rises + falls > 0) f.order_style = rises >= falls ? QStringLiteral("oldest_first") : QStringLiteral("newest_first");
    if (!as_read.isEmpty()) {
        const auto n_signed = std::count_if(as_read.begin(), as_read.end(), [](const PbRow& x) { return x.r.is_signed; });
        f.sign_style = n_signed * 2 >= as_read.size() ? QStringLiteral("signed") : QStringLiteral("two_cols");
    }
    for (const PbRow& x : as_read) {
        f.date_style = date_style_of(x.r.raw_date);
        if (!f.date_style.isEmpty()) break;
    }
    if (page_balances) {
        int pages = 0;
        double rows = 0;
        for (const QList<double>& p : *page_balances)
            if (!p.isEmpty()) {
                ++pages;
                rows += p.size();
            }
        if (pages) f.rows_per_page = text::round_half_even(rows / pages * 10.0) / 10.0;
    }
    return f;
}

// A deposit or withdrawal read into the wrong column shows in the balance moving the other way.
void _repair_directions(QList<PbRow>& rows) {
    std::optional<double> last;
    for (PbRow& x : rows) {
        if (x.r.balance == 0) continue;
        if (last) {
            if (x.r.balance > *last && x.r.out_amount > 0 && x.r.in_amount == 0) {
                x.r.in_amount = x.r.out_amount;
                x.r.out_amount = 0;
            } else if (x.r.balance < *last && x.r.in_amount > 0 && x.r.out_amount == 0) {
                x.r.out_amount = x.r.in_amount;
                x.r.in_amount = 0;
            }
        }
        last = x.r.balance;
    }
}

// The stored date of a row. A short era date can land decades away from the
// books' year; the model's own date then wins when it lies near that year.
QString line_date(const PassbookRow& r, int fiscal_year) {
    const QString source = r.raw_date.trimmed().isEmpty() ? r.txn_date : r.raw_date;
    const QString conv = to_seireki(source, QStringLiteral("令和"), fiscal_year);
    if (conv.isEmpty()) return r.txn_date;
    const int year = conv.left(4).toInt();
    if (std::abs(year - fiscal_year) > 2) {
        if (const std::optional<QDate> model = normalize_date(r.txn_date);
            model && std::abs(model->year() - fiscal_year) <= 2)
            return model->toString(QStringLiteral("yyyy-MM-dd"));
    }
    return conv;
}

QString or_default(const QString& v, const QString& def) { return v.isEmpty() ? def : v; }

QVariantMap line_record(sql::Database& con, const PassbookRow& r, const BankAccount& acct, const PromptContext& ctx,
                        int fiscal_year) {
    const QString suspense = QString::fromUtf8(KANJO_SUSPENSE);
    const QString bank = QStringLiteral("普通預金");
    const QString none = QStringLiteral("対象外");
    const bool in = r.in_amount > 0;
    const std::optional<learning::LearnedRule> rule = learning::lookup_desc(con, r.description);
    const QString learned = rule ? rule->kari_kanjo : QString();
    const QString zei = resolve_zei(rule && !rule->kari_zei.isEmpty() ? rule->kari_zei : none, ctx.zei, ctx.gyoshu);

    QVariantMap m;
    m["txn_date"] = line_date(r, fiscal_year);
    m["description"] = r.description;
    m["direction"] = in ? QStringLiteral("in") : QStringLiteral("out");
    m["amount"] = in ? r.in_amount : r.out_amount;
    m["balance"] = r.balance;
    if (in) {
        m["kari_kanjo"] = or_default(acct.nyu_kari_kanjo, bank);
        m["kari_hojo"] = acct.nyu_kari_hojo;
        m["kari_zei"] = none;
        m["kasi_kanjo"] = or_default(learned, or_default(acct.nyu_kasi_kanjo, suspense));
        m["kasi_hojo"] = learned.isEmpty() ? acct.nyu_kasi_hojo : QString();
        m["kasi_zei"] = zei;
    } else {
        m["kari_kanjo"] = or_default(learned, or_default(acct.syu_kari_kanjo, suspense));
        m["kari_hojo"] = learned.isEmpty() ? acct.syu_kari_hojo : QString();
        m["kari_zei"] = zei;
        m["kasi_kanjo"] = or_default(acct.syu_kasi_kanjo, bank);
        m["kasi_hojo"] = acct.syu_kasi_hojo;
        m["kasi_zei"] = none;
    }
    m["tekiyo"] = r.description;
    m["learned"] = rule ? 1 : 0;
    return m;
}

QString page_map_json(const QList<QList<double>>& pages) {
    json::ordered out = json::ordered::array();
    for (const QList<double>& p : pages) {
        json::ordered list = json::ordered::array();
        for (double b : p) list.push_back(whole_yen(b));
        out.push_back(std::move(list));
    }
    return json::dump_compact(out);
}

}  // namespace

BankAnalyzeWorker::BankAnalyzeWorker(const QString& db_path_, const SettingsMap& settings_, qint64 statement_id_,
                                     qint64 account_id_, const QStringList& image_paths_,
                                     const AiClientOptions& ai_options, QObject* parent)
    : QObject(parent),
      db_path(db_path_),
      settings(settings_),
      statement_id(statement_id_),
      account_id(account_id_),
      image_paths(image_paths_),
      ai_options_(ai_options),
      control_(std::make_shared<WorkerControl>()) {}

void BankAnalyzeWorker::run() {
    run_reporting([this] { _run(); }, [this](const QString& e) { emit error(e); });
}

void BankAnalyzeWorker::_run() {
    const PassbookRepository store(db_path);
    // A statement deleted before the run starts is not worth a reading.
    if (!store.get_statement(statement_id)) {
        emit finished(0, QString());
        return;
    }
    sql::Database con = sql::Database::open(db_path, sql::OpenMode::ReadWrite);
    const int fiscal_year = ClientSettingsRepository(db_path).load().fiscal_year;
    PromptContext ctx = build_context(con, fiscal_year, &settings);
    const std::optional<BankAccount> account = BankAccountRepository(db_path).get(account_id);
    if (!account)
        throw std::runtime_error(QStringLiteral("口座が見つかりません（ID %1）").arg(account_id).toStdString());
    ctx.bank_hints = learning::bank_format_hint(account->name);

    PassbookExtract ex;
    {
        Orvane reader(settings, ai_options_);
        Attached attached(*control_, &reader);
        ex = reader.analyze_passbook(image_paths, &ctx);
    }
    if (!ex.error.isEmpty()) {
        con.close();
        emit error(ex.error);
        return;
    }

    // A stop request (the window closing) stores nothing.
    if (control_->cancelled()) {
        con.close();
        emit error(QStringLiteral("中止しました。"));
        return;
    }

    QList<PbRow> as_read;
    for (const PassbookRow& r : ex.rows)
        if (r.in_amount > 0 || r.out_amount > 0) as_read << PbRow{r, int(as_read.size())};
    QList<PbRow> ordered = _reorder_rows_by_balance(as_read, control_.get());
    if (control_->cancelled()) {
        con.close();
        emit error(QStringLiteral("中止しました。"));
        return;
    }
    if (_chain_quality(ordered) >= 0.7) {
        const PassbookFormat f = _infer_passbook_format(as_read, ordered, &ex.page_balances);
        learning::bank_format_learn(account->name, f.order_style, f.sign_style, f.date_style, f.rows_per_page);
    }
    _repair_directions(ordered);

    QList<QVariantMap> lines;
    for (const PbRow& x : ordered)
        if (x.r.in_amount > 0 || x.r.out_amount > 0) lines << line_record(con, x.r, *account, ctx, fiscal_year);
    con.close();

    const bool stored = store.replace_lines(statement_id, account_id, lines);
    if (stored) store.update_statement(statement_id, {{QStringLiteral("page_map"), page_map_json(ex.page_balances)}});
    // The reading took place either way.
    usage_meter::record(QStringLiteral("通帳"), image_paths.size());
    if (stored && !ex.failed_pages.isEmpty()) emit unread_pages(ex.failed_pages);
    emit finished(stored ? int(lines.size()) : 0, ex.bank_name);
}

}  // namespace orvane

// ---- wage ledgers

namespace orvane {

QString payroll_emp_type(const QString& given) {
    const QString t = given.trimmed();
    return t == QLatin1String("officer") || t.contains(QStringLiteral("役員")) ? QStringLiteral("officer")
                                                                              : QStringLiteral("staff");
}

QString unread_pages_text(const QList<int>& pages) {
    if (pages.isEmpty()) return {};
    QStringList numbers;
    for (int p : pages) numbers << QString::number(p);
    return QStringLiteral("読めなかったページ: ") + numbers.join(QStringLiteral(", "));
}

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
// Only that page is rendered.
bool is_source_pdf(const QString& pdf, const QString& first_page, const std::function<bool()>& cancelled) {
    const QByteArray want = file_sha256(first_page);
    if (want.isEmpty()) return false;
    QTemporaryDir tmp;
    if (!tmp.isValid()) return false;
    PdfPages what;
    what.dpi = 180;
    what.count = 1;
    what.cancelled = cancelled;
    const QStringList rendered = pdf_renderer().render_pages(pdf, tmp.path(), what);
    return !rendered.isEmpty() && file_sha256(rendered.first()) == want;
}

// The fixed-layout reading of the ledger's own PDF, page by page.
struct FixedReading {
    QList<ChinginPage> pages;
    // Page i of the PDF is the ledger's stored page i, so a page the layout
    // could not read whole can go to the model alone.
    bool pages_match = false;
    bool found() const {
        for (const ChinginPage& p : pages)
            if (!p.employees.isEmpty()) return true;
        return false;
    }
};

// The reading of the first candidate that yields an employee; none when
// there is no such PDF, it does not hold that layout, or the run was
// cancelled (asked between pages).
FixedReading read_fixed_layout(const SalaryStatement& ledger, const QStringList& pages,
                               const std::function<bool()>& cancelled) {
    try {
        QStringList candidates;
        for (const QString& p : pages)
            if (p.toLower().endsWith(QStringLiteral(".pdf"))) candidates << p;
        bool from_source = false;
        const QString src = file_base_name(ledger.src_name);
        if (candidates.isEmpty() && !pages.isEmpty() && !src.isEmpty()) {
            // Pages live in the image folder beside the client database; the
            // PDF taken in from the client's folder sits one level up.
            const QString folder = QFileInfo(QFileInfo(pages.first()).absolutePath()).absolutePath();
            const QString pdf = QDir(folder).filePath(src);
            if (QFileInfo(pdf).isFile() && is_source_pdf(pdf, pages.first(), cancelled)) {
                candidates << pdf;
                from_source = true;
            }
        }
        for (const QString& c : candidates) {
            try {
                FixedReading r{read_chingin_meidate(c, cancelled), false};
                if (!r.found()) continue;
                r.pages_match = from_source && r.pages.size() == pages.size();
                return r;
            } catch (...) {
            }
        }
    } catch (...) {
    }
    return {};
}

QVariantMap employee_line(const PayrollEmployee& e) {
    return {{"emp_name", e.emp_name},         {"emp_type", payroll_emp_type(e.emp_type)},
            {"salary", e.salary},             {"commute", e.commute},
            {"social_ins", e.social_ins},     {"income_tax", e.income_tax},
            {"resident_tax", e.resident_tax}, {"net_pay", e.net_pay},
            {"cash_pay", e.cash_pay}};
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
    run_reporting([this] { _run(); }, [this](const QString& e) { emit error(e); });
}

void PayrollAnalyzeWorker::_run() {
    const SalaryRepository repo(db_path);
    const std::optional<SalaryStatement> ledger = repo.get_statement(sid);
    if (!ledger) {
        emit finished(0, QString());
        return;
    }

    // The model reads the pages the fixed layout could not: all of them when
    // it found nobody, or cannot tell which stored page a PDF page is;
    // otherwise only the pages whose name band held a name it did not read.
    const FixedReading fixed =
        read_fixed_layout(*ledger, image_paths, [control = control_] { return control->cancelled(); });
    QList<int> to_model;  // 0-based indexes into image_paths
    int first_gap = -1;   // where the model's employees stand among the fixed ones
    if (!fixed.found()) {
        for (int i = 0; i < image_paths.size(); ++i) to_model << i;
    } else {
        for (int i = 0; i < fixed.pages.size(); ++i)
            if (!fixed.pages[i].complete()) to_model << i;
        if (!to_model.isEmpty()) {
            if (fixed.pages_match) first_gap = to_model.first();
            else {
                to_model.clear();
                for (int i = 0; i < image_paths.size(); ++i) to_model << i;
            }
        }
    }
    const bool model_alone = !to_model.isEmpty() && first_gap < 0;

    QList<QVariantMap> from_model;
    QString pay_date;
    QString note;
    // A title that says 賞与 makes the ledger a bonus one; the model says so itself.
    bool bonus = false;
    for (const ChinginPage& p : fixed.pages) bonus = bonus || p.bonus;
    QList<int> unread;  // 1-based page numbers of the ledger
    QString unread_error;
    if (!to_model.isEmpty()) {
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
        QStringList paths;
        for (int i : to_model) paths << image_paths[i];
        Orvane reader(settings, ai_options_);
        PayrollExtract ex;
        {
            Attached attached(*control_, &reader);
            ex = reader.analyze_payroll(paths, &ctx);
        }
        if (!ex.error.isEmpty()) {
            if (model_alone) {
                emit error(ex.error);
                return;
            }
            // The fixed layout's pages stand; the others are named as unread.
            for (int i : to_model) unread << i + 1;
            unread_error = ex.error;
        } else {
            for (const PayrollEmployee& e : ex.employees)
                if (const QVariantMap l = employee_line(e); employee_booked(l)) from_model << l;
            for (int k : ex.unread_pages)
                if (k >= 1 && k <= to_model.size()) unread << to_model[k - 1] + 1;
            unread_error = ex.unread_error;
            pay_date = ex.pay_date.trimmed();
            note = ex.note.trimmed();
            bonus = bonus || ex.kind == QString::fromUtf8(LEDGER_BONUS);
            try {
                usage_meter::record(QStringLiteral("給与"), int(paths.size()));
            } catch (...) {
            }
        }
    }

    QList<QVariantMap> lines;
    if (model_alone) {
        lines = from_model;
    } else {
        QSet<QString> names;
        for (int i = 0; i < fixed.pages.size(); ++i) {
            if (fixed.pages[i].complete())
                for (const QVariantMap& e : fixed.pages[i].employees) names.insert(e.value("emp_name").toString());
        }
        for (int i = 0; i < fixed.pages.size(); ++i) {
            if (i == first_gap) {
                for (const QVariantMap& e : from_model) {
                    const QString n = e.value("emp_name").toString();
                    if (names.contains(n)) continue;
                    names.insert(n);
                    lines << e;
                }
            }
            if (fixed.pages[i].complete()) lines << fixed.pages[i].employees;
        }
    }

    if (!repo.replace_lines(sid, lines)) {
        emit finished(0, QString());
        return;
    }
    QList<std::pair<QString, QVariant>> head;
    if (!pay_date.isEmpty()) head.append({QStringLiteral("pay_date"), pay_date});
    // The month the ledger is for, as read, unless the user wrote a note.
    if (!note.isEmpty() && ledger->note.trimmed().isEmpty()) head.append({QStringLiteral("note"), note});
    if (bonus) head.append({QStringLiteral("kind"), QString::fromUtf8(LEDGER_BONUS)});
    repo.update_statement(sid, head);
    if (!unread.isEmpty()) emit pages_unread(unread, unread_error);
    emit finished(int(lines.size()), pay_date);
}

}  // namespace orvane
