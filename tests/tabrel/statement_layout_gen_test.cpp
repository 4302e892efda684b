// Statement layouts made by a seeded generator, as banks write them: the
// columns in any order, one signed amount column or two, a preamble of 0 to
// 10 lines, a header or none, total and blank lines, quoted or not, code
// page 932 with the yen backslash or UTF-8 with and without a byte-order
// mark, dates with and without a year, in 西暦, 和暦 and two-digit years,
// oldest or newest first. Each month is imported through the pattern the
// wizard would make for it: every row booked on its date or counted, the
// own account moved by the statement's net.
//
// Replay one seed: ORVANE_LAYOUT_SEED=<seed> test_tabrel --gtest_filter=StatementLayoutGen.*
#include "orvane/platform/clock.h"
#include "orvane/platform/cp932.h"
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/tabrel/excel_importer.h"
#include "orvane/tabrel/excel_importer_worker.h"
#include "orvane/tabrel/sample_reader.h"
#include "orvane/tabrel/statement_header.h"
#include "tests/support/statement_import.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>

using tabrel::ImportPattern;
using tabrel::ImportResult;
using tabrel::PatternMap;
using tabrel::ShiwakeLine;

namespace {

// Every Japanese literal that ends up in a file or a pattern goes through here or through
// QStringLiteral, never through a Latin-1 conversion, which would garble it.
QString U(const char* s) { return QString::fromUtf8(s); }

// The own account of the statement. make puts it on the bank's side of both directions, and check
// finds the bank's movements by comparing line accounts with this same name.
const QString kBank = QStringLiteral("普通預金");

// The single source of chance for a seed. Draws are consumed in program order, so adding, removing
// or moving one draw changes all that follows it, and a failing seed noted earlier then stands for
// another layout.
struct Rng {
    std::mt19937_64 g;
    explicit Rng(quint64 seed) : g(seed) {}
    // Gives 0 to n - 1; n must be above 0, as the remainder by zero is undefined.
    int below(int n) { return int(g() % quint64(n)); }
    // Takes one draw whatever p is: with p = 0.3 the remainders 0 to 299999 give true, the rest
    // false.
    bool chance(double p) { return double(g() % 1000000) < p * 1000000; }
    // Returns a reference into v, which must not be empty and must outlive the use of the result.
    template <class T>
    const T& pick(const std::vector<T>& v) {
        return v[size_t(below(int(v.size())))];
    }
};

// make fills exactly one of the two amounts, with at least 1 yen, so in - out is the signed amount
// and is never 0.
struct Txn {
    QDate date;
    qint64 in = 0, out = 0;
    QString desc;
};

// The order matters: make uses the value as an index into its table of role names, and describe
// prints it as a number.
enum class Col { Date, Desc, In, Out, Signed, Balance, Memo };
// make draws one of these by number, so a new form needs a case in date_text and a higher bound in
// that draw.
enum class DateForm { Slash, Dash, Digits, Kanji, Reiwa, ReiwaLetter, TwoDigit, Yearless, YearlessKanji, DayFirst };

// What one seed decided about the form of its file. make fills it, check derives the expected
// counts from it, and describe prints it for a failing seed.
struct Layout {
    std::vector<Col> cols;
    bool signed_col = false;
    int preamble = 0;
    bool header = true;
    bool quoted = false;
    int encoding = 0;  // 0 cp932, 1 UTF-8 with BOM, 2 UTF-8
    bool yen = false;  // cp932 amounts written "\1,234"
    DateForm form = DateForm::Slash;
    bool newest_first = false;
    int total = 0;  // 0 none, 1 with a word, 2 without a word
    int blanks = 0;
    // The first day of the statement's month; transactions start on it and never leave the month.
    QDate month;
    QString describe() const {
        QStringList c;
        for (Col k : cols) c << QString::number(int(k));
        return QStringLiteral("cols %1, %2, preamble %3, header %4, quoted %5, encoding %6, yen %7, date form %8, %9, "
                              "total %10, blanks %11, %12")
            .arg(c.join(u','), signed_col ? U("signed") : U("two columns"))
            .arg(preamble)
            .arg(header)
            .arg(quoted)
            .arg(encoding)
            .arg(yen)
            .arg(int(form))
            .arg(newest_first ? U("newest first") : U("oldest first"))
            .arg(total)
            .arg(blanks)
            .arg(month.toString(QStringLiteral("yyyy-MM")));
    }
};

// Commas go in from the right, so the positions still to come stay valid: 1234567 gets one at 4,
// then at 1, and reads 1,234,567. The minus is put on last, or -123456 would be counted as seven
// characters.
QString grouped(qint64 v) {
    QString digits = QString::number(v < 0 ? -v : v);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, u',');
    return v < 0 ? u'-' + digits : digits;
}

QString date_text(const QDate& d, DateForm f) {
    switch (f) {
    case DateForm::Slash: return d.toString(QStringLiteral("yyyy/MM/dd"));
    case DateForm::Dash: return d.toString(QStringLiteral("yyyy-M-d"));
    case DateForm::Digits: return d.toString(QStringLiteral("yyyyMMdd"));
    case DateForm::Kanji: return QStringLiteral("%1年%2月%3日").arg(d.year()).arg(d.month()).arg(d.day());
    // Reiwa 1 is 2019, so 2024 is written as 6. The years make draws, 2020 to 2025, give 2 to 7.
    case DateForm::Reiwa: return QStringLiteral("令和%1年%2月%3日").arg(d.year() - 2018).arg(d.month()).arg(d.day());
    case DateForm::ReiwaLetter: return QStringLiteral("R%1.%2.%3").arg(d.year() - 2018).arg(d.month()).arg(d.day());
    case DateForm::TwoDigit: return d.toString(QStringLiteral("yy/MM/dd"));
    // This form and the next drop the year; the import has to recover it, and check compares the
    // full dates.
    case DateForm::Yearless: return d.toString(QStringLiteral("MM/dd"));
    case DateForm::YearlessKanji: return QStringLiteral("%1月%2日").arg(d.month()).arg(d.day());
    case DateForm::DayFirst: return d.toString(QStringLiteral("dd/MM/yyyy"));
    }
    return {};
}

// One generated month: the file, the truth it was written from and the pattern to import it with.
// The layout is the one really written, after make has taken back a total line of 0 yen.
struct Made {
    Layout layout;
    QByteArray bytes;
    std::vector<Txn> txns;  // in date order
    ImportPattern pattern;
};

// Depends on the seed alone, so a test can call it again to describe a failing seed. It draws the
// layout and the transactions first, then writes the text, encodes it and builds the pattern from
// the same column order.
Made make(quint64 seed) {
    Rng rng(seed);
    Made m;
    Layout& l = m.layout;
    l.signed_col = rng.chance(0.4);
    l.cols = {Col::Date, Col::Desc, Col::Balance};
    if (l.signed_col) l.cols.push_back(Col::Signed);
    else l.cols.insert(l.cols.end(), {Col::In, Col::Out});
    if (rng.chance(0.3)) l.cols.push_back(Col::Memo);
    std::shuffle(l.cols.begin(), l.cols.end(), rng.g);
    l.preamble = rng.below(11);
    l.header = rng.chance(0.8);
    l.quoted = rng.chance(0.5);
    l.encoding = rng.below(3);
    // Amounts with the yen sign are grouped by commas, so they need quotes, and the backslash
    // stands for yen only in code page 932. The last draw happens only when both hold, so the
    // number of draws differs between layouts.
    l.yen = l.encoding == 0 && l.quoted && rng.chance(0.5);
    l.form = DateForm(rng.below(10));
    l.newest_first = rng.chance(0.3);
    l.total = rng.below(3);
    l.blanks = rng.below(3);
    l.month = QDate(2020 + rng.below(6), 1 + rng.below(12), 1);

    const int n = 3 + rng.below(30);
    const std::vector<QString> plain = {U("振込　カ）ヒカリ"), U("ＡＴＭ　イーネット"), U("ﾃﾞﾝｷﾘﾖｳｷﾝ"), U("口座振替　ＮＴＴ"),
                                        U("ﾌﾘｺﾐ ﾔﾏﾀﾞ ﾀﾛｳ"), U("給与"), U("カード"), U("ﾘｿｸ")};
    // Texts with a comma or a quote are picked only for quoted files; in an unquoted one the comma
    // would split the cell and shift the columns after it.
    const std::vector<QString> comma = {U("ｶ)ﾔﾏﾀﾞ,ﾀﾛｳ"), U("GITHUB, INC."), U("\"特売\"セール")};
    QDate day = l.month;
    for (int i = 0; i < n; ++i) {
        // The day moves on by one at most per transaction and stays on the month's last day once
        // there. Several rows can thus share a date, and the list is in date order without
        // sorting.
        if (rng.chance(0.5) && day.addDays(1).month() == l.month.month()) day = day.addDays(1);
        Txn t;
        t.date = day;
        // One row in five can reach 2,000,000 yen, the others stay within 60,000. The amount then
        // goes to the deposit side in about 40 of 100 rows, else to the withdrawal side.
        const qint64 a = 1 + rng.below(rng.chance(0.2) ? 2000000 : 60000);
        (rng.chance(0.4) ? t.in : t.out) = a;
        t.desc = l.quoted && rng.chance(0.2) ? rng.pick(comma) : rng.pick(plain);
        m.txns.push_back(t);
    }

    // The file, line by line.
    auto cell = [&](const QString& s) {
        // A quote inside a cell is doubled as CSV wants it, so "特売"セール is written as """特売""セール".
        return l.quoted ? u'"' + QString(s).replace(u'"', QStringLiteral("\"\"")) + u'"' : s;
    };
    // Zero becomes an empty cell, which leaves the unused side of two amount columns blank.
    // Without quotes there is no grouping, as 1,234 would become two cells. The backslash goes
    // before positive amounts only; a negative one is written as -1,234.
    auto amount = [&](qint64 v) {
        if (v == 0) return QString();
        if (!l.quoted) return QString::number(v);
        return l.yen && v > 0 ? QStringLiteral("\\") + grouped(v) : grouped(v);
    };
    // Empty cells stay empty even in a quoted file, where they are not written as a pair of
    // quotes.
    auto line = [&](const std::vector<QString>& cells) {
        QStringList q;
        for (const QString& c : cells) q << (c.isEmpty() ? QString() : cell(c));
        return q.join(u',') + QStringLiteral("\r\n");
    };
    QString text;
    for (int i = 0; i < l.preamble; ++i)
        text += line({QStringLiteral("照会口座：%1").arg(1234500 + i), i % 2 ? U("普通") : QString()});
    // Built even for a file without a header, but then neither written nor given to the pattern.
    QStringList header;
    for (Col c : l.cols) {
        switch (c) {
        case Col::Date: header << U("取引日"); break;
        case Col::Desc: header << U("お取引内容"); break;
        case Col::In: header << U("お預り金額"); break;
        case Col::Out: header << U("お支払金額"); break;
        case Col::Signed: header << U("入出金(円)"); break;
        case Col::Balance: header << U("残高"); break;
        case Col::Memo: header << U("メモ"); break;
        }
    }
    if (l.header) text += line(std::vector<QString>(header.begin(), header.end()));
    // Only the copy is reversed; m.txns stays in date order.
    std::vector<Txn> order = m.txns;
    if (l.newest_first) std::reverse(order.begin(), order.end());
    qint64 balance = 300000, sum_in = 0, sum_out = 0;
    // The blank lines all follow one row, which may be the last. The draw is made even when there
    // are none to write.
    const int blank_at = order.empty() ? 0 : rng.below(int(order.size()));
    for (size_t i = 0; i < order.size(); ++i) {
        const Txn& t = order[i];
        balance += t.in - t.out;
        sum_in += t.in;
        sum_out += t.out;
        std::vector<QString> cells;
        for (Col c : l.cols) {
            switch (c) {
            case Col::Date: cells.push_back(date_text(t.date, l.form)); break;
            case Col::Desc: cells.push_back(t.desc); break;
            case Col::In: cells.push_back(amount(t.in)); break;
            case Col::Out: cells.push_back(amount(t.out)); break;
            case Col::Signed: cells.push_back(amount(t.in - t.out)); break;
            case Col::Balance: cells.push_back(amount(balance)); break;
            case Col::Memo: cells.push_back(rng.chance(0.5) ? U("-") : QString()); break;
            }
        }
        text += line(cells);
        // The first blank line holds only separators, such as ,,,, for five columns, and the
        // second is an empty line, so a layout with two has both kinds.
        if (int(i) == blank_at)
            for (int b = 0; b < l.blanks; ++b) text += b % 2 ? QStringLiteral("\r\n") : QString(int(l.cols.size()) - 1, u',') + "\r\n";
    }
    // A total of 0 yen is no line.
    if (l.signed_col && sum_in == sum_out) l.total = 0;
    // With two columns at least one sum is above 0, as every transaction has an amount, so such a
    // total always shows a figure. With a signed column it is the net.
    if (l.total) {
        std::vector<QString> cells;
        for (Col c : l.cols) {
            switch (c) {
            case Col::Desc: cells.push_back(l.total == 1 ? U("合計") : QString()); break;
            case Col::In: cells.push_back(amount(sum_in)); break;
            case Col::Out: cells.push_back(amount(sum_out)); break;
            case Col::Signed: cells.push_back(amount(sum_in - sum_out)); break;
            default: cells.push_back(QString()); break;
            }
        }
        text += line(cells);
    }
    // The text is put together in Unicode and encoded once here, so the three encodings differ in
    // bytes but not in content.
    if (l.encoding == 0) m.bytes = orvane::cp932::encode(text);
    else m.bytes = (l.encoding == 1 ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + text.toUtf8();

    // The pattern the wizard makes: each column's role, the header rows with
    // the header's texts, the accounts of both directions.
    ImportPattern& p = m.pattern;
    p.name = U("生成口座");
    p.abs_amount = false;
    for (size_t i = 0; i < l.cols.size(); ++i) {
        // One name for each value of Col, in the same order; a new column kind needs its role here
        // at the same place.
        static const char* const roles[] = {"date", "tekiyo", "nyukin", "syukin", "kingaku", "zandaka", "biko"};
        p.col_map[int(i)] = QString::fromLatin1(roles[int(l.cols[i])]);
    }
    p.amount_col_mode = l.signed_col ? U("single") : U("split");
    // Counts the lines before the first transaction: 4 preamble lines and a header make 5, the
    // same without a header 4.
    p.header_rows = l.preamble + (l.header ? 1 : 0);
    // The texts are what can still identify the header when the row count is off, so the count is
    // shifted further down only for files that have one.
    if (l.header) p.header_texts = header;
    // Made on another download of the bank, one preamble line longer or shorter.
    if (l.header && rng.chance(0.3)) p.header_rows = std::max(1, p.header_rows + (rng.chance(0.5) ? 1 : -1));
    // 03/04/2024 can be 3 April or 4 March, so the pattern has to name the order. The other forms
    // are left to the import to recognise.
    if (l.form == DateForm::DayFirst) p.date_format = U("DD/MM/YYYY");
    // The bank is debited for a deposit and credited for a withdrawal; check reads the sign of a
    // movement from that side.
    p.nyukin_kari_kanjo = p.syukin_kasi_kanjo = kBank;
    p.nyukin_kari_hojo = p.syukin_kasi_hojo = U("生成");
    p.nyukin_kasi_kanjo = U("仮受金");
    p.syukin_kari_kanjo = U("仮払金");
    return m;
}

class StatementLayoutGen : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        orvane::set_clock(&clock_);
        db_ = named_client(QStringLiteral("gen/client.db"), U("生成テスト"), 2025);
    }
    // The global clock points at a member of this fixture, so it has to be reset before the
    // fixture is destroyed.
    void TearDown() override {
        orvane::set_clock(nullptr);
        TestEnv::TearDown();
    }

    // What is wrong with the import of one seed's month; empty when nothing.
    QStringList check(quint64 seed) {
        const Made m = make(seed);
        const Layout& l = m.layout;
        // Imported a few days after the month, by a client of that calendar year.
        clock_.date = l.month.addMonths(1).addDays(4);
        clock_.time = QDateTime(clock_.date, QTime(9, 0));
        PatternMap pm = tabrel::to_pattern_map(m.pattern);
        // A December statement is imported in January: 12/20 of 2023 is read on 5 January 2024 and
        // must still be booked in 2023, within this fiscal year.
        pm.fiscal_first = QDate(l.month.year(), 1, 1);
        pm.fiscal_last = QDate(l.month.year(), 12, 31);
        const QString file = write_file(QStringLiteral("gen/%1.csv").arg(seed), m.bytes);
        tabrel::ImportWorker worker(file, pm, db_, 0);
        // Stays empty unless the worker reports that it finished, which is how a failed import is
        // told from one that booked nothing.
        std::optional<ImportResult> r;
        QString error;
        QObject::connect(&worker, &tabrel::ImportWorker::finished, [&](const ImportResult& x) { r = x; });
        QObject::connect(&worker, &tabrel::ImportWorker::error, [&](const QString& e) { error = e; });
        // Called directly and not on a thread of its own, so the handlers above, which write to
        // locals of this function, have run by the time it returns.
        worker.run();
        QStringList bad;
        if (!r) return {QStringLiteral("the import failed: ") + error};
        if (const auto added = orvane::test::rows_add_up(*r, file); !added) bad << QString::fromStdString(added.message());
        booked_ += r->rows.booked;
        // Counts the imports that met the header on another line than the pattern said.
        if (r->rows.header_moved_to || r->left_out.skipped_in_header) ++moved_;
        if (r->rows.total) ++totals_;
        // The data rows begin after the header wherever it stands: the
        // import's digest, the repeat check's and the header the dialog finds
        // agree with the file read at its true header.
        const int real_header = l.preamble + (l.header ? 1 : 0);
        const std::vector<tabrel::Sheet> sheets = tabrel::ExcelImporter::_load_excel_all_sheets(file);
        const QString data_truth = tabrel::data_rows_sha256(sheets, real_header);
        if (r->data_sha256 != data_truth) bad << QStringLiteral("the import's data digest is not of the rows after the header");
        // Gets the pattern's row count, possibly off by one, together with the header texts, and
        // must still arrive at the same data rows.
        if (tabrel::statement_digests(file, m.pattern.header_rows, m.pattern.header_texts).data != data_truth)
            bad << QStringLiteral("the repeat check's data digest is not of the rows after the header");
        QList<QStringList> head;
        for (const tabrel::Row& row : sheets.front().rows) {
            QStringList texts;
            for (const tabrel::Cell& c : row) texts << (c.is_empty() ? QString() : c.to_text());
            head << texts;
        }
        const int found = tabrel::found_header_line(head, m.pattern.header_rows, m.pattern.header_texts);
        if (found != (l.header ? l.preamble : -1)) bad << QStringLiteral("the header found on line %1").arg(found);
        if (r->rows.booked != int(m.txns.size()))
            bad << QStringLiteral("%1 rows booked of %2").arg(r->rows.booked).arg(m.txns.size());
        // A total with its word is counted as a closing row, one without as the file's total.
        if (r->left_out.rows() != (l.total == 1 ? 1 : 0) || r->left_out.closing != (l.total == 1 ? 1 : 0))
            bad << QStringLiteral("%1 rows counted as left out").arg(r->left_out.rows());
        if (r->rows.total != (l.total == 2 ? 1 : 0)) bad << QStringLiteral("%1 total rows").arg(r->rows.total);
        qint64 net = 0, want = 0;
        QList<std::pair<QDate, qint64>> got, truth;
        // Each line is seen from the bank's side: 5,000 yen with the bank in debit counts as
        // +5,000, in credit as -5,000.
        for (const ShiwakeLine& l2 : r->shiwake_lines.to_list()) {
            const qint64 v = qint64(l2.kingaku);
            if (l2.kari_kanjo_name == kBank) net += v, got.append({l2.shi_date, v});
            if (l2.kasi_kanjo_name == kBank) net -= v, got.append({l2.shi_date, -v});
        }
        for (const Txn& t : m.txns) {
            want += t.in - t.out;
            truth.append({t.date, t.in - t.out});
        }
        if (net != want) bad << QStringLiteral("the bank moved %1 for %2").arg(net).arg(want);
        // Both lists are sorted by date and then amount, so the order of booking does not matter,
        // while a row booked twice or on another day still shows.
        std::sort(got.begin(), got.end());
        std::sort(truth.begin(), truth.end());
        if (got != truth) bad << QStringLiteral("the lines' dates and amounts differ from the statement's");
        return bad;
    }

    orvane::test::FixedClock clock_;
    QString db_;
    // Summed over all seeds of one test, for the printed summary and the lower bounds at its end.
    int booked_ = 0, moved_ = 0, totals_ = 0;
};

// 300 seeds, or the one ORVANE_LAYOUT_SEED replays.
std::vector<quint64> layout_seeds() {
    std::vector<quint64> seeds;
    // A value that is not a number turns into seed 0.
    if (const QByteArray one = qgetenv("ORVANE_LAYOUT_SEED"); !one.isEmpty()) seeds.push_back(one.toULongLong());
    else
        for (quint64 s = 1; s <= 300; ++s) seeds.push_back(8200000 + s);
    return seeds;
}

TEST_F(StatementLayoutGen, EveryRowIsBookedOrCountedAndTheBankMovesByTheStatementsNet) {
    const std::vector<quint64> seeds = layout_seeds();
    QStringList failing;
    for (quint64 seed : seeds) {
        const QStringList bad = check(seed);
        if (bad.isEmpty()) continue;
        failing << QString::number(seed);
        // Only the first five failures are described in full; the other seeds appear in the list
        // at the end.
        if (failing.size() <= 5)
            ADD_FAILURE() << "seed " << seed << ", " << make(seed).layout.describe().toStdString() << "\n  "
                          << bad.join(QStringLiteral("\n  ")).toStdString()
                          << "\n  replay: ORVANE_LAYOUT_SEED=" << seed
                          << " test_tabrel --gtest_filter=StatementLayoutGen.*";
    }
    EXPECT_TRUE(failing.isEmpty()) << "failing seeds: " << failing.join(u' ').toStdString();
    std::printf("layouts: %d seeds, %d rows booked, %d headers found elsewhere, %d totals without a word\n",
                int(seeds.size()), booked_, moved_, totals_);
    // Guards against a run that passes because little was generated or booked. 300 seeds need more
    // than 3,000 rows and more than 60 totals without a word, where about a third of the layouts
    // draw one. A single replayed seed may rightly have none, so it is exempt.
    if (seeds.size() > 1) {
        EXPECT_GT(booked_, 10 * int(seeds.size()));
        EXPECT_GT(totals_, int(seeds.size()) / 5);
    }
}

// The editors read a month's header rows from its sample: its preamble and
// its header, whichever layout wrote it.
TEST_F(StatementLayoutGen, TheSampleTellsWhereTheTransactionsStart) {
    const std::vector<quint64> seeds = layout_seeds();
    QStringList failing;
    for (quint64 seed : seeds) {
        const Made m = make(seed);
        const QString file = write_file(QStringLiteral("head/%1.csv").arg(seed), m.bytes);
        const std::optional<tabrel::SampleHeader> found = tabrel::find_sample_header(tabrel::read_sample_rows(file, 60, 40));
        // Without a header the transactions start right after the preamble, so the count is the
        // preamble alone and worded must be false. Finding nothing is a failure too, also for a
        // file that starts with its first transaction.
        const int want = m.layout.preamble + (m.layout.header ? 1 : 0);
        if (found && found->rows == want && found->worded == m.layout.header) continue;
        failing << QString::number(seed);
        if (failing.size() <= 5)
            ADD_FAILURE() << "seed " << seed << ", " << m.layout.describe().toStdString() << "\n  found "
                          << (found ? found->rows : -1) << " rows, worded " << (found && found->worded) << ", want "
                          << want << "\n  replay: ORVANE_LAYOUT_SEED=" << seed
                          << " test_tabrel --gtest_filter=StatementLayoutGen.*";
    }
    EXPECT_TRUE(failing.isEmpty()) << "failing seeds: " << failing.join(u' ').toStdString();
}

}  // namespace
