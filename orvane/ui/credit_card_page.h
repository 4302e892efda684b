#pragma once
#include "orvane/ui/page_base.h"

#include <QStackedWidget>

namespace orvane {

class CreditCardPage : public PlaceholderPage {
    Q_OBJECT
public:
    explicit CreditCardPage(Host* win, QWidget* parent = nullptr);
};

// Index 0: card selection; index 1: the statement page in `page`.
class CreditCardTab : public QStackedWidget {
    Q_OBJECT
public:
    explicit CreditCardTab(Host* win, QWidget* parent = nullptr);
    void refresh_client();
    CreditCardPage* page = nullptr;

private:
    Host* win_;
};

}  // namespace orvane
