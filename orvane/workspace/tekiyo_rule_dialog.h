#pragma once
// Dialogs over the description rules: the rule editor "仕訳ルール" (a grid of
// every rule, an edit form and a test field) and the bulk edit, which changes
// the same fields of several rules at once.
#include "orvane/tabrel/tekiyo_rule.h"

#include <QDialog>
#include <QList>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;

namespace tabrel {

class KamokuSearchEdit;
class _RuleEditorModel;

class BulkEditRuleDialog : public QDialog {
    Q_OBJECT
public:
    BulkEditRuleDialog(const QList<qint64>& rule_ids, const TekiyoRuleRepository& repo,
                       QWidget* parent = nullptr);

private:
    // Saves every chosen rule that a filled field changes, then accepts.
    // Database errors are left to the application's error handling, and the
    // dialog stays open.
    void apply();

    QList<qint64> rule_ids_;
    TekiyoRuleRepository repo_;
    KamokuSearchEdit* kari_kanjo_ = nullptr;
    KamokuSearchEdit* kari_hojo_ = nullptr;
    KamokuSearchEdit* kasi_kanjo_ = nullptr;
    KamokuSearchEdit* kasi_hojo_ = nullptr;
    QComboBox* zei_ = nullptr;
    QLineEdit* tekiyo_ = nullptr;
    QLineEdit* tekiyo2_ = nullptr;
};

// Modal editor over every rule of one client database. Rules are stored as
// soon as they are saved, toggled or deleted; closing stores nothing.
class TekiyoRuleDialog : public QDialog {
    Q_OBJECT
public:
    // pat_sheet_id: the pattern new rules are tied to (0: common to all).
    explicit TekiyoRuleDialog(const QString& db_path, QWidget* parent = nullptr);
    TekiyoRuleDialog(const QString& db_path, qint64 pat_sheet_id, QWidget* parent);
    ~TekiyoRuleDialog() override;

    const QList<TekiyoRule>& rules() const { return rules_; }
    // The rule the form edits; none at the start and after a delete.
    const std::optional<TekiyoRule>& current_rule() const { return current_; }
    QTableView* grid() const { return grid_; }

signals:
    void rules_updated();

private:
    friend class _RuleEditorModel;
    friend class TekiyoRuleDialogTestAccess;

    void _build_ui();
    void _load();
    void _draw(qint64 select_id = 0);
    QList<int> _selected_rows() const;
    void _on_selection();
    void _fill_form(const TekiyoRule& r);
    void _set_zei(const QString& zei);
    void _on_new();
    void _on_save();
    void _on_toggle();
    void _on_delete();
    void _on_bulk_edit();
    QMenu* _build_context_menu();
    void _on_context_menu(const QPoint& pos);
    void _on_test_text();

    QString db_path_;
    qint64 pat_sheet_id_ = 0;
    TekiyoRuleRepository repo_;
    QList<TekiyoRule> rules_;
    std::optional<TekiyoRule> current_;
    // The keyword text the form was filled with: saved unchanged, the rule
    // keeps its stored list (a keyword holding a blank stays one keyword).
    QString filled_keywords_;

    QTableView* grid_ = nullptr;
    _RuleEditorModel* model_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* title_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* keywords_ = nullptr;
    QCheckBox* enabled_ = nullptr;
    QComboBox* direction_ = nullptr;
    KamokuSearchEdit* kari_kanjo_ = nullptr;
    KamokuSearchEdit* kari_hojo_ = nullptr;
    KamokuSearchEdit* kasi_kanjo_ = nullptr;
    KamokuSearchEdit* kasi_hojo_ = nullptr;
    QLineEdit* tekiyo_ = nullptr;
    QLineEdit* tekiyo2_ = nullptr;
    QComboBox* zei_ = nullptr;
    QPushButton* save_ = nullptr;
    QLineEdit* test_ = nullptr;
    QLabel* result_ = nullptr;
};

}  // namespace tabrel
