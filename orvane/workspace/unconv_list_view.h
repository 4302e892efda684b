#pragma once
// The list in which the user completes the journal lines an import left
// unconverted: single lines (mode 0) or the aggregate entries that still hold
// unconverted debit lines (mode 1). Cells are edited in place; the toolbar and
// the context menu confirm, edit, trash and delete lines.
#include "orvane/core/change_count.h"
#include "orvane/tabrel/conv_shiwake.h"
#include "orvane/workspace/journal_read.h"
#include "orvane/workspace/journal_views.h"
#include "orvane/workspace/unconv_record.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

class QLabel;
class QMenu;
class QPushButton;

namespace orvane::sql {
class Database;
}

namespace tabrel {

struct TekiyoRule;
class JournalGrid;
class UnconvGridModel;
class UnconvRuleRegister;

extern const char* const COLOR_AGG_HEADER;
extern const char* const COLOR_TRASH;
extern const char* const COLOR_OK;
extern const char* const COLOR_UNCONV;

class UnconvListView : public QWidget, public JournalView {
    Q_OBJECT
public:
    // fixed_mode 0 lists unconverted single lines, 1 aggregate groups. With
    // FirstLoad::Host the list waits for its host's load of every view.
    explicit UnconvListView(const QString& db_path, QWidget* parent = nullptr, int fixed_mode = -1,
                            FirstLoad first = FirstLoad::Own);
    ~UnconvListView() override;

    // Reads the list anew (JournalLoad: on a thread of its own for a large journal).
    void reload();
    // What the list takes of a journal read as it stands.
    unsigned journal_parts() const;
    std::unique_ptr<JournalPart> journal_part() override;
    // reload() from a read of the journal that holds journal_parts(), whose
    // lines it takes; other reads make it read its own.
    void fill(JournalRead& read);

    // The trash listing: every trashed line, where ゴミ箱から戻す gives lines
    // back; off again, the view lists its own kind of lines.
    void show_trash(bool on);
    bool showing_trash() const;
    QPushButton* trash_toggle() const { return trash_toggle_; }

    // What the list shows (rows, those displayed, their grid rows and
    // totals), as a load or a redraw makes it ready.
    struct Listing;

    int mode() const { return mode_; }
    JournalGrid* grid() const { return grid_; }
    QLabel* count_label() const { return count_label_; }
    QLabel* kari_total_label() const { return kari_total_; }
    QLabel* kasi_total_label() const { return kasi_total_; }
    QLabel* balance_label() const { return balance_; }

signals:
    void shiwake_confirmed(int id);
    void rule_registered();
    // Once per action that stored lines, after this view reloaded itself:
    // whoever shows the same lines elsewhere reloads those views once.
    void lines_changed();

private:
    friend class UnconvGridModel;
    friend class UnconvListViewTestAccess;
    class Part;
    friend class Part;

    struct EditValues {
        QString kari_kanjo, kari_hojo, kasi_kanjo, kasi_hojo, zei, tekiyo, tekiyo2;
    };

    void build_toolbar(QWidget* bar);
    void build_grid();
    void build_totals(QWidget* bar);

    // Loading and drawing
    static void _build_compound_rows(const QList<EntryLine>& lines, QList<UnconvRecord>& out);
    QList<UnconvRecord> _filtered_rows() const;
    // Shows what a load or a redraw made ready; the rows shown before go elsewhere.
    void show_listing(Listing&& listing);
    void _render_grid();
    void _refresh_row_marker(int row);

    // Selection
    QList<int> _selected_indices() const;
    QList<qint64> _selected_ids() const;
    void _on_row_selected();

    // Grid actions
    void _on_cell_clicked(int row, int col);
    bool _on_inline_commit(int row, int col, const QString& text);
    void _on_header_clicked(int col);
    void _apply_sort();
    QMenu* _build_context_menu();
    void _on_context_menu(const QPoint& pos);

    // Status and storage
    // Sets the status of ids; those of `loaded` must still be as the view
    // loaded them (a view out of date is told so, reloads and stores nothing).
    // ids_of, when given, reads the ids to write in the writing transaction.
    using IdsOf = std::function<QList<qint64>(orvane::sql::Database&, orvane::TaskControl&)>;
    bool _set_status(const QList<qint64>& ids, const QString& status, const QList<orvane::change_count::Loaded>& loaded,
                     const IdsOf& ids_of = {});
    // Deletes ids for good under the change check; false once refused or failed (the user is told).
    bool _delete_ids(const QList<qint64>& ids, const QList<orvane::change_count::Loaded>& loaded);
    // The listed ones of ids with their change counts as loaded.
    QList<orvane::change_count::Loaded> loaded_of(const QList<qint64>& ids) const;
    // A store refused for the view out of date: reload, then say so.
    void _stale(const QString& text);
    static void _sync_credit_kingaku(orvane::sql::Database& db, const QList<qint64>& ids);
    QList<qint64> entry_line_ids(orvane::sql::Database& db, const QList<UnconvRecord>& headers) const;
    // Adds every line of the headers' entries; false (told) when they cannot be read.
    bool _add_entry_lines(QList<qint64>& ids, const QList<UnconvRecord>& headers);
    void _on_to_trash();
    void _on_restore();
    // The reload that ends an action which stored lines; others are told once.
    void finish_action();
    void _delete_permanent(const QList<qint64>& ids, const QList<UnconvRecord>& headers = {});
    void _on_delete_all();

    // Confirmation and edit application
    void _on_confirm();
    void _on_apply_edit();
    // 0 cancelled, 1 store unconverted, 2 store converted. For several lines
    // *set receives what the user set (empty: unchanged).
    int run_edit_dialog(const UnconvRecord& first, int n, EditValues* set);
    // Rule registration from the confirmed lines; copies only.
    virtual void _ask_rule_register_multi(const QList<UnconvRecord>& records);
    void _on_register_rule();
    // After rules were saved: the list reloads, others hear of it.
    void _on_rules_saved(bool lines_converted);

    QString db_path_;
    int _fixed_mode = -1;
    int base_mode_ = 0;  // the kind of lines the view lists outside the trash
    int mode_ = 0;
    QList<UnconvRecord> _rows;
    QList<int> displayed_;  // positions in _rows of the grid rows
    int _sort_col = -1;
    bool _sort_asc = true;
    int _editing_row_idx = -1;
    QSet<QPair<qint64, QString>> _collapsed_groups;

    EditValues edit_;  // the first selected line's values, stored by the edit of one line

    JournalGrid* grid_ = nullptr;
    UnconvGridModel* model_ = nullptr;
    QLabel* count_label_ = nullptr;
    QLabel* kari_total_ = nullptr;
    QLabel* kasi_total_ = nullptr;
    QLabel* balance_ = nullptr;
    QPushButton* trash_toggle_ = nullptr;
    QList<QPushButton*> line_actions_;  // buttons that make no sense on trashed lines
    UnconvRuleRegister* rules_ = nullptr;
};

}  // namespace tabrel
