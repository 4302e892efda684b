#pragma once
// The work page of one invoice kind (sales or purchase): the kind's default
// journal, intake of one file per invoice, the reading run, the ten-column
// list with its edits, confirmation (a purchase teaches partner → debit
// account) and the Yayoi export. The list is a view over a model of its own,
// since exported invoices stay in it and it grows over the years.
#include "orvane/core/invoice.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTableView>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QCheckBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QThread;

namespace tabrel {
class ShownAgain;
}

namespace orvane {

class Host;
class InvoiceAnalyzeWorker;
class WorkerControl;

// What an invoice holds beside its total, as the parts box edits it: the
// parts per rate (tax included) and their taxes, the withheld income tax
// (purchases) and the currency (empty for yen).
struct InvoiceParts {
    ReceiptRates rates;
    double withholding_tax = 0;
    QString currency;
    bool withholding_ok = false;  // a withholding kept as read
    bool rest_tatekae = false;    // the rest beyond the parts is 立替金
};

// One row of the list: the stored invoice it shows and the texts of its
// cells as the user left them.
struct InvoiceListRow {
    QVariantMap stored;  // the invoice as last read from the store
    QString cells[10];   // column texts; the status column holds the status itself
    bool amount_refused = false;  // the amount cell holds typed text that is no amount
    InvoiceParts parts;
    qint64 id() const { return stored.value(QStringLiteral("id")).toLongLong(); }
};

class InvoiceListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void set_rows(QList<InvoiceListRow> rows);
    const QList<InvoiceListRow>& rows() const { return rows_; }
    // Replaces one row (its stored invoice and its cells).
    void set_row(int row, InvoiceListRow value);
    // Sets one cell's text as an edit would: a changed account keeps its
    // sub-account only as SubAccountRule says, with the sub-accounts `fn` lists.
    void set_cell(int row, int col, const QString& text);
    void set_sub_accounts(std::function<QStringList(const QString& account)> fn) { sub_accounts_ = std::move(fn); }
    // Why a typed account cannot stand (account_problem); empty when it can.
    void set_account_check(std::function<QString(const QString& account)> fn) { account_check_ = std::move(fn); }
    void set_parts(int row, const InvoiceParts& parts);
    // No cell can be edited while on (a reading run is in progress).
    void set_read_only(bool on);
    bool read_only() const { return read_only_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

signals:
    void edited();
    // A typed text the amount cell does not take (shown red; the stored amount stays).
    void amount_refused(const QString& typed);
    // A typed account the client's master lacks: the cell keeps its account.
    void account_refused(const QString& problem);

private:
    QList<InvoiceListRow> rows_;
    bool read_only_ = false;
    std::function<QStringList(const QString&)> sub_accounts_;
    std::function<QString(const QString&)> account_check_;
};

// Enter moves to the next field, as in the journal grids.
class InvoiceTable : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;

protected:
    void keyPressEvent(QKeyEvent* e) override;
};

class InvoicePage : public QWidget {
    Q_OBJECT
public:
    // kind: "sales" or "purchase".
    InvoicePage(Host* win, const QString& kind, QWidget* parent = nullptr);
    ~InvoicePage() override;

    inline static const QStringList COLS{"状",       "日付",     "相手先",   "内容",     "金額",
                                         "借方科目", "借方補助", "貸方科目", "貸方補助", "税区分"};
    inline static const QStringList ZEI_SALES{"課税売上", "非課売上", "対象外", "不課税"};
    inline static const QStringList ZEI_PURCHASE{"課税仕入", "課税仕入8", "非課仕入", "対象外", "不課税"};
    // Compared in lower case, with the dot.
    inline static const QStringList IMG_EXTS{".bmp", ".jpg", ".jpeg", ".png", ".tif", ".tiff", ".webp"};
    inline static const QStringList CREDIT_FIRST{"買掛金", "未払金", "未払費用"};
    // The mark shown for a status; the status itself when it has none.
    static QString ST_MARK(const QString& status);

    enum Col { C_STATUS, C_DATE, C_PARTNER, C_CONTENT, C_AMOUNT, C_KARI, C_KARI_HOJO, C_KASI, C_KASI_HOJO, C_ZEI };

    QString kind() const { return kind_; }
    bool is_purchase() const { return kind_ == QLatin1String("purchase"); }
    // "請求書（売上）" or "請求書（支払）".
    QString label() const;
    // The kind's tax category list: the client's own names, else the built-in one.
    QStringList zei_choices() const;
    // The tax an invoice whose taxed side holds none takes (the default journal's).
    const QString& default_tax() const { return default_tax_; }
    // "{stem}_inv_{kind}_images" beside the client database (not created).
    QString images_dir() const;

    void refresh();
    // Intake of the given files, one invoice per PDF or image file.
    void load_paths(const QStringList& paths);
    // The paths of the last load_paths call, as given.
    const QStringList& loaded_paths() const { return loaded_; }

    void choose_files();
    void choose_folder();
    void save_defaults();
    void start_ai();
    void save();
    void confirm_all();
    void confirm_selected();
    void bulk_change_credit();
    void bulk_edit();
    void delete_selected();
    void open_evidence(int row);
    void export_csv();
    void sort_by(int col);
    // The context menu for the selection; nullptr when no row is selected.
    QMenu* build_context_menu();

    // From the start of a reading run until its finished or error is handled.
    bool run_active() const { return running_; }
    // The thread of the run; nullptr once it has ended and been released.
    QThread* run_thread() const { return thread_; }
    // Ids of the list's rows, in row order.
    QList<qint64> row_ids() const;
    QList<int> selected_rows() const;
    int sort_column() const { return sort_col_; }
    bool sort_ascending() const { return sort_asc_; }

    QLabel* band = nullptr;
    QGroupBox* defaults_box = nullptr;
    QComboBox* def_kari = nullptr;
    QLineEdit* def_kari_hojo = nullptr;
    QComboBox* def_kasi = nullptr;
    QLineEdit* def_kasi_hojo = nullptr;
    QComboBox* def_zei = nullptr;
    QPushButton* btn_save_defaults = nullptr;
    QPushButton* btn_import = nullptr;
    QPushButton* btn_folder = nullptr;
    QPushButton* btn_ai = nullptr;
    QPushButton* btn_delete = nullptr;
    QPushButton* btn_credit = nullptr;  // purchase page only
    QPushButton* btn_bulk = nullptr;
    QPushButton* btn_refresh = nullptr;
    QLabel* count_label = nullptr;
    InvoiceTable* table = nullptr;
    InvoiceListModel* model = nullptr;
    QPushButton* btn_save = nullptr;
    QPushButton* btn_confirm = nullptr;
    QPushButton* btn_export = nullptr;

    // The parts of the current row: per rate, the withheld tax (purchase
    // page only; nullptr on the sales page), the currency, and a note on how
    // the invoice will be written or why it cannot be.
    QGroupBox* parts_box = nullptr;
    QDoubleSpinBox* f_amount_10 = nullptr;
    QDoubleSpinBox* f_tax_10 = nullptr;
    QDoubleSpinBox* f_amount_8 = nullptr;
    QDoubleSpinBox* f_tax_8 = nullptr;
    QDoubleSpinBox* f_withholding = nullptr;
    QCheckBox* f_withholding_ok = nullptr;  // purchase page
    QCheckBox* f_rest_tatekae = nullptr;
    QLineEdit* f_currency = nullptr;
    QLabel* parts_note = nullptr;
    // The row the parts box shows; -1 for none.
    int parts_row() const { return parts_row_; }

private:
    QGroupBox* _build_parts_box();
    void _show_parts(int row);
    void _parts_edited();
    void _update_parts_note();
    bool _require_client();
    void _reload();
    void _update_count();
    void _update_enabled();
    // Writes every row whose collected values differ from the stored ones;
    // never while a run is in progress (the list then holds older values).
    // Stores the rows edited in the list; false (the user told, the list
    // kept as typed) when an export elsewhere refuses the edit.
    bool _save_rows();
    // Runs a write of the store; a refusal (an export elsewhere, or rows
    // changed elsewhere since this list loaded them: the list is read anew)
    // is shown and gives false.
    bool _store(const std::function<void()>& write);
    QVariantMap _collect(int row) const;
    // The fields a row stores, as _collect gives them.
    QVariantMap _fields(const InvoiceListRow& r) const;
    void _confirm_rows(const QList<int>& rows);
    InvoiceListRow _row_of(const QVariantMap& inv) const;
    void _on_finished(int ok, int err);
    void _on_error(const QString& text);
    // Another client: the run in hand is stopped and waited for, and nothing
    // it reports reaches the page any more.
    void _stop_run();
    void _fill_defaults(const QVariantMap& journal);
    QStringList _account_names() const;

    Host* win_;
    QString kind_;
    // What an invoice without a tax on its taxed side shows and is saved with.
    QString default_tax_;
    std::optional<InvoiceRepository> repo_;
    tabrel::ShownAgain* shown_again_ = nullptr;
    QStringList loaded_;
    bool intake_busy_ = false;
    int parts_row_ = -1;
    int sort_col_ = C_DATE;
    bool sort_asc_ = false;
    bool running_ = false;
    QList<qint64> run_ids_;
    QPointer<QThread> thread_;
    QPointer<InvoiceAnalyzeWorker> worker_;
    std::shared_ptr<WorkerControl> control_;
};

}  // namespace orvane
