#pragma once
// The package writer's stages, one job each, run in this order by
// YayoiCsvExporter (package_writer.cpp) and driven one by one by its tests:
//   1. select the lines: read them, put them in file order and gather them
//      into entries (select_lines, group_entries);
//   2. build the entries: which lines an entry writes, as which rows, with
//      which flags, numbers and dates, and why the others are not written
//      (EntryBuilder);
//   3. name the taxes and amounts: each side that carries the line's amount
//      gets its written tax category by the one rule of every writer
//      (orvane::yayoi_zei) and its tax (TaxNamer);
//   4. format the rows as the file's bytes or the preview's text
//      (append_entry, append_entry_text).
// Private to the package writer; nothing else includes it.
#include "orvane/core/statement_store.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/tabrel/package_writer.h"

#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace orvane::sql {
class Database;
}

namespace tabrel::package_stages {

// "?,?,…" for n bound values, and ids as bound values (selection and deletion).
QString placeholders(qsizetype n);
QVariantList id_params(const QList<qint64>& ids);

// ---- 1. select the lines

// Text columns of a line, kept as places in the selection's pools.
enum TextCol { kDate, kKK, kKH, kKZ, kSK, kSH, kSZ, kT1, kT2, kT3, kStatus, kKB, kSB, kSheet, kTextCols };

struct Line {
    qint64 id = 0;
    qint64 hist = 0;
    qint64 row = 0;
    qint64 rule = 0;
    double kingaku = 0;
    qint32 line_no = 0;  // both small: four bytes less on each of a million lines
    qint32 output_flg = 0;
    quint32 text[kTextCols] = {};  // place in the column's pool; 0 is the empty text
};

// The selected lines and their file order. A line holds its texts as places
// in one pool per column, so neighbouring lines that repeat an account, tax
// name, date or status share one text and a million lines stay compact.
struct Selection {
    std::vector<Line> lines;
    std::vector<const Line*> order;
    std::vector<QString> pool[kTextCols];
    // Single lines passed over as they were read: written before, in the
    // trash, or unconverted while those are left out. Never kept: at a
    // million lines they are many and write nothing.
    int passed_over = 0;
    // The descriptions' characters (tekiyo, tekiyo2, tekiyo3: a text of its
    // own on nearly every line), in blocks that never move; their pool texts
    // are views of them, with no allocation each. A text taken from them for
    // longer than the selection lives must be copied (EntryBuilder::tekiyo).
    std::vector<std::unique_ptr<char16_t[]>> text_blocks;
    char16_t* block_at = nullptr;
    qsizetype block_left = 0;

    const QString& t(const Line& l, int c) const { return pool[c][l.text[c]]; }
};

// With shiwake_ids the lines listed and the header of each aggregate entry
// one of them belongs to; else with hist_ids those imports' lines; else every
// line. File order: date; import; aggregate entries first (-1 before -2);
// compound lines by rule id, single lines last; statement row; line; id.
// Single lines that are not written are only counted (passed_over).
// Throws orvane::sql::Error without the table.
Selection select_lines(orvane::sql::Database& con, const std::optional<QList<qint64>>& hist_ids,
                       const std::optional<QList<qint64>>& shiwake_ids, bool output_only_ok);

// The entries in file order, the lines of each one after the other. An entry
// is gathered by its key, never by neighbourhood: import and rule for an
// aggregate entry, import, sheet and statement row for a compound one, the
// line itself for a single one; it stands where its first line stands.
struct Groups {
    std::vector<const Line*> lines;
    std::vector<quint32> at;  // where each entry starts in lines, and the end last

    size_t size() const { return at.empty() ? 0 : at.size() - 1; }
    std::span<const Line* const> operator[](size_t g) const {
        return {lines.data() + at[g], size_t(at[g + 1] - at[g])};
    }
};
// Frees sel.order, which the groups then hold.
Groups group_entries(Selection& sel);

// Throws the balance message when the debit lines of an aggregate entry that
// would be written add up to 0.
void check_aggregate_balance(const Selection& sel, bool output_only_ok);

// ---- 2. build the entries

struct Options {
    bool use_denno = false;
    QString bumon_name;
    bool output_only_ok = true;
    QString kessan_mode;
};

// A row as built: the stored tax category on each priced side (one that
// carries the line's amount under its tax), which stage 3 names; the
// amounts are the whole-yen gross.
struct EntryRow {
    orvane::YayoiRow row;
    bool kari_priced = false;
    bool kasi_priced = false;
};

struct Entry {
    std::vector<EntryRow> rows;
    QList<qint64> written;        // the lines the entry writes, the header apart
    const Line* header = nullptr;  // an aggregate entry's header line, written with it

    void clear() {
        rows.clear();
        written.clear();
        header = nullptr;
    }
};

// What the builder passed over (skipped) or left out with its reason.
struct Tally {
    int skipped = 0;
    orvane::statement_store::LeftOutReport left_out;
    QStringList warnings;

    void warn(const QString& w) {
        if (!warnings.contains(w)) warnings << w;
    }
};

// The whole yen an amount is written as, before any tax is split.
qint64 gross_of(double kingaku);

class EntryBuilder {
public:
    // The text columns of one side of a line.
    struct SideCols {
        int kanjo, hojo, bumon, zei;
    };

    EntryBuilder(const Selection& sel, const Options& options, Tally& tally);
    // The rows of one entry whose voucher number would be counter; false
    // when it writes nothing (passed over or left out, counted in the tally).
    bool build(std::span<const Line* const> group, int counter, Entry& out);

private:
    using Group = std::span<const Line* const>;
    bool single(const Line& l, int counter, Entry& out);
    bool compound(Group group, int counter, Entry& out);
    // The compound lines that can be written, or none when the entry waits whole.
    std::optional<std::vector<const Line*>> compound_lines(Group group);
    bool aggregate(Group group, int counter, Entry& out);
    // The aggregate lines that can be written: the header and the open lines.
    std::optional<std::vector<const Line*>> aggregate_lines(Group group, const Line* header);
    std::vector<const Line*> aggregate_debits(const std::vector<const Line*>& kept, const Line* header);
    void aggregate_rows(const std::vector<const Line*>& debits, const Line& credit, bool with_header,
                        const QString& voucher, const QString& date, Entry& out);

    EntryRow row_at(const QString& date) const;
    EntryRow row_of(const Line& l, const QString& date) const;
    void put_side(EntryRow& r, bool kari, const Line& l, SideCols c, double kingaku, bool needs_account) const;
    void debit_side(EntryRow& r, const Line& l) const;
    void credit_side(EntryRow& r, const Line& l) const;
    void reversal_side(EntryRow& r, const Line& l) const;
    const QString& t(const Line& l, int c) const { return sel_.t(l, c); }
    // Empty or only blanks, as trimmed() would leave nothing.
    bool blank(const Line& l, int c) const {
        for (const QChar ch : t(l, c))
            if (!ch.isSpace()) return false;
        return true;
    }
    const QString& bumon(const Line& l, int c) const;
    const QString& date_of(const Line& l);
    QString tekiyo(const Line& l) const;

    const Selection& sel_;
    const Options& o_;
    Tally& tally_;
    QHash<QString, QString> dates_;  // a statement holds few distinct dates
};

// ---- 3. name the taxes and amounts

class TaxNamer {
public:
    // keiri as booked (orvane::booked_keiri), hasu the rounding of the tax.
    TaxNamer(const QString& keiri, const QString& hasu);
    // Each priced side gets its written tax category and its tax, at the
    // rate in force on its row's date.
    void name(Entry& e);
    // The written name of a stored tax category, at today's rates.
    const QString& zei(const QString& stored);

private:
    struct Written {
        QString name;
        double rate;
    };
    // The periods in which a stored name is written alike: the three rate
    // periods, the last one before the invoice system, and from it one per
    // period of the transitional deduction (P_INVOICES + k).
    enum Period : int { P_FIVE, P_EIGHT, P_TEN, P_INVOICES };
    const Written& written(const QString& stored, Period p);
    void price(QString& zei, qint64& amount, qint64& tax, Period p);
    Period period_of(const QString& date);

    QString keiri_;
    TaxCalculator calc_;
    // Per period: stored name → written name and its rate, per run.
    std::vector<QHash<QString, Written>> cache_;
    // The last few names asked for, by identity: neighbouring lines share
    // their texts (LineReader), and lines take turns at two or three names.
    struct Recent {
        QString in;
        Period period = P_INVOICES;
        const Written* written = nullptr;
    };
    Recent recent_[4];
    unsigned next_recent_ = 0;
    QString last_date_;
    Period date_period_ = P_INVOICES;
};

// ---- 4. format the rows

// Every field quoted (inner quotes doubled), commas between, CR LF at the
// end; the file's bytes in cp932, the preview's text as it is.
void append_entry(QByteArray& out, const Entry& e);
void append_entry_text(QString& out, const Entry& e);

}  // namespace tabrel::package_stages
