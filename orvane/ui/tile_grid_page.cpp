/*
 * Lays out a page of tiles and rebuilds its grid whenever the data behind it may have changed. The
 * constructor makes the fixed parts and leaves the grid empty; refresh_client() then brings client
 * line, store and tiles up to date. Tiles come from the derived class through make_tiles(), while
 * the button above the grid and the add tile at its end both lead to new_item().
 */
#include "orvane/ui/tile_grid_page.h"

#include <QShowEvent>

#include "orvane/core/client_settings.h"
#include "orvane/core/host.h"
#include "orvane/platform/prompts.h"
#include "orvane/theme/theme.h"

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
    orvane::theme::apply(tile, orvane::theme::Role::Tile);
}

ItemTile::ItemTile(qint64 id, const QString& name, const QString& info, const QString& open_text, QWidget* parent)
    : QFrame(parent), id_(id) {
    make_tile_frame(this);
    lay_ = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* name_label = new QLabel(name, this);
    // Plain text shows a registered name just as typed; QLabel's default would render one that
    // looks like HTML as markup.
    name_label->setTextFormat(Qt::PlainText);
    orvane::theme::apply(name_label, orvane::theme::Role::TileName);
    top->addWidget(name_label);
    top->addStretch(1);
    edit_btn_ = new QPushButton(QStringLiteral("⚙ 設定"), this);
    edit_btn_->setFixedHeight(24);
    top->addWidget(edit_btn_);
    lay_->addLayout(top);
    info_ = new QLabel(info, this);
    info_->setTextFormat(Qt::PlainText);
    orvane::theme::apply(info_, orvane::theme::Role::TileInfo);
    lay_->addWidget(info_);
    lay_->addStretch(1);
    open_btn_ = new QPushButton(open_text, this);
    lay_->addWidget(open_btn_);
    connect(edit_btn_, &QPushButton::clicked, this, [this] { emit edit_requested(id_); });
    connect(open_btn_, &QPushButton::clicked, this, [this] { emit open_requested(id_); });
}

QLabel* ItemTile::add_line(const QString& text, orvane::theme::Role role) {
    auto* label = new QLabel(text, this);
    label->setTextFormat(Qt::PlainText);
    orvane::theme::apply(label, role);
    // The constructor leaves four items (top row, info, stretch, button), so the first line goes
    // in at 4 - 2 = 2 and the next at 3: lines keep the order of their calls.
    lay_->insertWidget(lay_->count() - 2, label);  // before the stretch and the open button
    return label;
}

AddCard::AddCard(QWidget* parent) : QFrame(parent) {
    setFixedSize(CARD_W, CARD_H);
    setObjectName(QStringLiteral("AddTile"));
    orvane::theme::apply(this, orvane::theme::Role::AddTile);
    setCursor(Qt::PointingHandCursor);
    auto* lay = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("＋ 新規登録"), this);
    label->setAlignment(Qt::AlignCenter);
    orvane::theme::apply(label, orvane::theme::Role::AddTileLabel);
    lay->addWidget(label);
}

void AddCard::mouseReleaseEvent(QMouseEvent* e) {
    QFrame::mouseReleaseEvent(e);
    emit clicked();
}

// Calls none of the virtual functions, since the derived part does not exist yet; the derived
// constructor calls refresh_client() itself.
TileGridPage::TileGridPage(Host* host, TileGridTexts texts, QWidget* parent) : QWidget(parent), host_(host) {
    auto* root = new QVBoxLayout(this);
    auto* heading = new QLabel(texts.heading, this);
    orvane::theme::apply(heading, orvane::theme::Role::PageHeading);
    root->addWidget(heading);
    auto* note = new QLabel(texts.note, this);
    orvane::theme::apply(note, orvane::theme::Role::IntroText);
    root->addWidget(note);
    client_label_ = new QLabel(this);
    orvane::theme::apply(client_label_, orvane::theme::Role::AccentText);
    root->addWidget(client_label_);
    auto* bar = new QHBoxLayout;
    new_btn_ = new QPushButton(texts.new_button, this);
    orvane::theme::apply(new_btn_, orvane::theme::Role::PrimaryButtonTall);
    connect(new_btn_, &QPushButton::clicked, this, [this] { new_item(); });
    bar->addWidget(new_btn_);
    bar->addStretch(1);
    root->addLayout(bar);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    // Made without a parent because setWidget() below hands it to the scroll area, which then owns
    // it.
    content_ = new QWidget;
    grid_ = new QGridLayout(content_);
    grid_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll_->setWidget(content_);
    root->addWidget(scroll_, 1);
}

void TileGridPage::refresh_client() {
    const QString name = client_display_name(host_->client(), host_->db_path());
    if (!name.isEmpty()) client_label_->setText(QStringLiteral("顧客：") + name);
    else client_label_->setText(QStringLiteral("顧客が未選択です（新規顧客／顧客を開く）"));
    // The store comes first: reload() asks has_store() and builds the tiles from what it finds.
    refresh_store();
    reload();
}

void TileGridPage::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored, and do not rebuild the grid.
    if (!e->spontaneous()) reload();
}

void TileGridPage::reload() {
    // takeAt() gives up the layout item but leaves its widget alive, so both are disposed of here.
    // The widget goes by deleteLater() because the rebuild may have been started by a click on
    // that very tile.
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
        // Fills row by row: with COLS = 3, five tiles end at (1, 1) and the add tile follows at
        // (1, 2).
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

// Counts the add tile too: five items give 6, and a page without a store gives 0.
int TileGridPage::tile_count() const { return grid_->count(); }

}  // namespace orvane
