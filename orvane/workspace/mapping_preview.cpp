/*
 * Builds the controls of a column-mapping screen and keeps its tables coloured. The builders hand
 * back raw pointers to widgets that sit in the caller's layouts, and no state is kept here between
 * calls. Sample rows go from a reader into the table, the column widths are capped, and then a
 * column's role is painted as text and colour on its header item and cells. ColorHeader reads that
 * colour back through the model when it draws a section. Fill, fit and paint belong in that order,
 * since filling drops cell colours and fitting narrows columns.
 */
#include "orvane/platform/prompts.h"
#include "orvane/platform/sheet.h"
#include "orvane/theme/theme.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "orvane/workspace/mapping_preview.h"
#include "orvane/workspace/styled_widgets.h"

#include <QButtonGroup>
#include <QColor>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTableWidget>

namespace tabrel {

// A header section has no item until one is set, so the first use creates it and the table takes
// ownership. Callers check the column against columnCount() first.
QTableWidgetItem* header_item(QTableWidget* t, int c) {
    QTableWidgetItem* item = t->horizontalHeaderItem(c);
    if (!item) {
        item = new QTableWidgetItem;
        t->setHorizontalHeaderItem(c, item);
    }
    return item;
}

// Creates the item of a cell that has none, so that an empty cell can carry a colour too. The
// flags leave out editing, which a new QTableWidgetItem would otherwise allow.
QTableWidgetItem* cell_item(QTableWidget* t, int r, int c) {
    QTableWidgetItem* item = t->item(r, c);
    if (!item) {
        item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        t->setItem(r, c, item);
    }
    return item;
}

namespace {

// A role label may be wider than the column's cells: widen, never clip.
void fit(QTableWidget* t, int col) {
    // The hint measures the header's current text, so the text must be set before this runs.
    // Widths only grow: at 100 with a hint of 130 the column becomes 130, and a later hint of 60
    // leaves it there.
    const int need = t->horizontalHeader()->sectionSizeHint(col);
    if (t->columnWidth(col) < need) t->setColumnWidth(col, need);
}

}  // namespace

// `layout` is purely an output: whatever it held is overwritten with the panel's new layout, which
// the panel owns and the caller fills.
QFrame* make_mapping_panel(QVBoxLayout*& layout) {
    auto* panel = new QFrame;
    panel->setObjectName(QStringLiteral("wizard_panel"));
    orvane::theme::apply(panel, orvane::theme::Role::WizardPanelBar);
    layout = new QVBoxLayout(panel);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(6);
    return panel;
}

QList<QLabel*> add_step_chips(QVBoxLayout* layout, const QStringList& texts) {
    QList<QLabel*> chips;
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    for (int i = 0; i < texts.size(); ++i) {
        auto* chip = new QLabel(texts[i]);
        chip->setTextFormat(Qt::PlainText);
        chip->setObjectName(QStringLiteral("chip_%1").arg(i));
        chip->setFixedHeight(22);
        chip->setAlignment(Qt::AlignCenter);
        chips << chip;
        row->addWidget(chip);
    }
    row->addStretch(1);
    layout->addLayout(row);
    return chips;
}

// The pages are stacked in the order of the blocks below, so index 0 is the column page, 1 the
// date page and 2 the account page. Moving a block renumbers them for whoever switches pages.
MappingSteps add_mapping_steps(QVBoxLayout* layout, QObject* owner, const MappingStepNames& names,
                               const QStringList& kamoku, const QStringList& hojo, const QString& kanjo_placeholder,
                               int pages_height) {
    MappingSteps m;
    m.question = plain_label(QString(), orvane::theme::Role::MappingQuestion);
    m.question->setObjectName(names.question);
    m.question->setWordWrap(true);
    layout->addWidget(m.question);

    m.pages = new QStackedWidget;
    m.pages->setObjectName(names.pages);
    m.pages->setFixedHeight(pages_height);
    {  // column
        auto* p = new QWidget;
        auto* pl = new QVBoxLayout(p);
        pl->setContentsMargins(0, 0, 0, 0);
        m.col_hint = plain_label(QString(), orvane::theme::Role::SmallHint);
        m.col_hint->setObjectName(names.col_hint);
        m.col_assign = plain_label(QString());
        m.col_assign->setObjectName(names.col_assign);
        pl->addWidget(m.col_hint);
        pl->addWidget(m.col_assign);
        pl->addStretch(1);
        m.pages->addWidget(p);
    }
    {  // date
        auto* p = new QWidget;
        auto* pl = new QVBoxLayout(p);
        pl->setContentsMargins(0, 0, 0, 0);
        // A button group is not a widget and no layout adopts it, so `owner` is what deletes it.
        m.date_group = new QButtonGroup(owner);
        auto* from_col = new QRadioButton(QStringLiteral("列から取得（下のプレビューで列をクリック）"));
        from_col->setObjectName(QStringLiteral("date_col_radio"));
        auto* manual = new QRadioButton(QStringLiteral("手動入力（取込時に日付を入力）"));
        manual->setObjectName(QStringLiteral("date_manual_radio"));
        // These ids are what the group's checkedId() reports: 0 for a date taken from a column, 1
        // for a date typed in at import.
        m.date_group->addButton(from_col, 0);
        m.date_group->addButton(manual, 1);
        // Set before the group is returned, so handlers the caller connects later don't hear of
        // this initial choice.
        from_col->setChecked(true);
        m.date_assign = plain_label(QString());
        m.date_assign->setObjectName(names.date_assign);
        m.date_assign->setContentsMargins(20, 0, 0, 0);
        pl->addWidget(from_col);
        pl->addWidget(manual);
        pl->addWidget(m.date_assign);
        pl->addStretch(1);
        m.pages->addWidget(p);
    }
    {  // account
        auto* p = new QWidget;
        auto* pl = new QVBoxLayout(p);
        pl->setContentsMargins(0, 0, 0, 0);
        pl->setSpacing(6);
        m.kanjo = new KamokuSearchEdit(kamoku, kanjo_placeholder);
        m.kanjo->setObjectName(names.kanjo);
        m.hojo = new KamokuSearchEdit(hojo, QStringLiteral("補助科目名（任意・▼で一覧）"));
        m.hojo->setObjectName(names.hojo);
        auto* r1 = new QHBoxLayout;
        auto* l1 = plain_label(QStringLiteral("勘定科目:"));
        l1->setFixedWidth(64);
        auto* none_btn = styled_button(QStringLiteral("指定なし"), names.none);
        none_btn->setFixedWidth(64);
        r1->addWidget(l1);
        r1->addWidget(m.kanjo, 1);
        r1->addWidget(none_btn);
        auto* r2 = new QHBoxLayout;
        auto* l2 = plain_label(QStringLiteral("補助科目:"));
        l2->setFixedWidth(64);
        auto* clear_btn = styled_button(QStringLiteral("クリア"), names.clear_hojo);
        clear_btn->setFixedWidth(64);
        r2->addWidget(l2);
        r2->addWidget(m.hojo, 1);
        r2->addWidget(clear_btn);
        pl->addLayout(r1);
        pl->addLayout(r2);
        pl->addStretch(1);
        m.pages->addWidget(p);
        // The lambdas copy these pointers because `m` is a local that is gone by the time a button
        // is clicked.
        KamokuSearchEdit* kanjo = m.kanjo;
        KamokuSearchEdit* hojo_edit = m.hojo;
        // Clears both fields, so no 補助科目 is left standing without its 勘定科目; the other button
        // clears only the 補助科目.
        QObject::connect(none_btn, &QPushButton::clicked, kanjo, [kanjo, hojo_edit] {
            kanjo->clear();
            hojo_edit->clear();
        });
        QObject::connect(clear_btn, &QPushButton::clicked, hojo_edit, [hojo_edit] { hojo_edit->clear(); });
    }
    layout->addWidget(m.pages);

    auto* btns = new QHBoxLayout;
    btns->setSpacing(8);
    m.prev = styled_button(QStringLiteral("◀ 前へ"), names.prev,
                           orvane::theme::Role::WhiteStepButtonSmall);
    m.skip = styled_button(QStringLiteral("スキップ"), names.skip,
                           orvane::theme::Role::GreyStepButtonSmall);
    m.next = styled_button(QStringLiteral("次へ ▶"), names.next,
                           orvane::theme::Role::BlueStepButtonSmall);
    m.reset = styled_button(QStringLiteral("最初からやり直す"), names.reset,
                            orvane::theme::Role::PinkClearButton);
    for (QPushButton* b : {m.prev, m.skip, m.next, m.reset}) b->setFixedHeight(28);
    btns->addWidget(m.prev);
    btns->addWidget(m.skip);
    btns->addWidget(m.next);
    btns->addStretch(1);
    btns->addWidget(m.reset);
    layout->addLayout(btns);
    return m;
}

QString pick_sample_file(QWidget* parent) {
    return orvane::prompts().open_file_name(
        parent, QStringLiteral("ファイルを選択"), QString(),
        QStringLiteral("Excel/CSV/TXT (*.xlsx *.xls *.xlsm *.csv *.txt);;All Files (*)"));
}

// `rows` is assigned only once the read has succeeded, so after a failure the caller still holds
// its earlier rows. Exceptions of other types than the two caught here pass on to the caller.
bool read_sample_or_warn(QWidget* parent, const std::function<QList<QStringList>()>& read, QList<QStringList>& rows) {
    try {
        rows = read();
        return true;
    } catch (const orvane::ReadError& e) {
        orvane::prompts().warning(parent, QStringLiteral("読み込みエラー"),
                                  QStringLiteral("ファイルを開けませんでした:\n") + e.message());
    } catch (const std::exception& e) {
        orvane::prompts().warning(parent, QStringLiteral("読み込みエラー"),
                                  QStringLiteral("ファイルを開けませんでした:\n") + QString::fromUtf8(e.what()));
    }
    return false;
}

// The data count stops at zero when the file is shorter than its header: 120 rows with 3 header
// rows give 117, 2 rows with 3 give 0.
QString sample_status_text(int rows, int cols, int header_rows) {
    return QStringLiteral("%1 行 × %2 列　ヘッダ:%3行 / データ:%4行　｜　列ヘッダをクリックして役割を割り当て")
        .arg(rows)
        .arg(cols)
        .arg(header_rows)
        .arg(std::max(0, rows - header_rows));
}

// Rows may differ in length: with col_count 5, a row of 3 values gets two empty cells and a row of
// 7 shows only its first five. Signals are blocked so that handlers on the table don't run for
// each cell.
void fill_sample_table(QTableWidget* table, const QList<QStringList>& rows, int col_count) {
    const QSignalBlocker block(table);
    // Removes the cells but keeps the header items, so role texts and colours in the header stay
    // until they are painted again.
    table->clearContents();
    table->setRowCount(int(rows.size()));
    table->setColumnCount(col_count);
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < col_count; ++c) {
            auto* item = new QTableWidgetItem(c < rows[r].size() ? rows[r][c] : QString());
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            table->setItem(r, c, item);
        }
}

// Caps wide columns at 100 pixels: a content width of 240 becomes 100, one of 60 stays. Run it
// before paint_mapping_column, which may widen a column for its label; afterwards it would cut
// that label back.
void fit_sample_columns(QTableWidget* table) {
    table->resizeColumnsToContents();
    for (int c = 0; c < table->columnCount(); ++c)
        if (table->columnWidth(c) > 100) table->setColumnWidth(c, 100);
}

// `text` must be the bare label, not what the chip shows now, because the tick is put in front
// anew on each call. An empty colour picks the state's default, and a pending chip ignores the
// colour.
void style_step_chip(QLabel* chip, const QString& text, StepChipState state, const QString& color) {
    switch (state) {
    case StepChipState::Current:
        chip->setText(text);
        orvane::theme::apply(chip, orvane::theme::Role::StepChipCurrent,
                             {color.isEmpty() ? QStringLiteral("#B8D0F8") : color});
        break;
    case StepChipState::Done:
        chip->setText(QStringLiteral("✓ ") + text);
        orvane::theme::apply(chip, orvane::theme::Role::StepChipDone,
                             {color.isEmpty() ? QStringLiteral("#CCE8CC") : color});
        break;
    case StepChipState::Pending:
        chip->setText(text);
        orvane::theme::apply(chip, orvane::theme::Role::StepChipPending);
        break;
    }
}

// Tells whether a date column is set, not whether the step is settled: manual entry returns false
// as well, even if `col` holds a column. Column 0 is valid; a negative value means none.
bool show_date_assignment(QLabel* label, bool manual, int col, const QString& letter) {
    if (manual) {
        label->setText(QStringLiteral("  → 取込時に手入力します"));
        orvane::theme::apply(label, orvane::theme::Role::MutedNote);
        return false;
    }
    if (col >= 0) {
        label->setText(QStringLiteral("  ✅ ") + letter + QStringLiteral("列が設定されています"));
        orvane::theme::apply(label, orvane::theme::Role::AssignedNote);
        return true;
    }
    label->setText(QStringLiteral("  未設定"));
    orvane::theme::apply(label, orvane::theme::Role::CountNote);
    return false;
}

// The two tables may differ in width, so each is checked on its own and a column missing from one
// is still painted in the other. An empty colour gives the look of an unassigned column. Cells of
// the `header` table stay grey whatever the role.
void paint_mapping_column(QTableWidget* header, QTableWidget* data, int col, const QString& text,
                          const QString& color) {
    if (col < 0) return;
    if (col < header->columnCount()) {
        QTableWidgetItem* h = header_item(header, col);
        h->setText(text);
        fit(header, col);
        h->setBackground(QColor(color.isEmpty() ? QStringLiteral("#DDDDDD") : color));
        for (int r = 0; r < header->rowCount(); ++r) {
            QTableWidgetItem* it = cell_item(header, r, col);
            it->setBackground(QColor(QStringLiteral("#E8E8E8")));
            it->setForeground(QColor(QStringLiteral("#666666")));
        }
    }
    if (col < data->columnCount()) {
        QTableWidgetItem* h = header_item(data, col);
        h->setText(text);
        fit(data, col);
        h->setBackground(QColor(color.isEmpty() ? QStringLiteral("#E0EAFF") : color));
        QColor bg(Qt::white);
        if (!color.isEmpty()) {
            bg = QColor(color);
            // 160 of 255 is about 63% opacity, so the cells show a paler shade than their header
            // and black text stays readable.
            bg.setAlpha(160);
        }
        for (int r = 0; r < data->rowCount(); ++r) {
            QTableWidgetItem* it = cell_item(data, r, col);
            it->setBackground(bg);
            it->setForeground(QColor(Qt::black));
        }
    }
}

// Changes only the header background and starts no timer; the highlight stays until
// paint_mapping_column sets the column's colour again.
void flash_mapping_column(QTableWidget* header, QTableWidget* data, int col) {
    if (col < 0) return;
    for (QTableWidget* t : {header, data})
        if (col < t->columnCount()) header_item(t, col)->setBackground(QColor(QStringLiteral("#FFF080")));
}

// An invalid `hover` colour switches hovering off altogether. Otherwise mouse tracking is needed,
// as move events would arrive only while a button is held down.
ColorHeader::ColorHeader(QWidget* parent, const QColor& plain, const QColor& hover)
    : QHeaderView(Qt::Horizontal, parent), plain_(plain), hover_(hover) {
    setSectionsClickable(true);
    if (hover_.isValid()) viewport()->setMouseTracking(true);
}

// Styles may ignore a section's background brush, so a section that has one is drawn by hand,
// without the style's own extras such as a sort arrow. Sections without a brush keep the normal
// look.
void ColorHeader::paintSection(QPainter* p, const QRect& rect, int idx) const {
    const QVariant bg = model() ? model()->headerData(idx, orientation(), Qt::BackgroundRole) : QVariant();
    QBrush brush = bg.value<QBrush>();
    if (!bg.isValid() || brush.style() == Qt::NoBrush) {
        QHeaderView::paintSection(p, rect, idx);
        return;
    }
    // Only sections in the plain colour light up; one painted with a role colour keeps it under
    // the mouse.
    if (hover_.isValid() && idx == hovered_ && brush.color() == plain_) brush = QBrush(hover_);
    p->save();
    p->fillRect(rect, brush);
    p->setPen(QColor(0xB0, 0xA4, 0x90));
    // A one-pixel outline reaches one pixel past its rectangle's width and height: shrinking 80x24
    // to 79x23 keeps the right and bottom edges inside the section.
    p->drawRect(rect.adjusted(0, 0, -1, -1));
    p->setPen(QColor(0x1A, 0x1A, 0x1A));
    QFont f = font();
    f.setBold(true);
    p->setFont(f);
    p->drawText(rect.adjusted(3, 1, -3, -1), Qt::AlignCenter,
                model()->headerData(idx, orientation(), Qt::DisplayRole).toString());
    p->restore();
}

// Mouse moves within one section stop at the first test. A real change repaints the whole
// viewport, which refreshes both the section left and the one entered.
void ColorHeader::set_hovered(int idx) {
    if (idx == hovered_) return;
    hovered_ = idx;
    viewport()->update();
}

void ColorHeader::mouseMoveEvent(QMouseEvent* e) {
    QHeaderView::mouseMoveEvent(e);
    // Gives the logical index, the same kind paintSection receives, and -1 beyond the last
    // section, which lights nothing.
    if (hover_.isValid()) set_hovered(logicalIndexAt(e->position().toPoint()));
}

bool ColorHeader::viewportEvent(QEvent* e) {
    // No move event follows once the mouse is outside, so without this the last section would stay
    // lit. The event still goes on to the base class.
    if (e->type() == QEvent::Leave) set_hovered(-1);
    return QHeaderView::viewportEvent(e);
}

}  // namespace tabrel
