#pragma once
// Registration and settings of one bank account: its name and the default
// journals of deposits and withdrawals.
#include "orvane/core/bank_account.h"

#include <QDialog>
#include <QStringList>
#include <optional>

class QComboBox;
class QLineEdit;

namespace orvane {

class BankAccountDialog : public QDialog {
    Q_OBJECT
public:
    BankAccountDialog(const QStringList& kanjo, const std::optional<BankAccount>& account = std::nullopt,
                      QWidget* parent = nullptr);
    BankAccount result_account() const;

    QLineEdit* name_edit() const { return name_; }
    // Deposit (nyu) and withdrawal (syu) widgets: debit and credit account and sub-account.
    QComboBox* nyu_kari_kanjo = nullptr;
    QComboBox* nyu_kasi_kanjo = nullptr;
    QLineEdit* nyu_kari_hojo = nullptr;
    QLineEdit* nyu_kasi_hojo = nullptr;
    QComboBox* syu_kari_kanjo = nullptr;
    QComboBox* syu_kasi_kanjo = nullptr;
    QLineEdit* syu_kari_hojo = nullptr;
    QLineEdit* syu_kasi_hojo = nullptr;

    void accept() override;

private:
    BankAccount base_;
    QLineEdit* name_ = nullptr;
};

}  // namespace orvane
