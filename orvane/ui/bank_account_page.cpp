#include "orvane/ui/bank_account_page.h"

namespace orvane {
BankAccountPage::BankAccountPage(Host* win, QWidget* parent) : PlaceholderPage(win, QStringLiteral("通帳"), parent) {}
}  // namespace orvane
