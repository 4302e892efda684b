#pragma once
// The application-wide settings, and the office login of the data root.
#include "orvane/core/settings.h"

#include <QDialog>
#include <functional>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace orvane {

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    inline static const QString SESSION_ONLY_NOTICE =
        QStringLiteral("キーを安全に保存できないため、このセッションのみ有効です。");

    // split_available tells whether pages can be split into receipts; without
    // it the option is offered as unavailable.
    explicit SettingsDialog(QWidget* parent = nullptr, std::function<bool()> split_available = {});

    // The dialog's own map; the window's is not touched.
    const SettingsMap& settings_map() const { return map_; }
    // The office server's address as entered, trimmed; the default one when blank.
    QString server_url() const;

    void save();
    // True once the settings were written, by 保存 or before an office login.
    bool saved() const { return saved_; }
    void change_office_login();
    void open_download_page();
    void browse_data_root();
    void browse_shared_dir();

    QComboBox* keiri_combo() const { return keiri_; }
    QCheckBox* dining_check() const { return dining_; }
    QSpinBox* threshold_spin() const { return threshold_; }
    QCheckBox* split_check() const { return split_; }
    QLineEdit* data_root_edit() const { return data_root_; }
    QPushButton* auth_button() const { return auth_; }
    QLineEdit* shared_dir_edit() const { return shared_dir_; }
    QLabel* shared_note() const { return shared_note_; }
    QCheckBox* cloud_check() const { return cloud_; }
    QLineEdit* server_edit() const { return server_; }
    QLineEdit* office_id_edit() const { return office_id_; }
    QLineEdit* office_key_edit() const { return office_key_; }
    QPushButton* download_button() const { return download_; }
    QDialogButtonBox* button_box() const { return box_; }

    // Lets a test see the session-only notice again.
    static void reset_session_notice();

private:
    void refresh_auth_button();
    QString shown_root() const;
    bool store();
    void apply_cloud_state();
    void notify_session_only();

    SettingsMap map_;
    QFormLayout* form_ = nullptr;
    int shared_row_ = -1;
    int shared_note_row_ = -1;
    QComboBox* keiri_ = nullptr;
    QCheckBox* dining_ = nullptr;
    QSpinBox* threshold_ = nullptr;
    QCheckBox* split_ = nullptr;
    QLineEdit* data_root_ = nullptr;
    QPushButton* auth_ = nullptr;
    QLineEdit* shared_dir_ = nullptr;
    QLabel* shared_note_ = nullptr;
    QCheckBox* cloud_ = nullptr;
    QLineEdit* server_ = nullptr;
    QLineEdit* office_id_ = nullptr;
    QLineEdit* office_key_ = nullptr;
    QPushButton* download_ = nullptr;
    QDialogButtonBox* box_ = nullptr;
    bool saved_ = false;
};

}  // namespace orvane
