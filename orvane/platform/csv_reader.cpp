#include "orvane/platform/csv_reader.h"

#include "orvane/platform/text_util.h"

#include <QHash>

#include <array>
#include <map>

namespace orvane::csv {
namespace {

// Field texts repeat down a column (dates, payees, amounts): a field equal to
// one recently met in its column shares that text instead of holding a copy of
// its own, which saves an allocation and its memory for most fields of a
// large statement.
class FieldTexts {
public:
    // Tables sized to the text: a short file has few values to share.
    explicit FieldTexts(qsizetype text_size) {
        while (slots_ < kMaxSlots && qsizetype(slots_) * 256 < text_size) slots_ *= 2;
    }

    QString get(qsizetype column, QStringView v) {
        if (column >= kColumns) return v.toString();
        if (size_t(column) >= cols_.size()) cols_.resize(size_t(column) + 1);
        std::vector<QString>& table = cols_[size_t(column)];
        if (table.empty()) table.resize(slots_);
        QString& slot = table[orvane::text::quick_hash(v) & (slots_ - 1)];
        if (slot != v) slot = v.toString();
        return slot;
    }

private:
    static constexpr qsizetype kColumns = 64;
    static constexpr size_t kMaxSlots = 4096;
    size_t slots_ = 64;
    std::vector<std::vector<QString>> cols_;
};

// Splits records one at a time; `max_records` < 0 means all.
class Splitter {
public:
    // With texts, fields equal to recent ones of their column share their text.
    Splitter(QStringView text, QChar delim, FieldTexts* texts = nullptr) : t_(text), d_(delim), texts_(texts) {}

    bool at_end() const { return pos_ >= t_.size(); }

    // Reads the next record into `out`; false at the end of the text.
    bool next(Record& out) {
        out.clear();
        if (at_end()) return false;
        enum State { StartField, Unquoted, Quoted, QuoteInQuoted } st = StartField;
        QString field;
        const qsizetype n = t_.size();
        while (pos_ < n) {
            const QChar c = t_[pos_++];
            switch (st) {
            case StartField:
                if (c == d_) {
                    out.push_back(QString());
                } else if (c == u'"') {
                    st = Quoted;
                } else if (c == u'\r' || c == u'\n') {
                    eat_crlf(c);
                    if (!out.empty()) out.push_back(QString());  // "a," ends in an empty field
                    return true;
                } else {
                    // An unquoted field runs to the next delimiter or line end.
                    const qsizetype start = pos_ - 1;
                    while (pos_ < n && t_[pos_] != d_ && t_[pos_] != u'\r' && t_[pos_] != u'\n') ++pos_;
                    const QStringView v = t_.sliced(start, pos_ - start);
                    field = texts_ ? texts_->get(qsizetype(out.size()), v) : v.toString();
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
                    return true;
                } else {
                    field.append(c);
                }
                break;
            case Quoted:
                if (c == u'"') {
                    st = QuoteInQuoted;
                } else {
                    const qsizetype start = pos_ - 1;
                    while (pos_ < n && t_[pos_] != u'"') ++pos_;
                    field.append(t_.sliced(start, pos_ - start));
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
                    return true;
                } else {
                    field.append(c);
                    st = Unquoted;
                }
                break;
            }
        }
        // End of text: a record without a final line break, or an open quote.
        if (st != StartField || !out.empty()) out.push_back(std::move(field));
        return true;
    }

private:
    void eat_crlf(QChar c) {
        if (c == u'\r' && pos_ < t_.size() && t_[pos_] == u'\n') ++pos_;
    }
    QStringView t_;
    QChar d_;
    qsizetype pos_ = 0;
    FieldTexts* texts_;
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

}  // namespace orvane::csv
