#include "orvane/ui/tile_grid_page.h"

#include "orvane/core/client_settings.h"
#include "orvane/core/host.h"
#include "orvane/platform/prompts.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvane {

using tile_grid::CARD_H;
using tile_grid::CARD_W;
using tile_grid::COLS;

void make_tile_frame(QFrame* tile) {
    tile->setFixedSize(CARD_W, CARD_H);
    tile->setFrameShape(QFrame::NoFrame);
    tile->setObjectName(QStringLiteral("Tile"));
    tile->setStyleSheet(
        QStringLiteral("QFrame#Tile { border:1px solid #cfcfcf; border-radius:0; background:#f7f8fa; }"));
}

AddCard::AddCard(QWidget* parent) : QFrame(parent) {
    setFixedSize(CARD_W, CARD_H);
    setObjectName(QStringLiteral("AddTile"));
    setStyleSheet(
        QStringLiteral("QFrame#AddTile { border:2px dashed #b9c2d0; border-radius:0; background:#fbfcfe; }"));
    setCursor(Qt::PointingHandCursor);
    auto* lay = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("＋ 新規登録"), this);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color:#0A246A; font-size:16px; font-weight:bold; border:none;"));
    lay->addWidget(label);
}

void AddCard::mouseReleaseEvent(QMouseEvent* e) {
    QFrame::mouseReleaseEvent(e);
    emit clicked();
}

TileGridPage::TileGridPage(Host* host, TileGridTexts texts, QWidget* parent) : QWidget(parent), host_(host) {
    auto* root = new QVBoxLayout(this);
    auto* heading = new QLabel(texts.heading, this);
    heading->setStyleSheet(QStringLiteral("font-size:16px; font-weight:bold;"));
    root->addWidget(heading);
    auto* note = new QLabel(texts.note, this);
    note->setStyleSheet(QStringLiteral("color:#444;"));
    root->addWidget(note);
    client_label_ = new QLabel(this);
    client_label_->setStyleSheet(QStringLiteral("color:#0A246A;"));
    root->addWidget(client_label_);
    auto* bar = new QHBoxLayout;
    new_btn_ = new QPushButton(texts.new_button, this);
    new_btn_->setStyleSheet(
        QStringLiteral("font-weight:bold; color:white; background:#0A246A; padding:5px 12px;"));
    connect(new_btn_, &QPushButton::clicked, this, [this] { new_item(); });
    bar->addWidget(new_btn_);
    bar->addStretch(1);
    root->addLayout(bar);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    content_ = new QWidget;
    grid_ = new QGridLayout(content_);
    grid_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll_->setWidget(content_);
    root->addWidget(scroll_, 1);
}

void TileGridPage::refresh_client() {
    const ClientSettings* c = host_->client();
    if (c && !c->client_name.isEmpty()) client_label_->setText(QStringLiteral("顧客：") + c->client_name);
    else client_label_->setText(QStringLiteral("顧客が未選択です（新規顧客／顧客を開く）"));
    refresh_store();
    reload();
}

void TileGridPage::reload() {
    while (QLayoutItem* item = grid_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    if (!has_store()) return;
    const QList<QWidget*> tiles = make_tiles();
    int i = 0;
    for (QWidget* t : tiles) {
        grid_->addWidget(t, i / COLS, i % COLS);
        ++i;
    }
    auto* add = new AddCard(content_);
    connect(add, &AddCard::clicked, this, [this] { new_item(); });
    grid_->addWidget(add, i / COLS, i % COLS);
}

void TileGridPage::new_item() {
    if (!has_store()) {
        prompts().information(this, QStringLiteral("新規登録"), QStringLiteral("先に顧客を開いてください。"));
        return;
    }
    add_new();
}

QWidget* TileGridPage::tile_at(int row, int col) const {
    QLayoutItem* item = grid_->itemAtPosition(row, col);
    return item ? item->widget() : nullptr;
}

int TileGridPage::tile_count() const { return grid_->count(); }

}  // namespace orvane
