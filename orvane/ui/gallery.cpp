#include "orvane/ui/gallery.h"

#include <QCheckBox>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvane {

const QMap<QString, QString>& STATUS_LABEL() {
    static const QMap<QString, QString> m{
        {"scanned", QStringLiteral("未解析")},   {"analyzed", QStringLiteral("未仕訳")},
        {"unconverted", QStringLiteral("未変換")}, {"confirmed", QStringLiteral("確定済")},
        {"exported", QStringLiteral("書出済")},  {"error", QStringLiteral("エラー")},
        {"not_receipt", QStringLiteral("対象外")},
    };
    return m;
}

const QMap<QString, QString>& STATUS_BORDER() {
    static const QMap<QString, QString> m{
        {"scanned", "#bbbbbb"}, {"analyzed", "#E0A93B"}, {"unconverted", "#E0563B"}, {"confirmed", "#5BA84F"},
        {"exported", "#aaaaaa"}, {"error", "#D33"},      {"not_receipt", "#aaaaaa"},
    };
    return m;
}

ThumbCard::ThumbCard(const GalleryItem& item, QWidget* parent) : QFrame(parent), id_(item.id) {
    const QString color = STATUS_BORDER().value(item.status, QStringLiteral("#bbb"));
    setObjectName(QStringLiteral("ThumbCard"));
    setFixedSize(THUMB_W, THUMB_H);
    setStyleSheet(QStringLiteral("#ThumbCard { border: 2px solid %1; border-radius: 0px; background: white; }").arg(color));

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(6, 6, 6, 6);
    lay->setSpacing(3);

    auto* top = new QHBoxLayout;
    check_ = new QCheckBox(this);
    auto* no = new QLabel(QStringLiteral("No.%1").arg(item.id), this);
    no->setStyleSheet(QStringLiteral("font-size: 11px; color: #666;"));
    auto* del = new QToolButton(this);
    del->setText(QStringLiteral("×"));
    del->setFixedSize(22, 22);
    del->setStyleSheet(QStringLiteral("QToolButton { font-weight: bold; color: #c00; border: none; }"));
    top->addWidget(check_);
    top->addWidget(no);
    top->addStretch(1);
    top->addWidget(del);
    lay->addLayout(top);

    image_ = new QLabel(this);
    image_->setFixedHeight(150);
    image_->setAlignment(Qt::AlignCenter);
    image_->setStyleSheet(QStringLiteral("background: #fafafa;"));
    QImageReader reader(item.image_path);
    reader.setAutoTransform(true);
    const QImage img = item.image_path.isEmpty() ? QImage() : reader.read();
    if (img.isNull()) image_->setText(QStringLiteral("画像なし"));
    else
        image_->setPixmap(QPixmap::fromImage(
            img.scaled(THUMB_W - 16, 150, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    image_->installEventFilter(this);
    lay->addWidget(image_);

    caption_ = new QLabel(item.shop_name.isEmpty() ? QFileInfo(item.image_path).fileName() : item.shop_name, this);
    caption_->setTextFormat(Qt::PlainText);
    caption_->setWordWrap(true);
    caption_->setMaximumHeight(32);
    caption_->setStyleSheet(QStringLiteral("font-size: 11px;"));
    lay->addWidget(caption_);

    status_ = new QLabel(STATUS_LABEL().value(item.status, item.status), this);
    status_->setTextFormat(Qt::PlainText);
    status_->setStyleSheet(QStringLiteral("font-size: 11px; color: %1;").arg(color));
    lay->addWidget(status_);

    connect(del, &QToolButton::clicked, this, [this] { emit delete_requested(id_); });
}

bool ThumbCard::is_checked() const { return check_->isChecked(); }
void ThumbCard::set_checked(bool on) { check_->setChecked(on); }

bool ThumbCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == image_ && event->type() == QEvent::MouseButtonDblClick) {
        emit open_requested(id_);
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

IntakeGallery::IntakeGallery(Host* win, QWidget* parent) : QWidget(parent), win_(win) {
    auto* lay = new QVBoxLayout(this);

    auto* bar = new QHBoxLayout;
    auto* files = new QPushButton(QStringLiteral("ファイル選択"), this);
    auto* folder = new QPushButton(QStringLiteral("フォルダ選択"), this);
    auto* hint = new QLabel(QStringLiteral("\u3000またはここに領収書（画像/PDF）をドラッグ＆ドロップ"), this);
    hint->setStyleSheet(QStringLiteral("color: #555;"));
    auto* all = new QPushButton(QStringLiteral("全選択"), this);
    auto* none = new QPushButton(QStringLiteral("選択解除"), this);
    auto* del = new QPushButton(QStringLiteral("選択を削除"), this);
    auto* go = new QPushButton(QStringLiteral("取込（AI解析を開始） ▶"), this);
    go->setStyleSheet(QStringLiteral(
        "QPushButton { font-weight: bold; color: white; background: #0A246A; padding: 6px 14px; }"));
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

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    grid_ = new QGridLayout(content);
    grid_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(content);
    lay->addWidget(scroll, 1);

    connect(files, &QPushButton::clicked, this, &IntakeGallery::browse_files);
    connect(folder, &QPushButton::clicked, this, &IntakeGallery::browse_folder);
    connect(all, &QPushButton::clicked, this, [this] { _set_all(true); });
    connect(none, &QPushButton::clicked, this, [this] { _set_all(false); });
    connect(del, &QPushButton::clicked, this, &IntakeGallery::_delete_checked);
    connect(go, &QPushButton::clicked, this, &IntakeGallery::analyze_requested);
}

void IntakeGallery::refresh(const QList<GalleryItem>& items) {
    while (QLayoutItem* it = grid_->takeAt(0)) {
        if (QWidget* w = it->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete it;
    }
    cards_.clear();
    int scanned = 0;
    for (int i = 0; i < items.size(); ++i) {
        auto* card = new ThumbCard(items[i]);
        grid_->addWidget(card, i / COLS, i % COLS);
        connect(card, &ThumbCard::delete_requested, this, [this](qint64 id) { emit delete_requested({id}); });
        connect(card, &ThumbCard::open_requested, this, &IntakeGallery::open_requested);
        cards_ << card;
        if (items[i].status == QStringLiteral("scanned")) ++scanned;
    }
    count_->setText(QStringLiteral("全%1件\u3000未解析%2件\u3000— 不要な領収書は × か「選択を削除」で除外できます")
                        .arg(items.size())
                        .arg(scanned));
}

QString IntakeGallery::count_text() const { return count_->text(); }

void IntakeGallery::_set_all(bool on) {
    for (ThumbCard* c : cards_) c->set_checked(on);
}

void IntakeGallery::_delete_checked() {
    QList<qint64> ids;
    for (ThumbCard* c : cards_)
        if (c->is_checked()) ids << c->receipt_id();
    if (!ids.isEmpty()) emit delete_requested(ids);
}

}  // namespace orvane
