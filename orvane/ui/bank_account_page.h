#pragma once
// The passbook page: the workspace of one registered bank account on the
// shared statement page frame. Its own parts are the 12-column grid of single
// entries, the account box with the account's deposit-side defaults, the
// balance line over the grid and finding the row under a click on a page.
#include "orvane/core/bank_account.h"
#include "orvane/core/passbook.h"
#include "orvane/ui/statement_grid.h"
#include "orvane/ui/statement_page.h"

#include <QList>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orvane {

// Grid columns, in this order.
inline const QStringList LINE_COLS{
    QStringLiteral("日付"),     QStringLiteral("摘要"),     QStringLiteral("内容"),     QStringLiteral("入金"),
    QStringLiteral("出金"),     QStringLiteral("計算残高"), QStringLiteral("残高(通帳)"), QStringLiteral("借方科目"),
    QStringLiteral("借方補助"), QStringLiteral("貸方科目"), QStringLiteral("貸方補助"), QStringLiteral("税区分")};
inline const QStringList KANJO_EXTRA{QStringLiteral("普通預金"), QStringLiteral("売上高"), QStringLiteral("諸経費"),
                                     QStringLiteral("未払金"), QStringLiteral("支払手数料")};
// Accounts of the grid's context menu, debit and credit.
inline const QStringList MENU_KARI{QStringLiteral("仮払金"),     QStringLiteral("諸経費"),   QStringLiteral("消耗品費"),
                                   QStringLiteral("旅費交通費"), QStringLiteral("会議費"),   QStringLiteral("通信費"),
                                   QStringLiteral("支払手数料"), QStringLiteral("租税公課"), QStringLiteral("雑費")};
inline const QStringList MENU_KASI{QStringLiteral("売上高"), QStringLiteral("普通預金"), QStringLiteral("仮受金"),
                                   QStringLiteral("事業主借"), QStringLiteral("雑収入")};
// Tax categories when the client has none.
inline const QStringList ZEI{QStringLiteral("対象外"),   QStringLiteral("課税仕入"), QStringLiteral("課税仕入8"),
                             QStringLiteral("課税売上"), QStringLiteral("非課売上"), QStringLiteral("非課仕入")};

class BankAccountPage : public StatementPage {
    Q_OBJECT
public:
    enum Col { DATE, DESC, CONTENT, IN, OUT, CALC, BALANCE, KARI, KARI_HOJO, KASI, KASI_HOJO, TAX };

    explicit BankAccountPage(Host* win, std::function<void()> on_back = {}, QWidget* parent = nullptr);
    // An edit still open in the grid ends while the page's own parts are here.
    ~BankAccountPage() override;

    void set_account(const BankAccount& account);
    const std::optional<BankAccount>& account() const { return account_; }

    // Grid (display order).
    StatementGrid* grid() const { return grid_; }
    void fill_lines(const QList<QVariantMap>& display_lines);
    void append_line(const QVariantMap& line, int at = -1);
    QList<QVariantMap> collect_lines() const;
    QList<QVariantMap> to_display(QList<QVariantMap> lines) const;
    QList<QVariantMap> to_chrono(QList<QVariantMap> lines) const { return to_display(std::move(lines)); }
    bool newest_first() const { return newest_first_; }

    // Editing.
    void add_row();
    void delete_rows();
    void bulk_edit();
    void header_clicked(int col);
    void show_context_menu(const QPoint& pos);
    void save_defaults();
    void apply_defaults_to_lines();
    void sync_deposit_side(int row);
    void auto_zei_row(int row);
    void flip_rows(const QList<int>& rows);
    void set_column(const QList<int>& rows, int col, const QString& value);

    // Balance line.
    void recalc();
    QLineEdit* opening_edit() const { return opening_; }
    QLineEdit* closing_edit() const { return closing_; }
    QLabel* totals_label() const { return totals_; }
    QLabel* balance_line() const { return balance_line_; }

    // Click-to-row.
    void on_image_click(const QPoint& pos);
    void highlight_row_by_balance(double balance);
    // Balances the model read on each stored page; nullopt when none were stored.
    const std::optional<QList<QList<double>>>& page_balances() const { return page_balances_; }

    QComboBox* bank_kanjo_combo() const { return bank_kanjo_; }
    QComboBox* bank_hojo_combo() const { return bank_hojo_; }
    QGroupBox* account_box() const { return account_box_; }
    QPushButton* add_row_button() const { return add_btn_; }
    QPushButton* delete_row_button() const { return del_btn_; }
    QPushButton* bulk_button() const { return bulk_btn_; }

    // The page's account list and tax list.
    QStringList kanjo_choices() const;
    QStringList zei_choices() const;

protected:
    bool has_store() const override;
    QList<std::pair<qint64, QString>> list_statements() const override;
    std::optional<QStringList> show_statement(qint64 id) override;
    void clear_statement() override;
    qint64 create_statement(sql::Database& con, const QString& src_name, const QStringList& pages) override;
    qint64 create_csv_statement(sql::Database& con) override;
    QString store_csv_rows(qint64 id, const QList<QVariantMap>& rows) override;
    bool store_grid(qint64 id) override;
    QString confirm_statement(qint64 id) override;
    void export_statement(qint64 id) override;
    void remove_statement(qint64 id, const std::optional<qint64>& loaded) override;
    void start_run(qint64 id, const QStringList& pages) override;
    QStringList stored_pages(qint64 id) const override;
    void on_running_changed(bool running) override;
    QString run_done_text(int n, const QString& extra) const override;

private:
    QStringList _hojo_for(const QString& account) const;
    QStringList _row_of(const QVariantMap& line) const;
    void _on_cell_edited(int row, int col);
    void _refill_bank_hojo();
    QList<int> _menu_rows(const QPoint& pos, int* pointer_row) const;

    std::function<void()> on_back_;
    std::optional<BankAccount> account_;
    std::unique_ptr<PassbookRepository> store_;
    std::optional<QList<QList<double>>> page_balances_;
    QList<int> unread_;  // pages the last run could not read
    bool newest_first_ = true;
    int sort_col_ = -1;
    bool sort_asc_ = false;
    bool in_recalc_ = false;
    bool in_sync_ = false;
    int fill_gen_ = 0;

    StatementGrid* grid_ = nullptr;
    QGroupBox* account_box_ = nullptr;
    QComboBox* bank_kanjo_ = nullptr;
    QComboBox* bank_hojo_ = nullptr;
    QPushButton* add_btn_ = nullptr;
    QPushButton* del_btn_ = nullptr;
    QPushButton* bulk_btn_ = nullptr;
    QLineEdit* opening_ = nullptr;
    QLineEdit* closing_ = nullptr;
    QLabel* totals_ = nullptr;
    QLabel* balance_line_ = nullptr;
};

}  // namespace orvane
