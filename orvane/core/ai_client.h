#pragma once
// Document reading by an outside vision model over the OpenAI chat-completions
// protocol. `AiClient` is the protocol client (one blocking HTTP request per
// call); `Orvane` holds the connection of one worker run and offers the five
// readings. No reading throws: each result carries an error text that is
// empty on success.
//
// The office ID and key go only to an https:// office server, or to plain
// http on this machine (127.0.0.1, ::1, localhost). Keys never appear in error
// texts or in stored reply texts.
#include "orvane/core/ai_context.h"
#include "orvane/core/settings.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <optional>

namespace orvane {

// The model service's own address.
inline constexpr const char* DEFAULT_AI_BASE_URL = "https://api.openai.com/v1";
// Every request gives up after this long.
inline constexpr int AI_TIMEOUT_MS = 300 * 1000;

// The system message of every document reading.
extern const QString SYSTEM_PROMPT;

struct ChatRequest {
    QString model;
    QString system;
    QString user_text;
    QStringList image_urls;       // data URLs, sent in order at detail "high"
    bool user_as_parts = true;    // false: the user message is the plain text
    std::optional<double> temperature;
};

// The error of a request this program aborted itself (中止, closing); any
// other error text is a failure of the request.
inline constexpr const char* AI_ABORTED_TEXT = "AIへのリクエストを中断しました";

struct ChatResult {
    QString content;  // the first choice's message; "{}" when empty
    QString error;    // empty on success
};

// Temperature 0, except for the model families that accept none.
std::optional<double> temperature_for(const QString& model);

class AiClient {
public:
    AiClient(const QString& api_key, const QString& base_url, int timeout_ms = AI_TIMEOUT_MS);

    // Blocks the calling thread (its own network manager and event loop).
    // Never throws. `cancel`, when set from another thread, aborts the request.
    ChatResult chat(const ChatRequest& request, const std::atomic<bool>* cancel = nullptr) const;

    QString base_url() const { return base_url_; }
    int timeout_ms() const { return timeout_ms_; }

private:
    QString api_key_;
    QString base_url_;
    int timeout_ms_;
};

// A client with the user's own key (resolve_api_key) at the service's address;
// nullptr without a key. Never the office server.
std::shared_ptr<AiClient> own_key_client(const SettingsMap& settings,
                                         const QString& base_url = QString::fromLatin1(DEFAULT_AI_BASE_URL));

// What a reading says when neither the office server nor an own key is set.
extern const QString NO_MODEL_ROUTE_TEXT;
// What it says when the office server's address would send the office key
// or the documents in the clear.
extern const QString INSECURE_OFFICE_TEXT;

struct ReceiptExtract {
    bool is_receipt = true;
    QString shop_name;
    QString receipt_date;
    double amount = 0.0;
    double tax_amount = 0.0;
    double tax_rate = 0.1;
    // The rate the reading gives (tax_rate 0.08 or 0.10, else a tax_kubun of
    // the reduced rate): 8 % (true) or 10 % (false); none when it gives none.
    std::optional<bool> read_reduced;
    // The per-rate parts a qualified receipt prints, tax included; 0 when not
    // printed.
    double amount_10 = 0.0;
    double tax_10 = 0.0;
    double amount_8 = 0.0;
    double tax_8 = 0.0;
    // Empty for yen; else the document's currency (ISO 4217), and the
    // amounts above are in it.
    QString currency;
    // A purchase that needs no invoice (key invoice_exempt; absent: false).
    bool invoice_exempt = false;
    QString items;
    QString industry;
    QString invoice_no;
    bool qualified = false;
    QString pred_kanjo;
    QString pred_zei = QStringLiteral("課税仕入");
    double confidence = 0.0;
    QString tekiyo;
    QString tekiyo2;
    QString raw_json;
    QString error;
};

struct StatementLine {
    QString use_date;
    QString payee;
    QString content;
    double amount = 0;
    QString kari_kanjo;
    QString kari_zei;  // empty when the reply gave none: the card's default may fill it
    QString tekiyo;
};

struct StatementExtract {
    QString card_name;
    // The bill the statement prints (billed_total); 0 when none is printed
    // or the reply gave none.
    double billed_total = 0;
    QList<StatementLine> lines;
    QString error;
    QString raw;  // reply of a single request; empty when joined or failed
    // 1-based pages of the requests that failed while others were read.
    QList<int> failed_pages;
};

struct PayrollEmployee {
    QString emp_name;
    QString emp_type;
    double salary = 0;
    double commute = 0;
    double social_ins = 0;
    double income_tax = 0;
    double resident_tax = 0;
    double net_pay = 0;
    double cash_pay = 0;
};

struct PayrollExtract {
    QString pay_date;
    QString note;
    // "賞与" for a bonus ledger, else "給与".
    QString kind = QStringLiteral("給与");
    QList<PayrollEmployee> employees;
    QString error;
    QString raw;
    // A reading in several requests that succeeded in part: the 1-based
    // numbers of the pages whose request failed, and the first failure's text.
    QList<int> unread_pages;
    QString unread_error;
};

// A failed reading holds only `error`.
struct InvoiceExtract {
    QString kanjo;
    QString inv_date;
    QString partner;
    double amount = 0;
    QString content;
    QString invoice_no;
    // The per-rate parts a qualified invoice prints, tax included, and their
    // taxes; 0 when not printed.
    double amount_10 = 0;
    double tax_10 = 0;
    double amount_8 = 0;
    double tax_8 = 0;
    // Income tax the payer withholds (a fee); 0 when none. The amount is
    // the invoice total before it.
    double withholding_tax = 0;
    // What the partner paid out for the client and bills outside tax (立替金); 0 when none.
    double tatekae = 0;
    // Empty for yen; else the document's currency, and its amounts are in it.
    QString currency;
    QString raw;
    QString error;
};

struct PassbookRow {
    QString raw_date;
    QString txn_date;
    QString description;
    double in_amount = 0;
    double out_amount = 0;
    double balance = 0;
    bool is_signed = false;  // the row carried a readable signed amount
};

struct PassbookExtract {
    QString bank_name;
    QList<PassbookRow> rows;
    QString error;
    // One list per page read, of its rows' balances rounded to whole yen;
    // an empty list for a failed page. Empty in a failure.
    QList<QList<double>> page_balances;
    // 1-based numbers of the pages whose reading failed while others were read.
    QList<int> failed_pages;
};

struct AiClientOptions {
    QString service_base_url = QString::fromLatin1(DEFAULT_AI_BASE_URL);
    int timeout_ms = AI_TIMEOUT_MS;
};

// Where every model request goes: the office server's relay when its
// address, the office ID and the office key are all set, else the service
// with the user's own key. Without a client, `error` says why.
struct ModelRoute {
    ModelRoute(std::shared_ptr<AiClient> c = nullptr, QString e = {}) : client(std::move(c)), error(std::move(e)) {}
    ModelRoute(std::nullptr_t) {}
    std::shared_ptr<AiClient> client;
    QString error;
};
ModelRoute model_route(const SettingsMap& settings, const AiClientOptions& options = {});

class Orvane {
public:
    explicit Orvane(const SettingsMap& settings, const AiClientOptions& options = {});
    Orvane(const Orvane&) = delete;
    Orvane& operator=(const Orvane&) = delete;

    const SettingsMap settings;
    const QString model;

    // Each reading: the context is the run's prompt context, or nullptr.
    ReceiptExtract analyze(const QString& image_path, const QStringList& kanjo_list,
                           const PromptContext* ctx = nullptr);
    StatementExtract analyze_statement(const QStringList& paths, const QStringList& kanjo_list,
                                       const PromptContext* ctx = nullptr, int per_request = 4);
    PayrollExtract analyze_payroll(const QStringList& paths, const PromptContext* ctx = nullptr,
                                   int per_request = 3);
    // kind "sales" or "purchase".
    InvoiceExtract analyze_invoice(const QString& image_path, const QString& kind,
                                   const PromptContext* ctx = nullptr);
    PassbookExtract analyze_passbook(const QStringList& paths, const PromptContext* ctx = nullptr,
                                     int per_request = 1);

    // Thread-safe: ends the pending request and every later one of this object.
    void abort();

private:
    friend class OrvaneTestAccess;

    // Empty on success.
    QString _ensure_client();
    std::optional<double> _gen_params() const;
    // One request with the prompt and the pages; the reply text or an error.
    ChatResult _request(const QString& prompt, const QStringList& paths);

    StatementExtract _statement_call(const QStringList& paths, const QStringList& kanjo_list, const PromptContext* ctx);
    PayrollExtract _payroll_call(const QStringList& paths, const PromptContext* ctx);
    PassbookExtract _passbook_call(const QStringList& paths, const PromptContext* ctx);

    static QString _build_user_prompt(const QStringList& kanjo_list, const PromptContext* ctx);
    static QString _statement_prompt(const QStringList& kanjo_list, const PromptContext* ctx);
    static QString _payroll_prompt(const PromptContext* ctx);
    static QString _invoice_prompt(const QString& kind, const PromptContext* ctx);
    static QString _passbook_prompt(const PromptContext* ctx);

    static ReceiptExtract _parse(const QString& reply);
    static StatementExtract _parse_statement(const QString& reply);
    static PayrollExtract _parse_payroll(const QString& reply);
    static InvoiceExtract _parse_invoice(const QString& reply);
    static PassbookExtract _parse_passbook(const QString& reply);

    // Throws std::runtime_error with a Japanese message when the file cannot be read.
    static QString _image_data_url(const QString& path);
    static QString _norm_invoice(const QString& text);

    AiClientOptions options_;
    std::shared_ptr<AiClient> client_;
    std::atomic<bool> cancel_{false};
};

}  // namespace orvane
