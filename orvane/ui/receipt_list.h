#pragma once
// The receipt list of the receipt workspace ("一覧"): one receipt per row with
// its debit and credit sides, over a model of its own so that a client with
// tens of thousands of receipts fills quickly.
#include <QAbstractTableModel>
#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

namespace orvane {

namespace sql { class Database; }

// Labels, icons and row colours of a receipt's status or stage
// (status_words.h), shared by the list and the gallery.
QString status_label(const QString& status);
QString status_icon(const QString& status);
QColor status_color(const QString& status);

inline constexpr int COL_DATE = 3;
inline constexpr int COL_AMT_KARI = 9;
inline constexpr int COL_AMT_KASI = 13;
// The 15 column headers.
const QStringList& receipt_list_cols();
// Receipt column edited by a list column, or an empty text for a read-only one.
QString list_edit_column(int col);

struct ReceiptRow {
    qint64 id = 0;
    QString status;
    bool qualified = false;
    bool exempt = false;  // needs no invoice
    QString receipt_date;
    QString tekiyo;
    QString shop_name;
    QString tekiyo2;
    QString kari_kanjo;
    QString kari_hojo;
    QString kari_zei;
    double amount = 0;
    // The parts per rate, tax included (0 when not printed).
    double amount_10 = 0;
    double amount_8 = 0;
    // A receipt in another currency: its code and its own amount (amount is
    // the yen amount entered by hand, 0 until then).
    QString currency;
    double foreign_amount = 0;
    QString kasi_kanjo;
    QString kasi_hojo;
    QString kasi_zei;
    QString key;  // store key of the shop name
    // Writes of the row as loaded (change_count.h), and whether it was
    // written to a Yayoi file (output_flg).
    qint64 change_count = 0;
    bool written = false;
    // The state the row is shown and counted in (status_words::document_stage).
    QString stage;
    // Why its last reading failed (status "error").
    QString failure;
};

}  // namespace orvane

// Moved by its bytes: a growing list of receipts is reallocated, not copied row by row.
Q_DECLARE_TYPEINFO(orvane::ReceiptRow, Q_RELOCATABLE_TYPE);

namespace orvane {

struct ReceiptListFilter {
    QString status;      // a stage (status_words::document_stage); empty: every one
    QString kari_kanjo;  // empty: every account
    bool show_exported = true;
};

// Receipts passing the filter, in (date, id) order.
QList<ReceiptRow> load_receipt_rows(sql::Database& con, const ReceiptListFilter& f);
// Stable sort by a column's key; rows with equal keys keep their order.
void sort_receipt_rows(QList<ReceiptRow>& rows, int col, Qt::SortOrder order);
// Whole-yen part with thousands separators; blank for zero.
QString list_amount_text(double amount);
// The typed amount: commas removed; anything but a plain decimal number is 0.
double parse_list_amount(const QString& text);
// A recognised date as YYYY-MM-DD, else the text with "/" turned into "-".
QString normalize_list_date(const QString& text);

class ReceiptListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void set_rows(QList<ReceiptRow> rows);
    const QList<ReceiptRow>& rows() const { return rows_; }
    const ReceiptRow& row(int r) const { return rows_.at(r); }
    // Replaces one row's values and redraws it.
    void update_row(int r, const ReceiptRow& row);
    int row_of(qint64 id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Does not change the row itself: it reports the edit, whose handler writes
    // the database and then updates the row.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

signals:
    void edited(int row, int col, const QString& text);

private:
    QList<ReceiptRow> rows_;
};

// The widgets of the tab; the main window connects them to its operations.
class ReceiptListTab : public QWidget {
    Q_OBJECT
public:
    explicit ReceiptListTab(QWidget* parent = nullptr);

    ReceiptListFilter filter() const;
    // "すべて" and the given accounts, without reloading.
    void set_accounts(const QStringList& kanjo);
    // Selects the status filter entry of a status ("" for すべて).
    void select_status(const QString& status);

    QLabel* band = nullptr;
    QList<QPushButton*> stage_buttons;
    QPushButton* btn_export = nullptr;
    QComboBox* status_filter = nullptr;
    QComboBox* kanjo_filter = nullptr;
    QCheckBox* show_exported = nullptr;
    QPushButton* btn_clear = nullptr;
    QPushButton* btn_bulk = nullptr;
    QPushButton* btn_confirm = nullptr;
    QPushButton* btn_delete = nullptr;
    QPushButton* btn_refresh = nullptr;
    QTableView* table = nullptr;
    ReceiptListModel* model = nullptr;
};

}  // namespace orvane
