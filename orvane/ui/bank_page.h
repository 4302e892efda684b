#pragma once
#include "orvane/ui/bank_account_page.h"

#include <QStackedWidget>

namespace orvane {

// Index 0: account selection; index 1: the passbook page in `page`.
class BankTab : public QStackedWidget {
    Q_OBJECT
public:
    explicit BankTab(Host* win, QWidget* parent = nullptr);
    void refresh_client();
    BankAccountPage* page = nullptr;

private:
    Host* win_;
};

}  // namespace orvane
