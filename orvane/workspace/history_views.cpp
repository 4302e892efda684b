// The export and import histories of the Excel/CSV page.
#include "orvane/workspace/history_views.h"
#include "orvane/core/export_unit.h"

#include "orvane/platform/prompts.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"
#include "orvane/tabrel/excel_importer_worker.h"
#include "orvane/theme/theme.h"
#include "orvane/workspace/lines_write.h"
#include "orvane/workspace/view_util.h"

#include <QFileInfo>
#include <QHash>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

namespace tabrel {

using orvane::sql::Database;
using orvane::sql::OpenMode;
using orvane::sql::Transaction;

namespace {

// The caller receives the strip as the return value and its layout through out, which must not be
// null. The layout belongs to the bar, so callers add widgets to it and leave its deletion to Qt.
QWidget* history_bar(QWidget* parent, QHBoxLayout** out) {
    auto* bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("HistBar"));
    bar->setFixedHeight(36);
    bar->setAttribute(Qt::WA_StyledBackground, true);
    orvane::theme::apply(bar, orvane::theme::Role::ToolStrip);
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(8, 4, 8, 4);
    *out = h;
    return bar;
}

QPushButton* refresh_button(QWidget* parent) {
    auto* b = new QPushButton(QStringLiteral("更新"), parent);
    orvane::theme::apply(b, orvane::theme::Role::HistoryButton);
    return b;
}

QLabel* make_count_label(QWidget* parent) {
    auto* l = new QLabel(QStringLiteral("0 件"), parent);
    orvane::theme::apply(l, orvane::theme::Role::CountNote);
    return l;
}

// widths holds the start width of each column from the left, and stretch is the index of the
// column that takes the spare room.
QTableView* history_grid(QWidget* parent, CellTableModel* model, const QList<int>& widths, int stretch) {
    auto* g = new QTableView(parent);
    // The horizontal header has no sections before a model is set, so this has to come before the
    // resizing below.
    g->setModel(model);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->verticalHeader()->setVisible(false);
    g->verticalHeader()->setDefaultSectionSize(22);
    g->setFrameShape(QFrame::NoFrame);
    orvane::theme::apply(g, orvane::theme::Role::DataGrid);
    QHeaderView* hh = g->horizontalHeader();
    hh->setStretchLastSection(false);
    for (int c = 0; c < widths.size(); ++c) hh->resizeSection(c, widths[c]);
    // Stretch mode overrides the start width of that column: with stretch 2, the 320 given for the
    // export history yields to whatever space the others leave.
    hh->setSectionResizeMode(stretch, QHeaderView::Stretch);
    return g;
}

// The number is the place of the row in the list as shown, counted from 1, and not the database
// id.
CellTableModel::Cell number_cell(int n) {
    CellTableModel::Cell c;
    c.text = QString::number(n);
    c.fg = QColor(QStringLiteral("#999999"));
    c.align = int(Qt::AlignRight | Qt::AlignVCenter);
    return c;
}

CellTableModel::Cell text_cell(const QString& t, int align = 0) {
    CellTableModel::Cell c;
    c.text = t;
    c.align = align;
    return c;
}

const int kRight = int(Qt::AlignRight | Qt::AlignVCenter);

}  // namespace

// ---------------------------------------------------------------------------

_OutputHistView::_OutputHistView(const QString& db_path, QWidget* parent) : QWidget(parent), db_path_(db_path) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    QHBoxLayout* h = nullptr;
    lay->addWidget(history_bar(this, &h));
    auto* refresh = refresh_button(this);
    h->addWidget(refresh);
    h->addStretch(1);
    count_ = make_count_label(this);
    h->addWidget(count_);
    // reload() at the end of this constructor writes to count_ and model_ without a null check, so
    // both are built before it.
    model_ = new CellTableModel(
        {QStringLiteral("#"), QStringLiteral("書き出し日時"), QStringLiteral("ファイル名"), QStringLiteral("件数")}, this);
    grid_ = history_grid(this, model_, {36, 160, 320, 70}, 2);
    lay->addWidget(grid_, 1);
    connect(refresh, &QPushButton::clicked, this, &_OutputHistView::reload);
    reload();
}

void _OutputHistView::set_db(const QString& db_path) {
    db_path_ = db_path;
    reload();
}

// Reads the whole table again through a connection of its own and replaces all rows at once.
void _OutputHistView::reload() {
    QVector<QVector<CellTableModel::Cell>> rows;
    try {
        Database db = Database::open(db_path_, OpenMode::ReadOnly);
        int n = 0;
        // Records with an equal output_at are ordered by the higher id, which keeps the order the
        // same from one reload to the next. The 19 is the length of "yyyy-MM-dd HH:mm:ss".
        for (const QVariantMap& m : db.query(QStringLiteral(
                 "SELECT id, output_at, filename, row_count FROM output_hist ORDER BY output_at DESC, id DESC")))
            rows << QVector<CellTableModel::Cell>{
                number_cell(++n), text_cell(orvane::text::cut(m.value("output_at").toString(), 19)),
                text_cell(QFileInfo(m.value("filename").toString()).fileName()),
                text_cell(QString::number(m.value("row_count").toLongLong()), kRight)};
    } catch (const std::exception&) {
        // Rows built before a failure partway through go as well, so a partial list is not shown
        // as if it were the whole history.
        rows.clear();  // missing file or table: an empty history
    }
    // The size has to be read before the next line moves the rows away.
    count_->setText(QStringLiteral("%1 件").arg(rows.size()));
    model_->set_rows(std::move(rows));
}

// ---------------------------------------------------------------------------

_ImportHistView::_ImportHistView(const QString& db_path, QWidget* parent, FirstLoad first)
    : QWidget(parent), db_path_(db_path) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(make_load_bar(this));
    QHBoxLayout* h = nullptr;
    lay->addWidget(history_bar(this, &h));
    auto* refresh = refresh_button(this);
    h->addWidget(refresh);
    h->addSpacing(8);
    delete_ = new QPushButton(QStringLiteral("選択した取込履歴を削除"), this);
    // Nothing is selected yet; _on_selection_changed() enables the button once something is.
    delete_->setEnabled(false);
    orvane::theme::apply(delete_, orvane::theme::Role::DangerButton);
    h->addWidget(delete_);
    h->addStretch(1);
    auto* note = new QLabel(QStringLiteral("※ 削除すると関連する仕訳データも消えます"), this);
    orvane::theme::apply(note, orvane::theme::Role::TinyWarning);
    h->addWidget(note);
    h->addSpacing(8);
    count_ = make_count_label(this);
    h->addWidget(count_);
    // The order of these headings must match the cells that Part::take_rows() builds, and
    // _on_delete() reads the file name from column 2.
    model_ = new CellTableModel({QStringLiteral("#"), QStringLiteral("取込日時"), QStringLiteral("ファイル名"),
                                 QStringLiteral("変換済"), QStringLiteral("未変換"), QStringLiteral("重複"),
                                 QStringLiteral("合計"), QStringLiteral("残り未変換")},
                                this);
    grid_ = history_grid(this, model_, {36, 150, 300, 60, 60, 60, 60, 80}, 2);
    grid_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lay->addWidget(grid_, 1);
    connect(refresh, &QPushButton::clicked, this, &_ImportHistView::reload);
    connect(delete_, &QPushButton::clicked, this, &_ImportHistView::_on_delete);
    // The selection model comes from setModel() inside history_grid(), so this connection has to
    // follow that call.
    connect(grid_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &_ImportHistView::_on_selection_changed);
    // With FirstLoad::Host nothing is read here; the rows arrive when the host runs the part from
    // journal_part() or calls fill().
    if (first == FirstLoad::Own) reload();
}

// The path is replaced first, because reload() passes it on and the Part copies it when it is
// made.
void _ImportHistView::set_db(const QString& db_path) {
    db_path_ = db_path;
    reload();
}

// The history's share of a load: its rows, with the lines each import still
// leaves unconverted.
class _ImportHistView::Part : public JournalPart {
public:
    // The path is copied so that prepare() works on members of the part alone and leaves the view
    // untouched until show(). parts names the share of the journal read this part depends on.
    explicit Part(_ImportHistView* v) : view_(v), db_path_(v->db_path_) { parts = JournalRead::OpenByImport; }
    void prepare(JournalRead& read) override {
        try {
            // A journal that cannot be read shows no history either.
            if (read.ok(JournalRead::OpenByImport)) take_rows(read.open_by_import);
        } catch (const std::exception&) {
            // Both lists are emptied together, because row r of the grid must belong to ids_[r].
            rows_.clear();
            ids_.clear();
        }
    }
    void show() override {
        // The view may have been destroyed between prepare() and show(); the QPointer is null then
        // and the result is dropped.
        if (!view_) return;
        // The ids change in the same call as the rows, so a deletion started afterwards maps its
        // rows to the right imports.
        view_->ids_ = std::move(ids_);
        view_->count_->setText(QStringLiteral("%1 件").arg(rows_.size()));
        view_->model_->set_rows(std::move(rows_));
        // A model reset clears a selection without sending selectionChanged, so the button is
        // disabled here directly instead of through _on_selection_changed().
        view_->delete_->setEnabled(false);
    }

private:
    // The four counts are what the import did; its lines still waiting for
    // an account are shown apart, under their own heading.
    void take_rows(const QHash<qint64, qint64>& open) {
        Database db = Database::open(db_path_, OpenMode::ReadOnly, true, true);
        int n = 0;
        for (const QVariantMap& m : db.query(QStringLiteral(
                 "SELECT id, loaded_at, filename, ok_count, unconv_count, dup_count, total_rows"
                 " FROM rawdata_file_hist ORDER BY loaded_at DESC, id DESC"))) {
            const QString file = m.value("filename").toString();
            // Builds a right-aligned count and shades it only when a shade is given and the value
            // is above zero: a dup_count of 3 gets the background, a 0 stays plain. A NULL column
            // reads as 0.
            auto count = [&](const char* key, const char* shade) {
                const qint64 v = m.value(QLatin1String(key)).toLongLong();
                auto c = text_cell(QString::number(v), kRight);
                if (shade && v > 0) c.bg = QColor(QLatin1String(shade));
                return c;
            };
            // An import without an entry in the hash has no open lines, and value() then gives 0.
            const qint64 still = open.value(m.value("id").toLongLong());
            auto remaining = text_cell(QString::number(still), kRight);
            if (still > 0) remaining.bg = QColor(QStringLiteral("#FAEEDA"));
            rows_ << QVector<CellTableModel::Cell>{number_cell(++n),
                                                    text_cell(orvane::text::cut(m.value("loaded_at").toString(), 19)),
                                                    text_cell(file.isEmpty() ? QString() : QFileInfo(file).fileName()),
                                                    count("ok_count", nullptr),
                                                    count("unconv_count", "#FAEEDA"),
                                                    count("dup_count", "#FCEBEB"),
                                                    count("total_rows", nullptr),
                                                    remaining};
            // Appended once per row, in the order of the query, which is what ties ids_ to the
            // grid rows.
            ids_ << m.value("id").toLongLong();
        }
    }

    QPointer<_ImportHistView> view_;
    QString db_path_;
    QVector<QVector<CellTableModel::Cell>> rows_;
    QList<qint64> ids_;
};

void _ImportHistView::reload() { JournalLoad::run(db_path_, {this}); }

std::unique_ptr<JournalPart> _ImportHistView::journal_part() { return std::make_unique<Part>(this); }

// Uses a read the host has already made. If that read was not asked for the open lines, the view
// loads for itself instead of showing zeros for them.
void _ImportHistView::fill(JournalRead& read) {
    if (!read.has(JournalRead::OpenByImport)) return reload();
    Part part(this);
    part.prepare(read);
    part.show();
}

void _ImportHistView::_on_selection_changed() {
    delete_->setEnabled(!grid_->selectionModel()->selectedIndexes().isEmpty());
}

// Runs in stages: collect the chosen rows, map them to ids, count the lines that would go, ask,
// delete in one transaction, and reload. Each early return before the question leaves the database
// unchanged.
void _ImportHistView::_on_delete() {
    QList<int> rows;
    // The selection lists cells, not rows: one selected row of eight columns appears eight times,
    // so repeats are skipped.
    for (const QModelIndex& idx : grid_->selectionModel()->selectedIndexes())
        if (!rows.contains(idx.row())) rows << idx.row();
    // Selected indexes come in no particular order; sorting lists the names in the question as the
    // grid shows them.
    std::sort(rows.begin(), rows.end());
    if (!rows_chosen(this, !rows.isEmpty(), QStringLiteral("削除"))) return;
    QList<qint64> ids;
    // A row without a matching id is passed over instead of reading beyond the end of ids_.
    for (int r : rows)
        if (r >= 0 && r < ids_.size()) ids << ids_[r];
    if (ids.isEmpty()) return;

    // At most five names are spelled out. With seven rows chosen, the question lists five names
    // and then "…他 2 件".
    QStringList names;
    for (int i = 0; i < rows.size() && i < 5; ++i) names << model_->rows()[rows[i]][2].text;
    if (rows.size() > 5) names << QStringLiteral("…他 %1 件").arg(rows.size() - 5);

    qint64 lines = 0;
    try {
        Database db = Database::open(db_path_, OpenMode::ReadOnly);
        // The ids go in chunks because SQLite limits the bound parameters of a statement, so the
        // total is summed over the chunks.
        for_id_chunks(ids, [&](const QString& ph, const QVariantList& params) {
            lines += db.scalar(QStringLiteral("SELECT COUNT(*) FROM conv_shiwake WHERE rawdata_hist_id IN (%1)").arg(ph),
                               params)
                         .toLongLong();
        });
    } catch (const std::exception& e) {
        // Without a count the question would promise too little: stop here.
        orvane::prompts().warning(this, QStringLiteral("削除エラー"), failure_text(e));
        return;
    }
    // One pass: a file name holding "%1" stays a file name.
    const QString text = QStringLiteral("以下 %1 件の取込履歴を削除します。\n\n%2\n\n"
                                        "関連する仕訳データ %3 件も同時に削除されます。\n"
                                        "この操作は元に戻せません。続けますか？")
                             .arg(QString::number(rows.size()), names.join(QStringLiteral("\n")),
                                  QString::number(lines));
    if (!orvane::prompts().question(this, QStringLiteral("取込履歴の削除"), text, false)) return;
    // The work below opens this local copy, so a later set_db() on the view does not change which
    // file it writes to.
    const QString path = db_path_;
    try {
        // When write_lines() returns false the function ends without a reload, and the grid keeps
        // its rows and selection.
        if (!write_lines(this, lines, QStringLiteral("取込履歴を削除しています…"), [&](orvane::TaskControl& c) {
                Database db = Database::open(path, OpenMode::ReadWrite);
                // 中止 interrupts a long statement; the rollback keeps everything.
                orvane::InterruptOnCancel stop(db, &c);
                // One transaction spans all chunks, so a failure in a later chunk also undoes the
                // earlier ones.
                Transaction tx(db, true);
                orvane::refuse_edit_during_export(db, orvane::export_kind::PACKAGE);
                // The lines never written give their duplicate keys back; the
                // written ones keep theirs without the record.
                forget_import_duplicate_keys(db, ids);
                // Within each chunk the lines go before their import record, so no statement
                // leaves lines that point to a record already gone.
                for_id_chunks(ids, c, [&](const QString& ph, const QVariantList& params) {
                    db.execute(QStringLiteral("DELETE FROM conv_shiwake WHERE rawdata_hist_id IN (%1)").arg(ph), params);
                    db.execute(QStringLiteral("DELETE FROM rawdata_file_hist WHERE id IN (%1)").arg(ph), params);
                });
                before_commit(c);
                tx.commit();
            }))
            return;
    } catch (const std::exception& e) {
        // A refusal is shown by show_if_refused() itself; the general warning is for the errors it
        // does not handle.
        if (!orvane::show_if_refused(this, e)) orvane::prompts().warning(this, QStringLiteral("削除エラー"), failure_text(e));
        return;
    }
    reload();
}

}  // namespace tabrel
