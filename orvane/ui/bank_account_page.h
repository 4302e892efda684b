#pragma once
#include "orvane/ui/page_base.h"

namespace orvane {

// The passbook statement page.
class BankAccountPage : public PlaceholderPage {
    Q_OBJECT
public:
    explicit BankAccountPage(Host* win, QWidget* parent = nullptr);
};

}  // namespace orvane
