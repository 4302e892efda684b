#pragma once
// The package's view of the client's consumption-tax settings, kept in the
// client database's client_settings table beside the main application's keys.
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

extern const QStringList ZEI_SHINKOKU_LIST;
extern const QStringList KEIRI_HOSHIKI_LIST;
extern const QStringList KAZEI_KIKAN_LIST;
// (code, label); labels pad with half-width blanks so the rates line up.
extern const QList<QPair<QString, QString>> GYOSHU_LIST;

struct ClientSettings {
    QString jigyosho_name;
    int kaikei_start_mm = 1;
    QString zei_shinkoku = QStringLiteral("本則課税");
    QString keiri_hoshiki = QStringLiteral("税抜経理");
    QString kazei_kikan = QStringLiteral("1年");
    QString gyoshu_kubun;
    int hyojun_zei_rate = 10;
    int keigen_zei_rate = 8;
    QString memo;

    bool operator==(const ClientSettings&) const = default;
};

class ClientSettingsRepository {
public:
    // Makes sure the table exists and holds the nine keys; stored values stay.
    explicit ClientSettingsRepository(const QString& db_path);
    // Throws std::runtime_error when a stored number is not a whole number.
    ClientSettings load() const;
    void save(const ClientSettings& s) const;

private:
    QString db_path_;
};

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
