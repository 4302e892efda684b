/*
 * Reads images of receipts, card statements, wage ledgers, invoices and passbooks through a
 * chat-completion service and turns the JSON replies into extract structs. An analyze method
 * builds a prompt, _request encodes the images and picks the client, AiClient::chat posts them,
 * and the matching parser maps the reply text to fields. Failures travel as text: a ChatResult
 * with an error skips the parser, and the extract carries that error to the caller. Ledgers,
 * statements and passbooks with many pages are split into requests and merged, with repeats
 * dropped and failed pages numbered. The cancel flag is shared by the requests of one reader, and
 * the client is built at the first request and then reused.
 */
#include "orvane/core/ai_client.h"

#include "orvane/core/ai_context.h"
#include "orvane/core/learning_cloud.h"
#include "orvane/core/line_values.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/http_fetch.h"
#include "orvane/platform/json_util.h"
#include "orvane/platform/text_util.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <cmath>
#include <stdexcept>

namespace orvane {

// Goes out as the system message of each request from _request. It asks for bare numbers and
// western dates, yet the value readers below still strip commas and 円, since a model may not
// comply.
const QString SYSTEM_PROMPT = QString::fromUtf8(
    "あなたは日本の会計事務所のベテラン経理担当者です。領収書・レシートの画像を読み取り、仕訳に必要な情報を正確に抽出します。"
    "金額は数値のみ（カンマや円記号を除く）。日付は西暦 YYYY-MM-DD 形式。和暦（令和等）は西暦へ変換すること。"
    "判断に迷う場合は最も妥当な値を選びます。");

// model_route returns this and the next text together with a null client; _request passes them on
// as the error before reading an image.
const QString INSECURE_OFFICE_TEXT = QStringLiteral("事務所サーバーのアドレスは https:// で始めてください");
const QString NO_MODEL_ROUTE_TEXT =
    QStringLiteral("AI接続が設定されていません。環境変数 OPENAI_API_KEY に OpenAI のAPIキーを設定するか、"
                   "「設定」の事務所ID・事務所キーと事務所サーバーのアドレスを入力してください。");

namespace {

using J = json::ordered;

// Shared by _request and chat, so an abort gives the same text whether it is noticed before the
// request or during the transfer.
const QString kAborted = QString::fromUtf8(AI_ABORTED_TEXT);
const QString kReceiptJson = QStringLiteral("AI応答のJSON解析に失敗");
const QString kJsonFailed = QStringLiteral("JSON解析に失敗");
const QString kPayrollJson = QStringLiteral("JSON解析失敗");
const QString kNotObject = QStringLiteral("AI応答がJSONオブジェクトではありません");
const QString kBadShape = QStringLiteral("AI応答の形式が不正です");
const QString kTaxDefault = QStringLiteral("課税仕入");
const QChar kIdeographicSpace(0x3000);

// ---- secrets -------------------------------------------------------------

// Removes the key (and the office key inside "ID:key") and anything that looks
// like a service key from a text that may be shown or stored.
QString redact_key(QString text, const QString& api_key) {
    // The whole "ID:key" stands first in the list. If the part after the colon were masked first,
    // the whole would no longer match and the office ID would stay in the text.
    QStringList secrets{api_key};
    const int colon = int(api_key.indexOf(':'));
    if (colon >= 0) secrets << api_key.mid(colon + 1);
    // Strings under four characters are skipped: replacing an empty or very short one would put
    // asterisks all over ordinary text.
    for (const QString& s : secrets)
        if (s.size() >= 4) text.replace(s, QStringLiteral("***"));
    return text;
}

// Error texts also lose anything shaped like a service key (the service
// echoes a masked form of a rejected key).
QString redact(const QString& text, const QString& api_key) {
    // The lookbehind keeps words that merely contain "sk-", such as "task-list", from being
    // masked. The asterisk in the character class lets a key that is already partly masked match
    // as a whole.
    static const QRegularExpression service_key = text::compiled(QStringLiteral("(?<![A-Za-z0-9])sk-[A-Za-z0-9_*\\-]{4,}"));
    return redact_key(text, api_key).replace(service_key, QStringLiteral("sk-***"));
}

// chat calls this for the key, which goes into a raw HTTP header, where a line break would end the
// header. An empty key passes.
bool has_control_chars(const QString& v) {
    for (QChar c : v)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return true;
    return false;
}

// ---- reply values ----------------------------------------------------------

// Sign, digits and fraction with an optional exponent; full-width digits
// count. Finite values only.
std::optional<double> parse_decimal(const QString& text) {
    static const QRegularExpression number = text::compiled(
        QStringLiteral("^[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?$"));
    const QString s = text::fold_digits(text);
    if (!number.match(s).hasMatch()) return std::nullopt;
    bool ok = false;
    const double v = s.toDouble(&ok);
    // A text can match the pattern and still not fit a double, such as "1e999"; it is refused
    // here.
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Treats a missing key and an explicit null alike. The pointer leads into the given object, so it
// must not be used after that object is gone or changed.
const J* member(const J& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end() || it->is_null()) return nullptr;
    return &*it;
}

// A string gives its contents without quotes; any other value gives its JSON text, so 1200 becomes
// "1200" and a list becomes its bracketed form.
QString textual(const J& v) {
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    return QString::fromStdString(v.dump());
}

// Returns an empty string for missing or null, so a caller cannot tell those from a blank text. A
// number sent where text was asked for is kept as its digits.
QString text_of(const J& o, const char* key) {
    const J* v = member(o, key);
    if (!v) return QString();
    return v->is_string() ? textual(*v).trimmed() : textual(*v);
}

// The plain number rule; nullopt where the reply gives no usable number.
std::optional<double> number_opt(const J& o, const char* key) {
    // Numbers and number-like texts both work: "1,200円" loses the comma and 円 and gives 1200. An
    // empty text, which the prompts ask for when nothing is printed, gives nullopt, and so does
    // true, since its text is not a number.
    const J* v = member(o, key);
    if (!v) return std::nullopt;
    if (v->is_number()) {
        const double d = v->get<double>();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    QString s = textual(*v);
    s.remove(',');
    s.remove(QStringLiteral("円"));
    s = s.trimmed();
    if (s.isEmpty()) return std::nullopt;
    return parse_decimal(s);
}

// Folds "unreadable" into 0. Where the difference matters, as for the tax rate, number_opt is used
// directly.
double number_of(const J& o, const char* key) { return number_opt(o, key).value_or(0.0); }

// For columns that cannot be negative: -5000 becomes 0 here, while deduction_number_of would keep
// it.
double wage_number_of(const J& o, const char* key) {
    const double v = number_of(o, key);
    return v <= 0 ? 0.0 : v;
}

// "signed_amount": a leading -, −, ▲ or △ makes it negative; nullopt when unreadable.
std::optional<double> signed_number(const J& v) {
    // Traced for "▲12,000円": the comma and 円 go, the first character marks it negative, the rest
    // "12000" is parsed, and the result is -12000. A JSON number takes the same way through its
    // text.
    if (v.is_null()) return std::nullopt;
    QString s = textual(v);
    s.remove(',');
    s.remove(QStringLiteral("円"));
    s = s.trimmed();
    static const QString minus_signs = QStringLiteral("-−▲△");
    const bool negative = !s.isEmpty() && minus_signs.contains(s.front());
    // Skips the whole run of signs but counts it as one minus, so "--5" is -5 and not 5.
    int i = 0;
    while (i < s.size() && minus_signs.contains(s.at(i))) ++i;
    const QString rest = s.mid(i).trimmed();
    // A text with nothing left after the signs, such as "-" or an empty one, counts as a readable
    // zero, not as unreadable.
    if (rest.isEmpty()) return 0.0;
    const auto n = parse_decimal(rest);
    if (!n) return std::nullopt;
    return negative ? -*n : *n;
}

// A wage ledger's deduction keeps its sign (a 年末調整 refund of withheld tax
// is printed -12,000, −12,000 or ▲12,000); unreadable or missing gives 0.
double deduction_number_of(const J& o, const char* key) {
    // A JSON number already has its sign and is used directly; only text goes through
    // signed_number, because parse_decimal does not know ▲ or △.
    const J* v = member(o, key);
    if (!v) return 0.0;
    if (v->is_number()) {
        const double d = v->get<double>();
        return std::isfinite(d) ? d : 0.0;
    }
    return signed_number(*v).value_or(0.0);
}

// Python-like truth of a reply value.
// A yes of the reply: true, a number other than 0, or "true"/"1"/"yes"/"はい";
// anything else (also a missing key) is no.
bool yes_of(const J& o, const char* key) {
    // The wording of a text decides, so "false" and "no" are no, as are lists and objects.
    const auto it = o.find(key);
    if (it == o.end() || it->is_null()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    if (!it->is_string()) return false;
    const QString t = QString::fromStdString(it->get<std::string>()).trimmed().toLower();
    return t == QLatin1String("true") || t == QLatin1String("1") || t == QLatin1String("yes") ||
           t == QString::fromUtf8("はい");
}

// Goes by emptiness and not by wording, unlike yes_of: a non-empty string is true whatever it
// says, and an empty list or object is false.
bool truthy(const J& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) return !v.get<std::string>().empty();
    return !v.empty();
}

// Empty parts are left out, so a lone payee or content has no stray separator. The cut comes after
// the join and limits the combined text.
QString join_tekiyo(const QString& payee, const QString& content) {
    QStringList parts;
    if (!payee.isEmpty()) parts << payee;
    if (!content.isEmpty()) parts << content;
    return text::cut(parts.join(kIdeographicSpace), 48);
}

// Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Comparisons of totals and the keys
// for repeated rows use it, so both sides of a comparison round the same way.
double round_whole(double v) { return text::round_half_even(v); }

const QString kBonus = QStringLiteral("賞与");

// "賞与" when the reply says the ledger is a bonus one; anything else is pay.
QString ledger_kind(const QString& given) {
    // Tests for the word inside the text, so "夏季賞与" also counts. As only two values can come out,
    // analyze_payroll can compare kinds with a plain ==.
    return given.contains(kBonus) ? kBonus : QStringLiteral("給与");
}

// Documents print each rate's part either with its tax or before it, and a
// fee's total either before the withheld tax or after it. The reading that
// makes the parts add up wins: the parts as read, else with their taxes;
// against the total as read, else that total with the withheld tax (then
// the total was read after it). Parts that add up no way stay as read, for
// the user to see. A part of one rate read before its tax that with it is
// the total is the total's part. Nothing changes without a part.
void reconcile_parts(double& total, double& a10, double t10, double& a8, double t8, double withheld) {
    // Without a positive part there is nothing to add up. This also leaves a credit note with
    // negative parts as it was read.
    if (a10 <= 0 && a8 <= 0) return;
    const double plain = round_whole(a10) + round_whole(a8);
    // A part that is zero or negative adds nothing, not even its tax. With a10 = 1000, t10 = 100
    // and no a8, plain is 1000 and taxed is 1100; against a total of 1100 only taxed fits, and a10
    // becomes 1100.
    const double taxed = round_whole(a10 > 0 ? a10 + t10 : 0) + round_whole(a8 > 0 ? a8 + t8 : 0);
    // The total as read is tried first, so the withheld tax is brought in only when neither sum of
    // the parts fits that total.
    QList<double> totals{round_whole(total)};
    if (withheld > 0) totals << round_whole(total + withheld);
    for (const double want : totals) {
        for (const bool with_tax : {false, true}) {
            // Both sides are whole numbers after rounding, so the exact comparison of doubles is
            // meant here. The first fit ends the search.
            if ((with_tax ? taxed : plain) != want) continue;
            if (with_tax) {
                if (a10 > 0) a10 += t10;
                if (a8 > 0) a8 += t8;
            }
            // A fit with the second candidate means the total was printed after withholding. With
            // total 99790, withheld 10210, a10 = 100000 and t10 = 10000, the taxed sum 110000
            // equals 99790 + 10210, so both a10 and the total become 110000.
            if (want != round_whole(total)) total += withheld;
            return;
        }
    }
}

// nullopt when the text is not JSON at all.
std::optional<J> decode(const QString& reply) {
    // Catches whatever the parser throws, including its refusal of input it will not accept, so
    // broken text never leaves as an exception.
    try {
        return json::parse(reply);
    } catch (...) {
        return std::nullopt;
    }
}

// A list member: missing or null is empty; anything but a list of objects is a shape error.
bool object_list(const J& o, const char* key, QList<const J*>& out) {
    // The collected pointers lead into the given object and do not own the items. On a false
    // result the list may already hold the items before the bad one, so the caller must drop it.
    const J* v = member(o, key);
    if (!v) return true;
    if (!v->is_array()) return false;
    for (const J& item : *v) {
        if (!item.is_object()) return false;
        out << &item;
    }
    return true;
}

// A model reply read as a JSON object: the error text when it is not JSON
// (`json_error`) or not an object (`shape_error`). With `list_key`, that
// member must be a list of objects (missing or null: empty); its items go to
// `items`.
std::optional<QString> read_reply(const QString& reply, std::optional<J>& decoded, const QString& json_error,
                                  const QString& shape_error, const char* list_key = nullptr,
                                  QList<const J*>* items = nullptr) {
    // The decoded tree is stored with the caller because the item pointers lead into it; it must
    // outlive them. It stays empty only when the reply was not JSON, which _parse uses to tell the
    // two errors apart.
    decoded = decode(reply);
    if (!decoded) return json_error;
    if (!decoded->is_object()) return shape_error;
    // A caller that names a list must also pass the place for its items; it is dereferenced
    // without a check.
    if (list_key && !object_list(*decoded, list_key, *items)) return shape_error;
    return std::nullopt;
}

// A null context and one with nothing filled in are treated alike, so callers fall back to the
// plain account list and leave out the hints.
bool context_empty(const PromptContext* ctx) {
    return !ctx || (ctx->kanjo_hints.isEmpty() && ctx->rules.isEmpty() && !ctx->fiscal_year &&
                    ctx->dining_guide.isEmpty() && ctx->zei.isEmpty() && ctx->bank_hints.isEmpty());
}

// {names} and {extra} of the receipt and card prompts.
QPair<QString, QString> names_and_extra(const QStringList& kanjo_list, const PromptContext* ctx) {
    // The caller's account list is used only here. With a filled context the names come from
    // kanjo_list_text and the given list plays no part.
    if (context_empty(ctx)) return {kanjo_list.join(QStringLiteral("、")), QString()};
    QStringList extra;
    // Blank pieces are skipped so that the prompt gets no empty lines between the hints.
    for (const QString& line : {rules_text(*ctx), year_hint(*ctx), ZEI_GUIDE, ctx->dining_guide})
        if (!line.isEmpty()) extra << line;
    return {kanjo_list_text(*ctx), extra.join('\n')};
}

QString yh_of(const PromptContext* ctx) { return context_empty(ctx) ? QString() : year_hint(*ctx); }

// Goes by the file suffix alone, in any letter case: "scan.JPG" gives image/jpeg. An unknown or
// missing suffix gives image/png.
QString media_type(const QString& path) {
    static const QMap<QString, QString> types = {
        {"png", "image/png"},   {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"}, {"jpe", "image/jpeg"},
        {"gif", "image/gif"},   {"webp", "image/webp"}, {"bmp", "image/bmp"},   {"tif", "image/tiff"},
        {"tiff", "image/tiff"}, {"heic", "image/heic"}, {"heif", "image/heif"}, {"avif", "image/avif"},
        {"svg", "image/svg+xml"}, {"ico", "image/vnd.microsoft.icon"}, {"pdf", "application/pdf"},
    };
    return types.value(QFileInfo(path).suffix().toLower(), QStringLiteral("image/png"));
}

// Called for statuses outside 200 to 299. The last text takes what the tests above leave over,
// such as 400 or 404.
QString http_status_text(int status) {
    if (status == 401 || status == 403)
        return QStringLiteral("認証に失敗しました（APIキー、または事務所IDと事務所キーを確認してください）");
    if (status == 429) return QStringLiteral("利用制限に達しました。しばらく待ってから再試行してください");
    if (status >= 500) return QStringLiteral("AIサービス側のエラーです");
    return QStringLiteral("要求が受け付けられませんでした");
}

// The service's own error message, when its body carries one.
QString service_message(const QByteArray& body) {
    // Handles both common shapes, {"error":{"message":"..."}} and {"error":"..."}. An unreadable
    // body gives an empty string, and chat then shows the status text alone.
    try {
        const J j = json::parse(body);
        if (j.is_object()) {
            if (const J* e = member(j, "error")) {
                if (e->is_object()) return text_of(*e, "message");
                if (e->is_string()) return textual(*e).trimmed();
            }
        }
    } catch (...) {
    }
    return QString();
}

// One model request and its parse; a transport error or a throw becomes the
// extract's error text.
template <class Extract, class Request, class Parse>
Extract guarded_call(Request request, Parse parse) {
    // The parser runs inside the try as well, so a throw while reading an image file and one while
    // reading the reply both end as error text. Only exceptions derived from std::exception are
    // caught; others pass to the caller.
    Extract failed;
    try {
        const ChatResult res = request();
        if (res.error.isEmpty()) return parse(res.content);
        failed.error = res.error;
    } catch (const std::exception& e) {
        failed.error = QString::fromUtf8(e.what());
    }
    return failed;
}

}  // namespace


// ---- protocol client ---------------------------------------------------------

std::optional<double> temperature_for(const QString& model) {
    // Compares prefixes in lower case, so "GPT-5-mini" gives nullopt and chat leaves the field out
    // of the request. That differs from 0.0, which is sent and asks for the least random answer,
    // as for "gpt-4o".
    const QString m = model.toLower();
    for (const char* prefix : {"gpt-5", "gpt-6", "o1", "o3", "o4", "o5"})
        if (m.startsWith(QLatin1String(prefix))) return std::nullopt;
    return 0.0;
}

// Trailing slashes are dropped because chat appends a path that starts with one; "base/v1//" would
// otherwise give a wrong path.
AiClient::AiClient(const QString& api_key, const QString& base_url, int timeout_ms)
    : api_key_(api_key), base_url_(base_url), timeout_ms_(timeout_ms) {
    while (base_url_.endsWith('/')) base_url_.chop(1);
}

// Sends one request and waits for the answer. The result pairs content with error, and an empty
// error means success. Exceptions are turned into error text, so callers need to test only the
// error.
ChatResult AiClient::chat(const ChatRequest& r, const std::atomic<bool>* cancel) const {
    try {
        // Checked before the payload is built, since base64 images make that costly. The pointer
        // may be null, which means the request cannot be cancelled.
        if (cancel && cancel->load()) return {QString(), kAborted};
        if (has_control_chars(api_key_)) return {QString(), QStringLiteral("APIキーに使えない文字が含まれています")};

        J body = J::object();
        body["model"] = r.model.toStdString();
        J messages = J::array();
        messages.push_back(J{{"role", "system"}, {"content", r.system.toStdString()}});
        J user = J::object();
        user["role"] = "user";
        // Images travel only in the parts form. With the plain form the message is the text alone
        // and image_urls is not used.
        if (r.user_as_parts) {
            J parts = J::array();
            parts.push_back(J{{"type", "text"}, {"text", r.user_text.toStdString()}});
            for (const QString& url : r.image_urls) {
                J image = J::object();
                image["url"] = url.toStdString();
                image["detail"] = "high";
                parts.push_back(J{{"type", "image_url"}, {"image_url", image}});
            }
            user["content"] = parts;
        } else {
            user["content"] = r.user_text.toStdString();
        }
        messages.push_back(user);
        body["messages"] = messages;
        // JSON mode makes the service answer with a JSON object. The service expects the word JSON
        // somewhere in the messages, and the prompts below contain it.
        body["response_format"] = J{{"type", "json_object"}};
        // Left out altogether when unset, so the service applies its own default.
        if (r.temperature) body["temperature"] = *r.temperature;
        const QByteArray payload = QByteArray::fromStdString(body.dump());

        HttpCall call;
        call.request = QNetworkRequest(QUrl(base_url_ + QStringLiteral("/chat/completions")));
        call.request.setRawHeader("Authorization", "Bearer " + api_key_.toUtf8());
        call.request.setRawHeader("Content-Type", "application/json");
        call.verb = "POST";
        call.body = payload;
        call.max_bytes = READING_REPLY_LIMIT;
        call.timeout_ms = timeout_ms_;
        // Lets a running transfer notice an abort. The flag is captured by address, so it must
        // stay alive until the fetch returns.
        call.cancelled = [cancel] { return cancel && cancel->load(); };
        const HttpReply reply = http_fetch(call);
        const int status = reply.status;
        const QByteArray& data = reply.body;

        // The transport outcome is judged before the status. An aborted or incomplete transfer may
        // already have a status, even 200, and its body must not reach the JSON parser.
        if (reply.failure == HttpFailure::Cancelled) return {QString(), kAborted};
        if (reply.failure == HttpFailure::TimedOut)
            return {QString(), QStringLiteral("AIへのリクエストがタイムアウトしました（%1秒）").arg(timeout_ms_ / 1000.0)};
        if (reply.failure == HttpFailure::TooLarge || reply.failure == HttpFailure::Cut ||
            reply.failure == HttpFailure::Redirect)
            return {QString(), redact(http_failure_text(reply, call), api_key_)};
        // A status of 0 means that no HTTP answer came; that case falls through to the connection
        // error below.
        if (status != 0 && (status < 200 || status >= 300)) {
            QString text = QStringLiteral("AIサービスのエラー（HTTP %1）: %2").arg(status).arg(http_status_text(status));
            const QString msg = service_message(data);
            // The service's own words are cut to a limit and put on a second line under the
            // general text. The redaction afterwards covers both, because the service may quote
            // the key.
            if (!msg.isEmpty()) text += QStringLiteral("\n") + text::cut(msg, 300);
            return {QString(), redact(text, api_key_)};
        }
        if (reply.failure != HttpFailure::None || reply.error != QNetworkReply::NoError)
            return {QString(), redact(QStringLiteral("AIサービスに接続できません: ") + http_failure_text(reply, call), api_key_)};

        // Parses only the envelope of the service. The model's answer inside it is still text, and
        // the reader's own parsers decode that in a second step.
        J j;
        try {
            j = json::parse(data);
        } catch (...) {
            return {QString(), QStringLiteral("AIサービスの応答を読み取れません（JSONではありません）")};
        }
        // Only the first choice is read. Its shape is checked before indexing, so an empty list or
        // an odd body becomes an error text.
        const J* choices = j.is_object() ? member(j, "choices") : nullptr;
        if (!choices || !choices->is_array() || choices->empty() || !(*choices)[0].is_object())
            return {QString(), QStringLiteral("AIサービスの応答に回答が含まれていません")};
        QString content;
        if (const J* message = member((*choices)[0], "message"); message && message->is_object())
            if (const J* c = member(*message, "content"); c && c->is_string()) content = textual(*c);
        // A missing or non-text answer is passed on as an empty object. The parsers then give an
        // extract with default values and no error, and analyze_passbook sees no rows and asks
        // again.
        if (content.isEmpty()) content = QStringLiteral("{}");
        // Only the literal key is masked in the answer. The wider "sk-" pattern is kept for error
        // texts, so printed text of that shape on a document stays as read.
        return {redact_key(content, api_key_), QString()};
    } catch (const std::exception& e) {
        return {QString(), redact(QStringLiteral("AIへのリクエストに失敗しました: ") + QString::fromUtf8(e.what()), api_key_)};
    } catch (...) {
        return {QString(), QStringLiteral("AIへのリクエストに失敗しました")};
    }
}

// Returns null when no key is configured, so callers must test the pointer before use.
std::shared_ptr<AiClient> own_key_client(const SettingsMap& settings, const QString& base_url) {
    const QString key = resolve_api_key(&settings);
    if (key.isEmpty()) return nullptr;
    return std::make_shared<AiClient>(key, base_url);
}

ModelRoute model_route(const SettingsMap& settings, const AiClientOptions& options) {
    // The office route needs the address, office ID and office key together. If one of the three
    // is blank, the choice falls to the user's own key.
    const QString url = settings.str("cloud_learning_url").trimmed();
    const QString office = settings.str("cloud_office_id").trimmed();
    const QString office_key = settings.str("cloud_learning_key").trimmed();
    if (!url.isEmpty() && !office.isEmpty() && !office_key.isEmpty()) {
        // With the office route filled in, an address that fails the check ends in an error; the
        // own key is not tried in its place.
        QString base = url;
        while (base.endsWith('/')) base.chop(1);
        // The office credentials and the images never go out in the clear.
        if (!learning_cloud::is_safe_office_base(base)) return {nullptr, INSECURE_OFFICE_TEXT};
        // ID and key are joined with a colon and sent as one bearer value. redact_key relies on
        // the same colon to find the key part.
        return {std::make_shared<AiClient>(office + ':' + office_key, base + QStringLiteral("/v1"), options.timeout_ms)};
    }
    const QString key = resolve_api_key(&settings);
    if (key.isEmpty()) return {nullptr, NO_MODEL_ROUTE_TEXT};
    return {std::make_shared<AiClient>(key, options.service_base_url, options.timeout_ms)};
}

// ---- readings -------------------------------------------------------------

Orvane::Orvane(const SettingsMap& s, const AiClientOptions& options)
    : settings(s),
      model(s.contains("model") ? s.str("model") : QStringLiteral("gpt-4o")),
      options_(options) {}

// The flag is atomic, so another thread may set it while a request waits. A running transfer ends
// through the callback in chat, and chunks still to come stop at the first line of _request.
void Orvane::abort() { cancel_.store(true); }

QString Orvane::_ensure_client() {
    // Builds the client once and keeps it, so changed settings do not reach a client that already
    // exists. After a failure the client stays null, and the next request looks at the settings
    // again.
    if (client_) return QString();
    ModelRoute route = model_route(settings, options_);
    client_ = std::move(route.client);
    return route.error;
}

std::optional<double> Orvane::_gen_params() const { return temperature_for(model); }

ChatResult Orvane::_request(const QString& prompt, const QStringList& paths) {
    // The cheap checks come first: neither an aborted reader nor one without a route loads image
    // files.
    if (cancel_.load()) return {QString(), kAborted};
    const QString err = _ensure_client();
    if (!err.isEmpty()) return {QString(), err};
    QStringList urls;
    // Throws when a file cannot be read. guarded_call turns that into the extract's error, so one
    // bad page fails the whole request it belongs to.
    for (const QString& p : paths) urls << _image_data_url(p);
    ChatRequest req;
    req.model = model;
    req.system = SYSTEM_PROMPT;
    req.user_text = prompt;
    req.image_urls = urls;
    req.temperature = _gen_params();
    return client_->chat(req, &cancel_);
}

QString Orvane::_image_data_url(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("画像ファイルを読み込めません: %1").arg(path).toStdString());
    const QByteArray bytes = f.readAll();
    // readAll reports no failure of its own and may return only part of the file, so the error
    // state is checked afterwards to keep a truncated image from being sent.
    if (f.error() != QFileDevice::NoError)
        throw std::runtime_error(QStringLiteral("画像ファイルを読み込めません: %1").arg(path).toStdString());
    // The image is embedded in the JSON body as base64, which makes it about a third larger than
    // the file.
    return QStringLiteral("data:") + media_type(path) + QStringLiteral(";base64,") + QString::fromLatin1(bytes.toBase64());
}

QString Orvane::_norm_invoice(const QString& text) {
    if (text.isEmpty()) return QString();
    QString s = text::fold_digits(text);
    // Folds the full-width forms of T and t, which fold_digits is not relied on to change.
    // "Ｔ１２３４５６７８９０１２３" thus comes out as "T1234567890123".
    s.replace(QChar(0xFF34), 'T');
    s.replace(QChar(0xFF54), 't');
    // Exactly 13 digits: a longer run is a misreading, not a number.
    static const QRegularExpression number = text::re(QStringLiteral("[Tt]\\s*([0-9]{13})(?![0-9])"));
    // Finds the number inside longer text and allows spaces after the T. The result always has a
    // capital T and no space; anything else gives an empty string.
    const auto m = number.match(s);
    return m.hasMatch() ? QStringLiteral("T") + m.captured(1) : QString();
}

// ---- receipts ---------------------------------------------------------------

QString Orvane::_build_user_prompt(const QStringList& kanjo_list, const PromptContext* ctx) {
    const auto [names, extra] = names_and_extra(kanjo_list, ctx);
    // The keys in this schema are the ones _parse looks up. A key renamed on one side only would
    // read as missing, without an error.
    QString t = QString::fromUtf8(R"P(この画像が領収書・レシートかを判定し、内容を抽出してください。
勘定科目は必ず次の一覧から最も適切なものを1つ選ぶこと: {names}
{extra}

次のJSONスキーマで**JSONのみ**を返答してください（余計な文章不要）:
{
  "is_receipt": true/false,           // 領収書・レシートか
  "shop_name": "店名・支払先",
  "receipt_date": "YYYY-MM-DD",
  "amount": 合計金額(税込, 数値),
  "tax_amount": 消費税額(数値, 不明なら0),
  "tax_rate": 0.10 または 0.08 または 0,
  "amount_10": 10%対象の合計(税込, 数値。印字が無ければ空文字),
  "tax_10": 10%対象の消費税額(数値。印字が無ければ空文字),
  "amount_8": 8%(軽減税率)対象の合計(税込, 数値。印字が無ければ空文字),
  "tax_8": 8%対象の消費税額(数値。印字が無ければ空文字),
  "currency": "通貨(ISO 4217の3文字。円ならJPY)",
  "invoice_exempt": インボイス不要の取引か(true/false。3万円未満の電車・バス等の公共交通機関の運賃、自動販売機・サービス機器での購入、郵便ポストに差し出した郵便料金、従業員に支給する出張旅費・通勤手当なら true。それ以外は false),
  "items": "主な品目の要約",
  "predicted_kanjo": "上記一覧から選んだ借方勘定科目",
  "tax_kubun": "課税仕入" または "課税仕入8" または "対象外",
  "confidence": 0.0〜1.0,
  "payee": "支払先(店名・会社名を簡潔に)",
  "content": "内容(支出内容を表す短い語。例: 駐車代/飲食代/ガソリン代/事務用品/書籍代)",
  "industry": "業種(分かれば。例: 駐車場/飲食店/小売/タクシー。不明は空文字)",
  "invoice_no": "インボイス登録番号(T+13桁。記載があればそのまま。無ければ空文字)"
}
)P");
    // {extra} first: the account names cannot then introduce a placeholder.
    t.replace(QStringLiteral("{extra}"), extra);
    // The marker in the template stands before the place of {extra}, so the first match is the
    // right one even if the inserted text contains the same marker. Replacing by position changes
    // this one spot; 7 is the length of "{names}".
    const int at = int(t.indexOf(QStringLiteral("{names}")));
    t.replace(at, 7, names);
    return t;
}

// Reads each field on its own, so a missing or odd value gives that field's default and does not
// spoil the rest. Only a reply that is not a JSON object is an error.
ReceiptExtract Orvane::_parse(const QString& reply) {
    ReceiptExtract r;
    std::optional<J> decoded;
    if (const auto error = read_reply(reply, decoded, kReceiptJson, kNotObject)) {
        r.error = *error;
        // The raw text is kept for a reply that could not be decoded, so it can still be looked
        // at; a reply of another JSON type leaves it unset.
        if (!decoded) r.raw_json = reply;
        return r;
    }
    const J& d = *decoded;
    const auto it = d.find("is_receipt");
    // A missing key counts as a receipt, but an explicit null does not, because truthy sees it as
    // false.
    r.is_receipt = it == d.end() ? true : truthy(*it);
    const QString payee = text_of(d, "payee");
    // payee is preferred and shop_name fills in for it, as the prompt asks for both and the model
    // may give only one.
    r.shop_name = payee.isEmpty() ? text_of(d, "shop_name") : payee;
    r.receipt_date = text_of(d, "receipt_date");
    r.amount = number_of(d, "amount");
    r.tax_amount = number_of(d, "tax_amount");
    r.confidence = number_of(d, "confidence");
    const std::optional<double> rate = number_opt(d, "tax_rate");
    // The default rate fills this field only. The test for the reduced rate below goes by the rate
    // as replied, so a missing rate is not taken for a read 10%.
    r.tax_rate = rate.value_or(0.1);
    // A rate in whole percent (8, 10) is read as the fraction.
    const double fraction = rate && *rate > 1 ? *rate / 100 : rate.value_or(0);
    // The margin absorbs inexact fractions. A reply of 8 becomes 0.08 and marks the reduced rate,
    // 10 becomes 0.1 and marks the standard one, and 0 or a missing rate sets neither.
    if (std::fabs(fraction - 0.08) < 0.005) r.read_reduced = true;
    else if (std::fabs(fraction - 0.1) < 0.005) r.read_reduced = false;
    r.amount_10 = number_of(d, "amount_10");
    r.tax_10 = number_of(d, "tax_10");
    r.amount_8 = number_of(d, "amount_8");
    r.tax_8 = number_of(d, "tax_8");
    // The receipt schema has no withheld tax, so 0 is passed and the parts are compared with the
    // total as read only.
    reconcile_parts(r.amount, r.amount_10, r.tax_10, r.amount_8, r.tax_8, 0);
    r.currency = currency_code(text_of(d, "currency"));
    r.invoice_exempt = yes_of(d, "invoice_exempt");
    r.items = text_of(d, "items");
    r.industry = text_of(d, "industry");
    r.invoice_no = _norm_invoice(text_of(d, "invoice_no"));
    // Follows from the normalised number: it is true when a T with exactly 13 digits was found,
    // not when the number has been looked up.
    r.qualified = !r.invoice_no.isEmpty();
    r.pred_kanjo = text_of(d, "predicted_kanjo");
    const QString zei = text_of(d, "tax_kubun");
    // The default goes only into the stored category. The test that follows uses the text as
    // replied, so the filled-in value cannot count as something the model read.
    r.pred_zei = zei.isEmpty() ? kTaxDefault : zei;
    // A plain 課税仕入 is the category the model gives by default, no rate read;
    // a reduced-rate mark is one.
    if (!r.read_reduced && (is_taxed_purchase(zei) || is_taxed_sale(zei)) && is_reduced_rate(zei)) r.read_reduced = true;
    QString content = text_of(d, "content");
    // The summary of items stands in when the model gave no short description, so both description
    // fields below have something to show.
    if (content.isEmpty()) content = r.items;
    r.tekiyo = join_tekiyo(r.shop_name, content);
    r.tekiyo2 = text::cut(content, 48);
    r.raw_json = reply;
    return r;
}

ReceiptExtract Orvane::analyze(const QString& image_path, const QStringList& kanjo_list, const PromptContext* ctx) {
    try {
        return guarded_call<ReceiptExtract>([&] { return _request(_build_user_prompt(kanjo_list, ctx), {image_path}); },
                                            [this](const QString& reply) { return _parse(reply); });
    } catch (...) {
        // guarded_call catches only std::exception; this covers whatever else is thrown, so the
        // caller gets an extract in that case too.
        ReceiptExtract r;
        r.error = QStringLiteral("領収書の読み取りに失敗しました");
        return r;
    }
}

// ---- card statements -----------------------------------------------------------

QString Orvane::_statement_prompt(const QStringList& kanjo_list, const PromptContext* ctx) {
    const auto [names, extra] = names_and_extra(kanjo_list, ctx);
    QString t = QString::fromUtf8(R"P(これはクレジットカードの利用明細です。明細表を読み取り、1行ごとの利用明細を抽出してください。
借方勘定科目は必ず次から最適な1つを選ぶ: {names}
{extra}
金額は数値のみ（カンマ・円記号を除く・税込）。日付は西暦YYYY-MM-DD。
billed_total には明細に印字された今回の請求額（お支払金額）を数値で（記載が無ければ0）。
**JSONのみ**で返答:
{ "card_name":"カード名(分かれば)", "billed_total":数値, "lines":[
  {"use_date":"YYYY-MM-DD","payee":"利用先","content":"支出内容の短語","amount":数値,"kari_kanjo":"上記一覧の科目","tax_kubun":"課税仕入/課税仕入8/非課仕入/対象外"}
] }
（合計・繰越などの非明細行は除外。分割手数料・リボ手数料・年会費は請求額に含まれるので1行の明細として含める）)P");
    // Same order as in the receipt prompt: the hints go in by marker first, then the names by
    // position, so an account name that looks like a marker stays as it is.
    t.replace(QStringLiteral("{extra}"), extra);
    const int at = int(t.indexOf(QStringLiteral("{names}")));
    t.replace(at, 7, names);
    return t;
}

StatementExtract Orvane::_parse_statement(const QString& reply) {
    StatementExtract r;
    std::optional<J> decoded;
    QList<const J*> items;
    // One list item that is not an object rejects the whole reply, so a statement is not silently
    // returned with lines missing. An absent list is accepted and gives no lines.
    if (const auto error = read_reply(reply, decoded, kJsonFailed, kBadShape, "lines", &items)) {
        r.error = *error;
        return r;
    }
    const J& d = *decoded;
    // Lines are taken over in reply order and none is filtered out; a line without an amount is
    // kept with 0.
    for (const J* l : items) {
        StatementLine line;
        line.use_date = text_of(*l, "use_date");
        line.payee = text_of(*l, "payee");
        line.content = text_of(*l, "content");
        line.amount = number_of(*l, "amount");
        line.kari_kanjo = text_of(*l, "kari_kanjo");
        line.kari_zei = text_of(*l, "tax_kubun");
        line.tekiyo = join_tekiyo(line.payee, line.content);
        r.lines << line;
    }
    r.card_name = text_of(d, "card_name");
    r.billed_total = number_of(d, "billed_total");
    r.raw = reply;
    return r;
}

// Puts the given pages into a single request. The chunking, merging and page numbers are left to
// analyze_statement.
StatementExtract Orvane::_statement_call(const QStringList& paths, const QStringList& kanjo_list,
                                         const PromptContext* ctx) {
    return guarded_call<StatementExtract>([&] { return _request(_statement_prompt(kanjo_list, ctx), paths); },
                             [this](const QString& reply) { return _parse_statement(reply); });
}

StatementExtract Orvane::analyze_statement(const QStringList& paths, const QStringList& kanjo_list,
                                           const PromptContext* ctx, int per_request) {
    // A step of zero or less would keep the loop below from advancing, so at least one page goes
    // into each request.
    per_request = std::max(1, per_request);
    // A statement that fits into one request is returned as parsed, error included, without the
    // removal of repeats.
    if (paths.size() <= per_request) return _statement_call(paths, kanjo_list, ctx);
    StatementExtract out;
    std::optional<StatementExtract> first_failure;
    QSet<QString> earlier;  // keys of the chunks before this one
    for (int i = 0; i < paths.size(); i += per_request) {
        const StatementExtract part = _statement_call(paths.mid(i, per_request), kanjo_list, ctx);
        if (!part.error.isEmpty()) {
            if (!first_failure) first_failure = part;
            // Page numbers start at 1. With 5 pages and 2 per request, a failure at i = 2 lists
            // pages 3 and 4, and one at i = 4 lists only page 5, as the bound stops at the last
            // page.
            for (int p = i; p < std::min<int>(int(paths.size()), i + per_request); ++p) out.failed_pages << p + 1;
            continue;
        }
        // The first chunk that has a card name supplies it, and the first total other than 0 is
        // kept, since a statement prints these on one page and the others give blanks.
        if (out.card_name.isEmpty()) out.card_name = part.card_name;
        if (out.billed_total == 0) out.billed_total = part.billed_total;
        QSet<QString> here;
        for (const StatementLine& l : part.lines) {
            // The separator is a control character, so "ab" + "c" and "a" + "bc" give different
            // keys. The amount is written as a whole number without an exponent; the content is
            // left out because its wording can vary between readings.
            const QString key = l.use_date + QChar(0x1F) + l.payee + QChar(0x1F) + QString::number(round_whole(l.amount), 'f', 0);
            here.insert(key);
            // Compared with earlier chunks only. Two equal purchases within one chunk are both
            // kept, while a line already seen in an earlier chunk counts as page overlap and is
            // dropped.
            if (!earlier.contains(key)) out.lines << l;
        }
        earlier.unite(here);
    }
    // With no line at all, the first failure is returned so its error is seen. If some lines were
    // read, the result has no error and failed_pages tells which pages are missing.
    if (out.lines.isEmpty() && first_failure) return *first_failure;
    return out;
}

// ---- wage ledgers ---------------------------------------------------------------

QString Orvane::_payroll_prompt(const PromptContext* ctx) {
    QString t = QString::fromUtf8(R"P(これは【給与支払明細一覧表（賃金台帳）】です。社員ごとに以下の列の数値を読み取ってください。
{yh}
日付は西暦YYYY-MM-DD。金額はカンマ・円記号を除いた整数。

【必ず読む列（左から氏名ごとの縦列）】
1. 総支給額 → salary（その行の各社員の支給合計）
2. 社会保険合計 → social_ins（健保+厚年+雇用をまとめた合計列。個別列は読まない）
3. 源泉所得税 → income_tax
4. 住民税 → resident_tax
5. 立替経費/旅費精算 → commute（マイナス表記の場合は絶対値。通勤手当相当）
6. 差引支給額 → net_pay（= 銀行振込額。最後の方にある列）
7. 現金支給額 → cash_pay（あれば。なければ0）

【確認】salary + commute + cash_pay = social_ins + income_tax + resident_tax + net_pay

【除外】「常勤計」「非常勤計」「役員計」「総合計」等の合計行は含めない。
【役員】役員（役員報酬欄がある人）はemp_type="officer"、それ以外は"staff"。
【種別】賞与の台帳（賞与支払明細一覧表・賞与台帳など）はkind="賞与"、それ以外は"給与"。

**JSONのみ**で返答:
{"pay_date":"YYYY-MM-DD","note":"何月分給与","kind":"給与","employees":[
  {"emp_name":"氏名","emp_type":"staff","salary":総支給額,"commute":旅費精算絶対値,"social_ins":社保合計,"income_tax":源泉所得税,"resident_tax":住民税,"net_pay":差引支給額,"cash_pay":0}
]})P");
    // Without a filled context the hint is empty and leaves a blank line in the prompt.
    t.replace(QStringLiteral("{yh}"), yh_of(ctx));
    return t;
}

PayrollExtract Orvane::_parse_payroll(const QString& reply) {
    PayrollExtract r;
    std::optional<J> decoded;
    QList<const J*> items;
    if (const auto error = read_reply(reply, decoded, kPayrollJson, kBadShape, "employees", &items)) {
        r.error = *error;
        return r;
    }
    const J& d = *decoded;
    for (const J* e : items) {
        PayrollEmployee emp;
        emp.emp_name = text_of(*e, "emp_name").trimmed();
        // The name is the key by which analyze_payroll merges pages, so an entry without one
        // cannot be used and is skipped.
        if (emp.emp_name.isEmpty()) continue;
        // The default applies to a missing or null type only; a blank text is stored as blank.
        emp.emp_type = member(*e, "emp_type") ? text_of(*e, "emp_type") : QStringLiteral("staff");
        emp.salary = wage_number_of(*e, "salary");
        emp.commute = wage_number_of(*e, "commute");
        // The deductions keep their sign, so a tax refund printed as ▲12,000 is stored as -12000,
        // while the wage columns turn a negative into 0.
        emp.social_ins = deduction_number_of(*e, "social_ins");
        emp.income_tax = deduction_number_of(*e, "income_tax");
        emp.resident_tax = deduction_number_of(*e, "resident_tax");
        // A net below zero (deductions without pay) keeps its sign.
        emp.net_pay = deduction_number_of(*e, "net_pay");
        emp.cash_pay = wage_number_of(*e, "cash_pay");
        r.employees << emp;
    }
    r.pay_date = text_of(d, "pay_date");
    r.note = text_of(d, "note");
    r.kind = ledger_kind(text_of(d, "kind"));
    r.raw = reply;
    return r;
}

PayrollExtract Orvane::_payroll_call(const QStringList& paths, const PromptContext* ctx) {
    return guarded_call<PayrollExtract>([&] { return _request(_payroll_prompt(ctx), paths); },
                             [this](const QString& reply) { return _parse_payroll(reply); });
}

PayrollExtract Orvane::analyze_payroll(const QStringList& paths, const PromptContext* ctx, int per_request) {
    per_request = std::max(1, per_request);
    if (paths.size() <= per_request) return _payroll_call(paths, ctx);
    PayrollExtract out;
    std::optional<PayrollExtract> first_failure;
    QSet<QString> names;
    for (int i = 0; i < paths.size(); i += per_request) {
        // Each chunk is parsed by itself; a failed one is recorded and the loop goes on, so one
        // bad page does not lose the rest of the ledger.
        const PayrollExtract part = _payroll_call(paths.mid(i, per_request), ctx);
        if (!part.error.isEmpty()) {
            if (!first_failure) first_failure = part;
            for (int k = i; k < std::min(int(paths.size()), i + per_request); ++k) out.unread_pages << k + 1;
            continue;
        }
        if (out.pay_date.isEmpty()) out.pay_date = part.pay_date;
        // One page that says bonus makes the ledger one.
        if (part.kind == kBonus) out.kind = kBonus;
        for (const PayrollEmployee& e : part.employees) {
            // The first reading of a name wins, within a chunk as well as across chunks. This
            // differs from the card lines, which are compared with earlier chunks only.
            if (names.contains(e.emp_name)) continue;
            names.insert(e.emp_name);
            out.employees << e;
        }
    }
    if (out.employees.isEmpty() && first_failure) return *first_failure;
    // Set beside the employees that were read. The error field stays empty on such a partial
    // result, so a caller has to look here and at unread_pages.
    if (first_failure) out.unread_error = first_failure->error;
    return out;
}

// ---- invoices -----------------------------------------------------------------

QString Orvane::_invoice_prompt(const QString& kind, const PromptContext* ctx) {
    QString extra;
    QString kanjo_line;
    // Only the exact text "sales" means an issued invoice; any other kind is handled as a
    // purchase.
    if (kind == QLatin1String("sales")) {
        extra = QString::fromUtf8("これは自社が発行した請求書（売上）です。partner には請求先（宛名・〜御中）を入れてください。");
    } else {
        extra = QString::fromUtf8(
            "これは受け取った請求書（支払）です。partner には発行元（請求してきた会社）を入れ、content には支出内容を短い語で分類してください"
            "（例: 外注費/仕入/広告費/運送費/保守料/家賃）。");
        // The account line appears only for a purchase with a context that yields names. Otherwise
        // its marker is replaced by nothing.
        const QString names = ctx ? kanjo_list_text(*ctx) : QString();
        if (!names.isEmpty())
            kanjo_line = QString::fromUtf8("kanjo には次の勘定科目一覧から支出内容に最も合う借方科目を1つ: ") + names + '\n';
    }
    QString t = QString::fromUtf8(R"P(請求書の画像です。以下をJSONで返してください。
{extra}
{yh}
日付は【締め日（締切日・〆日）があれば締め日、無ければ発行日】を西暦YYYY-MM-DDで。金額は税込合計（数値のみ・カンマ除く）。
税率ごとの合計（10%対象・8%対象（軽減税率）、税込）と消費税額の記載があれば amount_10・tax_10・amount_8・tax_8 に（記載が無ければ空文字）。
立替金（立替送料・立替交通費など、税の対象外で立て替えた額）の記載があれば tatekae に（無ければ0）。
{wh_line}通貨は currency に ISO 4217 の3文字で（円なら JPY）。
登録番号（T+13桁）があれば invoice_no に。
{kanjo_line}
出力JSON: {"inv_date":"YYYY-MM-DD","partner":"相手先","amount":数値,"content":"内容","kanjo":"借方科目","invoice_no":"","amount_10":数値,"tax_10":数値,"amount_8":数値,"tax_8":数値,"tatekae":0,{wh_key}"currency":"JPY"})P");
    // Only a purchase invoice asks for the tax its payer (the client) withholds;
    // a sale is booked at its whole total, whatever the customer withholds.
    const bool purchase = kind != QLatin1String("sales");
    t.replace(QStringLiteral("{wh_line}"),
              purchase ? QString::fromUtf8("源泉徴収税額（源泉所得税）の記載があれば withholding_tax に（無ければ0）。"
                                           "金額は源泉徴収前の税込合計。\n")
                       : QString::fromUtf8("源泉徴収税額の記載があっても、金額は源泉徴収前の税込合計。\n"));
    // The comma is part of the inserted text, so the sample JSON is well formed with and without
    // the key. On a sale the key is not asked for, and _parse_invoice normally reads 0 for it.
    t.replace(QStringLiteral("{wh_key}"), purchase ? QStringLiteral("\"withholding_tax\":0,") : QString());
    t.replace(QStringLiteral("{extra}"), extra);
    t.replace(QStringLiteral("{yh}"), yh_of(ctx));
    // Account names come from the user's data, so they go in last and by position; no later
    // replacement can then touch them. 12 is the length of the marker.
    const int at = int(t.indexOf(QStringLiteral("{kanjo_line}")));
    t.replace(at, 12, kanjo_line);
    return t;
}

InvoiceExtract Orvane::_parse_invoice(const QString& reply) {
    InvoiceExtract r;
    std::optional<J> decoded;
    if (const auto error = read_reply(reply, decoded, kJsonFailed, kNotObject)) {
        r.error = *error;
        return r;
    }
    const J& d = *decoded;
    r.kanjo = text_of(d, "kanjo");
    r.inv_date = text_of(d, "inv_date");
    r.partner = text_of(d, "partner");
    r.amount = number_of(d, "amount");
    r.content = text_of(d, "content");
    r.invoice_no = _norm_invoice(text_of(d, "invoice_no"));
    r.amount_10 = number_of(d, "amount_10");
    r.tax_10 = number_of(d, "tax_10");
    r.amount_8 = number_of(d, "amount_8");
    r.tax_8 = number_of(d, "tax_8");
    // A credit note may print it with a minus; on an invoice a minus is none.
    const double withheld = number_of(d, "withholding_tax");
    // With an amount of -50000, a withheld -5105 becomes 5105; with an amount of 50000 the same
    // value becomes 0. The stored tax is therefore never negative.
    r.withholding_tax = r.amount < 0 ? std::fabs(withheld) : std::max(0.0, withheld);
    // Stored as a size without sign, so a minus in front of the advanced cost makes no difference.
    r.tatekae = std::fabs(number_of(d, "tatekae"));
    // Must run after the withheld tax is settled, because it takes only a positive one into
    // account. It may raise the amount to the total before withholding and the parts to their sums
    // with tax.
    reconcile_parts(r.amount, r.amount_10, r.tax_10, r.amount_8, r.tax_8, r.withholding_tax);
    r.currency = currency_code(text_of(d, "currency"));
    r.raw = reply;
    return r;
}

InvoiceExtract Orvane::analyze_invoice(const QString& image_path, const QString& kind, const PromptContext* ctx) {
    return guarded_call<InvoiceExtract>([&] { return _request(_invoice_prompt(kind, ctx), {image_path}); },
                                        [this](const QString& reply) { return _parse_invoice(reply); });
}

// ---- passbooks ----------------------------------------------------------------

QString Orvane::_passbook_prompt(const PromptContext* ctx) {
    QString t = QString::fromUtf8(R"P(銀行通帳（入出金明細）の画像です。表示されている取引行を上から順に**1行も飛ばさず**JSONにしてください。『振込手数料』等の少額行も必ず含めること。
{yh}
{bh}
金額・残高は数値のみ（カンマ・円記号は除く）。
金額の符号: マイナス記号や赤字＝出金、それ以外＝入金。signed_amount に符号付き金額（出金は負）を入れる。
残高(balance)は桁まで正確に読み取ること。
raw_date は通帳のままの日付、txn_date は西暦YYYY-MM-DD（和暦は令和N年=2018+N、年が無ければ年見出し/期間から補う）。

出力JSON: {"bank_name":"銀行名","rows":[{"raw_date":"","txn_date":"YYYY-MM-DD","description":"摘要","signed_amount":数値,"balance":数値}]})P");
    t.replace(QStringLiteral("{yh}"), yh_of(ctx));
    // The bank hints go in last and by position, so text in them that looks like a marker is left
    // alone. A null context leaves the spot empty.
    const int at = int(t.indexOf(QStringLiteral("{bh}")));
    t.replace(at, 4, ctx ? ctx->bank_hints : QString());
    return t;
}

PassbookExtract Orvane::_parse_passbook(const QString& reply) {
    PassbookExtract r;
    std::optional<J> decoded;
    QList<const J*> items;
    if (const auto error = read_reply(reply, decoded, kJsonFailed, kBadShape, "rows", &items)) {
        r.error = *error;
        return r;
    }
    const J& d = *decoded;
    for (const J* x : items) {
        PassbookRow row;
        row.raw_date = text_of(*x, "raw_date");
        row.txn_date = text_of(*x, "txn_date");
        row.description = text_of(*x, "description");
        // These two are read as a fallback. The prompt asks for signed_amount, which replaces them
        // below when it is readable and not zero.
        row.in_amount = number_of(*x, "in_amount");
        row.out_amount = number_of(*x, "out_amount");
        row.balance = number_of(*x, "balance");
        // A null or unreadable value yields nullopt, and the row then keeps the two amounts read
        // above without being marked as signed.
        if (const auto it = x->find("signed_amount"); it != x->end()) {
            if (const auto v = signed_number(*it)) {
                row.is_signed = true;
                // Splits one signed value into two columns of which one is 0: "▲3,000" gives an
                // out_amount of 3000 and an in_amount of 0. A signed zero marks the row but leaves
                // both columns as read.
                if (*v > 0) {
                    row.in_amount = *v;
                    row.out_amount = 0;
                } else if (*v < 0) {
                    row.in_amount = 0;
                    row.out_amount = -*v;
                }
            }
        }
        r.rows << row;
    }
    r.bank_name = text_of(d, "bank_name");
    return r;
}

PassbookExtract Orvane::_passbook_call(const QStringList& paths, const PromptContext* ctx) {
    return guarded_call<PassbookExtract>([&] { return _request(_passbook_prompt(ctx), paths); },
                             [this](const QString& reply) { return _parse_passbook(reply); });
}

PassbookExtract Orvane::analyze_passbook(const QStringList& paths, const PromptContext* ctx, int per_request) {
    per_request = std::max(1, per_request);
    // Collects the rounded balances of one reply in row order. There is one such list per request,
    // which is one per page only when per_request is 1.
    const auto balances = [](const PassbookExtract& p) {
        QList<double> out;
        for (const PassbookRow& row : p.rows) out << round_whole(row.balance);
        return out;
    };
    if (paths.size() <= per_request) {
        PassbookExtract r = _passbook_call(paths, ctx);
        // Set only on success, so a failed single request carries its error and no balance list.
        if (r.error.isEmpty()) r.page_balances = {balances(r)};
        return r;
    }
    PassbookExtract out;
    std::optional<PassbookExtract> first_failure;
    // Keys of the rows taken from earlier chunks. A row counts as a repeat of
    // an overlapping page only when date, description, amount and balance all
    // agree: a monthly pair that returns to the same balance is no repeat.
    QSet<QString> taken;
    const QChar sep(0x1F);
    for (int i = 0; i < paths.size(); i += per_request) {
        const QStringList chunk = paths.mid(i, per_request);
        PassbookExtract part = _passbook_call(chunk, ctx);
        // An empty answer is usually a misread page: ask once more.
        if (part.error.isEmpty() && part.rows.isEmpty()) part = _passbook_call(chunk, ctx);
        // Tested after the possible second try, so a retry that fails is recorded like a first
        // failure. A retry that again finds no rows is accepted as an empty page.
        if (!part.error.isEmpty()) {
            if (!first_failure) first_failure = part;
            // The empty list holds the place of the failed request, so the position in
            // page_balances still matches the request number.
            out.page_balances << QList<double>();
            for (int p = i; p < i + chunk.size(); ++p) out.failed_pages << p + 1;
            continue;
        }
        // Taken before repeats are dropped, so it shows the balances as the pages printed them,
        // overlap included.
        out.page_balances << balances(part);
        if (out.bank_name.isEmpty()) out.bank_name = part.bank_name;
        QSet<QString> keys;
        for (const PassbookRow& row : part.rows) {
            // The amount enters the key as in minus out, so a withdrawal of 3000 gives "-3000" and
            // cannot equal a deposit of 3000. Trimming keeps stray spaces from hiding a repeat.
            const QString key = row.raw_date.trimmed() + sep + row.txn_date.trimmed() + sep +
                                row.description.trimmed() + sep +
                                QString::number(round_whole(row.balance), 'f', 0) + sep +
                                QString::number(round_whole(row.in_amount - row.out_amount), 'f', 0);
            if (taken.contains(key)) continue;
            // Gathered apart from the taken keys until the chunk is done, so two identical rows
            // within one chunk are both kept.
            keys.insert(key);
            out.rows << row;
        }
        taken.unite(keys);
    }
    // The first failure is returned only when no row was read at all. Otherwise the rows are
    // returned without an error, and failed_pages names the gaps.
    if (out.rows.isEmpty() && first_failure) return *first_failure;
    return out;
}

}  // namespace orvane
