#pragma once
// The dialog that writes the converted journal lines of a client database to
// a Yayoi import CSV: output path, optional choice of import batches, the
// writer's options, a preview of the first lines and the export itself.
#include "orvane/tabrel/package_writer.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <QVariantMap>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QWidget;

namespace tabrel {

class YayoiExportDialog : public QDialog {
    Q_OBJECT
public:
    // With hist_ids only those batches start ticked; without, every batch.
    explicit YayoiExportDialog(const QString& db_path,
                               const std::optional<QList<qint64>>& hist_ids = std::nullopt,
                               QWidget* parent = nullptr);

    // The writer configuration the options give.
    QVariantMap config() const;
    // The ticked batches when some but not all are ticked; otherwise no filter.
    std::optional<QList<qint64>> chosen_hist_ids() const;
    // The result of the export, once one succeeded.
    const std::optional<ExportResult>& last_result() const { return result_; }

public slots:
    void refresh_preview();

signals:
    void export_done(const tabrel::ExportResult& result);

private:
    void build_batch_panel(QWidget* panel);
    void set_all_batches(bool ticked);
    void browse();
    void do_export();
    QStringList batch_warnings(const std::optional<QList<qint64>>& hist_ids) const;

    QString db_path_;
    std::optional<QList<qint64>> hist_ids_;
    std::optional<ExportResult> result_;
    QList<QPair<QCheckBox*, qint64>> batches_;

    QLineEdit* path_edit_ = nullptr;
    QPushButton* toggle_ = nullptr;
    QWidget* panel_ = nullptr;
    QComboBox* keiri_ = nullptr;
    QComboBox* hasu_ = nullptr;
    QCheckBox* use_denno_ = nullptr;
    QSpinBox* denno_start_ = nullptr;
    QLineEdit* bumon_ = nullptr;
    QComboBox* kessan_ = nullptr;
    QCheckBox* only_ok_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* summary_ = nullptr;
};

}  // namespace tabrel
