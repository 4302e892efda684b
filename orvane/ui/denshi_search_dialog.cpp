/*
 * Searches the log in the database at db_path_ and lists the hits in a read-only table, where a
 * double click opens the evidence file of a row. run_search() reads the criteria from the input
 * fields, opens the database for that one search and gives the rows to DenshiRowModel, which
 * replaces its earlier ones as a whole. The table shows the model directly, with no sorting or
 * filtering layer between, so open_evidence() can look up the stored path by the row number of the
 * clicked index.
 */
#include "orvane/ui/denshi_search_dialog.h"
#include "orvane/platform/text_util.h"

#include "orvane/core/export_log.h"
#include "orvane/platform/dates.h"
#include "orvane/platform/desktop_opener.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/theme/theme.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QVBoxLayout>
#include <cmath>
#include <optional>

namespace orvane {

namespace {

const QString kEvidence = QStringLiteral("証憑");

// Null gives an empty cell, while a stored 0 shows as "0". The fraction is cut and the locale is
// fixed, so 1234567.8 shows as 1,234,567 whatever the system settings are.
QString whole_with_commas(const QVariant& v) {
    if (v.isNull()) return {};
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(qint64(std::trunc(v.toDouble())));
}

// A key that is absent and a stored null both give an empty text.
QString cell_text(const QVariantMap& r, const char* key) {
    const QVariant v = r.value(QLatin1String(key));
    return v.isNull() ? QString() : v.toString();
}

// An amount bound as typed: commas allowed; anything that is not a plain
// decimal number means no bound.
std::optional<double> amount_bound(const QString& typed) {
    QString s = typed.trimmed();
    // Commas are dropped wherever they stand: "12,000" becomes 12000.
    s.remove(u',');
    // Takes "500", "500.", ".5" and "-300"; refuses "1e5", "12円", a lone "." and the empty text,
    // each of which then leaves its side of the range open. Being static, it is compiled once.
    static const QRegularExpression number = text::compiled(QStringLiteral(R"(^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)$)"));
    if (!number.match(s).hasMatch()) return std::nullopt;
    return s.toDouble();
}

// Evidence is only ever an image or a PDF that the exports saved; a stored
// path to anything else is not handed to the desktop.
bool openable_evidence(const QFileInfo& fi) {
    static const QStringList exts = {"png", "jpg", "jpeg", "bmp", "tif", "tiff", "webp", "heic", "pdf"};
    // suffix() is the part after the last dot, and it is lowered first, so "scan.01.PDF" passes as
    // pdf.
    if (!fi.isFile() || !exts.contains(fi.suffix().toLower())) return false;
    // canonicalFilePath() follows symbolic links, so a link named a.pdf that leads to a file of
    // another type fails on the suffix of its target.
    const QFileInfo target(fi.canonicalFilePath());
    return target.isFile() && exts.contains(target.suffix().toLower());
}

}  // namespace

// Read-only table over the search rows with ten fixed columns. Cells are formatted when the view
// asks for them, so rows_ keeps the values as the search returned them.
class DenshiRowModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // The swap has to stand between the two reset calls: they tell the view to drop its indexes
    // and selection, which would otherwise refer to rows that are gone.
    void set_rows(QList<QVariantMap> rows) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    const QList<QVariantMap>& rows() const { return rows_; }

    // A table has no child rows, so a valid parent gives 0, here and in columnCount().
    int rowCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : int(rows_.size()); }
    int columnCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : 10; }

    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        // The order must match the cases in data(), and the number of headings the 10 used below
        // and in columnCount().
        static const char* const heads[] = {"取引年月日", "取引金額", "取引先", "区分", "登録番号",
                                            "適格",       "勘定科目", "摘要",   "CSV",  "証憑"};
        if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 10)
            return QString::fromUtf8(heads[section]);
        return {};
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rows_.size()) return {};
        if (role == Qt::TextAlignmentRole && index.column() == 1) return int(Qt::AlignRight | Qt::AlignVCenter);
        if (role != Qt::DisplayRole) return {};
        const QVariantMap& r = rows_[index.row()];
        switch (index.column()) {
        case 0: {
            // Records logged in the older YYYY/MM/DD form are shown as the others.
            const QString stored = cell_text(r, "txn_date");
            // An empty result means the text could not be read as a date; the stored text is then
            // shown, so the entry stays visible.
            const QString d = normalize_date(stored, QStringLiteral("-"));
            return d.isEmpty() ? stored : d;
        }
        case 1: {
            // As the file wrote it: a refund logged before as negative shows so too.
            const QVariant v = r.value(QStringLiteral("amount"));
            // Null is passed on as it is, because fabs() of its numeric value would turn a blank
            // cell into "0". A stored -3300 shows as 3,300.
            return whole_with_commas(v.isNull() ? v : QVariant(std::fabs(v.toDouble())));
        }
        case 2: return cell_text(r, "partner");
        case 3: return cell_text(r, "category");
        case 4: return cell_text(r, "invoice_no");
        // Null and 0 both read as not qualified.
        case 5: return r.value(QStringLiteral("qualified")).toLongLong() ? QStringLiteral("適格")
                                                                          : QStringLiteral("区分記載");
        case 6: return cell_text(r, "kanjo");
        case 7: return cell_text(r, "tekiyo");
        case 8: return cell_text(r, "csv_file");
        // Tells only that a path is stored; whether the file still exists is tested when it is
        // opened.
        case 9: return cell_text(r, "image_path").isEmpty() ? QString() : QStringLiteral("開く");
        }
        return {};
    }

private:
    QList<QVariantMap> rows_;
};

DenshiSearchDialog::DenshiSearchDialog(const QString& db_path, QWidget* parent)
    : QDialog(parent), db_path_(db_path) {
    setWindowTitle(QStringLiteral("電子帳簿 検索（電子帳簿保存法）"));
    resize(900, 540);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(new QLabel(
        QStringLiteral("電子帳簿保存法の検索要件（取引年月日・取引金額・取引先）で検索できます。"), this));

    auto edit = [this](const char* name, const QString& placeholder) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setPlaceholderText(placeholder);
        return e;
    };
    date_from_ = edit("date_from_edit", QStringLiteral("YYYY-MM-DD"));
    date_to_ = edit("date_to_edit", QStringLiteral("YYYY-MM-DD"));
    amount_min_ = edit("amount_min_edit", QStringLiteral("円"));
    amount_max_ = edit("amount_max_edit", QStringLiteral("円"));
    partner_ = edit("partner_edit", QStringLiteral("取引先（部分一致）"));
    category_ = new QComboBox(this);
    category_->setObjectName(QStringLiteral("category_combo"));
    // These texts are also the filter values given to the search, so rewording one changes what is
    // searched for. The first stands for no filter and is recognised by its opening full-width
    // bracket.
    category_->addItems({QStringLiteral("（すべて）"), QStringLiteral("領収書"), QStringLiteral("クレジット"),
                         QStringLiteral("通帳"), QStringLiteral("請求書（売上）"), QStringLiteral("請求書（支払）")});

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("取引年月日"), this), 0, 0);
    grid->addWidget(date_from_, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("〜"), this), 0, 2);
    grid->addWidget(date_to_, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("取引金額"), this), 1, 0);
    grid->addWidget(amount_min_, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("〜"), this), 1, 2);
    grid->addWidget(amount_max_, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("取引先"), this), 2, 0);
    grid->addWidget(partner_, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("区分"), this), 2, 2);
    grid->addWidget(category_, 2, 3);
    lay->addLayout(grid);

    auto* bar = new QHBoxLayout;
    search_button_ = new QPushButton(QStringLiteral("検索"), this);
    search_button_->setObjectName(QStringLiteral("search_button"));
    orvane::theme::apply(search_button_, orvane::theme::Role::PrimaryButtonWide);
    count_label_ = new QLabel(this);
    count_label_->setObjectName(QStringLiteral("count_label"));
    bar->addWidget(search_button_);
    bar->addWidget(count_label_);
    bar->addStretch();
    lay->addLayout(bar);

    model_ = new DenshiRowModel(this);
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("result_table"));
    // setModel() does not take ownership; the model is deleted with the dialog because that was
    // given as its parent.
    table_->setModel(model_);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->hide();
    lay->addWidget(table_);

    lay->addWidget(new QLabel(QStringLiteral("※ 行をダブルクリックすると証憑（画像/PDF）を開きます。"), this));
    auto* box = new QDialogButtonBox(QDialogButtonBox::Close, this);
    box->button(QDialogButtonBox::Close)->setText(QStringLiteral("閉じる"));
    // The Close button has the reject role, so the box reports it through rejected.
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(box);

    connect(search_button_, &QPushButton::clicked, this, &DenshiSearchDialog::run_search);
    connect(table_, &QTableView::doubleClicked, this, &DenshiSearchDialog::open_evidence);
    // Has to come after the widgets and the model are made, since the search reads the input
    // fields and writes to the model, the count label and the table.
    run_search();
}

void DenshiSearchDialog::run_search() {
    const QString choice = category_->currentText();
    // Only a bracket at the very start means no filter: 請求書（売上） contains one further on and is
    // still used as a category.
    const QString category = choice.startsWith(u'（') ? QString() : choice;
    QList<QVariantMap> rows;
    // Stays null while nothing fails. The test below is for null and not for empty, so that a
    // failure with an empty message is still reported.
    QString error;
    try {
        sql::Database con = sql::Database::open(db_path_, sql::OpenMode::ReadWrite);
        rows = export_log::search_denshi(con, date_from_->text().trimmed(), date_to_->text().trimmed(),
                                         amount_bound(amount_min_->text()), amount_bound(amount_max_->text()),
                                         partner_->text().trimmed(), category);
    } catch (const sql::Error& e) {
        error = e.message();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    // Runs after a failure too: rows is then empty, so hits of the previous search do not stay on
    // screen beside the new criteria, and the count shows 0.
    model_->set_rows(std::move(rows));
    count_label_->setText(QStringLiteral("%1 件").arg(model_->rowCount()));
    table_->resizeColumnsToContents();
    // A failed search must not pass for an empty result.
    if (!error.isNull())
        prompts().warning(this, QStringLiteral("電子帳簿 検索"), QStringLiteral("読み込めませんでした:\n") + error);
}

void DenshiSearchDialog::open_evidence(const QModelIndex& index) {
    if (!index.isValid() || index.row() >= model_->rows().size()) return;
    const QString path = cell_text(model_->rows()[index.row()], "image_path");
    if (path.isEmpty()) {
        prompts().information(this, kEvidence,
                              QStringLiteral("この行には証憑（画像）が紐づいていません。\n"
                                             "クレジット・通帳は、CSV出力し直すと証憑（明細画像）が紐づきます。"));
        return;
    }
    const QFileInfo fi(path);
    // Tested apart from the opening, so that the user can tell a file that was moved or deleted
    // from one that would not open.
    if (!fi.exists()) {
        prompts().warning(this, kEvidence, QStringLiteral("証憑ファイルが見つかりません:\n") + path);
        return;
    }
    // The order matters: the desktop is asked only when the type test has passed. A refused type
    // and a failed opening give the same message.
    if (!openable_evidence(fi) || !desktop_opener().open_file(fi.absoluteFilePath()))
        prompts().warning(this, kEvidence, QStringLiteral("開けませんでした:\n") + path);
}

}  // namespace orvane
