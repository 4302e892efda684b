#pragma once
// A long row of buttons and fields that scrolls sideways where the window is
// narrower than the row, instead of making the window as wide as the row.
#include <QRect>
#include <QSize>

class QLayout;
class QWidget;

namespace tabrel {

// The row in a frameless area that is as high as the row (and its scroll
// bar when shown) and asks for no width of its own; owned by parent.
QWidget* scroll_row(QLayout* row, QWidget* parent);

// A window's first size: `wanted`, within the screen it opens on (its frame
// and the desktop's panels left room), so that none starts larger than the screen.
void resize_within_screen(QWidget* window, QSize wanted);

// A shown window made at least `width` wide (its minimum width too) where
// `room` (the screen's free area) holds it with its frame: narrower than room,
// and moved left where its frame would pass room's right edge.
void widen_within(QWidget* window, int width, const QRect& room);

}  // namespace tabrel
