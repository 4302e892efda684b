#pragma once
// Setup of a compound import pattern: a five-step wizard driven by clicks on
// the columns of a sample statement. The dialog edits the caller's pattern in
// place and stores nothing itself.
#include "orvane/tabrel/excel_import_pattern.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTableWidget;

namespace tabrel {

class KamokuSearchEdit;

struct CompoundWizardStep {
    const char* key;
    const char* chip;
    const char* question;
    const char* type;  // col, col_or_manual, kanjo, kingaku_confirm
};
inline constexpr CompoundWizardStep COMPOUND_WIZARD_STEPS[] = {
    {"date", "日付", "日付が入っている列を選んでください\nない場合は「手動入力」を選んでください", "col_or_manual"},
    {"kari_kanjo", "借方科目", "借方の勘定科目を設定してください\n（指定なしの場合は空のまま次へ）", "kanjo"},
    {"kari_tekiyo", "借方摘要", "借方摘要の列を選んでください\nなければスキップ", "col"},
    {"kasi_kanjo", "貸方科目", "貸方の勘定科目を設定してください\n（指定なしの場合は空のまま次へ）", "kanjo"},
    {"kasi_kingaku", "貸方金額", "貸方金額の扱いを確認してください", "kingaku_confirm"},
};

class CompoundRuleEditorDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int MAX_ROWS = 60;
    static constexpr int MAX_COLS = 30;

    // pattern must outlive the dialog; it is changed in place, also when the
    // dialog ends rejected.
    CompoundRuleEditorDialog(ImportPattern& pattern, const QString& db_path, QWidget* parent = nullptr);
    ~CompoundRuleEditorDialog() override;

    // Ends every pending delayed step before the dialog closes.
    void done(int r) override;

private:
    void _build_ui();
    void _load_from_pattern();

    // column roles
    void _c_add_col_mapping_row();
    void _c_grow_cols(int count);
    void _c_on_col_changed(int col);
    void _c_set_col_role(int col, const QString& key);
    QString _c_col_role(int col) const;
    int _c_find_col_for_field(const QString& key) const;

    // wizard
    void _c_wiz_update_ui();
    bool _c_wiz_is_done(int step) const;
    void _c_wiz_leave_step();
    void _c_wiz_next();
    void _c_wiz_prev();
    void _c_wiz_skip();
    void _c_wiz_reset();
    void _c_on_date_mode_toggled(int id);
    void _c_on_kgk_mode_changed(int id);
    void _c_save_kgk_mode();
    void _c_wiz_load_kanjo();
    void _c_setup_kanjo_completer();
    void _c_setup_hojo_completer();
    void _c_on_wiz_kanjo_changed();
    void _c_wiz_save_kanjo();
    void _c_save_and_close();
    QStringList _c_load_kamoku_list() const;
    QStringList _c_load_hojo_list(const QString& kanjo) const;

    // sample preview
    void _c_on_load_excel();
    void _c_load_excel_to_preview(const QString& path);
    void _c_refresh_split_preview();
    void _c_on_preview_col_clicked(int col);
    void _c_update_col_row_color(int col);
    void _c_refresh_all_col_colors();
    void _c_update_preview_header_color(int col, const QString& color);
    void _c_flash_col(int col);
    void _show_compound_help();
    void _schedule(int ms, std::function<void()> fn);

    ImportPattern& pattern;
    QString db_path;

    QList<QComboBox*> col_combos;
    QWidget* col_grid_host_ = nullptr;
    int _wiz_step = 0;
    bool _wiz_date_manual = false;
    QStringList _c_hojo_all;
    QList<QStringList> _preview_rows_data;
    int _preview_col_count = 0;
    // Context of the pending single-shot steps; replaced when the dialog closes.
    QObject* timers_ = nullptr;

    QList<QLabel*> chips_;
    QLabel* question_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QLabel* col_hint_ = nullptr;
    QLabel* col_assign_ = nullptr;
    QButtonGroup* date_group_ = nullptr;
    QLabel* date_assign_ = nullptr;
    KamokuSearchEdit* kanjo_edit_ = nullptr;
    KamokuSearchEdit* hojo_edit_ = nullptr;
    QButtonGroup* kgk_group_ = nullptr;
    QPushButton* prev_btn_ = nullptr;
    QPushButton* skip_btn_ = nullptr;
    QPushButton* next_btn_ = nullptr;
    QSpinBox* header_spin_ = nullptr;
    QComboBox* date_format_ = nullptr;
    QLabel* file_label_ = nullptr;
    QLabel* status_ = nullptr;
    QTableWidget* header_table_ = nullptr;
    QTableWidget* data_table_ = nullptr;
};

}  // namespace tabrel
