#pragma once
// The editable grid of the statement pages, built from column specs.
//
// Usage:
//   auto* grid = new StatementGrid(host, {
//       {QStringLiteral("日付")},
//       {QStringLiteral("金額"), CellKind::Number},
//       {QStringLiteral("借方科目"), CellKind::Account},
//       {QStringLiteral("借方補助"), CellKind::SubAccount, true, /*account_col*/ 2},
//       {QStringLiteral("税区分"), CellKind::Tax}}, this);
//   grid->set_rows({{"2024-05-01", "1,000", "消耗品費", "", "課税仕入"}});
//   connect(grid, &StatementGrid::cell_edited, ...);   // the user's edits only
//   grid->text(0, 1); grid->number(0, 1); grid->set_text(0, 2, "雑費");
// Every cell holds text; number cells are right-aligned and read with
// read_number. Combo columns edit through combo boxes that ignore the wheel:
// accounts share the host's account-name model (no typed name is inserted
// into it), sub-accounts list "" and the sub-accounts of the account beside
// them, a tax cell lists the client's tax categories and keeps a stored value
// that is not among them as an extra first entry. A date cell takes a typed
// date in the readers' forms and holds it as "YYYY/MM/DD", a number cell a
// typed amount (typed_amount); anything else is shown red with a message and
// its row keeps the value it had (value(), number()).
#include "orvane/core/kamoku_master.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QLineEdit>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTableView>
#include <functional>
#include <optional>

namespace orvane {

class Host;
namespace sql { class Database; }

enum class CellKind { Text, Number, Account, SubAccount, Tax, List, Date };

// A typed date as the statement pages store it ("2025/04/25"), read with the
// open client's fiscal period (the calendar year of today without a client);
// nullopt when it is no calendar date. An empty text is no date either.
std::optional<QString> typed_date(Host* host, const QString& text);
// What the user is told about a typed text that is no date.
QString refused_date_text(const QString& typed);
// A typed amount as an amount cell holds it: digits with thousands
// separators, a sign and a decimal fraction, full-width forms folded
// ("－３，３００" → "-3,300"); blanks trimmed, "" stays "" (no amount).
// nullopt for any other text ("売掛金", "1e3", "¥1,000").
std::optional<QString> typed_amount(const QString& text);
// What the user is told about a typed text that is no amount.
QString refused_amount_text(const QString& typed);
// The look of a cell holding text it refused.
inline const QColor REFUSED_CELL_FG{0xC6, 0x28, 0x28};
inline const QColor REFUSED_CELL_BG{0xFD, 0xEC, 0xEA};

struct ColumnSpec {
    QString title;
    CellKind kind = CellKind::Text;
    bool editable = true;
    int account_col = -1;  // SubAccount: the account column its list follows
    QStringList items;     // List: the fixed entries
    int width = 0;         // 0: the view's default
    bool stretch = false;
};

// Whole yen cut toward zero, with thousands separators; blank for 0.
QString grid_yen(double v);

class StatementGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit StatementGridModel(QList<ColumnSpec> cols, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // An edit through a view: stores the text and emits `edited`.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    const QList<ColumnSpec>& columns() const { return cols_; }
    QString text(int r, int c) const;
    // The text to store: a refused date or amount gives what the cell had before.
    QString value(int r, int c) const;
    bool refused(int r, int c) const;
    void set_text(int r, int c, const QString& t);
    // Reads typed dates ("" → nullopt); without it a date cell takes any text.
    void set_date_reader(std::function<std::optional<QString>(const QString&)> fn) { date_reader_ = std::move(fn); }
    // Why a typed account cannot stand (account_problem); empty when it can.
    // Without it an account cell takes any text.
    void set_account_check(std::function<QString(const QString&)> fn) { account_check_ = std::move(fn); }
    QString account_problem_of(const QString& typed) const { return account_check_ ? account_check_(typed) : QString(); }
    void set_color(int r, int c, std::optional<QColor> fg, std::optional<QColor> bg);
    QColor foreground(int r, int c) const;
    QColor background(int r, int c) const;
    void set_rows(const QList<QStringList>& rows);
    QList<QStringList> rows() const;
    void insert_row(int at, const QStringList& cells);
    void remove_row(int r);
    void reorder(const QList<int>& order);
    void set_read_only(bool ro);
    bool read_only() const { return read_only_; }

signals:
    // An edit of an account cell, before `edited`: the account it held.
    void account_edited(int row, int col, const QString& old_account);
    void edited(int row, int col);
    // A typed text a date or number cell does not take.
    void refused_text(int row, int col, const QString& typed);

private:
    struct Cell {
        QString text;
        QColor fg;  // invalid: default
        QColor bg;
        bool refused = false;  // a date, number or account cell holding text it does not take
        QString kept;          // then: the value to store
    };
    QList<Cell> make_row(const QStringList& cells) const;
    // What a date or number cell makes of a typed text: the text to hold, or
    // nullopt when it refuses it. Other cells hold any text.
    std::optional<QString> read_typed(int col, const QString& t) const;
    // A cell's text set by the program (a fill): a stored value the cell
    // would refuse is shown red and kept as it is.
    void place(Cell& cell, int col, const QString& t) const;
    std::function<std::optional<QString>(const QString&)> date_reader_;
    std::function<QString(const QString&)> account_check_;

    QList<ColumnSpec> cols_;
    QList<QList<Cell>> rows_;
    bool read_only_ = false;
};

class StatementGrid : public QTableView {
    Q_OBJECT
public:
    StatementGrid(Host* host, QList<ColumnSpec> cols, QWidget* parent = nullptr);

    StatementGridModel* grid_model() const { return model_; }
    const QList<ColumnSpec>& columns() const { return model_->columns(); }
    int row_count() const { return model_->rowCount(); }
    QString text(int r, int c) const { return model_->text(r, c); }
    // The text to store (see StatementGridModel::value).
    QString value(int r, int c) const { return model_->value(r, c); }
    double number(int r, int c) const;
    // Programmatic changes: no cell_edited.
    void set_text(int r, int c, const QString& t) { model_->set_text(r, c, t); }
    // A value written as an edit would change it: the sub-account cells that
    // follow an account cell keep or lose their text by SubAccountRule. No
    // cell_edited (bulk edits, menus and copies use it).
    void put(int r, int c, const QString& t);
    void set_number(int r, int c, double v) { model_->set_text(r, c, grid_yen(v)); }
    // A typed amount shown as the grid shows amounts ("3300" → "3,300");
    // a refused text stays as typed.
    void show_typed_amount(int r, int c);
    void set_foreground(int r, int c, const QColor& color) { model_->set_color(r, c, color, std::nullopt); }
    void set_background(int r, int c, const QColor& color) { model_->set_color(r, c, std::nullopt, color); }
    QColor foreground(int r, int c) const { return model_->foreground(r, c); }
    QColor background(int r, int c) const { return model_->background(r, c); }

    // Replaces every row (a fill); signals of the grid stay quiet.
    void set_rows(const QList<QStringList>& rows) { model_->set_rows(rows); }
    QList<QStringList> rows() const { return model_->rows(); }
    void insert_row(int at, const QStringList& cells = {}) { model_->insert_row(at, cells); }
    // Removes the rows (any order, repeats allowed), from the bottom up.
    void remove_rows(QList<int> rows);
    // New display order: order[i] is the old index of the row now at i.
    void reorder(const QList<int>& order) { model_->reorder(order); }
    // Rows with a selected cell in the columns first_col … last_col (-1: the last), ascending.
    QList<int> selected_rows(int first_col = 0, int last_col = -1) const;
    // Selects the row, makes (row, col) current.
    void select_row_cell(int row, int col);

    void set_read_only(bool ro);
    bool read_only() const { return model_->read_only(); }

    // Lists the editors offer, asked each time an editor opens.
    void set_account_list(std::function<QStringList()> fn) { account_list_ = std::move(fn); }
    // The tax columns then show each name of the list whole, as they do after every fill.
    void set_tax_list(std::function<QStringList()> fn);
    void set_sub_accounts(std::function<QStringList(const QString& account)> fn) { sub_accounts_ = std::move(fn); }
    QStringList account_list() const;
    QStringList tax_list() const;
    QStringList sub_accounts(const QString& account) const;
    Host* host() const { return host_; }

    // Ctrl+F: the current cell takes the text of the cell above. False (and
    // nothing done) in the first row, without a current cell or in a column
    // that cannot be edited.
    bool copy_from_above();

signals:
    // The user changed a cell through an editor (not set_text or fills).
    void cell_edited(int row, int col);
    void copied_from_above(int row, int col);

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    // The sub-account cells that follow the account cell (r, c), which held old_account.
    void _follow_account(int r, int c, const QString& old_account);
    // Widens each tax column to its list's longest name.
    void _fit_tax_columns();
    void _fit_text_columns();

    Host* host_;
    StatementGridModel* model_;
    std::function<QStringList()> account_list_;
    std::function<QStringList()> tax_list_;
    std::function<QStringList(const QString&)> sub_accounts_;
};

// A date field of a statement page's header (計上日, 支払日): a typed date
// becomes "YYYY/MM/DD" when editing ends; anything else turns the field red
// with a message, and value() keeps the date the field had before.
class DateEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit DateEdit(Host* host, QWidget* parent = nullptr);
    // A stored value: shown as it is (red when it is no date) and kept.
    void set_stored(const QString& text);
    // The text to store.
    QString value() const;
    bool refused() const { return refused_; }

private:
    void _check();
    void _show_refused(bool on);

    Host* host_;
    QString kept_;
    QString shown_;  // the stored value as shown
    bool refused_ = false;
};

}  // namespace orvane
