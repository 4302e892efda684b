#pragma once
// The pattern editors users reach: the pattern list with its journal-type
// chooser and pattern definition files, and the settings-list editor.
#include "orvane/tabrel/excel_import_pattern.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class QButtonGroup;
class QComboBox;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QUrl;

namespace tabrel {

class KamokuSearchEdit;
class OwnAccountColumnEdit;

// ---- Pattern definition file ----

// Every field except id, in field order; compound rules and their lines as
// plain objects (lines always in the two-sided form).
orvane::json::ordered pattern_to_dict(const ImportPattern& p);
// A new pattern (id 0) from a file's object. Throws std::runtime_error with a
// Japanese message when the top level is not an object or a value cannot be
// taken over.
ImportPattern pattern_from_dict(const orvane::json::ordered& d);

// The file text: 2-space indent, non-ASCII raw, no newline after the last brace.
QByteArray pattern_file_bytes(const ImportPattern& p);
// Writes the file, replacing it. Throws std::runtime_error on failure.
void write_pattern_file(const QString& path, const ImportPattern& p);
// Reads a file as UTF-8 JSON (a byte-order mark is refused) and builds the
// pattern. Throws std::runtime_error on failure.
ImportPattern read_pattern_file(const QString& path);

// ---- Journal-type chooser ----

struct ShiwakeTypeChoice {
    const char* key;
    const char* title;
    const char* line1;
    const char* line2;
};
extern const ShiwakeTypeChoice SHIWAKE_TYPE_CHOICES[3];  // _TYPES

class ShiwakeTypeChooserDialog : public QDialog {
    Q_OBJECT
public:
    explicit ShiwakeTypeChooserDialog(QWidget* parent = nullptr);
    // The chosen type's key; "single" until OK was pressed.
    QString selected = QStringLiteral("single");

private:
    void _on_ok();
    QButtonGroup* group_ = nullptr;
};

class SetteiListEditorDialog;

// The chooser, then an editor for a new pattern of the chosen type (not yet
// run, owned by parent or the caller), or nullptr when the chooser was cancelled.
SetteiListEditorDialog* new_pattern_with_type(const QString& db_path, QWidget* parent = nullptr);

// ---- Pattern list ----

class ExcelPatternListDialog : public QDialog {
    Q_OBJECT
public:
    explicit ExcelPatternListDialog(const QString& db_path, QWidget* parent = nullptr);

private:
    void _reload(std::optional<qint64> select_id = std::nullopt);
    void _update_buttons();
    const ImportPattern* _current() const;
    void _on_new();
    void _on_edit();
    void _on_toggle();
    void _on_delete();
    void _on_export();
    void _on_import();
    void _run_editor(SetteiListEditorDialog* dlg);

    QString db_path_;
    PatternRepository repo_;
    QList<ImportPattern> patterns_;
    QLabel* count_label_ = nullptr;
    QListWidget* list_ = nullptr;
    QPushButton* new_btn_ = nullptr;
    QPushButton* toggle_btn_ = nullptr;
    QPushButton* delete_btn_ = nullptr;
    QPushButton* export_btn_ = nullptr;
    QPushButton* import_btn_ = nullptr;
    QPushButton* close_btn_ = nullptr;
};

// ---- Settings-list editor ----

class SetteiListEditorDialog : public QDialog {
    Q_OBJECT
public:
    // Edits a copy of pattern (a new single pattern "新規パターン" when none);
    // the caller's pattern never changes.
    explicit SetteiListEditorDialog(const QString& db_path, std::optional<ImportPattern> pattern = std::nullopt,
                                    QWidget* parent = nullptr);
    ~SetteiListEditorDialog() override;

    // The working pattern as the dialog holds it now.
    const ImportPattern& working_pattern() const { return pat_; }

signals:
    void pattern_saved(const tabrel::ImportPattern& pattern);

protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* e) override;

private:
    struct _Form {
        QList<int> date_cols;
        int amount_col = -1;
        int withdrawal_col = -1;  // with two amount columns: amount_col takes deposits
        QString kari_kanjo, kari_hojo, kasi_kanjo, kasi_hojo;
        QList<int> tekiyo_cols;
        QList<int> tekiyo2_cols;
    };

    void _build_ui();
    QWidget* _column_tab(int field);
    QWidget* _account_tab(const QString& title, KamokuSearchEdit* edit);
    void _seed_from_legacy();
    void _on_choose_file();
    // find_header: a file the user chose, whose header rows are read from it.
    void _load_preview(const QString& path, bool find_header = false);
    void _select_column(int col);
    void _refresh_preview_colors();
    void _assign(int field);
    void _clear_field(int field);
    void _refresh_field_labels();
    bool _two_amount_cols() const;
    void _on_amount_cols(int id);
    void _offer_amount_cols();
    void _on_add_line();
    void _on_edit_line();
    void _on_delete_line();
    void _clear_cur();
    void _refresh_table();
    void _on_type_changed();
    void _on_compound();
    void _on_save();
    QList<int>* _list_of(int field);
    bool _accept_drag(const QList<QUrl>& urls, QString* first) const;

    QString db_path_;
    ImportPattern pat_;
    QList<QStringList> sample_;
    int sample_cols_ = 0;
    int selected_col_ = -1;
    int edit_row_ = -1;
    _Form cur_;

    QLineEdit* name_edit_ = nullptr;
    QComboBox* type_combo_ = nullptr;
    QPushButton* compound_btn_ = nullptr;
    QLabel* file_label_ = nullptr;
    QLabel* preview_caption_ = nullptr;
    QSpinBox* header_spin_ = nullptr;
    QTableWidget* preview_ = nullptr;
    QLabel* sel_label_ = nullptr;
    QLabel* field_labels_[4] = {};
    QButtonGroup* amount_cols_ = nullptr;
    QPushButton* assign_amount_ = nullptr;
    QPushButton* assign_withdrawal_ = nullptr;
    QLabel* amount_hint_ = nullptr;
    KamokuSearchEdit* kari_kanjo_ = nullptr;
    KamokuSearchEdit* kari_hojo_ = nullptr;
    KamokuSearchEdit* kasi_kanjo_ = nullptr;
    KamokuSearchEdit* kasi_hojo_ = nullptr;
    QLabel* summary_ = nullptr;
    QPushButton* add_btn_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* count_label_ = nullptr;
    // One file of several own accounts: the column that tells them apart.
    OwnAccountColumnEdit* own_accounts_ = nullptr;
};

}  // namespace tabrel
