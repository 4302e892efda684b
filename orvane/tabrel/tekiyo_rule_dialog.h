#pragma once
// Changes the same fields of several description rules at once; only the
// fields the user fills in are written.
#include "orvane/tabrel/tekiyo_rule.h"

#include <QDialog>
#include <QList>

class QComboBox;
class QLineEdit;

namespace tabrel {

class KamokuSearchEdit;

class BulkEditRuleDialog : public QDialog {
    Q_OBJECT
public:
    BulkEditRuleDialog(const QList<qint64>& rule_ids, const TekiyoRuleRepository& repo,
                       QWidget* parent = nullptr);

private:
    // Saves every chosen rule that a filled field changes, then accepts.
    // Database errors are left to the application's error handling, and the
    // dialog stays open.
    void apply();

    QList<qint64> rule_ids_;
    TekiyoRuleRepository repo_;
    KamokuSearchEdit* kari_kanjo_ = nullptr;
    KamokuSearchEdit* kari_hojo_ = nullptr;
    KamokuSearchEdit* kasi_kanjo_ = nullptr;
    KamokuSearchEdit* kasi_hojo_ = nullptr;
    QComboBox* zei_ = nullptr;
    QLineEdit* tekiyo_ = nullptr;
    QLineEdit* tekiyo2_ = nullptr;
};

}  // namespace tabrel
