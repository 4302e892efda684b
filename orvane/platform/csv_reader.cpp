#include "orvane/platform/csv_reader.h"

#include "orvane/platform/text_util.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <map>
#include <string>

namespace orvane::csv {
namespace {

// Field texts repeat down a column (dates, payees, amounts): a field equal to
// one recently met in its column shares that text instead of holding a copy of
// its own, which saves an allocation and its memory for most fields of a
// large statement. A column whose texts seldom repeat (amounts, balances) is
// soon read without the table: looking there only costs it.
class FieldTexts {
public:
    // Tables sized to the text: a short file has few values to share.
    explicit FieldTexts(qsizetype text_size) {
        while (slots_ < kMaxSlots && qsizetype(slots_) * 256 < text_size) slots_ *= 2;
    }

    QString get(qsizetype column, QStringView v) {
        if (column >= kColumns) return v.toString();
        if (size_t(column) >= cols_.size()) cols_.resize(size_t(column) + 1);
        Column& c = cols_[size_t(column)];
        if (c.off) return v.toString();
        if (c.texts.empty()) {
            c.texts.resize(slots_);
            c.tags.resize(slots_);
        }
        const std::size_t h = orvane::text::quick_hash(v);
        const size_t i = h & (slots_ - 1);
        // The tag tells most other texts without reading the one kept.
        const auto tag = quint32(h >> 32) | 1;
        QString& slot = c.texts[i];
        if (c.tags[i] == tag && slot == v) {
            ++c.found;
            return slot;
        }
        slot = v.toString();
        c.tags[i] = tag;
        QString out = slot;
        if (++c.missed == kTrial && c.found < kTrial / 8) {
            c.off = true;
            std::vector<QString>().swap(c.texts);
            std::vector<quint32>().swap(c.tags);
        }
        return out;
    }

private:
    static constexpr qsizetype kColumns = 64;
    static constexpr size_t kMaxSlots = 4096;
    static constexpr int kTrial = 4096;  // misses before a column's repeats are weighed
    struct Column {
        std::vector<QString> texts;
        std::vector<quint32> tags;  // 0: nothing kept
        int found = 0, missed = 0;
        bool off = false;
    };
    size_t slots_ = 64;
    std::vector<Column> cols_;
};

// What a record cut by the end of a part holds so far, so that the next part
// goes on where it stopped instead of reading the record again from its start.
struct Partial {
    Record out;
    QString field;
    int state = 0;
    bool open = false;
    bool skip_lf = false;   // the part ended in a CR that ended a record: a LF may follow
    qsizetype chars = 0;    // characters of the open record so far
};

// Splits records one at a time. A text that is the start of more to come
// (`last` false) hands its unfinished last record to `carry` and answers
// Incomplete; a record longer than `max_chars` (0: no limit) raises.
class Splitter {
public:
    enum Step { Whole, Incomplete, End };

    // With texts, fields equal to recent ones of their column share their text.
    Splitter(QStringView text, QChar delim, FieldTexts* texts = nullptr, bool last = true, Partial* carry = nullptr,
             qsizetype max_chars = 0)
        : t_(text), d_(delim), texts_(texts), last_(last), carry_(carry), max_(max_chars) {}

    bool at_end() const { return pos_ >= t_.size(); }
    qsizetype pos() const { return pos_; }

    // Reads the next record into `out`; false at the end of the text.
    bool next(Record& out) { return step(out) == Whole; }

    Step step(Record& out) {
        out.clear();
        enum State { StartField, Unquoted, Quoted, QuoteInQuoted } st = StartField;
        QString field;
        qsizetype carried = 0;
        const qsizetype n = t_.size();
        if (carry_ && carry_->skip_lf && pos_ == 0 && n > 0) {
            carry_->skip_lf = false;
            if (t_[0] == u'\n') ++pos_;
        }
        if (carry_ && carry_->open) {
            out = std::move(carry_->out);
            field = std::move(carry_->field);
            st = State(carry_->state);
            carried = carry_->chars;
            carry_->open = false;
        } else if (at_end()) {
            return End;
        }
        const qsizetype start = pos_;
        auto whole = [&] {
            check_length(carried + pos_ - start);
            return Whole;
        };
        while (pos_ < n) {
            const QChar c = t_[pos_++];
            // A CR at the end may be the first half of a CRLF: the next part
            // drops a LF at its start.
            if (c == u'\r' && pos_ == n && !last_ && st != Quoted) carry_->skip_lf = true;
            switch (st) {
            case StartField:
                if (c == d_) {
                    out.push_back(QString());
                } else if (c == u'"') {
                    st = Quoted;
                } else if (c == u'\r' || c == u'\n') {
                    eat_crlf(c);
                    if (!out.empty()) out.push_back(QString());  // "a," ends in an empty field
                    return whole();
                } else {
                    // An unquoted field runs to the next delimiter or line end.
                    const qsizetype from = pos_ - 1;
                    pos_ = field_end(pos_);
                    const QStringView v = t_.sliced(from, pos_ - from);
                    field = texts_ && (pos_ < n || last_) ? texts_->get(qsizetype(out.size()), v) : v.toString();
                    st = Unquoted;
                }
                break;
            case Unquoted:
                if (c == d_) {
                    out.push_back(std::move(field));
                    field = QString();
                    st = StartField;
                } else if (c == u'\r' || c == u'\n') {
                    eat_crlf(c);
                    out.push_back(std::move(field));
                    return whole();
                } else {
                    const qsizetype from = pos_ - 1;
                    pos_ = field_end(pos_);
                    field.append(t_.sliced(from, pos_ - from));
                }
                break;
            case Quoted:
                if (c == u'"') {
                    st = QuoteInQuoted;
                } else {
                    const qsizetype from = pos_ - 1;
                    const char16_t* const q = std::char_traits<char16_t>::find(t_.utf16() + pos_, size_t(n - pos_), u'"');
                    pos_ = q ? q - t_.utf16() : n;
                    field.append(t_.sliced(from, pos_ - from));
                }
                break;
            case QuoteInQuoted:
                if (c == u'"') {
                    field.append(c);
                    st = Quoted;
                } else if (c == d_) {
                    out.push_back(std::move(field));
                    field = QString();
                    st = StartField;
                } else if (c == u'\r' || c == u'\n') {
                    eat_crlf(c);
                    out.push_back(std::move(field));
                    return whole();
                } else {
                    field.append(c);
                    st = Unquoted;
                }
                break;
            }
        }
        if (!last_) {
            // The record goes on in the next part: what it holds waits there.
            check_length(carried + pos_ - start);
            carry_->out = std::move(out);
            carry_->field = std::move(field);
            carry_->state = st;
            carry_->chars = carried + pos_ - start;
            carry_->open = true;
            out.clear();
            return Incomplete;
        }
        // End of text: a record without a final line break, or an open quote.
        if (st != StartField || !out.empty()) out.push_back(std::move(field));
        return whole();
    }

private:
    // Where an unquoted field that goes on at p ends: its delimiter, a line
    // end, or the end of the text. Most characters lie above all three.
    qsizetype field_end(qsizetype p) const {
        const char16_t* const s = t_.utf16();
        const qsizetype n = t_.size();
        const char16_t d = d_.unicode();
        const char16_t top = std::max<char16_t>(d, u'\r');
        for (; p < n; ++p) {
            const char16_t c = s[p];
            if (c <= top && (c == d || c == u'\r' || c == u'\n')) break;
        }
        return p;
    }
    void eat_crlf(QChar c) {
        if (c == u'\r' && pos_ < t_.size() && t_[pos_] == u'\n') ++pos_;
    }
    void check_length(qsizetype chars) const {
        if (max_ > 0 && chars > max_) throw RecordTooLong();
    }
    QStringView t_;
    QChar d_;
    qsizetype pos_ = 0;
    FieldTexts* texts_;
    bool last_;
    Partial* carry_;
    qsizetype max_;
};

}  // namespace

std::optional<QChar> detect_delimiter(QStringView sample, bool cut) {
    static constexpr std::array<char16_t, 4> kCandidates = {u',', u'\t', u'|', u';'};
    constexpr int kMaxRecords = 20;
    std::optional<QChar> best;
    int best_consistent = 0, best_fields = 0;
    for (char16_t cand : kCandidates) {
        Splitter sp(sample, QChar(cand));
        std::vector<int> counts;
        Record rec;
        while (int(counts.size()) < kMaxRecords + 1 && sp.next(rec)) {
            if (rec.size() < 2) continue;  // title lines and empty lines have no say
            counts.push_back(int(rec.size()));
        }
        const bool ran_out = sp.at_end();
        if (int(counts.size()) > kMaxRecords) counts.resize(kMaxRecords);
        else if (cut && ran_out && counts.size() > 1) counts.pop_back();
        std::map<int, int> freq;
        for (int c : counts) ++freq[c];
        int mode = 0, mode_n = 0;
        for (auto [fields, n] : freq)
            if (n >= mode_n) {  // ascending keys: ties go to the larger count
                mode = fields;
                mode_n = n;
            }
        if (mode_n == 0) continue;
        if (mode_n > best_consistent || (mode_n == best_consistent && mode > best_fields)) {
            best = QChar(cand);
            best_consistent = mode_n;
            best_fields = mode;
        }
    }
    return best;
}

std::vector<Record> parse(QStringView text, QChar delimiter) {
    std::vector<Record> rows;
    for_each_record(text, delimiter, [&rows](Record& rec) { rows.push_back(std::move(rec)); });
    return rows;
}

void for_each_record(QStringView text, QChar delimiter, const std::function<void(Record&)>& fn) {
    FieldTexts texts(text.size());
    Splitter sp(text, delimiter, &texts);
    Record rec;
    while (sp.next(rec)) fn(rec);
}

struct Stream::Texts : FieldTexts {
    using FieldTexts::FieldTexts;
};

struct Stream::Carry : Partial {};

Stream::Stream(QChar delimiter, qsizetype expected_size, qsizetype max_record_chars, bool share_texts)
    : delim_(delimiter), max_(max_record_chars),
      texts_(share_texts ? std::make_unique<Texts>(expected_size) : nullptr), carry_(std::make_unique<Carry>()) {}

Stream::~Stream() = default;

void Stream::records(bool last, const std::function<void(Record&)>& fn) {
    Splitter sp(text_, delim_, texts_.get(), last, carry_.get(), max_);
    Record rec;
    try {
        while (sp.step(rec) == Splitter::Whole) {
            ++records_;
            fn(rec);
        }
    } catch (RecordTooLong& e) {
        e.record = records_ + 1;
        throw;
    }
    // Every character is taken: a record cut by the part's end waits in the
    // carry, not in the text, so it is never read again.
    text_.resize(0);
}

}  // namespace orvane::csv
