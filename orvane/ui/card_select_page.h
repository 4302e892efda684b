#pragma once
// The card selection page of the card tab: one tile per registered card, the
// add tile, and the card dialog for new and stored cards.
#include "orvane/core/card_account.h"
#include "orvane/ui/tile_grid_page.h"

#include <memory>

namespace orvane {

class CardCard : public ItemTile {
    Q_OBJECT
public:
    explicit CardCard(const CardAccount& card, QWidget* parent = nullptr);
    qint64 card_id() const { return item_id(); }
};

class CardSelectPage : public TileGridPage {
    Q_OBJECT
public:
    explicit CardSelectPage(Host* host, QWidget* parent = nullptr);
    void new_card() { new_item(); }
    void edit_card(qint64 id);
    // None while no client database is open.
    CardAccountRepository* repository() const { return repo_.get(); }
signals:
    void open_card(qint64 id);

protected:
    void refresh_store() override;
    bool has_store() const override { return repo_ != nullptr; }
    QList<QWidget*> make_tiles() override;
    void add_new() override;

private:
    std::unique_ptr<CardAccountRepository> repo_;
};

}  // namespace orvane
