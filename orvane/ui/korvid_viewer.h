#pragma once
// Read-only view of a Korvid customer database's conversion settings.
#include <QDialog>
#include <QVariant>

class QLabel;
class QPushButton;
class QTabWidget;
class QTableWidget;

namespace orvane {

class KorvidViewerDialog : public QDialog {
    Q_OBJECT
public:
    explicit KorvidViewerDialog(QWidget* parent = nullptr, const QString& db_path = {});

    // Loads the file read-only; never creates or alters it.
    void load(const QString& path);
    static QString _fmt(const QString& column, const QVariant& value);

    QLabel* info = nullptr;
    QPushButton* open_btn = nullptr;
    QTabWidget* tabs = nullptr;
    QTableWidget* pat_table = nullptr;
    QTableWidget* rule_table = nullptr;
    QTableWidget* comp_table = nullptr;
};

}  // namespace orvane
