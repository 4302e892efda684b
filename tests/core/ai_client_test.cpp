/*
 * Tests the reader that sends images of receipts, statements, payrolls, passbooks and invoices to
 * a chat completion service and turns the JSON replies into extracts. The AiClientTest cases run
 * whole analyze calls against a local fake HTTP server, so they cover the route, headers, body,
 * chunks of pages and failures. The plain TEST cases reach the reply parsers and prompt builders
 * through OrvaneTestAccess and need no server, key or settings. Each fixture test shares one
 * server, one settings map and one set of options; it sets the reply and the settings first and
 * builds its reader afterwards.
 */
#include "orvane/core/ai_client.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/small_stack.h"
#include "tests/support/test_env.h"
#include "tests/support/watchdog.h"

#include <chrono>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace orvane {

// Reaches the reply parsers and prompt builders of the reader.
class OrvaneTestAccess {
public:
    // The members reached here are static, so a reply text can be parsed without building a
    // reader.
    static ReceiptExtract parse(const QString& r) { return Orvane::_parse(r); }
    static StatementExtract parse_statement(const QString& r) { return Orvane::_parse_statement(r); }
    static PayrollExtract parse_payroll(const QString& r) { return Orvane::_parse_payroll(r); }
    static PassbookExtract parse_passbook(const QString& r) { return Orvane::_parse_passbook(r); }
    static InvoiceExtract parse_invoice(const QString& r) { return Orvane::_parse_invoice(r); }
    static QString norm_invoice(const QString& t) { return Orvane::_norm_invoice(t); }
    static QString data_url(const QString& p) { return Orvane::_image_data_url(p); }
    // The context is a pointer because it may be null; for the receipt prompt null must give the
    // same text as an empty context.
    static QString receipt_prompt(const QStringList& k, const PromptContext* c) { return Orvane::_build_user_prompt(k, c); }
    static QString statement_prompt(const QStringList& k, const PromptContext* c) { return Orvane::_statement_prompt(k, c); }
    static QString invoice_prompt(const QString& kind, const PromptContext* c) { return Orvane::_invoice_prompt(kind, c); }
    static QString passbook_prompt(const PromptContext* c) { return Orvane::_passbook_prompt(c); }
    static QString payroll_prompt(const PromptContext* c) { return Orvane::_payroll_prompt(c); }
};

}  // namespace orvane

using namespace orvane;
using test::FakeReply;
using A = OrvaneTestAccess;
using nlohmann::json;

namespace {

// The two keys differ so that the authorization header alone shows which route a request took.
const char* const kOwnKey = "sk-own-test-key-0001";
const char* const kOfficeKey = "office-secret-7788";
// Both routes must end at this path, though the own-key base already holds /v1 and the office
// address does not.
const QString kPath = QStringLiteral("/v1/chat/completions");

// EXPECT_EQ needs a QString on the Japanese side too, and fromUtf8 decodes the literal explicitly.
QString u(const char* s) { return QString::fromUtf8(s); }

// Repeating one file is enough for the page tests, since the reader counts entries of the list and
// not different files.
QStringList pages(const QString& p, int n) {
    QStringList out;
    for (int i = 0; i < n; ++i) out << p;
    return out;
}

// Readers are locals of the tests, so they are gone before the server and the options are
// destroyed.
class AiClientTest : public test::TestEnv {
protected:
    // The base class is set up first because write_file belongs to it.
    void SetUp() override {
        TestEnv::SetUp();
        s.set("api_key", QString(kOwnKey));
        s.set("model", QString("gpt-4o"));
        opts.service_base_url = server.base_url() + "/v1";
        // The length is given because the bytes are binary: 4 marker bytes and 10 letters make 14.
        // The upper-case extension must still be sent as image/jpeg.
        image = write_file("r/receipt.JPG", QByteArray("\xFF\xD8\xFF\xE0jpeg-bytes", 14));
    }
    // The content is the model's own text, wrapped here in the service's reply envelope. It
    // answers every later request until replaced; tests of a broken envelope build their FakeReply
    // themselves.
    void reply_with(const QString& content, int status = 200) {
        server.on("POST", kPath, FakeReply{status, test::FakeHttpServer::chat_completion(content)});
    }
    // At least one request must have arrived, because last() may not be called on an empty list.
    json last_body() {
        const auto reqs = server.requests();
        return json::parse(reqs.last().body.toStdString());
    }
    // The spaces around the id are deliberate: the reader has to trim them before it joins id and
    // key in the header.
    void set_office(const QString& url) {
        s.set("cloud_learning_url", url);
        s.set("cloud_office_id", QString(" OF-1 "));
        s.set("cloud_learning_key", QString(kOfficeKey));
    }
    test::FakeHttpServer server;
    SettingsMap s;
    AiClientOptions opts;
    QString image;
};

// ---- wire ------------------------------------------------------------------

TEST_F(AiClientTest, ReceiptRequestShapeAndReply) {
    // The amount carries a comma and 円 and the number is a full registration number, so this one
    // reply also passes through the number and registration rules.
    reply_with(u(R"({"is_receipt": true, "payee": "みどり薬局", "receipt_date": "2025-05-01", "amount": "1,234円",
                     "tax_rate": 0.08, "predicted_kanjo": "消耗品費", "content": "文具", "invoice_no": "T1234567890123"})"));
    Orvane o(s, opts);
    const ReceiptExtract r = o.analyze(image, {u("消耗品費"), u("旅費交通費")});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.shop_name, u("みどり薬局"));
    EXPECT_EQ(r.amount, 1234);
    EXPECT_EQ(r.tax_rate, 0.08);
    // No reply field says this; it follows from an invoice_no that reads as T and 13 digits.
    EXPECT_TRUE(r.qualified);
    // The description is the payee and the content joined by a full-width space.
    EXPECT_EQ(r.tekiyo, u("みどり薬局　文具"));

    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1);
    EXPECT_EQ(reqs[0].path, kPath);
    EXPECT_EQ(reqs[0].headers.value("authorization"), QString("Bearer ") + kOwnKey);
    const json b = last_body();
    EXPECT_EQ(b["model"], "gpt-4o");
    EXPECT_EQ(b["temperature"], 0);
    EXPECT_EQ(b["response_format"], json({{"type", "json_object"}}));
    ASSERT_EQ(b["messages"].size(), 2u);
    EXPECT_EQ(b["messages"][0]["role"], "system");
    EXPECT_EQ(QString::fromStdString(b["messages"][0]["content"].get<std::string>()), SYSTEM_PROMPT);
    // The user message is a list: the prompt text first, then one part for each image. The chunk
    // tests count pages from this shape.
    const json& parts = b["messages"][1]["content"];
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0]["type"], "text");
    EXPECT_TRUE(QString::fromStdString(parts[0]["text"].get<std::string>()).contains(u("消耗品費、旅費交通費")));
    EXPECT_EQ(parts[1]["type"], "image_url");
    EXPECT_EQ(parts[1]["image_url"]["detail"], "high");
    EXPECT_EQ(parts[1]["image_url"]["url"], "data:image/jpeg;base64," + QByteArray("\xFF\xD8\xFF\xE0jpeg-bytes", 14).toBase64().toStdString());
}

TEST_F(AiClientTest, TemperatureOnlyForModelsThatTakeIt) {
    reply_with("{}");
    // The upper-case O3 shows that the model name is matched without regard to case. Of these five
    // only the two gpt-4 names may carry a temperature.
    for (const char* m : {"O3-mini", "gpt-5.5", "o1", "gpt-4o", "gpt-4.1-mini"}) {
        s.set("model", QString(m));
        Orvane o(s, opts);
        ASSERT_EQ(o.analyze(image, {}).error, "");
        const bool expected = QString(m).startsWith("gpt-4");
        EXPECT_EQ(last_body().contains("temperature"), expected) << m;
    }
    SettingsMap no_model;
    no_model.set("api_key", QString(kOwnKey));
    // Only the default model is read here and nothing is sent, so this reader needs no options.
    EXPECT_EQ(Orvane(no_model).model, "gpt-4o");
}

TEST_F(AiClientTest, OfficeRouteGoesFirstWithIdAndKey) {
    reply_with("{}");
    // The own key is still set from SetUp, so the office header below also proves which route has
    // priority. The two trailing slashes must both go before /v1 is added.
    set_office(server.base_url() + "//");
    Orvane o(s, opts);
    ASSERT_EQ(o.analyze(image, {}).error, "");
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1);
    EXPECT_EQ(reqs[0].path, kPath);  // exactly one "/" before v1
    EXPECT_EQ(reqs[0].headers.value("authorization"), QString("Bearer OF-1:") + kOfficeKey);
}

TEST_F(AiClientTest, OfficeCredentialsOnlyOverHttpsOrLoopback) {
    reply_with("{}");
    // Plain http is accepted for the local machine, here by name instead of by number.
    set_office(QString("http://localhost:%1/").arg(server.port()));
    EXPECT_EQ(Orvane(s, opts).analyze(image, {}).error, "");
    EXPECT_EQ(server.count(kPath), 1);
    server.clear_requests();

    // Refused before any request, and never sent with the own key instead.
    for (const char* url : {"http://192.0.2.10:8080", "http://example.invalid", "ftp://127.0.0.1", "127.0.0.1:8080",
                            "https://"}) {
        // The addresses fail for different reasons: http to another host, by number and by name, a
        // scheme other than http, no scheme at all, and https without a host.
        set_office(url);
        Orvane o(s, opts);
        EXPECT_EQ(o.analyze(image, {}).error, u("事務所サーバーのアドレスは https:// で始めてください")) << url;
        // Every kind of reading has to apply the same check, so all five entry points are called
        // for each address.
        EXPECT_EQ(o.analyze_statement({image}, {}).error, u("事務所サーバーのアドレスは https:// で始めてください"));
        EXPECT_EQ(o.analyze_invoice(image, "sales").error, u("事務所サーバーのアドレスは https:// で始めてください"));
        EXPECT_EQ(o.analyze_payroll({image}).error, u("事務所サーバーのアドレスは https:// で始めてください"));
        EXPECT_EQ(o.analyze_passbook({image}).error, u("事務所サーバーのアドレスは https:// で始めてください"));
    }
    // Five addresses times five readings make 25 calls, and none may reach the server.
    EXPECT_EQ(server.requests().size(), 0);
}

TEST_F(AiClientTest, NoConnectionSendsNothing) {
    reply_with("{}");
    SettingsMap m;
    // A key of spaces only counts as no key.
    m.set("api_key", QString("  "));
    m.set("cloud_learning_url", server.base_url());
    m.set("cloud_office_id", QString("OF-1"));
    m.set("cloud_learning_key", QString(""));
    Orvane o(m, opts);
    const ReceiptExtract r = o.analyze(image, {});
    EXPECT_TRUE(r.error.contains(u("設定"))) << r.error.toStdString();
    // A reading that failed says nothing about the image, so is_receipt keeps its default and the
    // image is not taken for something else.
    EXPECT_TRUE(r.is_receipt);
    EXPECT_EQ(server.requests().size(), 0);

    // The environment key counts too.
    qputenv("OPENAI_API_KEY", " sk-env-key-9 ");
    // This is the reader built before the variable was set, so the environment is looked up when a
    // reading starts and not in the constructor. The spaces around the key are trimmed.
    EXPECT_EQ(o.analyze(image, {}).error, "");
    EXPECT_EQ(server.requests().last().headers.value("authorization"), "Bearer sk-env-key-9");
}

TEST_F(AiClientTest, FailuresComeBackAsTextsWithoutSecrets) {
    struct Case {
        int status;
        QByteArray body;
        const char* must_contain;
    };
    // The service's message repeats the key twice, once whole and once masked with its last
    // digits; neither form may reach the error shown to the user.
    const QByteArray echoed = QByteArray(R"({"error": {"message": "Incorrect API key provided: )") + kOwnKey +
                              R"x( (sk-own-****0001)", "type": "invalid_request_error"}})x";
    // The last two cases have status 200: one body is not JSON at all, the other is valid JSON
    // without an answer in it. Both must still end as errors.
    const Case cases[] = {
        {401, echoed, "401"},
        {429, R"({"error": {"message": "Rate limit reached"}})", "429"},
        {500, "oops", "500"},
        {200, "not json at all", "JSON"},
        {200, R"({"choices": []})", "回答"},
    };
    for (const auto& c : cases) {
        server.on("POST", kPath, FakeReply{c.status, c.body});
        Orvane o(s, opts);
        const ReceiptExtract r = o.analyze(image, {});
        EXPECT_TRUE(r.error.contains(c.must_contain)) << c.status << " " << r.error.toStdString();
        EXPECT_FALSE(r.error.contains(kOwnKey)) << r.error.toStdString();
        EXPECT_FALSE(r.error.contains("****0001")) << r.error.toStdString();
        // No model text was received in these cases, so there is none to keep. ReplyContentErrors
        // shows the other side, where an unreadable answer is kept.
        EXPECT_EQ(r.raw_json, "");
        EXPECT_TRUE(r.is_receipt);
    }
}

TEST_F(AiClientTest, ReplyContentErrors) {
    // The envelope is fine but the model answered in prose. The text is kept in raw_json along
    // with the error.
    reply_with(u("申し訳ありませんが読めません"));
    ReceiptExtract r = Orvane(s, opts).analyze(image, {});
    EXPECT_EQ(r.error, u("AI応答のJSON解析に失敗"));
    EXPECT_EQ(r.raw_json, u("申し訳ありませんが読めません"));

    // Valid JSON that is a list instead of an object is an error as well, but here the raw text is
    // not kept.
    reply_with("[1, 2]");
    r = Orvane(s, opts).analyze(image, {});
    EXPECT_NE(r.error, "");
    EXPECT_EQ(r.raw_json, "");

    reply_with("");  // empty content counts as {}
    r = Orvane(s, opts).analyze(image, {});
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.raw_json, "{}");

    Orvane o(s, opts);
    // The image is read before anything is sent, so a missing file gives an error and no request.
    // The count stays at 3, one for each reply above.
    r = o.analyze(path("missing.png"), {});
    EXPECT_NE(r.error, "");
    EXPECT_EQ(server.count(kPath), 3);
}

// The reply is held back for good: only the request's own time-out ends it.
TEST_F(AiClientTest, SlowReplyTimesOut) {
    FakeReply never{200, test::FakeHttpServer::chat_completion("{}")};
    never.held = true;
    server.on("POST", kPath, never);
    // Short enough to keep the test quick; it must be set before the reader is built from the
    // options.
    opts.timeout_ms = 300;
    // If the time-out did not work, the call below would block for good. The watchdog lets the
    // held reply go after 120 seconds, so the run ends with a failure instead of hanging.
    const test::Watchdog guard(120000, "the reading waited for a reply that never comes",
                               [this] { server.release_held(); });
    const ReceiptExtract r = Orvane(s, opts).analyze(image, {});
    EXPECT_TRUE(r.error.contains(u("タイムアウト"))) << r.error.toStdString();
}

TEST_F(AiClientTest, AbortFromAnotherThreadEndsTheRequest) {
    FakeReply never{200, test::FakeHttpServer::chat_completion("{}")};
    never.held = true;
    server.on("POST", kPath, never);
    Orvane o(s, opts);
    // Stopped once the first chunk's request is in flight.
    std::thread stopper([this, &o] {
        // Waits up to 6000 times 10 ms, which is 60 seconds, for the first request. It then aborts
        // in any case, well before the watchdog's 120 seconds.
        for (int i = 0; i < 6000 && server.count(kPath) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        o.abort();
    });
    const test::Watchdog guard(120000, "the abort did not end the request", [this] { server.release_held(); });
    // A statement request takes up to four pages, so five pages need a second one, which the abort
    // has to prevent.
    const StatementExtract r = o.analyze_statement({image, image, image, image, image}, {});
    // The thread holds a reference to the reader, and destroying a thread that was not joined
    // would end the process, so it is joined before anything is checked.
    stopper.join();
    EXPECT_TRUE(r.error.contains(u("中断"))) << r.error.toStdString();
    EXPECT_EQ(server.count(kPath), 1);  // the second chunk is never sent
}

TEST_F(AiClientTest, KeyWithLineBreakIsNotSent) {
    // A header value cannot hold a line break: the text after it would be read as a header of its
    // own. The reading must fail before sending, and its error must not quote the key.
    s.set("api_key", QString("sk-abc\r\nX-Evil: 1"));
    reply_with("{}");
    const ReceiptExtract r = Orvane(s, opts).analyze(image, {});
    EXPECT_NE(r.error, "");
    EXPECT_FALSE(r.error.contains("sk-abc"));
    EXPECT_EQ(server.requests().size(), 0);
}

TEST_F(AiClientTest, OwnKeyClientForOtherCallers) {
    server.on("POST", kPath, FakeReply{200, test::FakeHttpServer::chat_completion(R"({"date_col": 0})")});
    // The base address ends in a slash here and not in SetUp; both forms must lead to the same
    // path.
    auto c = own_key_client(s, server.base_url() + "/v1/");
    // The function returns null when it has no key to use, so the pointer is checked before the
    // call.
    ASSERT_TRUE(c);
    ChatRequest req;
    req.model = "gpt-4o";
    req.system = "sys";
    req.user_text = "data";
    // The user message then goes out as a plain string instead of a list of parts, which the check
    // of the body below relies on.
    req.user_as_parts = false;
    req.temperature = temperature_for(req.model);
    const ChatResult res = c->chat(req);
    EXPECT_EQ(res.error, "");
    EXPECT_EQ(res.content, R"({"date_col": 0})");
    EXPECT_EQ(last_body()["messages"][1]["content"], "data");

    SettingsMap none;
    none.set("api_key", QString(""));
    EXPECT_EQ(own_key_client(none), nullptr);
}

// ---- several pages ---------------------------------------------------------------

QString card_lines(std::initializer_list<const char*> payees) {
    // Lines differ only by payee, with the same date and amount, so two lines with one payee are
    // the same line to the reader.
    json lines = json::array();
    for (const char* p : payees) lines.push_back({{"use_date", "2025-05-01"}, {"payee", p}, {"amount", 1000}});
    return QString::fromStdString(json({{"card_name", "テストカード"}, {"lines", lines}}).dump());
}

TEST_F(AiClientTest, StatementChunksJoinAndDropEarlierLines) {
    const QStringList nine = pages(image, 9);
    // Replies are queued in page order, the first for pages 1 to 4, the second for 5 to 8 and the
    // third for 9.
    const auto chat = [](const QString& c) { return FakeReply{200, test::FakeHttpServer::chat_completion(c)}; };
    const FakeReply fail{500, "{}"};
    struct Case {
        QList<FakeReply> replies;
        QStringList payees;
        bool error;
        // Page numbers count from 1: a failed second request leaves 5, 6, 7 and 8 unread, a failed
        // third one only 9.
        QList<int> unread;
    };
    // In the second case the middle request fails, yet the third is still sent, and its B is
    // dropped because the first chunk already held it. Only when all the requests fail does the
    // whole reading become an error.
    const Case cases[] = {
        // a repeat inside one chunk stays; the same line again in a later chunk goes
        {{chat(card_lines({"A", "B", "B"})), chat(card_lines({"B", "C"})), chat(card_lines({"D"}))},
         {"A", "B", "B", "C", "D"}, false, {}},
        {{chat(card_lines({"A", "B"})), fail, chat(card_lines({"B", "D"}))}, {"A", "B", "D"}, false, {5, 6, 7, 8}},
        {{chat(card_lines({"A"})), chat(card_lines({"C"})), fail}, {"A", "C"}, false, {9}},
        {{fail, fail, fail}, {}, true, {}},
    };
    for (const auto& c : cases) {
        // The server lives through all the cases, so its log is emptied to let each one count its
        // own three requests.
        server.clear_requests();
        for (const auto& r : c.replies) server.queue("POST", kPath, r);
        const StatementExtract r = Orvane(s, opts).analyze_statement(nine, {});
        QStringList payees;
        for (const auto& l : r.lines) payees << l.payee;
        EXPECT_EQ(payees, c.payees);
        EXPECT_EQ(!r.error.isEmpty(), c.error) << r.error.toStdString();
        // With every request failed the error already covers all the pages, so the list of unread
        // pages is not compared.
        if (!c.error) {
            EXPECT_EQ(r.failed_pages, c.unread);
        }
        // A result joined from several replies has no single raw text. The one-request reading at
        // the end of this test does keep it.
        EXPECT_EQ(r.raw, "");
        const auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 3);
        QList<int> images;
        // The first part is the prompt text, so one is taken off to get the number of images.
        for (const auto& q : reqs) images << int(json::parse(q.body.toStdString())["messages"][1]["content"].size()) - 1;
        EXPECT_EQ(images, (QList<int>{4, 4, 1}));
    }

    reply_with(card_lines({"A"}));
    // Four pages just fill one request, which is the upper edge of a chunk.
    const StatementExtract single = Orvane(s, opts).analyze_statement(nine.mid(0, 4), {});
    EXPECT_EQ(single.raw, card_lines({"A"}));
    EXPECT_EQ(single.card_name, u("テストカード"));
}

TEST_F(AiClientTest, PayrollChunksKeepFirstEmployee) {
    // Only the salary differs between the two replies, so the result shows which of them was kept.
    // The second employee has a blank name and must be left out.
    const auto ledger = [](const char* salary) {
        return QString::fromUtf8(R"({"pay_date": "2025-05-25", "note": "5月分", "employees": [
            {"emp_name": "山田 太郎", "salary": %1, "commute": -5000},
            {"emp_name": "  ", "salary": 1}]})").arg(salary);
    };
    server.queue("POST", kPath, FakeReply{200, test::FakeHttpServer::chat_completion(ledger("300000"))});
    server.queue("POST", kPath, FakeReply{200, test::FakeHttpServer::chat_completion(ledger("999"))});
    const PayrollExtract r = Orvane(s, opts).analyze_payroll(pages(image, 4));
    // Four pages take two requests here, while a statement sends four pages in one.
    EXPECT_EQ(server.count(kPath), 2);
    ASSERT_EQ(r.employees.size(), 1);
    // Both replies name the same employee; the first reading stays and the later 999 is ignored
    // rather than added.
    EXPECT_EQ(r.employees[0].salary, 300000);
    // The reply says -5000, but commute is a pay item and a negative one is read as 0.
    EXPECT_EQ(r.employees[0].commute, 0);
    EXPECT_EQ(r.employees[0].emp_type, "staff");
    EXPECT_EQ(r.pay_date, "2025-05-25");
    // Both replies carry a note, yet the joined result has none.
    EXPECT_EQ(r.note, "");
    EXPECT_EQ(r.error, "");
}

TEST_F(AiClientTest, PassbookPagesRetryEmptyAndDropSameTransaction) {
    const auto page = [](const char* rows) {
        return FakeReply{200, test::FakeHttpServer::chat_completion(
                                  QString::fromUtf8(R"({"bank_name": "テスト銀行", "rows": [%1]})").arg(rows))};
    };
    // Two fees with the same text and amount are separate transactions because their balances
    // differ, 10000 and 9857; both stay.
    server.queue("POST", kPath, page(R"({"description": "振込手数料", "signed_amount": -143, "balance": 10000},
                                        {"description": "振込手数料", "signed_amount": -143, "balance": 9857})"));
    // The second page is queued twice as empty: an empty page among several is asked for once
    // more, and then accepted as empty.
    server.queue("POST", kPath, page(""));
    server.queue("POST", kPath, page(""));
    server.queue("POST", kPath, page(R"({"description": "振込手数料", "signed_amount": -143, "balance": 9857},
                                        {"description": "入金", "signed_amount": "5,000", "balance": 14857.5})"));
    const PassbookExtract r = Orvane(s, opts).analyze_passbook(pages(image, 3));
    // One request for the first page, two for the empty second and one for the third.
    EXPECT_EQ(server.count(kPath), 4);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.bank_name, u("テスト銀行"));
    // The third page begins with the row that ended the first, with the same balance 9857, so it
    // is dropped: 2 rows and 1 new one make 3.
    ASSERT_EQ(r.rows.size(), 3);
    EXPECT_EQ(r.rows[2].in_amount, 5000);
    // Balances are kept page by page as read. The repeated 9857 is still listed for the third
    // page, the empty page keeps its place, and 14857.5 is rounded to 14858.
    EXPECT_EQ(r.page_balances, (QList<QList<double>>{{10000, 9857}, {}, {9857, 14858}}));

    server.clear_requests();
    server.queue("POST", kPath, page(""));
    const PassbookExtract one = Orvane(s, opts).analyze_passbook({image});
    EXPECT_EQ(server.count(kPath), 1);  // no retry for a single page
    EXPECT_EQ(one.page_balances, (QList<QList<double>>{{}}));
}

TEST_F(AiClientTest, InvoiceReadingAndFailureShape) {
    // The amount is negative and has to stay so. The number comes with a label and in full-width
    // characters, and only its normal form may be kept.
    reply_with(u(R"({"inv_date": "2025-05-31", "partner": " 株式会社そら ", "amount": -1100, "content": "保守料",
                     "kanjo": "支払手数料", "invoice_no": "登録番号：Ｔ１２３４５６７８９０１２３"})"));
    const InvoiceExtract r = Orvane(s, opts).analyze_invoice(image, "purchase");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.partner, u("株式会社そら"));
    EXPECT_EQ(r.amount, -1100);
    EXPECT_EQ(r.invoice_no, "T1234567890123");

    reply_with("not json");
    const InvoiceExtract bad = Orvane(s, opts).analyze_invoice(image, "sales");
    EXPECT_NE(bad.error, "");
    // Unlike a receipt, an invoice reading does not keep a text it could not parse.
    EXPECT_EQ(bad.raw, "");
    EXPECT_EQ(bad.partner, "");
}

// ---- reply rules -------------------------------------------------------------------

TEST(ReceiptReply, EmptyObjectGivesDefaults) {
    // An empty object is a valid reply. Each missing field takes its default, including a rate of
    // 10% and the matching tax class.
    const ReceiptExtract r = A::parse("{}");
    EXPECT_TRUE(r.is_receipt);
    EXPECT_EQ(r.shop_name, "");
    EXPECT_EQ(r.amount, 0);
    EXPECT_EQ(r.tax_rate, 0.1);
    EXPECT_EQ(r.pred_zei, u("課税仕入"));
    EXPECT_EQ(r.tekiyo, "");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.raw_json, "{}");
}

TEST(ReceiptReply, NumbersTable) {
    struct Case {
        // The same text is put in both fields to show where they part: an unreadable amount
        // becomes 0, an unreadable rate 0.1.
        const char* value;  // JSON text of "amount" and "tax_rate"
        double amount;
        double rate;
    };
    // Commas, a trailing 円, outer spaces and full-width digits are accepted; a leading yen sign, a
    // percent sign, underscores, hex and non-finite values are not. A readable 0 stays 0 even as a
    // rate, so " 0 " gives 0 and not 0.1. Booleans and lists are no numbers.
    const Case cases[] = {
        {R"("1,234円")", 1234, 1234},  {R"("¥1,234")", 0, 0.1},    {"-500", -500, -500},
        {"0", 0, 0},                  {R"("8%")", 0, 0.1},        {"null", 0, 0.1},
        {R"("")", 0, 0.1},            {R"(" 0 ")", 0, 0},         {R"("１２３")", 123, 123},
        {R"("1.5e3")", 1500, 1500},   {R"("nan")", 0, 0.1},       {R"("inf")", 0, 0.1},
        {R"("1_000")", 0, 0.1},       {R"("0x10")", 0, 0.1},      {R"("1e999")", 0, 0.1},
        {"true", 0, 0.1},             {R"(["1"])", 0, 0.1},       {R"("+.5")", 0.5, 0.5},
    };
    for (const auto& c : cases) {
        // arg() fills both places, since it replaces every occurrence of the lowest marker.
        const ReceiptExtract r =
            A::parse(QString::fromUtf8(R"({"amount": %1, "tax_rate": %1})").arg(QString::fromUtf8(c.value)));
        EXPECT_EQ(r.amount, c.amount) << c.value;
        EXPECT_EQ(r.tax_rate, c.rate) << c.value;
    }
    EXPECT_EQ(A::parse(R"({"amount": 5})").tax_rate, 0.1);
}

TEST(ReceiptReply, IsReceiptTable) {
    // A value that is present counts as false when it is null, zero or empty. The text "false" is
    // not empty and so counts as true, and a missing key keeps the default true.
    const std::pair<const char*, bool> cases[] = {
        {R"({"is_receipt": false})", false}, {R"({"is_receipt": null})", false}, {R"({"is_receipt": 0})", false},
        {R"({"is_receipt": ""})", false},    {R"({"is_receipt": []})", false},   {R"({"is_receipt": {}})", false},
        {R"({})", true},                     {R"({"is_receipt": "false"})", true}, {R"({"is_receipt": 2})", true},
    };
    for (const auto& [reply, expected] : cases) EXPECT_EQ(A::parse(reply).is_receipt, expected) << reply;
}

TEST(ReceiptReply, TextsAndDescriptions) {
    // An empty payee gives way to shop_name, items stands in for the missing content, and a blank
    // tax class falls back to the default. The account given as a number is taken as text.
    ReceiptExtract r = A::parse(u(R"({"payee": "", "shop_name": " みどり薬局 ", "items": "文具", "tax_kubun": " ",
                                     "receipt_date": "令和7年5月1日", "predicted_kanjo": 12})"));
    EXPECT_EQ(r.shop_name, u("みどり薬局"));
    EXPECT_EQ(r.tekiyo, u("みどり薬局　文具"));
    EXPECT_EQ(r.tekiyo2, u("文具"));
    EXPECT_EQ(r.pred_zei, u("課税仕入"));
    EXPECT_EQ(r.receipt_date, u("令和7年5月1日"));  // kept as given
    EXPECT_EQ(r.pred_kanjo, "12");

    // 48 code points, an emoji (surrogate pair) counting as one.
    const QString long_content = QString(u("😀")).repeated(60);
    r = A::parse(QString::fromStdString(json({{"content", long_content.toStdString()}}).dump()));
    EXPECT_EQ(r.tekiyo, QString(u("😀")).repeated(48));
    // Counted in code points; size() would give 96, since each emoji takes two UTF-16 units.
    EXPECT_EQ(r.tekiyo2.toUcs4().size(), 48);
}

// The parts per rate are optional: a reply without them reads as one of a
// single rate; parts read before tax are taken with their taxes.
TEST(ReceiptReply, PartsPerRate) {
    struct Case {
        const char* reply;
        double a10, t10, a8, t8;
    };
    // The amount decides how the parts are read. In the fifth case 1000 + 500 misses 1640, but
    // with the taxes 1100 + 540 meets it, so the parts are raised to 1100 and 540. In the sixth,
    // neither 1500 nor 1640 meets 2000.
    const Case cases[] = {
        {R"({"amount": 1640})", 0, 0, 0, 0},
        {R"({"amount": 1640, "amount_10": "", "tax_10": null, "amount_8": "", "tax_8": ""})", 0, 0, 0, 0},
        {R"({"amount": 1640, "amount_10": 1100, "tax_10": 100, "amount_8": 540, "tax_8": 40})", 1100, 100, 540, 40},
        {R"({"amount": 1640, "amount_10": "1,100円", "tax_10": "100", "amount_8": "５４０", "tax_8": 40})", 1100, 100,
         540, 40},
        {R"({"amount": 1640, "amount_10": 1000, "tax_10": 100, "amount_8": 500, "tax_8": 40})", 1100, 100, 540, 40},
        // Neither way adds up: kept as read, for the user to see.
        {R"({"amount": 2000, "amount_10": 1000, "tax_10": 100, "amount_8": 500, "tax_8": 40})", 1000, 100, 500, 40},
        {R"({"amount": 540, "amount_8": 540, "tax_8": 40})", 0, 0, 540, 40},
    };
    for (const Case& c : cases) {
        const ReceiptExtract r = A::parse(QString::fromUtf8(c.reply));
        EXPECT_EQ(r.error, "") << c.reply;
        EXPECT_EQ(r.amount_10, c.a10) << c.reply;
        EXPECT_EQ(r.tax_10, c.t10) << c.reply;
        EXPECT_EQ(r.amount_8, c.a8) << c.reply;
        EXPECT_EQ(r.tax_8, c.t8) << c.reply;
    }
    // The schema asks for them.
    const QString prompt = A::receipt_prompt({u("消耗品費")}, nullptr);
    for (const char* key : {"\"amount_10\": 10%対象の合計(税込", "\"tax_10\":", "\"amount_8\": 8%(軽減税率)対象の合計(税込",
                            "\"tax_8\":"})
        EXPECT_TRUE(prompt.contains(u(key))) << key;
}

// Invoice replies may carry the per-rate parts, the withheld income tax and
// the currency; a reply without them reads as one of a single rate in yen.
// Parts read before tax, and a total read after the withheld tax, are
// taken as the invoice's tax-included total.
TEST(InvoiceReply, PartsWithholdingAndCurrency) {
    struct Case {
        const char* what;
        const char* reply;
        double amount, a10, t10, a8, t8, withheld;
        const char* currency;
    };
    // For the fee read after withholding, 99790 + 10210 = 110000 matches the part with its tax,
    // 100000 + 10000, so the amount is raised to 110000. Without parts nothing confirms such a
    // sum, and 99790 stays. An empty currency stands for yen, whether the reply leaves it out,
    // says JPY or gives the sign.
    const Case cases[] = {
        {"a reply of today", R"({"inv_date": "2025-05-31", "partner": "A", "amount": 110000})", 110000, 0, 0, 0, 0, 0,
         ""},
        {"keys empty or null", R"({"amount": 110000, "amount_10": "", "tax_10": null, "withholding_tax": "", "currency": null})",
         110000, 0, 0, 0, 0, 0, ""},
        {"two rates, tax included", R"({"amount": 340800, "amount_10": 330000, "tax_10": 30000, "amount_8": 10800, "tax_8": 800})",
         340800, 330000, 30000, 10800, 800, 0, ""},
        {"two rates read before tax", R"({"amount": "340,800円", "amount_10": 300000, "tax_10": 30000, "amount_8": 10000, "tax_8": 800})",
         340800, 330000, 30000, 10800, 800, 0, ""},
        {"a fee read after the withheld tax",
         R"({"amount": 99790, "amount_10": 100000, "tax_10": 10000, "withholding_tax": "10,210"})", 110000, 110000,
         10000, 0, 0, 10210, ""},
        {"a fee read before it", R"({"amount": 110000, "amount_10": 110000, "tax_10": 10000, "withholding_tax": 10210})",
         110000, 110000, 10000, 0, 0, 10210, ""},
        {"a withheld tax without parts stays as read", R"({"amount": 99790, "withholding_tax": 10210})", 99790, 0, 0,
         0, 0, 10210, ""},
        {"a negative withheld tax is none", R"({"amount": 5000, "withholding_tax": -300})", 5000, 0, 0, 0, 0, 0, ""},
        {"dollars", R"({"amount": 1250.00, "currency": "usd"})", 1250, 0, 0, 0, 0, 0, "USD"},
        {"yen by its code", R"({"amount": 1250, "currency": "JPY"})", 1250, 0, 0, 0, 0, 0, ""},
        {"yen by its sign", R"({"amount": 1250, "currency": "￥"})", 1250, 0, 0, 0, 0, 0, ""},
        {"no code is no yen", R"({"amount": 30, "currency": "ユーロ"})", 30, 0, 0, 0, 0, 0, "ユーロ"},
    };
    for (const Case& c : cases) {
        const InvoiceExtract r = A::parse_invoice(u(c.reply));
        EXPECT_EQ(r.error, "") << c.what;
        EXPECT_EQ(r.amount, c.amount) << c.what;
        EXPECT_EQ(r.amount_10, c.a10) << c.what;
        EXPECT_EQ(r.tax_10, c.t10) << c.what;
        EXPECT_EQ(r.amount_8, c.a8) << c.what;
        EXPECT_EQ(r.tax_8, c.t8) << c.what;
        EXPECT_EQ(r.withholding_tax, c.withheld) << c.what;
        EXPECT_EQ(r.currency, u(c.currency)) << c.what;
    }

    // Receipts and wage ledgers: the currency, and the ledger's kind (absent is pay).
    EXPECT_EQ(A::parse(R"({"amount": 12.5})").currency, "");
    // Codes are trimmed and put in upper case.
    EXPECT_EQ(A::parse(R"({"amount": 12.5, "currency": " eur "})").currency, "EUR");
    // A kind that contains 賞与, such as 冬季賞与, is reduced to 賞与; a missing or null one becomes 給与.
    const std::pair<const char*, const char*> kinds[] = {
        {R"({"employees": []})", "給与"}, {R"({"kind": "賞与"})", "賞与"}, {R"({"kind": "冬季賞与"})", "賞与"},
        {R"({"kind": "給与"})", "給与"},   {R"({"kind": null})", "給与"},
    };
    for (const auto& [reply, kind] : kinds) EXPECT_EQ(A::parse_payroll(u(reply)).kind, u(kind)) << reply;

    // The prompts ask for them; only a purchase invoice for the withheld tax.
    const QString purchase = A::invoice_prompt("purchase", nullptr), sales = A::invoice_prompt("sales", nullptr);
    // Both kinds of invoice share the instructions on rates and currency; the checks after this
    // loop cover where they differ.
    for (const QString& p : {purchase, sales})
        for (const char* key : {"amount_10・tax_10・amount_8・tax_8 に", "\"amount_8\":数値", "currency に ISO 4217",
                                "\"currency\":\"JPY\"}"})
            EXPECT_TRUE(p.contains(u(key))) << key;
    EXPECT_TRUE(purchase.contains(u("withholding_tax に（無ければ0）。金額は源泉徴収前の税込合計。\n")));
    EXPECT_FALSE(sales.contains(u("withholding_tax")));
    // A sale is its whole total, whatever the customer withholds.
    EXPECT_TRUE(sales.contains(u("源泉徴収税額の記載があっても、金額は源泉徴収前の税込合計。\n")));
    EXPECT_TRUE(A::receipt_prompt({u("消耗品費")}, nullptr).contains(u("\"currency\": \"通貨(ISO 4217")));
    EXPECT_TRUE(A::payroll_prompt(nullptr).contains(u("kind=\"賞与\"")));
    EXPECT_TRUE(A::payroll_prompt(nullptr).contains(u("\"note\":\"何月分給与\",\"kind\":\"給与\"")));
}

TEST(ReceiptReply, RegistrationNumberTable) {
    // One space after the T is tolerated, and so is other text after the number if a space parts
    // it. A 14th digit directly behind makes the number invalid instead of being cut off, and
    // hyphens or a missing T are refused.
    const std::pair<const char*, const char*> cases[] = {
        {"T1234567890123", "T1234567890123"},
        {"Ｔ１２３４５６７８９０１２３", "T1234567890123"},
        {"t 1234567890123", "T1234567890123"},
        {"登録番号：T1234567890123 2025", "T1234567890123"},
        {"登録番号T12345678901234", ""},
        {"T1234-5678-90123", ""},
        {"T123456789012", ""},
        {"1234567890123", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(A::norm_invoice(u(in)), u(out)) << in;
    // The receipt parser uses the same rule, so a number that does not normalize leaves the
    // receipt unqualified.
    EXPECT_FALSE(A::parse(u(R"({"invoice_no": "T1234-5678-90123"})")).qualified);
    EXPECT_TRUE(A::parse(u(R"({"invoice_no": "Ｔ１２３４５６７８９０１２３"})")).qualified);
}

TEST(StatementReplies, CardPayrollPassbookShapes) {
    const StatementExtract card = A::parse_statement(u(
        R"({"card_name": "カード", "lines": [{"use_date": "2025-05-01", "payee": "店", "content": "", "amount": "2,000円"}]})"));
    ASSERT_EQ(card.lines.size(), 1);
    EXPECT_EQ(card.lines[0].amount, 2000);
    // No tax in the reply stays empty: the card's default tax fills it later.
    EXPECT_EQ(card.lines[0].kari_zei, "");
    // With an empty content the description is the payee alone, without a trailing separator.
    EXPECT_EQ(card.lines[0].tekiyo, u("店"));
    EXPECT_EQ(A::parse_statement(u(R"({"lines": [{"payee": "店", "tax_kubun": "課税仕入8"}]})")).lines[0].kari_zei,
              u("課税仕入8"));
    EXPECT_EQ(A::parse_statement("x").error, u("JSON解析に失敗"));
    // A null list reads as no lines, while a list holding something other than objects is an
    // error.
    EXPECT_EQ(A::parse_statement(R"({"lines": null})").lines.size(), 0);
    EXPECT_NE(A::parse_statement(R"({"lines": [1]})").error, "");
    EXPECT_EQ(A::parse_payroll("x").error, u("JSON解析失敗"));
    EXPECT_EQ(A::parse_passbook("x").error, u("JSON解析に失敗"));
    EXPECT_EQ(A::parse_invoice("x").error, u("JSON解析に失敗"));
}

// A wage ledger's deductions keep their sign (a 年末調整 refund), and so
// does the net (deductions without pay); the pay items never go below 0.
// The card reading asks for the printed bill and keeps the fee lines the
// bill holds; a reply without the bill reads as one without any.
TEST(StatementReplies, ACardReadingGivesThePrintedBill) {
    const QString prompt = A::statement_prompt({u("消耗品費")}, nullptr);
    EXPECT_TRUE(prompt.contains(u("\"billed_total\":数値")));
    EXPECT_TRUE(prompt.contains(u("分割手数料・リボ手数料・年会費は請求額に含まれる")));
    // The prompt must not ask for fee lines to be left out, since the billed total includes them.
    EXPECT_FALSE(prompt.contains(u("手数料などの非明細行は除外")));
    const struct {
        const char* reply;
        // A missing total and a printed 0 both read as 0, so a caller cannot tell them apart by
        // this field.
        double billed;
    } cases[] = {{R"({"billed_total": 29700, "lines": []})", 29700},
                 {R"({"billed_total": "29,700円", "lines": []})", 29700},
                 {R"({"billed_total": 0, "lines": []})", 0},
                 {R"({"lines": [{"payee": "店", "amount": 100}]})", 0}};
    for (const auto& c : cases) {
        const StatementExtract e = A::parse_statement(u(c.reply));
        EXPECT_EQ(e.error, "") << c.reply;
        EXPECT_EQ(e.billed_total, c.billed) << c.reply;
    }
}

TEST(StatementReplies, PayrollDeductionsKeepTheirSign) {
    // The amounts use three ways to write a minus: a JSON number, the character − and the mark ▲.
    // The second employee has an unreadable and a null deduction, and both must become 0 without
    // failing the reading.
    const PayrollExtract p = A::parse_payroll(u(
        R"({"employees": [{"emp_name": "山田", "salary": 300000, "commute": -500, "social_ins": "−1,000",)"
        R"( "income_tax": -12000, "resident_tax": "▲500", "net_pay": -1, "cash_pay": "-3"},)"
        R"( {"emp_name": "佐藤", "salary": "200,000", "income_tax": "12x", "resident_tax": null}]})"));
    ASSERT_EQ(p.employees.size(), 2);
    const PayrollEmployee& e = p.employees[0];
    EXPECT_EQ(e.salary, 300000);
    EXPECT_EQ(e.social_ins, -1000);
    EXPECT_EQ(e.income_tax, -12000);
    EXPECT_EQ(e.resident_tax, -500);
    // Pay items stop at 0: the -500 for commute and the "-3" for cash_pay are both dropped, while
    // the net pay keeps its -1.
    EXPECT_EQ(e.commute, 0);
    EXPECT_EQ(e.net_pay, -1);
    EXPECT_EQ(e.cash_pay, 0);
    EXPECT_EQ(p.employees[1].income_tax, 0);
    EXPECT_EQ(p.employees[1].resident_tax, 0);
}

TEST(StatementReplies, PassbookSignedAmounts) {
    struct Case {
        const char* row;
        double in, out;
        // True when signed_amount could be read, even as 0; it tells whether the direction came
        // from a sign or from the column.
        bool is_signed;
    };
    // ▲, △ and − mark money going out, so "▲1,200" gives out 1200. An unreadable or null signed
    // amount leaves the columns in charge. A signed 0 also takes the value of the columns but
    // still counts as signed, and a lone ▲ reads as a signed 0.
    const Case cases[] = {
        {R"("signed_amount": "▲1,200")", 0, 1200, true},
        {R"("signed_amount": "△300円")", 0, 300, true},
        {R"("signed_amount": "−50")", 0, 50, true},
        {R"("signed_amount": -500)", 0, 500, true},
        {R"("signed_amount": 700)", 700, 0, true},
        {R"("signed_amount": "12x")", 0, 0, false},
        {R"("signed_amount": null, "in_amount": 9)", 9, 0, false},
        {R"("signed_amount": 0, "out_amount": 40)", 0, 40, true},
        {R"("signed_amount": "▲")", 0, 0, true},
        {R"("in_amount": 5, "out_amount": 3)", 5, 3, false},
    };
    for (const auto& c : cases) {
        const PassbookExtract p = A::parse_passbook(QString::fromUtf8(R"({"rows": [{%1}]})").arg(u(c.row)));
        ASSERT_EQ(p.rows.size(), 1) << c.row;
        EXPECT_EQ(p.rows[0].in_amount, c.in) << c.row;
        EXPECT_EQ(p.rows[0].out_amount, c.out) << c.row;
        EXPECT_EQ(p.rows[0].is_signed, c.is_signed) << c.row;
    }
}

// ---- prompts and images -------------------------------------------------------------

TEST(Prompts, ContextLinesAndPlaceholders) {
    PromptContext ctx;
    // The first account has an example and the second has none, so the second must appear without
    // empty brackets.
    ctx.kanjo_hints = {{u("消耗品費"), u("文具")}, {u("会議費"), ""}};
    // The rule's text looks like the template's own marker, to show that inserted text is not
    // filled in a second time.
    ctx.rules = {{u("{names}堂"), u("消耗品費")}};
    ctx.fiscal_year = 2025;
    ctx.bank_hints = u("新しい順");

    // The account list passed here must lose to the hints of the context.
    const QString receipt = A::receipt_prompt({u("無視")}, &ctx);
    EXPECT_TRUE(receipt.contains(u("選ぶこと: 消耗品費（例: 文具）、会議費\n")));
    EXPECT_TRUE(receipt.contains(rules_text(ctx) + "\n" + year_hint(ctx) + "\n" + ZEI_GUIDE + "\n\n"));
    EXPECT_TRUE(receipt.contains(u("{names}堂")));  // a rule's text is not a placeholder
    EXPECT_TRUE(receipt.endsWith("}\n"));
    // The braces of the JSON sample must reach the model as single ones, although the template
    // uses braces for its markers too.
    EXPECT_TRUE(receipt.contains(u("{\n  \"is_receipt\"")));

    const PromptContext empty;
    const QString plain = A::receipt_prompt({u("消耗品費"), u("会議費")}, &empty);
    // Without rules or a year their places stay as blank lines, hence the three line breaks.
    EXPECT_TRUE(plain.contains(u("選ぶこと: 消耗品費、会議費\n\n\n次のJSON")));
    EXPECT_EQ(A::receipt_prompt({u("消耗品費"), u("会議費")}, nullptr), plain);

    EXPECT_TRUE(A::statement_prompt({u("消耗品費")}, nullptr).endsWith(u("明細として含める）")));
    EXPECT_TRUE(A::passbook_prompt(&ctx).contains(year_hint(ctx) + "\n" + u("新しい順") + "\n"));
    EXPECT_TRUE(A::payroll_prompt(nullptr).startsWith(u("これは【給与支払明細一覧表（賃金台帳）】です。社員ごとに以下の列の数値を読み取ってください。\n\n")));

    // Only a purchase needs an account, so the list appears just for a purchase whose context has
    // hints; a sale never gets it, nor does a purchase with an empty context.
    const QString line = u("kanjo には次の勘定科目一覧");
    EXPECT_FALSE(A::invoice_prompt("sales", &ctx).contains(line));
    EXPECT_TRUE(A::invoice_prompt("purchase", &ctx).contains(line + u("から支出内容に最も合う借方科目を1つ: 消耗品費（例: 文具）、会議費\n\n出力JSON")));
    EXPECT_FALSE(A::invoice_prompt("purchase", &empty).contains(line));
    EXPECT_TRUE(A::invoice_prompt("purchase", nullptr).contains(u("に。\n\n出力JSON: {\"inv_date\"")));
}

class ImageUrlTest : public test::TestEnv {};

TEST_F(ImageUrlTest, MediaTypeFromExtension) {
    const QByteArray bytes("\x89PNG\r\n\x1a\nab", 10);
    // The type comes from the extension alone: the same PNG bytes are called image/jpeg under
    // a.JPG. An unknown or missing extension falls back to image/png.
    const std::pair<const char*, const char*> cases[] = {
        {"a.png", "image/png"}, {"a.JPG", "image/jpeg"}, {"a.jpeg", "image/jpeg"},
        {"a.webp", "image/webp"}, {"a.xyz", "image/png"}, {"noext", "image/png"},
    };
    for (const auto& [name, type] : cases) {
        const QString p = write_file(name, bytes);
        EXPECT_EQ(A::data_url(p), QString("data:") + type + ";base64," + QString::fromLatin1(bytes.toBase64())) << name;
    }
    // The helper throws for a missing file; analyze turns the same case into an error text, as
    // ReplyContentErrors checks.
    EXPECT_THROW(A::data_url(path("none.png")), std::runtime_error);
}

}  // namespace

TEST(ReplyDepth, DeeplyNestedRepliesFailLikeBrokenJson) {
    // The nested text fills three keys at once, so one reply serves all five parsers.
    const QString deep = QStringLiteral(R"({"payee": "店", "items": %1, "rows": [%1], "employees": [%1]})")
                             .arg(QString::fromLatin1(test::deep_brackets(20000)));
    const QString broken = QStringLiteral("{broken");
    // On a small stack, code that calls itself once for each of the 20000 levels would run out of
    // room and crash, so passing means the depth is refused in time.
    test::on_small_stack([&] {
        EXPECT_EQ(A::parse(deep).error, A::parse(broken).error);
        EXPECT_EQ(A::parse_statement(deep).error, A::parse_statement(broken).error);
        EXPECT_EQ(A::parse_payroll(deep).error, A::parse_payroll(broken).error);
        EXPECT_EQ(A::parse_passbook(deep).error, A::parse_passbook(broken).error);
        EXPECT_EQ(A::parse_invoice(deep).error, A::parse_invoice(broken).error);
    });
    // Without this check the comparisons above would also hold if both errors were empty.
    EXPECT_FALSE(A::parse(broken).error.isEmpty());
}
