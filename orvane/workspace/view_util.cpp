#include "orvane/workspace/view_util.h"

#include "orvane/core/kamoku_master.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/theme/theme.h"
#include "orvane/workspace/inline_grid_edit.h"

#include <algorithm>
#include <cmath>

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QTableView>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QWidget>

namespace tabrel {

namespace {
// Auto-scroll is off while the view handles a press (that is when Qt arms
// its delayed scroll) and on again with the next event the view or its
// viewport gets (the release, a key), or once the event loop turns.
class _ClickKeepsScroll : public QObject {
public:
    explicit _ClickKeepsScroll(QAbstractItemView* view) : QObject(view), view_(view) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress) {
            if (view_->hasAutoScroll()) {
                view_->setAutoScroll(false);
                held_ = true;
                QTimer::singleShot(0, this, [this] { restore(); });
            }
        } else if (held_ && (e->type() == QEvent::MouseButtonRelease || e->type() == QEvent::KeyPress)) {
            restore();
        }
        return false;
    }

private:
    void restore() {
        if (!held_) return;
        held_ = false;
        view_->setAutoScroll(true);
    }

    QAbstractItemView* view_;
    bool held_ = false;
};
}  // namespace

void keep_scroll_on_click(QAbstractItemView* view) {
    if (!view || !view->viewport()) return;
    auto* f = new _ClickKeepsScroll(view);
    view->viewport()->installEventFilter(f);
    view->installEventFilter(f);
}

int names_column_width(QAbstractItemView* view, const QStringList& names) {
    view->ensurePolished();  // the style sheet's font, not the default one
    const QFontMetrics fm(view->font());
    int widest = 0;
    for (const QString& n : names) widest = std::max(widest, fm.horizontalAdvance(n));
    const QStyle* st = view->style();
    const int margins = 2 * (st->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) + 6;
    const int arrow = st->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, view) + 8;
    return widest + margins + arrow;
}

void fit_names_column(QTableView* view, int column, const QStringList& names) {
    const int need = names_column_width(view, names);
    if (view->columnWidth(column) < need) view->horizontalHeader()->resizeSection(column, need);
}

QStringList package_tax_names(const QString& db_path) {
    QStringList names = ZEI_KUBUN_LIST;
    try {
        orvane::sql::Database con = orvane::sql::Database::open(db_path, orvane::sql::OpenMode::ReadOnly);
        if (con.has_table(QStringLiteral("mst_zei"))) names += orvane::load_zei_list(con);
    } catch (const std::exception&) {
    }
    return names;
}

QString whole_yen_text(double v) {
    const qint64 n = qint64(std::trunc(v));
    const bool neg = n < 0;
    const QString digits = QString::number(neg ? -n : n);
    QString out;
    const int len = int(digits.size());
    for (int i = 0; i < len; ++i) {
        if (i > 0 && (len - i) % 3 == 0) out += QLatin1Char(',');
        out += digits[i];
    }
    return neg ? QStringLiteral("-") + out : out;
}

QString now_stamp() { return orvane::clock().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

QString failure_text(const std::exception& e) {
    if (auto* se = dynamic_cast<const orvane::sql::Error*>(&e)) return se->message();
    return QString::fromUtf8(e.what());
}

void for_id_chunks(const QList<qint64>& ids, const std::function<void(const QString&, const QVariantList&)>& f) {
    constexpr int kChunk = 500;  // well under SQLite's limit of bound values
    for (qsizetype at = 0; at < ids.size(); at += kChunk) {
        const QList<qint64> part = ids.mid(at, kChunk);
        QString ph;
        QVariantList params;
        for (qint64 id : part) {
            ph += ph.isEmpty() ? QStringLiteral("?") : QStringLiteral(",?");
            params << id;
        }
        f(ph, params);
    }
}

CellTableModel::CellTableModel(const QStringList& headers, QObject* parent)
    : QAbstractTableModel(parent), headers_(headers) {}

void CellTableModel::set_rows(QVector<QVector<Cell>> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void CellTableModel::set_headers(const QStringList& headers) {
    headers_ = headers;
    emit headerDataChanged(Qt::Horizontal, 0, int(headers_.size()) - 1);
}

int CellTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }
int CellTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(headers_.size());
}

QVariant CellTableModel::data(const QModelIndex& idx, int role) const {
    if (!idx.isValid() || idx.row() >= rows_.size() || idx.column() >= rows_[idx.row()].size()) return {};
    const Cell& c = rows_[idx.row()][idx.column()];
    switch (role) {
    case Qt::DisplayRole: return c.text;
    case Qt::ForegroundRole: return c.fg.isValid() ? QVariant(c.fg) : QVariant();
    case Qt::BackgroundRole: return c.bg.isValid() ? QVariant(c.bg) : QVariant();
    case Qt::TextAlignmentRole: return c.align ? QVariant(c.align) : QVariant();
    case Qt::UserRole: return c.user;
    default: return {};
    }
}

QVariant CellTableModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headers_.size())
        return headers_[section];
    return QAbstractTableModel::headerData(section, o, role);
}

QWidget* title_band(const QString& title, const QString& note) {
    auto* head = new QWidget;
    head->setFixedHeight(38);
    orvane::theme::apply(head, orvane::theme::Role::BlueHeader);
    auto* hl = new QHBoxLayout(head);
    auto* t = new QLabel(title);
    orvane::theme::apply(t, orvane::theme::Role::BlueHeaderTitle);
    auto* n = new QLabel(note);
    orvane::theme::apply(n, orvane::theme::Role::BlueHeaderNote);
    hl->addWidget(t);
    hl->addStretch();
    hl->addWidget(n);
    return head;
}

}  // namespace tabrel
