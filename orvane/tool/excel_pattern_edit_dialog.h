#pragma once
// The full editor of a client's import patterns: the pattern list, a summary
// card per pattern, and a tabbed editor (column roles over a sample file with
// a guided mapping, the pattern's description rules, import options).
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/tabrel/tekiyo_rule.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QTableWidget;
class QVBoxLayout;
class QWidget;

namespace tabrel {

class OwnAccountColumnEdit;

class KamokuSearchEdit;

// Text of a pattern's list entry: "[badge] name", then the first mapped
// columns on a second line (or "ウィザードで設定" when it maps none).
QString _pat_list_label(const ImportPattern& p);
// Background and text colour of a list entry by journal and pattern type.
void _apply_pat_list_color(QListWidgetItem* item, const QString& shiwake_type, const QString& pat_type = {});

// Offers to add an account and a sub-account that the client's masters lack.
// An account present under its name, valid or not, is taken as it is; a
// sub-account is looked for and added only under that account. Database
// errors end it quietly; the caller goes on either way.
void ensure_kamoku_registered(QWidget* parent, const QString& db_path, const QString& kanjo_name = {},
                              const QString& hojo_name = {});

class ExcelImportPatternDialog : public QDialog {
    Q_OBJECT
public:
    explicit ExcelImportPatternDialog(const QString& db_path, qint64 current_pat_id = 0, QWidget* parent = nullptr);
    ~ExcelImportPatternDialog() override;

    // Ends every pending delayed step before the dialog closes.
    void done(int r) override;

    // The pattern being edited, as the dialog holds it now; nullptr for none.
    const ImportPattern* current_pattern() const;
    const QList<TekiyoRule>& working_rules() const { return _tekiyo_rules; }
    bool is_dirty() const { return _dirty; }

signals:
    void pattern_selected(const tabrel::ImportPattern& pattern);

private:
    // frame, list, pages
    void _force_light_palette();
    void _build_ui();
    QWidget* _build_left_pane();
    QWidget* _build_type_page();
    QWidget* _build_editor_page();
    QWidget* _build_summary_page();
    void _load_summary_page(const ImportPattern& p);
    void _on_type_select(const QString& kind);
    // Without a current pattern a type card first asks for a name and stores
    // a new pattern of that type; false when the user gave none.
    bool _create_pattern_for_type(const QString& shiwake_type, const QString& pat_type);
    // The tabs of the current pattern.
    void _open_editor_page();
    void _on_shiwake_type_changed();
    void _open_compound_editor();
    // The pattern wizard on a pattern (none: a new one); a saved pattern is
    // selected in the reloaded list.
    void _open_wizard(std::optional<ImportPattern> pattern);

    // loading and saving
    void _load_patterns(qint64 select_id);
    void _on_pat_selected(int row);
    // from_selection: a pattern without roles or defaults turns to the type
    // page (the selection then ends on the summary); a refill after reading a
    // sample leaves the page alone, so the user stays in the editor.
    void _load_to_ui(bool from_selection = true);
    void _save_to_current();
    void _mark_dirty();
    void _refresh_current_list_item();
    // False when the rules could not be stored; the edits stay for another try.
    bool _on_apply();
    void _on_ok();
    void _on_new_pattern();
    void _on_delete_pattern();
    QWidget* _build_tab_options();

    // column tab
    QWidget* _build_tab_col();
    QWidget* _build_wizard_panel();
    void _add_col_mapping_row(int idx);
    void _grow_cols(int count);
    void _on_col_changed(int col);
    void _update_col_row_color(int col);
    void _update_preview_header_color(int col, const QString& color);
    void _refresh_all_col_colors();
    void _flash_col(int col);
    static QString _col_letter(int col);
    QString _col_role(int col) const;
    void _set_col_role(int col, const QString& role);  // runs the change actions
    int _find_col_for_field(const QString& role) const;
    void _on_load_excel_preview();
    // find_header: a file the user chose, whose header rows are read from it.
    void _load_excel_to_preview(const QString& path, bool find_header = false);
    void _refresh_split_preview();
    void _refresh_rule_tab_preview();
    void _on_tab_changed(int index);

    // guided mapping
    void _wizard_update_ui();
    bool _wizard_is_done(int step) const;
    bool _wizard_asks_amount_cols() const;
    bool _wizard_amount_click(int col);
    void _wizard_on_amount_cols(int id);
    void _wizard_amount_ui();
    void _on_preview_col_clicked(int col);
    void _wizard_next();
    void _wizard_prev();
    void _wizard_skip();
    void _wizard_reset();
    void _on_date_mode_toggled(int id);
    void _wizard_load_kanjo(const QString& key);
    // False when the names typed were refused: the step stays.
    bool _wizard_save_kanjo(const QString& key);
    void _setup_kanjo_completer();
    void _setup_hojo_completer(const QString& kanjo);
    void _on_wiz_kanjo_changed(const QString& text);
    QStringList _load_kamoku_list() const;
    QStringList _load_hojo_list(const QString& kanjo) const;

    // rule tab
    QWidget* _build_tab_rules();
    void _load_tekiyo_rules(qint64 pat_id);
    // False when the rules could not be stored (nothing changed in the store).
    bool _save_tekiyo_rules(qint64 pat_id);
    void _sync_rules_from_wizard();
    // The guided mapping wrote the deposit default: the rule standing for it
    // follows, and Apply keeps what the mapping set.
    void _deposit_default_set_by_mapping();
    // Every change of the working list (the rule tab's actions).
    void _rules_changed();
    void _redraw_rules();
    void _on_rule_selected();
    int _selected_rule_row() const;
    void _select_rule_row(int row);
    void _set_rule_form_enabled(bool on);
    void _on_add_rule();
    void _on_edit_rule(int row);
    void _on_move_rule(int delta);
    void _on_delete_rule();
    void _on_rule_context_menu(const QPoint& pos);
    void _on_rule_form_save();

    void _schedule(int ms, std::function<void()> fn);

    QString db_path;
    PatternRepository repo;
    QStringList _kamoku_names;
    QStringList _hojo_names;
    QList<ImportPattern> patterns;
    int current_ = -1;  // index into patterns
    bool _dirty = false;
    bool _loading = false;  // filling widgets from a pattern is no edit
    bool _header_set = false;  // the user set the header box since the pattern was shown
    std::optional<QString> _preview_excel_path;
    QList<TekiyoRule> _tekiyo_rules;
    // Position in the working list of the rule built from the deposit default
    // of a pattern without stored rules; -1 for none. It stands for that
    // default and is stored only once it has become a rule of its own.
    int _start_rule_ = -1;
    // The guided mapping set the deposit default after the rules were last
    // changed: Apply derives no deposit default from the rules.
    bool _deposit_by_mapping_ = false;
    QObject* timers_ = nullptr;  // context of the delayed steps

    // frame
    QListWidget* pat_list = nullptr;
    QStackedWidget* _right_stack = nullptr;
    QLineEdit* edit_name = nullptr;
    QButtonGroup* type_group_ = nullptr;
    QRadioButton* _rb_single = nullptr;
    QRadioButton* _rb_compound = nullptr;
    QPushButton* _btn_compound_edit = nullptr;
    QTabWidget* tabs = nullptr;
    QLabel* summary_badge_ = nullptr;
    QLabel* summary_name_ = nullptr;
    QVBoxLayout* summary_body_ = nullptr;

    // column tab
    QList<QComboBox*> col_combos;
    QWidget* col_host_ = nullptr;
    QSpinBox* spin_header = nullptr;
    QSpinBox* spin_footer = nullptr;
    QComboBox* cmb_date = nullptr;
    QLabel* lbl_preview_status = nullptr;
    QLabel* lbl_preview_file = nullptr;
    QTableWidget* header_preview = nullptr;
    QTableWidget* excel_preview = nullptr;
    QList<QStringList> _preview_rows;
    int _preview_cols = 0;

    // guided mapping
    int _wizard_step = 0;
    bool _wiz_date_manual = false;
    QList<QLabel*> chips_;
    QLabel* wiz_question_ = nullptr;
    QStackedWidget* wiz_pages_ = nullptr;
    QLabel* wiz_col_hint_ = nullptr;
    QLabel* wiz_col_assign_ = nullptr;
    QWidget* wiz_amount_box_ = nullptr;
    QButtonGroup* amount_cols_group_ = nullptr;
    QButtonGroup* date_group_ = nullptr;
    QLabel* wiz_date_assign_ = nullptr;
    KamokuSearchEdit* wiz_kanjo_ = nullptr;
    KamokuSearchEdit* wiz_hojo_ = nullptr;
    QPushButton* wiz_prev_ = nullptr;
    QPushButton* wiz_skip_ = nullptr;
    QPushButton* wiz_next_ = nullptr;

    // rule tab
    QLabel* rule_strip_file_ = nullptr;
    QTableWidget* rule_strip_header_ = nullptr;
    QTableWidget* rule_strip_data_ = nullptr;
    QTableWidget* rule_table_ = nullptr;
    QFrame* rule_form_ = nullptr;
    QLineEdit* rf_amount_ = nullptr;
    QLineEdit* rf_keywords_ = nullptr;
    QLineEdit* rf_kari_kanjo_ = nullptr;
    QLineEdit* rf_kari_hojo_ = nullptr;
    QLineEdit* rf_kasi_kanjo_ = nullptr;
    QLineEdit* rf_kasi_hojo_ = nullptr;

    // options tab
    QComboBox* cmb_dup_ = nullptr;
    QComboBox* cmb_amount_mode_ = nullptr;
    QCheckBox* chk_abs_ = nullptr;
    // One file of several own accounts: the column that tells them apart.
    OwnAccountColumnEdit* own_accounts_ = nullptr;
    QLineEdit* edit_watch_folder_ = nullptr;
    QLineEdit* edit_watch_pattern_ = nullptr;
};

}  // namespace tabrel
