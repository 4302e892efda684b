#pragma once
#include "orvane/ui/page_base.h"

namespace orvane {

class InvoicePage : public PlaceholderPage {
    Q_OBJECT
public:
    // kind: "sales" or "purchase".
    InvoicePage(Host* win, const QString& kind, QWidget* parent = nullptr);
    QString kind() const { return kind_; }
    void refresh() {}

private:
    QString kind_;
};

}  // namespace orvane
