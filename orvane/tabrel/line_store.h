#pragma once
// The lines of one statement import between the run that makes them and the
// confirmation that stores them. They are kept compactly, their texts as the
// UTF-8 the client database receives, in blocks of 250; past a few megabytes
// the blocks go to a temporary file, so a statement of a million rows costs
// about the memory of a short one. Lines are appended in order and read back
// by place (the result grid) or block by block (the store).
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <iterator>
#include <memory>

namespace tabrel {

struct ShiwakeLine;

class LineList {
public:
    static constexpr int kLinesPerBlock = 250;  // a multiple of the store's 50-row statements

    LineList();
    LineList(const QList<ShiwakeLine>& lines);  // NOLINT: a list of lines is a line list
    ~LineList();
    // Copies share the lines: a run hands its lines on, nothing copies them.
    // Copies may be read on two threads at once (the store and the grid);
    // changing the lines is for one thread alone.
    LineList(const LineList&);
    LineList& operator=(const LineList&);
    // A list moved from is empty: the lines go with the move, so the thread
    // that lets go of the last holder is the one that frees them.
    LineList(LineList&& other);
    LineList& operator=(LineList&& other);

    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }

    // `reverse_tag` (1..255) marks a line that is booked with its sides
    // swapped once reverse(sheet, tag) is called: its amount came from a
    // column whose reading is known only at the end of its sheet. Appending to
    // a list whose lines are shared first gives it lines of its own.
    void append(const ShiwakeLine& line, quint8 reverse_tag = 0, quint16 sheet = 0);
    // Lines of `sheet` appended with `tag` are reversals.
    void reverse(quint16 sheet, quint8 tag);
    // A line's amount known only later (an aggregate entry's total).
    void set_amount(qsizetype index, double amount);

    ShiwakeLine at(qsizetype index) const;
    ShiwakeLine operator[](qsizetype index) const;
    QList<ShiwakeLine> to_list() const;

    // One line as stored: the numbers and each text as UTF-8.
    struct View {
        qint64 julian_day = 0;  // shi_date; valid only with has_date
        bool has_date = false;
        qint64 compound_rule_id = 0;
        qint64 dup_ref_id = 0;
        double kingaku = 0;
        int raw_row_index = 0;
        int compound_line_no = 0;
        bool has_balance = false;
        qint64 balance = 0;  // valid only with has_balance
        qint64 rule_id = 0;
        // kari_kanjo_name, kari_hojo_name, kasi_kanjo_name, kasi_hojo_name,
        // kari_zei_kubun, kasi_zei_kubun, tekiyo, tekiyo2, tekiyo3,
        // source_sheet, sha256, status, unconv_reason, row_tekiyo
        QByteArrayView text[14];
    };
    enum Text { KariKanjo, KariHojo, KasiKanjo, KasiHojo, KariZei, KasiZei, Tekiyo, Tekiyo2, Tekiyo3, SourceSheet,
                Sha256, Status, UnconvReason, RowTekiyo, kTextCount };
    // Every line in order, a block at a time (at most kLinesPerBlock views,
    // valid during the call). Read errors of the temporary file raise.
    void for_each_block(const std::function<void(const View* views, int n)>& fn) const;

    // A new list of these lines, each passed through fn.
    LineList mapped(const std::function<void(ShiwakeLine&)>& fn) const;

    // The lines of block b (kLinesPerBlock lines from b × kLinesPerBlock,
    // the last block fewer) as a list of their own, their bytes copied: a
    // list another thread may read while this one goes on being appended.
    qsizetype block_count() const;
    LineList block_lines(qsizetype b) const;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ShiwakeLine;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = ShiwakeLine;
        const_iterator(const LineList* list, qsizetype i) : list_(list), i_(i) {}
        ShiwakeLine operator*() const;
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const const_iterator& o) const { return i_ == o.i_; }
        bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

    private:
        const LineList* list_;
        qsizetype i_;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    struct Store;
    std::shared_ptr<Store> d_;
    void _detach();
};

}  // namespace tabrel
