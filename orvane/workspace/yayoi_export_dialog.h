#pragma once
// The dialog that writes the converted journal lines of a client database to
// a Yayoi import CSV: output path, optional choice of import batches, the
// writer's options, a preview of the first lines and the export itself.
#include "orvane/core/export_period.h"
#include "orvane/core/settings.h"
#include "orvane/platform/background_job.h"
#include "orvane/tabrel/package_writer.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QVariantMap>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QWidget;

namespace tabrel {

class YayoiExportDialog : public QDialog {
    Q_OBJECT
public:
    // With hist_ids only those batches start ticked; without, every batch.
    // 端数 starts at the rounding of `settings` (hasu_type), the one every
    // other writer of the window uses.
    explicit YayoiExportDialog(const QString& db_path,
                               const std::optional<QList<qint64>>& hist_ids = std::nullopt,
                               QWidget* parent = nullptr, const orvane::SettingsMap& settings = {});

    // The writer configuration the options give.
    QVariantMap config() const;
    // The ticked batches when some but not all are ticked; otherwise no filter.
    std::optional<QList<qint64>> chosen_hist_ids() const;
    // The result of the export, once one succeeded.
    const std::optional<ExportResult>& last_result() const { return result_; }

    // The counts of a large journal, what the export would write and the
    // export itself run on a thread of their own, with the bar and 中止;
    // a small journal's at once.
    bool counting() const { return preview_job_ != nullptr; }
    bool exporting() const { return export_job_ != nullptr; }
    QPushButton* stop_button() const { return stop_btn_; }
    QProgressBar* progress_bar() const { return bar_; }

    // Closing while the file is being written waits for it to end.
    void reject() override;

public slots:
    void refresh_preview();

signals:
    void export_done(const tabrel::ExportResult& result);

private:
    void build_batch_panel(QWidget* panel);
    void set_all_batches(bool ticked);
    void browse();
    void do_export();
    // The second half of the export, once its plan is known.
    void export_planned(const ExportResult& plan, const orvane::DateFilter& probe);
    void finish_export(const ExportResult& r, const orvane::DateFilter& dates);
    void show_export_failure(const std::exception_ptr& e);
    // The bar and 中止 under the preview while a job runs; the rest waits.
    void set_busy(const QString& text, orvane::BackgroundJob* job);
    void end_busy();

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
    QWidget* busy_row_ = nullptr;
    QLabel* busy_label_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* stop_btn_ = nullptr;
    QList<QWidget*> busy_off_;  // what waits while a job runs
    QPointer<orvane::BackgroundJob> preview_job_;
    QPointer<orvane::BackgroundJob> export_job_;
    bool close_pending_ = false;
};

}  // namespace tabrel
