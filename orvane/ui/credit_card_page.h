#pragma once
// The card statement page, on the shared statement page frame: one statement
// of one card becomes one compound entry (one debit line per use, the total
// on the card's payable account). Its own parts are the header (card name,
// credit account and sub-account, posting date), the seven-column grid, the
// confirmation that learns payee → debit account and the compound export.
#include "orvane/core/card_account.h"
#include "orvane/core/credit_card.h"
#include "orvane/ui/statement_grid.h"
#include "orvane/ui/statement_page.h"

#include <QList>
#include <QStackedWidget>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orvane {

class CardSelectPage;

class CreditCardPage : public StatementPage {
    Q_OBJECT
public:
    enum Col { USE_DATE, PAYEE, CONTENT, AMOUNT, KARI, KARI_HOJO, TAX };

    // Grid headers, in column order.
    static inline const QStringList LINE_COLS{QStringLiteral("利用日"),   QStringLiteral("利用先"),
                                              QStringLiteral("内容"),     QStringLiteral("金額"),
                                              QStringLiteral("借方科目"), QStringLiteral("借方補助"),
                                              QStringLiteral("税区分")};
    // The header's credit accounts; not the receipt list's list of that name.
    static inline const QStringList KASI_KANJO{QStringLiteral("未払金"), QStringLiteral("未払費用"),
                                               QStringLiteral("未払費用(カード)")};
    // Debit accounts of the grid's context menu.
    static inline const QStringList MENU_KANJO{
        QStringLiteral("会議費"),     QStringLiteral("接待交際費"), QStringLiteral("消耗品費"),
        QStringLiteral("旅費交通費"), QStringLiteral("通信費"),     QStringLiteral("支払手数料"),
        QStringLiteral("新聞図書費"), QStringLiteral("広告宣伝費"), QStringLiteral("仮払金"),
        QStringLiteral("雑費")};

    explicit CreditCardPage(Host* host, QWidget* parent = nullptr);
    // An edit still open in the grid ends while the page's own parts are here.
    ~CreditCardPage() override;

    // Binds the page to the card and to the open client database.
    void set_card(const CardAccount& card);
    void refresh_client();
    const std::optional<CardAccount>& card() const { return card_; }
    CcRepository* store() const { return store_.get(); }

    void run_ai() override;

    // Grid.
    StatementGrid* grid() const { return grid_; }
    void fill_lines(const QList<QVariantMap>& lines);
    QList<QVariantMap> collect_lines() const;
    void add_row();
    void delete_rows();
    void bulk_edit();
    void header_clicked(int col);
    void show_context_menu(const QPoint& pos);
    void set_column(const QList<int>& rows, int col, const QString& value);
    void update_total();

    // The tax list of the grid: the client's, else ZEI_KARI.
    QStringList zei_choices() const;

    QLabel* rule_label() const { return rule_label_; }
    QLabel* client_label() const { return client_label_; }
    QLineEdit* card_name_edit() const { return card_name_; }
    QComboBox* kasi_combo() const { return kasi_; }
    QComboBox* kasi_hojo_combo() const { return kasi_hojo_; }
    DateEdit* date_edit() const { return date_; }
    QLabel* total_label() const { return total_; }
    // The read uses beside the printed bill (hidden when none was read).
    QLabel* bill_label() const { return bill_line_; }

    // 確定: a statement whose uses differ from its bill only after the user
    // accepts the difference.
    void confirm() override;
    QPushButton* add_row_button() const { return add_btn_; }
    QPushButton* delete_row_button() const { return del_btn_; }
    QPushButton* bulk_button() const { return bulk_btn_; }

protected:
    bool has_store() const override { return store_ != nullptr; }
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
    QString confirm_statement(qint64 id) override;
    void export_statement(qint64 id) override;
    void remove_statement(qint64 id, const std::optional<qint64>& loaded) override;
    void start_run(qint64 id, const QStringList& pages) override;
    QStringList stored_pages(qint64 id) const override;
    QString no_pages_text() const override { return QStringLiteral("明細ページがありません。"); }
    QString run_done_text(int n, const QString& extra) const override;
    void on_running_changed(bool running) override;

private:
    void _refresh_client_line();
    void _rebuild_store();
    // The header fields as the store takes them.
    QList<std::pair<QString, QVariant>> _header() const;
    void _refill_kasi_hojo();
    void _on_cell_edited(int row, int col);
    QStringList _row_of(const QVariantMap& line) const;

    std::optional<CardAccount> card_;
    std::unique_ptr<CcRepository> store_;
    int sort_col_ = -1;
    bool sort_asc_ = false;
    QList<int> failed_pages_;  // of the run that just finished
    // The bill of the statement shown, and a difference the user accepted
    // at 確定 that the confirmation keeps.
    CcStatement shown_;
    std::optional<double> accepting_;

    QLabel* rule_label_ = nullptr;
    QLabel* client_label_ = nullptr;
    QLineEdit* card_name_ = nullptr;
    QComboBox* kasi_ = nullptr;
    QComboBox* kasi_hojo_ = nullptr;
    DateEdit* date_ = nullptr;
    QLabel* total_ = nullptr;
    QLabel* bill_line_ = nullptr;
    QPushButton* add_btn_ = nullptr;
    QPushButton* del_btn_ = nullptr;
    QPushButton* bulk_btn_ = nullptr;
    StatementGrid* grid_ = nullptr;
};

// Index 0: card selection; index 1: the statement page of the opened card.
class CreditCardTab : public QStackedWidget {
    Q_OBJECT
public:
    explicit CreditCardTab(Host* win, QWidget* parent = nullptr);
    // Selection page refreshed and shown; the statement page is left as it is.
    void refresh_client();
    // Opens the card on the statement page; nothing when it does not exist.
    void open(qint64 card_id);
    CardSelectPage* select = nullptr;
    CreditCardPage* page = nullptr;

private:
    Host* win_;
};

}  // namespace orvane
