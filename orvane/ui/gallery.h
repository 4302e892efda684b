#pragma once
// The intake gallery of the receipt workspace: one card per receipt that has
// been taken in but not yet read. The window fills it and acts on its signals.
#include <QFrame>
#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

class QCheckBox;
class QGridLayout;
class QLabel;

namespace orvane {

class Host;

inline constexpr int THUMB_W = 190;
inline constexpr int THUMB_H = 240;
inline constexpr int COLS = 4;

const QMap<QString, QString>& STATUS_LABEL();
const QMap<QString, QString>& STATUS_BORDER();

// One card's data: a receipt row.
struct GalleryItem {
    qint64 id = 0;
    QString image_path;
    QString shop_name;
    QString status;
};

class ThumbCard : public QFrame {
    Q_OBJECT
public:
    explicit ThumbCard(const GalleryItem& item, QWidget* parent = nullptr);
    qint64 receipt_id() const { return id_; }
    bool is_checked() const;
    void set_checked(bool on);

    QLabel* image_label() const { return image_; }
    QLabel* caption_label() const { return caption_; }
    QLabel* status_label() const { return status_; }

signals:
    void delete_requested(qint64 id);
    void open_requested(qint64 id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    qint64 id_;
    QCheckBox* check_ = nullptr;
    QLabel* image_ = nullptr;
    QLabel* caption_ = nullptr;
    QLabel* status_ = nullptr;
};

class IntakeGallery : public QWidget {
    Q_OBJECT
public:
    explicit IntakeGallery(Host* win, QWidget* parent = nullptr);

    // Replaces every card, in the given order, and rewrites the count line.
    void refresh(const QList<GalleryItem>& items);
    const QList<ThumbCard*>& cards() const { return cards_; }
    QString count_text() const;
    QGridLayout* grid() const { return grid_; }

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
    QList<ThumbCard*> cards_;
    QLabel* count_ = nullptr;
    QGridLayout* grid_ = nullptr;
};

}  // namespace orvane
