#include "orvane/ui/invoice_page.h"

namespace orvane {
InvoicePage::InvoicePage(Host* win, const QString& kind, QWidget* parent)
    : PlaceholderPage(win, kind == "sales" ? QStringLiteral("請求書（売上）") : QStringLiteral("請求書（支払）"), parent),
      kind_(kind) {}
}  // namespace orvane
