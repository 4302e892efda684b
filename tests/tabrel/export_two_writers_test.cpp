// Two copies of the program working on one client at once, as real
// processes: two exports of every kind, and an edit while an export runs.
// Every line reaches exactly one file; the second export is refused with a
// message; an edit of lines an export is writing is refused with a message
// and can be made once the export is done.
#include "orvane/core/db.h"
#include "orvane/core/export_unit.h"
#include "orvane/core/settings.h"
#include "orvane/platform/sqlite_db.h"
#include "tests/support/second_process.h"
#include "tests/support/test_env.h"
#include "tests/tabrel/export_writers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <string>

using namespace orvane;

namespace {

const QString kBusy = "この顧客の弥生CSV出力が別の画面で実行中です（";

const test::WriterCase* writer_named(const QString& name) {
    static const QList<test::WriterCase> cases = test::writer_cases();
    for (const test::WriterCase& c : cases)
        if (name == QLatin1String(c.name)) return &c;
    return nullptr;
}

// Run as the second copy: one export or one edit on the client, its outcome
// printed as one "RESULT:" line. With ORVANE_PAIR_WAIT it first says "ready"
// and waits for a line on its input, so that two copies start together.
class ExportPairHelper : public test::TestEnv {};

TEST_F(ExportPairHelper, Run) {
    const QString db = qEnvironmentVariable("ORVANE_PAIR_DB");
    if (db.isEmpty()) GTEST_SKIP() << "only run as a helper process";
    const test::WriterCase* w = writer_named(qEnvironmentVariable("ORVANE_PAIR_WRITER"));
    ASSERT_NE(w, nullptr);
    if (!qEnvironmentVariableIsEmpty("ORVANE_PAIR_WAIT")) {
        std::printf("ready\n");
        std::fflush(stdout);
        std::string go;
        std::getline(std::cin, go);
    }
    QString result;
    try {
        if (qEnvironmentVariable("ORVANE_PAIR_ACTION") == "edit") {
            w->edit(db);
            result = "stored";
        } else {
            const int n = w->run(db, qEnvironmentVariable("ORVANE_PAIR_OUT"));
            result = n > 0 ? QString("wrote %1").arg(n) : QString("nothing");
        }
    } catch (const ExportRefused& e) {
        result = "refused " + e.error;
    } catch (const EditRefused& e) {
        result = "refused " + e.text;
    } catch (const std::exception& e) {
        result = "failed " + QString::fromUtf8(e.what());
    }
    std::printf("RESULT:%s\n", result.toUtf8().constData());
    std::fflush(stdout);
}

// The second copy, started from this executable without the sharding
// variables of the run that started this one.
class Copy {
public:
    Copy(const QString& db, const char* writer, const QString& action, const QString& out, bool wait) {
        QList<QPair<QString, QString>> env{
            {"ORVANE_PAIR_DB", db}, {"ORVANE_PAIR_WRITER", writer}, {"ORVANE_PAIR_ACTION", action}, {"ORVANE_PAIR_OUT", out}};
        if (wait) env.emplaceBack("ORVANE_PAIR_WAIT", "1");
        orvane::test::start_helper_process(proc_, "ExportPairHelper.Run", env);
    }
    ~Copy() {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.kill();
            proc_.waitForFinished(5000);
        }
    }
    // Waits until the copy said "ready".
    bool ready() {
        while (!output_.contains("ready\n")) {
            if (!proc_.waitForReadyRead(60000)) return false;
            output_ += proc_.readAll();
        }
        return true;
    }
    void go() { proc_.write("go\n"); }
    // Its outcome once it has ended; empty when it gave none.
    QString result() {
        if (!proc_.waitForFinished(60000)) return "no end";
        output_ += proc_.readAll();
        for (const QByteArray& line : output_.split('\n'))
            if (line.startsWith("RESULT:")) return QString::fromUtf8(line.mid(7));
        return {};
    }
    QString output() const { return QString::fromUtf8(output_); }

private:
    QProcess proc_;
    QByteArray output_;
};

class ExportTwoWritersTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        set_client_zei({});
        QDir().mkpath(path("out"));
    }
    void TearDown() override {
        set_export_stop_hook(nullptr);
        set_client_zei({});
        TestEnv::TearDown();
    }
    // A new client holding the writer's lines.
    QString fresh(const test::WriterCase& w, const QString& name) {
        const QString db = path(name + ".db");
        init_db(db).close();
        w.fill(db);
        return db;
    }
    static int scalar(const QString& db, const char* sql) { return test::client(db).scalar(sql).toInt(); }
    static QByteArray bytes_of(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static QList<QByteArray> sorted_lines(const QByteArray& bytes) {
        QList<QByteArray> lines = bytes.split('\n');
        lines.removeAll(QByteArray());
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    QStringList leftovers() const { return QDir(path("out")).entryList({"*.part"}, QDir::Files); }
};

// What the hook below does when the writer reaches its stage.
struct Second {
    QString db;
    const char* writer = nullptr;
    QString action;
    QString out;
    QByteArray stage;
    QString result;
    QString output;
    int runs = 0;
} g_second;

void run_second(const char* stage) {
    if (g_second.stage != stage) return;
    ++g_second.runs;
    Copy copy(g_second.db, g_second.writer, g_second.action, g_second.out, false);
    g_second.result = copy.result();
    g_second.output = copy.output();
}

// A second copy pressing the same export while the first one's runs (right
// after its claim, or with its file written but not yet marked) is refused
// and writes nothing; the first writes every line, once.
TEST_F(ExportTwoWritersTest, ASecondCopysExportWhileOneRunsIsRefusedWithAMessage) {
    for (const test::WriterCase& w : test::writer_cases()) {
        // What the export writes when nobody interferes.
        const QString alone = fresh(w, QString("alone_") + w.name);
        ASSERT_GT(w.run(alone, path("out/alone.csv")), 0) << w.name;
        const QByteArray expected = bytes_of(path("out/alone.csv"));

        for (const char* stage : {"claimed", "written"}) {
            SCOPED_TRACE(std::string(w.name) + " at " + stage);
            const QString db = fresh(w, QString("%1_%2").arg(w.name, stage));
            const QString first = path(QString("out/%1_%2_first.csv").arg(w.name, stage));
            const QString second = path(QString("out/%1_%2_second.csv").arg(w.name, stage));
            g_second = {db, w.name, "export", second, stage, {}, {}, 0};
            set_export_stop_hook(run_second);
            EXPECT_GT(w.run(db, first), 0);
            set_export_stop_hook(nullptr);
            ASSERT_EQ(g_second.runs, 1);
            EXPECT_TRUE(g_second.result.startsWith("refused " + kBusy)) << g_second.output.toStdString();
            EXPECT_FALSE(QFileInfo::exists(second));
            EXPECT_EQ(bytes_of(first), expected);
            EXPECT_EQ(scalar(db, w.still_to_write), 0);

            // Afterwards the second copy finds nothing to write and writes no file.
            Copy after(db, w.name, "export", second, false);
            EXPECT_EQ(after.result(), "nothing") << after.output().toStdString();
            EXPECT_FALSE(QFileInfo::exists(second));
            EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM export_pending"), 0);
            EXPECT_EQ(leftovers(), QStringList{});
        }
    }
}

// Two copies released at the same moment, with no pause in either: however
// they meet, every line is in exactly one of the two files, and a copy that
// wrote nothing was refused with a message or found nothing left.
TEST_F(ExportTwoWritersTest, TwoCopiesExportingAtOnceWriteEveryLineOnce) {
    for (const test::WriterCase& w : test::writer_cases()) {
        const QString alone = fresh(w, QString("alone_") + w.name);
        ASSERT_GT(w.run(alone, path("out/alone.csv")), 0) << w.name;
        const QList<QByteArray> expected = sorted_lines(bytes_of(path("out/alone.csv")));

        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(std::string(w.name) + " round " + std::to_string(round));
            const QString db = fresh(w, QString("%1_%2").arg(w.name).arg(round));
            const QString out_a = path(QString("out/%1_%2_a.csv").arg(w.name).arg(round));
            const QString out_b = path(QString("out/%1_%2_b.csv").arg(w.name).arg(round));
            Copy a(db, w.name, "export", out_a, true);
            Copy b(db, w.name, "export", out_b, true);
            ASSERT_TRUE(a.ready()) << a.output().toStdString();
            ASSERT_TRUE(b.ready()) << b.output().toStdString();
            a.go();
            b.go();
            const QString ra = a.result(), rb = b.result();
            for (const QString& r : {ra, rb})
                EXPECT_TRUE(r.startsWith("wrote ") || r == "nothing" || r.startsWith("refused " + kBusy))
                    << r.toStdString() << "\n" << a.output().toStdString() << b.output().toStdString();
            EXPECT_EQ(ra.startsWith("wrote ") + rb.startsWith("wrote "), 1) << ra.toStdString() << " / "
                                                                             << rb.toStdString();
            EXPECT_EQ(QFileInfo::exists(out_a), ra.startsWith("wrote "));
            EXPECT_EQ(QFileInfo::exists(out_b), rb.startsWith("wrote "));
            EXPECT_EQ(sorted_lines(bytes_of(out_a) + bytes_of(out_b)), expected);
            EXPECT_EQ(scalar(db, w.still_to_write), 0);
            EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM export_pending"), 0);
        }
    }
    EXPECT_EQ(leftovers(), QStringList{});
}

// An edit from a second copy while an export writes the client's lines is
// refused with a message naming that export; the file holds the lines as
// they were, the edit is not half stored, and once the export is done the
// same edit is stored.
TEST_F(ExportTwoWritersTest, AnEditFromASecondCopyDuringAnExportIsRefusedAndWorksAfterwards) {
    for (const test::WriterCase& w : test::writer_cases()) {
        if (!w.edit) continue;
        SCOPED_TRACE(w.name);
        const QString alone = fresh(w, QString("alone_") + w.name);
        ASSERT_GT(w.run(alone, path("out/alone.csv")), 0);
        const QByteArray expected = bytes_of(path("out/alone.csv"));

        const QString db = fresh(w, w.name);
        // A line the export leaves, so the package has one to edit afterwards.
        if (w.name == QByteArray("package"))
            test::client(db).execute("INSERT INTO conv_shiwake (rawdata_hist_id, shi_date, kari_kanjo_name, "
                                     "kasi_kanjo_name, kingaku, status) VALUES (1, '2025/04/03', '', '普通預金', "
                                     "500, 'unconv')");
        const QString out = path(QString("out/%1.csv").arg(w.name));
        g_second = {db, w.name, "edit", {}, "claimed", {}, {}, 0};
        set_export_stop_hook(run_second);
        EXPECT_GT(w.run(db, out), 0);
        set_export_stop_hook(nullptr);
        ASSERT_EQ(g_second.runs, 1);
        EXPECT_TRUE(g_second.result.startsWith("refused ")) << g_second.output.toStdString();
        EXPECT_TRUE(g_second.result.contains("の弥生CSV出力が別の画面で実行中のため（" + pc_name()))
            << g_second.result.toStdString();
        EXPECT_TRUE(g_second.result.contains("この変更は保存していません")) << g_second.result.toStdString();
        EXPECT_EQ(scalar(db, w.edited), 0);
        EXPECT_EQ(bytes_of(out), expected);

        Copy after(db, w.name, "edit", {}, false);
        EXPECT_EQ(after.result(), "stored") << after.output().toStdString();
        EXPECT_EQ(scalar(db, w.edited), 1);
    }
}

// Lines another export wrote (or took) while this one's file was being
// written: this export marks nothing, removes its new file and says so; an
// earlier file of that name stays as it was.
TEST_F(ExportTwoWritersTest, AMarkStepThatMeetsLinesWrittenElsewhereMarksNothing) {
    static QString client_db;
    static const char* elsewhere;
    for (const test::WriterCase& w : test::writer_cases()) {
        SCOPED_TRACE(w.name);
        const QString db = fresh(w, w.name);
        const QString out = write_file(QString("out/%1.csv").arg(w.name), "earlier\r\n");
        const int before = scalar(db, w.still_to_write);
        client_db = db;
        elsewhere = w.written_elsewhere;
        set_export_stop_hook([](const char* stage) {
            if (QByteArray(stage) == "written") test::client(client_db).exec(elsewhere);
        });
        try {
            w.run(db, out);
            ADD_FAILURE() << "the export went on";
        } catch (const ExportRefused& e) {
            EXPECT_TRUE(e.error.startsWith("出力中に別の画面でこの顧客の行が出力または変更されたため")) << e.error.toStdString();
        }
        set_export_stop_hook(nullptr);
        EXPECT_EQ(bytes_of(out), "earlier\r\n");
        EXPECT_EQ(leftovers(), QStringList{});
        EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM export_pending"), 0);
        // Only the other's mark: this export marked (or deleted) nothing.
        EXPECT_EQ(scalar(db, w.still_to_write), before == 2 ? 1 : 0);
    }
}

}  // namespace
