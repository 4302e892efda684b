/*
 * Shows the export history of one database as a read-only table, filled once in the constructor.
 * The rows are read first and then moved into a HistoryModel that has no way to change them, so
 * exports made later appear only in a newly built dialog. If the read fails, the table is built
 * all the same, without rows, and the error is reported after the layout is complete.
 */
#include "orvane/ui/export_log_dialog.h"

#include "orvane/core/export_log.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/sqlite_db.h"

#include <QAbstractTableModel>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <cmath>

namespace orvane {

namespace {

// Null stays blank, unlike 0. The fraction is cut toward zero, so -1234.5 shows as -1,234.
QString whole_with_commas(const QVariant& v) {
    if (v.isNull()) return {};
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(qint64(std::trunc(v.toDouble())));
}

// Needs no reset signals, because its rows are set at construction and stay the same.
class HistoryModel : public QAbstractTableModel {
public:
    explicit HistoryModel(QList<QVariantMap> rows, QObject* parent)
        : QAbstractTableModel(parent), rows_(std::move(rows)) {}

    int rowCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : int(rows_.size()); }
    int columnCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : 6; }

    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        // The order must match the cases in data(), and the number of headings the 6 used here and
        // in columnCount().
        static const char* const heads[] = {"書出日時", "区分", "対象", "ファイル名", "行数", "金額"};
        if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 6)
            return QString::fromUtf8(heads[section]);
        return {};
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rows_.size()) return {};
        // Columns 4 and 5 are the row count and the amount, the two numeric ones.
        if (role == Qt::TextAlignmentRole && index.column() >= 4)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        if (role != Qt::DisplayRole) return {};
        const QVariantMap& r = rows_[index.row()];
        auto text = [&](const char* key) {
            const QVariant v = r.value(QLatin1String(key));
            return v.isNull() ? QString() : v.toString();
        };
        switch (index.column()) {
        case 0: return text("output_at");
        case 1: return text("category");
        case 2: return text("title");
        case 3: return QFileInfo(text("filename")).fileName();  // older rows hold the whole path
        case 4: return text("row_count");
        case 5: return whole_with_commas(r.value(QStringLiteral("total_amount")));
        }
        return {};
    }

private:
    QList<QVariantMap> rows_;
};

}  // namespace

ExportLogDialog::ExportLogDialog(const QString& db_path, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("過去ログ（書出済み帳票の履歴）"));
    resize(760, 460);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(new QLabel(QStringLiteral("弥生CSVに書き出した帳票の履歴です（出力後に一覧から移動）。"), this));

    QList<QVariantMap> rows;
    // Null means the read succeeded; the test at the end relies on that, so a failure with an
    // empty message is reported too.
    QString error;
    try {
        sql::Database con = sql::Database::open(db_path, sql::OpenMode::ReadWrite);
        rows = export_log::list_all(con);
    } catch (const sql::Error& e) {
        error = e.message();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }

    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("log_table"));
    // The table does not own a model it is given, so the table is also made its parent and deletes
    // it.
    table_->setModel(new HistoryModel(std::move(rows), table_));
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->hide();
    // Works from the cell contents, so the model has to be set before.
    table_->resizeColumnsToContents();
    // The file name takes what the other columns leave, so 行数 and 金額 stay in sight.
    table_->setTextElideMode(Qt::ElideMiddle);
    // Section 3 is the file name. The call needs the section to exist, which it does only once the
    // model is set.
    table_->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    lay->addWidget(table_);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Close, this);
    box->button(QDialogButtonBox::Close)->setText(QStringLiteral("閉じる"));
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(box);

    // An unreadable history must not look like an empty one.
    if (!error.isNull())
        prompts().warning(this, QStringLiteral("過去ログ"), QStringLiteral("読み込めませんでした:\n") + error);
}

}  // namespace orvane
