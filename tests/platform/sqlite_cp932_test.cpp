#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"
#include "tests/support/test_env.h"

#include <atomic>
#include <cfenv>
#include <cmath>
#include <random>
#include <vector>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace orvane;

TEST(Cp932, EncodesMicrosoftTableAndJisForms) {
    struct Case { QString text; QByteArray bytes; } cases[] = {
        {"ABC", "ABC"},
        {QString::fromUtf8("現金"), QByteArray("\x8C\xBB\x8B\xE0")},
        {QString::fromUtf8("～"), QByteArray("\x81\x60")},   // U+FF5E
        {QString::fromUtf8("〜"), QByteArray("\x81\x60")},   // U+301C, JIS form
        {QString::fromUtf8("−"), QByteArray("\x81\x7C")},    // U+2212
        {QString::fromUtf8("¬"), QByteArray("\x81\xCA")},
        {QString::fromUtf8("ⅰ"), QByteArray("\xFA\x40")},    // IBM extension wins over NEC-selected
        {QString::fromUtf8("①"), QByteArray("\x87\x40")},
        {QString::fromUtf8("ｱ"), QByteArray("\xB1")},
        {QString::fromUtf8("¥"), QByteArray("?")},           // not in cp932
        {QString::fromUtf8("😀"), QByteArray("?")},           // one code point, one "?"
    };
    for (const auto& c : cases) EXPECT_EQ(cp932::encode(c.text), c.bytes) << c.text.toStdString();
}

TEST(Cp932, StrictDecodeReportsInvalidBytes) {
    EXPECT_EQ(cp932::decode_strict(QByteArray("\x8C\xBB\x8B\xE0")).value(), QString::fromUtf8("現金"));
    EXPECT_FALSE(cp932::decode_strict(QByteArray("\x8C")).has_value());
    EXPECT_FALSE(cp932::decode_strict(QByteArray("\xE7\xBE\x8E")).has_value() &&
                 cp932::decode_strict(QByteArray("\xE7\xBE\x8E")).value() == QString::fromUtf8("美"));
    EXPECT_EQ(cp932::decode_replace(QByteArray("A\x8C")), QString::fromUtf8("A\xEF\xBF\xBD"));
    EXPECT_FALSE(decode_utf8_strict(QByteArray("\x8C\xBB")).has_value());
    EXPECT_EQ(decode_utf8_strict(QByteArray("\xEF\xBB\xBF\xE7\xBE\x8E")).value(), QString::fromUtf8("美"));
}

TEST(Sqlite, BindsReadsByNameAndRollsBack) {
    auto db = sql::Database::open_memory();
    db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, amount REAL)");
    {
        sql::Transaction tx(db);
        db.execute("INSERT INTO t(name, amount) VALUES(?, ?)", {QString("a'; DROP TABLE t;--"), 1.5});
    }  // rolled back
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t").toInt(), 0);
    db.execute("INSERT INTO t(name, amount) VALUES(?, ?)", {QString::fromUtf8("田中"), 1200});
    auto st = db.prepare("SELECT * FROM t");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text("name"), QString::fromUtf8("田中"));
    EXPECT_EQ(st.real("amount"), 1200.0);
    EXPECT_THROW(st.text("missing"), sql::Error);
    EXPECT_EQ(db.columns("t"), (QStringList{"id", "name", "amount"}));
    EXPECT_EQ(sql::like_escape("10%_a\\"), QString("10\\%\\_a\\\\"));

    // Empty texts stay text (NOT NULL columns take them); NULL only on request.
    db.exec("CREATE TABLE n(v TEXT NOT NULL DEFAULT 'x')");
    db.execute("INSERT INTO n(v) VALUES(?)", {QString()});
    db.execute("INSERT INTO n(v) VALUES(?)", {QVariant(QString())});
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM n WHERE v = ''").toInt(), 2);
    EXPECT_THROW(db.execute("INSERT INTO n(v) VALUES(?)", {QVariant()}), sql::Error);
}

TEST(Text, CutsOnCodePoints) {
    QString s = QString::fromUtf8("a😀bc");
    EXPECT_EQ(text::char_count(s), 4);
    EXPECT_EQ(text::cut(s, 2), QString::fromUtf8("a😀"));
    EXPECT_EQ(text::yen(1234567), QString("1,234,567"));
    EXPECT_EQ(text::yen(0), QString());
    EXPECT_EQ(text::yen(-1000), QString("-1,000"));
    EXPECT_EQ(text::round_half_even(2.5), 2.0);
    EXPECT_EQ(text::round_half_even(3.5), 4.0);
}

// Halves to the even neighbour, everything else to the nearest, whatever
// rounding mode the thread is in.
TEST(Text, RoundsHalfToEvenInEveryRoundingMode) {
    std::mt19937_64 rng(20250601);
    std::vector<double> values = {0.5, -0.5, 1.5, -2.5, 0.49999999999999994, -0.0, 4503599627370495.5,
                                  9007199254740993.0, 1e300, -1e-300};
    for (int i = 0; i < 2'000; ++i) {
        const double whole = double(qint64(rng() % 2'000'001) - 1'000'000);
        values.push_back(whole + 0.5);
        values.push_back(whole + std::ldexp(double(rng() >> 11), -53));
    }
    const int mode = std::fegetround();
    for (const int m : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        for (const double v : values) {
            std::fesetround(FE_TONEAREST);
            const double want = std::nearbyint(v);
            std::fesetround(m);
            const double got = text::round_half_even(v);
            std::fesetround(mode);
            ASSERT_EQ(got, want) << v << " in mode " << m;
            ASSERT_EQ(std::signbit(got), std::signbit(want)) << v;
        }
    }
}

namespace {
class SqliteLockTest : public test::TestEnv {};
}  // namespace

// A transaction that reads first and then writes waits for another
// connection's write lock within the busy time-out instead of failing at once.
TEST_F(SqliteLockTest, ReadThenWriteTransactionWaitsForTheOtherWriter) {
    const QString file = path("lock.db");
    auto a = sql::Database::open(file);
    a.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    a.execute("INSERT INTO t(v) VALUES('first')");

    auto b = sql::Database::open(file);
    b.exec("BEGIN IMMEDIATE");
    b.execute("INSERT INTO t(v) VALUES('other')");
    std::atomic<bool> released{false};
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        b.exec("COMMIT");
        released = true;
    });
    bool ok = true;
    QString error;
    try {
        sql::Transaction tx(a);
        (void)a.scalar("SELECT COUNT(*) FROM t");
        a.execute("INSERT INTO t(v) VALUES('mine')");
        tx.commit();
    } catch (const sql::Error& e) {
        ok = false;
        error = e.message();
    }
    writer.join();
    EXPECT_TRUE(ok) << error.toStdString();
    EXPECT_TRUE(released);
    EXPECT_EQ(a.scalar("SELECT COUNT(*) FROM t").toInt(), 3);
}

// A file decoded piece by piece gives what the strict decoders give for the
// whole: a character cut by a piece's end waits for the next piece, an invalid
// sequence anywhere fails, the byte-order marks go from the start only (the
// first piece holds six bytes at least).
TEST(Cp932, PiecesDecodeAsTheWhole) {
    const QByteArray mark("\xEF\xBB\xBF");
    const struct {
        QByteArray bytes;
        bool utf8;
    } cases[] = {
        {orvane::cp932::encode(QStringLiteral("日付,摘要\r\nｶ)ﾃｽﾄ,① 〜")), false},
        {QByteArray("\x82\xa0\x82"), false},          // a lead byte at the very end
        {QByteArray("ab\x82\x20"), false},            // a lead byte and no trail byte
        {QStringLiteral("日付,摘要\r\n𠮷野家 ｶ)").toUtf8(), true},
        {mark + mark + QByteArray("a") + mark, true},  // a second mark at the start is dropped too
        {QByteArray("a\xE3\x81"), true},               // a character cut at the end
        {QByteArray("\xC0\x80x"), true},               // overlong
        {QByteArray("\xED\xA0\x80"), true},            // a surrogate
    };
    for (const auto& c : cases) {
        const std::optional<QString> whole =
            c.utf8 ? orvane::decode_utf8_strict(c.bytes) : orvane::cp932::decode_strict(c.bytes);
        for (qsizetype piece = 1; piece <= c.bytes.size(); ++piece) {
            QString out;
            QByteArray pending;
            bool failed = false;
            for (qsizetype at = 0; at <= c.bytes.size() && !failed;) {
                const qsizetype n = at == 0 ? std::max<qsizetype>(piece, 6) : piece;
                pending += c.bytes.mid(at, n);
                const bool last = at + n >= c.bytes.size();
                const qsizetype took = c.utf8 ? orvane::decode_utf8_piece(out, pending, at == 0, last)
                                              : orvane::cp932::decode_piece(out, pending, last);
                at += n;
                const qsizetype valid = c.utf8 ? took : orvane::cp932::valid_piece(pending, last);
                EXPECT_EQ(valid, took);
                if (took < 0) failed = true;
                else pending.remove(0, took);
                if (last) break;
            }
            SCOPED_TRACE(c.bytes.toHex().toStdString() + " in pieces of " + std::to_string(piece));
            EXPECT_EQ(failed, !whole.has_value());
            if (whole && !failed) EXPECT_EQ(out, *whole);
        }
    }
}
