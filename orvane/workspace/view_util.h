#pragma once
// Small pieces the workspace views share: money text, id lists bound as
// parameters, the error text of a failed statement, and a table model of
// plain cells for read-only grids.
#include <QAbstractTableModel>
#include <QByteArray>
#include <QColor>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <exception>
#include <functional>

class QAbstractButton;
class QAbstractItemView;
class QTableView;
class QWidget;

namespace tabrel {

// A click never scrolls the view. Qt brings a partly visible cell into view
// a moment after it was pressed, so the user's next click lands in another
// column; keyboard moves still bring the current cell into view. Every
// editable grid of both windows takes this.
void keep_scroll_on_click(QAbstractItemView* view);

// Typing in a rule form: Return or Enter in one of its fields moves on to the
// next field, as Tab does, and never registers; the form's button (clicked,
// or Return while it has the focus) or Ctrl+Return anywhere in the form does.
// A multi-line box keeps Return for its next line, a list keeps its own use of
// it. Every rule form and rule dialog of both windows takes this.
void form_return_moves_on(QWidget* form, QAbstractButton* submit);

// A page that shows the client file's rows reads them again when it comes
// into sight again and the file was written since it read them: another PC,
// another window or another page of this one may have added or changed rows.
// watch() each widget whose showing counts (a window being restored does
// not); the page calls mark() when it has read the file by itself (an open),
// and its 更新 calls reread_now(), which reads whatever the file's state.
class ShownAgain : public QObject {
public:
    ShownAgain(QObject* parent, std::function<QString()> path, std::function<void()> reread);
    void watch(QWidget* page);
    void mark();
    void reread_now();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    std::function<QString()> path_of_;
    std::function<void()> reread_;
    QString path_;
    QByteArray mark_;
};

// A button that works on the selected rows says so when none is selected;
// true when some are.
bool rows_chosen(QWidget* parent, bool chosen, const QString& title);

// The width a column of view needs to show each of names whole in the
// view's font: the widest name, the cell's margins and the arrow of the combo
// that edits it.
int names_column_width(QAbstractItemView* view, const QStringList& names);
// Widens the column to that width when it is narrower. Every tax column of
// both windows takes this, with the names its editor offers.
void fit_names_column(QTableView* view, int column, const QStringList& names);
// The tax names a package grid shows: its own list and the client's.
QStringList package_tax_names(const QString& db_path);
// names and every other text that rows hold in one field (text(row)), each
// once. Lines keep the names they were stored with, such as the accounting
// product's own in a journal book taken in; the journal read shares one
// string per distinct text, so most rows cost a pointer lookup.
template <class Rows, class Text>
QStringList with_texts_of(QStringList names, const Rows& rows, Text text) {
    QSet<const QChar*> seen;
    QSet<QString> known(names.begin(), names.end());
    for (const auto& row : rows) {
        const QString& t = text(row);
        if (t.isEmpty() || seen.contains(t.constData())) continue;
        seen.insert(t.constData());
        if (!known.contains(t)) {
            known.insert(t);
            names << t;
        }
    }
    return names;
}

// Whole yen with the fraction cut off and comma separators ("-1,234").
QString whole_yen_text(double v);
// Local time now, "YYYY-MM-DD HH:MM:SS".
QString now_stamp();
// The message of a database or other failure.
QString failure_text(const std::exception& e);
// The blue title band of the import dialogs: a bold white title on the left,
// a pale note on the right.
QWidget* title_band(const QString& title, const QString& note);
// Runs f over the ids in chunks, each with its "?,?,…" list and the values.
void for_id_chunks(const QList<qint64>& ids, const std::function<void(const QString&, const QVariantList&)>& f);

// Cells of text with an optional colour, background and alignment each; the
// grid of a history view or a checklist. Rows are replaced as a whole.
class CellTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Cell {
        QString text;
        QColor fg;
        QColor bg;
        int align = 0;  // Qt::Alignment, 0 for the default
        QVariant user;  // Qt::UserRole
    };
    explicit CellTableModel(const QStringList& headers, QObject* parent = nullptr);

    void set_rows(QVector<QVector<Cell>> rows);
    void set_headers(const QStringList& headers);
    const QVector<QVector<Cell>>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& idx, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

private:
    QStringList headers_;
    QVector<QVector<Cell>> rows_;
};

}  // namespace tabrel
