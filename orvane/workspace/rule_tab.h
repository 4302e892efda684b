#pragma once
// The description rule tab of the workspace, shown by both windows.
#include "orvane/tabrel/tekiyo_rule.h"

#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QMenu;

namespace tabrel {

class JournalGrid;
class _RuleModel;

// The rule tab "変換設定": every description rule in one editable grid, with a
// test field that shows which rules a description hits.
class _TabrelPatternView : public QWidget {
    Q_OBJECT
public:
    explicit _TabrelPatternView(const QString& db_path, QWidget* parent = nullptr);
    ~_TabrelPatternView() override;

    void reload();
    void set_db(const QString& db_path);

    JournalGrid* grid() const { return grid_; }
    QLabel* count_label() const { return count_; }
    QLineEdit* test_edit() const { return test_; }
    QLabel* test_result() const { return result_; }
    const QList<TekiyoRule>& rules() const { return rules_; }

    // Where the Korvid importers would be opened; today they are not part of
    // this build and the buttons say so.
    static bool korvid_available();

private:
    friend class _RuleModel;
    friend class RuleTabTestAccess;

    void _refresh_grid(qint64 select_id = 0);
    void _apply_sort();
    bool _on_rule_inline_commit(int row, int col, const QString& text);
    void _on_new();
    void _on_toggle_enabled();
    void _on_delete();
    void _on_bulk_edit();
    QMenu* _build_context_menu();
    void _on_context_menu(const QPoint& pos);
    void _on_header_clicked(int col);
    void _on_test_input(const QString& text);
    void _on_open_excel_pattern();
    void _on_korvid_import();
    void _on_korvid_mdb_import();
    QList<int> _selected_rows() const;
    bool _hit(const TekiyoRule& r) const;

    QString db_path_;
    QList<TekiyoRule> rules_;
    int sort_col_ = -1;
    bool sort_asc_ = true;

    JournalGrid* grid_ = nullptr;
    _RuleModel* model_ = nullptr;
    QLabel* count_ = nullptr;
    QLineEdit* test_ = nullptr;
    QLabel* result_ = nullptr;
};

}  // namespace tabrel
