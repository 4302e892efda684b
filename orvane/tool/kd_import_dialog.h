#pragma once
// Imports a Yayoi data file into a client database: pick or drop the file,
// choose a fiscal period and what to take over, run in the background.
#include "orvane/tabrel/kd_importer.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;
class QThread;

namespace tabrel {

class KdImportWorker : public QObject {
    Q_OBJECT
public:
    KdImportWorker(std::shared_ptr<KdImporter> importer, NendoInfo nendo, bool do_kamoku, bool do_rules, bool do_zei)
        : importer(std::move(importer)), nendo(std::move(nendo)), do_kamoku(do_kamoku), do_rules(do_rules), do_zei(do_zei) {}
    std::shared_ptr<KdImporter> importer;
    NendoInfo nendo;
    bool do_kamoku, do_rules, do_zei;
public slots:
    void run();
signals:
    void progress(int current, int total, const QString& text);
    void finished(int kanjo, int hojo, int rules);
    void error(const QString& text);
};

class KdImportDialog : public QDialog {
    Q_OBJECT
public:
    KdImportDialog(const QString& db_path, const QString& kd_path = {}, QWidget* parent = nullptr);

    // Test seam: builds the reader for a path (default: the real one).
    static std::function<KdReader(const QString&)>& reader_factory();

    void load_file(const QString& path);
    void start_import();
    bool running() const { return !thread_.isNull(); }
    static bool acceptable_path(const QString& path);

    QLabel* drop_label = nullptr;
    QLabel* file_label = nullptr;
    QComboBox* nendo_combo = nullptr;
    QLabel* nendo_info = nullptr;
    QCheckBox* chk_kamoku = nullptr;
    QCheckBox* chk_zei = nullptr;
    QCheckBox* chk_rules = nullptr;
    QProgressBar* bar = nullptr;
    QLabel* status = nullptr;
    QTextEdit* result = nullptr;
    QPushButton* start_btn = nullptr;

signals:
    void import_done();

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    QString db_path_;
    QString kd_path_;
    std::shared_ptr<KdImporter> importer_;
    QList<NendoInfo> nendos_;
    QFrame* drop_ = nullptr;
    QPointer<QThread> thread_;
};

// Runs the dialog modally; always true.
bool open_kd_import_dialog(const QString& db_path, const QString& kd_path = {}, QWidget* parent = nullptr);

}  // namespace tabrel
