#include "orvane/platform/csv_reader.h"

#include <gtest/gtest.h>

#include <random>

namespace csv = orvane::csv;
using Rows = std::vector<csv::Record>;

TEST(CsvParse, QuotesLineBreaksAndEmptyLines) {
    const struct {
        const char* text;
        Rows rows;
    } cases[] = {
        {"a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"a\rb\r", {{"a"}, {"b"}}},
        {"\"1,234\",\"改\n行\",\"x\"\"y\"\n", {{"1,234", "改\n行", "x\"y"}}},
        {"a,,\n\nb\n", {{"a", "", ""}, {}, {"b"}}},
        {"\"\"\n,\n", {{""}, {"", ""}}},
        {"5\"inch,b\n", {{"5\"inch", "b"}}},        // a quote inside an unquoted field stays
        {"\"ab\"c,d\n", {{"abc", "d"}}},            // text after a closing quote is kept
        {"\"open\nto the end", {{"open\nto the end"}}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(csv::parse(QString::fromUtf8(c.text), u','), c.rows) << c.text;
}

TEST(CsvDetect, MostConsistentCandidateWins) {
    const struct {
        const char* sample;
        char16_t expected;  // 0: none detected
    } cases[] = {
        {"日付,摘要,金額\n2025/4/1,振込,100\n", u','},
        {"日付\t摘要\t金額\n2025/4/1\t1,234\t100\n2025/4/2\t5,678\t200\n", u'\t'},
        {"a|b|c\n1|2|3\n", u'|'},
        {"a;b\n1;2\n", u';'},
        {"\"a,b\";c\n\"d,e\";f\n", u';'},             // commas inside quotes do not count
        {"a,b;c;d\ne;f;g,h\n", u';'},                  // same consistency: more fields win
        {"一列だけ\n二行目\n", 0},
        {"", 0},
        {"a,b\n", u','},
        {"普通預金 入出金明細\n口座 1234567\n照会日 2025/4/30\n日付;金額\n4/1;100\n", u';'},  // title lines
        {"\"a,b\"\n\"c\td\"\n", 0},
    };
    for (const auto& c : cases) {
        const auto d = csv::detect_delimiter(QString::fromUtf8(c.sample));
        if (c.expected) {
            ASSERT_TRUE(d.has_value()) << c.sample;
            EXPECT_EQ(*d, QChar(c.expected)) << c.sample;
        } else {
            EXPECT_FALSE(d.has_value()) << c.sample;
        }
    }
}

TEST(CsvDetect, CutSampleLeavesOutItsLastRecord) {
    // Counted whole, the cut last line tips the vote to the comma.
    const QString sample = QStringLiteral("a\tb,x\tc\n1\t2,y\t3\n4\t5,z");
    EXPECT_EQ(csv::detect_delimiter(sample, false), QChar(u','));
    EXPECT_EQ(csv::detect_delimiter(sample, true), QChar(u'\t'));
}

// A text split into parts anywhere (a line ending, a quote, a field) gives the
// records of the whole text.
TEST(CsvStream, PartsSplitAnywhereGiveTheWholeTextsRecords) {
    const char* const texts[] = {
        "a,b\r\nc,d\r\n",
        "a,b\nc,d",
        "a\rb\r\rc",
        "\"1,234\",\"改\r\n行\",\"x\"\"y\"\r\nz\r\n",
        "a,,\n\nb\n",
        "\"\"\n,\n",
        "5\"inch,b\n\"ab\"c,d\n",
        "\"open\nto the end",
        "last,\r",
        "",
    };
    for (const char* t : texts) {
        const QString text = QString::fromUtf8(t);
        const Rows whole = csv::parse(text, u',');
        for (qsizetype cut = 0; cut <= text.size(); ++cut)
            for (qsizetype cut2 = cut; cut2 <= text.size(); ++cut2) {
                csv::Stream s(u',', text.size());
                Rows got;
                auto take = [&got](csv::Record& r) { got.push_back(r); };
                s.text() += QStringView(text).first(cut);
                s.records(false, take);
                s.text() += QStringView(text).sliced(cut, cut2 - cut);
                s.records(false, take);
                s.text() += QStringView(text).sliced(cut2);
                s.records(true, take);
                ASSERT_EQ(got, whole) << t << " cut at " << cut << " and " << cut2;
            }
    }
}

// A record cut by the end of a part is carried over, not left in the text to
// be read again from its start with the next part: a quote that never closes
// costs one pass over the file, not one per part.
TEST(CsvStream, AnOpenRecordIsCarriedOverNotReadAgain) {
    csv::Stream s(u',', 0);
    Rows got;
    auto take = [&got](csv::Record& r) { got.push_back(r); };
    s.text() = QStringLiteral("a,b\r\n1,\"open");
    s.records(false, take);
    EXPECT_EQ(got, (Rows{{"a", "b"}}));
    EXPECT_TRUE(s.text().isEmpty()) << "the open record stays in the text";
    for (int i = 0; i < 3; ++i) {
        s.text() += QStringLiteral(" more,\r\n");
        s.records(false, take);
        EXPECT_TRUE(s.text().isEmpty());
    }
    s.records(true, take);
    EXPECT_EQ(got, (Rows{{"a", "b"}, {"1", "open more,\r\n more,\r\n more,\r\n"}}));
}

// A limit bounds what one record may hold, whether it comes whole or in parts;
// the error names the record.
TEST(CsvStream, ARecordPastItsLimitRaisesWithItsNumber) {
    const struct {
        const char* text;
        int parts;
        qint64 record;  // 0: read through
    } cases[] = {
        {"a,b\n\"0123456789012345678901234567890\n", 1, 2},
        {"a,b\n\"0123456789012345678901234567890\n", 7, 2},
        {"a,b\nc,d\n\"01234567890123456789\"\n", 3, 3},
        {"a,b\nc,d\n\"0123456789012\"\n", 5, 0},  // 16 characters with its quotes
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        csv::Stream s(u',', text.size(), 16);
        qint64 raised = 0;
        try {
            const qsizetype step = (text.size() + c.parts - 1) / c.parts;
            for (qsizetype at = 0; at < text.size(); at += step) {
                s.text() += QStringView(text).sliced(at, std::min(step, text.size() - at));
                s.records(false, [](csv::Record&) {});
            }
            s.records(true, [](csv::Record&) {});
        } catch (const csv::RecordTooLong& e) {
            raised = e.record;
        }
        EXPECT_EQ(raised, c.record) << c.text << " in " << c.parts << " parts";
    }
}

// Long statements as banks write them, generated: columns that repeat
// (dates, payees), never repeat (balances), repeat only after thousands of
// rows, quoted or not, under each delimiter, read in parts of any size: each
// field is the one written, whatever the reader shares between fields.
TEST(CsvStream, GeneratedStatementsReadBackFieldForField) {
    for (const unsigned seed : {7u, 8u, 9u, 10u}) {
        std::mt19937 rng(seed);
        const char16_t delims[] = {u',', u'\t', u'|', u';'};
        const char16_t d = delims[seed % 4];
        const int rows = 9000 + int(rng() % 3000);
        Rows expected;
        QString text;
        for (int i = 0; i < rows; ++i) {
            csv::Record r = {
                QStringLiteral("2025/%1/%2").arg(1 + int(rng() % 12)).arg(1 + int(rng() % 28)),
                QStringLiteral("ﾌﾘｺﾐ ｶ)ﾃｽﾄ%1 ｻﾏ").arg(rng() % 1500),
                QString::number(1'000'000 + i),                                   // never again
                i < 5000 ? QString::number(i) : QString::number(rng() % 50),      // repeats late
                rng() % 5 ? QString() : QStringLiteral("\"引用\"%1%2").arg(QChar(d)).arg(i % 7),
            };
            for (size_t k = 0; k < r.size(); ++k) {
                if (k) text += QChar(d);
                const bool quote = k == 4 && !r[k].isEmpty();
                text += quote ? u'"' + QString(r[k]).replace(u'"', QStringLiteral("\"\"")) + u'"' : r[k];
            }
            text += rng() % 2 ? QStringLiteral("\r\n") : QStringLiteral("\n");
            expected.push_back(std::move(r));
        }
        for (const bool share : {true, false}) {
            csv::Stream s(QChar(d), text.size(), 0, share);
            Rows got;
            for (qsizetype at = 0; at < text.size();) {
                const qsizetype n = std::min<qsizetype>(text.size() - at, 1 + qsizetype(rng() % 70'000));
                s.text() += QStringView(text).sliced(at, n);
                at += n;
                s.records(at == text.size(), [&got](csv::Record& r) { got.push_back(r); });
            }
            ASSERT_EQ(got.size(), expected.size()) << "seed " << seed;
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(got[i], expected[i]) << "seed " << seed << " row " << i << (share ? "" : " (no sharing)");
        }
        EXPECT_EQ(csv::parse(text, QChar(d)), expected) << "seed " << seed;
    }
}
