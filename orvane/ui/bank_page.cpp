#include "orvane/ui/bank_page.h"

namespace orvane {

BankTab::BankTab(Host* win, QWidget* parent) : QStackedWidget(parent), win_(win) {
    addWidget(new PlaceholderPage(win, QStringLiteral("通帳 口座選択"), this));
    page = new BankAccountPage(win, this);
    addWidget(page);
    setCurrentIndex(0);
}

void BankTab::refresh_client() { setCurrentIndex(0); }

}  // namespace orvane
