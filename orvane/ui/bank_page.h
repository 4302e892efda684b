#pragma once
// The passbook tab: the grid of the client's bank accounts (index 0) and the
// passbook page of the account opened (index 1).
#include "orvane/core/bank_account.h"
#include "orvane/ui/bank_account_page.h"
#include "orvane/ui/tile_grid_page.h"

#include <QStackedWidget>
#include <memory>

namespace orvane {

class AccountCard : public ItemTile {
    Q_OBJECT
public:
    explicit AccountCard(const BankAccount& account, QWidget* parent = nullptr);
    qint64 account_id() const { return item_id(); }
    QLabel* journal_label() const { return journal_; }

private:
    QLabel* journal_ = nullptr;
};

class BankPage : public TileGridPage {
    Q_OBJECT
public:
    explicit BankPage(Host* host, QWidget* parent = nullptr);
    void new_account() { new_item(); }
    void edit_account(qint64 id);
    BankAccountRepository* repository() const { return repo_.get(); }
signals:
    void open_account(qint64 id);

protected:
    void refresh_store() override;
    bool has_store() const override { return repo_ != nullptr; }
    QList<QWidget*> make_tiles() override;
    void add_new() override;

private:
    QStringList _kanjo() const;
    std::unique_ptr<BankAccountRepository> repo_;
};

// Index 0: account selection; index 1: the passbook page in `page`.
class BankTab : public QStackedWidget {
    Q_OBJECT
public:
    explicit BankTab(Host* win, QWidget* parent = nullptr);
    void refresh_client();
    void open(qint64 account_id);
    BankPage* select = nullptr;
    BankAccountPage* page = nullptr;

private:
    Host* win_;
};

}  // namespace orvane
