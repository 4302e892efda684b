#pragma once
// The new-client wizard: four steps that create a client database and fill it
// from what the office already has for that client (a Yayoi data file, a
// Korvid work database, a Yayoi account-title CSV or the standard accounts).
// The step classes are declared here for this module and its tests only.
#include "orvane/core/client_settings.h"
#include "orvane/tabrel/kd_importer.h"
#include "orvane/tabrel/korvid_mdb_import.h"
#include "orvane/tool/mst_kamoku_manager.h"

#include <QDialog>
#include <QFrame>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QStackedWidget;
class QTableWidget;
class QTextEdit;

namespace tabrel {

// The answers every step reads and writes, and the creation uses.
struct _WizardData {
    QString client_name;
    QString db_save_path;
    QString kaikei_start;  // "YYYY/MM/01"
    QString kaikei_end;    // "YYYY/MM/DD"
    int kaikei_start_mm = 4;
    QString kd_file_path;
    int kd_nendo_id = -1;
    int kd_kessanki = 0;  // closing-period number of the chosen period; 0 for none
    QString kamoku_csv_path;
    bool use_standard = false;
    QList<KamokuCsvRow> kamoku_rows;  // (account, sub-account or empty, class)
    QString mdb_path;
    // A new client starts as the main window's 新規顧客 starts one.
    QString zei_shinkoku = orvane::ClientSettings{}.zei_shinkoku;
    QString keiri_hoshiki = orvane::ClientSettings{}.keiri_hoshiki;
    QString gyoshu_kubun;
    QString kazei_kikan = orvane::ClientSettings{}.kazei_kikan;
    int hyojun_zei_rate = 10;
    int keigen_zei_rate = 8;

    bool operator==(const _WizardData&) const = default;
};

// The four steps down the wizard's left side.
class _StepIndicator : public QWidget {
    Q_OBJECT
public:
    explicit _StepIndicator(QWidget* parent = nullptr);
    void set_current(int step);

    QList<QWidget*> rows;
    QList<QLabel*> badges;
    QList<QLabel*> titles;
};

QLabel* _make_section_label(const QString& text);
QLabel* _make_hint(const QString& text);

// A framed area that takes dropped files: grey and dashed when idle, blue
// while an acceptable drag is over it, green once a file has been taken.
class _DropArea : public QFrame {
    Q_OBJECT
public:
    // pick: the first acceptable local file among the dragged ones, or "".
    _DropArea(std::function<QString(const QList<QUrl>&)> pick, int min_height, QWidget* parent = nullptr);
    void set_taken(bool taken);
    bool taken() const { return taken_; }

    QLabel* label = nullptr;

signals:
    void dropped(const QString& path);

protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void _restyle(bool hover);
    std::function<QString(const QList<QUrl>&)> pick_;
    bool taken_ = false;
};

// Step 1: basic information, with the pre-fill from a data file or a work database.
class _Step1Widget : public QWidget {
    Q_OBJECT
public:
    explicit _Step1Widget(_WizardData& data, QWidget* parent = nullptr);
    QString validate() const;
    void save_to_data();

    void _load_kd(const QString& path);
    void _set_mdb(const QString& path);
    // Folders made for the default location, deepest first.
    QStringList created_dirs;
    QString _default_db_dir();

    _DropArea* kd_drop = nullptr;
    QPushButton* kd_btn = nullptr;
    QWidget* nendo_row = nullptr;
    QComboBox* nendo_combo = nullptr;
    _DropArea* mdb_drop = nullptr;
    QPushButton* mdb_btn = nullptr;
    QLineEdit* name_edit = nullptr;
    QLineEdit* path_edit = nullptr;
    QPushButton* browse_btn = nullptr;
    QComboBox* start_year = nullptr;
    QComboBox* start_month = nullptr;
    QComboBox* end_year = nullptr;
    QComboBox* end_month = nullptr;
    QCheckBox* auto_end = nullptr;
    QList<NendoInfo> nendos;

private:
    void _apply_nendo(int index);
    void _auto_calc_end();
    void _on_name_changed(const QString& text);
    void _on_browse();
    _WizardData& data_;
    QString auto_path_;  // the path last filled from the name
};

// Step 2: where the accounts and sub-accounts come from.
class _Step2Widget : public QWidget {
    Q_OBJECT
public:
    explicit _Step2Widget(_WizardData& data, QWidget* parent = nullptr);
    void activate();
    QString validate() const;
    void save_to_data();

    void _load_csv(const QString& path);

    QRadioButton* rb_kd = nullptr;
    QRadioButton* rb_csv = nullptr;
    QRadioButton* rb_standard = nullptr;
    QRadioButton* rb_none = nullptr;
    QWidget* csv_area = nullptr;
    _DropArea* csv_drop = nullptr;
    QPushButton* csv_btn = nullptr;
    QLabel* csv_path_label = nullptr;
    QLabel* preview_caption = nullptr;
    QTableWidget* preview = nullptr;
    QLabel* count_label = nullptr;

private:
    void _on_source_changed();
    void _clear_csv();
    QButtonGroup* group_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    _WizardData& data_;
};

// Step 3: consumption-tax settings.
class _Step3Widget : public QWidget {
    Q_OBJECT
public:
    explicit _Step3Widget(_WizardData& data, QWidget* parent = nullptr);
    void activate();
    QString validate() const;
    void save_to_data();

    QRadioButton* rb_honsoku = nullptr;
    QRadioButton* rb_kani = nullptr;
    QRadioButton* rb_menzei = nullptr;
    QGroupBox* gyoshu_group = nullptr;
    QComboBox* gyoshu_combo = nullptr;
    QRadioButton* rb_zeinuki = nullptr;
    QRadioButton* rb_zeikomi = nullptr;
    QComboBox* kikan_combo = nullptr;

private:
    _WizardData& data_;
};

// Step 4: the summary, the progress of the creation and its result.
class _Step4Widget : public QWidget {
    Q_OBJECT
public:
    explicit _Step4Widget(_WizardData& data, QWidget* parent = nullptr);
    void refresh_summary();
    void set_result(bool success, const QString& text);

    QTextEdit* summary = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* result = nullptr;

private:
    _WizardData& data_;
};

class NewClientWizard : public QDialog {
    Q_OBJECT
public:
    explicit NewClientWizard(QWidget* parent = nullptr);
    ~NewClientWizard() override;

    // Set once a creation has succeeded; read by the caller after an accepted run.
    std::optional<QString> created_db_path;

    // Test seams: the readers the steps and the creation build for a path
    // (empty: the real ones).
    static std::function<KdReader(const QString&)>& kd_reader_factory();
    static std::function<std::unique_ptr<KorvidMdbReader>(const QString&)>& mdb_reader_factory();

    _WizardData& data() { return data_; }
    int current_step() const { return step_; }
    bool created() const { return _created; }
    _StepIndicator* indicator() const { return indicator_; }
    _Step1Widget* step1() const { return step1_; }
    _Step2Widget* step2() const { return step2_; }
    _Step3Widget* step3() const { return step3_; }
    _Step4Widget* step4() const { return step4_; }

    QPushButton* back_btn = nullptr;
    QPushButton* cancel_btn = nullptr;
    QPushButton* create_btn = nullptr;
    QPushButton* next_btn = nullptr;
    QPushButton* close_btn = nullptr;

    // Esc, キャンセル or closing the window before a creation, with entered
    // values: the user is asked first (No is the default).
    void reject() override;

    void _goto_step(int step);
    void _on_next();
    void _on_back();
    void _on_create();

private:
    // (accounts, sub-accounts) stored, by every stage together.
    std::pair<int, int> _create_db();
    void _set_progress(int value);
    // The record as the steps' answers would make it now; nothing is kept.
    _WizardData _answers();

    _WizardData data_;
    _WizardData baseline_;  // _answers() when the wizard opened
    int step_ = 0;
    bool _created = false;
    _StepIndicator* indicator_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    _Step1Widget* step1_ = nullptr;
    _Step2Widget* step2_ = nullptr;
    _Step3Widget* step3_ = nullptr;
    _Step4Widget* step4_ = nullptr;
};

// Merges account rows of one name into the lowest id and drops sub-accounts
// left without an account or repeated under one; all or nothing.
void _dedup_kamoku(const QString& db_path);

// The message for a date outside the client's stored fiscal period; nullopt
// when the date lies inside or the period cannot be read.
std::optional<QString> check_date_in_period(const QString& db_path, const QString& date);

}  // namespace tabrel
