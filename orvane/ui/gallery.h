#pragma once
// The intake gallery of the receipt workspace: one card per receipt that has
// been taken in but not yet read. The window fills it and acts on its signals.
//
// A client can hold thousands of such receipts, so the cards are rows of a
// model painted by a delegate in a list view: nothing is built per card, and
// a card's thumbnail is read (on a pool thread, at thumbnail size) only once
// the card comes into sight.
#include <QAbstractListModel>
#include <QCache>
#include <QList>
#include <QListView>
#include <QMap>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QStyledItemDelegate>
#include <QThreadPool>
#include <QWidget>
#include <vector>

class QLabel;

namespace orvane {

class Host;

inline constexpr int THUMB_W = 190;
inline constexpr int THUMB_H = 240;
inline constexpr int COLS = 4;

const QMap<QString, QString>& STATUS_BORDER();

// One card's data: a receipt row.
struct GalleryItem {
    qint64 id = 0;
    QString image_path;
    QString shop_name;
    QString status;
    // The name of the file the receipt came from; the stored file is named by its digest.
    QString src_name{};
    // The row's change count as the card was filled: a deletion from the card
    // goes only while the receipt is still as shown.
    qint64 change_count = 0;
    // Why its last reading failed (status "error").
    QString failure{};
};

// The cards: one row per receipt, in display order, with its tick and its
// thumbnail. Display role: the caption; check-state role: the tick;
// decoration role: the thumbnail (asking for it starts its reading).
class GalleryModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        ImagePathRole,
        StatusRole,
        StatusLabelRole,
        BorderColorRole,
        ThumbStateRole,  // ThumbState, without starting a read
    };
    enum ThumbState { ThumbLoading = 0, ThumbReady = 1, ThumbMissing = 2 };

    explicit GalleryModel(QObject* parent = nullptr);
    ~GalleryModel() override;

    void set_items(const QList<GalleryItem>& items);
    const QList<GalleryItem>& items() const { return items_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    bool is_checked(int row) const;
    void set_checked(int row, bool on);
    void set_all_checked(bool on);
    QList<qint64> checked_ids() const;

    // Thumbnails asked for and not yet read.
    int pending() const { return int(pending_.size()); }

private:
    void _request(int row) const;
    void _loaded(quint64 generation, int row, const QImage& img);

    QList<GalleryItem> items_;
    std::vector<char> checked_;
    quint64 generation_ = 0;
    // Thumbnails by row, bounded in bytes: scrolling through thousands of
    // cards keeps only the recent ones; the others are read again in sight.
    mutable QCache<int, QPixmap> thumbs_;
    mutable QSet<int> pending_;
    QSet<int> missing_;
    mutable QThreadPool pool_;
};

// Paints one card per model row and turns the clicks on a card into its
// signals: the tick box toggles, "×" asks to delete the receipt, a double
// click on the image opens it.
class ThumbCard : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The parts of a card whose top-left corner is at `card`'s.
    static QRect check_rect(const QRect& card);
    static QRect number_rect(const QRect& card);
    static QRect delete_rect(const QRect& card);
    static QRect image_rect(const QRect& card);
    static QRect caption_rect(const QRect& card);
    static QRect status_rect(const QRect& card);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

signals:
    void delete_requested(qint64 id);
    void open_requested(qint64 id);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
};

class IntakeGallery : public QWidget {
    Q_OBJECT
public:
    explicit IntakeGallery(Host* win, QWidget* parent = nullptr);

    // Replaces every card, in the given order, and rewrites the count line.
    void refresh(const QList<GalleryItem>& items);
    const QList<GalleryItem>& cards() const { return model_->items(); }
    bool is_checked(int row) const { return model_->is_checked(row); }
    QString count_text() const;

    GalleryModel* model() const { return model_; }
    QListView* view() const { return view_; }
    ThumbCard* delegate() const { return delegate_; }
    // Where card `row` is painted, in the view's viewport.
    QRect card_rect(int row) const;
    int thumbnails_pending() const { return model_->pending(); }

signals:
    void analyze_requested();
    void delete_requested(const QList<qint64>& ids);
    void open_requested(qint64 id);
    void browse_files();
    void browse_folder();

private:
    void _set_all(bool on);
    void _delete_checked();

    Host* win_;
    GalleryModel* model_ = nullptr;
    ThumbCard* delegate_ = nullptr;
    QListView* view_ = nullptr;
    QLabel* count_ = nullptr;
};

}  // namespace orvane
