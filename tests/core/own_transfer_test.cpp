/*
 * Tests that money moved between a client's own accounts lands in the exported CSV files once,
 * although the records of both accounts show it, and that movements which merely look alike are
 * all written. A case fills a database with registered accounts and their passbook, card or
 * receipt records, runs the exports one after another, and reads the files back as short debit and
 * credit strings. The exports meet through that database, so the order of the calls decides which
 * side is written and which is counted in transfers. Accounts are saved before their statements,
 * because a statement takes the account's id. The last test drives the finder directly, with no
 * export.
 */
#include "orvane/core/bank_account.h"
#include "orvane/core/card_account.h"
#include "orvane/core/credit_card.h"
#include "orvane/core/db.h"
#include "orvane/core/own_transfer.h"
#include "orvane/core/passbook.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/cp932.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

// Decodes the file from CP932 and drops the empty piece that the final CRLF leaves. A file that
// cannot be opened gives an empty list, so an export that wrote no file counts as zero rows in the
// tests.
QStringList file_lines(const QString& p) {
    QFile f(p);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList out = cp932::decode_replace(f.readAll()).split("\r\n");
    out.removeAll(QString());
    return out;
}

// Fields E, F, I, K, L, O of a row: who is debited and credited with what.
QString sides(const QString& line) {
    // Cuts the outer quotes and splits on the quote-comma-quote between fields, so every field has
    // to be quoted and a row needs at least 15 of them. An empty sub-account stays as an empty
    // piece and shows up as two spaces in a row.
    QStringList f = line.mid(1, line.size() - 2).split("\",\"");
    return QStringList{f[4], f[5], f[8], f[10], f[11], f[14]}.join(' ');
}

// Ａ銀行 and Ｂ銀行 registered with their sub-accounts, and a card.
class OwnTransferTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        fresh();
    }
    // A new client of its own for each case of a table.
    void fresh() {
        // The counter gives each call a database file of its own, so movements stored by an
        // earlier case cannot pair with those of the next. Files already exported are not removed,
        // which is why the tests number their CSV names.
        db = path(QString("client%1.db").arg(clients++));
        init_db(db).close();
        a = bank("Ａ銀行");
        b = bank("Ｂ銀行");
        CardAccount c;
        c.name = "ＯＶカード";
        c.kasi_hojo = "ＯＶカード";
        // The id has to be set before the copy into the fixture, since statements are created with
        // card.id.
        c.id = CardAccountRepository(db).save(c);
        card = c;
    }
    BankAccount bank(const QString& name) {
        BankAccount acc;
        acc.name = name;
        // One name serves as the sub-account for money coming in and going out, so a line of
        // another passbook can name this account by it in either direction.
        acc.nyu_kari_hojo = acc.syu_kasi_hojo = name;
        acc.id = BankAccountRepository(db).save(acc);
        return acc;
    }
    // A line of `acc`'s passbook between it and `other` (an account, sub-account).
    static QVariantMap move(const BankAccount& acc, bool in, const QString& date, double amount, const QString& kanjo,
                            const QString& hojo = {}) {
        // The own account is debited when money comes in and credited when it goes out, and the
        // counterpart takes the opposite side. So Ａ's withdrawal to Ｂ and Ｂ's deposit from Ａ both
        // give debit Ｂ, credit Ａ, and only the date and the direction tell them apart.
        QVariantMap l{{"txn_date", date}, {"description", "振替"}, {"direction", in ? "in" : "out"}, {"amount", amount}};
        l.insert(in ? "kari_kanjo" : "kasi_kanjo", "普通預金");
        l.insert(in ? "kari_hojo" : "kasi_hojo", acc.name);
        l.insert(in ? "kasi_kanjo" : "kari_kanjo", kanjo);
        l.insert(in ? "kasi_hojo" : "kari_hojo", hojo);
        l.insert(in ? "kari_zei" : "kasi_zei", "対象外");
        return l;
    }
    static QVariantMap fee(const BankAccount& acc, const QString& date) {
        // An ordinary expense with no own account on its debit side. Beside a transfer it leaves a
        // row to write even when the transfer itself is left out, so the file still exists.
        return {{"txn_date", date},         {"description", "文具"}, {"direction", "out"},      {"amount", 3300},
                {"kari_kanjo", "消耗品費"}, {"kari_zei", "課税仕入"}, {"kasi_kanjo", "普通預金"}, {"kasi_hojo", acc.name}};
    }
    // Stores the lines as a new statement in the current database and returns its id, which the
    // export needs. The account must come from the same database.
    qint64 passbook(const BankAccount& acc, const QList<QVariantMap>& lines) {
        PassbookRepository repo(db);
        const qint64 id = repo.create_statement(acc.id, acc.name, {});
        repo.replace_lines(id, acc.id, lines);
        return id;
    }
    PbExportResult export_passbook(const BankAccount& acc, qint64 id, const QString& file) {
        return export_statement(db, acc, id, {}, path(file));
    }
    // The debit and credit of every row a file holds.
    QStringList rows(const QString& file) {
        // The rows keep the order of the file; a missing file gives an empty list.
        QStringList out;
        for (const QString& l : file_lines(path(file))) out << sides(l);
        return out;
    }

    // Not reset by fresh(): SetUp takes client0.db, and the first fresh() in a test body takes
    // client1.db.
    int clients = 0;
    QString db;
    // These hold the ids of the current database, and fresh() replaces them together with db.
    BankAccount a, b;
    CardAccount card;
};

// The same string stands for the transfer whether Ａ's or Ｂ's passbook wrote it, so counting it
// over the files tells how often the movement was booked.
const QString kAtoB = "普通預金 Ｂ銀行 100000 普通預金 Ａ銀行 100000";
const QString kFee = "消耗品費  3300 普通預金 Ａ銀行 3300";

TEST_F(OwnTransferTest, ATransferBetweenTwoPassbooksIsWrittenOnceInEitherOrderWithinThreeDays) {
    // The window is three days in both directions, ends included. With Ａ on 05-10, a deposit on
    // 05-13 or 05-07 is the same transfer, while one on 05-14 or 05-06 is a second one and gets
    // written.
    const struct {
        bool a_first;
        int days;  // Ｂ's date after Ａ's
        bool once;
    } cases[] = {{true, 0, true}, {false, 0, true}, {true, 3, true}, {false, -3, true},
                 {true, 4, false}, {false, 4, false}, {false, -4, false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(QString("a_first=%1 days=%2").arg(c.a_first).arg(c.days).toStdString());
        fresh();
        const QDate day(2025, 5, 10);
        const qint64 sa = passbook(a, {move(a, false, day.toString(Qt::ISODate), 100000, "普通預金", "Ｂ銀行"),
                                       fee(a, "2025-05-11")});
        const qint64 sb = passbook(b, {move(b, true, day.addDays(c.days).toString(Qt::ISODate), 100000, "普通預金",
                                            "Ａ銀行")});
        const QString f1 = QString("first%1.csv").arg(n), f2 = QString("second%1.csv").arg(n++);
        // The two calls must run in this order, as the second export can only find what the first
        // one stored. For the same reason the first always reports zero transfers.
        const PbExportResult r1 = c.a_first ? export_passbook(a, sa, f1) : export_passbook(b, sb, f1);
        const PbExportResult r2 = c.a_first ? export_passbook(b, sb, f2) : export_passbook(a, sa, f2);
        EXPECT_EQ(r1.transfers, 0);
        EXPECT_EQ(rows(f1).count(kAtoB), 1);
        EXPECT_EQ(r2.transfers, c.once ? 1 : 0);
        EXPECT_EQ(rows(f2).count(kAtoB), c.once ? 0 : 1);
        // Kept as written: both statements are written.
        PassbookRepository repo(db);
        EXPECT_EQ(repo.get_statement(sa)->output_flg, 1);
        EXPECT_EQ(repo.get_statement(sb)->output_flg, 1);
        if (c.once && c.a_first) EXPECT_FALSE(QFileInfo::exists(path(f2))) << "only the transfer: no file";
        // With Ｂ written first, Ａ's file loses the transfer but keeps the expense of 05-11.
        if (c.once && !c.a_first) EXPECT_EQ(rows(f2), QStringList{kFee});
    }
}

TEST_F(OwnTransferTest, EqualMovementsThatAreNotTheOtherSideAreAllWritten) {
    const QString day = "2025-05-10";
    // The lines are built from the accounts of SetUp, before the loop calls fresh(). That works
    // because move() takes only the name from an account, and the names are the same in every
    // client.
    const struct {
        const char* what;
        QList<QVariantMap> a_lines, b_lines;
        int written;  // rows of both files together
    } cases[] = {
        // Two withdrawals of one statement: two transfers.
        {"same statement", {move(a, false, day, 100000, "普通預金", "Ｂ銀行"), move(a, false, day, 100000, "普通預金", "Ｂ銀行")},
         {}, 2},
        // Ａ to Ｂ and Ｂ to Ａ: the sides differ.
        {"reverse", {move(a, false, day, 100000, "普通預金", "Ｂ銀行")}, {move(b, false, day, 100000, "普通預金", "Ａ銀行")}, 2},
        // A counterpart that is no own account.
        {"not own", {move(a, false, day, 100000, "普通預金", "Ｃ銀行")}, {move(b, true, day, 100000, "普通預金", "Ｃ銀行")}, 2},
        // Another amount.
        {"amount", {move(a, false, day, 100000, "普通預金", "Ｂ銀行")}, {move(b, true, day, 100001, "普通預金", "Ａ銀行")}, 2},
        // One withdrawal, two deposits: the movement pairs once.
        {"pairs once", {move(a, false, day, 100000, "普通預金", "Ｂ銀行")},
         {move(b, true, day, 100000, "普通預金", "Ａ銀行"), move(b, true, "2025-05-11", 100000, "普通預金", "Ａ銀行")}, 2},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        const qint64 sa = passbook(a, c.a_lines);
        const QString f1 = QString("a%1.csv").arg(n), f2 = QString("b%1.csv").arg(n++);
        export_passbook(a, sa, f1);
        // Without lines for Ｂ nothing is exported, and the absent file adds zero rows to the sum.
        // In the case that pairs once, Ａ writes one row, one of Ｂ's deposits is left out and the
        // other is written: 1 + 1 = 2.
        if (!c.b_lines.isEmpty()) export_passbook(b, passbook(b, c.b_lines), f2);
        EXPECT_EQ(rows(f1).size() + rows(f2).size(), c.written);
    }
}

TEST_F(OwnTransferTest, ACardsPaymentIsWrittenOnceByThePassbookAndTheCardStatement) {
    for (bool passbook_first : {true, false}) {
        SCOPED_TRACE(passbook_first ? "passbook first" : "card first");
        fresh();
        const qint64 sa = passbook(a, {move(a, false, "2025-05-27", 30000, "未払金", "ＯＶカード"), fee(a, "2025-05-28")});
        CcRepository cards(db);
        const qint64 sc = cards.create_statement("ov.pdf", {}, card.name, "未払金", "ＯＶカード", "2025-05-31", card.id);
        // The payment is a negative line on the card statement and names the paying bank account,
        // so it is the other side of the passbook's withdrawal of 30000 on the same day.
        cards.replace_lines(sc, {{{"use_date", "2025-05-12"}, {"payee", "文具店"}, {"amount", 11000}, {"kari_kanjo", "消耗品費"}},
                                 {{"use_date", "2025-05-27"}, {"payee", "お支払い"}, {"amount", -30000},
                                  {"kari_kanjo", "普通預金"}, {"kari_hojo", "Ａ銀行"}, {"kari_zei", "対象外"}}});
        const QString pb_file = QString("pb%1.csv").arg(passbook_first), cc_file = QString("cc%1.csv").arg(passbook_first);
        const auto card_export = [&] { return export_card_statement(db, card, sc, {}, path(cc_file)); };
        // The comma operator runs the left export first and yields the value of the right one, so
        // kept is the count of the second export in both orders.
        const int kept = passbook_first ? (export_passbook(a, sa, pb_file), card_export().transfers)
                                        : (card_export(), export_passbook(a, sa, pb_file).transfers);
        EXPECT_EQ(kept, 1);
        const QStringList pb = rows(pb_file), cc = rows(cc_file);
        const QString payment_pb = "未払金 ＯＶカード 30000 普通預金 Ａ銀行 30000";
        // In the card's file the payment is a row with only a credit side: both debit names are
        // empty, hence the two leading spaces, and the debit amount is 0.
        const QString payment_cc = "  0 普通預金 Ａ銀行 30000";
        EXPECT_EQ(pb.count(payment_pb) + cc.count(payment_cc), 1) << pb.join('|').toStdString() << " / "
                                                                  << cc.join('|').toStdString();
        // The card's entry balances either way.
        qint64 debit = 0, credit = 0;
        // Leaving out the payment row must not leave the entry lopsided, so both amount columns
        // are summed. The split keeps empty names, which holds the debit amount at index 2 and the
        // credit amount at index 5.
        for (const QString& r : cc) {
            const QStringList f = r.split(' ');
            debit += f[2].toLongLong();
            credit += f[5].toLongLong();
        }
        EXPECT_EQ(debit, credit);
        EXPECT_EQ(cards.get_statement(sc)->output_flg, 1);
    }
}

// A transfer slip kept among the receipts (no account's statement): the
// movement is written once over the slip and both passbooks, in either order.
TEST_F(OwnTransferTest, ATransferSlipAmongTheReceiptsIsWrittenOnceWithThePassbooks) {
    for (bool receipts_first : {true, false}) {
        SCOPED_TRACE(receipts_first ? "receipts first" : "passbooks first");
        fresh();
        const QString tag = receipts_first ? "1" : "2";
        const QString rf = "receipts" + tag + ".csv", af = "a" + tag + ".csv", bf = "b" + tag + ".csv";
        {
            // The inner block closes this connection before the exporters open the database.
            sql::Database con = connect(db);
            auto st = con.prepare("INSERT INTO receipt (status, receipt_date, amount, kari_kanjo, kari_hojo, kari_zei, "
                                  "kasi_kanjo, kasi_hojo, kasi_zei, tekiyo) VALUES ('confirmed', ?, ?, ?, ?, ?, ?, ?, ?, ?)");
            st.bind_all({"2025-05-11", 100000, "普通預金", "Ｂ銀行", "対象外", "普通預金", "Ａ銀行", "対象外", "振込控え"});
            st.run();
            if (receipts_first) {  // a receipt of its own beside the slip
                // An SQLite statement that has been run must be reset before new values can be
                // bound.
                st.reset();
                st.bind_all({"2025-05-11", 1100, "消耗品費", "", "課税仕入", "現金", "", "対象外", "文具"});
                st.run();
            }
        }
        const auto receipts = [&] { return YayoiReceiptExporter(db).export_(path(rf)); };
        const auto passbooks = [&] {
            // Ａ's withdrawal, the slip and Ｂ's deposit are dated 05-10, 05-11 and 05-12, so any
            // two of them lie within the three days.
            export_passbook(a, passbook(a, {move(a, false, "2025-05-10", 100000, "普通預金", "Ｂ銀行")}), af);
            export_passbook(b, passbook(b, {move(b, true, "2025-05-12", 100000, "普通預金", "Ａ銀行")}), bf);
        };
        ExportResult r;
        if (receipts_first) {
            r = receipts();
            passbooks();
        } else {
            passbooks();
            r = receipts();
        }
        // Exported last, the slip is one row left out, although it matches a movement that both
        // passbooks show.
        EXPECT_EQ(r.transfers, receipts_first ? 0 : 1);
        EXPECT_EQ(rows(rf).count(kAtoB) + rows(af).count(kAtoB) + rows(bf).count(kAtoB), 1);
        EXPECT_EQ(rows(rf).size(), receipts_first ? 2 : 0);
        if (!receipts_first) EXPECT_FALSE(QFileInfo::exists(path(rf))) << "only the slip: no file";
        // The slip is flagged as written even when its row was left out, so it does not stay
        // pending. With the receipts first, the expense receipt makes it two.
        EXPECT_EQ(connect(db).scalar("SELECT COUNT(*) FROM receipt WHERE output_flg = 1").toInt(), receipts_first ? 2 : 1);
    }
}

// One side written while only its own account was registered: the other
// account, registered afterwards, finds it and does not write it again;
// either bank first, and a card registered after the passbook paid it.
TEST_F(OwnTransferTest, AnAccountRegisteredAfterATransferWasWrittenFindsItsOtherSide) {
    for (int order = 0; order < 3; ++order) {
        SCOPED_TRACE(order);
        // fresh() is not used here because it registers both banks and the card at once. Setting
        // db is enough, since bank() and the export helpers read it.
        db = path(QString("late%1.db").arg(order));
        init_db(db).close();
        QStringList first, second;
        int kept = 0;
        if (order < 2) {
            const bool a_first = order == 0;
            const BankAccount one = bank(a_first ? "Ａ銀行" : "Ｂ銀行");
            // Ａ's side is dated 05-10 and Ｂ's 05-11 in both orders; only the account that is
            // registered and exported first changes.
            const QVariantMap m1 = a_first ? move(one, false, "2025-05-10", 100000, "普通預金", "Ｂ銀行")
                                           : move(one, true, "2025-05-11", 100000, "普通預金", "Ａ銀行");
            export_passbook(one, passbook(one, {m1}), "late_first.csv");
            const BankAccount other = bank(a_first ? "Ｂ銀行" : "Ａ銀行");
            const QVariantMap m2 = a_first ? move(other, true, "2025-05-11", 100000, "普通預金", "Ａ銀行")
                                           : move(other, false, "2025-05-10", 100000, "普通預金", "Ｂ銀行");
            // The expense keeps the second file from being empty, so the row count below reads a
            // real file.
            kept = export_passbook(other, passbook(other, {m2, fee(other, "2025-05-12")}), "late_second.csv").transfers;
            first = rows("late_first.csv");
            second = rows("late_second.csv");
            EXPECT_EQ(first.count(kAtoB) + second.count(kAtoB), 1) << second.join('|').toStdString();
        } else {
            const BankAccount one = bank("Ａ銀行");
            export_passbook(one, passbook(one, {move(one, false, "2025-05-27", 30000, "未払金", "ＯＶカード")}),
                            "late_first.csv");
            CardAccount c;
            c.name = "ＯＶカード";
            c.kasi_hojo = "ＯＶカード";
            c.id = CardAccountRepository(db).save(c);
            CcRepository cards(db);
            const qint64 sc = cards.create_statement("ov.pdf", {}, c.name, "未払金", "ＯＶカード", "2025-05-31", c.id);
            cards.replace_lines(sc, {{{"use_date", "2025-05-12"}, {"payee", "文具店"}, {"amount", 11000}, {"kari_kanjo", "消耗品費"}},
                                     {{"use_date", "2025-05-27"}, {"payee", "お支払い"}, {"amount", -30000},
                                      {"kari_kanjo", "普通預金"}, {"kari_hojo", "Ａ銀行"}, {"kari_zei", "対象外"}}});
            kept = export_card_statement(db, c, sc, {}, path("late_second.csv")).transfers;
            // The search covers the credit side only, which is how the card's file would show the
            // payment if it were written again.
            EXPECT_EQ(rows("late_second.csv").filter("普通預金 Ａ銀行 30000").size(), 0)
                << rows("late_second.csv").join('|').toStdString();
        }
        EXPECT_EQ(kept, 1);
    }
}

TEST_F(OwnTransferTest, TheFinderPairsTheEarliestMovementOnceWithEachOtherSide) {
    sql::Database con = connect(db);
    using own_transfer::Side;
    // Debit account and sub-account pairs as the registered banks use them; SetUp has saved both,
    // which makes them own accounts for the finder.
    const own_transfer::Account ta{"普通預金", "Ａ銀行"}, tb{"普通預金", "Ｂ銀行"};
    {
        own_transfer::TransferFinder f(con);
        // Not both own, the same account twice, nothing to move: no movement.
        EXPECT_FALSE(f.movement("2025-05-01", 100, {"売上高", ""}, ta, Side::Debit));
        EXPECT_FALSE(f.movement("2025-05-01", 100, ta, ta, Side::Debit));
        EXPECT_FALSE(f.movement("2025-05-01", 0.4, tb, ta, Side::Debit));
        // A date that cannot be read as a day gives no movement, as the three-day window could not
        // be applied.
        EXPECT_FALSE(f.movement("5月分", 100, tb, ta, Side::Debit));
        // Ｂ is debited and Ａ credited. The side says whose statement the line comes from, here
        // Ａ's, the credited account.
        const auto m1 = f.movement("2025-05-01", 100, tb, ta, Side::Credit);
        const auto m2 = f.movement("2025-05-03", 100, tb, ta, Side::Credit);
        ASSERT_TRUE(m1 && m2);
        f.record(*m1);
        f.record(*m2);
        // The recorded movements go into the database here, and a finder built after the commit
        // can see them.
        sql::Transaction tx(con, true);
        f.store(con);
        tx.commit();
    }
    own_transfer::TransferFinder f(con);
    // The same movement seen from Ｂ's statement. From 05-04 both 05-01 and 05-03 are in reach,
    // 05-01 just at the limit of three days.
    const auto seen = f.movement("2025-05-04", 100, tb, ta, Side::Debit);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(f.other_side_written(*seen));  // pairs with 05-01 (earliest within 3 days)
    EXPECT_TRUE(f.other_side_written(*seen));  // then with 05-03
    EXPECT_FALSE(f.other_side_written(*seen));  // each once
    // A slip of no statement meets each movement once, and never another slip;
    // a statement's line meets a slip's movement.
    const auto slip = f.movement("2025-05-02", 100, tb, ta, Side::None);
    ASSERT_TRUE(slip);
    EXPECT_TRUE(f.other_side_written(*slip));
    EXPECT_TRUE(f.other_side_written(*slip));
    EXPECT_FALSE(f.other_side_written(*slip));
    f.record(*slip);
    EXPECT_FALSE(f.other_side_written(*slip));
    // Ａ's line cannot pair with the two stored movements, which are of its own side, so it meets
    // the slip recorded above. No store() is needed for that within one finder.
    EXPECT_TRUE(f.other_side_written(*f.movement("2025-05-02", 100, tb, ta, Side::Credit)));
    // Counts the calls that returned true: two for Ｂ's line, two for the slip and one for Ａ's
    // line.
    EXPECT_EQ(f.kept(), 5);
    EXPECT_EQ(own_transfer::kept_text(3), "口座間振替（もう一方の明細で書き出し済み）: 3 行");
}

}  // namespace
