#pragma once
// Search of the e-bookkeeping log by the keys the electronic bookkeeping law
// requires (date, amount, counterparty), and opening of a row's evidence file.
#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QModelIndex;
class QPushButton;
class QTableView;

namespace orvane {

class DenshiRowModel;

class DenshiSearchDialog : public QDialog {
    Q_OBJECT
public:
    // Runs one search with no criteria at once.
    explicit DenshiSearchDialog(const QString& db_path, QWidget* parent = nullptr);

private:
    void run_search();
    void open_evidence(const QModelIndex& index);

    QString db_path_;
    QLineEdit* date_from_ = nullptr;
    QLineEdit* date_to_ = nullptr;
    QLineEdit* amount_min_ = nullptr;
    QLineEdit* amount_max_ = nullptr;
    QLineEdit* partner_ = nullptr;
    QComboBox* category_ = nullptr;
    QPushButton* search_button_ = nullptr;
    QLabel* count_label_ = nullptr;
    QTableView* table_ = nullptr;
    DenshiRowModel* model_ = nullptr;
};

}  // namespace orvane
