/*
 * Lets the user edit journal lines cell by cell in a table and writes each value to conv_shiwake.
 * The grids decide which cell Tab, Enter and the arrows reach. The delegates build the editors,
 * decide whether the first key replaces the old text, and hand the trimmed result to the model.
 * commit_cell() checks a value and stores it against the change count the view loaded, reporting
 * what else changed through CommitEffects; commit_cell_or_tell() adds the messages.
 * end_open_edit() ends an editor that is still open through the same delegate signals a normal
 * edit uses.
 */
#include "orvane/workspace/inline_grid_edit.h"

#include "orvane/core/ai_context.h"
#include "orvane/core/change_count.h"
#include "orvane/core/export_unit.h"
#include "orvane/platform/prompts.h"

#include "orvane/core/kamoku_master.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/dates.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "orvane/workspace/view_util.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMetaProperty>
#include <QComboBox>
#include <QCompleter>
#include <QInputMethodEvent>
#include <QDoubleValidator>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <cmath>

namespace tabrel {

using orvane::sql::Database;
using orvane::sql::OpenMode;
using orvane::sql::Transaction;

// With the reduced 8% rate beside each 10% one: food and newspapers are bought
// and sold at it (written 課税売上8%(軽) / 課税仕入8%(軽)).
const QStringList ZEI_KUBUN_LIST = {
    QStringLiteral("対象外"),   QStringLiteral("課税売上"),   QStringLiteral("課税売上軽"),
    QStringLiteral("非課売上"), QStringLiteral("課税仕入"),   QStringLiteral("課税仕入軽"),
    QStringLiteral("非課仕入"), QStringLiteral("輸出売上"),   QStringLiteral("不課税"),
};

namespace {

// The columns a journal grid may write; the SQL names come from here only.
const char* const kFields[] = {
    "shi_date",        "kari_kanjo_name", "kari_hojo_name", "kari_zei_kubun", "kasi_kanjo_name",
    "kasi_hojo_name",  "kasi_zei_kubun",  "kingaku",        "tekiyo",         "tekiyo2",
};

// Returns the pointer from kFields and not the caller's text, so a column name placed in SQL is
// one of these literals. An unknown field gives nullptr.
const char* whitelisted(const QString& field) {
    for (const char* f : kFields)
        if (field == QLatin1String(f)) return f;
    return nullptr;
}

// Whole or decimal numbers with an optional sign; no exponent, no nan/inf.
std::optional<double> parse_amount(const QString& text) {
    // Separators and the yen sign go first: "¥1,234" becomes "1234" and yields 1234.0, while
    // "12abc" yields nullopt.
    QString s = text;
    s.remove(QChar(',')).remove(QChar(0x00A5));
    // Digits are folded before the match, because the pattern accepts ASCII digits only.
    s = orvane::text::fold_digits(s.trimmed());
    // An emptied cell counts as zero and is not refused; nullopt is kept for text that cannot be
    // read.
    if (s.isEmpty()) return 0.0;
    // Compiled once and kept for later calls. "12." and ".5" match, a lone "." does not.
    static const QRegularExpression number = orvane::text::compiled(
        QStringLiteral(R"(^[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)$)"));
    if (!number.match(s).hasMatch()) return std::nullopt;
    bool ok = false;
    const double v = s.toDouble(&ok);
    // Several hundred digits pass the pattern yet exceed the range of a double, so the result is
    // tested as well.
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

bool editable(const QModelIndex& idx) {
    return idx.isValid() && (idx.flags() & Qt::ItemIsEditable);
}

// Marks the stored value a fixed tax combo shows although its list lacks it.
const char* const kKeptProperty = "kept_stored_value";
// On the list of suggestions of a cell editor: that editor.
const char* const kSuggestionsOf = "suggestions_of_editor";

}  // namespace

// Falls back to 対象外 when the name is empty, the database cannot be read, the account is missing or
// the rule gives nothing. The name is compared as it stands, without trimming.
QString default_zei_for_kanjo(const QString& db_path, const QString& kanjo_name) {
    const QString none = QStringLiteral("対象外");
    if (kanjo_name.isEmpty()) return none;
    QVariant kubun;
    try {
        Database db = Database::open(db_path, OpenMode::ReadOnly);
        // COALESCE turns a NULL class into an empty string, so an invalid result can only mean
        // that no row matched. Of several rows with one name, the first by rowid decides.
        kubun = db.scalar(QStringLiteral("SELECT COALESCE(taishaku_kubun, '') FROM mst_kamoku"
                                         " WHERE kanjo_name = ? ORDER BY rowid LIMIT 1"),
                          {kanjo_name});
    } catch (const std::exception&) {
        return none;
    }
    if (!kubun.isValid()) return none;  // not in the master
    // The main application's rule: masters taken from the accounting product
    // carry no class, and the account's name then decides (水道光熱費 is a
    // purchase, 預り金 is none).
    return orvane::auto_zei_for_kanjo(kanjo_name, kubun.toString()).value_or(none);
}

// Tries three sources in turn: the tax stored with the account, the rule by name with the open
// database, and, if the database fails, the rule by name alone.
QString account_default_zei(const QString& db_path, const QString& kanjo_name) {
    const QString none = QStringLiteral("対象外");
    const QString name = kanjo_name.trimmed();
    if (name.isEmpty()) return none;
    try {
        Database db = Database::open(db_path, OpenMode::ReadOnly);
        // Without the column the SELECT below would throw and the catch would skip the rule that
        // uses the database, so its presence is checked first.
        const bool has_default = db.columns(QStringLiteral("mst_kamoku")).contains(QStringLiteral("default_zei"));
        if (has_default) {
            const QString stored = db.scalar(QStringLiteral("SELECT default_zei FROM mst_kamoku WHERE kanjo_name = ?"
                                                            " ORDER BY rowid LIMIT 1"),
                                             {name})
                                       .toString()
                                       .trimmed();
            // A stored value of NULL or blanks counts as not set and falls through to the rule.
            if (!stored.isEmpty()) return stored;
        }
        return orvane::auto_zei_for_kanjo(name, {}, &db).value_or(none);
    } catch (const std::exception&) {
        return orvane::auto_zei_for_kanjo(name).value_or(none);
    }
}

// Gives the tax a form should show after its account is chosen. An empty account keeps current.
QString account_form_tax(const QString& db_path, const QString& account, const QString& current, bool one_tax) {
    const QString name = account.trimmed();
    if (name.isEmpty()) return current;
    QString zei = account_default_zei(db_path, name);
    // With one_tax, an account whose default is 対象外 does not overwrite the form's choice: if
    // current is 課税仕入, it stays 課税仕入.
    if (one_tax && zei == QStringLiteral("対象外")) return current;
    // A 簡易課税 client's sale is named in its own business category.
    if (zei.contains(QString::fromUtf8("売上"))) {
        // If this lookup fails, the general sales name found above is returned unchanged.
        try {
            Database db = Database::open(db_path, OpenMode::ReadOnly);
            const QString gyoshu = orvane::client_business_category(db);
            if (!gyoshu.isEmpty()) zei = orvane::resolve_zei(zei, orvane::load_zei_list(db), gyoshu);
        } catch (const std::exception&) {
        }
    }
    return zei;
}

// ---------------------------------------------------------------------------

JournalGrid::JournalGrid(QWidget* parent) : QTableView(parent) { keep_scroll_on_click(this); }

// Qt picks the neighbouring cell first; from there, that cell included, the loop walks on to one
// that is editable and visible. Moves other than next and previous keep Qt's result.
QModelIndex JournalGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const QModelIndex own = QTableView::moveCursor(action, modifiers);
    if (action != MoveNext && action != MovePrevious) return own;
    QAbstractItemModel* m = model();
    if (!m || !own.isValid()) return own;
    const int rows = m->rowCount(rootIndex());
    const int cols = m->columnCount(rootIndex());
    const bool next = action == MoveNext;
    int r = own.row();
    int c = own.column();
    // Bounds the walk to one pass over the table: 3 rows and 4 columns allow 13 steps. The product
    // is taken in 64 bits so that a large table cannot overflow int.
    const qint64 limit = qint64(rows) * qMax(cols, 1) + 1;
    for (qint64 seen = 0; seen < limit; ++seen) {
        // Walking off either end means nothing editable lies that way, and Qt's own choice stands.
        if (r < 0 || r >= rows) return own;
        const QModelIndex idx = m->index(r, c, rootIndex());
        if (editable(idx) && !isRowHidden(r) && !isColumnHidden(c)) return idx;
        if (next) {
            if (++c >= cols) {
                c = 0;
                ++r;
            }
        } else if (--c < 0) {
            c = cols - 1;
            --r;
        }
    }
    return own;
}

// Enter opens the editor of an editable cell. While an editor is open, or on a cell that cannot be
// edited, the key takes its usual course.
void JournalGrid::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && state() != EditingState) {
        const QModelIndex cur = currentIndex();
        if (editable(cur)) {
            edit(cur);
            event->accept();
            return;
        }
    }
    QTableView::keyPressEvent(event);
}

// Opens the next editable cell after the current one, row by row, and does nothing once the last
// row is passed. Without a current cell the search begins at the top left.
void JournalGrid::focus_next_editable() {
    QAbstractItemModel* m = model();
    if (!m) return;
    const int rows = m->rowCount(rootIndex());
    const int cols = m->columnCount(rootIndex());
    const QModelIndex cur = currentIndex();
    int r = cur.isValid() ? cur.row() : 0;
    // This may equal the column count; the wrap at the top of the loop then moves on to the next
    // row.
    int c = cur.isValid() ? cur.column() + 1 : 0;
    const qint64 limit = qint64(rows) * qMax(cols, 1) + 1;
    for (qint64 seen = 0; seen < limit; ++seen) {
        if (c >= cols) {
            c = 0;
            ++r;
        }
        if (r >= rows) return;
        const QModelIndex idx = m->index(r, c, rootIndex());
        if (editable(idx) && !isRowHidden(r) && !isColumnHidden(c)) {
            // The cell is made current before its editor opens, so code that looks for the editor
            // through currentIndex(), as end_open_edit() does first, finds it.
            setCurrentIndex(idx);
            edit(idx);
            return;
        }
        ++c;
    }
}

// ---------------------------------------------------------------------------

namespace {

// How an open editor takes its first text: set at the first event it gets
// (its show, while the event that opened it is still being handled), done
// once the focus (in place) or the first key has reached it.
const char* const kStartProperty = "cell_edit_start";
// Numbered from 1, so that an unset property, which reads as 0, equals none of the states.
enum EditStart { kReplace = 1, kInPlace, kStarted };

// The line edit that holds an editor's text, if any.
QLineEdit* text_field(QWidget* editor) {
    // A combo box that is not editable has no line edit, so callers have to expect null.
    if (auto* cb = qobject_cast<QComboBox*>(editor)) return cb->lineEdit();
    while (QWidget* proxy = editor->focusProxy()) editor = proxy;
    return qobject_cast<QLineEdit*>(editor);
}

// Pressing Shift on the way to a capital letter must not count as the first key, or the letter
// that follows would no longer replace the old value.
bool is_modifier(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Notes in in_place_ how the coming editor is opened. eventFilter() moves that note into a
// property of the editor at the editor's first event.
bool CellEditDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
    // Every opening by the user passes here first with its event: a
    // double-click, or a key without text (F2); a typed key has text.
    const bool in_place = event->type() == QEvent::MouseButtonDblClick ||
                          (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->text().isEmpty());
    // The queued reset below runs when control is back in the event loop, after an editor opened
    // by this event has had its first event and read the flag.
    in_place_ = in_place;
    // Only for the editor this event opens, not for one that Tab opens later.
    if (in_place) QMetaObject::invokeMethod(this, [this] { in_place_ = false; }, Qt::QueuedConnection);
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// Takes each editor from unset through kReplace or kInPlace to kStarted, after which this part no
// longer acts on it. The event itself is always passed on to the base class.
bool CellEditDelegate::eventFilter(QObject* object, QEvent* event) {
    auto* editor = qobject_cast<QWidget*>(object);
    if (editor && editor->property(kStartProperty).toInt() != kStarted) {
        if (!editor->property(kStartProperty).isValid()) {
            // Decided once per editor. The flag is cleared right after, so an editor that Tab
            // opens next starts by replacing.
            editor->setProperty(kStartProperty, in_place_ ? kInPlace : kReplace);
            in_place_ = false;
        }
        const bool in_place = editor->property(kStartProperty).toInt() == kInPlace;
        // Text typed, composed or pasted replaces the value, and Backspace or
        // Delete clears it; any other key (an arrow, Enter) acts on it as it stands.
        bool typed = false, key = false;
        if (event->type() == QEvent::KeyPress) {
            const auto* k = static_cast<QKeyEvent*>(event);
            // A lone modifier leaves the editor waiting for its first real key.
            key = !is_modifier(k->key());
            // Ctrl or Alt combinations do not count as typing even if they carry text; Ctrl+V
            // does, through the Paste match. An arrow has no text, so it ends the waiting without
            // selecting anything.
            typed = (!k->text().isEmpty() && !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) ||
                    k->matches(QKeySequence::Paste) || k->key() == Qt::Key_Backspace || k->key() == Qt::Key_Delete;
        } else if (event->type() == QEvent::InputMethod) {
            const auto* im = static_cast<QInputMethodEvent*>(event);
            // The start of a composition already counts, so the old value is replaced before the
            // first character is committed. An event with both strings empty changes nothing.
            key = typed = !im->commitString().isEmpty() || !im->preeditString().isEmpty();
        }
        QLineEdit* field = text_field(editor);
        // Focus alone is enough here: it selects the whole text, and that selection is removed and
        // the cursor put at the end.
        if (in_place && (key || event->type() == QEvent::FocusIn)) {
            editor->setProperty(kStartProperty, kStarted);
            if (field) {
                field->deselect();
                field->end(false);
            }
        } else if (!in_place && key) {
            // Selected only now: a selection in a combo box's field would be
            // taken by its inline completion as a suggestion that Enter accepts.
            editor->setProperty(kStartProperty, kStarted);
            // The filter sees the key before the field does, so the key itself then overwrites the
            // selection.
            if (field && typed) field->selectAll();
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

// ---------------------------------------------------------------------------

CellWidgetGrid::CellWidgetGrid(int rows, int columns, QWidget* parent) : QTableWidget(rows, columns, parent) {
    // A view does not take ownership of its delegate; the parent given here deletes it with the
    // grid.
    setItemDelegate(new CellEditDelegate(this));
}

// Climbs from a widget to its ancestor directly inside the viewport and looks up the cell under
// that ancestor's centre. The indexWidget() test rejects a widget that merely lies over a cell
// without belonging to it.
QModelIndex CellWidgetGrid::_cell_of(const QWidget* w) const {
    for (; w && w != viewport(); w = w->parentWidget())
        if (w->parentWidget() == viewport()) {
            const QModelIndex at = indexAt(w->geometry().center());
            return at.isValid() && indexWidget(at) == w ? at : QModelIndex();
        }
    return {};
}

// Handles Tab and Shift+Tab for focus in a cell widget or on the grid itself.
bool CellWidgetGrid::focusNextPrevChild(bool next) {
    // From the cell the focus is in: a click into a widget does not make its cell current.
    QModelIndex from;
    if (QWidget* focus = QApplication::focusWidget(); focus && focus != this && isAncestorOf(focus))
        from = _cell_of(focus);
    if (!from.isValid() && hasFocus()) from = currentIndex();
    // Without a cell to start from, Qt's normal focus chain applies and can leave the grid.
    if (!from.isValid()) return QTableWidget::focusNextPrevChild(next);
    // The result is not used: past the last reachable cell the key is still consumed and the focus
    // stays where it was.
    _step(from, next);
    return true;
}

// Hints other than next and previous go to the base class unchanged.
void CellWidgetGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    if (hint != QAbstractItemDelegate::EditNextItem && hint != QAbstractItemDelegate::EditPreviousItem) {
        QTableWidget::closeEditor(editor, hint);
        return;
    }
    // Tab in an item's editor: on over the widgets too, not only the items.
    const QModelIndex from = currentIndex();
    // The editor is closed without a hint, since the base class would otherwise open the next item
    // itself and pass over cells that hold widgets.
    QTableWidget::closeEditor(editor, QAbstractItemDelegate::NoHint);
    if (from.isValid()) _step(from, hint == QAbstractItemDelegate::EditNextItem);
}

// Looks for the next cell that can take the focus, beginning after from and never wrapping around
// the table. If there is none, it returns false and the current cell is untouched.
bool CellWidgetGrid::_step(const QModelIndex& from, bool next) {
    const int rows = rowCount();
    const int cols = columnCount();
    int r = from.row();
    int c = from.column();
    const qint64 limit = qint64(rows) * qMax(cols, 1);
    for (qint64 seen = 0; seen < limit; ++seen) {
        if (next) {
            if (++c >= cols) {
                c = 0;
                if (++r >= rows) return false;
            }
        } else if (--c < 0) {
            c = cols - 1;
            if (--r < 0) return false;
        }
        if (isRowHidden(r) || isColumnHidden(c)) continue;
        // A cell that holds a widget is judged by the widget alone; its item is not consulted.
        if (QWidget* w = cellWidget(r, c)) {
            QWidget* target = w;
            while (QWidget* proxy = target->focusProxy()) target = proxy;
            // The test applies to the widget at the end of the proxy chain, because that one
            // receives the keys. Disabled widgets and those without Tab focus are skipped.
            if (!target->isEnabled() || !(target->focusPolicy() & Qt::TabFocus)) continue;
            setCurrentCell(r, c);
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
        // A cell that was never given an item returns null here and is skipped, as is one that is
        // not both enabled and editable.
        QTableWidgetItem* it = item(r, c);
        if (!it || (it->flags() & (Qt::ItemIsEditable | Qt::ItemIsEnabled)) != (Qt::ItemIsEditable | Qt::ItemIsEnabled))
            continue;
        setCurrentCell(r, c);
        // The focus may still be in another cell's widget, so the grid takes it before the item
        // editor opens.
        setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        editItem(it);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------

JournalInlineDelegate::JournalInlineDelegate(const QString& db_path,
                                             const QHash<int, QString>& col_types,
                                             const QHash<int, int>& hojo_to_kamoku, QObject* parent)
    : CellEditDelegate(parent),
      db_path_(db_path),
      col_types_(col_types),
      hojo_to_kamoku_(hojo_to_kamoku) {}

// Loaded at the first request and then kept. An empty list counts as loaded too, so it is not read
// again at each editor.
const QStringList& JournalInlineDelegate::kamoku_names() const {
    if (!kamoku_names_) kamoku_names_ = KamokuSearchEdit::load_kamoku_names(db_path_);
    return *kamoku_names_;
}

// The type set for the column picks the editor. A column without a type gets a plain line edit.
QWidget* JournalInlineDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                             const QModelIndex& index) const {
    const QString type = col_types_.value(index.column());
    if (type == QLatin1String("kamoku") || type == QLatin1String("hojo")) {
        auto* cb = new QComboBox(parent);
        cb->setEditable(true);
        // By default an editable combo box adds the typed text to its list on Enter; here the list
        // stays as loaded.
        cb->setInsertPolicy(QComboBox::NoInsert);
        // The empty entry lets an account or sub-account be cleared from the list.
        cb->addItem(QString());
        Qt::CaseSensitivity cs = Qt::CaseInsensitive;
        if (type == QLatin1String("kamoku")) {
            cb->addItems(kamoku_names());
        } else {
            // The sub-accounts offered depend on the account in the same row. Without a linked
            // column the name stays empty.
            QString kanjo;
            if (hojo_to_kamoku_.contains(index.column()))
                kanjo = index.sibling(index.row(), hojo_to_kamoku_.value(index.column()))
                            .data(Qt::DisplayRole)
                            .toString();
            cb->addItems(KamokuSearchEdit::load_hojo_names(db_path_, kanjo));
            cs = Qt::CaseSensitive;
        }
        // The completer exists only because the box was made editable above. Its default is to
        // complete inline from the start of a name; these settings show a popup that matches
        // anywhere in it.
        QCompleter* comp = cb->completer();
        comp->setCompletionMode(QCompleter::PopupCompletion);
        comp->setFilterMode(Qt::MatchContains);
        comp->setCaseSensitivity(cs);
        // Tab while suggestions are shown moves on as it does without them.
        comp->popup()->setProperty(kSuggestionsOf, QVariant::fromValue<QObject*>(cb));
        // createEditor() is const, but an event filter has to be a mutable object, hence the cast.
        // eventFilter() tells this list from an editor by the property set above.
        comp->popup()->installEventFilter(const_cast<JournalInlineDelegate*>(this));
        return cb;
    }
    if (type == QLatin1String("zei")) {
        auto* cb = new QComboBox(parent);
        cb->addItems(ZEI_KUBUN_LIST);
        return cb;
    }
    auto* le = new QLineEdit(parent);
    if (type == QLatin1String("amount")) {
        // Accepts whole numbers from 0 up to 1e13, so neither a minus sign nor decimals can be
        // typed here. parse_amount() takes both from its other callers.
        auto* v = new QDoubleValidator(0.0, 1e13, 0, le);
        v->setNotation(QDoubleValidator::StandardNotation);
        // The validator rejects group separators, which is why setEditorData() strips them from
        // the shown amount first.
        QLocale c = QLocale::c();
        c.setNumberOptions(QLocale::RejectGroupSeparator);
        v->setLocale(c);
        le->setValidator(v);
    }
    return le;
}

void JournalInlineDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    const QString text = index.data(Qt::DisplayRole).toString();
    if (auto* cb = qobject_cast<QComboBox*>(editor)) {
        const bool kept = cb->property(kKeptProperty).toBool();
        // An exact, case-sensitive search; -1 means the stored text is not in the list.
        const int at = cb->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (at >= 0) {
            cb->setCurrentIndex(at);
        } else if (cb->isEditable()) {
            cb->setEditText(text);
        } else {
            // A stored tax name outside the list stays choosable, so leaving the
            // cell does not replace it.
            if (kept) cb->setItemText(0, text);
            else cb->insertItem(0, text);
            // Marks item 0 as the kept name, so that another call overwrites it instead of
            // inserting a second one.
            cb->setProperty(kKeptProperty, true);
            cb->setCurrentIndex(0);
        }
        return;
    }
    if (auto* le = qobject_cast<QLineEdit*>(editor)) {
        // The cell shows a formatted amount: "¥1,234,000" is edited as "1234000", a form the
        // validator accepts.
        if (col_types_.value(index.column()) == QLatin1String("amount")) {
            QString s = text;
            s.remove(QChar(0x00A5)).remove(QChar(','));
            le->setText(s.trimmed());
        } else {
            le->setText(text);
        }
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

void JournalInlineDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                         const QModelIndex& index) const {
    QString value;
    if (auto* cb = qobject_cast<QComboBox*>(editor)) {
        value = cb->currentText().trimmed();
        // A fixed choice left as it was is no edit.
        if (!cb->isEditable() && value == index.data(Qt::DisplayRole).toString()) return;
    } else if (auto* le = qobject_cast<QLineEdit*>(editor)) {
        value = le->text().trimmed();
    } else {
        QStyledItemDelegate::setModelData(editor, model, index);
        return;
    }
    // Line edits and editable combo boxes get here even when their text is unchanged; only the
    // fixed tax list is compared above.
    model->setData(index, value, Qt::EditRole);
}

// Serves two kinds of object: the suggestion popups registered in createEditor() and the editors
// themselves.
bool JournalInlineDelegate::eventFilter(QObject* object, QEvent* event) {
    if (object->property(kSuggestionsOf).isValid()) {
        // The list is no editor: only Tab is looked at there.
        if (event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        auto* editor = qobject_cast<QWidget*>(object->property(kSuggestionsOf).value<QObject*>());
        if (editor && (key == Qt::Key_Tab || key == Qt::Key_Backtab)) {
            static_cast<QWidget*>(object)->hide();
            // The value is committed before the editor is closed, because closing releases it.
            emit commitData(editor);
            emit closeEditor(editor, key == Qt::Key_Tab ? QAbstractItemDelegate::EditNextItem
                                                        : QAbstractItemDelegate::EditPreviousItem);
            return true;
        }
        return false;
    }
    auto* cb = qobject_cast<QComboBox*>(object);
    // With no list open, Up and Down leave the editor and move one row. Left to the combo box,
    // they would change its selection instead.
    if (cb && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Alt+Down opens the list, as in every combo box.
        const bool alt = static_cast<QKeyEvent*>(event)->modifiers() & Qt::AltModifier;
        // Either the drop-down or the suggestions may be showing; the arrows then move within that
        // list.
        const bool list_open = (cb->view() && cb->view()->isVisible()) ||
                               (cb->completer() && cb->completer()->popup() && cb->completer()->popup()->isVisible());
        // An editor is a child of the viewport, and the viewport is a child of the view, hence two
        // steps up.
        auto* view = cb->parentWidget() ? qobject_cast<QAbstractItemView*>(cb->parentWidget()->parentWidget()) : nullptr;
        if (!list_open && !alt && view && (key == Qt::Key_Up || key == Qt::Key_Down)) {
            const QModelIndex cur = view->currentIndex();
            emit commitData(cb);  // typed text is kept; a fixed choice is unchanged
            emit closeEditor(cb, QAbstractItemDelegate::NoHint);
            // Up in row 0 gives -1 and Down in the last row gives the row count. In both cases the
            // editor still closes and the current cell stays.
            const int row = cur.row() + (key == Qt::Key_Up ? -1 : 1);
            if (cur.isValid() && row >= 0 && row < view->model()->rowCount(cur.parent()))
                view->setCurrentIndex(cur.sibling(row, cur.column()));
            return true;
        }
    }
    return CellEditDelegate::eventFilter(object, event);
}

// ---------------------------------------------------------------------------

QString hojo_after_account_change(const QString& db_path, const QString& old_account, const QString& new_account,
                                  const QString& hojo) {
    // Applies the same rule as commit_cell() but writes nothing. If the database cannot be read,
    // the sub-account comes back unchanged.
    try {
        Database db = Database::open(db_path, OpenMode::ReadOnly);
        return orvane::SubAccountRule(&db).after_change(old_account, new_account, hojo);
    } catch (const std::exception&) {
        return hojo;
    }
}

// Returns true once the value is stored. An unknown field, an unreadable value, an account the
// master lacks, a missing line or a database error gives false; EditRefused and StaleEdit are
// thrown on to the caller.
bool commit_cell(const QString& db_path, qint64 line_id, const QString& field,
                 const QString& text, const std::optional<CompoundHint>& hint, CommitEffects* effects,
                 const std::optional<qint64>& loaded) {
    const char* column = whitelisted(field);
    if (!column) return false;
    const bool is_date = field == QLatin1String("shi_date");

    QVariant value;
    if (field == QLatin1String("kingaku")) {
        const auto amount = parse_amount(text);
        if (!amount) return false;
        value = *amount;
    } else if (is_date) {
        // An empty result means the text is no date, so a date cell cannot be cleared this way.
        const QString date = orvane::normalize_date(text, QStringLiteral("/"));
        if (date.isEmpty()) return false;
        value = date;
    } else {
        value = text;
    }
    // Taken once, so that the edited line and the lines its date carries along get the same time.
    const QString now = orvane::clock().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString bump = QString::fromLatin1(orvane::change_count::BUMP);

    try {
        Database con = Database::open(db_path, OpenMode::ReadWrite);
        // Only over the line as the view loaded it.
        QList<orvane::change_count::Loaded> as_loaded;
        // Without a loaded count the list stays empty, and screen_write() is given no earlier
        // state to compare the line with.
        if (loaded) as_loaded.append({line_id, *loaded});
        // The lambda returns nothing, so each of its early returns reports failure by leaving this
        // false.
        bool stored = false;
        orvane::change_count::screen_write(
            con, "conv_shiwake", orvane::export_kind::PACKAGE, as_loaded, [&](Database& db) {
            // The side's account and sub-account before the edit.
            const bool kari = field == QLatin1String("kari_kanjo_name");
            const bool account = kari || field == QLatin1String("kasi_kanjo_name");
            // For a field that is not an account this still names a column, but it is used only
            // where account is true.
            const char* hojo_column = kari ? "kari_hojo_name" : "kasi_hojo_name";
            // An account the client's master lacks is never stored.
            if (account && !orvane::account_problem(db, text).isEmpty()) return;
            // Both old values have to be read before the UPDATE below overwrites the account,
            // because the sub-account rule needs them.
            QString old_account, old_hojo;
            if (account) {
                auto st = db.prepare(QStringLiteral("SELECT %1 AS k, %2 AS h FROM conv_shiwake WHERE id = ?")
                                         .arg(QLatin1String(column), QLatin1String(hojo_column)));
                st.bind(1, line_id);
                if (!st.step()) return;  // no such line
                old_account = st.text("k");
                old_hojo = st.text("h");
            }
            // Only the column name and the bump fragment are put into the SQL text; the values are
            // bound.
            const QString sql = QStringLiteral("UPDATE conv_shiwake SET %1 = ?, updated_at = ?, %2 WHERE id = ?")
                                    .arg(QLatin1String(column), bump);
            if (db.execute(sql, {value, now, line_id}) == 0) return;  // no such line
            std::optional<QString> hojo;
            if (account) {
                // The rule decides what becomes of the sub-account. The extra UPDATE leaves out
                // the bump, since the one above already counted this edit of the line.
                hojo = orvane::SubAccountRule(&db).after_change(old_account, text, old_hojo);
                if (*hojo != old_hojo)
                    db.execute(QStringLiteral("UPDATE conv_shiwake SET %1 = ? WHERE id = ?").arg(QLatin1String(hojo_column)),
                               {*hojo, line_id});
            }

            QList<qint64> carried;
            // A rule id of 0 means the line belongs to no compound entry, so its date changes
            // alone.
            if (is_date && hint && hint->compound_rule_id != 0) {
                // The entry's other lines, each counted one change below.
                QString where;
                QVariantList params{hint->compound_rule_id, hint->rawdata_hist_id};
                // A negative rule id groups by rule and import alone. A positive one also needs
                // the source row: for rule 7, import 3, row 12, the lines of row 13 keep their
                // date.
                if (hint->compound_rule_id < 0) {
                    where = QStringLiteral(" WHERE compound_rule_id = ? AND rawdata_hist_id = ?");
                } else {
                    // One compound entry is one source row of the import.
                    where = QStringLiteral(" WHERE compound_rule_id = ? AND rawdata_hist_id = ? AND raw_row_index = ?");
                    // If the hint has no source row, it is read from the edited line. A NULL there
                    // equals nothing in SQL, so no other line is carried.
                    params << (hint->raw_row_index ? QVariant(*hint->raw_row_index)
                                                   : db.scalar(QStringLiteral(
                                                                   "SELECT raw_row_index FROM conv_shiwake WHERE id = ?"),
                                                               {line_id}));
                }
                // Uses the same condition and parameters as the UPDATE below, so the reported ids
                // are the lines it changes. The edited line is left out because it was written
                // above.
                for (const QVariantMap& m :
                     db.query(QStringLiteral("SELECT id FROM conv_shiwake") + where + QStringLiteral(" AND id <> ?"),
                              params + QVariantList{line_id}))
                    carried << m.value("id").toLongLong();
                // The parameters follow the order of the placeholders: date and time, then those
                // of the WHERE clause, then the edited line's id.
                db.execute(QStringLiteral("UPDATE conv_shiwake SET shi_date = ?, updated_at = ?, %1").arg(bump) + where +
                               QStringLiteral(" AND id <> ?"),
                           QVariantList{value, now} + params + QVariantList{line_id});
            }
            stored = true;
            // Filled after all the updates, so the change count is the one a view needs for its
            // next edit. The early returns leave effects untouched, so its contents count only
            // after a result of true.
            if (effects) {
                effects->hojo = hojo;
                effects->change_count = orvane::change_count::current(db, "conv_shiwake", line_id);
                effects->carried = carried;
            }
        });
        return stored;
    } catch (const orvane::EditRefused&) {
        // Rethrown ahead of the general handler, which would reduce the reason to a plain false.
        throw;
    } catch (const orvane::StaleEdit&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

// Adds messages to commit_cell(): an account problem, a refusal and a stale line are explained to
// the user. Other failures come back as false without a message.
bool commit_cell_or_tell(QWidget* parent, const QString& db_path, qint64 line_id, const QString& field,
                         const QString& text, const std::optional<CompoundHint>& hint,
                         const std::function<void()>& refused, CommitEffects* effects,
                         const std::optional<qint64>& loaded) {
    if (field == QLatin1String("kari_kanjo_name") || field == QLatin1String("kasi_kanjo_name")) {
        // commit_cell() reports an account the master lacks as a bare false, so the text of the
        // problem is fetched here beforehand. commit_cell() still repeats the check at the moment
        // of writing.
        QString problem;
        try {
            Database con = Database::open(db_path, OpenMode::ReadOnly);
            problem = orvane::account_problem(con, text);
        } catch (const std::exception&) {
            // commit_cell meets the same fault and refuses
        }
        if (!problem.isEmpty()) {
            // The callback runs before the message, so the caller can react before the user has to
            // answer a dialog.
            if (refused) refused();
            orvane::prompts().warning(parent, orvane::ACCOUNT_PROBLEM_TITLE, problem);
            return false;
        }
    }
    try {
        return commit_cell(db_path, line_id, field, text, hint, effects, loaded);
    } catch (const orvane::EditRefused& e) {
        if (refused) refused();
        orvane::show_refusal(parent, e);
        return false;
    } catch (const orvane::StaleEdit& e) {
        if (refused) refused();
        // Lets the caller tell a line changed elsewhere from other refusals, since both return
        // false.
        if (effects) effects->stale = true;
        orvane::prompts().warning(parent, QString::fromUtf8(orvane::change_count::STALE_TITLE), e.text);
        return false;
    }
}

// Commits and closes the editor open in view and reports its cell, text and outcome. Without a
// visible editor it returns nullopt.
std::optional<EndedEdit> end_open_edit(QAbstractItemView* view) {
    if (!view || !view->model()) return std::nullopt;
    // The editor of the current cell, else one opened on another cell (an
    // editor lies over the cell it edits).
    QModelIndex index = view->currentIndex();
    QWidget* editor = index.isValid() ? view->indexWidget(index) : nullptr;
    if (!editor) {
        for (QWidget* w : view->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (w->isHidden()) continue;  // released, waiting to be deleted
            const QModelIndex at = view->indexAt(w->geometry().center());
            // Asking the view for the widget at that cell confirms that this child is its editor
            // and not something else lying in the viewport.
            if (at.isValid() && view->indexWidget(at) == w) {
                editor = w;
                index = at;
                break;
            }
        }
    }
    if (!editor || editor->isHidden()) return std::nullopt;
    QAbstractItemDelegate* delegate = view->itemDelegateForIndex(index);
    if (!delegate) return std::nullopt;
    EndedEdit out;
    out.row = index.row();
    out.column = view->model()->headerData(index.column(), Qt::Horizontal).toString();
    // The user property is the one Qt marks as a widget's edited value, such as the text of a line
    // edit. It is read before the commit, while the editor still holds what was typed.
    const QMetaProperty user = editor->metaObject()->userProperty();
    if (user.isValid()) out.text = user.read(editor).toString();
    // The commit may redraw the grid: the cell is followed through it.
    const QPersistentModelIndex cell(index);
    // As the editor itself would end it: its value is committed, then it is
    // released without a hint, so no step moves on to another cell.
    emit delegate->commitData(editor);
    emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
    // The model tells through this role whether it turned the value down. If the commit removed
    // the cell, refused stays false.
    out.refused = cell.isValid() && cell.data(EDIT_REFUSED_ROLE).toBool();
    return out;
}

QList<EndedEdit> end_open_edits(QWidget* root, bool say) {
    QList<EndedEdit> out;
    if (!root) return out;
    // findChildren() does not return root itself, so a root that is a view is added separately, in
    // front.
    QList<QAbstractItemView*> views = root->findChildren<QAbstractItemView*>();
    if (auto* self = qobject_cast<QAbstractItemView*>(root)) views.prepend(self);
    for (QAbstractItemView* v : views)
        if (const std::optional<EndedEdit> e = end_open_edit(v)) out << *e;
    // With say false nothing is shown, and the caller finds the refusals in the returned list.
    if (!say) return out;
    QStringList refused;
    // Rows are counted from 0 inside and from 1 in the message, so row 4 is named as 5行目.
    for (const EndedEdit& e : out)
        if (e.refused)
            refused << QStringLiteral("・%1（%2行目）: 「%3」").arg(e.column).arg(e.row + 1).arg(e.text);
    if (!refused.isEmpty())
        orvane::prompts().warning(root, QStringLiteral("入力中のセル"),
                                  QStringLiteral("入力中だったセルの値は読み取れないか受け付けられないため、保存していません:\n") +
                                      refused.join(u'\n'));
    return out;
}

}  // namespace tabrel
