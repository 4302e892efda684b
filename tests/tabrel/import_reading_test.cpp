// Statement text files read and digested as the plain forms define them: the
// encoding chosen as by the two strict decoders in turn, the data-row digest as
// the hash of each cell's toUtf8 text.
#include "orvane/platform/cp932.h"
#include "orvane/platform/csv_reader.h"
#include "orvane/tabrel/excel_importer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

using orvane::Cell;
using tabrel::ExcelImporter;
using tabrel::Row;
using tabrel::Rows;
using tabrel::Sheet;

namespace {

// The text the reader must find: UTF-8 when it decodes strictly, else code
// page 932; neither when a NUL stands in the result.
std::optional<QString> reference_text(const QByteArray& bytes) {
    std::optional<QString> t = orvane::decode_utf8_strict(bytes);
    if (t && t->contains(QChar(u'\0'))) t.reset();
    if (t) return t;
    t = orvane::cp932::decode_strict(bytes);
    if (t && t->contains(QChar(u'\0'))) t.reset();
    return t;
}

QString joined(const std::vector<QStringList>& rows) {
    QStringList out;
    for (const QStringList& r : rows) out << r.join(QChar(0x1f));
    return out.join(u'\n');
}

std::vector<QStringList> texts_of(const Rows& rows) {
    std::vector<QStringList> out;
    for (const Row& r : rows) {
        QStringList t;
        for (const Cell& c : r) t << c.to_text();
        out.push_back(t);
    }
    return out;
}

// The digest as first defined: every cell's text through toUtf8.
QString reference_digest(const std::vector<Sheet>& sheets, int header_rows) {
    QCryptographicHash h(QCryptographicHash::Sha256);
    for (const Sheet& s : sheets) {
        h.addData(QByteArrayView("\x1dsheet\x1d"));
        for (size_t r = size_t(std::max(0, header_rows)); r < s.rows.size(); ++r) {
            QByteArray line;
            for (const Cell& c : s.rows[r]) line += c.to_text().toUtf8() + '\x1f';
            while (line.endsWith('\x1f')) line.chop(1);
            if (line.isEmpty()) continue;
            h.addData(line);
            h.addData(QByteArrayView("\x1e"));
        }
    }
    return QString::fromLatin1(h.result().toHex());
}

}  // namespace

// Random files of pieces that are UTF-8, code page 932, both or neither:
// kana in either encoding, cut and overlong sequences, surrogates, NULs.
TEST(StatementText, EncodingAsTheStrictDecodersChooseIt) {
    const QByteArray pieces[] = {
        "a",          ",",          "\r\n",       "\"",         "1,234",       "\xEF\xBB\xBF",
        "\xE6\x97\xA5" /* 日 UTF-8 */,            "\xC3\xA9",   "\xF0\x9F\x98\x80",
        "\x93\xFA" /* 日 cp932 */,                "\xB6" /* ｶ */, "\xCC\xD8",  "\x82",
        "\xE3\x81",   "\xC0\xAF",   "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80",  "\xFF",
        QByteArray(1, '\0'),
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("s.csv");
    std::mt19937 rng(1215);
    for (int round = 0; round < 1000; ++round) {
        QByteArray bytes;
        const int n = int(rng() % 12);
        for (int i = 0; i < n; ++i) {
            const size_t k = rng() % std::size(pieces);
            if (k == std::size(pieces) - 1 && rng() % 8) continue;  // NULs now and then only
            bytes += pieces[k];
        }
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        SCOPED_TRACE(bytes.toHex(' ').toStdString());
        const std::optional<QString> want = reference_text(bytes);
        if (!want) {
            EXPECT_THROW(ExcelImporter::_load_csv(path), orvane::ReadError);
            continue;
        }
        const QChar delim = orvane::csv::detect_delimiter(QStringView(*want).left(4096), want->size() > 4096)
                                .value_or(QChar(u','));
        std::vector<QStringList> expected;
        for (const auto& rec : orvane::csv::parse(*want, delim)) expected.push_back(QStringList(rec.begin(), rec.end()));
        EXPECT_EQ(joined(texts_of(ExcelImporter::_load_csv(path))), joined(expected));
    }
}

// Cells of every kind, unpaired surrogates and trailing separators included.
TEST(StatementText, DataDigestIsTheCellTextsInUtf8) {
    const QString texts[] = {
        QString(),
        QStringLiteral("ﾌﾘｺﾐ ｶ)ﾃｽﾄ"),
        QStringLiteral("日付"),
        QString::fromUcs4(U"\U0001F600x"),
        QString(QChar(0xD800)),
        QString(QChar(0xDC00)) + u'a',
        QString(QChar(0xD83D)) + QChar(0xD83D) + QChar(0xDE00),
        QStringLiteral("a\x1f"),
        QStringLiteral("\u00e9\u07ff\u0800\uffff"),
        QStringLiteral(" "),
    };
    std::mt19937 rng(42);
    auto cell = [&]() -> Cell {
        switch (rng() % 6) {
        case 0: return Cell();
        case 1: return Cell::integer(qint64(rng() % 100000) - 500);
        case 2: return Cell::real((double(rng() % 100000) - 500) / 8);
        case 3: return Cell::date(QDate(2025, 1 + int(rng() % 12), 1 + int(rng() % 28)));
        default: return Cell::text(texts[rng() % std::size(texts)]);
        }
    };
    for (int round = 0; round < 300; ++round) {
        std::vector<Sheet> sheets(1 + rng() % 3);
        for (Sheet& s : sheets) {
            s.rows.resize(rng() % 6);
            for (Row& r : s.rows) {
                r.resize(rng() % 5);
                for (Cell& c : r) c = cell();
            }
        }
        const int header = int(rng() % 3) - 1;
        EXPECT_EQ(tabrel::data_rows_sha256(sheets, header), reference_digest(sheets, header));
    }
}

// The values' digest: a CSV row and a workbook row of the same transaction
// agree, whatever form their dates and amounts take; another value differs.
TEST(StatementText, ValueDigestComparesWhatTheCellsReadAs) {
    auto digest = [](const std::vector<Row>& rows) {
        tabrel::DataDigest d(1);
        d.begin_sheet();
        d.add(Row{Cell::text("日付"), Cell::text("金額")});  // the header row has no say
        for (const Row& r : rows) d.add(r);
        return std::pair{d.hex(), d.value_hex()};
    };
    auto T = [](const char* s) { return Cell::text(QString::fromUtf8(s)); };
    const Row csv{T("2025/04/01"), T("1,650,000"), T(" ﾌﾘｺﾐ ｶ)ﾃｽﾄ "), T("20250402"), T("￥1,234.5"), T(""), T("")};
    const struct {
        const char* name;
        Row row;
        bool same;
    } cases[] = {
        {"workbook cells", {Cell::date(QDate(2025, 4, 1)), Cell::integer(1650000), T("ﾌﾘｺﾐ ｶ)ﾃｽﾄ"),
                            Cell::integer(20250402), Cell::real(1234.5)}, true},
        {"other text forms", {T("2025-4-1"), T("1650000"), T("ﾌﾘｺﾐ ｶ)ﾃｽﾄ"), Cell::date(QDate(2025, 4, 2)),
                              T("1234.50")}, true},
        {"a date and time", {Cell::date_time(QDateTime(QDate(2025, 4, 1), QTime(9, 0))), Cell::real(1650000.0),
                             T("ﾌﾘｺﾐ ｶ)ﾃｽﾄ"), T("令和7年4月2日"), T("1234.5")}, true},
        {"another amount", {Cell::date(QDate(2025, 4, 1)), Cell::integer(1650001), T("ﾌﾘｺﾐ ｶ)ﾃｽﾄ"),
                            Cell::integer(20250402), Cell::real(1234.5)}, false},
        {"another date", {Cell::date(QDate(2025, 4, 3)), Cell::integer(1650000), T("ﾌﾘｺﾐ ｶ)ﾃｽﾄ"),
                          Cell::integer(20250402), Cell::real(1234.5)}, false},
        {"another text", {Cell::date(QDate(2025, 4, 1)), Cell::integer(1650000), T("ﾌﾘｺﾐ ｶ)ﾃｽﾄ2"),
                          Cell::integer(20250402), Cell::real(1234.5)}, false},
    };
    const auto want = digest({csv, csv});
    for (const auto& c : cases) {
        const auto got = digest({csv, c.row});
        EXPECT_NE(got.first, want.first) << c.name;  // the texts as read differ
        EXPECT_EQ(got.second == want.second, c.same) << c.name;
    }
}

// A CSV statement whose second line opens a quote that never closes is refused
// by name and line, once its record passes what any statement line holds,
// instead of being held whole as one row of the rest of the file.
TEST(StatementText, AQuoteThatNeverClosesIsRefusedWithItsLine) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("明細.csv"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QString text = QStringLiteral("日付,摘要,金額\r\n2025/4/1,\"ﾌﾘｺﾐ 開いたまま,100\r\n");
        for (int i = 0; i < 60'000; ++i) text += QStringLiteral("2025/4/2,ﾃﾞﾝｷ ﾘﾖｳ,%1\r\n").arg(i);
        f.write(orvane::cp932::encode(text));
    }
    try {
        ExcelImporter::_load_excel_all_sheets(path);
        FAIL() << "read without a word";
    } catch (const orvane::ReadError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("2行目の引用符（\"）が閉じていない"))) << e.message().toStdString();
        EXPECT_TRUE(e.message().endsWith(QStringLiteral("明細.csv")));
    }
}

// An amount keeps its sign in the values' digest whatever form it takes: a
// refund written "-1,650" in the CSV is the workbook's -1650, never its 1650,
// or the same month's CSV and workbook with a refund each way would not meet.
TEST(StatementText, ValueDigestKeepsTheSignOfEveryAmount) {
    auto value_digest = [](const Cell& amount) {
        tabrel::DataDigest d(0);
        d.begin_sheet();
        d.add(Row{Cell::date(QDate(2025, 4, 1)), amount, Cell::text(QStringLiteral("ﾍﾝｷﾝ"))});
        (void)d.hex();
        return d.value_hex();
    };
    auto T = [](const char* s) { return Cell::text(QString::fromUtf8(s)); };
    const struct {
        Cell text;
        Cell number;
        bool same;
    } cases[] = {
        {T("-1,650"), Cell::integer(-1650), true},
        {T("-1,650"), Cell::integer(1650), false},
        {T("1,650"), Cell::integer(-1650), false},
        {T("-1650"), Cell::real(-1650.0), true},
        {T("-1650"), Cell::real(1650.0), false},
        {T("-1,650,000"), Cell::integer(-1650000), true},
        {T("-1,650,000"), Cell::integer(1650000), false},
        {T(" -1,650 "), Cell::integer(-1650), true},
        {T("-￥1,650"), Cell::integer(-1650), true},
        {T("-￥1,650"), Cell::integer(1650), false},
        {T("-1,234.5"), Cell::real(-1234.5), true},
        {T("-1,234.5"), Cell::real(1234.5), false},
        {T("-１,６５０"), Cell::integer(-1650), true},
        {T("+1,650"), Cell::integer(1650), true},
        {T("+1,650"), Cell::integer(-1650), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.to_text().toStdString() + " against " + c.number.to_text().toStdString());
        EXPECT_EQ(value_digest(c.text) == value_digest(c.number), c.same);
    }
}
