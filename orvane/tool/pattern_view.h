#pragma once
// Browser of the import patterns of one client database: type tabs over a
// list on the left, the chosen pattern's detail card on the right, and
// buttons that add, edit (in the settings-list editor), delete and re-read.
#include "orvane/tabrel/excel_import_pattern.h"

#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QListWidget;
class QScrollArea;
class QTabBar;

namespace tabrel {

class _PatternView : public QWidget {
    Q_OBJECT
public:
    explicit _PatternView(const QString& db_path, QWidget* parent = nullptr);

    void set_db(const QString& db_path);
    // Re-reads the patterns (none when the database cannot be read).
    void reload();

    const QList<ImportPattern>& patterns() const { return patterns_; }
    QTabBar* type_tabs() const { return tabs_; }
    QListWidget* list() const { return list_; }
    QLabel* count_label() const { return count_; }
    // The detail card now shown (rebuilt for every choice).
    QWidget* detail() const;

private:
    void _refresh_list();
    bool _in_tab(const ImportPattern& p, int tab) const;
    const ImportPattern* _current() const;
    void _show_detail(const ImportPattern* p);
    void _on_new();
    void _on_edit();
    void _on_delete();

    QString db_path_;
    QList<ImportPattern> patterns_;
    QTabBar* tabs_ = nullptr;
    QListWidget* list_ = nullptr;
    QLabel* count_ = nullptr;
    QScrollArea* detail_area_ = nullptr;
};

}  // namespace tabrel
