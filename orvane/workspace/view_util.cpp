#include "orvane/workspace/view_util.h"

#include "orvane/core/kamoku_master.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/theme/theme.h"
#include "orvane/workspace/inline_grid_edit.h"

#include <algorithm>
#include <cmath>

#include <QAbstractItemView>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QTableView>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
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

namespace {

class _FormReturn : public QObject {
public:
    _FormReturn(QWidget* form, QAbstractButton* submit) : QObject(form), form_(form), submit_(submit) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::KeyPress) return false;
        auto* ke = static_cast<QKeyEvent*>(e);
        if (ke->key() != Qt::Key_Return && ke->key() != Qt::Key_Enter) return false;
        const Qt::KeyboardModifiers mods = ke->modifiers() & ~Qt::KeypadModifier;
        if (mods == Qt::ControlModifier) {
            if (submit_ && submit_->isEnabled() && submit_->isVisibleTo(form_)) submit_->click();
            return true;
        }
        if (mods != Qt::NoModifier) return false;
        // A multi-line box takes Return as its next line.
        if (qobject_cast<QPlainTextEdit*>(watched) || qobject_cast<QTextEdit*>(watched)) return false;
        QWidget* focus = QApplication::focusWidget();
        // Return never registers, also with the focus nowhere in the form.
        if (!focus || (focus != form_ && !form_->isAncestorOf(focus))) return true;
        if (auto* button = qobject_cast<QPushButton*>(focus)) {
            button->click();
            return true;
        }
        // A field passed Return on (it does not use it): on to the next field.
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(focus, &tab);
        return true;
    }

private:
    QWidget* form_;
    QPointer<QAbstractButton> submit_;
};

}  // namespace

void form_return_moves_on(QWidget* form, QAbstractButton* submit) {
    auto* keys = new _FormReturn(form, submit);
    // Return a field does not use reaches the form; the multi-line boxes,
    // which use it, are asked first for Ctrl+Return.
    form->installEventFilter(keys);
    for (QWidget* w : form->findChildren<QWidget*>())
        if (qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w)) w->installEventFilter(keys);
}

namespace {

// Whether a client file was written since it was last looked at: SQLite's
// file change counter (with a rollback journal every committed write counts
// in the file's header), the file's size and its time; empty when the file
// cannot be read. Reads the header only.
QByteArray change_mark(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray header = f.read(100);
    if (header.size() < 28) return {};
    const QFileInfo info(path);
    return header.mid(24, 4) + QByteArray::number(info.size()) + ':' +
           QByteArray::number(info.lastModified().toMSecsSinceEpoch());
}

}  // namespace

ShownAgain::ShownAgain(QObject* parent, std::function<QString()> path, std::function<void()> reread)
    : QObject(parent), path_of_(std::move(path)), reread_(std::move(reread)) {}

void ShownAgain::watch(QWidget* page) { page->installEventFilter(this); }

void ShownAgain::mark() {
    path_ = path_of_();
    // Taken before the page reads: a write during the read is seen next time.
    mark_ = path_.isEmpty() ? QByteArray() : change_mark(path_);
}

void ShownAgain::reread_now() {
    mark();
    reread_();
}

bool ShownAgain::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::Show && !e->spontaneous()) {
        const QString path = path_of_();
        if (path.isEmpty()) return false;
        // Another client: the page read it when it was opened.
        if (path != path_) mark();
        else if (change_mark(path) != mark_) reread_now();
    }
    return QObject::eventFilter(watched, e);
}

bool rows_chosen(QWidget* parent, bool chosen, const QString& title) {
    if (!chosen) orvane::prompts().information(parent, title, QStringLiteral("行を選択してください。"));
    return chosen;
}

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
