#pragma once
#include "orvane/core/ai_client.h"
#include "orvane/core/csv_importer.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace orvane {

// One CSV or Excel file turned into row records of a category (credit, bank,
// receipt, payroll) through the model's column mapping. Run modally; the
// caller takes result_rows() after it was accepted.
class CsvImportDialog : public QDialog {
    Q_OBJECT
public:
    // The route of the readings; without its client the column analysis
    // refuses with the route's reason. The account names are not used by
    // the mapping.
    CsvImportDialog(const QString& category, ModelRoute route, const QString& model,
                    const QStringList& kanjo_list = {}, QWidget* parent = nullptr);

    // The records of the last analysis; empty until one produced rows.
    const QList<RowRecord>& result_rows() const { return result_rows_; }
    // The file those rows come from.
    const QString& file_path() const { return file_path_; }

    // Asked of every chosen file before it is read: a text refuses the file
    // (shown, and nothing of it loaded).
    void set_file_check(std::function<QString(const QString& path)> check) { check_ = std::move(check); }

    // The button actions.
    void choose_file();
    void load_path(const QString& path);
    void analyze();

    QLineEdit* path_edit() const { return path_edit_; }
    QPushButton* analyze_button() const { return analyze_btn_; }
    QPushButton* accept_button() const { return accept_btn_; }
    QLabel* status_label() const { return status_; }
    QTableWidget* preview() const { return table_; }

private:
    void _show_preview();
    void _try_accept();

    QString category_;
    std::function<QString(const QString&)> check_;
    QString file_path_;
    ModelRoute route_;
    QString model_;
    CsvRows rows_;
    QList<RowRecord> result_rows_;

    QLineEdit* path_edit_ = nullptr;
    QPushButton* pick_btn_ = nullptr;
    QPushButton* analyze_btn_ = nullptr;
    QPushButton* accept_btn_ = nullptr;
    QLabel* status_ = nullptr;
    QTableWidget* table_ = nullptr;
};

}  // namespace orvane
