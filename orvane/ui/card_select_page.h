#pragma once
// The card selection page of the card tab: one tile per registered card, the
// add tile, and the card dialog for new and stored cards.
#include "orvane/core/card_account.h"
#include "orvane/ui/tile_grid_page.h"

#include <QFrame>
#include <memory>

class QLabel;
class QPushButton;

namespace orvane {

class CardCard : public QFrame {
    Q_OBJECT
public:
    explicit CardCard(const CardAccount& card, QWidget* parent = nullptr);
    qint64 card_id() const { return id_; }
    QPushButton* edit_button() const { return edit_btn_; }
    QPushButton* open_button() const { return open_btn_; }
    QLabel* info_label() const { return info_; }
signals:
    void edit_requested(qint64 id);
    void open_requested(qint64 id);

private:
    qint64 id_;
    QPushButton* edit_btn_ = nullptr;
    QPushButton* open_btn_ = nullptr;
    QLabel* info_ = nullptr;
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
