#pragma once
// The card dialog: registers a new card or edits a stored one.
#include "orvane/core/card_account.h"

#include <QDialog>
#include <QStringList>
#include <optional>

class QComboBox;
class QLineEdit;

namespace orvane {

class CardAccountDialog : public QDialog {
    Q_OBJECT
public:
    // No card: a new one. With the client database, the tax follows the
    // debit account chosen.
    CardAccountDialog(const QStringList& kanjo, const std::optional<CardAccount>& card = std::nullopt,
                      QWidget* parent = nullptr, const QString& db_path = {});
    // The edited card; its id, last_date and balance are those it came with.
    CardAccount result_card() const;

    QLineEdit* name_edit = nullptr;
    QComboBox* kasi_combo = nullptr;
    QLineEdit* kasi_hojo_edit = nullptr;
    QComboBox* kari_combo = nullptr;
    QComboBox* zei_combo = nullptr;

public slots:
    void accept() override;

private:
    CardAccount card_;
};

}  // namespace orvane
