#include "orvane/ui/payroll_page.h"

namespace orvane {
PayrollPage::PayrollPage(Host* win, QWidget* parent) : PlaceholderPage(win, QStringLiteral("給与"), parent) {}
}  // namespace orvane
