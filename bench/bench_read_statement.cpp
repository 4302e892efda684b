// Reads a 100,000-row bank statement as CSV (code page 932) and as .xlsx and
// prints the time of each read (file to sheets, then every date and amount
// parsed) and the peak memory of each step. The read alone: bench_import
// measures the whole statement import (file to stored lines) against its
// 250 ms / 600 ms targets, so the figures here carry no budget of their own.
//
// "./bench_read_statement quote [MB]" reads, row block by row block as an
// import does, a CSV of that size (128 MB by default) whose second line opens
// a quote that never closes, beside a plain file of the same size: the first
// may cost at most twice the second's time and memory. Then the record
// splitter alone, without a record limit, over the same two texts in 1 MB
// parts at a quarter and at the whole size: the open record is carried from
// part to part, so its time grows with the size as the plain file's does.
// Run by hand: ./bench_read_statement
#include "bench/bench_common.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/csv_reader.h"
#include "orvane/tabrel/excel_importer.h"
#include "orvane/tabrel/statement_stream.h"

#ifdef ORVANE_HAVE_XLSXWRITER
#include <xlsxwriter.h>
#endif

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

const int kRows = bench::scaled(100'000);

// Peak resident memory (MB) since the last reset.
double peak_mb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}
void reset_peak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

QString description(int i) { return QStringLiteral("ｶ)ﾃｽﾄｼｮｳｼﾞ 振込 %1").arg(i % 997); }

void measure(const char* label, const QString& path) {
    reset_peak();
    const double before = peak_mb();
    QElapsedTimer t;
    t.start();
    const auto sheets = tabrel::ExcelImporter::_load_excel_all_sheets(path);
    const qint64 read_ms = t.elapsed();
    double total = 0;
    int dates = 0;
    for (const auto& s : sheets)
        for (const auto& row : s.rows) {
            if (row.empty()) continue;
            if (tabrel::parse_date(row[0])) ++dates;
            for (size_t c = 2; c < row.size() && c < 4; ++c) total += tabrel::parse_amount(row[c]);
        }
    const qint64 all_ms = t.elapsed();
    std::printf("%-5s %7zu rows: read %5lld ms, read+parse %5lld ms, peak %.0f MB (before %.0f MB); dates %d, total %.0f\n",
                label, sheets.empty() ? size_t(0) : sheets[0].rows.size(), (long long)read_ms, (long long)all_ms,
                peak_mb(), before, dates, total);
}

// A CSV of about `mb` megabytes; with `open_quote` its second line opens a
// quote that never closes.
bool write_sized(const QString& path, qint64 mb, bool open_quote) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    QString block = QStringLiteral("日付,摘要,お引出し,お預入れ,残高\r\n");
    if (open_quote) block += QStringLiteral("2025/1/1,\"ﾌﾘｺﾐ 閉じない引用符,100,,1000\r\n");
    for (int i = 0; f.size() < (mb << 20); ++i) {
        block += QStringLiteral("2025/1/%1,%2,%3,,%4\r\n").arg(1 + i % 28).arg(description(i)).arg(1000 + i % 5000).arg(i);
        if (block.size() > (1 << 20)) {
            f.write(orvane::cp932::encode(block));
            block.clear();
        }
    }
    f.write(orvane::cp932::encode(block));
    return true;
}

void stream_read(const char* label, const QString& path) {
    reset_peak();
    QElapsedTimer t;
    t.start();
    qint64 rows = 0;
    QString outcome = QStringLiteral("read through");
    try {
        tabrel::StatementStream s(path);
        s.read(0, [&](std::vector<orvane::Row>& block) { rows += qint64(block.size()); });
    } catch (const orvane::ReadError& e) {
        outcome = e.message();
    }
    std::printf("%-6s %lld MB: %6lld ms, peak %4.0f MB, %lld rows; %s\n", label,
                (long long)(QFile(path).size() >> 20), (long long)t.elapsed(), peak_mb(), (long long)rows,
                outcome.toUtf8().constData());
}

// The splitter alone over the first `chars` characters of the file's text,
// handed on in parts of 1 M characters, with no limit on a record.
void split_unbounded(const char* label, const QString& path, qsizetype chars) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return;
    const QString text = orvane::cp932::decode_replace(f.readAll()).left(chars);
    QElapsedTimer t;
    t.start();
    orvane::csv::Stream s(u',', text.size());
    qint64 records = 0;
    constexpr qsizetype kPart = 1 << 20;
    for (qsizetype at = 0; at < text.size(); at += kPart) {
        s.text() += QStringView(text).sliced(at, std::min(kPart, text.size() - at));
        s.records(at + kPart >= text.size(), [&](orvane::csv::Record&) { ++records; });
    }
    std::printf("split  %-5s %4lld M chars: %6lld ms, %lld records\n", label, (long long)(text.size() >> 20),
                (long long)t.elapsed(), (long long)records);
}

int quote_bench(qint64 mb) {
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.csv"));
    const QString open = dir.filePath(QStringLiteral("open.csv"));
    if (!write_sized(plain, mb, false) || !write_sized(open, mb, true)) return 1;
    stream_read("plain", plain);
    stream_read("quote", open);
    for (const qsizetype chars : {qsizetype(mb << 18), qsizetype(mb << 20)}) {
        split_unbounded("plain", plain, chars);
        split_unbounded("quote", open, chars);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "quote") == 0) return quote_bench(argc > 2 ? std::max(1, std::atoi(argv[2])) : 128);
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("statement.csv"));
    {
        QString text = QStringLiteral("日付,摘要,お引出し,お預入れ,残高\r\n");
        text.reserve(kRows * 60);
        for (int i = 0; i < kRows; ++i) {
            const QDate d = QDate(2025, 1, 1).addDays(i % 365);
            text += QStringLiteral("%1,\"%2\",\"%3\",,\"%4\"\r\n")
                        .arg(d.toString(QStringLiteral("yyyy/M/d")), description(i), QString::number(1000 + i % 5000),
                             QString::number(10'000'000 - i));
        }
        QFile f(csv);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(orvane::cp932::encode(text));
    }
    std::printf("CSV %lld bytes\n", (long long)QFile(csv).size());
    measure("csv", csv);

#ifdef ORVANE_HAVE_XLSXWRITER
    const QString xlsx = dir.filePath(QStringLiteral("statement.xlsx"));
    {
        lxw_workbook_options opt = {};
        lxw_workbook* wb = workbook_new_opt(xlsx.toUtf8().constData(), &opt);
        lxw_format* date_fmt = workbook_add_format(wb);
        format_set_num_format(date_fmt, "yyyy/m/d");
        lxw_worksheet* ws = workbook_add_worksheet(wb, "2025年");
        const char* heads[] = {"日付", "摘要", "お引出し", "お預入れ", "残高"};
        for (int c = 0; c < 5; ++c) worksheet_write_string(ws, 0, lxw_col_t(c), heads[c], nullptr);
        for (int i = 0; i < kRows; ++i) {
            const QDate d = QDate(2025, 1, 1).addDays(i % 365);
            lxw_datetime dt = {d.year(), d.month(), d.day(), 0, 0, 0};
            const lxw_row_t r = lxw_row_t(i + 1);
            worksheet_write_datetime(ws, r, 0, &dt, date_fmt);
            worksheet_write_string(ws, r, 1, description(i).toUtf8().constData(), nullptr);
            worksheet_write_number(ws, r, 2, 1000 + i % 5000, nullptr);
            worksheet_write_number(ws, r, 4, 10'000'000 - i, nullptr);
        }
        if (workbook_close(wb) != LXW_NO_ERROR) return 1;
    }
    std::printf("XLSX %lld bytes\n", (long long)QFile(xlsx).size());
    measure("xlsx", xlsx);
#else
    std::printf("xlsx: libxlsxwriter not available\n");
#endif
    return 0;
}
