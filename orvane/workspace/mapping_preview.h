#pragma once
// What the guided column mapping of the pattern editor and of the compound
// rule editor share: the step chips, the date step's status line and the
// colouring of a mapped column in the two sample tables.
#include <QColor>
#include <QHeaderView>
#include <QList>
#include <QString>
#include <QStringList>

class QFrame;
class QLabel;
class QTableWidget;
class QTableWidgetItem;
class QVBoxLayout;

namespace tabrel {

// Column `c`'s header item and cell (r, c) of a sample table, made when
// missing; cells are read-only.
QTableWidgetItem* header_item(QTableWidget* t, int c);
QTableWidgetItem* cell_item(QTableWidget* t, int r, int c);

// The light-blue panel above the samples; its layout in `layout`.
QFrame* make_mapping_panel(QVBoxLayout*& layout);
// A row of step chips ("chip_0", "chip_1", …) added to `layout`.
QList<QLabel*> add_step_chips(QVBoxLayout* layout, const QStringList& texts);

enum class StepChipState { Current, Done, Pending };

// A done chip gets "✓ " before `text`; `color` is the step's field colour
// (empty for a step without one).
void style_step_chip(QLabel* chip, const QString& text, StepChipState state, const QString& color);

// The date step's line: typed at import, taken from column `letter`, or unset
// (col < 0). True when a column holds the date.
bool show_date_assignment(QLabel* label, bool manual, int col, const QString& letter);

// Header text and colours of column `col` in the header-row and data tables;
// a column too narrow for its role label is widened.
void paint_mapping_column(QTableWidget* header, QTableWidget* data, int col, const QString& text,
                          const QString& color);
// A yellow flash on the column's headers; the caller repaints it afterwards.
void flash_mapping_column(QTableWidget* header, QTableWidget* data, int col);

// A column header that shows each section's own background colour, which a
// style sheet would otherwise paint over. A section in `plain` takes `hover`
// under the mouse (both invalid: no hover colour).
class ColorHeader : public QHeaderView {
public:
    explicit ColorHeader(QWidget* parent = nullptr, const QColor& plain = {}, const QColor& hover = {});

protected:
    void paintSection(QPainter* p, const QRect& rect, int idx) const override;
    void mouseMoveEvent(QMouseEvent* e) override;
    bool viewportEvent(QEvent* e) override;

private:
    void set_hovered(int idx);
    QColor plain_;
    QColor hover_;
    int hovered_ = -1;
};

}  // namespace tabrel
