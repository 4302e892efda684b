#pragma once
// Step-by-step creation and editing of an import pattern: name and journal
// type, a sample file, the column roles and default entries (or the aggregate
// settings), and the compound rules. The wizard works on its own copy of the
// pattern; the store is written only by "保存して完了".
#include "orvane/tabrel/excel_import_pattern.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QButtonGroup;
class QComboBox;
class QCheckBox;
class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QTableWidget;
class QUrl;

namespace tabrel {

class OwnAccountColumnEdit;

class KamokuSearchEdit;

class ExcelPatternWizardDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int MAX_ROWS = 60;
    static constexpr int MAX_COLS = 30;

    ExcelPatternWizardDialog(const QString& db_path, std::optional<ImportPattern> pattern = std::nullopt,
                             QWidget* parent = nullptr);
    ~ExcelPatternWizardDialog() override;

    // The copy the wizard edits, as it stands now.
    const ImportPattern& working_pattern() const { return pat_; }
    // The 0-based step shown.
    int current_step() const { return _page; }
    // Pending delayed steps end with the dialog.
    void done(int r) override;
    // Esc, キャンセル or closing the window: with entered values the user is
    // asked first (No is the default).
    void reject() override;

    // Spreadsheet letters of a 0-based column (A, Z, AA, AB, BA ...).
    static QString _col_letter(int idx);

signals:
    // Once per successful store write, before the confirmation box.
    void pattern_saved(qint64 pat_id);

protected:
    bool eventFilter(QObject* obj, QEvent* e) override;

private:
    // ---- frame ----
    QStringList _STEP_LABELS() const;
    int _step_count() const { return int(_STEP_LABELS().size()); }
    void _build_step_bar(QWidget* bar);
    void _build_nav_bar(QWidget* bar);
    QWidget* _build_page0();
    QWidget* _build_page1();
    void _refresh_step_bar();
    void _go_to_page(int n);
    void _on_next();
    void _on_prev();
    void _on_save();
    QString _typed_name() const;
    QString _pressed_type() const;
    void _write_step1();
    // The pattern as saving would store it now; nothing of it is kept.
    ImportPattern _collected();
    void _select_pat_type();
    void _write_step2();
    void _apply_pattern_to_ui();
    void _schedule(int ms, std::function<void()> fn);

    // ---- sample file ----
    void _on_choose_file();
    bool _accept_drag(const QList<QUrl>& urls, QString* first) const;
    // find_header: a file the user chose, whose header rows are read from it.
    void _load_excel_file(const QString& path, bool find_header = false);
    void _refresh_step2_tables();
    // First row of data and the end of data rows (exclusive) of the sample.
    std::pair<int, int> _data_range() const;

    // ---- column mapping (single and compound) ----
    QWidget* _build_page2();
    QWidget* _build_wiz_panel();
    QWidget* _build_mapping_tab();
    QWidget* _build_default_tab();
    QWidget* _build_options_tab();
    void _add_col_mapping_row(int col);
    void _grow_mapping_rows(int count);
    QString _col_role(int col) const;
    void _set_col_role(int col, const QString& role);
    void _p2_refresh_preview();
    void _p2_update_col_color(int col);
    void _p2_update_preview_col_color(int col);
    void _p2_flash_col(int col);
    void _p2_wiz_update_ui();
    bool _p2_step_done(int s) const;
    // The amount step of a bank or card pattern asks one column or two.
    bool _p2_asks_amount_cols(int s) const;
    int _p2_col_of(const QString& role) const;
    void _p2_on_amount_cols(int id);
    bool _p2_amount_click(int col);
    void _p2_amount_ui();
    void _p2_on_col_clicked(int col);
    void _p2_wiz_next();
    void _p2_wiz_prev();
    void _p2_wiz_skip();
    void _p2_on_date_toggled(int id);
    void _p2_wiz_load_kanjo();
    void _p2_wiz_store_kanjo();
    void _p2_clear_role(const QString& role);
    void _collect_step2_to_pat();
    QStringList _hojo_of(const QString& kanjo) const;

    // ---- compound rules ----
    QWidget* _build_page3();
    void _p3_refresh_rules();
    void _p3_on_rule_selected(int row);
    void _p3_save_current_rule();
    void _p3_collect_rules();
    void _p3_on_add_rule();
    void _p3_on_del_rule();
    void _p3_append_line_row(const CompoundLine& line);
    void _p3_remove_rows_with_selection();
    void _p3_show_form(bool on);

    // ---- aggregate settings ----
    QWidget* _build_page4();
    void _p4_refresh_preview();
    void _p4_on_col_clicked(int col);
    void _p4_set_col(const QString& kind, int col);
    void _p4_refresh_highlight();
    void _collect_step4_to_pat();

    QString db_path;
    std::unique_ptr<PatternRepository> repo_;
    ImportPattern pat_;
    ImportPattern baseline_;  // _collected() when the wizard opened
    QList<QStringList> _preview_rows_data;
    int _preview_col_count = 0;
    int _page = 0;
    QObject* timers_ = nullptr;

    // frame widgets
    QList<QLabel*> step_chips_;
    QList<QLabel*> step_arrows_;
    QStackedWidget* stack_ = nullptr;
    QPushButton* prev_btn_ = nullptr;
    QPushButton* next_btn_ = nullptr;

    // page 0
    QLineEdit* name_edit_ = nullptr;
    QButtonGroup* type_group_ = nullptr;
    QButtonGroup* pat_type_group_ = nullptr;  // what the statement is of: bank, card, general

    // page 1
    QWidget* page1_ = nullptr;
    QLabel* file_label_ = nullptr;
    QSpinBox* header_spin_ = nullptr;
    QSpinBox* footer_spin_ = nullptr;
    QComboBox* date_format_ = nullptr;
    QLabel* step2_status_ = nullptr;
    QString header_note_;  // what the last chosen sample told of its header
    QTableWidget* step2_header_ = nullptr;
    QTableWidget* step2_data_ = nullptr;

    // page 2
    int _wizard_step = 0;
    bool _wiz_date_manual = false;
    QList<QComboBox*> map_combos_;
    QList<QFrame*> map_rows_;
    QGridLayout* map_grid_ = nullptr;
    QList<QLabel*> wiz_chips_;
    QLabel* wiz_question_ = nullptr;
    QStackedWidget* wiz_faces_ = nullptr;
    QLabel* wiz_col_hint_ = nullptr;
    QLabel* wiz_col_assign_ = nullptr;
    // The amount step of a bank or card: one signed column (0) or deposits
    // and withdrawals in two (1); nothing chosen yet: -1.
    QWidget* wiz_amount_box_ = nullptr;
    QButtonGroup* amount_cols_group_ = nullptr;
    QButtonGroup* date_group_ = nullptr;
    QLabel* wiz_date_status_ = nullptr;
    KamokuSearchEdit* wiz_kanjo_ = nullptr;
    KamokuSearchEdit* wiz_hojo_ = nullptr;
    QPushButton* wiz_prev_ = nullptr;
    QPushButton* wiz_skip_ = nullptr;
    QPushButton* wiz_next_ = nullptr;
    QLabel* wiz_status_ = nullptr;
    QTableWidget* p2_header_ = nullptr;
    QTableWidget* p2_data_ = nullptr;
    QTabWidget* p2_tabs_ = nullptr;
    // One file of several own accounts: the column that tells them apart.
    OwnAccountColumnEdit* own_accounts_ = nullptr;
    // deposit then withdrawal: kari, kari_hojo, kasi, kasi_hojo
    KamokuSearchEdit* def_edits_[2][4] = {};
    QComboBox* def_zei_[2] = {};
    QComboBox* dup_combo_ = nullptr;
    QComboBox* amount_mode_combo_ = nullptr;
    QCheckBox* abs_check_ = nullptr;
    QStringList kamoku_names_;
    QStringList hojo_all_;

    // page 3
    int _p3_current_rule_idx = -1;
    QListWidget* rule_list_ = nullptr;
    QStackedWidget* rule_side_ = nullptr;
    QLineEdit* rule_name_ = nullptr;
    QPlainTextEdit* rule_keywords_ = nullptr;
    QTableWidget* line_table_ = nullptr;

    // page 4
    int _p4_amount_col = -1;
    int _p4_tekiyo_col = -1;
    QLabel* p4_amount_state_ = nullptr;
    QLabel* p4_tekiyo_state_ = nullptr;
    QLineEdit* p4_credit_ = nullptr;
    QLineEdit* p4_credit_hojo_ = nullptr;
    QLineEdit* p4_kari_ = nullptr;
    QLineEdit* p4_kari_hojo_ = nullptr;
    QTableWidget* p4_preview_ = nullptr;
};

}  // namespace tabrel
