#pragma once
// The converted journal ("変換済み"): the "ok" lines of the client database for
// a date range that follows the fiscal year of the newest open line until the
// user sets one, edited cell by cell, checked for balance, flagged, trashed,
// deleted and exported to Yayoi.
#include "orvane/core/change_count.h"
#include "orvane/core/settings.h"
#include "orvane/tabrel/package_writer.h"
#include "orvane/workspace/editor_line.h"
#include "orvane/workspace/journal_read.h"
#include "orvane/workspace/journal_views.h"

#include <QDate>
#include <QDialog>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace tabrel {

class JournalGrid;
class KamokuSearchEdit;
class _EditorModel;

// (first day, last day) of the fiscal period holding today, which starts on
// the first day of start_month.
QPair<QDate, QDate> fiscal_period(int start_month, const QDate& today);

class ShiwakaEditorView : public QWidget, public JournalView {
    Q_OBJECT
public:
    // With FirstLoad::Host the view waits for its host's load of every view.
    explicit ShiwakaEditorView(const QString& db_path, QWidget* parent = nullptr,
                               FirstLoad first = FirstLoad::Own);
    ~ShiwakaEditorView() override;

    // Re-reads the lines (JournalLoad: on a thread of its own for a large
    // journal); the period first follows the open lines (see period_anchor)
    // unless the user has set the dates in this view.
    void reload();
    // What the view takes of a journal read: its converted lines, and the
    // newest open day while the period follows the open lines.
    unsigned journal_parts() const;
    ConvertedFilter converted_filter() const;
    std::unique_ptr<JournalPart> journal_part() override;
    // What the view shows (the period it follows, the lines, their shading
    // and totals), as a load makes it ready.
    struct Listing;
    // reload() from a read of journal_parts() made with converted_filter(),
    // whose converted lines it takes; other reads make it read its own.
    void fill(JournalRead& read);
    // Drops a period the user set: the next reload follows the open lines
    // again (a client opened anew).
    void follow_open_lines();
    bool period_by_hand() const { return period_by_hand_; }

    // Widgets and state, for the host and tests.
    JournalGrid* grid() const { return grid_; }
    QDateEdit* from_date() const { return from_; }
    QDateEdit* to_date() const { return to_; }
    QLineEdit* kamoku_filter() const { return kamoku_; }
    QComboBox* output_filter() const { return output_; }
    QLabel* count_label() const { return count_; }
    QLabel* outside_note() const { return outside_; }
    QLabel* summary_label() const { return summary_; }
    QLabel* balance_label() const { return balance_; }
    QPushButton* export_button() const { return export_btn_; }
    const QList<EditorLine>& lines() const { return lines_; }
    // Where the export dialog takes the window's writer settings (its
    // rounding) when it opens; none: the defaults.
    void set_writer_settings(std::function<orvane::SettingsMap()> settings) { writer_settings_ = std::move(settings); }

signals:
    void export_done(const tabrel::ExportResult& result);
    void shiwake_updated();

private:
    friend class _EditorModel;
    friend class ShiwakaEditorTestAccess;
    class Part;
    friend class Part;
    struct Shading;
    struct Summary;

    // Shows what a load made ready; the lines shown before go elsewhere.
    void show_listing(Listing&& listing);
    void _render_grid();
    void show_shading(Shading&& shading);
    void _apply_hidden();
    void _update_summary();
    void show_summary(const Summary& s);
    bool _on_inline_commit(int row, int col, const QString& text);
    void _on_cell_clicked(int row, int col);
    QMenu* _build_context_menu();
    void _on_context_menu(const QPoint& pos);
    void _set_output_flg(int flag);
    void _move_to_trash();
    void _on_delete_exported();
    void _on_delete_all();
    void _on_export();
    void _on_new_shiwaka();
    void _on_bulk_edit();
    void _on_clear_filter();
    // The rows the user sees selected, ascending; hidden detail lines never count.
    QList<int> _selected_rows() const;
    // The ids of those rows: what field edits reach.
    QList<qint64> _selected_ids() const;
    // The same, with the loaded detail lines of each selected collapsed
    // header: an entry-wide action takes the whole entry.
    QList<qint64> _selected_entry_ids() const;
    // The loaded ones of ids with their change counts as loaded.
    QList<orvane::change_count::Loaded> _loaded_of(const QList<qint64>& ids) const;
    // A store refused for the editor out of date: reload, then say so.
    void _stale(const QString& text);

    QString db_path_;
    std::function<orvane::SettingsMap()> writer_settings_;
    bool period_by_hand_ = false;
    bool placing_period_ = false;
    QList<EditorLine> lines_;
    QSet<QPair<qint64, qint64>> _expanded_agg_ids;

    QDateEdit* from_ = nullptr;
    QDateEdit* to_ = nullptr;
    QLineEdit* kamoku_ = nullptr;
    QComboBox* output_ = nullptr;
    JournalGrid* grid_ = nullptr;
    _EditorModel* model_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* outside_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* balance_ = nullptr;
    QPushButton* export_btn_ = nullptr;
};

// A journal line typed in by hand; it goes straight to the converted journal.
class _NewShiwakaDialog : public QDialog {
    Q_OBJECT
public:
    explicit _NewShiwakaDialog(const QString& db_path, QWidget* parent = nullptr);

    QDateEdit* date_edit() const { return date_; }
    KamokuSearchEdit* kari_kanjo() const { return kari_kanjo_; }
    KamokuSearchEdit* kari_hojo() const { return kari_hojo_; }
    KamokuSearchEdit* kasi_kanjo() const { return kasi_kanjo_; }
    KamokuSearchEdit* kasi_hojo() const { return kasi_hojo_; }
    QComboBox* kari_zei() const { return kari_zei_; }
    QComboBox* kasi_zei() const { return kasi_zei_; }
    QLineEdit* amount() const { return amount_; }
    QLineEdit* tekiyo() const { return tekiyo_; }
    QPushButton* ok_button() const { return ok_; }

    // The amount rule of the form: "," and "¥" dropped, empty is 0; none when
    // the rest is no finite decimal number.
    static std::optional<double> parse_amount(const QString& text);

private:
    void _on_accept();

    QString db_path_;
    QDateEdit* date_ = nullptr;
    KamokuSearchEdit* kari_kanjo_ = nullptr;
    KamokuSearchEdit* kari_hojo_ = nullptr;
    KamokuSearchEdit* kasi_kanjo_ = nullptr;
    KamokuSearchEdit* kasi_hojo_ = nullptr;
    QComboBox* kari_zei_ = nullptr;
    QComboBox* kasi_zei_ = nullptr;
    QLineEdit* amount_ = nullptr;
    QLineEdit* tekiyo_ = nullptr;
    QPushButton* ok_ = nullptr;
};

// Overwrites accounts, sub-accounts and tax category of the chosen lines;
// empty fields change nothing.
class _BulkEditDialog : public QDialog {
    Q_OBJECT
public:
    // With `loaded` the lines must still carry those change counts: otherwise
    // nothing is written, the user is told and the dialog closes with stale().
    _BulkEditDialog(const QList<qint64>& ids, const QString& db_path, QWidget* parent = nullptr,
                    const QList<orvane::change_count::Loaded>& loaded = {});
    // Closed because lines changed elsewhere since the editor loaded them.
    bool stale() const { return stale_; }

    KamokuSearchEdit* kari_kanjo() const { return kari_kanjo_; }
    KamokuSearchEdit* kari_hojo() const { return kari_hojo_; }
    KamokuSearchEdit* kasi_kanjo() const { return kasi_kanjo_; }
    KamokuSearchEdit* kasi_hojo() const { return kasi_hojo_; }
    QComboBox* zei() const { return zei_; }
    QPushButton* ok_button() const { return ok_; }

private:
    void _on_accept();

    QList<qint64> ids_;
    QString db_path_;
    QList<orvane::change_count::Loaded> loaded_;
    bool stale_ = false;
    KamokuSearchEdit* kari_kanjo_ = nullptr;
    KamokuSearchEdit* kari_hojo_ = nullptr;
    KamokuSearchEdit* kasi_kanjo_ = nullptr;
    KamokuSearchEdit* kasi_hojo_ = nullptr;
    QComboBox* zei_ = nullptr;
    QPushButton* ok_ = nullptr;
};

}  // namespace tabrel
