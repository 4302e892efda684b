/*
 * Declares a read-only table model over the learned rules and the dialog that manages them. The
 * dialog loads the rules into the model, a proxy sorts them for the view, and the form's input is
 * written to the database, after which the model is filled anew.
 */
#pragma once
// Management of the open client's learned store-key rules.
#include "orvane/core/learning.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QList>
#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

namespace orvane {

namespace sql { class Database; }

// The rows shown: the client's rules after the search filter.
class RuleTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Gives the hit count as a number and the other columns as text.
    static constexpr int SortRole = Qt::UserRole + 1;
    static constexpr int IdRole = Qt::UserRole + 2;

    using QAbstractTableModel::QAbstractTableModel;
    // Replaces the whole list; references obtained from rule() end here.
    void set_rules(const QList<learning::LearnedRule>& rules);
    // Takes a model row, not a view row, and does not check its range.
    const learning::LearnedRule& rule(int row) const { return rules_[row]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;

private:
    QList<learning::LearnedRule> rules_;
};

class HenkanSettingsDialog : public QDialog {
    Q_OBJECT
public:
    // The tax categories the form offers, in this order.
    static const QStringList& ZEI_CHOICES();

    HenkanSettingsDialog(sql::Database& con, const QStringList& kanjo, QWidget* parent = nullptr);

    // Nothing here watches the database, so rules changed elsewhere appear after the next call.
    void reload();
    void add_or_update();
    void delete_selected();
    void run_match();

    QLineEdit* search_edit() const { return search_; }
    QLabel* count_label() const { return count_; }
    QTableView* table() const { return table_; }
    QLineEdit* key_edit() const { return key_; }
    QComboBox* kanjo_combo() const { return kanjo_; }
    QComboBox* zei_combo() const { return zei_; }
    QLineEdit* tekiyo_edit() const { return tekiyo_; }
    QLineEdit* match_edit() const { return match_; }
    QLabel* match_label() const { return match_result_; }
    // The rule under a shown row (in the table's current order).
    const learning::LearnedRule& shown_rule(int view_row) const;

private:
    void fill_form_from_selection();
    void show_zei(const QString& zei);
    // A view row, the topmost selected one, or -1 for none.
    int first_selected_row() const;

    // Not owned; used by each read and write, so it must outlive the dialog.
    sql::Database& con_;
    // The model, the proxy and the widgets are children of the dialog, which deletes them.
    RuleTableModel* model_ = nullptr;
    QSortFilterProxyModel* proxy_ = nullptr;
    QLineEdit* search_ = nullptr;
    QLabel* count_ = nullptr;
    QTableView* table_ = nullptr;
    QLineEdit* key_ = nullptr;
    QComboBox* kanjo_ = nullptr;
    QComboBox* zei_ = nullptr;
    QLineEdit* tekiyo_ = nullptr;
    QLineEdit* match_ = nullptr;
    QLabel* match_result_ = nullptr;
};

}  // namespace orvane
