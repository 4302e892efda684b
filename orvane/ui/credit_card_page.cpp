#include "orvane/ui/credit_card_page.h"

namespace orvane {

CreditCardPage::CreditCardPage(Host* win, QWidget* parent)
    : PlaceholderPage(win, QStringLiteral("クレジットカード明細"), parent) {}

CreditCardTab::CreditCardTab(Host* win, QWidget* parent) : QStackedWidget(parent), win_(win) {
    addWidget(new PlaceholderPage(win, QStringLiteral("クレジットカード"), this));
    page = new CreditCardPage(win, this);
    addWidget(page);
    setCurrentIndex(0);
}

void CreditCardTab::refresh_client() { setCurrentIndex(0); }

}  // namespace orvane
