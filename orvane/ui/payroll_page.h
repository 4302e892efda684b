#pragma once
#include "orvane/ui/page_base.h"

namespace orvane {

class PayrollPage : public PlaceholderPage {
    Q_OBJECT
public:
    explicit PayrollPage(Host* win, QWidget* parent = nullptr);
    void refresh_client() {}
};

}  // namespace orvane
