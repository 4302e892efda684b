#pragma once
#include <QDialog>

namespace orvane {

// Read-only view of a Korvid customer database's conversion settings.
class KorvidViewerDialog : public QDialog {
    Q_OBJECT
public:
    explicit KorvidViewerDialog(QWidget* parent = nullptr, const QString& db_path = {});
};

}  // namespace orvane
