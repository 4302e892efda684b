/*
 * Turns stored receipts into the bytes of a journal file, with the warnings and ids that belong to
 * it. One receipt at a time is read, built into an entry, named and then added or warned about, so
 * a single read record and a single entry can be refilled throughout. The entry holds views into
 * the reader's text buffer, and its compound rows are reset only by the naming, so these steps
 * must finish in that order before the next receipt is read. Rows arrive in table order; the final
 * step sorts them by the place noted while reading.
 */
#include "orvane/core/receipt_stages.h"

#include "orvane/core/ai_context.h"

#include "orvane/platform/sqlite_db.h"

#include <algorithm>
#include <cmath>
#include <sqlite3.h>

namespace orvane::receipt_stages {

namespace {

// The columns read: the texts in TextCol order, then the numbers.
const char* const kColumns =
    "receipt_date, kari_kanjo, kari_hojo, kari_zei, kasi_kanjo, kasi_hojo, kasi_zei, tekiyo, tekiyo2, "
    "invoice_no, id, exclude_flg, amount, qualified, amount_10, tax_10, amount_8, tax_8, output_flg, invoice_exempt";
// The ten texts take columns 0 to 9, so C_ID is 10 and C_EXEMPT 19. A column added or moved in
// kColumns must be moved here or in TextCol as well, since values are fetched by position alone.
enum { C_ID = T_COUNT, C_EXCLUDE, C_AMOUNT, C_QUALIFIED, C_A10, C_T10, C_A8, C_T8, C_OUTPUT, C_EXEMPT };

// Absent ids and an empty list differ: the first selects by status, the second gives an empty
// statement that reads nothing. Three ids end in "IN (?,?,?)", and neither status nor output_flg
// is then looked at. There is no ORDER BY because ReceiptFile::finish sorts.
QByteArray select_sql(const std::optional<QList<qint64>>& ids) {
    if (!ids) return QByteArray("SELECT ") + kColumns + " FROM receipt WHERE status = 'confirmed' AND COALESCE(output_flg, 0) = 0";
    if (ids->isEmpty()) return {};
    QByteArray sql = QByteArray("SELECT ") + kColumns + " FROM receipt WHERE id IN (?";
    for (qsizetype i = 1; i < ids->size(); ++i) sql += ",?";
    return sql + ')';
}

FilePlace place_of(sqlite3_stmt* st, int c_date, qint64 id) {
    FilePlace p;
    p.id = id;
    switch (sqlite3_column_type(st, c_date)) {
    case SQLITE_NULL: break;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        p.kind = 1;
        p.number = sqlite3_column_double(st, c_date);
        break;
    default: {
        p.kind = sqlite3_column_type(st, c_date) == SQLITE_BLOB ? 3 : 2;
        const char* b = static_cast<const char*>(p.kind == 3 ? sqlite3_column_blob(st, c_date)
                                                             : static_cast<const void*>(sqlite3_column_text(st, c_date)));
        // The size is asked for after the pointer, so it is that of the form just fetched. A blob
        // of length zero has a null pointer and becomes empty bytes.
        p.bytes.assign(b ? b : "", size_t(sqlite3_column_bytes(st, c_date)));
    }
    }
    return p;
}

// Replaces s by v, reusing s's buffer when it holds it alone: the row is
// filled anew for every receipt without a string made per field.
void set_text(QString& s, QStringView v) {
    // A shared buffer is left to its other holders and replaced by a new string.
    if (!s.isDetached()) {
        s = v.toString();
        return;
    }
    // resize(0) keeps the allocation, where clear() would give it up.
    s.resize(0);
    s.append(v);
}

}  // namespace

// ---- 1. select the receipts

ReceiptReader::ReceiptReader(sql::Database& con, const std::optional<QList<qint64>>& ids) : con_(con) {
    const QByteArray sql = select_sql(ids);
    // The statement stays null here, and next() then reports the end at once.
    if (sql.isEmpty()) return;
    // Room for the whole client in the page cache: the marks after the
    // reading then rewrite pages already read.
    con.exec(QStringLiteral("PRAGMA cache_size = -65536"));
    if (sqlite3_prepare_v2(con.handle(), sql.constData(), int(sql.size()), &st_, nullptr) != SQLITE_OK) {
        // The destructor does not run for a constructor that throws, so the cleanup is done here.
        sqlite3_finalize(st_);
        throw sql::Error(QString::fromUtf8(sqlite3_errmsg(con.handle())));
    }
    if (ids)
        for (qsizetype i = 0; i < ids->size(); ++i) sqlite3_bind_int64(st_, int(i) + 1, (*ids)[i]);
}

ReceiptReader::~ReceiptReader() { sqlite3_finalize(st_); }

// Two passes: the first fetches the raw texts and adds up the largest space they can need, the
// second decodes them one after another. The buffer gets its full size in between, because growing
// it during the second pass could move it and break the views already set. A NULL column has size
// 0 and gives an empty view.
void ReceiptReader::decode_texts(ReadReceipt& r) {
    const char* raw[T_COUNT];
    int raw_size[T_COUNT];
    qsizetype need = 0;
    for (int k = 0; k < T_COUNT; ++k) {
        raw[k] = reinterpret_cast<const char*>(sqlite3_column_text(st_, k));
        raw_size[k] = raw[k] ? sqlite3_column_bytes(st_, k) : 0;
        need += utf8_.requiredSpace(raw_size[k]);
    }
    text_buf_.resize(need);
    QChar* o = text_buf_.data();
    for (int k = 0; k < T_COUNT; ++k) {
        QChar* const begin = o;
        o = utf8_.appendToBuffer(o, QByteArrayView(raw[k], raw_size[k]));
        r.text[k] = QStringView(begin, o - begin);
    }
}

bool ReceiptReader::next(ReadReceipt& r) {
    if (!st_) return false;
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_DONE) return false;
    if (rc != SQLITE_ROW) throw sql::Error(QString::fromUtf8(sqlite3_errmsg(con_.handle())), rc);
    r.id = sqlite3_column_int64(st_, C_ID);
    r.excluded = sqlite3_column_int64(st_, C_EXCLUDE) != 0;
    // Only id and excluded are fresh now; place, texts and amounts still belong to an earlier
    // receipt. The flag must be tested before anything else is used, as build() does.
    if (r.excluded) return true;
    // Its place before the texts are read: reading converts values.
    r.place = place_of(st_, T_DATE, r.id);
    decode_texts(r);
    r.amount = sqlite3_column_type(st_, C_AMOUNT) == SQLITE_NULL ? 0.0 : sqlite3_column_double(st_, C_AMOUNT);
    r.qualified = sqlite3_column_int64(st_, C_QUALIFIED) != 0;
    r.rates = {sqlite3_column_double(st_, C_A10), sqlite3_column_double(st_, C_T10), sqlite3_column_double(st_, C_A8),
               sqlite3_column_double(st_, C_T8)};
    r.was_written = sqlite3_column_int64(st_, C_OUTPUT) != 0;
    r.exempt = sqlite3_column_int64(st_, C_EXEMPT) != 0;
    return true;
}

// ---- 2. build the entry

Verdict ReceiptBuilder::build(const ReadReceipt& r, ReceiptEntry& e) {
    if (r.excluded) {
        ++tally_.skipped;
        return Verdict::Excluded;
    }
    // A negative amount is a return: the expense reversed.
    const double amount = std::fabs(r.amount);
    const QStringView kari_kanjo = r.text[T_KK].trimmed();
    // As receipt_exportable.
    if (!writes_amount(amount) || kari_kanjo.isEmpty() || kari_kanjo == undecided_) {
        ++tally_.skipped;
        // Only a failing amount enters the left-out report; a missing or undecided account adds to
        // skipped alone.
        if (!writes_amount(amount)) tally_.left_out.add(statement_store::LeftOut::NotPositive);
        return Verdict::NotWritable;
    }
    e.is_return = r.amount < 0;
    // The amount has lost its sign, so a return's parts are turned before they are compared with
    // it: -1100 is checked as 1100.
    e.rates = e.is_return ? return_rates(r.rates) : r.rates;
    // Parts or printed taxes that do not add up, at the rate in force on the date.
    if (QString why = receipt_rates_problem(amount, e.rates, r.text[T_DATE]); !why.isEmpty()) {
        ++tally_.skipped;
        // To be read only with this verdict, as a later successful build does not clear it.
        e.problem = std::move(why);
        return Verdict::RateMismatch;
    }
    // As _yayoi_date, once per distinct date text.
    {
        // An owned copy, since the view ends with the next read while the cache lives on. A date
        // that gives an empty result is remembered too.
        const QString key = r.text[T_DATE].toString();
        auto it = dates_.constFind(key);
        if (it == dates_.constEnd()) it = dates_.insert(key, _yayoi_date(key));
        e.row.date = *it;
    }
    if (e.row.date.isEmpty()) {
        ++tally_.skipped;
        tally_.left_out.add(statement_store::LeftOut::NoDate);
        return Verdict::NoDate;
    }
    e.id = r.id;
    e.amount = amount;
    e.date = r.text[T_DATE];
    e.qualified = r.qualified || !r.text[T_INVOICE].trimmed().isEmpty();
    e.exempt = r.exempt;
    e.kari_zei = r.text[T_KZ];
    e.kasi_zei = r.text[T_SZ];
    set_text(e.row.kari_kanjo, kari_kanjo);
    set_text(e.row.kari_hojo, r.text[T_KH].trimmed());
    const QStringView kasi_kanjo = r.text[T_SK].trimmed();
    // This shares the buffer of cash_. When the entry is reused, set_text finds it shared and
    // makes a new string, so the constant is not overwritten.
    if (kasi_kanjo.isEmpty()) e.row.kasi_kanjo = cash_;
    else set_text(e.row.kasi_kanjo, kasi_kanjo);
    set_text(e.row.kasi_hojo, r.text[T_SH].trimmed());
    set_description(e.row, r.text[T_T1].trimmed(), r.text[T_T2].trimmed());
    return Verdict::Write;
}

// The two parts joined by an ideographic space. The reading's description
// already holds the content ("さくら文具店　事務用品" and "事務用品"): it is
// not said twice.
void ReceiptBuilder::set_description(YayoiRow& row, QStringView t1, QStringView t2) {
    // With one text empty the other stands alone, and with both empty so does the result. Only the
    // second inside the first is dropped; a first text contained in the second is still joined to
    // it.
    if (t1.isEmpty() || t2.isEmpty() || t1.contains(t2)) {
        set_text(row.tekiyo, t1.isEmpty() ? t2 : t1);
        return;
    }
    tekiyo_buf_.clear();
    tekiyo_buf_.append(reinterpret_cast<const char16_t*>(t1.utf16()), t1.size());
    tekiyo_buf_.append(u'\u3000');
    tekiyo_buf_.append(reinterpret_cast<const char16_t*>(t2.utf16()), t2.size());
    set_text(row.tekiyo, QStringView(tekiyo_buf_.data(), tekiyo_buf_.size()));
}

// ---- 3. name the taxes and amounts

ReceiptTaxNamer::ReceiptTaxNamer(const QString& keiri, const QString& hasu)
    : keiri_(keiri), hasu_(hasu), zeikomi_(keiri == QStringLiteral("zeikomi")) {}

const ReceiptTaxNamer::Written& ReceiptTaxNamer::written(QStringView stored, Qualification q, QStringView date,
                                                          std::optional<bool> reduced) {
    // The key holds all that varies between calls: name, qualification, rate choice ('8' reduced,
    // '1' not, '-' left open) and date. The accounting method is fixed for the object, so it is
    // left out.
    key_.resize(0);
    key_.append(stored)
        .append(QChar(u'0' + int(q)))
        .append(QChar(reduced ? (*reduced ? u'8' : u'1') : u'-'))
        .append(QChar(u'\x1f'))
        .append(date);
    auto it = cache_.constFind(key_);
    if (it == cache_.constEnd()) {
        const QString name = yayoi_zei(stored.toString(), q, date.toString(), keiri_, false, reduced);
        it = cache_.insert(key_, {name, _rate_of(name)});
    }
    return *it;
}

qint64 ReceiptTaxNamer::name(ReceiptEntry& e) {
    YayoiRow& r = e.row;
    // Qualified by its number; else deducted in full where it needs no invoice.
    const Qualification q = e.qualified ? Qualification::Qualified
                            : e.exempt  ? Qualification::Exempt
                                        : Qualification::NotQualified;
    // The rates the receipt prints, at the rate in force on its date.
    const bool taxed = is_taxed_purchase(e.kari_zei.toString());
    const DocumentRates d =
        document_rates(e.amount, e.rates, taxed, is_reduced_rate(e.kari_zei.toString()), e.date, zeikomi_, hasu_);
    const auto name_at = [&](std::optional<bool> reduced) -> QString {
        return written(e.kari_zei, q, e.date, reduced).name;
    };
    // This reference points into the cache, and a later insertion may move its entries. Its name
    // and rate are therefore used before the other side is named below.
    const Written& k = written(e.kari_zei, q, e.date, d.printed ? std::optional<bool>(d.part[0].reduced) : std::nullopt);
    r.kari_zei = k.name;
    qint64 total = 0;
    if (taxed) {
        total = d.total;
        // With two parts no single tax fits this row; the compound rows made below are written in
        // its place.
        r.kari_tax = d.parts == 1 ? d.part[0].tax : 0;
    } else {
        // An untaxed purchase does not use the printed breakdown; its tax follows from the rate of
        // the written name.
        const auto [whole, tax] = calc_tax_at(e.amount, k.rate, zeikomi_, hasu_);
        total = whole;
        r.kari_tax = tax;
    }
    r.kari_amount = total;
    r.kasi_zei = written(e.kasi_zei, q, e.date, std::nullopt).name;
    r.kasi_amount = total;
    r.kasi_tax = 0;
    // The entry is reused, and add() prefers these rows over the single one, so rows left from an
    // earlier receipt would be written again.
    e.rate_rows.clear();
    if (taxed && d.parts == 2) e.rate_rows = mixed_receipt_rows(r, d, name_at, e.id);
    // A return: the expense and its tax on the credit side, the payment on
    // the debit side, row by row.
    if (e.is_return) {
        if (e.rate_rows.empty()) reverse_entry(r);
        else reverse_entry(e.rate_rows);
    }
    // The rows keep the positive amount and only the returned figure is signed: a return totalling
    // 1100 gives -1100.
    return e.is_return ? -total : total;
}

// ---- 4. format the rows, in file order

void ReceiptFile::add(ReadReceipt& r, const ReceiptEntry& e) {
    // Offsets are kept rather than pointers, because the scratch bytes may move as they grow. If
    // the first receipt takes 80 bytes, the second starts at 80.
    Placed p{std::move(r.place), scratch_.size(), 0, r.was_written, Verdict::Write};
    if (e.rate_rows.empty()) append_yayoi_row(scratch_, e.row);
    for (const YayoiRow& m : e.rate_rows) append_yayoi_row(scratch_, m);
    p.size = scratch_.size() - p.at;
    placed_.push_back(std::move(p));
}

void ReceiptFile::warn(ReadReceipt& r, Verdict why, const QString& problem) {
    // Size 0 is what marks a warning for finish().
    placed_.push_back({std::move(r.place), 0, 0, false, why, problem});
}

ReceiptFile::Result ReceiptFile::finish() {
    // Pointers sorted: cheaper to move.
    std::vector<const Placed*> order;
    order.reserve(placed_.size());
    for (const Placed& p : placed_) order.push_back(&p);
    // Equal dates fall back to the id, so the order does not depend on how the rows were read.
    std::sort(order.begin(), order.end(), [](const Placed* a, const Placed* b) { return a->place < b->place; });
    Result res;
    res.bytes.reserve(scratch_.size());
    for (const Placed* q : order) {
        const Placed& p = *q;
        // A breakdown problem with a text of its own is quoted; an empty or standard one gets the
        // fixed sentence about the 10% and 8% parts.
        if (p.size == 0) {
            if (p.why == Verdict::NotInMaster)
                res.warnings << QString::fromUtf8("id=%1: %2（書き出していません）").arg(p.place.id).arg(p.problem);
            else if (p.why != Verdict::RateMismatch)
                res.warnings << QString::fromUtf8("id=%1: 金額または借方科目が未設定でスキップ").arg(p.place.id);
            else if (p.problem.isEmpty() || p.problem == RATE_SPLIT_MISMATCH_TEXT)
                res.warnings << QString::fromUtf8("id=%1: 税率別の内訳（10%・8%）の合計が金額と一致しないためスキップ").arg(p.place.id);
            else
                res.warnings << QString::fromUtf8("id=%1: %2（スキップ）").arg(p.place.id).arg(p.problem);
            continue;
        }
        // Each receipt's rows are copied as one block, so a compound entry stays together and in
        // order.
        res.bytes.append(scratch_.constData() + p.at, p.size);
        res.written << p.place.id;
        if (!p.was_written) ++res.unwritten;
    }
    return res;
}

}  // namespace orvane::receipt_stages
