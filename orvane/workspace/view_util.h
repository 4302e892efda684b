#pragma once
// Small pieces the workspace views share: money text, id lists bound as
// parameters, the error text of a failed statement, and a table model of
// plain cells for read-only grids.
#include <QAbstractTableModel>
#include <QColor>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <exception>
#include <functional>

class QAbstractItemView;
class QTableView;
class QWidget;

namespace tabrel {

// A click never scrolls the view. Qt brings a partly visible cell into view
// a moment after it was pressed, so the user's next click lands in another
// column; keyboard moves still bring the current cell into view. Every
// editable grid of both windows takes this.
void keep_scroll_on_click(QAbstractItemView* view);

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
