/*
 * Shows receipts as rows of painted cards and reads their thumbnails in the background. A refresh
 * hands the rows to the model; the view has the delegate paint the cards in sight, and painting
 * asks the model for a pixmap, which queues a pool read if none is cached. The finished image
 * returns to the model's thread as a queued call, is cached, and dataChanged brings the repaint.
 * Clicks and keys run the other way: the delegate changes ticks through the model or emits signals
 * that the gallery widget passes on to its owner.
 */
#include "orvane/ui/gallery.h"
#include "orvane/core/status_words.h"

#include "orvane/ui/scaled_image.h"
#include "orvane/theme/theme.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace orvane {

namespace {

// Room between cards, as the grid of cards always had.
constexpr int kGap = 6;
// One grid row: COLS cards and the room around them.
constexpr int kRowWidth = COLS * (THUMB_W + kGap) + kGap;
// Thumbnails kept at most, in bytes (a card's thumbnail is at most 174 × 150).
constexpr int kThumbCacheBytes = 48 * 1024 * 1024;
// The width leaves out the 8 px that content_of takes off each side, and the height is
// image_rect's. paint draws pixmaps unscaled, so a larger box would spill over the border and the
// caption.
const QSize kThumbBox(THUMB_W - 16, 150);

// A thumbnail's reader gives way to the window: on a busy machine the lists
// paint first and the pictures follow. (Linux ignores thread priorities of
// ordinary threads; its threads take a niceness of their own.)
void give_way_to_the_window() {
#ifdef Q_OS_LINUX
    // Pool threads run many reads, so each thread lowers itself once and skips the system call
    // afterwards.
    thread_local bool done = false;
    if (done) return;
    done = true;
    // The thread id limits the change to the calling thread. Call this only from a reader: on the
    // window's own thread it would slow the window. A failure is ignored and the read simply runs
    // at normal niceness.
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 10);
#endif
}

// The cost of a pixmap in the cache; depth is in bits, hence the division by 8. A full 174 × 150
// thumbnail at 32 bits costs 104400 bytes, so about 482 of them fit in the 48 MiB limit. The floor
// of 1 keeps the cost above zero.
int pixmap_bytes(const QPixmap& pm) { return std::max(1, pm.width() * pm.height() * std::max(1, pm.depth()) / 8); }

// The list keeps COLS cards per row however wide the tab is: the viewport is
// held to one grid row's width, and the room right of it stays empty (as it
// did when the cards stood in a grid aligned to the left).
class GalleryView : public QListView {
public:
    using QListView::QListView;

protected:
    // Also called for the viewport's own resizes: the margin follows the
    // view's width only, so setting it again changes nothing.
    void resizeEvent(QResizeEvent* e) override {
        // The bar's size hint is used, not its present state, so the margin stays the same when
        // the bar appears or goes.
        const int bar = verticalScrollBar()->sizeHint().width();
        // A grid row is 4 × 196 + 6 = 790 px. A view 1000 px wide with a 1 px frame and a 16 px
        // bar gets a margin of 192; a view too narrow for a full row gets 0.
        const int right = std::max(0, width() - 2 * frameWidth() - bar - kRowWidth);
        if (right != viewportMargins().right()) setViewportMargins(0, 0, right, 0);
        QListView::resizeEvent(e);
    }
};

}  // namespace

// Built on the first call and shared from then on. A status without an entry gets its grey from
// the BorderColorRole lookup.
const QMap<QString, QString>& STATUS_BORDER() {
    static const QMap<QString, QString> m{
        {"scanned", "#bbbbbb"}, {"analyzed", "#E0A93B"}, {"unconverted", "#E0563B"}, {"confirmed", "#5BA84F"},
        {"exported", "#aaaaaa"}, {"error", "#D33"},      {"not_receipt", "#aaaaaa"},
    };
    return m;
}

// ---- model

GalleryModel::GalleryModel(QObject* parent) : QAbstractListModel(parent) {
    // QCache starts with a limit of 100, far below the cost of an ordinary thumbnail, which insert
    // would then discard at once.
    thumbs_.setMaxCost(kThumbCacheBytes);
    // Two readers keep the thumbnails coming without taking the machine.
    pool_.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 2));
    pool_.setThreadPriority(QThread::LowPriority);
}

GalleryModel::~GalleryModel() {
    // No read may outlive the model it reports to.
    pool_.clear();
    // Running jobs hold a bare pointer to this model, so they must end first; the queue was
    // emptied before, which keeps the wait to the reads under way. Results already posted are
    // dropped with the QObject.
    pool_.waitForDone();
}

// Ticks, thumbnails and read states are keyed by row, so they are all reset with the items; a
// leftover entry would attach itself to whichever receipt now has that row. Ticks are thus lost
// even for receipts that stay in the list.
void GalleryModel::set_items(const QList<GalleryItem>& items) {
    beginResetModel();
    // Reads still queued for the old cards are dropped; those under way
    // report to an old generation and are ignored.
    pool_.clear();
    ++generation_;
    items_ = items;
    // checked_ keeps exactly one entry per item: data and checked_ids index it by row without a
    // check of their own.
    checked_.assign(size_t(items_.size()), 0);
    thumbs_.clear();
    // An old entry left here would block the new row's read for good, since the dropped result
    // never removes it.
    pending_.clear();
    missing_.clear();
    endResetModel();
}

int GalleryModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(items_.size()); }

QVariant GalleryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= items_.size()) return {};
    const int row = index.row();
    const GalleryItem& it = items_[row];
    switch (role) {
    case Qt::DisplayRole:
        // The caption falls back from the shop's name to the source file's name, and last to the
        // name of the stored file.
        if (!it.shop_name.isEmpty()) return it.shop_name;
        return it.src_name.isEmpty() ? QFileInfo(it.image_path).fileName() : it.src_name;
    case Qt::CheckStateRole:
        return checked_[size_t(row)] ? Qt::Checked : Qt::Unchecked;
    case Qt::DecorationRole:
        // object also marks the entry as recently used, so cards being painted are the last to be
        // evicted.
        if (const QPixmap* pm = thumbs_.object(row)) return *pm;
        // A failed read is not tried again until set_items; otherwise every repaint would queue it
        // anew.
        if (!missing_.contains(row)) _request(row);
        return QPixmap();
    case IdRole:
        return it.id;
    case ImagePathRole:
        return it.image_path;
    case StatusRole:
        return it.status;
    case StatusLabelRole:
        return status_words::document_label(it.status);
    case Qt::ToolTipRole:
        return it.failure.isEmpty() ? QVariant() : QVariant(status_words::failure_text(it.failure));
    case BorderColorRole:
        return STATUS_BORDER().value(it.status, QStringLiteral("#bbb"));
    case ThumbStateRole:
        // contains neither starts a read nor counts as a use. An evicted thumbnail reports
        // ThumbLoading, and its read starts when the decoration is next asked for.
        if (missing_.contains(row)) return int(ThumbMissing);
        return int(thumbs_.contains(row) ? ThumbReady : ThumbLoading);
    default:
        return {};
    }
}

bool GalleryModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.row() >= items_.size() || role != Qt::CheckStateRole) return false;
    // Only Qt::Checked ticks the card; a partly checked value unticks it.
    set_checked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags GalleryModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Cards are not selectable: the ticks mark what to act on.
    return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
}

bool GalleryModel::is_checked(int row) const {
    return row >= 0 && row < int(checked_.size()) && checked_[size_t(row)];
}

void GalleryModel::set_checked(int row, bool on) {
    // An unchanged tick ends here too, so no repaint is signalled for nothing.
    if (row < 0 || row >= int(checked_.size()) || bool(checked_[size_t(row)]) == on) return;
    checked_[size_t(row)] = on;
    emit dataChanged(index(row), index(row), {Qt::CheckStateRole});
}

void GalleryModel::set_all_checked(bool on) {
    // With no rows there is no valid first and last index to signal. Otherwise one signal covers
    // the whole range instead of one per card.
    if (items_.isEmpty()) return;
    std::fill(checked_.begin(), checked_.end(), char(on));
    emit dataChanged(index(0), index(int(items_.size()) - 1), {Qt::CheckStateRole});
}

// The ids come in display order; the list is empty when nothing is ticked.
QList<qint64> GalleryModel::checked_ids() const {
    QList<qint64> ids;
    for (int i = 0; i < items_.size(); ++i)
        if (checked_[size_t(i)]) ids << items_[i].id;
    return ids;
}

void GalleryModel::_request(int row) const {
    // A card may be repainted many times while its read runs; this keeps it to one read per row.
    if (pending_.contains(row)) return;
    pending_.insert(row);
    // The job gets copies of the path and the generation, because set_items may replace items_
    // while it runs on another thread.
    const QString path = items_[row].image_path;
    const quint64 gen = generation_;
    // data is const and so is this method, but the result has to reach the non-const _loaded.
    auto* self = const_cast<GalleryModel*>(this);
    pool_.start([self, path, gen, row] {
        give_way_to_the_window();
        // Only a QImage is made here; QPixmap belongs to the window's thread and is built in
        // _loaded.
        const QImage img = read_image_fitted(path, kThumbBox);
        // The queued call runs _loaded on the model's thread, so the cache and the row sets are
        // touched by that thread alone and need no lock.
        QMetaObject::invokeMethod(self, [self, gen, row, img] { self->_loaded(gen, row, img); }, Qt::QueuedConnection);
    });
}

void GalleryModel::_loaded(quint64 generation, int row, const QImage& img) {
    // A read started at generation 4 that ends after a refresh to 5 stops here. Its row number may
    // now mean another receipt, so even pending_ is left alone.
    if (generation != generation_ || row >= items_.size()) return;
    pending_.remove(row);
    if (img.isNull()) {
        missing_.insert(row);
    } else {
        // The cache takes ownership and may delete the pixmap during insert, so pm must not be
        // used after that call.
        auto* pm = new QPixmap(QPixmap::fromImage(img));
        thumbs_.insert(row, pm, pixmap_bytes(*pm));
    }
    // Sent for a failed read too, so that the empty field gives way to the words for a missing
    // image.
    emit dataChanged(index(row), index(row), {Qt::DecorationRole, ThumbStateRole});
}

// ---- delegate

namespace {

// A card at the origin, 190 × 240, has its content from 8 to 181 across and from 8 to 231 down.
// The part rectangles below are all derived from it.
QRect content_of(const QRect& card) { return card.adjusted(8, 8, -8, -8); }
int indicator_size() { return QApplication::style()->pixelMetric(QStyle::PM_IndicatorWidth); }

}  // namespace

// paint and editorEvent share these rectangles, so a part is clicked where it is drawn. A 16 px
// box is centred in the 22 px top band: 8 + (22 - 16) / 2 = 11.
QRect ThumbCard::check_rect(const QRect& card) {
    const QRect c = content_of(card);
    const int s = indicator_size();
    return {c.left(), c.top() + (22 - s) / 2, s, s};
}

// Takes what the tick box and the "×" leave over: with a 16 px box it runs from 30 to 155, ending
// 4 px before the "×" at 160.
QRect ThumbCard::number_rect(const QRect& card) {
    const QRect c = content_of(card);
    const int left = check_rect(card).right() + 7;
    return {left, c.top(), delete_rect(card).left() - 4 - left, 22};
}

// QRect::right() is the last pixel inside, so 181 - 21 = 160 makes a 22 px square end flush with
// the content.
QRect ThumbCard::delete_rect(const QRect& card) {
    const QRect c = content_of(card);
    return {c.right() - 21, c.top(), 22, 22};
}

QRect ThumbCard::image_rect(const QRect& card) {
    const QRect c = content_of(card);
    return {c.left(), c.top() + 22 + 3, c.width(), 150};
}

QRect ThumbCard::caption_rect(const QRect& card) {
    const QRect img = image_rect(card);
    return {img.left(), img.bottom() + 1 + 3, img.width(), 28};
}

// The last part takes the remaining height: the image ends at 182, the caption spans 186 to 213,
// and 217 to 231 leaves 15 px for the status. A change to the heights above or to THUMB_H shows up
// here first.
QRect ThumbCard::status_rect(const QRect& card) {
    const QRect cap = caption_rect(card);
    const int top = cap.bottom() + 1 + 3;
    return {cap.left(), top, cap.width(), content_of(card).bottom() + 1 - top};
}

QSize ThumbCard::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return {THUMB_W, THUMB_H}; }

void ThumbCard::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The card is built from the corner and the fixed size, here and in editorEvent, so drawing
    // and hit areas do not depend on the size of the cell given.
    const QRect card(option.rect.topLeft(), QSize(THUMB_W, THUMB_H));
    const QWidget* w = option.widget;
    QStyle* style = w ? w->style() : QApplication::style();
    const QColor color(index.data(GalleryModel::BorderColorRole).toString());
    QFont small = option.font;
    small.setPixelSize(11);

    p->save();
    p->fillRect(card, Qt::white);
    p->setPen(QPen(color, 2));
    p->setBrush(Qt::NoBrush);
    // A 2 px pen is centred on its line; the inset of 1 keeps the whole stroke inside the card.
    p->drawRect(QRectF(card).adjusted(1, 1, -1, -1));

    QStyleOptionButton box;
    box.rect = check_rect(card);
    box.state = QStyle::State_Enabled |
                (index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, p, w);

    p->setFont(small);
    p->setPen(QColor("#666"));
    p->drawText(number_rect(card), Qt::AlignLeft | Qt::AlignVCenter,
                QStringLiteral("No.%1").arg(index.data(GalleryModel::IdRole).toLongLong()));

    QFont bold = option.font;
    bold.setBold(true);
    p->setFont(bold);
    p->setPen(QColor("#c00"));
    p->drawText(delete_rect(card), Qt::AlignCenter, QStringLiteral("×"));

    const QRect img = image_rect(card);
    p->fillRect(img, QColor("#fafafa"));
    // This request is what starts the read of a thumbnail that is not cached.
    const QPixmap pm = index.data(Qt::DecorationRole).value<QPixmap>();
    if (!pm.isNull()) {
        QRect target(QPoint(0, 0), pm.size());
        target.moveCenter(img.center());
        // A null pixmap means loading or failed. Only a failure gets words; a loading card shows
        // the bare field.
        p->drawPixmap(target.topLeft(), pm);
    } else if (index.data(GalleryModel::ThumbStateRole).toInt() == GalleryModel::ThumbMissing) {
        p->setFont(option.font);
        p->setPen(option.palette.color(QPalette::WindowText));
        p->drawText(img, Qt::AlignCenter, QStringLiteral("画像なし"));
    }

    p->setFont(small);
    p->setPen(option.palette.color(QPalette::WindowText));
    const QRect cap = caption_rect(card);
    // A long name may break at any character, and what exceeds the 28 px is cut off before it
    // reaches the status.
    p->setClipRect(cap);
    p->drawText(cap, Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere, index.data(Qt::DisplayRole).toString());
    // The status lies outside the caption's rectangle and would be hidden if the clip stayed on.
    p->setClipping(false);

    p->setPen(color);
    p->drawText(status_rect(card), Qt::AlignLeft | Qt::AlignVCenter,
                index.data(GalleryModel::StatusLabelRole).toString());

    // The frame shows which card Space will toggle, so it is drawn only while the view has the
    // focus.
    if ((option.state & QStyle::State_HasFocus) && w && w->hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.rect = card.adjusted(3, 3, -3, -3);
        focus.palette = option.palette;
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, p, w);
    }
    p->restore();
}

bool ThumbCard::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                            const QModelIndex& index) {
    const QRect card(option.rect.topLeft(), QSize(THUMB_W, THUMB_H));
    const qint64 id = index.data(GalleryModel::IdRole).toLongLong();
    auto toggle = [&] {
        const bool on = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        // Going through setData lets the model signal the change, which repaints the box.
        model->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    };
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton) return false;
        const QPoint at = me->position().toPoint();
        // Qt sends a double click in place of the second press. Away from the image it is treated
        // as a press, so two quick clicks on the box toggle it twice.
        if (event->type() == QEvent::MouseButtonDblClick && image_rect(card).contains(at)) {
            emit open_requested(id);
            return true;
        }
        // A press only claims the event; the action follows on release. The tick box accepts 3 px
        // more on each side, which makes a 16 px box a 22 px target.
        return check_rect(card).adjusted(-3, -3, 3, 3).contains(at) || delete_rect(card).contains(at);
    }
    case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton) return false;
        const QPoint at = me->position().toPoint();
        if (check_rect(card).adjusted(-3, -3, 3, 3).contains(at)) {
            toggle();
            return true;
        }
        if (delete_rect(card).contains(at)) {
            // The card stays in the list until a refresh brings rows without it.
            emit delete_requested(id);
            return true;
        }
        return false;
    }
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Space && key != Qt::Key_Select) return false;
        toggle();
        return true;
    }
    default:
        return false;
    }
}

// ---- gallery

IntakeGallery::IntakeGallery(Host* win, QWidget* parent) : QWidget(parent), win_(win) {
    auto* lay = new QVBoxLayout(this);

    auto* bar = new QHBoxLayout;
    auto* files = new QPushButton(QStringLiteral("ファイル選択"), this);
    auto* folder = new QPushButton(QStringLiteral("フォルダ選択"), this);
    auto* hint = new QLabel(QStringLiteral("\u3000またはここに領収書（画像/PDF）をドラッグ＆ドロップ"), this);
    orvane::theme::apply(hint, orvane::theme::Role::HintText);
    auto* all = new QPushButton(QStringLiteral("全選択"), this);
    auto* none = new QPushButton(QStringLiteral("選択解除"), this);
    auto* del = new QPushButton(QStringLiteral("選択を削除"), this);
    auto* go = new QPushButton(QStringLiteral("取込（AI解析を開始） ▶"), this);
    orvane::theme::apply(go, orvane::theme::Role::PrimaryButtonLarge);
    bar->addWidget(files);
    bar->addWidget(folder);
    bar->addWidget(hint);
    bar->addStretch(1);
    bar->addWidget(all);
    bar->addWidget(none);
    bar->addWidget(del);
    bar->addWidget(go);
    lay->addLayout(bar);

    count_ = new QLabel(this);
    lay->addWidget(count_);

    model_ = new GalleryModel(this);
    // The view owns neither its delegate nor its model; the parent given here does.
    delegate_ = new ThumbCard(this);
    view_ = new GalleryView(this);
    view_->setViewMode(QListView::ListMode);
    view_->setFlow(QListView::LeftToRight);
    view_->setWrapping(true);
    view_->setResizeMode(QListView::Adjust);
    view_->setMovement(QListView::Static);
    // The view may take one card's size for all, which spares a size query per row in a long list.
    view_->setUniformItemSizes(true);
    view_->setSpacing(kGap / 2);
    view_->setSelectionMode(QAbstractItemView::NoSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Scrolling by item would jump a whole card; with steps of 24 px, ten steps pass a card's 240
    // px.
    view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view_->verticalScrollBar()->setSingleStep(24);
    // Cards stand on the window's face, as they did in their grid.
    QPalette pal = view_->palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::Window));
    view_->setPalette(pal);
    view_->setModel(model_);
    view_->setItemDelegate(delegate_);
    lay->addWidget(view_, 1);

    connect(files, &QPushButton::clicked, this, &IntakeGallery::browse_files);
    connect(folder, &QPushButton::clicked, this, &IntakeGallery::browse_folder);
    connect(all, &QPushButton::clicked, this, [this] { _set_all(true); });
    connect(none, &QPushButton::clicked, this, [this] { _set_all(false); });
    connect(del, &QPushButton::clicked, this, &IntakeGallery::_delete_checked);
    // Carries no ids: unlike a deletion, it does not pass the ticks along.
    connect(go, &QPushButton::clicked, this, &IntakeGallery::analyze_requested);
    // The single id is wrapped in a list, so the "×" and the delete button reach the owner through
    // one signal.
    connect(delegate_, &ThumbCard::delete_requested, this, [this](qint64 id) { emit delete_requested({id}); });
    connect(delegate_, &ThumbCard::open_requested, this, &IntakeGallery::open_requested);
}

void IntakeGallery::refresh(const QList<GalleryItem>& items) {
    model_->set_items(items);
    int scanned = 0, failed = 0;
    for (const GalleryItem& it : items) {
        if (it.status == QStringLiteral("scanned")) ++scanned;
        if (it.status == QStringLiteral("error")) ++failed;
    }
    QString counts = QStringLiteral("全%1件\u3000未解析%2件").arg(items.size()).arg(scanned);
    // Five receipts, three of them "scanned" and one "error", give 全5件, 未解析3件 and エラー1件. Other
    // statuses count in the total only, and the error part is left out at zero.
    if (failed > 0) counts += QStringLiteral("\u3000エラー%1件").arg(failed);
    count_->setText(counts + QStringLiteral("\u3000— 不要な領収書は × か「選択を削除」で除外できます"));
}

QString IntakeGallery::count_text() const { return count_->text(); }

// A card scrolled out of sight gets coordinates outside the viewport.
QRect IntakeGallery::card_rect(int row) const { return view_->visualRect(model_->index(row)); }

void IntakeGallery::_set_all(bool on) { model_->set_all_checked(on); }

void IntakeGallery::_delete_checked() {
    const QList<qint64> ids = model_->checked_ids();
    // With nothing ticked no signal goes out, so the owner is never asked to delete an empty list.
    if (!ids.isEmpty()) emit delete_requested(ids);
}

}  // namespace orvane
