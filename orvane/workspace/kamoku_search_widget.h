#pragma once
// Account and sub-account entry: a line edit with contains-match completion
// over the names of the client's masters and a ▼ button that lists them all.
// Free text is always allowed.
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class QComboBox;
class QCompleter;
class QLineEdit;
class QPushButton;
class QStringListModel;
class QTableWidget;

namespace tabrel {

class KamokuSearchEdit : public QWidget {
    Q_OBJECT
public:
    explicit KamokuSearchEdit(const QStringList& items = {}, const QString& placeholder = {},
                              QWidget* parent = nullptr);

    // Trimmed.
    QString text() const;
    void setText(const QString& text);
    void clear();
    // Read-only also disables the ▼ button.
    void setReadOnly(bool read_only);
    // Duplicates dropped, first occurrence and order kept.
    void setItems(const QStringList& items);
    void setPlaceholderText(const QString& text);
    void setEditStyleSheet(const QString& style);
    // The field the user types into.
    QLineEdit* lineEdit() const { return edit_; }

    // Valid account names, once each, by their smallest display order, then
    // name. Empty on any database error.
    static QStringList load_kamoku_names(const QString& db_path);
    // Valid sub-accounts of the named account (by display order, then name),
    // or, without an account, every valid sub-account name (by name).
    static QStringList load_hojo_names(const QString& db_path, const QString& kanjo_name = {});
    // From now on the suggestions of sub follow the account typed into kanjo:
    // its sub-accounts, or every sub-account when it has none.
    static void tie_hojo(const QString& db_path, KamokuSearchEdit* kanjo, KamokuSearchEdit* sub);

signals:
    void textChanged(const QString& text);

private:
    void show_all();

    QLineEdit* edit_ = nullptr;
    QPushButton* button_ = nullptr;
    QCompleter* completer_ = nullptr;
    QStringListModel* model_ = nullptr;
};

// From now on an account the user chooses from the suggestions of `account`,
// or types there and leaves the field, sets `zei` to account_form_tax
// (inline_grid_edit.h): every form that holds an account and its tax
// follows the account this way. A name the program puts in sets nothing.
void follow_account_tax(const QString& db_path, QLineEdit* account, QComboBox* zei, bool one_tax);
void follow_account_tax(const QString& db_path, KamokuSearchEdit* account, QComboBox* zei, bool one_tax);
// An editable combo of accounts: its list's choice counts as chosen too.
void follow_account_tax(const QString& db_path, QComboBox* account, QComboBox* zei, bool one_tax);
// The same on a page whose client changes: the client database as it is then.
void follow_account_tax(const std::function<QString()>& db_path, QComboBox* account, QComboBox* zei, bool one_tax);
// A grid whose account cells are items and whose tax cells hold combos: an
// account the user enters in account_col (left with Tab, Enter or a click
// elsewhere) sets the combo in zei_col of its row. Rows the program fills set nothing.
void follow_account_tax(const QString& db_path, QTableWidget* grid, int account_col, int zei_col, bool one_tax);
// An account the user gave in a step of the program's that copies it into
// the form (a guided step): sets `zei` as follow_account_tax would.
void account_chosen_sets_tax(const QString& db_path, const QString& account, QComboBox* zei, bool one_tax);
// Shows a tax in a tax combo: its entry, or the entry of the client's own
// name for it (resolve_zei over the combo's list; a sale in gyoshu's
// business category, the client's under 簡易課税), else an extra first
// entry (one that an earlier call put there is replaced).
void show_zei_choice(QComboBox* zei, const QString& name, const QString& gyoshu = {});

// The accounts, sub-accounts and tax category of a bulk edit, every field
// starting as "（変更しない）": an empty field or that choice changes nothing.
// Each sub-account field suggests the sub-accounts of the account beside it.
class BulkAccountFields : public QWidget {
    Q_OBJECT
public:
    explicit BulkAccountFields(const QString& db_path, QWidget* parent = nullptr);

    KamokuSearchEdit* kari_kanjo() const { return kari_kanjo_; }
    KamokuSearchEdit* kari_hojo() const { return kari_hojo_; }
    KamokuSearchEdit* kasi_kanjo() const { return kasi_kanjo_; }
    KamokuSearchEdit* kasi_hojo() const { return kasi_hojo_; }
    QComboBox* zei() const { return zei_; }
    // The tax category chosen, empty for no change.
    QString zei_choice() const;
    // The labels of the fields that change something, in field order.
    QStringList set_labels() const;

signals:
    void changed();

private:
    KamokuSearchEdit* kari_kanjo_ = nullptr;
    KamokuSearchEdit* kari_hojo_ = nullptr;
    KamokuSearchEdit* kasi_kanjo_ = nullptr;
    KamokuSearchEdit* kasi_hojo_ = nullptr;
    QComboBox* zei_ = nullptr;
};

}  // namespace tabrel
