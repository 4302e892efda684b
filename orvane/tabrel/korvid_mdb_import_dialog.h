#pragma once
// Takes a client's setup over from a Korvid work database: choose, read in the
// background, preview with counts, tick the parts, import.
#include <QDialog>
#include <QPointer>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QThread;

namespace tabrel {

class KorvidMdbReader;

class KorvidMdbImportDialog : public QDialog {
    Q_OBJECT
public:
    KorvidMdbImportDialog(const QString& db_path, const QString& mdb_path = {}, QWidget* parent = nullptr);
    ~KorvidMdbImportDialog() override;

    // Test seam: the reader the read worker builds.
    std::function<std::unique_ptr<KorvidMdbReader>(const QString&)> make_reader;
    // Download settings (address, digest, target folder, manual page).
    QString download_url, download_sha256, download_folder, manual_url;

    QPushButton* file_btn = nullptr;
    QPushButton* read_btn = nullptr;
    QPushButton* import_btn = nullptr;
    QPushButton* close_btn = nullptr;
    QLabel* path_label = nullptr;
    QLabel* status = nullptr;
    QProgressBar* busy = nullptr;
    QCheckBox* chk_kamoku = nullptr;
    QCheckBox* chk_hojo = nullptr;
    QCheckBox* chk_rules = nullptr;
    QCheckBox* chk_pattern = nullptr;
    QLabel* cnt_kamoku = nullptr;
    QLabel* cnt_hojo = nullptr;
    QLabel* cnt_rules = nullptr;
    QLabel* cnt_pattern = nullptr;
    QComboBox* pat_combo = nullptr;
    QTableWidget* tbl_kamoku = nullptr;
    QTableWidget* tbl_hojo = nullptr;
    QTableWidget* tbl_rules = nullptr;
    QTableWidget* tbl_pattern = nullptr;

    bool reading() const { return !read_thread_.isNull(); }
    // Waits for running threads (tests); true when none runs afterwards.
    bool wait_threads(int ms);

    void _choose_file();
    void _start_read();
    void _start_download();
    void _do_import();
    void _on_read_finished(const QVariantMap& result);
    void _on_read_error(const QString& text);

signals:
    void import_done();

private:
    void _reset_after_choice();
    void _fill_tables();
    void _refill_combo();
    void _set_busy(bool on);
    QList<QVariantMap> _rules() const;

    QString db_path_;
    QString mdb_path_;
    std::optional<QVariantMap> result_;
    // Counts reads and file choices; a read's report counts only while it is
    // the latest.
    int read_serial_ = 0;
    // The worker and its thread have no parent and delete themselves when the
    // thread ends, so closing the dialog mid-read neither waits nor crashes;
    // late results go nowhere because this dialog's connections die with it.
    QPointer<QThread> read_thread_;
    QPointer<QThread> download_thread_;
};

}  // namespace tabrel
