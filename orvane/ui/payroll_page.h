#pragma once
// The payroll tab: wage ledgers of the open client on the statement page
// frame, an employee grid of nine columns, and the journal preview of the
// one compound entry that a ledger becomes.
#include "orvane/core/payroll.h"
#include "orvane/ui/statement_page.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableWidget;

namespace orvane {

class DateEdit;
class StatementGrid;

class PayrollPage : public StatementPage {
    Q_OBJECT
public:
    static const QString FLOW;
    static const QStringList COLS;
    static const QStringList JCOLS;
    static const QStringList EMP_TYPES;
    static const QMap<QString, QString> EMP_TYPE_LABEL;

    explicit PayrollPage(Host* host, QWidget* parent = nullptr);
    // An edit still open in the grid ends while the page's own parts are here.
    ~PayrollPage() override;

    // The client line and the store follow the host's open client.
    void refresh_client();

    // The grid as employee lines, row by row.
    QList<QVariantMap> collect_lines() const;
    // Rebuilds the journal preview (and its info label) from the grid.
    void refresh_preview();
    // Sorts the grid by a column as a header click does.
    void sort_by(int col);
    void add_row();
    void delete_selected_rows();
    // The context menu of the grid for a right click at a viewport position:
    // targets the selected rows, or selects the clicked row when none is.
    // The caller owns the menu; nullptr while a run is going.
    QMenu* context_menu(const QPoint& pos);
    void grid_context_menu(const QPoint& pos);


    // ---- pieces, for tests
    StatementGrid* grid() const { return grid_; }
    QTableWidget* journal() const { return journal_; }
    QLabel* journal_info() const { return journal_info_; }
    QLabel* total_label() const { return total_label_; }
    QLabel* client_line() const { return client_line_; }
    DateEdit* pay_date_edit() const { return pay_date_; }
    QLineEdit* memo_edit() const { return memo_; }
    // 給与 or 賞与: the ledger's kind as the page shows it.
    QComboBox* kind_box() const { return kind_; }
    QString ledger_kind_shown() const;
    QPushButton* add_row_button() const { return add_row_btn_; }
    QPushButton* delete_row_button() const { return del_row_btn_; }
    QPushButton* preview_button() const { return preview_btn_; }
    const std::optional<SalaryRepository>& store() const { return store_; }
    int sort_column() const { return sort_col_; }
    bool sort_ascending() const { return sort_asc_; }

protected:
    bool has_store() const override { return store_.has_value(); }
    bool intake_allowed(bool from_dialog) override;
    QList<std::pair<qint64, QString>> list_statements() const override;
    std::optional<QStringList> show_statement(qint64 id) override;
    void clear_statement() override;
    qint64 create_statement(sql::Database& con, const QString& src_name, const QStringList& pages) override;
    QString intake_done_text(int n) const override;
    bool csv_allowed() override;
    qint64 create_csv_statement(sql::Database& con) override;
    QString store_csv_rows(qint64 id, const QList<QVariantMap>& rows) override;
    bool store_grid(qint64 id) override;
    QString save_done_text() const override;
    QString confirm_statement(qint64 id) override;
    void export_statement(qint64 id) override;
    void remove_statement(qint64 id, const std::optional<qint64>& loaded) override;
    void start_run(qint64 id, const QStringList& pages) override;
    QStringList stored_pages(qint64 id) const override;
    QString no_pages_text() const override;
    QString run_done_text(int n, const QString& pay_date) const override;
    void on_running_changed(bool running) override;
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    void _build_editor();
    // 借方科目, 貸方科目 and 摘要 stretch while every column's text fits;
    // otherwise each column takes its text's width and the preview scrolls.
    void _fit_journal_columns();
    void _fill(const QList<QVariantMap>& lines);
    void _update_total();
    void _on_cell_edited(int row, int col);
    void _clear_editor();
    void _show_kind(const QString& kind);

    std::optional<SalaryRepository> store_;
    int sort_col_ = -1;
    bool sort_asc_ = true;
    // What the run in hand could not read, reported before it finished.
    QList<int> unread_pages_;
    QString unread_reason_;

    QLabel* client_line_ = nullptr;
    DateEdit* pay_date_ = nullptr;
    QLineEdit* memo_ = nullptr;
    QComboBox* kind_ = nullptr;
    QPushButton* add_row_btn_ = nullptr;
    QPushButton* del_row_btn_ = nullptr;
    QPushButton* preview_btn_ = nullptr;
    QLabel* total_label_ = nullptr;
    StatementGrid* grid_ = nullptr;
    QTableWidget* journal_ = nullptr;
    QLabel* journal_info_ = nullptr;
};

}  // namespace orvane
