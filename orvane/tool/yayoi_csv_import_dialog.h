/*
 * Puts a worker object and two dialogs around a list of converted journal rows. The worker takes
 * all its input at construction and answers through finished or error, so its thread need not
 * reach into dialog state. The import dialog keeps rows, warnings and the thread pointer between
 * its steps and reports through import_done; the rule dialog is built from rows of the same type
 * and reports through rules_saved.
 */
#pragma once
// Taking a Yayoi journal CSV in as converted lines, and turning the imported
// entries into description rules.
#include "orvane/tabrel/yayoi_import_types.h"

#include <QDialog>
#include <QObject>
#include <QPointer>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QThread;

namespace tabrel {

// Stores the rows on its own thread and connection.
class _ImportWorker : public QObject {
    Q_OBJECT
public:
    _ImportWorker(const QString& db_path, const QList<YayoiImportRow>& rows, const QString& filename, bool written)
        : db_path(db_path), rows(rows), filename(filename), written(written) {}
    // Held by value and const, so nothing the dialog changes or frees can alter the input during
    // run().
    const QString db_path;
    const QList<YayoiImportRow> rows;
    const QString filename;
    const bool written;
public slots:
    void run();
signals:
    void finished(const tabrel::YayoiImportResult& result);
    void error(const QString& text);
};

class YayoiCsvImportDialog : public QDialog {
    Q_OBJECT
public:
    explicit YayoiCsvImportDialog(const QString& db_path, QWidget* parent = nullptr);

    void _load_file(const QString& path);
    void browse();
    void show_warnings();
    void start_import();
    // QPointer turns null by itself when the QThread object is destroyed, so this tells whether a
    // thread object exists, not whether it is executing.
    bool running() const { return !thread_.isNull(); }

    QLineEdit* path_edit = nullptr;
    QPushButton* browse_btn = nullptr;
    QTableWidget* grid = nullptr;
    QProgressBar* bar = nullptr;
    QLabel* summary = nullptr;
    QPushButton* warn_btn = nullptr;
    QPushButton* import_btn = nullptr;
    QPushButton* close_btn = nullptr;

signals:
    void import_done(const tabrel::YayoiImportResult& result);

protected:
    void done(int r) override;

private:
    void _on_finished(const YayoiImportResult& res);
    void _on_error(const QString& msg);

    QString db_path_;
    QString path_;
    QList<YayoiImportRow> rows_;
    QStringList warnings_;
    // The last import's answer: the entries are already in the accounting product.
    bool written_ = true;
    QPointer<QThread> thread_;
    bool closing_ = false;
};

class YayoiRuleCreateDialog : public QDialog {
    Q_OBJECT
public:
    YayoiRuleCreateDialog(const QString& db_path, const QList<YayoiImportRow>& rows, QWidget* parent = nullptr);

    void set_all(bool checked);
    void save_rules();
    int selected_count() const;

    QTableWidget* grid = nullptr;
    QLabel* count_label = nullptr;
    QLabel* sel_label = nullptr;
    QCheckBox* skip_dup = nullptr;
    QPushButton* select_all_btn = nullptr;
    QPushButton* clear_all_btn = nullptr;
    QPushButton* save_btn = nullptr;
    QPushButton* skip_btn = nullptr;

signals:
    void rules_saved(int count);

private:
    void _update_sel();

    QString db_path_;
    QList<_RuleCandidate> candidates_;
};

}  // namespace tabrel

// Must stand at global scope because the macro specialises a Qt template; it lets the result
// travel in a QVariant or a queued signal.
Q_DECLARE_METATYPE(tabrel::YayoiImportResult)
