#pragma once
// What every journal grid of the package shares: the tax categories, the
// default tax of an account, Tab/Enter movement over editable cells only, the
// cell editors, and the write-back of one edited cell to conv_shiwake.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTableWidget>
#include <functional>
#include <optional>

class QAbstractItemView;

namespace tabrel {

// The tax categories of the package's grids, combo boxes and dialogs.
extern const QStringList ZEI_KUBUN_LIST;

// The automatic tax category of an account in the master (auto_zei_for_kanjo,
// by its class and name); "対象外" for an account the master lacks, an empty
// name or a database error.
QString default_zei_for_kanjo(const QString& db_path, const QString& kanjo_name);

// The tax an account brings to a side of a line that had no account, as a
// new line takes it: the account master's default tax of the account, else
// its automatic tax by name and class; "対象外" for an empty name.
QString account_default_zei(const QString& db_path, const QString& kanjo_name);

// The tax a form holds once its user chose or typed `account` on one of its
// sides, in every form that holds an account and its tax: the account's
// default tax (account_default_zei), which the user may change afterwards.
// In a form of one tax for both sides (a rule's), an account without a tax
// of its own (対象外) leaves `current`, the tax the other side's account
// gave; an empty account always leaves it.
QString account_form_tax(const QString& db_path, const QString& account, const QString& current, bool one_tax);

// A table view whose Tab and Shift+Tab skip cells the model does not mark
// editable, and whose Return/Enter opens the current cell's editor. It works
// on any model, so large grids keep their own table models.
class JournalGrid : public QTableView {
    Q_OBJECT
public:
    explicit JournalGrid(QWidget* parent = nullptr);

    // Makes the next editable cell (to the right, then the following rows)
    // current and opens its editor; nothing happens past the last row.
    void focus_next_editable();

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// The base of every grid's cell delegate: an editor starts as in a
// spreadsheet. Text typed on a cell replaces its value, and so does the
// first text typed into a cell that Tab or Enter opened; F2 and a
// double-click edit the value in place (the cursor after its last character,
// nothing selected).
class CellEditDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

protected:
    // Subclasses that filter their editors' events end with this one.
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    // The event that is opening an editor asks for editing in place.
    bool in_place_ = false;
};

// A table whose cells hold entry widgets (account fields, tax choices) beside
// editable items. Tab and Shift+Tab go to the next or previous cell that
// takes input: a widget gets the focus, so the one left ends its edit as a
// click elsewhere would; an item opens its editor. Cells whose widget takes
// no focus are skipped; past the last such cell the key does nothing.
class CellWidgetGrid : public QTableWidget {
    Q_OBJECT
public:
    CellWidgetGrid(int rows, int columns, QWidget* parent = nullptr);

protected:
    bool focusNextPrevChild(bool next) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    // The cell whose widget is w or holds it.
    QModelIndex _cell_of(const QWidget* w) const;
    // Makes the next cell after `from` that takes input current; false when there is none.
    bool _step(const QModelIndex& from, bool next);
};

// Cell editors by column type: "kamoku", "hojo", "zei", "amount", "date",
// "text"; a column without a type gets a plain line edit. hojo_to_kamoku maps
// a sub-account column to the column holding its account.
class JournalInlineDelegate : public CellEditDelegate {
    Q_OBJECT
public:
    JournalInlineDelegate(const QString& db_path, const QHash<int, QString>& col_types,
                          const QHash<int, int>& hojo_to_kamoku = {}, QObject* parent = nullptr);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;

protected:
    // Up and Down in a list editor whose list is closed move to the row above
    // or below; the value stays (a closed combo box would step through its
    // items and the grid would store the step).
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    const QStringList& kamoku_names() const;

    QString db_path_;
    QHash<int, QString> col_types_;
    QHash<int, int> hojo_to_kamoku_;
    mutable std::optional<QStringList> kamoku_names_;  // read at the first account editor
};

// Identifies the entry an edited line belongs to, so that a date change
// reaches its other lines. A negative compound_rule_id is an aggregate entry
// (import record + id); a positive one is a compound entry, which is one
// source row: raw_row_index, or the edited line's own when not given.
struct CompoundHint {
    qint64 compound_rule_id = 0;
    qint64 rawdata_hist_id = 0;
    std::optional<qint64> raw_row_index;
};

// orvane::SubAccountRule over the client database at db_path, for a rule's
// or a form's account change; the sub-account as it was when the database
// cannot be read.
QString hojo_after_account_change(const QString& db_path, const QString& old_account, const QString& new_account,
                                  const QString& hojo);

// What a committed cell changed beside itself: after an account edit, the
// sub-account of that side as now stored (orvane::SubAccountRule); the
// line's change count after the commit; the other lines of its entry that a
// date change reached, each counted one change (orvane::change_count).
// stale: the commit was refused because the line changed or vanished since
// the view loaded it (commit_cell_or_tell has said so; the view reloads).
struct CommitEffects {
    std::optional<QString> hojo;
    qint64 change_count = 0;
    QList<qint64> carried;
    bool stale = false;
};

// Writes one edited cell of the line with that id. Only the ten grid fields
// are accepted. kingaku: "," and "¥" removed, empty is 0, not a number fails.
// shi_date: a recognised date, stored "YYYY/MM/DD"; anything else fails.
// An account: the side's sub-account is kept only when the new account has
// one of that name, in the same transaction (effects->hojo tells the view).
// Returns false, leaving the database unchanged, on a refused value, a
// missing line or a database error; throws orvane::EditRefused, leaving it
// unchanged, while another live writer exports the client's lines. With
// `loaded` (the line's change count as the view loaded it) the line must
// still carry it: otherwise, or when it is gone, orvane::StaleEdit is thrown
// and nothing changed.
bool commit_cell(const QString& db_path, qint64 line_id, const QString& field,
                 const QString& text, const std::optional<CompoundHint>& hint = std::nullopt,
                 CommitEffects* effects = nullptr, const std::optional<qint64>& loaded = std::nullopt);
// commit_cell; a refusal for a running export ("弥生CSV出力中") or for a view
// out of date (effects->stale set) is shown to the user, runs refused
// (where the grid shows the stored value again, so the same text can be
// typed once the export is done) and gives false.
bool commit_cell_or_tell(QWidget* parent, const QString& db_path, qint64 line_id, const QString& field,
                         const QString& text, const std::optional<CompoundHint>& hint,
                         const std::function<void()>& refused, CommitEffects* effects = nullptr,
                         const std::optional<qint64>& loaded = std::nullopt);

// The data role by which a grid's model tells that the text last typed into
// a cell was refused and not stored (an amount or a date that does not read,
// a value the store would not take). Models without it take what they get.
inline constexpr int EDIT_REFUSED_ROLE = Qt::UserRole + 0x5E;

// An edit that was in progress when its view ended it.
struct EndedEdit {
    QString column;  // the column's header
    int row = -1;    // 0-based
    QString text;    // what the editor held
    bool refused = false;
};

// Ends the edit in progress of the view, if any: the editor's value goes to
// the model through its delegate as Enter would give it (stored where the
// model takes it), then the editor is closed, so that no later focus change
// can carry it into a model that has gone.
std::optional<EndedEdit> end_open_edit(QAbstractItemView* view);

// The same for every item view under root (root itself included). Called by
// each view that holds an editable grid before it frees its model, and by
// the windows before a client is switched or the window closes. With `say`
// one warning names the values that were refused, so that the user knows
// they were not kept.
QList<EndedEdit> end_open_edits(QWidget* root, bool say);

}  // namespace tabrel
