/*
 * Keeps controls and windows within the width there is. scroll_row() puts a layout into a scroll
 * area whose height hints follow the row and its bar, so a narrow window scrolls the row sideways
 * instead of growing. The two window functions cap a wanted size, one against the window's screen
 * and the other against a given rectangle.
 */
#include "orvane/workspace/scroll_row.h"

#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>

namespace tabrel {

namespace {

class RowArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override {
        const QSize row = widget() ? widget()->sizeHint() : QSize();
        return {row.width(), row.height() + bar_height()};
    }
    QSize minimumSizeHint() const override {
        const int h = widget() ? widget()->minimumSizeHint().height() : 0;
        return {60, h + bar_height()};
    }

private:
    // Room for the bar is kept where the row does not fit, so nothing is covered by it.
    int bar_height() const {
        // A row at least 900 wide in a viewport of 700 gets the bar's height added; in a viewport
        // of 900 or more it gets none.
        if (!widget() || widget()->minimumSizeHint().width() <= viewport()->width()) return 0;
        return horizontalScrollBar()->sizeHint().height();
    }
    void resizeEvent(QResizeEvent* e) override {
        QScrollArea::resizeEvent(e);
        // The width decides whether bar_height() is zero, so the layout has to ask for the height
        // again.
        updateGeometry();
    }
};

}  // namespace

void resize_within_screen(QWidget* window, QSize wanted) {
    if (const QScreen* s = window->screen()) wanted = wanted.boundedTo(s->availableGeometry().size() - QSize(16, 40));
    window->resize(wanted);
}

void widen_within(QWidget* window, int width, const QRect& room) {
    // The frame of a window not yet placed is not known: the margin resize_within_screen keeps.
    const int frame = std::max(window->frameGeometry().width() - window->width(), 16);
    width = std::min(width, room.width() - frame);
    if (width <= window->minimumWidth()) return;
    window->setMinimumWidth(width);
    if (window->width() < width) window->resize(width, window->height());
    // With room's right edge at 1919 and the frame's at 2000, the window moves left by 81, but not
    // past room's left edge.
    const int over = window->frameGeometry().right() - room.right();
    if (over > 0) window->move(std::max(room.left(), window->x() - over), window->y());
}

QWidget* scroll_row(QLayout* row, QWidget* parent) {
    auto* area = new RowArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* inside = new QWidget(area);
    row->setContentsMargins(0, 0, 0, 0);
    inside->setLayout(row);
    area->setWidget(inside);
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    inside->setAutoFillBackground(false);
    return area;
}

}  // namespace tabrel
