#pragma once
// The dialog over the package's consumption-tax and office settings of a client.
#include "orvane/tabrel/package_client_settings.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class QComboBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QWidget;

namespace tabrel {

// Edits the package's settings of one client: tax on one tab, office on another.
class ClientSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit ClientSettingsDialog(const QString& db_path, QWidget* parent = nullptr);
    void _on_save();

    QList<QRadioButton*> shinkoku_buttons;
    QList<QRadioButton*> keiri_buttons;
    QComboBox* gyoshu_combo = nullptr;
    QWidget* gyoshu_row = nullptr;
    QSpinBox* hyojun_spin = nullptr;
    QSpinBox* keigen_spin = nullptr;
    QLineEdit* name_edit = nullptr;
    QSpinBox* month_spin = nullptr;
    QComboBox* kikan_combo = nullptr;
    QLineEdit* memo_edit = nullptr;

signals:
    void settings_saved(const tabrel::ClientSettings& s);

private:
    void _load_to_ui();
    void _on_shinkoku_changed();
    ClientSettingsRepository repo_;
    ClientSettings loaded_;
};

}  // namespace tabrel
