#pragma once
// What the guided column mapping of the pattern editor and of the compound
// rule editor share: the step chips, the date step's status line and the
// colouring of a mapped column in the two sample tables.
#include <QColor>
#include <QHeaderView>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class QButtonGroup;
class QFrame;
class QLabel;
class QObject;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QTableWidgetItem;
class QVBoxLayout;
class QWidget;

namespace tabrel {

class KamokuSearchEdit;

// Column `c`'s header item and cell (r, c) of a sample table, made when
// missing; cells are read-only.
QTableWidgetItem* header_item(QTableWidget* t, int c);
QTableWidgetItem* cell_item(QTableWidget* t, int r, int c);

// The light-blue panel above the samples; its layout in `layout`.
QFrame* make_mapping_panel(QVBoxLayout*& layout);
// A row of step chips ("chip_0", "chip_1", …) added to `layout`.
QList<QLabel*> add_step_chips(QVBoxLayout* layout, const QStringList& texts);

// The object names of the guided mapping's widgets; each editor has its own.
struct MappingStepNames {
    QString question, pages, col_hint, col_assign, date_assign, kanjo, hojo, none, clear_hojo, prev, skip, next, reset;
};

// The guided mapping's question, its column, date and account pages and its
// step buttons. A caller may add further pages to `pages`.
struct MappingSteps {
    QLabel* question = nullptr;
    QStackedWidget* pages = nullptr;
    QLabel* col_hint = nullptr;
    QLabel* col_assign = nullptr;
    QButtonGroup* date_group = nullptr;  // 0: from a column, 1: typed at import
    QLabel* date_assign = nullptr;
    KamokuSearchEdit* kanjo = nullptr;
    KamokuSearchEdit* hojo = nullptr;
    QPushButton* prev = nullptr;
    QPushButton* skip = nullptr;
    QPushButton* next = nullptr;
    QPushButton* reset = nullptr;
};

// Builds the steps into `layout` (the panel's); `owner` holds the date choice.
// "指定なし" empties both account fields, "クリア" the sub-account.
MappingSteps add_mapping_steps(QVBoxLayout* layout, QObject* owner, const MappingStepNames& names,
                               const QStringList& kamoku, const QStringList& hojo, const QString& kanjo_placeholder,
                               int pages_height);

// A sample file picked by the user (Excel, CSV or text); empty when cancelled.
QString pick_sample_file(QWidget* parent);
// Reads a sample with `read`; a failure is shown to the user and gives false.
bool read_sample_or_warn(QWidget* parent, const std::function<QList<QStringList>()>& read, QList<QStringList>& rows);
// The status line after a sample was read.
QString sample_status_text(int rows, int cols, int header_rows);
// Fills a read-only sample table.
void fill_sample_table(QTableWidget* table, const QList<QStringList>& rows, int col_count);
// Columns sized to their contents, at most 100 pixels wide.
void fit_sample_columns(QTableWidget* table);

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
