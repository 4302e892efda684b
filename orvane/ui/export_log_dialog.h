#pragma once
// The history of written Yayoi files ("過去ログ").
#include <QDialog>
#include <QString>

class QTableView;

namespace orvane {

class ExportLogDialog : public QDialog {
    Q_OBJECT
public:
    // Loads the list once; a database error leaves it empty and says so.
    explicit ExportLogDialog(const QString& db_path, QWidget* parent = nullptr);

private:
    QTableView* table_ = nullptr;
};

}  // namespace orvane
