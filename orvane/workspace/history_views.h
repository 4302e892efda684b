#pragma once
// The export and import histories of the workspace, shown by both windows.
#include "orvane/workspace/journal_read.h"
#include "orvane/workspace/journal_views.h"

#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QTableView;

namespace tabrel {

class CellTableModel;

// "出力履歴": the exports the main application recorded in output_hist.
class _OutputHistView : public QWidget {
    Q_OBJECT
public:
    explicit _OutputHistView(const QString& db_path, QWidget* parent = nullptr);
    void reload();
    void set_db(const QString& db_path);

    QTableView* grid() const { return grid_; }
    QLabel* count_label() const { return count_; }

private:
    QString db_path_;
    QTableView* grid_ = nullptr;
    CellTableModel* model_ = nullptr;
    QLabel* count_ = nullptr;
};

// "取込履歴": the statement imports, with deletion of whole batches.
class _ImportHistView : public QWidget, public JournalView {
    Q_OBJECT
public:
    // With FirstLoad::Host the view waits for its host's load of every view.
    explicit _ImportHistView(const QString& db_path, QWidget* parent = nullptr, FirstLoad first = FirstLoad::Own);
    void reload();
    std::unique_ptr<JournalPart> journal_part() override;
    // reload() with the open lines of a read that holds them.
    void fill(JournalRead& read);
    void set_db(const QString& db_path);

    QTableView* grid() const { return grid_; }
    QLabel* count_label() const { return count_; }
    QPushButton* delete_button() const { return delete_; }
    const QList<qint64>& ids() const { return ids_; }

private:
    class Part;
    friend class Part;
    void _on_selection_changed();
    void _on_delete();

    QString db_path_;
    QList<qint64> ids_;
    QTableView* grid_ = nullptr;
    CellTableModel* model_ = nullptr;
    QPushButton* delete_ = nullptr;
    QLabel* count_ = nullptr;
};

}  // namespace tabrel
