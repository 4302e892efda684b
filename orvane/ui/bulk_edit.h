#pragma once
// Dialogs that collect values to apply to many selected lines at once. Only
// the ticked rows are applied; typing or choosing in a row ticks it.
#include "orvane/core/choice_lists.h"
#include <QDialog>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLineEdit;

namespace orvane {

class StatementGrid;

// One field of a statement grid's bulk edit: a line edit when options is
// nullopt, else an editable combo box of the options.
struct BulkField {
    QString key;
    QString label;
    std::optional<QStringList> options;
};

class LineBulkEditDialog : public QDialog {
    Q_OBJECT
public:
    LineBulkEditDialog(const QList<BulkField>& fields, int n_selected, QWidget* parent = nullptr,
                       const QString& title = QStringLiteral("一括修正"));
    // Key → stripped text of every ticked row; an empty text clears the field.
    QMap<QString, QString> changes() const;

    struct Row {
        QString key;
        QCheckBox* check = nullptr;
        QLineEdit* edit = nullptr;
        QComboBox* combo = nullptr;
    };
    const QList<Row>& rows() const { return rows_; }

private:
    QList<Row> rows_;
};

// A statement grid's bulk edit field and the column it writes; a list-only
// column takes no value outside its options.
struct BulkColumn {
    BulkField field;
    int col = 0;
    bool list_only = false;
};

// The bulk edit of a statement grid's selected rows ("明細の行を選択してください"
// when none is): the ticked values are written into their columns. Returns the
// rows written; empty when nothing was.
QList<int> bulk_edit_rows(QWidget* parent, StatementGrid* grid, const QList<BulkColumn>& columns,
                          const QString& title);

// The receipt list's bulk edit.
class BulkEditDialog : public QDialog {
    Q_OBJECT
public:
    BulkEditDialog(const QStringList& kanjo, int n_selected, QWidget* parent, const QStringList& zei_list);
    // Receipt column → value of every ticked row (`qualified`,
    // `invoice_exempt` and `exclude_flg` as 1/0), plus the flags `_confirm`
    // and `_learn`.
    QVariantMap changes() const;

    struct Row {
        QString key;
        QCheckBox* check = nullptr;
        QLineEdit* edit = nullptr;
        QComboBox* combo = nullptr;
    };
    const QList<Row>& rows() const { return rows_; }
    QCheckBox* confirm_check = nullptr;
    QCheckBox* learn_check = nullptr;

private:
    QList<Row> rows_;
};

}  // namespace orvane
