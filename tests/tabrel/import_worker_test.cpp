#include "orvane/tabrel/excel_importer_worker.h"

#include "orvane/core/db.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/conv_shiwake.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "tests/platform/zip_fixture.h"
#include "tests/support/bytes_read.h"
#include "tests/support/test_env.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QtEndian>
#include <gtest/gtest.h>

#include <random>

#ifdef ORVANE_HAVE_XLSXWRITER
#include <xlsxwriter.h>
#endif

using orvane::sql::Database;
using tabrel::ImportResult;
using tabrel::ImportSaver;
using tabrel::ImportWorker;
using tabrel::PatternMap;
using tabrel::ShiwakeLine;

namespace {

struct Progress {
    int current;
    QString message;
};

// A finished or failed run of the worker on its own thread.
struct RunOutcome {
    std::optional<ImportResult> result;
    QString error;
    QList<Progress> progress;
    bool on_worker_thread = false;
};

RunOutcome run_on_thread(const QString& file, const PatternMap& pm, const QString& db) {
    RunOutcome out;
    auto* thread = new QThread;
    auto* worker = new ImportWorker(file, pm, db, pm.pattern.id);
    worker->moveToThread(thread);
    QObject ctx;
    QObject::connect(thread, &QThread::started, worker, &ImportWorker::run);
    QObject::connect(worker, &ImportWorker::progress, &ctx, [&](int c, int t, const QString& m) {
        EXPECT_EQ(t, 100);
        out.progress.append({c, m});
    });
    QThread* ran_on = nullptr;
    QObject::connect(
        worker, &ImportWorker::progress, worker, [&] { ran_on = QThread::currentThread(); }, Qt::DirectConnection);
    QObject::connect(worker, &ImportWorker::finished, &ctx, [&](const ImportResult& r) { out.result = r; });
    QObject::connect(worker, &ImportWorker::error, &ctx, [&](const QString& e) { out.error = e; });
    QObject::connect(worker, &ImportWorker::finished, thread, &QThread::quit);
    QObject::connect(worker, &ImportWorker::error, thread, &QThread::quit);
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    QSignalSpy done(thread, &QThread::finished);
    thread->start();
    EXPECT_TRUE(done.wait(120000)) << "the import did not end";
    // A run that never ends is left running (a running thread is never
    // destroyed); the test has failed already.
    if (!thread->wait(60000)) return out;
    QCoreApplication::processEvents();  // the queued signals to ctx
    out.on_worker_thread = ran_on == thread;
    delete thread;
    return out;
}

class ImportStoreTest : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        db_ = path("client.db");
        orvane::init_db(db_);
        orvane::set_clock(&clock_);
    }
    void TearDown() override {
        orvane::set_clock(nullptr);
        TestEnv::TearDown();
    }

    PatternMap bank_pattern(qint64 id = 7) const {
        PatternMap pm;
        pm.pattern.id = id;
        pm.pattern.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}};
        pm.pattern.nyukin_kari_kanjo = "普通預金";
        pm.pattern.syukin_kasi_kanjo = "普通預金";
        return pm;
    }

    QString csv(const QString& name, const QString& text) const {
        return write_file(name, orvane::cp932::encode(text));
    }

    void add_rule(const char* keyword, const char* kari, qint64 pat, bool enabled) const {
        tabrel::TekiyoRule r;
        r.name = keyword;
        r.keywords = {keyword};
        r.kari_kanjo_name = kari;
        r.pat_sheet_id = pat;
        r.enabled = enabled;
        tabrel::TekiyoRuleRepository(db_).save(r);
    }

    QString db_;
    orvane::test::FixedClock clock_;
};

ShiwakeLine line(const char* kari, const char* kasi, double amount, const char* status, qint64 compound = 0,
                 int no = 0, int row = 1) {
    ShiwakeLine l;
    l.shi_date = QDate(2025, 4, 1);
    l.kari_kanjo_name = kari;
    l.kasi_kanjo_name = kasi;
    l.kingaku = amount;
    l.tekiyo = "摘要";
    l.tekiyo3 = "三";
    l.status = status;
    l.compound_rule_id = compound;
    l.compound_line_no = no;
    l.raw_row_index = row;
    l.source_sheet = "4月";
    return l;
}

ImportResult result_of(QList<ShiwakeLine> lines) {
    ImportResult r;
    r.filename = "a.csv";
    r.filesize = 123;
    r.sha256 = QString(64, u'a');
    r.loaded_at = "2025/06/01 10:00:00";
    r.shiwake_lines = lines;
    r.total_rows = int(lines.size());
    for (const auto& l : lines) (l.status == u"unconv" ? r.unconv_count : r.ok_count)++;
    return r;
}

// ---- saver ---------------------------------------------------------------------

TEST_F(ImportStoreTest, SaverStoresRecordAndLinesWithGrouping) {
    const ImportResult r = result_of({
        line("", "普通預金", 1000, "unconv"),
        line("給与手当", "", 300000, "ok", 5, 0, 3),
        line("", "預り金", 20000, "ok", 5, 1, 3),
        line("", "未払金", 500, "ok", -1, 0, 1),
        line("雑費", "", 500, "ok", -1, 1, 2),
    });
    ImportSaver saver(db_);
    const qint64 first = saver.save(r, 7);
    const qint64 second = ImportSaver(db_).save(r, 7);
    EXPECT_GT(second, first);

    auto db = Database::open(db_);
    const auto hist = db.query("SELECT * FROM rawdata_file_hist WHERE id = ?", {first});
    ASSERT_EQ(hist.size(), 1);
    EXPECT_EQ(hist[0]["pat_sheet_id"].toInt(), 7);
    EXPECT_EQ(hist[0]["filename"].toString(), "a.csv");
    EXPECT_EQ(hist[0]["filesize"].toInt(), 123);
    EXPECT_EQ(hist[0]["loaded_at"].toString(), "2025/06/01 10:00:00");
    EXPECT_EQ(hist[0]["ok_count"].toInt(), 4);
    EXPECT_EQ(hist[0]["unconv_count"].toInt(), 1);
    EXPECT_EQ(hist[0]["total_rows"].toInt(), 5);

    const auto rows = db.query("SELECT * FROM conv_shiwake WHERE rawdata_hist_id = ? ORDER BY id", {first});
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[0]["shi_date"].toString(), "2025/04/01");
    EXPECT_EQ(rows[0]["status"].toString(), "unconv");
    EXPECT_EQ(rows[0]["kari_zei_kubun"].toString(), "対象外");
    EXPECT_EQ(rows[0]["tekiyo3"].toString(), "三");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM conv_shiwake WHERE kari_hojo_name IS NULL OR tekiyo2 IS NULL"
                        " OR created_at IS NULL OR updated_at IS NULL").toInt(),
              0);
    EXPECT_EQ(rows[0]["source_sheet"].toString(), "4月");
    EXPECT_EQ(rows[0]["output_flg"].toInt(), 0);
    EXPECT_EQ(rows[1]["compound_rule_id"].toInt(), 5);
    EXPECT_EQ(rows[2]["compound_line_no"].toInt(), 1);
    EXPECT_EQ(rows[2]["raw_row_index"].toInt(), 3);
    EXPECT_EQ(rows[1]["kingaku"].toDouble(), 300000);
    // The same aggregate id recurs in every import; the record tells them apart.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM conv_shiwake WHERE compound_rule_id = -1").toInt(), 4);
    EXPECT_EQ(db.scalar("SELECT COUNT(DISTINCT rawdata_hist_id) FROM conv_shiwake WHERE compound_rule_id = -1")
                  .toInt(),
              2);
}

// Lines go in blocks; every line keeps its own values whatever its place.
TEST_F(ImportStoreTest, SaverStoresEveryLineOfALongResult) {
    QList<ShiwakeLine> lines;
    for (int i = 0; i < 123; ++i) {
        ShiwakeLine l = line("雑費", "普通預金", i, i % 2 ? "ok" : "unconv", -(i % 3), i % 5, i);
        l.tekiyo = QString("摘要%1").arg(i);
        l.kasi_hojo_name = i == 77 ? QString("みどり") : QString();
        l.shi_date = QDate(2025, 1, 1).addDays(i);
        lines << l;
    }
    const qint64 id = ImportSaver(db_).save(result_of(lines), 3);
    auto db = Database::open(db_);
    const auto rows = db.query("SELECT * FROM conv_shiwake ORDER BY id");
    ASSERT_EQ(rows.size(), 123);
    for (int i : {0, 49, 50, 77, 99, 100, 122}) {
        const auto& r = rows[i];
        EXPECT_EQ(r["rawdata_hist_id"].toLongLong(), id);
        EXPECT_EQ(r["pat_sheet_id"].toInt(), 3);
        EXPECT_EQ(r["raw_row_index"].toInt(), i);
        EXPECT_EQ(r["compound_rule_id"].toInt(), -(i % 3));
        EXPECT_EQ(r["compound_line_no"].toInt(), i % 5);
        EXPECT_EQ(r["kingaku"].toDouble(), i);
        EXPECT_EQ(r["tekiyo"].toString(), QString("摘要%1").arg(i));
        EXPECT_EQ(r["shi_date"].toString(), QDate(2025, 1, 1).addDays(i).toString("yyyy/MM/dd"));
        EXPECT_EQ(r["status"].toString(), i % 2 ? "ok" : "unconv");
        EXPECT_EQ(r["kasi_hojo_name"].toString(), i == 77 ? "みどり" : "");
        EXPECT_EQ(r["kari_kanjo_name"].toString(), "雑費");
        EXPECT_EQ(r["kasi_zei_kubun"].toString(), "対象外");
    }
}

TEST_F(ImportStoreTest, EmptyResultStoresRecordOnly) {
    const qint64 id = ImportSaver(db_).save(result_of({}));
    auto db = Database::open(db_);
    EXPECT_EQ(db.scalar("SELECT total_rows + ok_count + unconv_count + dup_count + pat_sheet_id"
                        " FROM rawdata_file_hist WHERE id = ?",
                        {id})
                  .toInt(),
              0);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM conv_shiwake").toInt(), 0);
}

TEST_F(ImportStoreTest, FailedSaveStoresNothing) {
    ImportSaver saver(db_);
    {
        auto db = Database::open(db_);
        db.exec("CREATE TRIGGER boom BEFORE INSERT ON conv_shiwake WHEN NEW.kingaku = 666"
                " BEGIN SELECT RAISE(ABORT, 'boom'); END");
    }
    EXPECT_THROW(saver.save(result_of({line("a", "b", 1, "ok"), line("a", "b", 666, "ok")})), orvane::sql::Error);
    auto db = Database::open(db_);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM rawdata_file_hist").toInt(), 0);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM conv_shiwake").toInt(), 0);
}

TEST_F(ImportStoreTest, MemorySaverKeepsItsConnection) {
    ImportSaver saver(":memory:");
    saver.save(result_of({line("a", "b", 1, "ok")}));
    saver.save(result_of({line("a", "b", 2, "ok")}));
    ASSERT_NE(saver.memory_db(), nullptr);
    EXPECT_EQ(saver.memory_db()->scalar("SELECT COUNT(*) FROM conv_shiwake").toInt(), 2);
    EXPECT_TRUE(saver.memory_db()->columns("conv_shiwake").contains("tekiyo3"));
}

// ---- worker --------------------------------------------------------------------

TEST_F(ImportStoreTest, WorkerRunsCsvOnItsThread) {
    // Rules: a common one, a disabled one and one of another pattern.
    add_rule("ﾃｽｳﾘｮｳ", "支払手数料", 0, true);
    add_rule("ﾃﾞﾝｷ", "水道光熱費", 0, false);
    add_rule("ｶﾞｽ", "水道光熱費", 99, true);
    const QString text = "日付,入金,出金,摘要\r\n"
                         "2025/04/01,,440,ﾃｽｳﾘｮｳ\r\n"
                         "2025/04/02,,5000,ﾃﾞﾝｷ\r\n"
                         "2025/04/03,,3000,ｶﾞｽ\r\n"
                         "2025/04/04,,abc,ﾆｭｳｷﾝ\r\n";
    const QString file = csv("stmt 4月.csv", text);
    PatternMap pm = bank_pattern();
    pm.pattern.dup_check_mode = "date_amt_tekiyo";
    const RunOutcome run = run_on_thread(file, pm, db_);

    ASSERT_TRUE(run.result) << run.error.toStdString();
    EXPECT_TRUE(run.on_worker_thread);
    const ImportResult& r = *run.result;
    EXPECT_EQ(r.filename, "stmt 4月.csv");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_EQ(r.filesize, bytes.size());
    EXPECT_EQ(r.sha256, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(r.loaded_at, "2025/06/01 10:00:00");
    ASSERT_EQ(r.shiwake_lines.size(), 3);
    EXPECT_EQ(r.total_rows, 3);  // lines made, not rows read
    EXPECT_EQ(r.ok_count, 1);
    EXPECT_EQ(r.unconv_count, 2);
    EXPECT_EQ(r.dup_count, 0);
    EXPECT_EQ(r.left_out.unread_amount, 1);
    EXPECT_EQ(r.shiwake_lines[0].kari_kanjo_name, "支払手数料");
    EXPECT_EQ(r.shiwake_lines[1].kari_kanjo_name, "");  // disabled rule
    EXPECT_EQ(r.shiwake_lines[2].kari_kanjo_name, "");  // rule of another pattern
    for (const auto& l : r.shiwake_lines) EXPECT_EQ(l.source_sheet, "stmt 4月");

    QList<int> pct;
    QStringList msgs;
    for (const auto& p : run.progress) {
        pct << p.current;
        msgs << p.message;
    }
    // One sheet: rows move from 20 to 70 (span 50 over 4 data rows).
    EXPECT_EQ(pct, (QList<int>{0, 10, 20, 32, 45, 57, 70, 70, 100}));
    EXPECT_EQ(msgs.value(0), "ファイルを読み込み中...");
    EXPECT_EQ(msgs.value(1), "1シート / 5行を読み込みました");
    EXPECT_EQ(msgs.value(2), "パターン適用中... シート1/1「stmt 4月」");
    EXPECT_EQ(msgs.value(3), "パターン適用中... 「stmt 4月」 1/4行");
    EXPECT_EQ(msgs.value(7), "重複チェック中...");
    EXPECT_EQ(msgs.value(8), "完了");
}

TEST_F(ImportStoreTest, WorkerReportsFailures) {
    const struct {
        const char* name;
        QByteArray bytes;  // empty: the file does not exist
        const char* starts;
    } cases[] = {
        {"missing.csv", {}, "ファイルが見つかりません"},
        {"broken.xlsx", "not a workbook", ""},
        {"large.xlsx", QByteArray(9 << 20, 'x'), ""},  // read on a thread of its own
    };
    QStringList messages;
    for (const auto& c : cases) {
        const QString file = c.bytes.isEmpty() ? path(c.name) : write_file(c.name, c.bytes);
        const RunOutcome run = run_on_thread(file, bank_pattern(), db_);
        EXPECT_FALSE(run.result) << c.name;
        ASSERT_FALSE(run.error.isEmpty()) << c.name;
        EXPECT_TRUE(run.error.startsWith(QString::fromUtf8(c.starts))) << run.error.toStdString();
        EXPECT_TRUE(run.error.contains(u'\n')) << c.name;  // message, then the trace
        messages << run.error.section(u'\n', 0, 0);
    }
    // The reading thread's failure reaches the dialog as the same message.
    EXPECT_EQ(messages.value(2), QString(messages.value(1)).replace("broken.xlsx", "large.xlsx"));
}

// A statement stored while it is converted is stored whole or not at all: a
// stop or a failure of the store after blocks of its lines went to the store
// leaves neither lines nor record, and the client free for the next writer; a
// workbook read again from its start (its last rows out of order) is stored once.
TEST_F(ImportStoreTest, AStatementStoredAsItConvertsIsStoredWholeOrNotAtAll) {
    add_rule("ﾃｽｳﾘｮｳ", "支払手数料", 0, true);
    auto tekiyo = [](int i) { return i % 4 ? QStringLiteral("ﾃｽｳﾘｮｳ") : QStringLiteral("ﾌﾘｺﾐ %1").arg(i); };
    QString text = "日付,入金,出金,摘要\r\n";
    for (int i = 0; i < 3'000; ++i)
        text += QStringLiteral("2025/04/%1,,%2,%3\r\n").arg(1 + i % 28).arg(100 + i).arg(tekiyo(i));
    const QString long_csv = csv("long.csv", text);
    QByteArray rows = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>日付</t></is></c></row>";
    for (int r : [] {
             std::vector<int> order;
             for (int r = 2; r <= 1'201; ++r) order.push_back(r);
             std::swap(order[1'198], order[1'199]);  // the last two rows out of order
             return order;
         }())
        rows += QStringLiteral("<row r=\"%1\"><c r=\"A%1\" t=\"inlineStr\"><is><t>2025/04/01</t></is></c>"
                               "<c r=\"C%1\"><v>%2</v></c><c r=\"D%1\" t=\"inlineStr\"><is><t>%3</t></is></c></row>")
                    .arg(r).arg(100 + r).arg(tekiyo(r - 2)).toUtf8();
    const QString unordered = path("unordered.xlsx");
    ASSERT_TRUE(orvane::test::ZipFixture::workbook(rows).save(unordered));
    const PatternMap pm = bank_pattern();
    auto count = [this](const char* table) {
        Database con = Database::open(db_);
        if (!con.has_table(QString::fromLatin1(table))) return 0;
        return con.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toInt();
    };
    const struct {
        const char* name;
        const QString& file;
        bool stop;         // 中止 when half the rows are converted
        bool store_fails;  // the store refuses the 2,000th line
        int lines;         // stored when neither
        bool no_tables = false;  // a client without the journal's tables yet
    } cases[] = {{"中止", long_csv, true, false, 0},
                 {"store fails", long_csv, false, true, 0},
                 {"whole", long_csv, false, false, 3'000},
                 {"read again", unordered, false, false, 1'200},
                 {"中止, no tables yet", long_csv, true, false, 0, true},
                 {"whole, no tables yet", long_csv, false, false, 3'000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tabrel::setup_conv_tables(db_);
        if (c.no_tables) {
            Database::open(db_).exec("DROP TABLE conv_shiwake; DROP TABLE rawdata_file_hist");
        } else {
            Database con = Database::open(db_);
            con.exec("DELETE FROM conv_shiwake; DELETE FROM rawdata_file_hist; DELETE FROM sqlite_sequence");
            con.exec(c.store_fails ? "CREATE TRIGGER refuse BEFORE INSERT ON conv_shiwake WHEN NEW.raw_row_index = 2000"
                                     " BEGIN SELECT RAISE(ABORT, 'disk full'); END"
                                   : "DROP TRIGGER IF EXISTS refuse");
        }
        ImportWorker worker(c.file, pm, db_, pm.pattern.id);
        worker.store_as_converted();
        std::optional<ImportResult> stored;
        qint64 hist_id = 0;
        QString error;
        bool stopped = false;
        QObject::connect(&worker, &ImportWorker::progress, [&](int pct, int, const QString&) {
            if (c.stop && pct >= 45) worker.request_stop();
        });
        QObject::connect(&worker, &ImportWorker::stored, [&](const ImportResult& r, qint64 id) {
            stored = r;
            hist_id = id;
        });
        QObject::connect(&worker, &ImportWorker::finished, [&] { ADD_FAILURE() << "finished instead of stored"; });
        QObject::connect(&worker, &ImportWorker::error, [&](const QString& e) { error = e; });
        QObject::connect(&worker, &ImportWorker::stopped, [&] { stopped = true; });
        worker.run();
        EXPECT_EQ(stopped, c.stop);
        EXPECT_EQ(error.contains("disk full"), c.store_fails) << error.toStdString();
        ASSERT_EQ(stored.has_value(), c.lines > 0);
        EXPECT_EQ(count("conv_shiwake"), c.lines);
        EXPECT_EQ(count("rawdata_file_hist"), c.lines > 0 ? 1 : 0);
        // Nothing held: another writer starts at once.
        Database other = Database::open(db_);
        other.set_busy_timeout(0);
        EXPECT_NO_THROW(other.exec("BEGIN IMMEDIATE; ROLLBACK"));
        if (!stored) continue;
        EXPECT_EQ(hist_id, 1);
        EXPECT_EQ(stored->total_rows, c.lines);
        EXPECT_EQ(stored->ok_count, c.lines / 4 * 3);
        EXPECT_EQ(Database::open(db_).scalar("SELECT COUNT(*) FROM conv_shiwake WHERE kari_kanjo_name = '支払手数料'"
                                             " AND rawdata_hist_id = 1").toInt(), c.lines / 4 * 3);
        EXPECT_EQ(Database::open(db_).scalar("SELECT COUNT(DISTINCT raw_row_index) FROM conv_shiwake").toInt(), c.lines);
        // The import keeps its lines' keys in order: the lines' own keys, one each.
        Database con = Database::open(db_);
        const QByteArray blob = con.scalar("SELECT line_keys FROM rawdata_data_digest WHERE hist_id = 1").toByteArray();
        const qsizetype width = blob.startsWith('\x03') ? 16 : 8;  // with balances, or without
        std::vector<std::pair<quint64, quint64>> kept;
        for (qsizetype at = 1; at + width <= blob.size(); at += width)
            kept.emplace_back(qFromLittleEndian<quint64>(blob.constData() + at),
                              width == 16 ? qFromLittleEndian<quint64>(blob.constData() + at + 8) : 0);
        EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
        std::vector<quint64> firsts, lines;
        for (const auto& k : kept) firsts.push_back(k.first);
        for (const QVariantMap& m : con.query("SELECT dup_key FROM conv_shiwake WHERE dup_key IS NOT NULL"))
            lines.push_back(quint64(m.value("dup_key").toLongLong()));
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(firsts, lines);
        EXPECT_EQ(qsizetype(firsts.size()), c.lines);
    }
}

// The samples stand in when the client's stores cannot be read; their own
// rules then stay in force.
TEST_F(ImportStoreTest, SamplePatternsConvertWithoutStores) {
    const QList<PatternMap> samples = tabrel::make_sample_patterns();
    ASSERT_EQ(samples.size(), 2);
    EXPECT_EQ(samples[0].pattern.id, 1);
    EXPECT_EQ(samples[1].pattern.id, 2);
    EXPECT_TRUE(samples[0].pattern.name.endsWith(" - 全シート共通"));
    EXPECT_TRUE(samples[1].pattern.compound_rules.isEmpty());
    const QString file = csv("s.csv",
                             "日付,入金,出金,摘要,残高\n"
                             "2025/04/01,12,,普通預金利息,1012\n"
                             "2025/04/02,,330,振込手数料,682\n"
                             "2025/04/25,,200000,給与,0\n");
    // A folder in place of the database: the rule store fails, the run goes on.
    const RunOutcome run = run_on_thread(file, samples[0], home());
    ASSERT_TRUE(run.result) << run.error.toStdString();
    const auto& lines = run.result->shiwake_lines;
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].kasi_kanjo_name, "受取利息");
    EXPECT_EQ(lines[0].kari_hojo_name, samples[0].pattern.nyukin_kari_hojo);
    EXPECT_EQ(lines[1].kari_kanjo_name, "支払手数料");
    EXPECT_EQ(lines[1].kari_zei_kubun, "課税仕入");
    // The salary compound rule leaves its withholding line at 0 yen: the row
    // stays whole and unconverted, and says why.
    EXPECT_EQ(lines[2].compound_rule_id, 0);
    EXPECT_EQ(lines[2].kingaku, 200000);
    EXPECT_EQ(lines[2].status, "unconv");
    EXPECT_EQ(lines[2].unconv_reason, "複合ルール「給与」の金額が明細の金額を超えます");
}

#ifdef ORVANE_HAVE_XLSXWRITER
TEST_F(ImportStoreTest, AggregateSheetsKeepTheirPositionsWhenOneIsLeftOut) {
    const QString file = path("card.xlsx");
    lxw_workbook* wb = workbook_new(file.toUtf8().constData());
    for (const char* name : {"2025年4月", "2025年5月", "2025年6月"}) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, name);
        worksheet_write_string(ws, 0, 0, "摘要", nullptr);
        worksheet_write_string(ws, 0, 1, "金額", nullptr);
        worksheet_write_string(ws, 1, 0, "ｺﾝﾋﾞﾆ", nullptr);
        worksheet_write_number(ws, 1, 1, 1200, nullptr);
    }
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    PatternMap pm = bank_pattern();
    pm.pattern.shiwake_type = "aggregate_compound";
    pm.pattern.col_map = {{0, "tekiyo"}};
    pm.pattern.amount_col = 1;
    pm.pattern.credit_kanjo = "未払金";
    pm.pattern.default_kari_kanjo = "雑費";
    pm.selected_sheets = {"2025年4月", "2025年6月"};
    const RunOutcome run = run_on_thread(file, pm, db_);
    ASSERT_TRUE(run.result) << run.error.toStdString();
    QList<qint64> ids;
    QStringList sheets;
    for (const auto& l : run.result->shiwake_lines) {
        ids << l.compound_rule_id;
        sheets << l.source_sheet;
    }
    EXPECT_EQ(ids, (QList<qint64>{-1, -1, -3, -3}));
    EXPECT_EQ(sheets, (QStringList{"2025年4月", "2025年4月", "2025年6月", "2025年6月"}));
    QList<int> pct;
    for (const auto& p : run.progress) pct << p.current;
    // Sheet percentages 20, (36 skipped), 53; aggregate sheets report no rows.
    EXPECT_EQ(pct, (QList<int>{0, 10, 20, 53, 70, 100}));
    EXPECT_EQ(run.progress.value(3).message, "パターン適用中... シート3/3「2025年6月」");
}

// The rows a workbook leaves out are those of all its sheets, each reason
// apart: the status line counts the whole file, not its last sheet.
TEST_F(ImportStoreTest, RowsLeftOutAreCountedOverEverySheet) {
    const QString file = path("bank.xlsx");
    lxw_workbook* wb = workbook_new(file.toUtf8().constData());
    const std::vector<std::pair<const char*, std::vector<std::vector<const char*>>>> sheets = {
        {"4月",
         {{"日付", "入金", "出金", "摘要"},
          {"", "", "999", "前の行"},  // an amount before the first date
          {"2025/04/01", "", "440", "ﾃｽｳﾘｮｳ"},
          {"2025/04/02", "", "1.2.3", "ﾌﾒｲ"},
          {"2025/04/03", "", "-(300)", "ﾌﾒｲ"},
          {"合計", "", "940", ""}}},
        {"5月",
         {{"日付", "入金", "出金", "摘要"},
          {"2025/05/01", "", "660", "ﾃｽｳﾘｮｳ"},
          {"〃", "", "330", "ﾃｽｳﾘｮｳ"},
          {"2025/05/03", "", "abc", "ﾌﾒｲ"}}},
    };
    for (const auto& [name, rows] : sheets) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, name);
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < rows[r].size(); ++c) {
                const QString text = QString::fromUtf8(rows[r][c]);
                bool number = false;
                const double v = text.toDouble(&number);
                if (number) worksheet_write_number(ws, lxw_row_t(r), lxw_col_t(c), v, nullptr);
                else if (!text.isEmpty()) worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), rows[r][c], nullptr);
            }
    }
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    const RunOutcome run = run_on_thread(file, bank_pattern(), db_);
    ASSERT_TRUE(run.result) << run.error.toStdString();
    EXPECT_EQ(run.result->shiwake_lines.size(), 3);
    EXPECT_EQ(tabrel::left_out_notes(run.result->left_out),
              (QStringList{"金額を読めない行: 3 行（取込されません）", "日付のない行: 1 行（取込されません）",
                           "合計・繰越の行: 1 行（取込されません）", "日付を前の行から引き継いだ行: 1 行"}));
}
#endif

}  // namespace

namespace {

// A card statement as the card company's site gives it: a preamble with the
// time of the query, a refund, a ditto date and the closing total.
QString card_csv(const char* queried_at) {
    return QString("ご利用明細,,,,\r\n照会日時,%1,,,\r\n利用日,利用店名,利用者,支払方法,利用金額\r\n"
                   "2025/04/01,文具店,本人,1回,1100\r\n"
                   "2025/04/03,書店,本人,1回,2200\r\n"
                   "〃,雑貨店,本人,1回,500\r\n"
                   "2025/04/05,文具店 返品,本人,1回,-1100\r\n"
                   "合計,,,,2700\r\n")
        .arg(queried_at);
}

}  // namespace

TEST_F(ImportStoreTest, CardRefundAndClosingTotalKeepThePayableAtTheStatementTotal) {
    // The column roles a user sets up for a card: use date, shop, the amount
    // as withdrawals, credit 未払金; absolute amounts as by default.
    PatternMap pm;
    pm.pattern.id = 11;
    pm.pattern.header_rows = 3;
    pm.pattern.col_map = {{0, "date"}, {1, "tekiyo"}, {4, "syukin"}};
    pm.pattern.syukin_kari_kanjo = "消耗品費";
    pm.pattern.syukin_kasi_kanjo = "未払金";
    ASSERT_TRUE(pm.pattern.abs_amount);

    const RunOutcome run = run_on_thread(csv("card.csv", card_csv("2025/05/10 10:00")), pm, db_);
    ASSERT_TRUE(run.result) << run.error.toStdString();
    const ImportResult& r = *run.result;
    ASSERT_EQ(r.shiwake_lines.size(), 4);  // no line for 合計
    double payable = 0;
    for (const ShiwakeLine& l : r.shiwake_lines) {
        EXPECT_EQ(l.status, "ok");
        if (l.kasi_kanjo_name == "未払金") payable += l.kingaku;
        if (l.kari_kanjo_name == "未払金") payable -= l.kingaku;
    }
    EXPECT_EQ(payable, 2700);  // the statement's own total
    // The refund is the purchase reversed.
    EXPECT_EQ(r.shiwake_lines[3].kari_kanjo_name, "未払金");
    EXPECT_EQ(r.shiwake_lines[3].kasi_kanjo_name, "消耗品費");
    EXPECT_EQ(r.shiwake_lines[3].kingaku, 1100);
    // The ditto row took the previous date and is counted for the status line.
    EXPECT_EQ(r.shiwake_lines[2].shi_date, QDate(2025, 4, 3));
    EXPECT_EQ(r.left_out.carried_date, 1);
    EXPECT_EQ(tabrel::carried_date_note(r.left_out.carried_date), "日付を前の行から引き継いだ行: 1 行");

    // The same statement downloaded again: only the preamble differs.
    EXPECT_FALSE(tabrel::find_earlier_import(db_, r.sha256, r.data_sha256, 11));
    ImportSaver(db_).save(r, 11);
    const RunOutcome again = run_on_thread(csv("card2.csv", card_csv("2025/05/11 09:30")), pm, db_);
    ASSERT_TRUE(again.result);
    EXPECT_NE(again.result->sha256, r.sha256);
    EXPECT_EQ(again.result->data_sha256, r.data_sha256);
    const auto earlier = tabrel::find_earlier_import(db_, again.result->sha256, again.result->data_sha256, 11);
    ASSERT_TRUE(earlier);
    EXPECT_EQ(earlier->loaded_at, "2025/06/01 10:00:00");
    EXPECT_EQ(earlier->total_rows, 4);
    // Another pattern's import of the same rows is not this statement.
    EXPECT_FALSE(tabrel::find_earlier_import(db_, again.result->sha256, again.result->data_sha256, 12));
}

// A 2 GB statement is refused before it is hashed or read.
TEST_F(ImportStoreTest, LongStatementGivesTheLinesAndDigestOfItsRows) {
    // Long enough for the worker to let the rows go while it converts them,
    // and large enough to be read on a thread of its own.
    add_rule("ﾃｽｳﾘｮｳ", "支払手数料", 0, true);
    QString text = "日付,入金,出金,摘要\r\n";
    for (int i = 0; i < 240'000; ++i)
        text += QStringLiteral("2025/04/%1,%2,%3,%4\r\n")
                    .arg(1 + i / 10'000)
                    .arg(i % 3 == 0 ? QString::number(i % 9'000 + 1) : QString())
                    .arg(i % 3 == 0 ? QString() : QString::number(i % 700 + 1))
                    .arg(i % 5 == 0 ? QStringLiteral("ﾃｽｳﾘｮｳ") : QStringLiteral("ﾌﾘｺﾐ ｶ)ﾃｽﾄｼｮｳｼﾞ%1 ｻﾏ").arg(i % 1'500));
    const QString file = csv("long.csv", text);
    ASSERT_GE(QFileInfo(file).size(), 8 << 20);
    const PatternMap pm = bank_pattern();
    const RunOutcome run = run_on_thread(file, pm, db_);
    ASSERT_TRUE(run.result) << run.error.toStdString();

    const std::vector<orvane::Sheet> sheets = tabrel::ExcelImporter::_load_excel_all_sheets(file);
    EXPECT_EQ(run.result->data_sha256, tabrel::data_rows_sha256(sheets, pm.pattern.header_rows));
    PatternMap with_rules = pm;
    for (const tabrel::TekiyoRule& r : tabrel::TekiyoRuleRepository(db_).load_all(pm.pattern.id))
        with_rules.tekiyo_rules.append(r.to_dict());
    tabrel::ExcelImporter held(with_rules);
    QList<ShiwakeLine> want = held.apply_pattern(sheets[0].rows);
    for (ShiwakeLine& l : want) l.source_sheet = "long";
    const QList<ShiwakeLine> got = run.result->shiwake_lines.to_list();
    ASSERT_EQ(got.size(), want.size());
    for (qsizetype i = 0; i < want.size(); ++i)
        if (!(got[i] == want[i])) FAIL() << "line " << i << " differs";
    EXPECT_EQ(got[5].kari_kanjo_name, "支払手数料");  // the rule from the store
}

// Statement dates come as texts of one length ("2025/01/01" .. "2025/10/27"):
// each of 300 rows keeps its own date, in either row mode.
TEST_F(ImportStoreTest, EveryRowKeepsItsOwnDateAmongManyDatesOfOneLength) {
    QString text = "日付,入金,出金,摘要\r\n";
    QList<QDate> days;
    for (int i = 0; i < 300; ++i) {
        days << QDate(2025, 1, 1).addDays(i);
        text += QStringLiteral("%1,,%2,ﾌﾘｺﾐ %3\r\n").arg(days.last().toString("yyyy/MM/dd")).arg(100 + i).arg(i);
    }
    const QString file = csv("days.csv", text);

    PatternMap by_lines;
    by_lines.pattern.id = 8;
    by_lines.pattern.header_rows = 1;
    tabrel::LineConfig withdrawal = tabrel::LineConfig::object();
    withdrawal["date_cols"] = tabrel::LineConfig::array({0});
    withdrawal["amount_col"] = 2;
    withdrawal["tekiyo_cols"] = tabrel::LineConfig::array({3});
    withdrawal["kasi_kanjo"] = "普通預金";
    by_lines.pattern.line_configs = {withdrawal};
    const struct {
        const char* mode;
        PatternMap pm;
    } cases[] = {{"column roles", bank_pattern()}, {"line configuration", by_lines}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const RunOutcome run = run_on_thread(file, c.pm, db_);
        ASSERT_TRUE(run.result) << run.error.toStdString();
        const QList<ShiwakeLine> lines = run.result->shiwake_lines.to_list();
        ASSERT_EQ(lines.size(), days.size());
        int wrong = 0;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            ASSERT_EQ(lines[i].kingaku, 100 + i) << i;
            if (lines[i].shi_date != days[i] && ++wrong <= 3)
                ADD_FAILURE() << "row " << i << ": " << lines[i].shi_date.toString("yyyy/MM/dd").toStdString()
                              << " instead of " << days[i].toString("yyyy/MM/dd").toStdString();
        }
        EXPECT_EQ(wrong, 0);
    }
}

// Rows that a workbook stores out of order can only be read with the whole
// sheet at hand: the run reads it so and gives the lines of the merged rows.
TEST_F(ImportStoreTest, WorkbookWithRowsOutOfOrderIsReadWhole) {
    const QByteArray data =
        "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>2025/04/02</t></is></c><c r=\"C3\"><v>300</v></c>"
        "<c r=\"D3\" t=\"inlineStr\"><is><t>二</t></is></c></row>"
        "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>2025/04/01</t></is></c><c r=\"B2\"><v>100</v></c>"
        "<c r=\"D2\" t=\"inlineStr\"><is><t>一</t></is></c></row>"
        "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>日付</t></is></c></row>";
    const QString file = path("order.xlsx");
    ASSERT_TRUE(orvane::test::ZipFixture::workbook(data).save(file));
    const RunOutcome run = run_on_thread(file, bank_pattern(), db_);
    ASSERT_TRUE(run.result) << run.error.toStdString();
    const QList<ShiwakeLine> lines = run.result->shiwake_lines.to_list();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].tekiyo, "一");
    EXPECT_EQ(lines[0].kari_kanjo_name, "普通預金");
    EXPECT_EQ(lines[0].kingaku, 100);
    EXPECT_EQ(lines[1].tekiyo, "二");
    EXPECT_EQ(lines[1].kasi_kanjo_name, "普通預金");
    EXPECT_EQ(lines[1].raw_row_index, 2);
}

TEST_F(ImportStoreTest, WorkerRefusesAHugeFileBeforeHashingIt) {
    const QString file = path("huge.csv");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(2ll << 30));  // sparse: no disk used
    }
    const orvane::test::BytesRead read;
    const RunOutcome run = run_on_thread(file, bank_pattern(), db_);
    if (read.measured()) {
        EXPECT_LT(read.since(), 64ll << 20) << "refused after reading";
    }
    EXPECT_FALSE(run.result);
    EXPECT_TRUE(run.error.startsWith("ファイルが大きすぎます（上限 512 MB）: huge.csv")) << run.error.toStdString();
}

// For any two statements of one pattern, the second's duplicates are the rows
// the first stored, counted as a multiset: min(times in the first, times in
// the second) per row, rows that differ only in their direction apart.
TEST_F(ImportStoreTest, DuplicatesAreTheMultisetMeetOfTheStoredRows) {
    const QStringList pool{"2025/04/01,500,,ﾌﾘｶｴ",  "2025/04/01,,500,ﾌﾘｶｴ", "2025/04/02,,800,ﾃﾞﾝｷ",
                           "2025/04/02,,800, ﾃﾞﾝｷ ", "2025/04/03,,801,ﾃﾞﾝｷ", "2025/04/04,1200,,ﾘｿｸ"};
    auto key = [](const QString& row) {
        QStringList f = row.split(u',');
        f[3] = f[3].trimmed();  // blanks around a description do not count
        return f.join(u',');
    };
    std::mt19937 rng(20250601);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const QString db = path(QStringLiteral("r%1.db").arg(round));
        orvane::init_db(db);
        auto draw = [&] {
            QStringList rows;
            const int n = int(rng() % 9);
            for (int i = 0; i < n; ++i) rows << pool[rng() % pool.size()];
            return rows;
        };
        const QStringList first = draw(), second = draw();
        const PatternMap pm = bank_pattern();
        auto file = [&](const char* tag, const QStringList& rows) {
            return csv(QStringLiteral("%1_%2.csv").arg(round).arg(tag),
                       QStringLiteral("日付,入金,出金,摘要\n") + rows.join(u'\n') + u'\n');
        };
        RunOutcome a = run_on_thread(file("a", first), pm, db);
        ASSERT_TRUE(a.result.has_value()) << a.error.toStdString();
        EXPECT_EQ(a.result->dup_count, 0);
        ImportSaver(db).save(*a.result, pm.pattern.id);
        RunOutcome b = run_on_thread(file("b", second), pm, db);
        ASSERT_TRUE(b.result.has_value()) << b.error.toStdString();
        QMap<QString, int> in_first, in_second;
        for (const QString& r : first) ++in_first[key(r)];
        for (const QString& r : second) ++in_second[key(r)];
        int want = 0;
        for (auto it = in_second.cbegin(); it != in_second.cend(); ++it) want += std::min(it.value(), in_first.value(it.key()));
        EXPECT_EQ(b.result->dup_count, want) << first.join(u'|').toStdString() << " then " << second.join(u'|').toStdString();
        EXPECT_EQ(b.result->ok_count + b.result->unconv_count + b.result->dup_count, int(second.size()));
        int marked = 0;
        for (const ShiwakeLine& l : b.result->shiwake_lines) marked += l.status == u"dup";
        EXPECT_EQ(marked, want);
    }
}

// Another pattern's lines, and a pattern that checks nothing, find no duplicates.
TEST_F(ImportStoreTest, DuplicatesAreLookedForUnderTheSamePatternOnly) {
    const QString file = csv("a.csv", "日付,入金,出金,摘要\n2025/04/02,,800,ﾃﾞﾝｷ\n");
    RunOutcome a = run_on_thread(file, bank_pattern(7), db_);
    ASSERT_TRUE(a.result.has_value());
    ImportSaver(db_).save(*a.result, 7);
    PatternMap none = bank_pattern(7);
    none.pattern.dup_check_mode = "none";
    const struct {
        const char* name;
        PatternMap pattern;
        int dups;
    } cases[] = {{"same", bank_pattern(7), 1}, {"other", bank_pattern(8), 0}, {"none", none, 0}};
    for (const auto& c : cases) {
        RunOutcome b = run_on_thread(file, c.pattern, db_);
        ASSERT_TRUE(b.result.has_value());
        EXPECT_EQ(b.result->dup_count, c.dups) << c.name;
    }
}

// A month taken in, a rule saved for one of its payees, then the month
// downloaded again with one more row: the rows taken in before are found
// whatever account the rule now gives them, in every column mode, since a
// line's key holds the side of the statement's own account, not the
// counterpart.
TEST_F(ImportStoreTest, DuplicatesAreFoundAfterARuleGaveTheirCounterpart) {
    PatternMap card = bank_pattern(11);
    card.pattern.col_map = {{0, "date"}, {1, "kingaku"}, {3, "tekiyo"}};
    card.pattern.pat_type = "card";
    card.pattern.nyukin_kari_kanjo = "仮払金";  // the uses' default
    card.pattern.nyukin_kasi_kanjo = "未払金";
    card.pattern.syukin_kasi_kanjo.clear();
    PatternMap configs = bank_pattern(12);
    configs.pattern.col_map.clear();
    configs.pattern.nyukin_kari_kanjo.clear();
    configs.pattern.syukin_kasi_kanjo.clear();
    tabrel::LineConfig cfg = tabrel::LineConfig::object();
    cfg["date_cols"] = {0};
    cfg["amount_col"] = 1;
    cfg["tekiyo_cols"] = {3};
    cfg["kasi_kanjo"] = "未払金";
    configs.pattern.line_configs = {cfg};
    const struct {
        const char* name;
        PatternMap pattern;
        const char* month;
        const char* added;
    } cases[] = {
        {"bank, deposit and withdrawal columns", bank_pattern(10), "2025/04/02,,800,ﾃﾞﾝｷ\n2025/04/03,,1200,ｽｲﾄﾞｳ\n",
         "2025/04/30,,500,ｶﾞｽ\n"},
        {"card, one signed column", card, "2025/04/02,800,,ﾃﾞﾝｷ\n2025/04/03,1200,,ｽｲﾄﾞｳ\n", "2025/04/30,500,,ｶﾞｽ\n"},
        {"card, a line configuration", configs, "2025/04/02,800,,ﾃﾞﾝｷ\n2025/04/03,1200,,ｽｲﾄﾞｳ\n",
         "2025/04/30,500,,ｶﾞｽ\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 pat = c.pattern.pattern.id;
        const QString head = QStringLiteral("日付,入金,出金,摘要\n");
        RunOutcome a = run_on_thread(csv(QStringLiteral("%1a.csv").arg(pat), head + QString::fromUtf8(c.month)), c.pattern, db_);
        ASSERT_TRUE(a.result.has_value()) << a.error.toStdString();
        ImportSaver(db_).save(*a.result, pat);
        add_rule("ﾃﾞﾝｷ", "水道光熱費", pat, true);
        const QString again = head + QString::fromUtf8(c.month) + QString::fromUtf8(c.added);
        RunOutcome b = run_on_thread(csv(QStringLiteral("%1b.csv").arg(pat), again), c.pattern, db_);
        ASSERT_TRUE(b.result.has_value()) << b.error.toStdString();
        EXPECT_EQ(b.result->dup_count, 2);
        QStringList got;
        for (const ShiwakeLine& l : b.result->shiwake_lines) got << l.kari_kanjo_name + u' ' + l.status;
        EXPECT_EQ(got.size(), 3) << got.join(u',').toStdString();
        if (!got.isEmpty()) EXPECT_EQ(got.front(), QStringLiteral("水道光熱費 dup")) << got.join(u',').toStdString();
    }
}

// An import's keys outlive its lines, which leave the table once written
// out. Earlier builds kept them by the line's own description (what a rule
// made of it; version 1), this one by the statement row's (version 2):
// either way a re-download after the export finds the rows taken in before.
TEST_F(ImportStoreTest, StoredKeysOfEitherVersionFindARedownloadAfterTheLinesWereExported) {
    const QString head = "日付,入金,出金,摘要\n";
    const QString rows = "2025/06/02,,1210,ﾃﾞﾝｷﾘﾖｳｷﾝ\n2025/06/03,,550,ｽｲﾄﾞｳﾘﾖｳｷﾝ\n2025/06/04,60000,,ﾌﾘｺﾐ ﾔﾏﾀﾞ\n";
    for (const char version : {2, 1}) {
        SCOPED_TRACE(int(version));
        const QString db = path(QStringLiteral("v%1.db").arg(int(version)));
        orvane::init_db(db);
        const PatternMap pm = bank_pattern();
        tabrel::TekiyoRule r;
        r.name = "電気";
        r.keywords = {"ﾃﾞﾝｷ"};
        r.kari_kanjo_name = "水道光熱費";
        r.tekiyo_replace = "電気代";
        r.pat_sheet_id = pm.pattern.id;
        tabrel::TekiyoRuleRepository(db).save(r);

        RunOutcome first = run_on_thread(csv(QStringLiteral("6月_%1.csv").arg(int(version)), head + rows), pm, db);
        ASSERT_TRUE(first.result.has_value()) << first.error.toStdString();
        ImportSaver(db).save(*first.result, pm.pattern.id);
        auto con = Database::open(db);
        ASSERT_EQ(con.scalar("SELECT COUNT(*) FROM conv_shiwake WHERE tekiyo = '電気代'").toInt(), 1);
        if (version == 1) {
            // The keys as those builds wrote them: by the stored line's text.
            QList<QByteArray> own;
            for (const QString& n : tabrel::own_accounts(pm.pattern)) own << n.toUtf8();
            std::vector<quint64> keys;
            for (const auto& l : con.query("SELECT shi_date, kingaku, kari_kanjo_name, kasi_kanjo_name, tekiyo"
                                           " FROM conv_shiwake"))
                keys.push_back(tabrel::duplicate_key(QDate::fromString(l["shi_date"].toString(), "yyyy/MM/dd"),
                                                     l["kingaku"].toDouble(), l["kari_kanjo_name"].toString().toUtf8(),
                                                     l["kasi_kanjo_name"].toString().toUtf8(),
                                                     l["tekiyo"].toString().toUtf8(), own));
            std::sort(keys.begin(), keys.end());
            QByteArray blob(1, version);
            for (const quint64 k : keys) {
                char le[8];
                qToLittleEndian(k, le);
                blob.append(le, 8);
            }
            con.execute("UPDATE rawdata_data_digest SET line_keys = ?", {blob});
        }
        ASSERT_EQ(con.scalar("SELECT COUNT(*) FROM rawdata_data_digest WHERE substr(hex(line_keys), 1, 2) = ?",
                             {QStringLiteral("0%1").arg(int(version))})
                      .toInt(),
                  1);
        // Written out: the lines leave the table, the import's record stays.
        con.execute("DELETE FROM conv_shiwake");
        con.close();

        RunOutcome again = run_on_thread(
            csv(QStringLiteral("6月_再_%1.csv").arg(int(version)), head + rows + "2025/06/05,,330,ﾃｽｳﾘﾖｳ\n"), pm, db);
        ASSERT_TRUE(again.result.has_value()) << again.error.toStdString();
        EXPECT_EQ(again.result->dup_count, 3);
        QStringList fresh;
        for (const ShiwakeLine& l : again.result->shiwake_lines)
            if (l.status != u"dup") fresh << l.tekiyo;
        EXPECT_EQ(fresh, QStringList{"ﾃｽｳﾘﾖｳ"});
    }
}

// A rule registered between two downloads of one month changes the lines the
// second import makes (their accounts, their description by the rule's own
// text): the rows are still the statement's rows imported before.
TEST_F(ImportStoreTest, RowsImportedBeforeAreFoundWhateverARuleAddedSinceMakesOfThem) {
    const QString rows = "2025/06/02,,1210,ﾃﾞﾝｷﾘﾖｳｷﾝ\n2025/06/03,,550,ｽｲﾄﾞｳﾘﾖｳｷﾝ\n2025/06/04,60000,,ﾌﾘｺﾐ ﾔﾏﾀﾞ\n";
    const PatternMap pm = bank_pattern();
    RunOutcome first = run_on_thread(csv("6月.csv", "日付,入金,出金,摘要\n" + rows), pm, db_);
    ASSERT_TRUE(first.result.has_value()) << first.error.toStdString();
    ImportSaver(db_).save(*first.result, pm.pattern.id);

    tabrel::TekiyoRule r;
    r.name = "電気";
    r.keywords = {"ﾃﾞﾝｷ"};
    r.kari_kanjo_name = "水道光熱費";
    r.zei_kubun = "課税仕入";
    r.tekiyo_replace = "電気代";
    r.tekiyo2_replace = "東京電力";
    tabrel::TekiyoRuleRepository(db_).save(r);

    RunOutcome again = run_on_thread(
        csv("6月_再.csv", "日付,入金,出金,摘要\n" + rows + "2025/06/05,,330,ﾃｽｳﾘﾖｳ\n"), pm, db_);
    ASSERT_TRUE(again.result.has_value()) << again.error.toStdString();
    EXPECT_EQ(again.result->dup_count, 3);
    QStringList fresh;
    for (const ShiwakeLine& l : again.result->shiwake_lines)
        if (l.status != u"dup") fresh << l.tekiyo;
    EXPECT_EQ(fresh, QStringList{"ﾃｽｳﾘﾖｳ"});
    // The rule's line is what the rule makes of it, duplicate or not.
    QStringList elec;
    for (const ShiwakeLine& l : again.result->shiwake_lines)
        if (l.kari_kanjo_name == u"水道光熱費") elec << l.tekiyo;
    EXPECT_EQ(elec, QStringList{"電気代"});
}

// A run that stores as it converts reads the client's rules beside the file's
// first pass, but only for a file that is there: a statement gone before the
// run leaves the client file byte for byte as it was.
TEST_F(ImportStoreTest, AStatementNotThereLeavesTheClientAsItWas) {
    // A client of an older build, without the rules' tables, which reading them would add.
    const QString db = path("untouched.db");
    Database::open(db).exec("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT)");
    auto bytes = [&db] {
        QFile f(db);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray before = bytes();
    ASSERT_FALSE(before.isEmpty());
    const PatternMap pm = bank_pattern();
    ImportWorker worker(path("gone.csv"), pm, db, pm.pattern.id);
    worker.store_as_converted();
    QString error;
    QObject::connect(&worker, &ImportWorker::error, [&](const QString& e) { error = e; });
    QObject::connect(&worker, &ImportWorker::stored, [&] { ADD_FAILURE() << "stored"; });
    worker.run();
    EXPECT_TRUE(error.contains("ファイルが見つかりません")) << error.toStdString();
    EXPECT_TRUE(bytes() == before) << "the client file was written";
}
