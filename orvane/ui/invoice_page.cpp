#include "orvane/ui/invoice_page.h"

#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "orvane/core/ai_context.h"
#include "orvane/core/document_intake.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/export_period.h"
#include "orvane/core/host.h"
#include "orvane/core/statement_store.h"
#include "orvane/core/status_words.h"
#include "orvane/core/unwritable_names.h"
#include "orvane/core/invoice_worker.h"
#include "orvane/core/kamoku_master.h"
#include "orvane/core/line_values.h"
#include "orvane/core/learning.h"
#include "orvane/core/workers.h"
#include "orvane/core/export_unit.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/dates.h"
#include "orvane/platform/desktop_opener.h"
#include "orvane/platform/error_log.h"
#include "orvane/platform/pdf_renderer.h"
#include "orvane/platform/file_errors.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/regular_file.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"
#include "orvane/ui/background_task.h"
#include "orvane/ui/bulk_edit.h"
#include "orvane/ui/grid_nav.h"
#include "orvane/ui/input_mode.h"
#include "orvane/ui/receipt_list.h"
#include "orvane/ui/source_pages.h"
#include "orvane/ui/statement_grid.h"
#include "orvane/theme/theme.h"
#include "orvane/workspace/view_util.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

namespace orvane {

namespace {

// The client's business category under 簡易課税: its sales are named by it.
QString category_of(Host* host) {
    sql::Database* con = host ? host->con() : nullptr;
    return con && con->is_open() ? client_business_category(*con) : QString();
}

const QString kTaishogai = QStringLiteral("対象外");
const QString kAiButton = QStringLiteral("AI解析 ▶");
const QString kAiRunning = QStringLiteral("AI解析中…");

// The only files an evidence double click may hand to the desktop.
const QStringList kEvidenceExts{"png", "jpg", "jpeg", "bmp", "tif", "tiff", "webp", "heic", "pdf"};

QString text_of(const QVariantMap& m, const char* key) { return m.value(QLatin1String(key)).toString(); }

// The amount a row holds to be stored: a refused text keeps the stored one.
// The state the row shows: a written invoice confirmed again stays 書出済.
QString invoice_stage(const InvoiceListRow& r) {
    return status_words::document_stage(r.cells[InvoicePage::C_STATUS],
                                        r.stored.value(QStringLiteral("output_flg")).toLongLong() != 0);
}

double row_amount(const InvoiceListRow& r) {
    return r.amount_refused ? r.stored.value(QStringLiteral("amount")).toDouble()
                            : parse_list_amount(r.cells[InvoicePage::C_AMOUNT]);
}

// Whole-yen part with thousands separators; "0" for zero.
QString amount_text(double amount) {
    if (!std::isfinite(amount)) return QStringLiteral("0");
    const double whole = std::trunc(amount);
    if (whole == 0) return QStringLiteral("0");
    return list_amount_text(whole);
}

// The store column each list column sorts by ("" for the tax column, which
// depends on the kind).
const char* const kSortKeys[10] = {"status",     "inv_date",  "partner",    "content",   "amount",
                                   "kari_kanjo", "kari_hojo", "kasi_kanjo", "kasi_hojo", nullptr};

// A name in dir that is not taken: the name itself, else "{base}_2.{ext}", "_3", …
QString free_name(const QDir& dir, const QString& name) {
    if (!QFileInfo::exists(dir.filePath(name))) return name;
    const QFileInfo fi(name);
    const QString base = fi.completeBaseName();
    const QString suffix = fi.suffix();
    for (int k = 2;; ++k) {
        const QString candidate =
            base + QStringLiteral("_%1").arg(k) + (suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix);
        if (!QFileInfo::exists(dir.filePath(candidate))) return candidate;
    }
}

// Copies the file into dir under a free name; the source path when copying fails.
QString copy_in(const QString& src, const QDir& dir) {
    const QString name = QFileInfo(src).fileName();
    for (int attempt = 0; attempt < 5; ++attempt) {
        const QString target = dir.filePath(free_name(dir, name));
        if (copy_regular_file(src, target)) return target;  // never over an existing target
        if (!QFileInfo::exists(target)) break;  // a failure other than a name taken meanwhile
    }
    return src;
}

QString page_name(const QString& stem, int page) {
    return QStringLiteral("%1_p%2.png").arg(stem).arg(page, 2, 10, QLatin1Char('0'));
}

// Renders the first page at 200 dpi (bounded as every page image is) and
// moves it into dir as "{stem}_p01.png", with a stem whose page name is not
// taken; empty for a PDF without pages. The other pages are never rendered:
// the invoice keeps its first page only.
QString render_first_page(const QString& pdf, const QDir& dir, const std::function<bool()>& cancelled) {
    QTemporaryDir tmp(dir.filePath(QStringLiteral(".render-XXXXXX")));
    if (!tmp.isValid()) throw std::runtime_error("ページ画像の作業フォルダを作れません");
    const PdfRenderer& r = pdf_renderer();
    if (!r.available()) throw std::runtime_error(pdf_unavailable_text().toStdString());
    PdfPages what;
    what.dpi = 200;
    what.count = 1;
    what.cancelled = cancelled;
    const QStringList rendered = r.render_pages(pdf, tmp.path(), what);
    if (rendered.isEmpty()) return {};
    const QString stem0 = QFileInfo(pdf).completeBaseName();
    QString stem = stem0;
    for (int k = 2; QFileInfo::exists(dir.filePath(page_name(stem, 1))); ++k)
        stem = stem0 + QStringLiteral("_%1").arg(k);
    const QString target = dir.filePath(page_name(stem, 1));
    if (!QFile::rename(rendered.first(), target))
        throw std::runtime_error(QStringLiteral("ページ画像を保存できません: %1").arg(target).toStdString());
    return target;
}

// One file of an intake, made ready off the window's thread.
struct Prepared {
    QString src;    // the file handed in
    QString image;  // page image (a PDF's first page, or the image copy)
    QString file;   // the evidence file (the copy, else the source)
    QString error;  // why it is not taken; empty when it is
};

// Removes what an intake stopped midway had copied in.
void discard(const QList<Prepared>& done) {
    for (const Prepared& p : done) {
        if (!p.file.isEmpty() && p.file != p.src) QFile::remove(p.file);
        if (!p.image.isEmpty() && p.image != p.file) QFile::remove(p.image);
    }
}

Prepared prepare_file(const QString& path, const QDir& dir, const std::function<bool()>& cancelled) {
    Prepared p{path, {}, {}, {}};
    const QFileInfo fi(path);
    QDir().mkpath(dir.path());
    if (fi.suffix().toLower() == QLatin1String("pdf")) {
        p.image = render_first_page(path, dir, cancelled);
        p.file = copy_in(path, dir);
        return p;
    }
    // An image the reading could not decode is no invoice: nothing of it is kept.
    if (source_pages::read_page_image(path).isNull()) {
        p.error = QStringLiteral("画像を読み込めません（壊れているか、大きすぎて扱えません）。");
        return p;
    }
    p.file = copy_in(path, dir);
    p.image = p.file;
    return p;
}

QString error_message(const std::exception& e) {
    if (const auto* se = dynamic_cast<const sql::Error*>(&e)) return se->message();
    return QString::fromUtf8(e.what());
}

// Cell editors: a line edit for text, an editable combo box for accounts, a
// fixed one for the tax category. Enter commits and goes on to the next
// field; Up and Down in a closed combo box go to the row above or below.
class CellDelegate : public tabrel::CellEditDelegate {
public:
    enum Mode { Text, Account, Tax };
    CellDelegate(Mode mode, std::function<QStringList()> items, QTableView* view)
        : tabrel::CellEditDelegate(view), mode_(mode), items_(std::move(items)), view_(view) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        if (mode_ == Text) return QStyledItemDelegate::createEditor(parent, option, index);
        auto* cb = new NoScrollComboBox(parent);
        cb->setEditable(mode_ == Account);
        if (mode_ == Account) cb->setInsertPolicy(QComboBox::NoInsert);
        cb->addItems(items_ ? items_() : QStringList());
        complete_any_part(cb);
        return cb;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        auto* cb = qobject_cast<QComboBox*>(editor);
        if (!cb) return QStyledItemDelegate::setEditorData(editor, index);
        const QString text = index.data(Qt::EditRole).toString();
        if (mode_ == Account) {
            cb->setCurrentText(text);
            return;
        }
        // A stored tax outside the list stays choosable and is kept on leaving.
        int at = cb->findText(text);
        if (at < 0 && !text.isEmpty()) {
            cb->insertItem(0, text);
            at = 0;
        }
        cb->setCurrentIndex(std::max(at, 0));
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        auto* cb = qobject_cast<QComboBox*>(editor);
        if (!cb) return QStyledItemDelegate::setModelData(editor, model, index);
        const QString text = cb->currentText();
        if (text != index.data(Qt::EditRole).toString()) model->setData(index, text, Qt::EditRole);
    }

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override {
        return editor_nav_key(this, view_, obj, ev) || tabrel::CellEditDelegate::eventFilter(obj, ev);
    }

private:
    Mode mode_;
    std::function<QStringList()> items_;
    QTableView* view_;
};

}  // namespace

// ---- model

void InvoiceListModel::set_rows(QList<InvoiceListRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void InvoiceListModel::set_row(int row, InvoiceListRow value) {
    if (row < 0 || row >= rows_.size()) return;
    rows_[row] = std::move(value);
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void InvoiceListModel::set_cell(int row, int col, const QString& text) {
    if (row < 0 || row >= rows_.size() || col <= 0 || col >= 10) return;
    QString* cells = rows_[row].cells;
    const QString old = cells[col];
    cells[col] = text;
    if (col == InvoicePage::C_AMOUNT) rows_[row].amount_refused = !typed_amount(text);
    emit dataChanged(index(row, col), index(row, col));
    if (col == InvoicePage::C_KARI || col == InvoicePage::C_KASI) {
        const int hojo = col == InvoicePage::C_KARI ? InvoicePage::C_KARI_HOJO : InvoicePage::C_KASI_HOJO;
        const QString kept = SubAccountRule(sub_accounts_).after_change(old, text, cells[hojo]);
        if (kept != cells[hojo]) {
            cells[hojo] = kept;
            emit dataChanged(index(row, hojo), index(row, hojo));
        }
    }
    emit edited();
}

void InvoiceListModel::set_parts(int row, const InvoiceParts& parts) {
    if (row < 0 || row >= rows_.size()) return;
    rows_[row].parts = parts;
    // The amount cell shows a document's own currency until its yen amount is in.
    emit dataChanged(index(row, InvoicePage::C_AMOUNT), index(row, InvoicePage::C_AMOUNT));
    emit edited();
}

void InvoiceListModel::set_read_only(bool on) { read_only_ = on; }

int InvoiceListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }
int InvoiceListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 10; }

QVariant InvoiceListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const InvoiceListRow& r = rows_[index.row()];
    const int col = index.column();
    // Not in yen and no yen amount yet: the cell shows the document's own amount, red.
    const bool no_yen = col == InvoicePage::C_AMOUNT && !r.amount_refused && is_foreign_currency(r.parts.currency) &&
                        !writes_amount(row_amount(r));
    const double foreign_amount = r.stored.value(QStringLiteral("foreign_amount")).toDouble();
    switch (role) {
    case Qt::DisplayRole:
        if (no_yen) return foreign_amount_text(r.parts.currency, foreign_amount);
        return col == InvoicePage::C_STATUS ? InvoicePage::ST_MARK(invoice_stage(r)) : r.cells[col];
    case Qt::EditRole: return r.cells[col];
    case Qt::ToolTipRole:
        if (col == InvoicePage::C_STATUS) return status_words::document_label(invoice_stage(r));
        if (col == InvoicePage::C_AMOUNT && r.amount_refused) return refused_amount_text(r.cells[col]);
        if (no_yen) return foreign_no_yen_text(r.parts.currency, foreign_amount);
        return {};
    case Qt::ForegroundRole:
        if ((col == InvoicePage::C_AMOUNT && r.amount_refused) || no_yen) return REFUSED_CELL_FG;
        return {};
    case Qt::BackgroundRole:
        if (col == InvoicePage::C_AMOUNT && r.amount_refused) return REFUSED_CELL_BG;
        return {};
    case Qt::TextAlignmentRole:
        if (col == InvoicePage::C_STATUS) return int(Qt::AlignCenter);
        if (col == InvoicePage::C_AMOUNT) return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default: return {};
    }
}

QVariant InvoiceListModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 10)
        return InvoicePage::COLS.at(section);
    return QAbstractTableModel::headerData(section, o, role);
}

Qt::ItemFlags InvoiceListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (!read_only_ && index.column() != InvoicePage::C_STATUS) f |= Qt::ItemIsEditable;
    return f;
}

bool InvoiceListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || read_only_ || index.column() == InvoicePage::C_STATUS) return false;
    QString text = value.toString();
    if (index.column() == InvoicePage::C_AMOUNT) {
        // A typed whole number is shown as the list shows amounts; text that
        // is no amount stays on screen, red, and is never stored.
        const std::optional<QString> held = typed_amount(text);
        if (!held) {
            set_cell(index.row(), index.column(), text.trimmed());
            emit amount_refused(text.trimmed());
            return true;
        }
        text = *held;
        const double v = parse_list_amount(text);
        if (v != 0 && v == std::trunc(v)) text = amount_text(v);
    }
    if ((index.column() == InvoicePage::C_KARI || index.column() == InvoicePage::C_KASI) && account_check_) {
        const QString problem = account_check_(text);
        if (!problem.isEmpty()) {
            emit account_refused(problem);
            return false;
        }
    }
    set_cell(index.row(), index.column(), text);
    return true;
}

void InvoiceTable::keyPressEvent(QKeyEvent* e) {
    if (!view_enter_key(this, e, state() == EditingState)) QTableView::keyPressEvent(e);
}

// ---- page

QString InvoicePage::ST_MARK(const QString& status) {
    static const QMap<QString, QString> marks{{"scanned", "…"},   {"analyzed", "●"}, {"unconv", "⚠"},
                                              {"confirmed", "✓"}, {"exported", "✓"}, {"error", "⚠"}};
    // A state without a mark of its own shows none of its stored word.
    return marks.value(status, QStringLiteral("？"));
}

InvoicePage::InvoicePage(Host* win, const QString& kind, QWidget* parent) : QWidget(parent), win_(win), kind_(kind) {
    const bool purchase = is_purchase();
    auto* lay = new QVBoxLayout(this);

    band = new QLabel(label(), this);
    band->setObjectName("TitleBand");
    lay->addWidget(band);

    defaults_box = new QGroupBox(purchase ? QStringLiteral("既定の仕訳（支払請求書: 貸方=買掛金・変更可 / 借方=AIが内容で判断）")
                                          : QStringLiteral("既定の仕訳（売上請求書: 借方=売掛金 / 貸方=売上・変更可）"),
                                 this);
    auto* box_lay = new QVBoxLayout(defaults_box);
    auto* def_row = new QHBoxLayout;
    auto editable_combo = [this] {
        auto* cb = new QComboBox(this);
        cb->setEditable(true);
        cb->setInsertPolicy(QComboBox::NoInsert);
        cb->setMinimumWidth(130);
        return cb;
    };
    def_kari = editable_combo();
    def_kari_hojo = new QLineEdit(this);
    def_kasi = editable_combo();
    def_kasi_hojo = new QLineEdit(this);
    def_zei = new QComboBox(this);
    def_zei->addItems(purchase ? ZEI_PURCHASE : ZEI_SALES);
    def_zei->setMinimumWidth(110);
    btn_save_defaults = new QPushButton(QStringLiteral("既定を保存"), this);
    def_row->addWidget(new QLabel(QStringLiteral("借方科目"), this));
    def_row->addWidget(def_kari);
    def_row->addWidget(new QLabel(QStringLiteral("借方補助"), this));
    def_row->addWidget(def_kari_hojo);
    def_row->addWidget(new QLabel(QStringLiteral("貸方科目"), this));
    def_row->addWidget(def_kasi);
    def_row->addWidget(new QLabel(QStringLiteral("貸方補助"), this));
    def_row->addWidget(def_kasi_hojo);
    def_row->addWidget(new QLabel(QStringLiteral("税区分"), this));
    def_row->addWidget(def_zei);
    def_row->addWidget(btn_save_defaults);
    def_row->addStretch(1);
    // The defaults' one tax follows the account chosen on either side.
    for (QComboBox* account : {def_kari, def_kasi})
        tabrel::follow_account_tax(std::function<QString()>([this] { return win_->db_path(); }), account, def_zei, true);
    box_lay->addLayout(def_row);
    if (purchase) {
        auto* note = new QLabel(QStringLiteral("※ 借方はAIと学習が相手先ごとに判断します（ここは未学習時の既定）。確定すると相手先→借方科目を学習します。"),
                                this);
        orvane::theme::apply(note, orvane::theme::Role::SmallNote);
        box_lay->addWidget(note);
    }
    lay->addWidget(defaults_box);

    auto* bar = new QHBoxLayout;
    btn_import = new QPushButton(QStringLiteral("取込(PDF/画像)"), this);
    btn_folder = new QPushButton(QStringLiteral("フォルダ取込"), this);
    btn_ai = new QPushButton(kAiButton, this);
    orvane::theme::apply(btn_ai, orvane::theme::Role::PrimaryButtonDimmable);
    btn_delete = new QPushButton(QStringLiteral("選択を削除"), this);
    bar->addWidget(btn_import);
    bar->addWidget(btn_folder);
    bar->addWidget(btn_ai);
    bar->addWidget(btn_delete);
    if (purchase) {
        btn_credit = new QPushButton(QStringLiteral("選択行の貸方を一括変更…"), this);
        bar->addWidget(btn_credit);
    }
    btn_bulk = new QPushButton(QStringLiteral("一括修正"), this);
    bar->addWidget(btn_bulk);
    btn_refresh = new QPushButton(QStringLiteral("更新"), this);
    bar->addWidget(btn_refresh);
    bar->addStretch(1);
    count_label = new QLabel(QStringLiteral("0件 / 合計 0円"), this);
    orvane::theme::apply(count_label, orvane::theme::Role::Bold);
    bar->addWidget(count_label);
    lay->addLayout(bar);

    table = new InvoiceTable(this);
    model = new InvoiceListModel(this);
    model->set_sub_accounts([this](const QString& account) { return hojo_names(win_->con(), account); });
    model->set_account_check([this](const QString& account) { return account_problem(win_->kanjo_list(), account); });
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    tabrel::keep_scroll_on_click(table);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setDefaultSectionSize(24);
    table->horizontalHeader()->setSectionsClickable(true);
    table->horizontalHeader()->setSortIndicatorShown(true);
    table->horizontalHeader()->setSortIndicator(sort_col_, Qt::DescendingOrder);
    table->horizontalHeader()->setStretchLastSection(false);
    const int widths[10] = {36, 92, 190, 170, 96, 130, 90, 130, 90, 120};
    for (int c = 0; c < 10; ++c) table->setColumnWidth(c, widths[c]);
    auto accounts = [this] { return _account_names(); };
    for (int c : {C_DATE, C_PARTNER, C_CONTENT, C_AMOUNT, C_KARI_HOJO, C_KASI_HOJO})
        table->setItemDelegateForColumn(c, new CellDelegate(CellDelegate::Text, {}, table));
    table->setItemDelegateForColumn(C_KARI, new CellDelegate(CellDelegate::Account, accounts, table));
    table->setItemDelegateForColumn(C_KASI, new CellDelegate(CellDelegate::Account, accounts, table));
    table->setItemDelegateForColumn(C_ZEI, new CellDelegate(CellDelegate::Tax, [this] { return zei_choices(); }, table));
    lay->addWidget(table, 1);
    lay->addWidget(_build_parts_box());

    auto* hint = new QLabel(
        QStringLiteral("※ 行をダブルクリックすると証憑（元のPDF/画像）を開きます。日付は締め日（無ければ発行日）です。"), this);
    orvane::theme::apply(hint, orvane::theme::Role::SmallNote);
    lay->addWidget(hint);

    auto* actions = new QHBoxLayout;
    btn_save = new QPushButton(QStringLiteral("保存"), this);
    btn_confirm = new QPushButton(QStringLiteral("確定（学習）"), this);
    btn_export = new QPushButton(QStringLiteral("弥生CSV出力（単一仕訳）"), this);
    orvane::theme::apply(btn_export, orvane::theme::Role::Bold);
    actions->addWidget(btn_save);
    actions->addWidget(btn_confirm);
    actions->addStretch(1);
    actions->addWidget(btn_export);
    lay->addLayout(actions);

    connect(btn_save_defaults, &QPushButton::clicked, this, &InvoicePage::save_defaults);
    connect(btn_import, &QPushButton::clicked, this, &InvoicePage::choose_files);
    connect(btn_folder, &QPushButton::clicked, this, &InvoicePage::choose_folder);
    connect(btn_ai, &QPushButton::clicked, this, &InvoicePage::start_ai);
    connect(btn_delete, &QPushButton::clicked, this, &InvoicePage::delete_selected);
    if (btn_credit) connect(btn_credit, &QPushButton::clicked, this, &InvoicePage::bulk_change_credit);
    connect(btn_bulk, &QPushButton::clicked, this, &InvoicePage::bulk_edit);
    connect(btn_save, &QPushButton::clicked, this, &InvoicePage::save);
    connect(btn_confirm, &QPushButton::clicked, this, &InvoicePage::confirm_all);
    connect(btn_export, &QPushButton::clicked, this, &InvoicePage::export_csv);
    // Invoices another PC or window took in or changed: read again at 更新 and
    // when the page is shown again after the client file was written.
    shown_again_ = new tabrel::ShownAgain(this, [this] { return win_->db_path(); }, [this] {
        if (repo_ && !running_) _reload();
    });
    shown_again_->watch(this);
    connect(btn_refresh, &QPushButton::clicked, this, [this] {
        if (_require_client()) shown_again_->reread_now();
    });
    connect(table->horizontalHeader(), &QHeaderView::sectionClicked, this, &InvoicePage::sort_by);
    connect(table, &QTableView::doubleClicked, this, [this](const QModelIndex& i) { open_evidence(i.row()); });
    connect(table, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu* menu = build_context_menu();
        if (!menu) return;
        menu->exec(table->viewport()->mapToGlobal(pos));
        menu->deleteLater();
    });
    connect(model, &InvoiceListModel::edited, this, &InvoicePage::_update_count);
    connect(table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& now) { _show_parts(now.isValid() ? now.row() : -1); });
    connect(model, &QAbstractItemModel::modelReset, this, [this] { _show_parts(-1); });
    // The note follows the amount, the tax category and the accounts as they are typed.
    connect(model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& from, const QModelIndex& to) {
        if (parts_row_ >= from.row() && parts_row_ <= to.row()) _update_parts_note();
    });
    connect(model, &InvoiceListModel::amount_refused, this,
            [this](const QString& typed) { win_->show_status(refused_amount_text(typed), 10000); });
    connect(model, &InvoiceListModel::account_refused, this,
            [this](const QString& problem) { win_->show_status(problem, 10000); });
}

// An edit still open ends first, while the rows it would go to are here.
InvoicePage::~InvoicePage() { tabrel::end_open_edits(this, false); }

QString InvoicePage::label() const { return KIND_LABEL().value(kind_, kind_); }

QStringList InvoicePage::zei_choices() const {
    const QStringList& own = win_->zei_list();
    if (!own.isEmpty()) return own;
    return is_purchase() ? ZEI_PURCHASE : ZEI_SALES;
}

QString InvoicePage::images_dir() const {
    const QFileInfo fi(win_->db_path());
    return QDir(fi.absolutePath()).filePath(fi.completeBaseName() + QStringLiteral("_inv_") + kind_ +
                                            QStringLiteral("_images"));
}

QStringList InvoicePage::_account_names() const { return win_->kanjo_list(); }

bool InvoicePage::_require_client() {
    const QString db = win_->db_path();
    if (!db.isEmpty()) {
        if (!repo_ || repo_->db_path() != db) repo_.emplace(db);
        return true;
    }
    prompts().information(this, label(), QStringLiteral("先に顧客を開いてください。"));
    return false;
}

QList<qint64> InvoicePage::row_ids() const {
    QList<qint64> ids;
    for (const InvoiceListRow& r : model->rows()) ids << r.id();
    return ids;
}

QList<int> InvoicePage::selected_rows() const {
    QList<int> rows;
    for (const QModelIndex& i : table->selectionModel()->selectedRows()) rows << i.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

// ---- refresh and list

void InvoicePage::refresh() {
    _stop_run();
    if (win_->db_path().isEmpty()) {
        repo_.reset();
        model->set_rows({});
        _update_count();
        return;
    }
    repo_.emplace(win_->db_path());
    // Rows of the client open before are no rows of this one.
    model->set_rows({});
    shown_again_->mark();
    _fill_defaults(repo_->get_defaults(kind_));
    tabrel::fit_names_column(table, C_ZEI, zei_choices());
    _reload();
}

void InvoicePage::_fill_defaults(const QVariantMap& j) {
    const QStringList names = win_->kanjo_list();
    def_kari->clear();
    if (is_purchase()) def_kari->addItem(QString::fromUtf8(AI_KANJO));
    def_kari->addItems(names);
    def_kari->setCurrentText(text_of(j, "kari_kanjo"));
    def_kasi->clear();
    def_kasi->addItems(names);
    def_kasi->setCurrentText(text_of(j, "kasi_kanjo"));
    def_kari_hojo->setText(text_of(j, "kari_hojo"));
    def_kasi_hojo->setText(text_of(j, "kasi_hojo"));

    const QString previous = def_zei->currentText();
    def_zei->clear();
    def_zei->addItems(zei_choices());
    const QString zei = text_of(j, "zei");
    if (!zei.isEmpty()) {
        // A saved tax outside the list is kept as a choice of its own.
        int at = def_zei->findText(zei);
        if (at < 0) {
            def_zei->insertItem(0, zei);
            at = 0;
        }
        def_zei->setCurrentIndex(at);
    } else {
        def_zei->setCurrentIndex(std::max(0, def_zei->findText(previous)));
    }
}

InvoiceListRow InvoicePage::_row_of(const QVariantMap& inv) const {
    InvoiceListRow r;
    r.stored = inv;
    r.cells[C_STATUS] = text_of(inv, "status");
    r.cells[C_DATE] = text_of(inv, "inv_date");
    r.cells[C_PARTNER] = text_of(inv, "partner");
    r.cells[C_CONTENT] = text_of(inv, "content");
    r.cells[C_AMOUNT] = amount_text(inv.value("amount").toDouble());
    r.cells[C_KARI] = text_of(inv, "kari_kanjo");
    r.cells[C_KARI_HOJO] = text_of(inv, "kari_hojo");
    r.cells[C_KASI] = text_of(inv, "kasi_kanjo");
    r.cells[C_KASI_HOJO] = text_of(inv, "kasi_hojo");
    // An empty tax is the default journal's; a stored one outside the list stays.
    const QString zei = inv.value(invoice::taxed_column(kind_)).toString().trimmed();
    r.cells[C_ZEI] = zei.isEmpty() ? default_tax_ : zei;
    r.parts = {{inv.value("amount_10").toDouble(), inv.value("tax_10").toDouble(), inv.value("amount_8").toDouble(),
                inv.value("tax_8").toDouble()},
               inv.value("withholding_tax").toDouble(),
               currency_code(text_of(inv, "currency")),
               inv.value("withholding_ok").toLongLong() != 0,
               inv.value("rest_tatekae").toLongLong() != 0};
    return r;
}

void InvoicePage::_reload() {
    if (!repo_) {
        model->set_rows({});
        _update_count();
        return;
    }
    default_tax_ = invoice::default_tax(repo_->get_defaults(kind_), kind_, win_->zei_list(), category_of(win_));
    QList<QVariantMap> invoices = repo_->list_by_kind(kind_);
    const QString key = kSortKeys[sort_col_] ? QString::fromLatin1(kSortKeys[sort_col_])
                                             : QString::fromLatin1(is_purchase() ? "kari_zei" : "kasi_zei");
    const bool numeric = sort_col_ == C_AMOUNT;
    const bool asc = sort_asc_;
    // Stable both ways: ties keep the store's order.
    std::stable_sort(invoices.begin(), invoices.end(), [&](const QVariantMap& a, const QVariantMap& b) {
        if (numeric) {
            const double x = a.value(key).toDouble(), y = b.value(key).toDouble();
            return asc ? x < y : y < x;
        }
        const int c = a.value(key).toString().compare(b.value(key).toString());
        return asc ? c < 0 : c > 0;
    });
    // A row nobody changed since it was loaded keeps what is typed into it;
    // one changed, written or added elsewhere shows what is stored now.
    QHash<qint64, int> shown;
    for (int i = 0; i < model->rowCount(); ++i) shown.insert(model->rows().at(i).id(), i);
    const auto same = [](const QVariantMap& a, const QVariantMap& b) {
        for (const char* k : {"change_count", "status", "output_flg"})
            if (a.value(QString::fromLatin1(k)).toString() != b.value(QString::fromLatin1(k)).toString()) return false;
        return true;
    };
    QList<InvoiceListRow> rows;
    rows.reserve(invoices.size());
    for (const QVariantMap& inv : invoices) {
        const auto at = shown.constFind(inv.value(QStringLiteral("id")).toLongLong());
        if (at != shown.constEnd() && same(model->rows().at(*at).stored, inv)) rows << model->rows().at(*at);
        else rows << _row_of(inv);
    }
    table->setUpdatesEnabled(false);
    model->set_rows(std::move(rows));
    table->setUpdatesEnabled(true);
    table->horizontalHeader()->setSortIndicator(sort_col_, asc ? Qt::AscendingOrder : Qt::DescendingOrder);
    _update_count();
    _update_enabled();
}

void InvoicePage::_update_count() {
    double total = 0;
    for (const InvoiceListRow& r : model->rows()) total += std::trunc(row_amount(r));
    count_label->setText(QStringLiteral("%1件 / 合計 %2円").arg(model->rowCount()).arg(amount_text(total)));
}

void InvoicePage::_update_enabled() {
    const bool idle = !running_;
    btn_ai->setEnabled(idle);
    btn_ai->setText(idle ? kAiButton : kAiRunning);
    for (QPushButton* b : {btn_save, btn_confirm, btn_export, btn_delete, btn_bulk, btn_credit})
        if (b) b->setEnabled(idle);
    model->set_read_only(!idle);
    table->horizontalHeader()->setSectionsClickable(idle);
    parts_box->setEnabled(idle && parts_row_ >= 0);
}

// ---- parts of the current row

QGroupBox* InvoicePage::_build_parts_box() {
    parts_box = new QGroupBox(QStringLiteral("内訳（選択中の請求書）"), this);
    auto* grid = new QGridLayout(parts_box);
    f_amount_10 = yen_field(false);
    f_tax_10 = yen_field(false);
    f_amount_8 = yen_field(false);
    f_tax_8 = yen_field(false);
    const QString parts_tip = QStringLiteral("請求書に記載された税率ごとの合計（税込）と消費税額。記載が無ければ 0");
    int col = 0;
    for (auto [label, field] : {std::pair{QStringLiteral("10%対象（税込）"), f_amount_10},
                                {QStringLiteral("消費税"), f_tax_10},
                                {QStringLiteral("8%対象（軽減・税込）"), f_amount_8},
                                {QStringLiteral("消費税"), f_tax_8}}) {
        field->setToolTip(parts_tip);
        field->setMinimumWidth(96);
        grid->addWidget(new QLabel(label, parts_box), 0, col++);
        grid->addWidget(field, 0, col++);
    }
    // A purchase's withholding and the currency take a second row: one row
    // of them all is wider than the window may be.
    int row = 0;
    if (is_purchase()) {
        row = 1;
        col = 0;
        f_withholding = yen_field(false);
        f_withholding->setMinimumWidth(96);
        f_withholding->setToolTip(QStringLiteral("報酬から差し引いた源泉所得税。預り金（源泉所得税）に計上します"));
        grid->addWidget(new QLabel(QStringLiteral("源泉所得税"), parts_box), row, col++);
        grid->addWidget(f_withholding, row, col++);
        f_withholding_ok = new QCheckBox(QString::fromUtf8(WITHHOLDING_AS_READ), parts_box);
        f_withholding_ok->setToolTip(
            QStringLiteral("報酬の10.21%（100万円超の部分は20.42%）と合わない源泉所得税を、請求書の記載どおり計上します"));
        grid->addWidget(f_withholding_ok, row, col, 1, 2);
        col += 2;
    }
    f_currency = new QLineEdit(parts_box);
    f_currency->setPlaceholderText(QStringLiteral("JPY"));
    f_currency->setMaximumWidth(64);
    f_currency->setToolTip(QStringLiteral("円以外の書類は通貨コード（USD など）。金額には円換算額を入力します"));
    grid->addWidget(new QLabel(QStringLiteral("通貨"), parts_box), row, col++);
    grid->addWidget(f_currency, row, col++);
    col = std::max(col, 8);
    grid->setColumnStretch(col, 1);
    f_rest_tatekae = new QCheckBox(QString::fromUtf8(REST_AS_TATEKAE), parts_box);
    f_rest_tatekae->setToolTip(QStringLiteral("税率ごとの内訳の合計が金額に満たないとき、残りを立替金（対象外）に計上します。"
                                              "チェックしないときは同じ科目の対象外の行にします"));
    grid->addWidget(f_rest_tatekae, row + 1, 0, 1, 4);
    parts_note = new QLabel(parts_box);
    parts_note->setWordWrap(true);
    parts_note->setVisible(false);
    grid->addWidget(parts_note, row + 2, 0, 1, col + 1);

    for (QDoubleSpinBox* f : {f_amount_10, f_tax_10, f_amount_8, f_tax_8, f_withholding})
        if (f) connect(f, &QDoubleSpinBox::valueChanged, this, &InvoicePage::_parts_edited);
    for (QCheckBox* c : {f_withholding_ok, f_rest_tatekae})
        if (c) connect(c, &QCheckBox::toggled, this, &InvoicePage::_parts_edited);
    connect(f_currency, &QLineEdit::editingFinished, this, [this] {
        f_currency->setText(currency_code(f_currency->text()));
        _parts_edited();
    });
    parts_box->setEnabled(false);
    return parts_box;
}

void InvoicePage::_show_parts(int row) {
    parts_row_ = row >= 0 && row < model->rowCount() ? row : -1;
    const InvoiceParts p = parts_row_ >= 0 ? model->rows().at(parts_row_).parts : InvoiceParts{};
    const double values[] = {p.rates.amount_10, p.rates.tax_10, p.rates.amount_8, p.rates.tax_8, p.withholding_tax};
    QDoubleSpinBox* const fields[] = {f_amount_10, f_tax_10, f_amount_8, f_tax_8, f_withholding};
    for (int i = 0; i < 5; ++i) {
        if (!fields[i]) continue;
        const QSignalBlocker quiet(fields[i]);
        fields[i]->setValue(values[i]);
    }
    f_currency->setText(p.currency);
    for (auto [c, on] : {std::pair{f_withholding_ok, p.withholding_ok}, std::pair{f_rest_tatekae, p.rest_tatekae}}) {
        if (!c) continue;
        const QSignalBlocker quiet(c);
        c->setChecked(on);
    }
    parts_box->setEnabled(!running_ && parts_row_ >= 0);
    _update_parts_note();
}

void InvoicePage::_parts_edited() {
    if (parts_row_ < 0 || running_) return;
    InvoiceParts p = model->rows().at(parts_row_).parts;
    p.rates = {f_amount_10->value(), f_tax_10->value(), f_amount_8->value(), f_tax_8->value()};
    if (f_withholding) p.withholding_tax = f_withholding->value();
    if (f_withholding_ok) p.withholding_ok = f_withholding_ok->isChecked();
    p.rest_tatekae = f_rest_tatekae->isChecked();
    p.currency = currency_code(f_currency->text());
    model->set_parts(parts_row_, p);
    _update_parts_note();
}

void InvoicePage::_update_parts_note() {
    if (parts_row_ < 0) {
        parts_note->clear();
        parts_note->setVisible(false);
        return;
    }
    const InvoiceListRow& r = model->rows().at(parts_row_);
    QVariantMap inv = _collect(parts_row_);
    inv.insert("foreign_amount", r.stored.value("foreign_amount"));
    const QString problem = invoice::breakdown_problem(inv, kind_);
    QString text;
    if (!problem.isEmpty()) {
        text = problem + QStringLiteral("（このままでは確定できません）");
    } else {
        const double amount = inv.value("amount").toDouble();
        const QString taxed = r.cells[C_ZEI];
        const bool taxable = is_purchase() ? is_taxed_purchase(taxed) : is_taxed_sale(taxed);
        const DocumentRates d = invoice::document_rates_of(inv, kind_, default_tax_);
        const double withheld = std::round(std::fabs(inv.value("withholding_tax").toDouble()));
        const QString other = (is_purchase() ? r.cells[C_KASI] : r.cells[C_KARI]).trimmed();
        const QString own = (is_purchase() ? r.cells[C_KARI] : r.cells[C_KASI]).trimmed();
        // One rate printed: the file books that rate, whatever the tax column's own.
        if (taxable && d.printed && d.parts == 1 && is_reduced_rate(taxed) != d.part[0].reduced)
            text = d.part[0].reduced ? QStringLiteral("内訳は8%（軽減税率）のみのため、8%の税区分で書き出します。")
                                     : QStringLiteral("内訳は10%のみのため、10%の税区分で書き出します。");
        if (taxable && d.rest > 0)
            text += QStringLiteral("内訳の外の %1円は%2（対象外）の行で書き出します。")
                        .arg(amount_text(double(d.rest)),
                             r.parts.rest_tatekae ? QString::fromUtf8(invoice::TATEKAE_KANJO) : own);
        // A credit note is written reversed: its rows per rate change sides.
        const bool reversed = amount < 0;
        const bool rates_on_debit = is_purchase() != reversed;
        if (withheld > 0)
            text += QStringLiteral("%1源泉所得税 %2円を預り金（源泉所得税）に、残り %3円を%4に計上する複合仕訳で書き出します。")
                       .arg(taxable && d.parts == 2 ? (rates_on_debit ? QStringLiteral("10%と8%の借方2行で計上し、")
                                                                      : QStringLiteral("10%と8%の貸方2行で計上し、"))
                                                    : QString(),
                            amount_text(withheld), amount_text(std::round(std::fabs(amount)) - withheld), other);
        else if (taxable && d.parts == 2)
            text += rates_on_debit ? QStringLiteral("10%と8%の借方2行・貸方1行の複合仕訳で書き出します。")
                                   : QStringLiteral("借方1行・10%と8%の貸方2行の複合仕訳で書き出します。");
        if (reversed)
            text += is_purchase()
                        ? QStringLiteral("返還インボイス（値引き・返品）: 仕入の取消として、貸方に%1と消費税、借方に%2で書き出します。")
                              .arg(own, withheld > 0 ? other + QStringLiteral("と預り金（源泉所得税）") : other)
                        : QStringLiteral("返還インボイス（値引き・返品）: 売上の取消として、借方に%1と消費税、貸方に%2で書き出します。")
                              .arg(own, other);
        if (is_foreign_currency(r.parts.currency))
            text += QStringLiteral("%1外貨建て（%2）。金額は円換算額です。")
                        .arg(text.isEmpty() ? QString() : QStringLiteral(" "),
                             foreign_amount_text(r.parts.currency, r.stored.value("foreign_amount").toDouble()));
    }
    orvane::theme::apply(parts_note, problem.isEmpty() ? orvane::theme::Role::SmallNote
                                                       : orvane::theme::Role::WarningHint);
    parts_note->setText(text);
    parts_note->setVisible(!text.isEmpty());
}

void InvoicePage::sort_by(int col) {
    if (col < 0 || col >= 10 || running_ || !repo_) return;
    if (col == sort_col_) sort_asc_ = !sort_asc_;
    else {
        sort_col_ = col;
        sort_asc_ = true;
    }
    if (!_save_rows()) return;
    _reload();
}

// ---- saving

QVariantMap InvoicePage::_collect(int row) const { return _fields(model->rows().at(row)); }

QVariantMap InvoicePage::_fields(const InvoiceListRow& r) const {
    const QString partner = r.cells[C_PARTNER].trimmed();
    QVariantMap m{{"inv_date", r.cells[C_DATE].trimmed()},
                  {"partner", partner},
                  {"content", r.cells[C_CONTENT].trimmed()},
                  {"amount", row_amount(r)},
                  {"kari_kanjo", r.cells[C_KARI].trimmed()},
                  {"kari_hojo", r.cells[C_KARI_HOJO].trimmed()},
                  {"kasi_kanjo", r.cells[C_KASI].trimmed()},
                  {"kasi_hojo", r.cells[C_KASI_HOJO].trimmed()},
                  {"tekiyo", partner},
                  {"amount_10", r.parts.rates.amount_10},
                  {"tax_10", r.parts.rates.tax_10},
                  {"amount_8", r.parts.rates.amount_8},
                  {"tax_8", r.parts.rates.tax_8},
                  {"withholding_tax", is_purchase() ? r.parts.withholding_tax : 0.0},
                  {"withholding_ok", is_purchase() && r.parts.withholding_ok ? 1 : 0},
                  {"rest_tatekae", r.parts.rest_tatekae ? 1 : 0},
                  {"currency", r.parts.currency}};
    if (is_purchase()) {
        m.insert("kari_zei", r.cells[C_ZEI]);
        m.insert("kasi_zei", kTaishogai);
    } else {
        m.insert("kasi_zei", r.cells[C_ZEI]);
        m.insert("kari_zei", kTaishogai);
    }
    return m;
}

bool InvoicePage::_store(const std::function<void()>& write) {
    try {
        write();
    } catch (const EditRefused& e) {
        show_refusal(this, e);
        return false;
    } catch (const StaleEdit& e) {
        // Nothing stored: the list shows what is stored now.
        _reload();
        prompts().warning(this, QString::fromUtf8(change_count::STALE_TITLE), e.text);
        return false;
    }
    return true;
}

bool InvoicePage::_save_rows() {
    if (!repo_ || running_) return true;
    const int n = model->rowCount();
    const auto differ = [](const QVariantMap& fields, const QVariantMap& than) {
        for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
            const bool same = it.value().typeId() == QMetaType::Double
                                  ? it.value().toDouble() == than.value(it.key()).toDouble()
                                  : it.value().toString() == than.value(it.key()).toString();
            if (!same) return true;
        }
        return false;
    };
    // Rows the user changed are written together, each over the invoice as
    // loaded. Rows only shown their own way (an empty tax as the default
    // journal's) are stored so one by one, and left as they are when
    // another screen changed or removed them meanwhile: nothing typed is lost.
    QList<InvoiceEdit> edits, fills;
    QList<int> edited, filled;
    int written = 0;
    for (int row = 0; row < n; ++row) {
        const QVariantMap fields = _collect(row);
        const QVariantMap& stored = model->rows().at(row).stored;
        if (!differ(fields, stored)) continue;
        const InvoiceEdit e{model->rows().at(row).id(), fields, stored.value("change_count").toLongLong()};
        const bool was_written = stored.value("output_flg").toLongLong() != 0;
        if (differ(fields, _fields(_row_of(stored)))) {
            edits << e;
            edited << row;
            if (was_written) ++written;
        } else if (!was_written) {
            fills << e;
            filled << row;
        }
    }
    if (edits.isEmpty() && fills.isEmpty()) return true;
    // The written file keeps what it holds: a change of a written invoice is asked first.
    if (written > 0 && !prompts().question(this, QString::fromUtf8(change_count::WRITTEN_EDIT_TITLE),
                                           change_count::written_edit_question("invoice", written))) {
        // Declined: the written invoices show what is stored again; nothing is saved.
        for (int row : edited) {
            const QVariantMap stored = model->rows().at(row).stored;
            if (stored.value("output_flg").toLongLong() == 0) continue;
            InvoiceListRow again = _row_of(stored);
            model->set_row(row, again);
        }
        return false;
    }
    QHash<qint64, qint64> counts;
    if (!_store([&] {
            counts = repo_->save(edits);
            for (const InvoiceEdit& f : fills) {
                try {
                    counts.insert(repo_->save({f}));
                } catch (const StaleEdit&) {
                    // Shown anew at the next reload.
                }
            }
        }))
        return false;
    // The rows now hold what they stored.
    edits << fills;
    edited << filled;
    for (qsizetype i = 0; i < edits.size(); ++i) {
        if (!counts.contains(edits[i].id)) continue;
        InvoiceListRow r = model->rows().at(edited[i]);
        for (auto it = edits[i].fields.constBegin(); it != edits[i].fields.constEnd(); ++it)
            r.stored.insert(it.key(), it.value());
        r.stored.insert(QStringLiteral("change_count"), counts.value(edits[i].id));
        model->set_row(edited[i], r);
    }
    return true;
}

void InvoicePage::save() {
    if (running_ || !_require_client()) return;
    if (!_save_rows()) return;
    _reload();
    prompts().information(this, QStringLiteral("保存"), QStringLiteral("保存しました。"));
}

void InvoicePage::save_defaults() {
    if (!_require_client()) return;
    repo_->save_defaults(kind_, {{"kari_kanjo", def_kari->currentText().trimmed()},
                                 {"kari_hojo", def_kari_hojo->text().trimmed()},
                                 {"kasi_kanjo", def_kasi->currentText().trimmed()},
                                 {"kasi_hojo", def_kasi_hojo->text().trimmed()},
                                 {"zei", def_zei->currentText().trimmed()}});
    // Rows without a tax of their own follow the new default.
    const QString before = default_tax_;
    default_tax_ = invoice::default_tax(repo_->get_defaults(kind_), kind_, win_->zei_list(), category_of(win_));
    if (!running_) {
        const QString column = invoice::taxed_column(kind_);
        for (int row = 0; row < model->rowCount(); ++row) {
            const InvoiceListRow& r = model->rows().at(row);
            if (r.stored.value(column).toString().trimmed().isEmpty() && r.cells[C_ZEI] == before)
                model->set_cell(row, C_ZEI, default_tax_);
        }
    }
    prompts().information(this, label(), QStringLiteral("既定の仕訳を保存しました（次回のAI解析から適用）。"));
}

// ---- intake

void InvoicePage::choose_files() {
    if (!_require_client()) return;
    const QStringList files =
        prompts().open_file_names(this, QStringLiteral("請求書を選択"), QFileInfo(win_->db_path()).absolutePath(),
                                  QStringLiteral("請求書 (*.pdf *.jpg *.jpeg *.png *.webp *.bmp *.tif *.tiff)"));
    if (!files.isEmpty()) load_paths(files);
}

void InvoicePage::choose_folder() {
    if (!_require_client()) return;
    const QString folder = prompts().existing_directory(this, QStringLiteral("フォルダを選択"),
                                                        QFileInfo(win_->db_path()).absolutePath());
    if (folder.isEmpty()) return;
    QStringList files;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& fi : entries) {
        if (fi.isSymLink()) continue;  // links are not followed
        const QString ext = QStringLiteral(".") + fi.suffix().toLower();
        if (ext == QLatin1String(".pdf") || IMG_EXTS.contains(ext)) files << fi.absoluteFilePath();
    }
    load_paths(files);
}

void InvoicePage::load_paths(const QStringList& paths) {
    loaded_ = paths;
    if (!_require_client() || intake_busy_) return;
    QStringList wanted;
    for (const QString& path : paths) {
        const QString ext = QStringLiteral(".") + QFileInfo(path).suffix().toLower();
        if (ext == QLatin1String(".pdf") || IMG_EXTS.contains(ext)) wanted << path;
    }
    // Only regular files are opened: a FIFO or a link to a device would hold
    // the intake for good. The others are named with their reason.
    const RegularFiles regular = split_regular(wanted);
    QStringList files;
    for (const QString& f : regular.files)
        if (QFileInfo(f).isFile()) files << f;  // a file gone meanwhile is passed over
    if (!regular.refused.isEmpty())
        prompts().warning(this, QStringLiteral("取込"), refused_files_text(regular.refused));
    // Edits in the list survive the reload below.
    if (!_save_rows()) return;
    if (files.isEmpty()) {
        _reload();
        return;
    }
    // Each file gives one page image.
    const QString title = QStringLiteral("取込");
    if (files.size() > source_pages::kAskAbovePages &&
        !prompts().question(this, title, source_pages::many_pages_question(int(files.size()))))
        return;
    intake_busy_ = true;
    const auto idle = qScopeGuard([this] { intake_busy_ = false; });
    const QDir dir(images_dir());
    const QString db = win_->db_path();
    QList<Prepared> ready;
    DocumentCheck docs;
    bool stopped = false;
    try {
        ready = run_off_window<QList<Prepared>>(
            this, title, QStringLiteral("請求書を取り込んでいます…"), [&](TaskControl& c) {
                QList<Prepared> out;
                const auto cancelled = [&c] { return c.cancelled(); };
                // A file taken in before is refused, as the receipts skip a page they hold.
                docs = check_documents(db, "invoice", label(), files, cancelled);
                for (const DocumentFile& d : docs.fresh) {
                    const QString& f = d.path;
                    try {
                        if (c.cancelled()) throw PdfCancelled();
                        out << prepare_file(f, dir, cancelled);
                    } catch (const PdfCancelled&) {
                        discard(out);
                        throw;
                    } catch (const std::exception& e) {
                        out << Prepared{f, {}, {}, error_message(e)};
                    }
                    c.set_progress(int(out.size()), int(files.size()));
                }
                return out;
            });
    } catch (const PdfCancelled&) {
        stopped = true;
    }
    if (stopped) {
        prompts().information(this, title, QStringLiteral("取込を中止しました。請求書は取り込んでいません。"));
        _reload();
        return;
    }
    int taken = 0;
    for (qsizetype i = 0; i < ready.size(); ++i) {
        const Prepared& p = ready[i];
        const QString name = QFileInfo(p.src).fileName();
        if (!p.error.isEmpty()) {
            prompts().warning(this, title, QStringLiteral("%1: %2").arg(name, p.error));
            continue;
        }
        // Recorded in one transaction with a second look: another screen or
        // PC may have taken the same file in while it was being prepared.
        TakenDocument made;
        try {
            made = take_documents(db, "invoice", label(), {docs.fresh[i]}, [&](sql::Database& con) {
                return InvoiceRepository::add(con, kind_, name, p.image, p.file);
            });
        } catch (const std::exception& e) {
            discard({p});
            append_error_report(describe_exception(e));
            prompts().warning(this, title, QStringLiteral("%1: %2").arg(name, disk_full_first(QString::fromUtf8(e.what()))));
            continue;
        }
        if (made.id == 0) {
            discard({p});
            docs.refused << made.refused;
            continue;
        }
        ++taken;
    }
    if (!docs.refused.isEmpty()) prompts().warning(this, title, docs.refused.join(u'\n'));
    _reload();
    if (taken > 0 &&
        prompts().question(this, label(), QStringLiteral("%1件を取り込みました。続けてAI解析しますか？").arg(taken)))
        start_ai();
}

// ---- reading run

void InvoicePage::start_ai() {
    if (running_ || thread_) return;
    if (!_require_client()) return;
    if (!_save_rows()) return;
    QList<qint64> ids;
    for (const QVariantMap& inv : repo_->list_by_kind(kind_)) {
        const QString st = text_of(inv, "status");
        if (st == QLatin1String("scanned") || st == QLatin1String("error")) ids << inv.value("id").toLongLong();
    }
    if (ids.isEmpty()) {
        prompts().information(this, QStringLiteral("AI解析"), QStringLiteral("未解析の請求書がありません。"));
        return;
    }
    run_ids_ = ids;
    auto* worker = new InvoiceAnalyzeWorker(win_->db_path(), SettingsMap(win_->settings()), kind_, ids,
                                           win_->ai_client_options());
    connect(worker, &InvoiceAnalyzeWorker::progress, this,
            [this](int, int, const QString& text) { win_->show_status(text); });
    connect(worker, &InvoiceAnalyzeWorker::finished, this, &InvoicePage::_on_finished);
    connect(worker, &InvoiceAnalyzeWorker::error, this, &InvoicePage::_on_error);
    control_ = worker->control();
    worker_ = worker;
    running_ = true;
    _update_enabled();
    thread_ = run_in_thread(worker);
    win_->register_worker(thread_, control_);
}

void InvoicePage::_stop_run() {
    if (!running_ && !thread_) return;
    if (worker_) disconnect(worker_, nullptr, this, nullptr);
    if (control_) control_->abort();
    if (thread_ && thread_->isRunning()) thread_->wait(QDeadlineTimer(5000));
    running_ = false;
    run_ids_.clear();
    control_.reset();
    win_->clear_status();
    _update_enabled();
}

void InvoicePage::_on_finished(int ok, int err) {
    running_ = false;
    win_->clear_status();
    // What was read of each invoice is compared with the invoices taken in
    // before; one the user does not take in goes as an invoice never written.
    QStringList not_taken;
    if (repo_) {
        for (qint64 id : run_ids_) {
            const std::optional<QVariantMap> inv = repo_->get(id);
            if (!inv || text_of(*inv, "status") == QLatin1String("error") ||
                text_of(*inv, "status") == QLatin1String("scanned"))
                continue;
            if (source_pages::keep_after_reading(this, win_->db_path(), "invoice", id, label())) continue;
            try {
                repo_->remove({id});
                not_taken << text_of(*inv, "src_name");
            } catch (const std::exception& e) {
                if (!show_if_refused(this, e)) prompts().warning(this, label(), disk_full_first(QString::fromUtf8(e.what())));
            }
        }
    }
    _reload();
    QString msg = QStringLiteral("解析 %1件 / エラー %2件").arg(ok).arg(err);
    if (!not_taken.isEmpty())
        msg += QStringLiteral("\n取込済みの請求書と同じ内容のため取り込まなかった請求書: ") + not_taken.join(QStringLiteral(", "));
    // Name the invoices that could not be read; they are read again by the next run.
    QStringList failed;
    QString first_error;
    if (repo_ && err > 0) {
        for (qint64 id : run_ids_) {
            const std::optional<QVariantMap> inv = repo_->get(id);
            if (!inv || text_of(*inv, "status") != QLatin1String("error")) continue;
            failed << text_of(*inv, "src_name");
            if (first_error.isEmpty()) first_error = text_of(*inv, "raw_ai_json");
        }
    }
    if (!failed.isEmpty()) {
        msg += QStringLiteral("\n読めなかった請求書: ") + failed.join(QStringLiteral(", "));
        if (!first_error.isEmpty()) msg += QStringLiteral("\n") + first_error;
        msg += QStringLiteral("\n（もう一度「AI解析 ▶」で読み直せます）");
    }
    prompts().information(this, QStringLiteral("AI解析"), msg);
}

void InvoicePage::_on_error(const QString& text) {
    running_ = false;
    // Invoices read before the failure keep their results: show them.
    _reload();
    prompts().critical(this, QStringLiteral("AI解析エラー"), text);
}

// ---- confirm, bulk changes, delete

void InvoicePage::_confirm_rows(const QList<int>& rows) {
    if (running_ || !_require_client()) return;
    if (!_save_rows()) return;
    const QString mikakutei = QStringLiteral("未確定");
    const QString karibarai = QString::fromUtf8(KANJO_SUSPENSE);
    QStringList refused;  // rows whose figures do not add up, with the reason
    // Confirmed as the list shows them, or not at all.
    QList<InvoiceEdit> edits;
    QList<QVariantMap> confirmed;
    for (int row : rows) {
        if (row < 0 || row >= model->rowCount()) continue;
        const QVariantMap c = _collect(row);
        QVariantMap check = c;
        check.insert("foreign_amount", model->rows().at(row).stored.value("foreign_amount"));
        if (const QString why = invoice::breakdown_problem(check, kind_); !why.isEmpty()) {
            refused << QStringLiteral("・%1: %2").arg(text_of(c, "partner").isEmpty() ? text_of(c, "inv_date")
                                                                                       : text_of(c, "partner"),
                                                    why);
            continue;
        }
        const QString kari = text_of(c, "kari_kanjo");
        // A credit note (a negative amount) is confirmed as any invoice.
        if (!writes_amount(std::fabs(c.value("amount").toDouble())) || kari.isEmpty() ||
            text_of(c, "kasi_kanjo").isEmpty())
            continue;
        const InvoiceListRow& r = model->rows().at(row);
        edits.append({r.id(), {{"status", "confirmed"}}, r.stored.value("change_count").toLongLong()});
        confirmed << c;
    }
    if (!_store([&] { repo_->save(edits); })) return;
    const int n = int(confirmed.size());
    bool reached = true;
    for (qsizetype i = 0; i < confirmed.size(); ++i) {
        const QVariantMap& c = confirmed[i];
        const QString kari = text_of(c, "kari_kanjo");
        const qint64 id = edits[i].id;
        sql::Database* con = win_->con();
        // A credit note (a return or a discount) teaches nothing, as refunds never do.
        const bool credit_note = c.value("amount").toDouble() < 0;
        if (is_purchase() && con && kari != mikakutei && kari != karibarai && !credit_note) {
            const std::optional<QVariantMap> inv = repo_->get(id);
            const QString invoice_no = inv ? text_of(*inv, "invoice_no") : QString();
            const bool qualified = inv && inv->value("qualified").toLongLong() == 1;
            reached = learning::remember(*con, text_of(c, "partner"), kari, text_of(c, "kari_zei"),
                                         text_of(c, "content"), invoice_no, qualified) &&
                      reached;
        }
    }
    _reload();
    if (!reached) win_->show_status(QString::fromUtf8(learning::LEARN_QUEUED_TEXT), 8000);
    prompts().information(this, QStringLiteral("確定"),
                          QStringLiteral("%1件を確定しました").arg(n) +
                              (is_purchase() ? QStringLiteral("（相手先→借方科目を学習）") : QString()) +
                              QStringLiteral("。") +
                              (refused.isEmpty() ? QString()
                                                 : QStringLiteral("\n\n確定しなかった請求書:\n") +
                                                       refused.join(QLatin1Char('\n'))));
}

void InvoicePage::confirm_all() {
    QList<int> rows;
    for (int r = 0; r < model->rowCount(); ++r) rows << r;
    _confirm_rows(rows);
}

void InvoicePage::confirm_selected() { _confirm_rows(selected_rows()); }

void InvoicePage::bulk_change_credit() {
    if (running_) return;
    const QList<int> rows = selected_rows();
    if (rows.isEmpty()) {
        prompts().information(this, QStringLiteral("一括変更"), QStringLiteral("行を選択してください。"));
        return;
    }
    QStringList items = CREDIT_FIRST;
    for (const QString& k : win_->kanjo_list())
        if (!items.contains(k)) items << k;
    const std::optional<QString> choice =
        prompts().get_item(this, QStringLiteral("貸方を一括変更"),
                           QStringLiteral("選択中 %1件の貸方科目:").arg(rows.size()), items, 0, true);
    if (!choice || choice->trimmed().isEmpty()) return;
    for (int r : rows) model->set_cell(r, C_KASI, choice->trimmed());
}

void InvoicePage::bulk_edit() {
    if (running_) return;
    const QList<int> rows = selected_rows();
    if (rows.isEmpty()) {
        prompts().information(this, QStringLiteral("一括修正"), QStringLiteral("行を選択してください。"));
        return;
    }
    const QStringList kanjo = win_->kanjo_list();
    const QStringList zei = zei_choices();
    LineBulkEditDialog dlg({{"partner", QStringLiteral("相手先"), std::nullopt},
                            {"content", QStringLiteral("内容"), std::nullopt},
                            {"kari_kanjo", QStringLiteral("借方科目"), kanjo},
                            {"kasi_kanjo", QStringLiteral("貸方科目"), kanjo},
                            {"zei", QStringLiteral("税区分"), zei}},
                           int(rows.size()), this, label() + QStringLiteral(" 一括修正"));
    if (dlg.exec() != QDialog::Accepted) return;
    const QMap<QString, QString> ch = dlg.changes();
    for (int r : rows) {
        if (ch.contains("partner")) model->set_cell(r, C_PARTNER, ch.value("partner"));
        if (ch.contains("content")) model->set_cell(r, C_CONTENT, ch.value("content"));
        if (ch.contains("kari_kanjo")) model->set_cell(r, C_KARI, ch.value("kari_kanjo"));
        if (ch.contains("kasi_kanjo")) model->set_cell(r, C_KASI, ch.value("kasi_kanjo"));
        // The tax list is fixed: only one of its entries can be chosen.
        if (ch.contains("zei") && zei.contains(ch.value("zei"))) model->set_cell(r, C_ZEI, ch.value("zei"));
    }
}

void InvoicePage::delete_selected() {
    if (running_ || !_require_client()) return;
    const QList<int> rows = selected_rows();
    if (rows.isEmpty()) {
        prompts().information(this, QStringLiteral("削除"), QStringLiteral("削除する行を選択してください。"));
        return;
    }
    QList<qint64> shown;
    for (int r : rows) shown << model->rows().at(r).id();
    if (!prompts().question(this, QStringLiteral("削除"),
                            source_pages::written_note(win_->db_path(), "invoice", shown) +
                                QStringLiteral("%1件を削除しますか？").arg(rows.size())))
        return;
    if (!_save_rows()) return;
    QList<qint64> ids;
    QList<change_count::Loaded> loaded;
    for (int r : rows) {
        ids << model->rows().at(r).id();
        loaded.append({ids.last(), model->rows().at(r).stored.value("change_count").toLongLong()});
    }
    if (!_store([&] { repo_->remove(ids, loaded); })) return;
    _reload();
}

QMenu* InvoicePage::build_context_menu() {
    const QList<int> rows = selected_rows();
    if (rows.isEmpty()) return nullptr;
    auto* menu = new QMenu(this);
    const int n = int(rows.size());
    QList<QAction*> acts;
    acts << menu->addAction(QStringLiteral("選択を確定（%1件）").arg(n), this, &InvoicePage::confirm_selected);
    acts << menu->addAction(QStringLiteral("一括修正…"), this, &InvoicePage::bulk_edit);
    if (is_purchase()) acts << menu->addAction(QStringLiteral("貸方を一括変更…"), this, &InvoicePage::bulk_change_credit);
    menu->addSeparator();
    acts << menu->addAction(QStringLiteral("選択を削除（%1件）").arg(n), this, &InvoicePage::delete_selected);
    for (QAction* a : acts) a->setEnabled(!running_);
    return menu;
}

// ---- evidence and export

void InvoicePage::open_evidence(int row) {
    if (row < 0 || row >= model->rowCount()) return;
    const QVariantMap& inv = model->rows().at(row).stored;
    QString path = text_of(inv, "file_path");
    if (path.isEmpty()) path = text_of(inv, "image_path");
    if (path.isEmpty()) return;
    // Only an existing document file of a known kind goes to the desktop,
    // whatever the stored path says.
    const QFileInfo fi(path);
    if (!fi.isFile() || !kEvidenceExts.contains(fi.suffix().toLower())) return;
    const QFileInfo target(fi.canonicalFilePath());
    if (!target.isFile() || !kEvidenceExts.contains(target.suffix().toLower())) return;
    desktop_opener().open_file(fi.absoluteFilePath());
}

void InvoicePage::export_csv() {
    if (running_) return;
    if (!_require_client()) return;
    if (!_save_rows()) return;
    const QString title = QStringLiteral("弥生CSV出力");
    const QString db = win_->db_path();
    SettingsMap config(win_->settings());
    if (const ClientSettings* c = win_->client()) config.set("keiri_type", c->keiri_type());
    DateFilter dates;
    // Confirmed invoices still waiting are left out: for their date or
    // amount, or else for a blank account; those kept back for a date
    // outside the client's year are told apart.
    const auto left_out = [this, &dates] {
        statement_store::LeftOutReport report;
        QStringList problems;
        for (const QVariantMap& inv : repo_->list_by_kind(kind_, false)) {
            if (text_of(inv, "status") != QLatin1String("confirmed")) continue;
            const QDate day = normalize_date(text_of(inv, "inv_date")).value_or(QDate());
            if (dates.within && day.isValid() && !dates.within->contains(day)) continue;
            if (const QString why = invoice::breakdown_problem(inv, kind_); !why.isEmpty())
                problems << QStringLiteral("%1: %2").arg(text_of(inv, "partner"), why);
            else if (_yayoi_date(text_of(inv, "inv_date")).isEmpty())
                report.add(statement_store::LeftOut::NoDate);
            else if (!writes_amount(inv.value("amount").toDouble()))
                report.add(statement_store::LeftOut::NotPositive);
            else
                report.add(statement_store::LeftOut::NoAccount);
        }
        QString msg;
        if (dates.left_out > 0) msg += u'\n' + left_out_for_period_text(dates);
        for (const QString& w : problems + report.warnings()) msg += u'\n' + w;
        return msg;
    };
    const QString nothing = QStringLiteral("未書出しの確定済み請求書がありません。");
    // What the file would hold, before a path is asked: with nothing to
    // write no file is proposed, so an earlier one is never replaced.
    DateFilter probe;
    if (invoice::export_invoices(db, kind_, QString(), config, std::nullopt, true, nullptr, &probe) == 0) {
        _reload();
        prompts().information(this, title, nothing + left_out());
        return;
    }
    const RangeChoice range = choose_export_range(this, title, fiscal_year_range(win_->client()), probe.written);
    if (!range.go) {
        _reload();
        return;
    }
    dates = DateFilter(range.within);
    const QString proposed =
        QDir(QFileInfo(db).absolutePath()).filePath(label() + QStringLiteral("_弥生インポート.csv"));
    const QString out =
        prompts().save_file_name(this, QStringLiteral("弥生CSVを保存"), proposed, QStringLiteral("CSV (*.csv)"));
    if (out.isEmpty()) {
        _reload();
        return;
    }

    invoice::Written n;
    QStringList warnings;
    try {
        n = invoice::export_and_record(db, kind_, out, config, &warnings, &dates);
    } catch (const ExportRefused& e) {
        _reload();
        show_refusal(this, e);
        return;
    } catch (const YayoiWriteError& e) {
        append_error_report(describe_exception(e));
        _reload();
        prompts().critical(this, title, disk_full_first(QStringLiteral("ファイルを書き込めませんでした:\n%1\n%2").arg(e.path, e.error)));
        return;
    } catch (const std::exception& e) {
        append_error_report(describe_exception(e));
        _reload();
        prompts().critical(this, title, QStringLiteral("出力を完了できませんでした:\n%1").arg(error_message(e)));
        return;
    }
    _reload();
    // Nothing left by now: another window wrote it meanwhile, and no file was made.
    // The invoices and the rows of the file: an invoice at two rates or with
    // withholding is several rows, as the export history counts them.
    QString msg = n.invoices > 0
                      ? QStringLiteral("%1件 出力しました。\n%2").arg(n.invoices).arg(out)
                      : nothing;
    // The lines left out are told from the page's rows above; the names the
    // file could not hold only the writer knows.
    for (const QString& w : warnings)
        if (w.startsWith(UNWRITABLE_WARNING_HEAD)) msg += u'\n' + w;
    prompts().information(this, title, msg + left_out());
}

}  // namespace orvane
