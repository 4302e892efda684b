/*
 * Lets a user enter account names with suggestions from the client's database, and makes a tax
 * choice follow the account entered. The follow_account_tax() overloads listen to a line edit, a
 * search field, a combo or a grid column; account_form_tax() then names the tax for the account,
 * and show_zei_choice() brings that name up in the tax combo. They react to what the user enters
 * and pass over text the program sets. The bulk panel at the end joins the search fields and a tax
 * combo, where an empty field or the first combo entry means no change.
 */
#include "orvane/workspace/kamoku_search_widget.h"

#include "orvane/core/ai_context.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/theme/theme.h"
#include "orvane/workspace/inline_grid_edit.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QStringListModel>
#include <QTableWidget>
#include <functional>
#include <memory>

namespace tabrel {

using orvane::sql::Database;
using orvane::sql::OpenMode;

namespace {


// Keeps the first of equal names in its place: 現金, 預金, 現金 becomes 現金, 預金. The comparison is exact,
// so names differing in case both stay.
QStringList unique_in_order(const QStringList& items) {
    QStringList out;
    QSet<QString> seen;
    for (const QString& s : items) {
        if (seen.contains(s)) continue;
        seen.insert(s);
        out << s;
    }
    return out;
}

// First column of every row, empty texts dropped; empty on any error.
QStringList read_names(const QString& db_path, const QString& sql, const QVariantList& params) {
    QStringList out;
    try {
        Database db = Database::open(db_path, OpenMode::ReadOnly);
        auto st = db.prepare(sql);
        st.bind_all(params);
        while (st.step()) {
            const QString name = st.text(0);
            if (!name.isEmpty()) out << name;
        }
    } catch (const std::exception&) {
        // Names read before the failure are dropped too, so a caller gets the whole list or none
        // of it.
        return {};
    }
    return out;
}

}  // namespace

KamokuSearchEdit::KamokuSearchEdit(const QStringList& items, const QString& placeholder,
                                   QWidget* parent)
    : QWidget(parent) {
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    edit_ = new QLineEdit(this);
    edit_->setPlaceholderText(placeholder);
    orvane::theme::apply(edit_, orvane::theme::Role::AccountSearchEdit);
    lay->addWidget(edit_, 1);

    button_ = new QPushButton(QStringLiteral("▼"), this);
    button_->setFixedWidth(22);
    button_->setCursor(Qt::PointingHandCursor);
    // Clicking the button must not pull the focus out of the field, which would end the edit
    // there.
    button_->setFocusPolicy(Qt::NoFocus);
    orvane::theme::apply(button_, orvane::theme::Role::AccountSearchButton);
    lay->addWidget(button_);

    model_ = new QStringListModel(unique_in_order(items), this);
    completer_ = new QCompleter(model_, this);
    completer_->setCompletionMode(QCompleter::PopupCompletion);
    // Matches anywhere in the name: typing 金 offers both 現金 and 預金.
    completer_->setFilterMode(Qt::MatchContains);
    completer_->setCaseSensitivity(Qt::CaseInsensitive);
    edit_->setCompleter(completer_);
    setFocusProxy(edit_);

    // After a pick the cursor stands behind the name with nothing selected, so further typing adds
    // to it.
    connect(completer_, qOverload<const QString&>(&QCompleter::activated), this,
            [this](const QString& name) {
                edit_->setText(name);
                edit_->end(false);
            });
    // Passed on for program changes as well as typing, and with the text as it stands; a receiver
    // that needs it trimmed, as tie_hojo() does, trims it itself.
    connect(edit_, &QLineEdit::textChanged, this, &KamokuSearchEdit::textChanged);
    connect(button_, &QPushButton::clicked, this, &KamokuSearchEdit::show_all);
}

// Trimmed, so a field holding only blanks counts as empty; BulkAccountFields::set_labels() relies
// on this.
QString KamokuSearchEdit::text() const { return edit_->text().trimmed(); }

void KamokuSearchEdit::setText(const QString& text) { edit_->setText(text); }

void KamokuSearchEdit::clear() { edit_->clear(); }

void KamokuSearchEdit::setReadOnly(bool read_only) {
    edit_->setReadOnly(read_only);
    button_->setEnabled(!read_only);
}

// Changes the suggestions alone: text already in the field stays, even if the new list lacks it.
void KamokuSearchEdit::setItems(const QStringList& items) {
    model_->setStringList(unique_in_order(items));
}

void KamokuSearchEdit::setPlaceholderText(const QString& text) { edit_->setPlaceholderText(text); }

void KamokuSearchEdit::setEditStyleSheet(const QString& style) { edit_->setStyleSheet(style); }

// An empty prefix matches every name, so the popup lists them all whatever the field holds, and
// the field's text is left as it is.
void KamokuSearchEdit::show_all() {
    edit_->setFocus();
    completer_->setCompletionPrefix(QString());
    completer_->complete();
}

// A name held by several valid rows is listed once, at its smallest display_order: with orders 5
// and 2 it sorts as 2. Names of equal order sort by name.
QStringList KamokuSearchEdit::load_kamoku_names(const QString& db_path) {
    return read_names(db_path,
                      QStringLiteral("SELECT kanjo_name FROM mst_kamoku WHERE is_valid = 1"
                                     " GROUP BY kanjo_name"
                                     " ORDER BY MIN(display_order), kanjo_name"),
                      {});
}

// Without an account, gives every valid sub-account name in name order. With one, gives those
// under any mst_kamoku row of that name, in display order; this list may repeat a name, which
// setItems() removes.
QStringList KamokuSearchEdit::load_hojo_names(const QString& db_path, const QString& kanjo_name) {
    if (kanjo_name.isEmpty())
        return read_names(db_path,
                          QStringLiteral("SELECT DISTINCT hojo_name FROM mst_hojo_kamoku"
                                         " WHERE is_valid = 1 ORDER BY hojo_name"),
                          {});
    return read_names(db_path,
                      QStringLiteral("SELECT hojo_name FROM mst_hojo_kamoku WHERE is_valid = 1"
                                     " AND kanjo_id IN (SELECT id FROM mst_kamoku WHERE kanjo_name = ?)"
                                     " ORDER BY display_order, hojo_name"),
                      {kanjo_name});
}

// Reacts to changes only, so the caller gives `sub` its first list. The database is read on each
// change of the account text, and the text in `sub` is not touched.
void KamokuSearchEdit::tie_hojo(const QString& db_path, KamokuSearchEdit* kanjo, KamokuSearchEdit* sub) {
    connect(kanjo, &KamokuSearchEdit::textChanged, sub, [db_path, sub](const QString& text) {
        QStringList items = load_hojo_names(db_path, text.trimmed());
        // A half-typed account, or one without sub-accounts, matches nothing; the full list is
        // offered then rather than an empty popup.
        if (items.isEmpty()) items = load_hojo_names(db_path);
        sub->setItems(items);
    });
}

// ---------------------------------------------------------------------------

namespace {

// Marks the extra entry show_zei_choice put first in a combo.
const char* const kExtraZei = "follow_extra_zei";

// The client's business category under 簡易課税, for a sale among its own names.
QString business_category_at(const QString& db_path) {
    try {
        orvane::sql::Database db = orvane::sql::Database::open(db_path, orvane::sql::OpenMode::ReadOnly);
        return orvane::client_business_category(db);
    } catch (const std::exception&) {
        // An empty category stands for one that could not be read; the tax is still shown, just
        // resolved without it.
        return QString();
    }
}

// Follows the account typed into `edit`: a text the user edited, once the
// field is left (or Return pressed), or a name picked from its suggestions.
using DbPathOf = std::function<QString()>;

// `typed` holds the last text that came from the user and `pending` whether it still has to be
// acted on. Both are shared pointers because the connected handlers use them long after this
// function has returned.
void follow_typed(const DbPathOf& db_path, QLineEdit* edit, QComboBox* zei, bool one_tax) {
    auto typed = std::make_shared<QString>();
    auto pending = std::make_shared<bool>(false);
    const auto apply = [db_path, zei, one_tax](const QString& name) {
        // Asked for at each use, as the caller's function may name another database by then; an
        // empty path leaves the tax alone.
        const QString db = db_path();
        if (db.isEmpty()) return;
        show_zei_choice(zei, account_form_tax(db, name, zei->currentText(), one_tax), business_category_at(db));
    };
    QObject::connect(edit, &QLineEdit::textEdited, zei, [typed, pending](const QString& t) {
        *typed = t;
        *pending = true;
    });
    // A text the program put in since the user typed is not the user's.
    QObject::connect(edit, &QLineEdit::editingFinished, zei, [edit, typed, pending, apply] {
        // If the user types 現金 and the program then sets 売掛金, the texts differ and nothing
        // follows. Clearing `pending` keeps Return followed by leaving the field from applying the
        // same account twice.
        if (!*pending || edit->text() != *typed) return;
        *pending = false;
        apply(edit->text());
    });
    // Connects to the completer the field has now; one set on it later is not followed, so the
    // completer has to be in place before this call.
    if (QCompleter* c = edit->completer()) {
        QObject::connect(c, qOverload<const QString&>(&QCompleter::activated), zei, [pending, apply](const QString& name) {
            *pending = false;
            apply(name);
        });
        // A suggestion the user highlighted is put in the field as his own:
        // leaving it with Tab takes that account.
        QObject::connect(c, qOverload<const QString&>(&QCompleter::highlighted), zei,
                         [typed, pending](const QString& name) {
                             *typed = name;
                             *pending = true;
                         });
    }
}

}  // namespace

// Tries the exact name, then the name resolve_zei() finds for it among the combo's entries, and
// last shows the name itself, as edit text or as an extra first entry. With entries A and B,
// asking for X gives X, A, B with X chosen; asking for B next removes X again and selects B.
void show_zei_choice(QComboBox* zei, const QString& name, const QString& gyoshu) {
    if (!zei || zei->currentText() == name) return;
    const QString extra = zei->property(kExtraZei).toString();
    // The first entry is compared with the remembered name because the combo may have been
    // refilled since; without that check a regular entry could be removed.
    if (!extra.isEmpty() && zei->count() > 0 && zei->itemText(0) == extra && extra != name) {
        zei->removeItem(0);
        zei->setProperty(kExtraZei, QVariant());
    }
    int at = zei->findText(name);
    if (at < 0) {
        // A list of the client's own names shows the category by its name there.
        QStringList items;
        for (int i = 0; i < zei->count(); ++i) items << zei->itemText(i);
        at = zei->findText(orvane::resolve_zei(name, items, gyoshu));
    }
    if (at >= 0) {
        zei->setCurrentIndex(at);
    } else if (zei->isEditable()) {
        zei->setEditText(name);
    } else {
        zei->insertItem(0, name);
        zei->setProperty(kExtraZei, name);
        zei->setCurrentIndex(0);
    }
}

void follow_account_tax(const QString& db_path, QLineEdit* account, QComboBox* zei, bool one_tax) {
    follow_typed([db_path] { return db_path; }, account, zei, one_tax);
}

void follow_account_tax(const QString& db_path, KamokuSearchEdit* account, QComboBox* zei, bool one_tax) {
    follow_typed([db_path] { return db_path; }, account->lineEdit(), zei, one_tax);
}

void follow_account_tax(const QString& db_path, QComboBox* account, QComboBox* zei, bool one_tax) {
    follow_account_tax(std::function<QString()>([db_path] { return db_path; }), account, zei, one_tax);
}

// An editable combo is followed through its line edit for typed names and through textActivated
// for picks from its list. That signal comes from the user's choice, not from an index the program
// sets.
void follow_account_tax(const std::function<QString()>& db_path, QComboBox* account, QComboBox* zei, bool one_tax) {
    if (QLineEdit* e = account->lineEdit()) follow_typed(db_path, e, zei, one_tax);
    QObject::connect(account, &QComboBox::textActivated, zei, [db_path, zei, one_tax](const QString& name) {
        const QString db = db_path();
        if (!db.isEmpty())
            show_zei_choice(zei, account_form_tax(db, name, zei->currentText(), one_tax), business_category_at(db));
    });
}

// For a caller that already knows the account was chosen: it applies the tax once and connects
// nothing. A blank account or an empty path leaves the tax as it is.
void account_chosen_sets_tax(const QString& db_path, const QString& account, QComboBox* zei, bool one_tax) {
    if (db_path.isEmpty() || account.trimmed().isEmpty()) return;
    show_zei_choice(zei, account_form_tax(db_path, account, zei->currentText(), one_tax), business_category_at(db_path));
}

void follow_account_tax(const QString& db_path, QTableWidget* grid, int account_col, int zei_col, bool one_tax) {
    QObject::connect(grid, &QTableWidget::itemChanged, grid, [=](QTableWidgetItem* it) {
        // Other columns are passed over, so a change to the rest of the row does not reset its
        // tax.
        if (it->column() != account_col) return;
        // What a cell editor commits is the user's; the editor is still open then.
        if (!grid->indexWidget(grid->model()->index(it->row(), it->column()))) return;
        // A row whose tax cell holds no combo is left alone.
        if (auto* zei = qobject_cast<QComboBox*>(grid->cellWidget(it->row(), zei_col)))
            show_zei_choice(zei, account_form_tax(db_path, it->text(), zei->currentText(), one_tax),
                            business_category_at(db_path));
    });
}

// ---------------------------------------------------------------------------

BulkAccountFields::BulkAccountFields(const QString& db_path, QWidget* parent) : QWidget(parent) {
    auto* g = new QGridLayout(this);
    g->setContentsMargins(0, 0, 0, 0);
    g->setSpacing(8);
    // Read once, when the panel is made. The full sub-account list serves both sides until an
    // account is entered and tie_hojo() narrows the list on that side.
    const QStringList kamoku = KamokuSearchEdit::load_kamoku_names(db_path);
    const QStringList hojo = KamokuSearchEdit::load_hojo_names(db_path);
    const QString keep = QStringLiteral("（変更しない）");
    kari_kanjo_ = new KamokuSearchEdit(kamoku, keep, this);
    kari_hojo_ = new KamokuSearchEdit(hojo, keep, this);
    kasi_kanjo_ = new KamokuSearchEdit(kamoku, keep, this);
    kasi_hojo_ = new KamokuSearchEdit(hojo, keep, this);
    KamokuSearchEdit::tie_hojo(db_path, kari_kanjo_, kari_hojo_);
    KamokuSearchEdit::tie_hojo(db_path, kasi_kanjo_, kasi_hojo_);
    zei_ = new QComboBox(this);
    // Has to stay the first entry: zei_choice() takes index 0 as no change.
    zei_->addItem(keep);
    zei_->addItems(ZEI_KUBUN_LIST);
    auto label = [this](const char* text) { return new QLabel(QString::fromUtf8(text) + QStringLiteral(":"), this); };
    g->addWidget(label("借方科目"), 0, 0);
    g->addWidget(kari_kanjo_, 0, 1);
    g->addWidget(label("借方補助"), 0, 2);
    g->addWidget(kari_hojo_, 0, 3);
    g->addWidget(label("貸方科目"), 1, 0);
    g->addWidget(kasi_kanjo_, 1, 1);
    g->addWidget(label("貸方補助"), 1, 2);
    g->addWidget(kasi_hojo_, 1, 3);
    g->addWidget(label("税区分"), 2, 0);
    g->addWidget(zei_, 2, 1);
    // Any field reports through the one signal, which carries no detail; a listener asks
    // set_labels() or zei_choice() for the state.
    for (KamokuSearchEdit* e : {kari_kanjo_, kari_hojo_, kasi_kanjo_, kasi_hojo_})
        connect(e, &KamokuSearchEdit::textChanged, this, &BulkAccountFields::changed);
    connect(zei_, &QComboBox::currentIndexChanged, this, &BulkAccountFields::changed);
}

// Empty means the tax is not to be changed. The look in ZEI_KUBUN_LIST covers what the index alone
// does not: an entry that is no standard tax name counts as no choice, even at an index above 0.
QString BulkAccountFields::zei_choice() const {
    return zei_->currentIndex() > 0 && ZEI_KUBUN_LIST.contains(zei_->currentText()) ? zei_->currentText() : QString();
}

// Names the fields that would be changed, in the order the form shows them; an empty list means
// that nothing is set.
QStringList BulkAccountFields::set_labels() const {
    QStringList out;
    if (!kari_kanjo_->text().isEmpty()) out << QStringLiteral("借方科目");
    if (!kari_hojo_->text().isEmpty()) out << QStringLiteral("借方補助");
    if (!kasi_kanjo_->text().isEmpty()) out << QStringLiteral("貸方科目");
    if (!kasi_hojo_->text().isEmpty()) out << QStringLiteral("貸方補助");
    if (!zei_choice().isEmpty()) out << QStringLiteral("税区分");
    return out;
}

}  // namespace tabrel
