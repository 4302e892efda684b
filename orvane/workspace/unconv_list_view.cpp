/*
 * Lists journal lines from conv_shiwake as single lines, as aggregate entries under a header row,
 * or as the trash, and stores the edits, status changes and deletions made on them. A load becomes
 * a Listing, prepared from copies of the view's state and installed by show_listing in one step.
 * After that a grid row is found as _rows[displayed_[row]], so _rows, displayed_ and the model's
 * rows have to be replaced together. Writes carry the change counts read with the lines, and a
 * line changed elsewhere stops them. Bulk actions end in a reload and lines_changed, while an
 * inline edit patches the record and the shown cells in place.
 */
#include "orvane/workspace/unconv_list_view.h"
#include "orvane/core/change_count.h"
#include "orvane/core/export_unit.h"

#include "orvane/core/kamoku_master.h"

#include "orvane/platform/background_job.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/dates.h"
#include "orvane/platform/json_util.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"
#include "orvane/tabrel/excel_importer_worker.h"
#include "orvane/tabrel/conv_shiwake.h"
#include "orvane/theme/theme.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "orvane/workspace/lines_write.h"
#include "orvane/workspace/unconv_rule_register.h"
#include "orvane/workspace/view_util.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QDialog>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <map>

namespace tabrel {

using orvane::sql::Database;
using orvane::sql::OpenMode;
using orvane::sql::Transaction;

// Row backgrounds used by draw. The last one is the fallback: a line whose status is neither trash
// nor ok gets it, an empty status included.
const char* const COLOR_AGG_HEADER = "#D0E8FF";
const char* const COLOR_TRASH = "#F8F8F8";
const char* const COLOR_OK = "#EAF3DE";
const char* const COLOR_UNCONV = "#FAEEDA";

namespace {

// The constructor compares its fixed_mode with these numbers, so callers depend on the values. The
// trash is entered through show_trash alone: passing 3 to the constructor gives the single lines.
constexpr int _MODE_UNCONV_SINGLE = 0;
constexpr int _MODE_UNCONV_COMPOUND = 1;
constexpr int _MODE_TRASH = 3;
// Sizes the label and width tables and Row::text, and is the multiplier of the refused-cell keys.
// Column positions such as 10 for the tax and 11 for the status are written as plain numbers
// throughout, so a column inserted in the middle shifts them all.
constexpr int kColCount = 12;

const char* const _COLS[kColCount] = {"#",        "日付",     "借方金額", "貸方金額", "摘要",   "摘要2",
                                      "借方科目", "借方補助", "貸方科目", "貸方補助", "税区分", "状態"};
// Starting widths in pixels. The one for column 4 does not last, because build_grid lets that
// column stretch over whatever width is left.
const int _COL_WIDTHS[kColCount] = {36, 88, 88, 88, 170, 130, 110, 100, 110, 100, 80, 70};

// Sort keys and the field each editable column writes; SQL names come only from here.
const QHash<int, QString>& sortable_cols() {
    // Columns 0 and 3 are absent, so a click on their headers changes nothing. A record has one
    // amount whichever side it stands on, and column 2 sorts by it for debit and credit rows
    // alike.
    static const QHash<int, QString> m = {
        {1, "shi_date"},         {2, "kingaku"},          {4, "tekiyo"},
        {5, "tekiyo2"},          {6, "kari_kanjo_name"},  {7, "kari_hojo_name"},
        {8, "kasi_kanjo_name"},  {9, "kasi_hojo_name"},   {10, "kari_zei_kubun"},
        {11, "status"},
    };
    return m;
}
const QHash<int, QString>& field_of_col() {
    // Both amount columns write kingaku, since a record holds a single amount and amount_col
    // merely picks where it is shown. The tax entry is a default: _on_inline_commit replaces it
    // with kasi_zei_kubun when the counterpart is on the credit side.
    static const QHash<int, QString> m = {
        {1, "shi_date"},        {2, "kingaku"},         {3, "kingaku"},         {4, "tekiyo"},
        {5, "tekiyo2"},         {6, "kari_kanjo_name"}, {7, "kari_hojo_name"},  {8, "kasi_kanjo_name"},
        {9, "kasi_hojo_name"},  {10, "kari_zei_kubun"},
    };
    return m;
}

// IN lists are bound one placeholder per id, in chunks well under SQLite's limit.
constexpr int kChunk = 500;

QString placeholders(int n) {
    // For n = 3 the result is "?,?,?", at most two characters per id, which is what reserve asks
    // for. With n = 0 it would be empty, but for_chunks makes no call for an empty part.
    QString s;
    s.reserve(n * 2);
    for (int i = 0; i < n; ++i) s += i ? QStringLiteral(",?") : QStringLiteral("?");
    return s;
}

template <typename F>
void for_chunks(const QList<qint64>& ids, F&& f) {
    // Each call gets a placeholder text and exactly as many parameters: 1200 ids give calls with
    // 500, 500 and 200. An empty list makes no call, so f cannot count on running at all.
    for (qsizetype at = 0; at < ids.size(); at += kChunk) {
        const QList<qint64> part = ids.mid(at, kChunk);
        QVariantList params;
        for (qint64 id : part) params << id;
        f(placeholders(int(part.size())), params);
    }
}

QString now_text() {
    // Year first and zero padded, so stored times compare in time order even as plain text.
    return orvane::clock().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString db_error_text(const std::exception& e) {
    // The database layer's errors carry their own QString message; for other exceptions what() is
    // read as UTF-8.
    if (auto* se = dynamic_cast<const orvane::sql::Error*>(&e)) return se->message();
    return QString::fromUtf8(e.what());
}

// Whole yen with the fraction cut off, comma separated.
QString whole_yen(double v) {
    const qint64 n = qint64(std::trunc(v));
    // The sign is set aside so that the grouping below counts digits only.
    const bool neg = n < 0;
    const QString digits = QString::number(neg ? -n : n);
    QString out;
    const int len = int(digits.size());
    for (int i = 0; i < len; ++i) {
        // A comma goes in where the digits still to come are a multiple of three. For 1234567 that
        // is at i = 1 (6 left) and i = 4 (3 left), giving 1,234,567. The i > 0 test keeps 123456
        // from starting with a comma.
        if (i > 0 && (len - i) % 3 == 0) out += QLatin1Char(',');
        out += digits[i];
    }
    return neg ? QStringLiteral("-") + out : out;
}

QString amount_text(const std::optional<double>& v) {
    // A missing amount and a zero both leave the cell blank, and draw relies on the empty text to
    // skip the amount colour. A minus sign follows the yen sign: -1234 shows as ¥-1,234.
    if (!v || *v == 0) return QString();
    return QStringLiteral("¥") + whole_yen(*v);
}

double parse_amount_text(const QString& text) {
    // Undoes the display form, so "¥1,234" gives 1234. Text that is not a number gives 0 rather
    // than an error, and the record then holds 0.
    QString s = text;
    s.remove(QChar(',')).remove(QChar(0x00A5));
    bool ok = false;
    const double v = orvane::text::fold_digits(s.trimmed()).toDouble(&ok);
    return ok ? v : 0.0;
}

bool is_unconverted(const UnconvRecord& r) {
    return !r.is_compound_header && r.status != QLatin1String(STATUS_TRASH) &&
           r.status != QLatin1String(STATUS_OK);
}

// Which amount column a row's amount stands in: 2 debit, 3 credit. A
// statement line stays on its statement account's side once both accounts
// are filled in: deposits under 借方金額, withdrawals under 貸方金額.
int amount_col(const UnconvRecord& r) {
    // In an aggregate entry the header's total stands on the credit side and its lines on the
    // debit side. With lines of 600 and 400 the header shows 1000 under credit, and the two column
    // totals can be compared.
    if (r.is_compound_header) return 3;
    if (r.is_compound_debit) return 2;
    // This case waits for both accounts. While one is empty, the rule below places the amount on
    // the side that is filled in.
    if (r.statement_side != 0 && !r.kari_kanjo_name.isEmpty() && !r.kasi_kanjo_name.isEmpty())
        return r.statement_side == 2 ? 3 : 2;
    // Credit only when the credit account alone is set. With both accounts empty, or both set and
    // no statement side known, the amount stands under debit.
    return (!r.kasi_kanjo_name.isEmpty() && r.kari_kanjo_name.isEmpty()) ? 3 : 2;
}

QString field_text(const UnconvRecord& r, const QString& key) {
    // Turns a sort key into the record's text. kingaku is not among them because sort_records
    // compares amounts as numbers, and an unknown key gives an empty text.
    if (key == QLatin1String("shi_date")) return r.shi_date;
    if (key == QLatin1String("tekiyo")) return r.tekiyo;
    if (key == QLatin1String("tekiyo2")) return r.tekiyo2;
    if (key == QLatin1String("kari_kanjo_name")) return r.kari_kanjo_name;
    if (key == QLatin1String("kari_hojo_name")) return r.kari_hojo_name;
    if (key == QLatin1String("kasi_kanjo_name")) return r.kasi_kanjo_name;
    if (key == QLatin1String("kasi_hojo_name")) return r.kasi_hojo_name;
    if (key == QLatin1String("kari_zei_kubun")) return r.kari_zei_kubun;
    if (key == QLatin1String("status")) return r.status;
    return QString();
}

QList<qint64> unique_ids(const QList<qint64>& ids) {
    // The first occurrence of an id keeps its place. Duplicates are normal here: selecting a
    // header together with one of its lines yields that line's id twice, which would inflate the
    // counts shown to the user.
    QList<qint64> out;
    QSet<qint64> seen;
    for (qint64 id : ids)
        if (!seen.contains(id)) {
            seen.insert(id);
            out << id;
        }
    return out;
}

void delete_ids(Database& db, const QList<qint64>& ids, orvane::TaskControl& c) {
    // Lines never written give their duplicate keys back first.
    write_step(c, 0, ids.size());
    // Runs while the rows are still in the table; after the DELETE there would be nothing left to
    // look up by these ids.
    forget_duplicate_keys(db, ids);
    for_id_chunks(ids, c, [&](const QString& ph, const QVariantList& params) {
        db.execute(QStringLiteral("DELETE FROM conv_shiwake WHERE id IN (%1)").arg(ph), params);
    });
}

}  // namespace

// ---------------------------------------------------------------------------
// The grid's model: the texts and looks of the drawn rows, filled at each redraw.

class UnconvGridModel : public QAbstractTableModel {
public:
    struct Row {
        // Finished texts by column, so painting needs neither the records nor the database. Slot 0
        // stays empty, because data() builds the row number from the row's position.
        QString text[kColCount];
        QColor bg;
        qint64 id = 0;
        bool header = false;
        bool trash = false;
        bool collapsed = false;
        // Tell data() which amount column holds a non-empty text, so that only that cell gets its
        // side's colour. At most one of the two is set.
        bool amount2 = false;
        bool amount3 = false;
        QString tip;  // why the line is unconverted, on each of its cells
    };

    explicit UnconvGridModel(UnconvListView* view) : QAbstractTableModel(view), view_(view) {}
    // A long list's texts go off the window's thread.
    ~UnconvGridModel() override { orvane::BackgroundJob::release_elsewhere(std::move(rows_)); }

    void reset_rows(QVector<Row> rows) {
        // The swap leaves the old rows in the parameter. They are handed off after endResetModel,
        // when the attached view has been told that they are gone.
        beginResetModel();
        std::swap(rows_, rows);
        // The marker and the refused cells are remembered by row position, which means a different
        // line after a reset.
        current_ = -1;
        refused_.clear();
        endResetModel();
        // A long list's texts are freed off the window's thread.
        orvane::BackgroundJob::release_elsewhere(std::move(rows));
    }
    void set_current(int row) {
        // Repaints just the number cell of the old and the new row. Passing -1 removes the marker,
        // and the range tests let it through without a signal for a row that does not exist.
        const int old = current_;
        current_ = row;
        if (old >= 0 && old < rows_.size()) emit dataChanged(index(old, 0), index(old, 0));
        if (row >= 0 && row < rows_.size()) emit dataChanged(index(row, 0), index(row, 0));
    }
    void set_text(int row, int col, const QString& text) {
        // Changes the shown text only: neither the view's record nor the database is touched, so
        // the caller has to keep them in step.
        if (row < 0 || row >= rows_.size()) return;
        rows_[row].text[col] = text;
        emit dataChanged(index(row, col), index(row, col));
    }
    QString text(int row, int col) const {
        return (row >= 0 && row < rows_.size()) ? rows_[row].text[col] : QString();
    }
    void set_headers(const QStringList& labels) {
        headers_ = labels;
        emit headerDataChanged(Qt::Horizontal, 0, kColCount - 1);
    }
    void set_bold(const QFont& f) { bold_ = f; }
    const QFont& bold() const { return bold_; }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(rows_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kColCount; }

    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headers_.size())
            return headers_[section];
        return QAbstractTableModel::headerData(section, o, role);
    }

    Qt::ItemFlags flags(const QModelIndex& idx) const override {
        if (!idx.isValid()) return Qt::NoItemFlags;
        Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
        const Row& r = rows_[idx.row()];
        // Columns 1 to 10 can be edited, in trashed lines too. Header rows cannot, because their
        // texts are put together from the whole entry. _on_inline_commit checks the same limits
        // again before writing.
        if (!r.header && idx.column() >= 1 && idx.column() <= 10) f |= Qt::ItemIsEditable;
        return f;
    }

    QVariant data(const QModelIndex& idx, int role) const override {
        if (!idx.isValid() || idx.row() >= rows_.size()) return {};
        const Row& r = rows_[idx.row()];
        const int c = idx.column();
        // The marker exists in column 0 only, and never on a header, whose own triangle shows
        // whether its group is open.
        const bool current = c == 0 && !r.header && idx.row() == current_;
        // Row and column are packed into one number: row 3, column 4 is 3 * 12 + 4 = 40. The
        // column stays below 12, so no two cells share a key.
        if (role == EDIT_REFUSED_ROLE) return refused_.contains(quint64(idx.row()) * kColCount + quint64(c));
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            if (c == 0) {
                // The number is the grid position plus one, not the database id, and changes with
                // sorting and collapsing.
                const QString num = QString::number(idx.row() + 1);
                if (r.header) return (r.collapsed ? QStringLiteral("▶ ") : QStringLiteral("▼ ")) + num;
                if (current) return QStringLiteral("▶ ") + num;
                return num;
            }
            return r.text[c];
        case Qt::BackgroundRole:
            if (current) return QColor(QStringLiteral("#FFF0D8"));
            return r.bg;
        case Qt::ForegroundRole:
            if (c == 0)
                return QColor(r.header ? QStringLiteral("#0C5A9A")
                                       : current ? QStringLiteral("#D06000") : QStringLiteral("#999999"));
            if (c == 2 && r.amount2) return QColor(QStringLiteral("#1A3A6A"));
            if (c == 3 && r.amount3) return QColor(QStringLiteral("#5A1A6A"));
            if (c == 11 && r.trash) return QColor(QStringLiteral("#AAAAAA"));
            return {};
        case Qt::FontRole:
            // Besides the number cell, a header has its two description cells and its credit
            // account in bold. This is the same font fit_marker_column measures with.
            if ((c == 0 && (r.header || current)) || (r.header && (c == 4 || c == 5 || c == 8))) return bold_;
            return {};
        case Qt::TextAlignmentRole:
            if (c == 0 || c == 2 || c == 3) return int(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        case Qt::ToolTipRole:
            if (c == 0 && r.header) return QStringLiteral("クリックして明細の表示/非表示を切り替え");
            if (!r.tip.isEmpty()) return r.tip;
            // A line held without a reason of its own was left so because no rule booked it.
            if (c == 11 && r.text[11] == QStringLiteral("未変換"))
                return QStringLiteral("未変換：変換設定のルールに一致せず、相手科目が決まっていません");
            return {};
        case Qt::UserRole:
            // The database id is available from any cell of the row. For a header it is the id of
            // the entry's credit line or, without one, of its first line.
            return r.id;
        default:
            return {};
        }
    }

    bool setData(const QModelIndex& idx, const QVariant& value, int role) override {
        // True from this method means that the shown text changed, not that it was stored; a
        // refused write also ends in true and is told apart through EDIT_REFUSED_ROLE.
        if (!idx.isValid() || role != Qt::EditRole || !(flags(idx) & Qt::ItemIsEditable)) return false;
        const QString text = value.toString();
        // Closing an editor with the same text therefore neither writes nor raises the line's
        // change count.
        if (rows_[idx.row()].text[idx.column()] == text) return false;  // no change, no write
        // Shown before the commit, because the commit may correct cells of this row itself. A date
        // typed in an aggregate line, for example, is replaced there by its normalized form, which
        // a later call would overwrite with the raw text.
        set_text(idx.row(), idx.column(), text);
        // The cell shows what was typed; whether it was stored is kept for EDIT_REFUSED_ROLE.
        const quint64 k = quint64(idx.row()) * kColCount + quint64(idx.column());
        if (view_->_on_inline_commit(idx.row(), idx.column(), text)) refused_.remove(k);
        else refused_.insert(k);
        return true;
    }

private:
    UnconvListView* view_;
    QSet<quint64> refused_;  // cells whose last typed text was not stored
    QVector<Row> rows_;
    QStringList headers_;
    QFont bold_;
    // Grid row that carries the ▶ marker, or -1 for none.
    int current_ = -1;
};

// ---------------------------------------------------------------------------
// What the list shows, made ready by a load on its own thread or by a sort or
// a collapse on the window's.

struct UnconvListView::Listing {
    // All loaded records in listing order, those of collapsed groups included. grid has one entry
    // for each entry of displayed, in the same order.
    QList<UnconvRecord> rows;
    QList<int> displayed;  // positions in rows of the grid rows
    QVector<UnconvGridModel::Row> grid;
    // Counts displayed lines only, as do the two totals below; headers are not counted as
    // unconverted.
    int n_unconv = 0;
    double kari = 0, kasi = 0;
    std::optional<QStringList> tax_names;  // the tax column's names, when they are to be fitted anew
};

namespace {

// The rows the grid shows: a collapsed group hides the lines that follow its header.
QList<int> displayed_of(const QList<UnconvRecord>& rows, const QSet<QPair<qint64, QString>>& collapsed) {
    QList<int> out;
    out.reserve(rows.size());
    // Carries a header's state on to the lines after it, so a header must stand directly before
    // its own lines. With a collapsed header at 0, lines at 1 and 2, and an open header at 3 with
    // a line at 4, the result is 0, 3, 4.
    bool hiding = false;
    for (int i = 0; i < rows.size(); ++i) {
        const UnconvRecord& r = rows[i];
        if (r.is_compound_header) {
            hiding = collapsed.contains(r.hist_id);
            out << i;
        } else if (r.is_compound_debit) {
            if (!hiding) out << i;
        } else {
            // A line outside any entry is shown in any case and ends the hiding begun by an
            // earlier header.
            hiding = false;
            out << i;
        }
    }
    return out;
}

// Stable, by the column's key: amounts as numbers, texts by code point.
void sort_records(QList<UnconvRecord>& rows, int col, bool asc) {
    // A column of -1 means no sort was chosen, and the rows stay in the order they were read.
    if (col < 0 || !sortable_cols().contains(col)) return;
    const QString key = sortable_cols().value(col);
    if (key == QLatin1String("kingaku")) {
        std::stable_sort(rows.begin(), rows.end(), [asc](const UnconvRecord& a, const UnconvRecord& b) {
            // A missing amount sorts as 0. Descending order swaps the operands instead of
            // reversing the result, so rows with equal amounts keep their earlier order in both
            // directions.
            const double x = a.kingaku.value_or(0.0), y = b.kingaku.value_or(0.0);
            return asc ? x < y : y < x;
        });
        return;
    }
    // Code-point order: compare the UCS-4 forms, computed once per row.
    QList<QPair<QList<uint>, int>> keyed;
    // QString's own comparison goes by UTF-16 units, where a character beyond U+FFFF starts with a
    // surrogate such as D840 and would sort before U+FF01. In UCS-4 it sorts after it. The index
    // leads back to the record once the keys are sorted.
    keyed.reserve(rows.size());
    for (int i = 0; i < rows.size(); ++i) keyed.append({field_text(rows[i], key).toUcs4(), i});
    auto less = [](const QList<uint>& x, const QList<uint>& y) {
        return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
    };
    std::stable_sort(keyed.begin(), keyed.end(), [asc, less](const auto& a, const auto& b) {
        return asc ? less(a.first, b.first) : less(b.first, a.first);
    });
    QList<UnconvRecord> sorted;
    sorted.reserve(rows.size());
    // Each index occurs once among the keys, so every record is moved out exactly once before rows
    // is replaced.
    for (const auto& k : keyed) sorted << std::move(rows[k.second]);
    rows = std::move(sorted);
}

// The grid rows of the displayed rows, their unconverted count and the totals.
void draw(UnconvListView::Listing& l, const QSet<QPair<qint64, QString>>& collapsed) {
    // Built once on first use; C++ makes that initialization safe between threads, which matters
    // because draw runs both on the load's thread and on the window's. For the same reason nothing
    // in here may touch a widget.
    static const QColor header_bg(QString::fromLatin1(COLOR_AGG_HEADER)), trash_bg(QString::fromLatin1(COLOR_TRASH)),
        ok_bg(QString::fromLatin1(COLOR_OK)), unconv_bg(QString::fromLatin1(COLOR_UNCONV));
    l.grid.clear();
    l.grid.reserve(l.displayed.size());
    // The count and the sums are built anew from zero, so drawing the same listing again does not
    // add up twice.
    l.n_unconv = 0;
    l.kari = l.kasi = 0;
    for (int i : std::as_const(l.displayed)) {
        const UnconvRecord& r = l.rows[i];
        UnconvGridModel::Row g;
        g.id = r.id;
        g.header = r.is_compound_header;
        // A header is tested first and takes its own look whatever its status says. Among lines,
        // trash and ok have theirs, and any other status ends in the unconverted branch.
        g.trash = !g.header && r.status == QLatin1String(STATUS_TRASH);
        g.collapsed = g.header && collapsed.contains(r.hist_id);
        const bool ok = !g.header && r.status == QLatin1String(STATUS_OK);
        if (g.header) {
            g.bg = header_bg;
            g.text[11] = QStringLiteral("複合仕訳");
        } else if (g.trash) {
            g.bg = trash_bg;
            g.text[11] = QStringLiteral("ゴミ箱");
        } else if (ok) {
            g.bg = ok_bg;
            g.text[11] = QStringLiteral("変換済");
        } else {
            g.bg = unconv_bg;
            g.text[11] = QStringLiteral("未変換");
            // A reason is passed on for unconverted lines only. Without one, data() falls back to
            // a general hint on the status cell.
            g.tip = r.unconv_reason;
            ++l.n_unconv;
        }
        const QString amount = amount_text(r.kingaku);
        // One decision serves three purposes: the cell the amount stands in, the colour it gets
        // and the total it is added to. A missing amount adds 0 to that total.
        const int ac = amount_col(r);
        g.text[ac] = amount;
        g.amount2 = ac == 2 && !amount.isEmpty();
        g.amount3 = ac == 3 && !amount.isEmpty();
        // A header leaves its date cell blank. Other dates are cut to 10, the length of a date
        // such as 2024/05/01.
        g.text[1] = g.header ? QString() : orvane::text::cut(r.shi_date, 10);
        g.text[4] = r.tekiyo;
        g.text[5] = r.tekiyo2;
        g.text[6] = r.kari_kanjo_name;
        g.text[7] = r.kari_hojo_name;
        g.text[8] = r.kasi_kanjo_name;
        g.text[9] = r.kasi_hojo_name;
        // The tax of whichever side is the counterpart, not simply the debit side's.
        // _on_inline_commit picks the field to store by the same side.
        g.text[10] = r.zei();
        l.grid << std::move(g);
        (ac == 3 ? l.kasi : l.kari) += r.kingaku.value_or(0.0);
    }
}

}  // namespace

// The list's share of a load: what the view shows when the load starts.
class UnconvListView::Part : public JournalPart {
public:
    explicit Part(UnconvListView* v)
        : view_(v), db_path_(v->db_path_), mode_(v->mode_), sort_col_(v->_sort_col), sort_asc_(v->_sort_asc),
          collapsed_(v->_collapsed_groups) {
        // Follows from the mode at this moment; prepare later uses it both to test the read for
        // errors and to pick the matching result.
        parts = v->journal_parts();
    }
    // The order of the steps matters. Sorting moves records, so displayed_of must come after it,
    // as it stores positions in rows; draw in turn goes through those positions.
    void prepare(JournalRead& read) override {
        // A failing load shows an empty list.
        if (read.ok(parts)) {
            if (parts == JournalRead::Single) listing_.rows = std::move(read.single);
            else if (parts == JournalRead::Trash) listing_.rows = std::move(read.trash);
            else _build_compound_rows(read.entries, listing_.rows);
        }
        // The client's tax names whole, also after its master changed, and
        // the names the listed lines carry.
        listing_.tax_names = with_texts_of(package_tax_names(db_path_), listing_.rows,
                                           [](const UnconvRecord& r) -> const QString& { return r.zei(); });
        // Sorting aggregate entries would separate the headers from their lines, and displayed_of
        // depends on them standing together.
        if (mode_ != _MODE_UNCONV_COMPOUND) sort_records(listing_.rows, sort_col_, sort_asc_);
        listing_.displayed = displayed_of(listing_.rows, collapsed_);
        draw(listing_, collapsed_);
    }
    void show() override {
        // The view may have been closed while the load ran. The QPointer is then null and the
        // listing is dropped with this part.
        if (view_) view_->show_listing(std::move(listing_));
    }

private:
    QPointer<UnconvListView> view_;
    QString db_path_;
    int mode_, sort_col_;
    bool sort_asc_;
    QSet<QPair<qint64, QString>> collapsed_;
    Listing listing_;
};

// ---------------------------------------------------------------------------

UnconvListView::UnconvListView(const QString& db_path, QWidget* parent, int fixed_mode, FirstLoad first)
    : QWidget(parent), db_path_(db_path), _fixed_mode(fixed_mode) {
    // Only the two unconverted lists are offered; any other value shows the single lines.
    base_mode_ = fixed_mode == _MODE_UNCONV_COMPOUND ? _MODE_UNCONV_COMPOUND : _MODE_UNCONV_SINGLE;
    // base_mode_ remembers which list to come back to when the trash is closed; mode_ is what is
    // shown now.
    mode_ = base_mode_;
    // The callback copies _rows when it is called, so rule registration works on the list as it is
    // then, not as it was at construction.
    rules_ = new UnconvRuleRegister(db_path_, this, [this] { return _rows; });
    connect(rules_, &UnconvRuleRegister::shiwake_confirmed, this, &UnconvListView::shiwake_confirmed);
    connect(rules_, &UnconvRuleRegister::rules_saved, this, &UnconvListView::_on_rules_saved);

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(make_load_bar(this));

    auto* bar = new QWidget(this);
    build_toolbar(bar);
    lay->addWidget(bar);

    build_grid();
    lay->addWidget(grid_, 1);

    auto* totals = new QWidget(this);
    build_totals(totals);
    lay->addWidget(totals);

    // Otherwise the list stays empty until a load that includes this view, or a call of fill,
    // brings the first lines.
    if (first == FirstLoad::Own) reload();
}

// An edit still open ends first, while the lines it would write to are here;
// a long list's lines are then freed off the window's thread.
UnconvListView::~UnconvListView() {
    end_open_edits(this, false);
    orvane::BackgroundJob::release_elsewhere(std::move(_rows));
}

void UnconvListView::build_toolbar(QWidget* bar) {
    bar->setObjectName(QStringLiteral("UnconvToolbar"));
    bar->setFixedHeight(36);
    // Lets a style sheet's background be painted on a plain QWidget.
    bar->setAttribute(Qt::WA_StyledBackground, true);
    orvane::theme::apply(bar, orvane::theme::Role::ToolStrip);
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(8, 4, 8, 4);
    h->setSpacing(6);

    // Adds the button to the layout at once, so the order of the calls below is the order on
    // screen.
    auto button = [&](const QString& text, orvane::theme::Role role) {
        auto* b = new QPushButton(text, bar);
        orvane::theme::apply(b, role);
        h->addWidget(b);
        return b;
    };
    auto vline = [&] {
        auto* f = new QFrame(bar);
        f->setFrameShape(QFrame::VLine);
        orvane::theme::apply(f, orvane::theme::Role::ToolSeparator);
        h->addWidget(f);
    };
    const auto plain = orvane::theme::Role::ListButton;

    auto* confirm = button(QStringLiteral("変換確定"),
                           orvane::theme::Role::ListConfirmButton);
    connect(confirm, &QPushButton::clicked, this, &UnconvListView::_on_confirm);
    auto* to_trash = button(QStringLiteral("ゴミ箱へ"), plain);
    connect(to_trash, &QPushButton::clicked, this, &UnconvListView::_on_to_trash);
    connect(button(QStringLiteral("ゴミ箱から戻す"), plain), &QPushButton::clicked, this,
            &UnconvListView::_on_restore);
    trash_toggle_ = button(QStringLiteral("ゴミ箱を表示"), plain);
    trash_toggle_->setObjectName(QStringLiteral("trash_toggle"));
    trash_toggle_->setCheckable(true);
    trash_toggle_->setToolTip(QStringLiteral("ゴミ箱の行を一覧し、「ゴミ箱から戻す」で未変換に戻します"));
    // toggled is also emitted when code changes the checked state, which is why show_trash blocks
    // the signal while it sets the button.
    connect(trash_toggle_, &QPushButton::toggled, this, &UnconvListView::show_trash);
    auto* rule = button(QStringLiteral("📋 ルール登録"),
                        orvane::theme::Role::ListRuleButton);
    rule->setToolTip(QStringLiteral("選択した行の摘要をキーワードに、変換設定ルールを登録します"));
    connect(rule, &QPushButton::clicked, this, &UnconvListView::_on_register_rule);
    // These three are disabled while the trash is shown. Restoring, selecting all and deleting
    // remain available there.
    line_actions_ = {confirm, to_trash, rule};
    connect(button(QStringLiteral("全て選択"), plain), &QPushButton::clicked, this,
            [this] { grid_->selectAll(); });
    vline();
    auto* del_all = button(QStringLiteral("🗑 全件削除"),
                           orvane::theme::Role::ListDeleteButton);
    del_all->setToolTip(QStringLiteral("表示中の全件を完全に削除します（元に戻せません）"));
    connect(del_all, &QPushButton::clicked, this, &UnconvListView::_on_delete_all);
    vline();
    h->addStretch(1);
    count_label_ = new QLabel(QStringLiteral("0 件"), bar);
    orvane::theme::apply(count_label_, orvane::theme::Role::CountNote);
    h->addWidget(count_label_);
}

void UnconvListView::build_grid() {
    grid_ = new JournalGrid(this);
    model_ = new UnconvGridModel(this);
    // Has to come before selectionModel() is used below: setModel gives the view a new selection
    // model, and a connection to the earlier one would stay silent.
    grid_->setModel(model_);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    grid_->verticalHeader()->setVisible(false);
    grid_->verticalHeader()->setDefaultSectionSize(22);
    grid_->setFrameShape(QFrame::NoFrame);
    orvane::theme::apply(grid_, orvane::theme::Role::UnconvGrid);
    QFont bold = grid_->font();
    bold.setBold(true);
    // The model cannot ask the grid for its font, so the bold variant is handed over here and used
    // for painting and for measuring the number column.
    model_->set_bold(bold);

    QStringList labels;
    for (const char* c : _COLS) labels << QString::fromUtf8(c);
    model_->set_headers(labels);

    QHeaderView* hh = grid_->horizontalHeader();
    hh->setStretchLastSection(false);
    for (int c = 0; c < kColCount; ++c) hh->resizeSection(c, _COL_WIDTHS[c]);
    // The description takes the room left by the other columns, which keep the widths set above
    // until the user drags them or a later fit changes them.
    hh->setSectionResizeMode(4, QHeaderView::Stretch);
    hh->setSectionsClickable(true);
    hh->setCursor(Qt::PointingHandCursor);
    connect(hh, &QHeaderView::sectionClicked, this, &UnconvListView::_on_header_clicked);

    // Chooses the editor of each column; 0 and 11 have none because they cannot be edited. The
    // pairs given to the delegate tie each sub-account column to its account column: 7 to 6 and 9
    // to 8.
    const QHash<int, QString> kinds = {{1, "date"}, {2, "amount"}, {3, "amount"}, {4, "text"},
                                       {5, "text"}, {6, "kamoku"}, {7, "hojo"},   {8, "kamoku"},
                                       {9, "hojo"}, {10, "zei"}};
    auto* delegate = new JournalInlineDelegate(db_path_, kinds, {{7, 6}, {9, 8}}, grid_);
    grid_->setItemDelegate(delegate);
    connect(delegate, &QAbstractItemDelegate::closeEditor, this,
            [this](QWidget*, QAbstractItemDelegate::EndEditHint hint) {
                // The next cell is opened only after the grid has finished closing this editor.
                // With grid_ as the timer's context, the call is dropped if the grid goes away
                // first.
                if (hint == QAbstractItemDelegate::SubmitModelCache)
                    QTimer::singleShot(0, grid_, [g = grid_] { g->focus_next_editable(); });
            });

    connect(grid_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &UnconvListView::_on_row_selected);
    connect(grid_, &QAbstractItemView::clicked, this,
            [this](const QModelIndex& idx) { _on_cell_clicked(idx.row(), idx.column()); });
    // Without this policy customContextMenuRequested is not emitted.
    grid_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grid_, &QWidget::customContextMenuRequested, this, &UnconvListView::_on_context_menu);
}

void UnconvListView::build_totals(QWidget* bar) {
    bar->setObjectName(QStringLiteral("UnconvTotals"));
    bar->setFixedHeight(26);
    bar->setAttribute(Qt::WA_StyledBackground, true);
    orvane::theme::apply(bar, orvane::theme::Role::TotalsBar);
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(12, 3, 12, 3);
    h->setSpacing(24);
    kari_total_ = new QLabel(QStringLiteral("借方合計: ¥0"), bar);
    orvane::theme::apply(kari_total_, orvane::theme::Role::NavyCaption);
    kasi_total_ = new QLabel(QStringLiteral("貸方合計: ¥0"), bar);
    orvane::theme::apply(kasi_total_, orvane::theme::Role::CreditTotal);
    // Starts without text and stays blank outside the aggregate list; show_listing fills it in.
    balance_ = new QLabel(bar);
    orvane::theme::apply(balance_, orvane::theme::Role::BalanceText);
    h->addWidget(kari_total_);
    h->addWidget(kasi_total_);
    h->addWidget(balance_);
    h->addStretch(1);
}

// ---------------------------------------------------------------------------
// Loading

void UnconvListView::reload() { JournalLoad::run(db_path_, {this}); }

unsigned UnconvListView::journal_parts() const {
    // Names the one result of a read this view needs in its current mode. Part and fill both ask
    // here, so they agree on what the read must contain.
    if (mode_ == _MODE_UNCONV_SINGLE) return JournalRead::Single;
    if (mode_ == _MODE_UNCONV_COMPOUND) return JournalRead::Entries;
    return JournalRead::Trash;
}

// A new part for each load, so that the mode, sort and collapsed groups are those in force when
// that load starts.
std::unique_ptr<JournalPart> UnconvListView::journal_part() { return std::make_unique<Part>(this); }

void UnconvListView::fill(JournalRead& read) {
    // A read made for other parts, for example before the trash was opened here, holds nothing
    // this view can show. It then starts a load of its own.
    if (!read.has(journal_parts())) return reload();
    Part part(this);
    // The same steps as in a load, but run one after the other on the calling thread, so the lines
    // are in place on return.
    part.prepare(read);
    part.show();
}

bool UnconvListView::showing_trash() const { return mode_ == _MODE_TRASH; }

void UnconvListView::show_trash(bool on) {
    // Lets the button's signal and calls from code both come here without a second load.
    if (on == showing_trash()) return;
    mode_ = on ? _MODE_TRASH : base_mode_;
    {
        // When the change comes from code, the button has to follow it without sending its own
        // toggled signal back to this method.
        const QSignalBlocker block(trash_toggle_);
        trash_toggle_->setChecked(on);
    }
    trash_toggle_->setText(on ? QStringLiteral("ゴミ箱を閉じる") : QStringLiteral("ゴミ箱を表示"));
    for (QPushButton* b : line_actions_) b->setEnabled(!on);
    // The groups keep their order: a sort chosen in the trash ends with it.
    if (mode_ == _MODE_UNCONV_COMPOUND) _sort_col = -1;
    reload();
}

void UnconvListView::finish_action() {
    // Called after a successful write, so that the list and its change counts are read again
    // before the next action on these lines.
    reload();
    emit lines_changed();
}

void UnconvListView::_build_compound_rows(const QList<EntryLine>& lines, QList<UnconvRecord>& out) {
    // Ascending import record, then descending id (-1 before -2: sheet order).
    std::map<std::pair<qint64, qint64>, QList<const EntryLine*>> groups;
    // The rule id is negated to get the wanted order from the map's ascending keys: -1 and -2
    // become 1 and 2. It is turned back when the header is filled in. The groups hold pointers
    // into lines, which therefore must not change during this call.
    for (const EntryLine& e : lines) groups[{e.line.rawdata_hist_id, -e.line.compound_rule_id}] << &e;

    for (const auto& [key, members] : groups) {
        const UnconvRecord* credit = nullptr;
        QList<const EntryLine*> debits;
        for (const EntryLine* e : members) {
            // Line number 0 is the entry's credit line, and the first one found is used. It is
            // taken whatever its status, while trashed debit lines are left out of both the
            // listing and the total.
            if (e->line_no == 0) {
                if (!credit) credit = &e->line;
            } else if (e->line.status != QLatin1String(STATUS_TRASH)) {
                debits << e;
            }
        }
        // An entry whose debit lines are all in the trash does not appear, even if its credit line
        // remains.
        if (debits.isEmpty()) continue;
        std::stable_sort(debits.begin(), debits.end(),
                         [](const EntryLine* a, const EntryLine* b) { return a->line_no < b->line_no; });

        int n_unconv = 0, n_ok = 0;
        double total = 0;
        for (const EntryLine* d : debits) {
            const QString& s = d->line.status;
            if (s == QLatin1String(STATUS_UNCONV)) ++n_unconv;
            else if (s == QLatin1String(STATUS_OK)) ++n_ok;
            // A line without an amount adds nothing but is still listed and counted.
            if (d->line.kingaku) total += *d->line.kingaku;
        }
        const int n_debit = int(debits.size());
        QString text;
        // Three forms: only unconverted lines, only confirmed ones, or a mix with all three
        // numbers. Two unconverted and one confirmed line give 3, 2 and 1. A group in which
        // neither count is above zero also takes the mixed form.
        if (n_unconv > 0 && n_ok == 0)
            text = QStringLiteral("集計複合仕訳  未変換 %1件 残り").arg(n_unconv);
        else if (n_ok > 0 && n_unconv == 0)
            text = QStringLiteral("集計複合仕訳  確定済 %1件").arg(n_ok);
        else
            text = QStringLiteral("集計複合仕訳 %1件  未変換%2件 / 確定%3件").arg(n_debit).arg(n_unconv).arg(n_ok);

        // A group is created by appending to it, so it has at least one member. Without a credit
        // line, the blank record leaves the credit account empty, and the id, count and date come
        // from this first member.
        const UnconvRecord& first = members.first()->line;
        const UnconvRecord credit_rec = credit ? *credit : UnconvRecord{};
        UnconvRecord h;
        // The id and the change count must come from the same line, because loaded_of pairs them
        // when the header's lines are written.
        h.id = credit ? credit_rec.id : first.id;
        h.change_count = credit ? credit_rec.change_count : first.change_count;
        h.shi_date = credit ? credit_rec.shi_date : first.shi_date;
        // The sum of the listed debit lines, not the amount stored in the credit line.
        // _sync_credit_kingaku stores the same kind of sum, trashed lines excluded.
        h.kingaku = total;
        // Text made for display; it is not stored, and header cells cannot be edited.
        h.tekiyo = text;
        h.tekiyo2 = QStringLiteral("貸方: ") + credit_rec.kasi_kanjo_name;
        if (!credit_rec.kasi_hojo_name.isEmpty())
            h.tekiyo2 += QStringLiteral("（") + credit_rec.kasi_hojo_name + QStringLiteral("）");
        h.kasi_kanjo_name = credit_rec.kasi_kanjo_name;
        h.kasi_hojo_name = credit_rec.kasi_hojo_name;
        h.kari_zei_kubun = QStringLiteral("対象外");
        h.status = QString::fromLatin1(n_unconv > 0 ? STATUS_UNCONV : STATUS_OK);
        h.source_sheet = first.source_sheet;
        h.is_compound_header = true;
        h.rawdata_hist_id = key.first;
        h.compound_rule_id = -key.second;
        // Key for remembering collapsed groups. It depends on neither a grid position nor a line
        // id, so a group stays collapsed over a reload.
        h.hist_id = {key.first, h.source_sheet};
        // all_ids holds the credit line and the listed debit lines, group_ids the debit lines
        // alone. Trashed lines are in neither, so actions on whole entries read the remaining ids
        // from the database.
        if (credit) h.all_ids << credit_rec.id;
        for (const EntryLine* d : debits) {
            h.all_ids << d->line.id;
            h.group_ids << d->line.id;
        }
        out << h;

        int line_i = 0;
        for (const EntryLine* d : debits) {
            UnconvRecord r = d->line;
            r.is_compound_debit = true;
            r.line_label = QStringLiteral("明細%1/%2  ").arg(++line_i).arg(n_debit);
            // The lines carry the header's ids and keys, so code that has just one line can still
            // find the rest of its entry.
            r.all_ids = h.all_ids;
            r.group_ids = h.group_ids;
            r.rawdata_hist_id = h.rawdata_hist_id;
            r.compound_rule_id = h.compound_rule_id;
            r.hist_id = h.hist_id;
            out << std::move(r);
        }
    }
}

QList<UnconvRecord> UnconvListView::_filtered_rows() const {
    // Copies in grid order, headers included; lines hidden in a collapsed group are left out.
    QList<UnconvRecord> out;
    out.reserve(displayed_.size());
    for (int i : displayed_) out << _rows[i];
    return out;
}

void UnconvListView::_render_grid() {
    Listing l;
    // Redraws from the records in memory, without a read. _rows is empty from here until
    // show_listing puts it back, so nothing in between may look at it. tax_names stays unset,
    // which leaves the width of the tax column alone.
    l.rows = std::move(_rows);
    l.displayed = displayed_of(l.rows, _collapsed_groups);
    draw(l, _collapsed_groups);
    show_listing(std::move(l));
}

namespace {

// The current line's "▶ n" is bold: the row-number column is made wide
// enough for the largest number listed.
void fit_marker_column(QTableView* grid, const QFont& bold, qsizetype rows) {
    // Makes sure the style has been applied, since it may change the font measured next.
    grid->ensurePolished();
    const QFontMetrics fm(bold.resolve(grid->font()));
    // Zeros stand in for the digits of the largest number: 1234 rows are measured as "0000". An
    // empty list is measured as one digit.
    const QString digits(QString::number(std::max<qsizetype>(rows, 1)).size(), QLatin1Char('0'));
    const int text = std::max(fm.horizontalAdvance(QStringLiteral("▶ ") + digits),
                              fm.horizontalAdvance(QStringLiteral("▼ ") + digits));
    const int margin = grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1;
    // With a text of 40 px and a margin of 3 this gives 40 + 12 + 6 + 2 = 60.
    const int need = text + 2 * 6 + 2 * margin + 2;  // the cells' 6 px padding each side
    // The column is only ever widened, so a shorter list does not undo a width the user has set.
    if (grid->columnWidth(0) < need) grid->horizontalHeader()->resizeSection(0, need);
}

}  // namespace

void UnconvListView::show_listing(Listing&& l) {
    if (l.tax_names) fit_names_column(grid_, 10, *l.tax_names);
    fit_marker_column(grid_, model_->bold(), l.displayed.size());
    orvane::BackgroundJob::release_elsewhere(std::move(_rows));
    // From here until reset_rows the model still holds the old grid rows while displayed_ already
    // means the new ones. Both are exchanged within this call, before control returns to the user.
    _rows = std::move(l.rows);
    displayed_ = std::move(l.displayed);
    QStringList labels;
    for (int c = 0; c < kColCount; ++c) {
        QString label = QString::fromUtf8(_COLS[c]);
        // The arrow marks the sorted column. With _sort_col at -1 no label gets one.
        if (c == _sort_col) label += _sort_asc ? QStringLiteral(" ▲") : QStringLiteral(" ▼");
        labels << label;
    }
    model_->set_headers(labels);
    grid_->setUpdatesEnabled(false);
    {
        const QSignalBlocker block(grid_);
        // The selection belongs to rows that are about to be replaced; kept by position, it would
        // point at other lines.
        grid_->clearSelection();
        model_->reset_rows(std::move(l.grid));
        // reset_rows has removed the marker. If the old number stayed here, selecting the same row
        // number again would look like no change, and the marker would not come back.
        _editing_row_idx = -1;
    }
    grid_->setUpdatesEnabled(true);

    // Grid rows, headers included and collapsed lines not, so the number can be lower than the
    // number of records held.
    const int total = int(displayed_.size());
    count_label_->setText(l.n_unconv > 0 ? QStringLiteral("%1 件  （未変換 %2 件）").arg(total).arg(l.n_unconv)
                                         : QStringLiteral("%1 件").arg(total));
    kari_total_->setText(QStringLiteral("借方合計: ¥") + whole_yen(l.kari));
    kasi_total_->setText(QStringLiteral("貸方合計: ¥") + whole_yen(l.kasi));
    // Single lines each hold one amount: deposits and withdrawals need not
    // agree, so only the groups' credit lines are checked against their lines.
    if (mode_ != _MODE_UNCONV_COMPOUND) {
        balance_->clear();
        return;
    }
    const double diff = l.kari - l.kasi;
    // Amounts are doubles, so they are compared with a tolerance of half a yen: 1000 and 1000.3
    // agree, 1000 and 1001 do not.
    if (std::fabs(diff) < 0.5) {
        balance_->setText(QStringLiteral("✅ 一致"));
        orvane::theme::apply(balance_, orvane::theme::Role::BalanceEven);
    } else {
        balance_->setText(QStringLiteral("⚠ 差額: ¥") + whole_yen(std::fabs(diff)));
        orvane::theme::apply(balance_, orvane::theme::Role::BalanceOff);
    }
}

void UnconvListView::_refresh_row_marker(int row) { model_->set_current(row); }

// ---------------------------------------------------------------------------
// Selection

QList<int> UnconvListView::_selected_indices() const {
    // By the selection's ranges, not its cells: Ctrl+A on a long list
    // selects a dozen cells per row.
    std::vector<char> chosen(size_t(displayed_.size()), 0);
    // Ranges may come in any order and may touch the same row more than once; a flag per row takes
    // care of both. The bounds keep the result valid as an index into displayed_.
    for (const QItemSelectionRange& range : grid_->selectionModel()->selection())
        for (int r = std::max(0, range.top()); r <= range.bottom() && r < displayed_.size(); ++r) chosen[size_t(r)] = 1;
    QList<int> out;
    // Ascending order, so first() in the callers is the topmost selected row, not the one clicked
    // last.
    for (int r = 0; r < int(chosen.size()); ++r)
        if (chosen[size_t(r)]) out << r;
    return out;
}

QList<qint64> UnconvListView::_selected_ids() const {
    QList<qint64> ids;
    for (int row : _selected_indices()) {
        const UnconvRecord& r = _rows[displayed_[row]];
        // A header stands for its credit line and all its listed lines, also while they are
        // collapsed. Lines selected along with it are reported once.
        if (r.is_compound_header) ids << r.all_ids;
        else ids << r.id;
    }
    return unique_ids(ids);
}

void UnconvListView::_on_row_selected() {
    const QList<int> sel = _selected_indices();
    // The topmost selected row counts as the current one and gets the marker; the comparison
    // avoids a repaint when the selection merely grows below it.
    const int now = sel.isEmpty() ? -1 : sel.first();
    if (now != _editing_row_idx) {
        _editing_row_idx = now;
        _refresh_row_marker(now);
    }
    // Clearing the selection leaves edit_ as it was; it is filled again with the next selection.
    if (sel.isEmpty()) return;
    const UnconvRecord& r = _rows[displayed_[sel.first()]];
    if (r.is_compound_header) {
        // An entry has many debit accounts, so the debit side stays empty and only the credit
        // account is taken over.
        edit_ = {QString(), QString(), r.kasi_kanjo_name.trimmed(), r.kasi_hojo_name.trimmed(),
                 QStringLiteral("対象外"), r.tekiyo.trimmed(), r.tekiyo2.trimmed()};
        return;
    }
    // A stored tax outside the list is kept as it stands.
    edit_ = {r.kari_kanjo_name.trimmed(), r.kari_hojo_name.trimmed(), r.kasi_kanjo_name.trimmed(),
             r.kasi_hojo_name.trimmed(),  r.zei(),                    r.tekiyo.trimmed(),
             r.tekiyo2.trimmed()};
}

// ---------------------------------------------------------------------------
// Grid actions

void UnconvListView::_on_cell_clicked(int row, int col) {
    // Only the number cell of a header opens and closes its group; a click in another cell just
    // selects.
    if (col != 0 || row < 0 || row >= displayed_.size()) return;
    const UnconvRecord& r = _rows[displayed_[row]];
    if (!r.is_compound_header) return;
    // A copy, since _render_grid moves the records that r refers to.
    const auto key = r.hist_id;
    if (_collapsed_groups.contains(key)) _collapsed_groups.remove(key);
    else _collapsed_groups.insert(key);
    _editing_row_idx = -1;
    _render_grid();
}

bool UnconvListView::_on_inline_commit(int row, int col, const QString& text) {
    // Called by the model's setData after the new text is on show. The result says whether it was
    // stored, and on false the model marks the cell as refused.
    if (col < 1 || col > 10 || row < 0 || row >= displayed_.size()) return false;
    // Position in _rows, which differs from the grid row as soon as a group above is collapsed.
    const int at = displayed_[row];
    if (_rows[at].is_compound_header || _rows[at].id <= 0) return false;
    const qint64 id = _rows[at].id;
    const QString field = field_of_col().value(col);
    // A side that had no account takes the tax of the account set there.
    const bool side_was_empty = (col == 6 && _rows[at].kari_kanjo_name.trimmed().isEmpty()) ||
                                (col == 8 && _rows[at].kasi_kanjo_name.trimmed().isEmpty());
    // One voucher has one date: a date typed on a line of an aggregate entry
    // goes to every line of that entry, so the writer never splits it.
    std::optional<CompoundHint> hint;
    // Negative rule ids belong to aggregate entries. The hint names the entry by its rule id and
    // import record, so the write can reach its other lines.
    const bool in_group = _rows[at].is_compound_debit && _rows[at].compound_rule_id < 0;
    if (in_group) hint = CompoundHint{_rows[at].compound_rule_id, _rows[at].rawdata_hist_id, std::nullopt};
    // The tax cell is the counterpart side's: the statement's own side keeps its own.
    const QString target =
        col == 10 && _rows[at].zei_on_kasi() ? QStringLiteral("kasi_zei_kubun") : field;
    CommitEffects effects;
    // Refused for an export elsewhere: the grid shows the stored values
    // again; for a line changed elsewhere since it was listed, the list is read anew.
    const auto refused = [this] { QTimer::singleShot(0, this, [this] { _render_grid(); }); };
    // The redraw and the reload are put off to the event loop because this runs inside setData:
    // resetting the model now would invalidate the index still in use there. The change count read
    // with the line lets the write recognize that it was changed elsewhere.
    if (!commit_cell_or_tell(this, db_path_, id, target, text, hint, refused, &effects, _rows[at].change_count)) {
        if (effects.stale) QTimer::singleShot(0, this, [this] { reload(); });
        return false;
    }

    // Stays valid to the end of this method, as the calls that replace _rows have been deferred.
    // From here on, the record and the shown cells are brought in line with what was stored.
    UnconvRecord& r = _rows[at];
    // Without this the next edit of the same line would send the old count and be taken for a
    // conflicting change.
    r.change_count = effects.change_count;
    // The entry's other lines that took the date counted one change each.
    for (UnconvRecord& o : _rows)
        if (&o != &r && effects.carried.contains(o.id)) ++o.change_count;
    // An account changed away from its sub-account's account leaves it.
    if (effects.hojo) {
        // Column 6 is the debit account and 8 the credit account; the sub-account stands one
        // column to the right in both cases.
        QString& hojo = col == 6 ? r.kari_hojo_name : r.kasi_hojo_name;
        if (*effects.hojo != hojo) {
            hojo = *effects.hojo;
            model_->set_text(row, col + 1, hojo);  // shown only; stored with the account
        }
    }
    if (field == QLatin1String("kingaku")) {
        r.kingaku = parse_amount_text(text);
    } else if (field == QLatin1String("shi_date")) {
        // The record takes the normalized date with slashes, not the text as typed.
        const QString date = orvane::normalize_date(text, QStringLiteral("/"));
        if (in_group) {
            const qint64 hist = r.rawdata_hist_id, rule = r.compound_rule_id;
            for (int i = 0; i < _rows.size(); ++i) {
                UnconvRecord& o = _rows[i];
                if (o.rawdata_hist_id != hist || o.compound_rule_id != rule) continue;
                // Single lines that happen to have the same two ids are not part of the entry and
                // keep their date.
                if (!o.is_compound_header && !o.is_compound_debit) continue;
                o.shi_date = date;
                if (o.is_compound_debit) {
                    // Hidden lines of a collapsed group have no grid row, so indexOf gives -1 and
                    // only the record changes. Headers are passed over because their date cell is
                    // blank.
                    const int shown = int(displayed_.indexOf(i));
                    if (shown >= 0) model_->set_text(shown, 1, orvane::text::cut(date, 10));
                }
            }
        }
        _rows[at].shi_date = date;
    } else if (field == QLatin1String("tekiyo")) {
        r.tekiyo = text;
    } else if (field == QLatin1String("tekiyo2")) {
        r.tekiyo2 = text;
    } else if (field == QLatin1String("kari_kanjo_name")) {
        r.kari_kanjo_name = text;
    } else if (field == QLatin1String("kari_hojo_name")) {
        r.kari_hojo_name = text;
    } else if (field == QLatin1String("kasi_kanjo_name")) {
        r.kasi_kanjo_name = text;
    } else if (field == QLatin1String("kasi_hojo_name")) {
        r.kasi_hojo_name = text;
    } else if (field == QLatin1String("kari_zei_kubun")) {
        (r.zei_on_kasi() ? r.kasi_zei_kubun : r.kari_zei_kubun) = text;
    }

    if (col == 6 || col == 8) {
        // The statement's own account entered on one side makes the other the counterpart.
        if (!r.is_compound_debit)
            if (const int side = statement_side(r.kari_kanjo_name, r.kasi_kanjo_name, r.own_accounts))
                r.statement_side = side;
        // Changing an account can move the counterpart to the other side, and the tax cell must
        // then show that side's tax.
        model_->set_text(row, 10, r.zei());  // shown only; no second commit
        // The account's default tax, when it is the counterpart's account.
        const bool counterpart = (col == 8) == r.zei_on_kasi();
        const QString shown = r.zei();
        if (side_was_empty && !text.trimmed().isEmpty()) {
            // As for a new line: whatever tax the empty side held, the
            // account's own default.
            const QString zei = account_default_zei(db_path_, text.trimmed());
            // Follows the edited side, even if the tax cell is showing the other one. That is why
            // the cell is filled from zei() again below rather than from the new default.
            QString& side_zei = col == 6 ? r.kari_zei_kubun : r.kasi_zei_kubun;
            const QString side = col == 6 ? QStringLiteral("kari_zei_kubun") : QStringLiteral("kasi_zei_kubun");
            // A second write to the same line, so it must pass the count returned by the first. If
            // the account write moved it from 5 to 6, sending 5 here would be refused as a stale
            // edit. An unchanged tax is not written at all.
            CommitEffects tax;
            if (zei != side_zei &&
                commit_cell_or_tell(this, db_path_, id, side, zei, std::nullopt, refused, &tax, r.change_count)) {
                r.change_count = tax.change_count;
                side_zei = zei;
            }
            model_->set_text(row, 10, r.zei());
        } else if (counterpart && !text.trimmed().isEmpty() && (shown.isEmpty() || shown == QStringLiteral("対象外"))) {
            // Here the side already had an account. A default is filled in only where the tax is
            // empty or 対象外, so another tax already chosen survives a change of account.
            const QString zei = default_zei_for_kanjo(db_path_, text.trimmed());
            const QString side = r.zei_on_kasi() ? QStringLiteral("kasi_zei_kubun") : QStringLiteral("kari_zei_kubun");
            CommitEffects tax;
            if (zei != shown &&
                commit_cell_or_tell(this, db_path_, id, side, zei, std::nullopt, refused, &tax, r.change_count)) {
                r.change_count = tax.change_count;
                (r.zei_on_kasi() ? r.kasi_zei_kubun : r.kari_zei_kubun) = zei;
                model_->set_text(row, 10, zei);
            }
        }
    }

    // edit_ is a copy of the topmost selected line. If it were not refreshed, the edit dialog
    // would show, and then store, the values from before this edit.
    const QList<int> sel = _selected_indices();
    if (!sel.isEmpty() && sel.first() == row) _on_row_selected();
    return true;
}

void UnconvListView::_on_header_clicked(int col) {
    if (mode_ == _MODE_UNCONV_COMPOUND) return;  // groups keep their order
    if (!sortable_cols().contains(col)) return;
    // A second click on the same column turns the direction; a new column starts ascending.
    if (col == _sort_col) {
        _sort_asc = !_sort_asc;
    } else {
        _sort_col = col;
        _sort_asc = true;
    }
    _apply_sort();
}

void UnconvListView::_apply_sort() {
    // Sorts the records already in their present order, so rows with equal keys keep the previous
    // sort. A reload applies the last column alone. Positions change, hence the full redraw
    // afterwards.
    sort_records(_rows, _sort_col, _sort_asc);
    _render_grid();
}

QMenu* UnconvListView::_build_context_menu() {
    // Counts database lines, not grid rows: one header with three listed lines and a credit line
    // counts as 4. With nothing selected there is no menu, and the caller has to expect null.
    const int n = int(_selected_ids().size());
    if (n == 0) return nullptr;
    auto label = [n](const QString& one, const QString& many) { return n > 1 ? many.arg(n) : one; };
    auto* menu = new QMenu(this);
    if (!showing_trash()) {  // trashed lines are given back or deleted, nothing else
        connect(menu->addAction(label(QStringLiteral("変換確定"), QStringLiteral("変換確定（%1 件）"))),
                &QAction::triggered, this, &UnconvListView::_on_confirm);
        connect(menu->addAction(label(QStringLiteral("科目を設定して変換確定"),
                                      QStringLiteral("科目を設定して一括変換確定（%1 件）"))),
                &QAction::triggered, this, &UnconvListView::_on_apply_edit);
        menu->addSeparator();
        connect(menu->addAction(label(QStringLiteral("ゴミ箱へ移動"), QStringLiteral("ゴミ箱へ移動（%1 件）"))),
                &QAction::triggered, this, &UnconvListView::_on_to_trash);
    }
    if (showing_trash())  // only lines in the trash are given back
        connect(menu->addAction(label(QStringLiteral("ゴミ箱から戻す"), QStringLiteral("ゴミ箱から戻す（%1 件）"))),
                &QAction::triggered, this, &UnconvListView::_on_restore);
    menu->addSeparator();
    // The selection is read when the action is triggered. The headers go along separately because
    // their ids cover only the listed lines, and _delete_permanent needs the headers to find the
    // rest.
    connect(menu->addAction(QStringLiteral("完全削除（元に戻せません）")), &QAction::triggered, this, [this] {
        QList<UnconvRecord> headers;
        for (int row : _selected_indices())
            if (_rows[displayed_[row]].is_compound_header) headers << _rows[displayed_[row]];
        _delete_permanent(_selected_ids(), headers);
    });
    return menu;
}

void UnconvListView::_on_context_menu(const QPoint& pos) {
    QMenu* menu = _build_context_menu();
    if (!menu) return;
    // exec returns after a choice was made or the menu was closed, so the menu is released
    // afterwards.
    menu->exec(grid_->viewport()->mapToGlobal(pos));
    menu->deleteLater();
}

// ---------------------------------------------------------------------------
// Status and storage

void UnconvListView::_sync_credit_kingaku(Database& db, const QList<qint64>& ids) {
    // Keeps an entry's credit line equal to the sum of its debit lines outside the trash. With
    // lines of 600 and 400, trashing the second sets the credit amount to 600. It has to run after
    // the status change and in the same write.
    QList<QPair<qint64, qint64>> pairs;
    QSet<QPair<qint64, qint64>> seen;
    for_chunks(unique_ids(ids), [&](const QString& ph, const QVariantList& params) {
        for (const QVariantMap& m :
             db.query(QStringLiteral("SELECT DISTINCT rawdata_hist_id, compound_rule_id FROM conv_shiwake"
                                     " WHERE id IN (%1) AND compound_rule_id < 0")
                          .arg(ph),
                      params)) {
            const QPair<qint64, qint64> p{m.value("rawdata_hist_id").toLongLong(),
                                          m.value("compound_rule_id").toLongLong()};
            // DISTINCT works within one chunk only; an entry whose lines fall into two chunks
            // would otherwise be summed and counted as changed twice.
            if (!seen.contains(p)) {
                seen.insert(p);
                pairs << p;
            }
        }
    });
    const QString now = now_text();
    for (const auto& [hist, rule] : pairs) {
        // The outer COALESCE gives 0 when no debit line is left. The inner one keeps lines with a
        // NULL status in the sum, as NULL != ? is not true in SQL and would drop them.
        const double total =
            db.scalar(QStringLiteral("SELECT COALESCE(SUM(kingaku), 0) FROM conv_shiwake"
                                     " WHERE rawdata_hist_id = ? AND compound_rule_id = ?"
                                     " AND compound_line_no != 0 AND COALESCE(status, '') != ?"),
                      {hist, rule, QString::fromLatin1(STATUS_TRASH)})
                .toDouble();
        // The credit line's change count rises as well, so a view that listed it earlier can tell
        // that its copy is old.
        db.execute(QStringLiteral("UPDATE conv_shiwake SET kingaku = ?, updated_at = ?, %1"
                                  " WHERE rawdata_hist_id = ? AND compound_rule_id = ? AND compound_line_no = 0")
                       .arg(QLatin1String(orvane::change_count::BUMP)),
                   {total, now, hist, rule});
    }
}

QList<orvane::change_count::Loaded> UnconvListView::loaded_of(const QList<qint64>& ids) const {
    // An id can occur twice in _rows, when a header without a credit line shares it with a debit
    // line; both have the same count and the first is kept. Ids that are not listed are left out,
    // since no count was read for them.
    QHash<qint64, qint64> counts;
    for (const UnconvRecord& r : _rows)
        if (!counts.contains(r.id)) counts.insert(r.id, r.change_count);
    QList<orvane::change_count::Loaded> out;
    for (qint64 id : unique_ids(ids))
        if (counts.contains(id)) out.append({id, counts.value(id)});
    return out;
}

void UnconvListView::_stale(const QString& text) {
    // The reload comes before the message, so the new values are already asked for when the user
    // reads it.
    reload();
    orvane::prompts().warning(this, QString::fromUtf8(orvane::change_count::STALE_TITLE), text);
}

bool UnconvListView::_set_status(const QList<qint64>& given, const QString& status,
                                 const QList<orvane::change_count::Loaded>& loaded, const IdsOf& ids_of) {
    // Nothing to do counts as success, and the caller goes on as after a write.
    if (given.isEmpty()) return true;
    const QString path = db_path_;
    try {
        return write_lines(this, given.size(), QStringLiteral("仕訳を更新しています…"), [&](orvane::TaskControl& c) {
            // The connection is opened inside the task, so it belongs to the code that does the
            // write and closes when that ends.
            Database con = Database::open(path, OpenMode::ReadWrite);
            orvane::change_count::screen_write(
                con, "conv_shiwake", orvane::export_kind::PACKAGE, loaded, [&](Database& db) {
                // ids_of lets a caller choose the lines from what the database holds at the time
                // of the write. Without it the given ids are used as they are.
                const QList<qint64> ids = ids_of ? ids_of(db, c) : given;
                const QString now = now_text();
                for_id_chunks(ids, c, [&](const QString& ph, const QVariantList& params) {
                    db.execute(QStringLiteral("UPDATE conv_shiwake SET status = ?, updated_at = ?, %1 WHERE id IN (%2)")
                                   .arg(QLatin1String(orvane::change_count::BUMP), ph),
                               QVariantList{status, now} + params);
                });
                // After the status update, because the sum depends on which lines are now in the
                // trash.
                _sync_credit_kingaku(db, ids);
                before_commit(c);
            });
        });
    } catch (const orvane::StaleEdit& e) {
        // A line no longer matches the count it was listed with: the user is told and the list is
        // read again. Other errors leave the list as it is.
        _stale(e.text);
        return false;
    } catch (const std::exception& e) {
        if (!orvane::show_if_refused(this, e)) orvane::prompts().warning(this, QStringLiteral("DB エラー"), db_error_text(e));
        return false;
    }
}

// Every line of the given aggregate entries, whatever their status.
QList<qint64> UnconvListView::entry_line_ids(Database& db, const QList<UnconvRecord>& headers) const {
    // The credit line comes first, as its line number is 0. A header's all_ids would not do here,
    // because trashed lines are missing from it.
    QList<qint64> ids;
    for (const UnconvRecord& h : headers) {
        auto st = db.prepare(QStringLiteral("SELECT id FROM conv_shiwake WHERE rawdata_hist_id = ?"
                                            " AND compound_rule_id = ? ORDER BY compound_line_no, id"));
        st.bind(1, h.rawdata_hist_id).bind(2, h.compound_rule_id);
        while (st.step()) ids << st.integer("id");
    }
    return ids;
}

bool UnconvListView::_add_entry_lines(QList<qint64>& ids, const QList<UnconvRecord>& headers) {
    // Without a header there is no entry to complete, so the database is not opened. On an error
    // ids stays as it was and false tells the caller to stop before writing.
    if (headers.isEmpty()) return true;
    try {
        Database db = Database::open(db_path_, OpenMode::ReadOnly);
        ids = unique_ids(ids + entry_line_ids(db, headers));
        return true;
    } catch (const std::exception& e) {
        if (!orvane::show_if_refused(this, e)) orvane::prompts().warning(this, QStringLiteral("DB エラー"), db_error_text(e));
        return false;
    }
}

void UnconvListView::_on_to_trash() {
    QList<qint64> ids = _selected_ids();
    if (!rows_chosen(this, !ids.isEmpty(), QStringLiteral("ゴミ箱へ"))) return;
    // Counts exist only for lines on the list. Those added below from the database go into the
    // write without one.
    const QList<orvane::change_count::Loaded> loaded = loaded_of(ids);
    QList<UnconvRecord> headers;
    for (int row : _selected_indices())
        if (_rows[displayed_[row]].is_compound_header) headers << _rows[displayed_[row]];
    // A trashed header takes its whole entry along, "ok" debit lines included,
    // so that no confirmed line is left behind without its credit line.
    if (!_add_entry_lines(ids, headers)) return;
    if (!_set_status(ids, QString::fromLatin1(STATUS_TRASH), loaded)) return;
    finish_action();
}

void UnconvListView::_on_restore() {
    const QList<qint64> ids = _selected_ids();
    if (!rows_chosen(this, !ids.isEmpty(), QStringLiteral("ゴミ箱から戻す"))) return;
    // Which of them are in the trash is read in the write itself.
    const auto trashed_of = [ids](Database& db, orvane::TaskControl& c) {
        QList<qint64> trashed;
        const QString trash = QString::fromLatin1(STATUS_TRASH);
        QList<QPair<qint64, qint64>> entries;
        QSet<QPair<qint64, qint64>> seen;
        for_id_chunks(ids, c, [&](const QString& ph, const QVariantList& params) {
            auto st = db.prepare(QStringLiteral("SELECT id, rawdata_hist_id, compound_rule_id FROM conv_shiwake"
                                                " WHERE id IN (%1) AND status = ?")
                                     .arg(ph));
            st.bind_all(params + QVariantList{trash});
            while (st.step()) {
                trashed << st.integer(0);
                const QPair<qint64, qint64> e{st.integer(1), st.integer(2)};
                // Rule ids below zero mark aggregate entries; each entry is noted once, however
                // many of its lines were selected.
                if (e.second < 0 && !seen.contains(e)) {
                    seen.insert(e);
                    entries << e;
                }
            }
        });
        // A line of an aggregate entry comes back with the entry's credit line:
        // without it the entry could never be written.
        auto credit = db.prepare(QStringLiteral("SELECT id FROM conv_shiwake WHERE rawdata_hist_id = ?"
                                                " AND compound_rule_id = ? AND compound_line_no = 0 AND status = ?"));
        for (const auto& [hist, rule] : entries) {
            // Only a credit line that is itself in the trash is added. The reset below frees the
            // statement for the next entry's values.
            credit.bind_all({hist, rule, trash});
            while (credit.step()) trashed << credit.integer(0);
            credit.reset();
        }
        // The credit line may have been selected along with the others and would then be in the
        // list twice.
        return unique_ids(trashed);
    };
    if (!_set_status(ids, QString::fromLatin1(STATUS_UNCONV), loaded_of(ids), trashed_of)) return;
    finish_action();
}

bool UnconvListView::_delete_ids(const QList<qint64>& ids, const QList<orvane::change_count::Loaded>& loaded) {
    const QString path = db_path_;
    try {
        return write_lines(this, ids.size(), QStringLiteral("仕訳を削除しています…"), [&](orvane::TaskControl& c) {
            Database con = Database::open(path, OpenMode::ReadWrite);
            orvane::change_count::screen_write(
                con, "conv_shiwake", orvane::export_kind::PACKAGE, loaded, [&](Database& db) {
                // Both steps belong to one screen_write, so the duplicate keys and the rows are
                // dealt with together.
                delete_ids(db, ids, c);
                before_commit(c);
            });
        });
    } catch (const orvane::StaleEdit& e) {
        _stale(e.text);
    } catch (const std::exception& e) {
        if (!orvane::show_if_refused(this, e)) orvane::prompts().warning(this, QStringLiteral("DB エラー"), db_error_text(e));
    }
    return false;
}

void UnconvListView::_delete_permanent(const QList<qint64>& given, const QList<UnconvRecord>& headers) {
    QList<qint64> ids = unique_ids(given);
    // Taken before the entries are completed, for the lines the user could see.
    const QList<orvane::change_count::Loaded> loaded = loaded_of(ids);
    // As with the trash: a deleted header leaves no line of its entry behind.
    if (!_add_entry_lines(ids, headers)) return;
    if (ids.isEmpty()) return;
    // Asked after the entries are completed, so the number includes lines that are not on the
    // list, such as trashed lines of a deleted entry.
    if (!orvane::prompts().question(
            this, QStringLiteral("完全削除確認"),
            QStringLiteral("%1 件を完全に削除しますか？（この操作は元に戻せません）").arg(ids.size())))
        return;
    if (!_delete_ids(ids, loaded)) return;
    finish_action();
}

void UnconvListView::_on_delete_all() {
    if (_rows.isEmpty()) {
        orvane::prompts().information(this, QStringLiteral("削除"), QStringLiteral("削除するデータがありません。"));
        return;
    }
    // Built from _rows rather than the displayed rows, so lines hidden in collapsed groups are
    // deleted too. Debit lines come in twice, through their header and on their own, until
    // unique_ids thins the list.
    QList<qint64> ids;
    QList<UnconvRecord> headers;
    for (const UnconvRecord& r : _rows) {
        if (r.is_compound_header) {
            ids << r.all_ids;
            headers << r;
        } else {
            ids << r.id;
        }
    }
    const QList<orvane::change_count::Loaded> loaded = loaded_of(ids);
    try {
        // Every line of each listed entry goes, so no confirmed debit line is
        // left without its credit line.
        if (!headers.isEmpty()) {
            Database db = Database::open(db_path_, OpenMode::ReadOnly);
            ids << entry_line_ids(db, headers);
        }
        // Before the question, so that the number shown is the number of lines deleted.
        ids = unique_ids(ids);
    } catch (const std::exception& e) {
        if (!orvane::show_if_refused(this, e)) orvane::prompts().warning(this, QStringLiteral("DB エラー"), db_error_text(e));
        return;
    }
    if (!orvane::prompts().question(this, QStringLiteral("全件削除の確認"),
                                    QStringLiteral("表示中の %1 件を完全に削除します。\n\n"
                                                   "この操作は元に戻せません。よろしいですか？")
                                        .arg(ids.size()),
                                    false))
        return;
    if (!_delete_ids(ids, loaded)) return;
    finish_action();
}

// ---------------------------------------------------------------------------
// Confirmation and edit application

void UnconvListView::_on_confirm() {
    // Everything is resolved before storing: each emission reloads this view.
    QList<qint64> group_ids;
    // Copies, because the signals and finish_action below can replace _rows while these records
    // are still needed for rule registration.
    QList<UnconvRecord> lines;
    for (int row : _selected_indices()) {
        const UnconvRecord& r = _rows[displayed_[row]];
        if (r.is_compound_header) group_ids << r.all_ids;
        else lines << r;
    }
    if (!rows_chosen(this, !group_ids.isEmpty() || !lines.isEmpty(), QStringLiteral("変換確定"))) return;
    // Two groups of lines result, stored in two writes: whole entries first, then lines selected
    // on their own.
    group_ids = unique_ids(group_ids);
    // A line of a selected group is confirmed, and signalled, with its group.
    const QSet<qint64> in_groups(group_ids.cbegin(), group_ids.cend());
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](const UnconvRecord& r) { return in_groups.contains(r.id); }),
                lines.end());
    // A line without an account on a side it needs is never written: the user says so first.
    int unset = 0;
    // An aggregate debit line needs only its debit account, as the credit account stands in the
    // entry's credit line. Any other line needs both.
    for (const UnconvRecord& r : lines)
        if (r.kari_kanjo_name.trimmed().isEmpty() || (!r.is_compound_debit && r.kasi_kanjo_name.trimmed().isEmpty()))
            ++unset;
    for (const UnconvRecord& r : std::as_const(_rows))
        if (r.is_compound_debit && in_groups.contains(r.id) && r.kari_kanjo_name.trimmed().isEmpty()) ++unset;
    if (unset > 0 &&
        !orvane::prompts().question(this, QStringLiteral("変換確定"),
                                    QStringLiteral("科目が未設定の行が %1 件あります。\n"
                                                   "科目を設定するまで、その行は弥生CSVに書き出されません。\n"
                                                   "このまま変換確定しますか？")
                                        .arg(unset)))
        return;
    const QString ok = QString::fromLatin1(STATUS_OK);

    if (!group_ids.isEmpty()) {
        // If this write fails, nothing has been confirmed and the single lines are not tried.
        if (!_set_status(group_ids, ok, loaded_of(group_ids))) return;
        for (qint64 id : group_ids) emit shiwake_confirmed(int(id));
    }
    if (lines.isEmpty()) {
        finish_action();
        return;
    }
    QList<qint64> line_ids;
    QList<orvane::change_count::Loaded> line_loaded;
    for (const UnconvRecord& r : lines) {
        line_ids << r.id;
        // The count is taken from the copy made at the start. Reading _rows here could pick up a
        // count newer than the values the user confirmed.
        line_loaded.append({r.id, r.change_count});
    }
    if (!_set_status(line_ids, ok, line_loaded)) {
        if (!group_ids.isEmpty()) finish_action();  // the groups stay confirmed
        return;
    }
    // Sent only after the whole write succeeded, so listeners do not hear of lines that were not
    // stored.
    for (qint64 id : line_ids) emit shiwake_confirmed(int(id));
    finish_action();
    _ask_rule_register_multi(lines);
}

void UnconvListView::_on_apply_edit() {
    const QList<int> sel = _selected_indices();
    if (sel.isEmpty()) return;
    QList<UnconvRecord> recs;
    for (int row : sel) {
        // One header in the selection is enough: an entry has no single set of accounts to fill
        // in, so the whole selection is confirmed as it stands.
        if (_rows[displayed_[row]].is_compound_header) {
            _on_confirm();
            return;
        }
        recs << _rows[displayed_[row]];
    }
    const int n = int(recs.size());
    // One line stores the values it shows (the edit values); several lines
    // take only what the user sets in the dialog, each keeping the rest.
    const EditValues ev = edit_;
    EditValues set;
    // 0 is cancelled, 1 stores and leaves the lines unconverted, 2 stores and confirms. set is
    // read further down only when several lines were chosen.
    const int choice = run_edit_dialog(recs.first(), n, &set);
    if (choice == 0) return;
    // An account the client's master lacks: nothing is stored.
    {
        const EditValues& typed = n == 1 ? ev : set;
        QString problem;
        // If the master cannot be read, problem stays empty and storing goes on; a database that
        // cannot be opened for writing is then reported by the write. Of two unknown accounts, the
        // debit one is named.
        try {
            Database con = Database::open(db_path_, OpenMode::ReadOnly);
            for (const QString& a : {typed.kari_kanjo, typed.kasi_kanjo})
                if (problem.isEmpty()) problem = orvane::account_problem(con, a);
        } catch (const std::exception&) {
        }
        if (!problem.isEmpty()) {
            orvane::prompts().warning(this, orvane::ACCOUNT_PROBLEM_TITLE, problem);
            return;
        }
    }
    // Saving without confirming sets unconverted explicitly, so a line that was ok before loses
    // that status.
    const QString status = QString::fromLatin1(choice == 2 ? STATUS_OK : STATUS_UNCONV);

    QList<qint64> ids;
    for (const UnconvRecord& r : recs) ids << r.id;
    // Records as they will be stored, for rule registration.
    QList<UnconvRecord> records = recs;
    // Only over the lines as the list shows them.
    QList<orvane::change_count::Loaded> loaded;
    for (const UnconvRecord& r : recs) loaded.append({r.id, r.change_count});
    const QString path = db_path_;
    try {
        const bool stored = write_lines(this, ids.size(), QStringLiteral("仕訳を更新しています…"),
                                        [&](orvane::TaskControl& c) {
        Database con = Database::open(path, OpenMode::ReadWrite);
        orvane::change_count::screen_write(
            con, "conv_shiwake", orvane::export_kind::PACKAGE, loaded, [&](Database& db) {
            // Debit lines of aggregate entries, as the database has them now. For these the two
            // description texts are not written in the single-line case.
            QSet<qint64> agg;
            for_id_chunks(ids, c, [&](const QString& ph, const QVariantList& params) {
                for (const QVariantMap& m :
                     db.query(QStringLiteral("SELECT id FROM conv_shiwake WHERE id IN (%1)"
                                             " AND compound_rule_id < 0 AND compound_line_no != 0")
                                  .arg(ph),
                              params))
                    agg.insert(m.value("id").toLongLong());
            });
            const QString now = now_text();
            orvane::SubAccountRule hojo_rule(&db);
            qint64 done = 0;
            for (UnconvRecord& r : records) {
                // Reports progress once in 512 records.
                if ((++done & 0x1FF) == 0) write_step(c, done, records.size());
                QStringList cols;  // column names only from this function's constants
                QVariantList vals;
                // Adds a column and its value together, because the values are bound by position
                // and both lists must stay in the same order.
                auto put = [&](const char* col, const QString& v) {
                    cols << QStringLiteral("%1 = ?").arg(QLatin1String(col));
                    vals << v;
                };
                // The tax belongs to the counterpart of the statement's account,
                // as the accounts now stand; the statement's side keeps its own.
                auto put_zei = [&](const QString& zei) {
                    // Works on the accounts already put into r, so put_zei must be called after
                    // they are set. A side of 0 means none was recognized and keeps the earlier
                    // one.
                    if (!r.is_compound_debit)
                        if (const int side = statement_side(r.kari_kanjo_name, r.kasi_kanjo_name, r.own_accounts))
                            r.statement_side = side;
                    put(r.zei_on_kasi() ? "kasi_zei_kubun" : "kari_zei_kubun", zei);
                    (r.zei_on_kasi() ? r.kasi_zei_kubun : r.kari_zei_kubun) = zei;
                };
                const bool is_agg = agg.contains(r.id);
                if (n == 1) {
                    // A single line stores its values as they are, so an empty text clears the
                    // field. With several lines, an empty text means no change.
                    put("kari_kanjo_name", ev.kari_kanjo);
                    put("kari_hojo_name", ev.kari_hojo);
                    put("kasi_kanjo_name", ev.kasi_kanjo);
                    put("kasi_hojo_name", ev.kasi_hojo);
                    if (!is_agg) {
                        put("tekiyo", ev.tekiyo);
                        put("tekiyo2", ev.tekiyo2);
                    }
                    r.kari_kanjo_name = ev.kari_kanjo;
                    r.kari_hojo_name = ev.kari_hojo;
                    r.kasi_kanjo_name = ev.kasi_kanjo;
                    r.kasi_hojo_name = ev.kasi_hojo;
                    put_zei(ev.zei);
                    if (!ev.tekiyo.isEmpty()) r.tekiyo = ev.tekiyo;
                    if (!ev.tekiyo2.isEmpty()) r.tekiyo2 = ev.tekiyo2;
                } else {
                    auto field = [&](const char* col, const QString& v, QString& into) {
                        if (v.isEmpty()) return;
                        put(col, v);
                        into = v;
                    };
                    // A changed account keeps the line's sub-account only as the
                    // rule says, unless the dialog sets the sub-account too.
                    auto follow = [&](const char* col, const QString& account, const QString& set_hojo,
                                      const QString& old_account, QString& hojo) {
                        // Does nothing when the dialog gives a sub-account, which is then written
                        // by field. The two never both write the same column, so no column appears
                        // twice in the SET list.
                        if (account.isEmpty() || !set_hojo.isEmpty()) return;
                        const QString kept = hojo_rule.after_change(old_account, account, hojo);
                        if (kept == hojo) return;
                        put(col, kept);
                        hojo = kept;
                    };
                    // Before the accounts are set: follow compares the old account with the new
                    // one, and field overwrites the old one in r.
                    follow("kari_hojo_name", set.kari_kanjo, set.kari_hojo, r.kari_kanjo_name, r.kari_hojo_name);
                    follow("kasi_hojo_name", set.kasi_kanjo, set.kasi_hojo, r.kasi_kanjo_name, r.kasi_hojo_name);
                    field("kari_kanjo_name", set.kari_kanjo, r.kari_kanjo_name);
                    field("kari_hojo_name", set.kari_hojo, r.kari_hojo_name);
                    field("kasi_kanjo_name", set.kasi_kanjo, r.kasi_kanjo_name);
                    field("kasi_hojo_name", set.kasi_hojo, r.kasi_hojo_name);
                    if (!set.zei.isEmpty()) put_zei(set.zei);
                }
                r.status = status;
                put("status", status);
                put("updated_at", now);
                // A finished piece of SQL without a placeholder, so it adds nothing to vals. The
                // id comes last because its placeholder stands in the WHERE clause.
                cols << QString::fromLatin1(orvane::change_count::BUMP);
                vals << r.id;
                db.execute(QStringLiteral("UPDATE conv_shiwake SET %1 WHERE id = ?").arg(cols.join(QStringLiteral(", "))),
                           vals);
            }
            // Needed even though no amount was edited: a line whose status leaves or enters the
            // trash changes its entry's sum.
            _sync_credit_kingaku(db, ids);
            before_commit(c);
        });
        });
        if (!stored) return;
    } catch (const orvane::StaleEdit& e) {
        return _stale(e.text);
    } catch (const std::exception& e) {
        if (!orvane::show_if_refused(this, e)) orvane::prompts().warning(this, QStringLiteral("DB エラー"), db_error_text(e));
        return;
    }

    const bool confirmed = choice == 2;
    if (confirmed)
        for (qint64 id : ids) emit shiwake_confirmed(int(id));
    finish_action();
    // Asked last, with the records as stored, when the list is already being read again.
    if (confirmed && !records.isEmpty()) _ask_rule_register_multi(records);
}

int UnconvListView::run_edit_dialog(const UnconvRecord& first, int n, EditValues* set) {
    // Lives on the stack; its child widgets are gone when this method returns, so the input has to
    // be read before that.
    QDialog dlg(this);
    dlg.setObjectName(QStringLiteral("UnconvEditDialog"));
    dlg.setWindowTitle(QStringLiteral("仕訳の確認"));
    dlg.setModal(true);
    dlg.setFixedSize(n == 1 ? 500 : 560, 300);
    BulkAccountFields* fields = nullptr;
    auto* v = new QVBoxLayout(&dlg);
    v->setSpacing(10);
    v->setContentsMargins(16, 14, 16, 14);

    auto plain = [&dlg](const QString& text, orvane::theme::Role role) {
        auto* l = new QLabel(text, &dlg);
        l->setTextFormat(Qt::PlainText);
        orvane::theme::apply(l, role);
        return l;
    };
    const auto head_style = orvane::theme::Role::RegisterHead;
    if (n == 1) {
        v->addWidget(plain(QStringLiteral("以下の内容を保存します（1件）"), head_style));
        auto* g = new QGridLayout;
        const auto lab = orvane::theme::Role::EditFieldLabel;
        const auto val = orvane::theme::Role::EditFieldValue;
        // An empty edit value shows the line's own value instead. The tax is the exception below
        // and is shown from edit_ directly.
        auto or_own = [](const QString& edit, const QString& own) { return edit.isEmpty() ? own : edit; };
        auto pair = [&](int row, int col, const QString& label, const QString& value) {
            // A logical column takes two grid columns, label and value: column 1 uses 2 and 3.
            g->addWidget(plain(label + QStringLiteral(":"), lab), row, col * 2);
            auto* l = plain(value, val);
            l->setObjectName(QStringLiteral("value_") + label);
            l->setMinimumWidth(160);
            g->addWidget(l, row, col * 2 + 1);
        };
        pair(0, 0, QStringLiteral("日付"), orvane::text::cut(first.shi_date, 10));
        pair(0, 1, QStringLiteral("金額"), amount_text(first.kingaku));
        pair(1, 0, QStringLiteral("借方科目"), or_own(edit_.kari_kanjo, first.kari_kanjo_name));
        pair(1, 1, QStringLiteral("借方補助"), or_own(edit_.kari_hojo, first.kari_hojo_name));
        pair(2, 0, QStringLiteral("貸方科目"), or_own(edit_.kasi_kanjo, first.kasi_kanjo_name));
        pair(2, 1, QStringLiteral("貸方補助"), or_own(edit_.kasi_hojo, first.kasi_hojo_name));
        pair(3, 0, QStringLiteral("税区分"), edit_.zei);
        pair(3, 1, QStringLiteral("摘要"), or_own(edit_.tekiyo, first.tekiyo));
        const QString t2 = or_own(edit_.tekiyo2, first.tekiyo2);
        if (!t2.isEmpty()) pair(4, 0, QStringLiteral("摘要2"), t2);
        v->addLayout(g);
    } else {
        v->addWidget(plain(QStringLiteral("%1 件を一括更新します").arg(n), head_style));
        v->addWidget(plain(QStringLiteral("変更したい項目のみ入力してください（空欄は変更しません）"),
                           orvane::theme::Role::StatusText));
        fields = new BulkAccountFields(db_path_, &dlg);
        fields->setObjectName(QStringLiteral("bulk_fields"));
        v->addWidget(fields);
        auto* f = plain(QString(), orvane::theme::Role::SmallHint);
        f->setObjectName(QStringLiteral("applied_fields"));
        // Captures the two pointers by value, as it is called again for each change after this
        // block has ended. Both widgets belong to the dialog and live as long as it does.
        auto applied = [f, fields] {
            const QStringList labels = fields->set_labels();
            f->setText(QStringLiteral("適用フィールド: ") +
                       (labels.isEmpty() ? QStringLiteral("なし（状態のみ変更）") : labels.join(QStringLiteral(" / "))));
        };
        // Called once by hand, since changed has not yet been emitted for the empty fields.
        applied();
        connect(fields, &BulkAccountFields::changed, f, applied);
        v->addWidget(f);
    }
    v->addStretch(1);
    auto* line = new QFrame(&dlg);
    line->setFrameShape(QFrame::HLine);
    orvane::theme::apply(line, orvane::theme::Role::Separator);
    v->addWidget(line);
    auto* h = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("キャンセル"), &dlg);
    auto* save = new QPushButton(QStringLiteral("💾 保存のみ（未変換のまま）"), &dlg);
    orvane::theme::apply(save, orvane::theme::Role::SaveSmallButton);
    auto* ok = new QPushButton(QStringLiteral("✅ 変換済みへ"), &dlg);
    orvane::theme::apply(ok, orvane::theme::Role::ConfirmButtonNarrow);
    h->addWidget(cancel);
    h->addStretch(1);
    h->addWidget(save);
    h->addWidget(ok);
    v->addLayout(h);
    connect(cancel, &QPushButton::clicked, &dlg, [&dlg] { dlg.done(0); });
    connect(save, &QPushButton::clicked, &dlg, [&dlg] { dlg.done(1); });
    connect(ok, &QPushButton::clicked, &dlg, [&dlg] { dlg.done(2); });
    // Escape ends the dialog with QDialog's reject code 0, the same as the cancel button.
    const int r = dlg.exec();
    // Also filled after a cancel, which the caller notices by the result 0 and then ignores. The
    // two description texts stay empty because the bulk form has no fields for them.
    if (fields && set)
        *set = {fields->kari_kanjo()->text(), fields->kari_hojo()->text(), fields->kasi_kanjo()->text(),
                fields->kasi_hojo()->text(), fields->zei_choice(), QString(), QString()};
    return (r == 1 || r == 2) ? r : 0;
}

void UnconvListView::_ask_rule_register_multi(const QList<UnconvRecord>& records) {
    rules_->ask_multi(records);
}

void UnconvListView::_on_register_rule() {
    const QList<int> sel = _selected_indices();
    if (sel.isEmpty()) {
        orvane::prompts().information(this, QStringLiteral("行を選択してください"),
                                      QStringLiteral("ルール登録する行を1行選択してください。"));
        return;
    }
    // With several rows selected, the topmost one provides the rule.
    rules_->register_one(_rows[displayed_[sel.first()]]);
}

void UnconvListView::_on_rules_saved(bool lines_converted) {
    // The list is read again in any case, while lines_changed goes out only if saving the rules
    // also converted lines. rule_registered follows either way.
    reload();
    if (lines_converted) emit lines_changed();
    emit rule_registered();
}

}  // namespace tabrel
