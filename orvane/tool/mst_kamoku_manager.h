/*
 * Declares the dialog that lists, adds, deletes and bulk-registers accounts and imports them from
 * CSV. Its actions and widgets are public, so calling code can drive it directly;
 * _load_csv_preview must succeed before import_csv has rows to write.
 */
#pragma once
// The manager dialog over the package's account masters.
#include "orvane/tabrel/mst_kamoku.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <tuple>
#include <utility>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QTreeWidget;

namespace tabrel {

class KamokuManagerDialog : public QDialog {
    Q_OBJECT
public:
    explicit KamokuManagerDialog(const QString& db_path, QWidget* parent = nullptr);

    void _load_csv_preview(const QString& path);
    void refill();
    void add_kamoku();
    void delete_selected();
    void register_standard();
    void import_csv();

    QTabWidget* tabs = nullptr;
    QLineEdit* filter_edit = nullptr;
    QTreeWidget* tree = nullptr;
    QLabel* status = nullptr;
    // Box i belongs to entry i of STANDARD_KAMOKU.
    QList<QCheckBox*> kubun_checks;
    QTreeWidget* std_tree = nullptr;
    QPushButton* std_btn = nullptr;
    QLineEdit* csv_path_edit = nullptr;
    QTableWidget* csv_grid = nullptr;
    QLabel* csv_summary = nullptr;
    QPushButton* csv_import_btn = nullptr;

signals:
    void kamoku_updated();

private:
    void _apply_filter(const QString& text);
    void _fill_standard_tree();

    QString db_path_;
    KamokuRepository repo_;
    // Rows of the last preview; empty after a failed one, which makes import_csv return at once.
    QList<KamokuCsvRow> csv_rows_;
};

}  // namespace tabrel
