/*
 * Declares the modal dialog that edits a copy of the given settings; after an accepted close, the
 * caller fetches the edited values with result_settings, since the object passed in is not
 * changed.
 */
#pragma once
// Creating a new client and editing an existing client's settings.
#include "orvane/core/client_settings.h"

#include <QDialog>
#include <optional>

class QLineEdit;
class QSpinBox;
class QComboBox;
class QPlainTextEdit;
class QButtonGroup;
class QLabel;
class QPushButton;

namespace orvane {

class ClientSettingsDialog : public QDialog {
    Q_OBJECT
public:
    ClientSettingsDialog(const std::optional<ClientSettings>& settings, bool is_new, QWidget* parent = nullptr);

    ClientSettings result_settings() const;

    void accept() override;

private:
    void update_period();
    void update_gyoshu_enabled();

    // Supplies the starting values, then follows only the year and month as they change, for the
    // period label.
    ClientSettings work_;
    bool is_new_ = false;
    QLineEdit* name_edit_ = nullptr;
    QSpinBox* year_spin_ = nullptr;
    QComboBox* month_combo_ = nullptr;
    QComboBox* kazei_combo_ = nullptr;
    QPlainTextEdit* memo_edit_ = nullptr;
    QButtonGroup* shinkoku_group_ = nullptr;
    QButtonGroup* keiri_group_ = nullptr;
    QSpinBox* hyojun_spin_ = nullptr;
    QSpinBox* keigen_spin_ = nullptr;
    QComboBox* gyoshu_combo_ = nullptr;
    QLabel* period_label_ = nullptr;
    QPushButton* ok_button_ = nullptr;
};

}  // namespace orvane
