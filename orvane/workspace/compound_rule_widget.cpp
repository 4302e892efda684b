/*
 * Edits compound rules, which expand one statement line into several journal lines, directly in
 * the caller's pattern. The list widget keeps one editor per rule, in the same order as the
 * pattern's rules, and each editor keeps one table row per rule line, again in the same order.
 * Edits are written through a pointer to the rule at once and announced by changed(). Since that
 * pointer goes stale when the rule list grows or shrinks, the list widget rebinds its editors
 * after every add or delete. A quiet flag keeps the table's own updates from being taken for user
 * edits.
 */
#include "orvane/workspace/compound_rule_widget.h"

#include "orvane/theme/theme.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/kamoku_search_widget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace tabrel {

namespace {

// Tax categories a compound line offers.
const QStringList& line_zei_list() {
    static const QStringList l = {QStringLiteral("対象外"), QStringLiteral("課税売上"), QStringLiteral("非課売上"),
                                  QStringLiteral("課税仕入"), QStringLiteral("非課仕入")};
    return l;
}

// Column numbers of the line table. kHeaders and kWidths are indexed by them, so a new column
// needs an entry at the same place in both. Del must stay last before kCols, because the colouring
// loops run up to Del and leave the button column out.
enum Col { KariKanjo, KariHojo, KariZei, KasiKanjo, KasiHojo, KasiZei, Mode, Expr, Tekiyo, Del, kCols };
const char* const kHeaders[kCols] = {"借方科目", "借方補助", "借税", "貸方科目", "貸方補助",
                                     "貸税",     "金額モード", "金額/式", "摘要", ""};
// Pixels, where 0 marks a column that stretches to share the remaining width.
const int kWidths[kCols] = {0, 68, 54, 0, 68, 54, 108, 68, 0, 28};

constexpr int kRowH = 24;
const QColor kText(0x1A, 0x1A, 0x1A);
const QColor kDebitSide(0xF0, 0xFF, 0xF0);
const QColor kCreditSide(0xFF, 0xFA, 0xCD);

// The colour tells which sides have an account: white for both, a green tint for debit only, a
// blue tint for credit only, grey for neither.
QColor row_color(const CompoundLine& l) {
    const bool kari = !l.kari_kanjo.isEmpty(), kasi = !l.kasi_kanjo.isEmpty();
    if (kari && kasi) return QColor(0xFF, 0xFF, 0xFF);
    if (kari) return QColor(0xEE, 0xF5, 0xE8);
    if (kasi) return QColor(0xEA, 0xF0, 0xF8);
    return QColor(0xF4, 0xF4, 0xF4);
}

// A stored name outside the list is shown as an extra first entry, so that
// the next sync writes it back unchanged.
QComboBox* zei_combo(const QString& zei) {
    auto* cb = new QComboBox;
    cb->addItems(line_zei_list());
    const int i = int(line_zei_list().indexOf(zei));
    if (i >= 0) {
        cb->setCurrentIndex(i);
    } else {
        cb->insertItem(0, zei);
        cb->setCurrentIndex(0);
    }
    return cb;
}

}  // namespace

// The rule is held by address, not copied, so it must stay in place while the editor is in use or
// be replaced through rebind().
CompoundRuleWidget::CompoundRuleWidget(CompoundRule& rule, const QString& db_path, QWidget* parent)
    : QGroupBox(parent), rule_(&rule), db_path_(db_path) {
    // Without a database path the name lists stay empty and the tax columns do not follow the
    // accounts, but the fields can still be filled in by hand.
    if (!db_path_.isEmpty()) {
        kamoku_ = KamokuSearchEdit::load_kamoku_names(db_path_);
        hojo_ = KamokuSearchEdit::load_hojo_names(db_path_);
    }
    setObjectName(QStringLiteral("CompoundRuleBox"));
    orvane::theme::apply(this, orvane::theme::Role::CompoundRuleBox);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(8, 8, 8, 8);
    lay->setSpacing(6);

    // Head bar.
    auto* head = new QWidget(this);
    head->setObjectName(QStringLiteral("CompoundRuleHead"));
    head->setAttribute(Qt::WA_StyledBackground, true);
    orvane::theme::apply(head, orvane::theme::Role::CompoundRuleHead);
    auto* h = new QHBoxLayout(head);
    h->setContentsMargins(8, 4, 8, 4);
    h->setSpacing(6);
    enabled_ = new QCheckBox(head);
    enabled_->setToolTip(QStringLiteral("有効"));
    enabled_->setChecked(rule_->enabled);
    h->addWidget(enabled_);
    auto* name = new QLabel(rule_->name, head);
    name->setTextFormat(Qt::PlainText);
    name->setMinimumWidth(90);
    orvane::theme::apply(name, orvane::theme::Role::BoldSmall);
    h->addWidget(name);
    h->addWidget(new QLabel(QStringLiteral("キーワード:"), head));
    keywords_ = new QLineEdit(rule_->keywords.join(QStringLiteral("｜")), head);
    keywords_->setObjectName(QStringLiteral("keywords"));
    keywords_->setPlaceholderText(QStringLiteral("給与｜給料（|区切りOR）"));
    h->addWidget(keywords_, 1);
    h->addWidget(new QLabel(QStringLiteral("仕訳日付:"), head));
    date_mode_ = new QComboBox(head);
    date_mode_->setObjectName(QStringLiteral("date_mode"));
    date_mode_->setFixedWidth(130);
    date_mode_->addItem(QStringLiteral("行から自動取得"), QStringLiteral("from_row"));
    date_mode_->addItem(QStringLiteral("固定日付"), QStringLiteral("fixed"));
    // The mode is stored as the item's key, not its label, and any value other than from_row is
    // shown as the fixed date.
    date_mode_->setCurrentIndex(rule_->date_mode == QLatin1String("from_row") ? 0 : 1);
    h->addWidget(date_mode_);
    date_value_ = new QLineEdit(rule_->date_value, head);
    date_value_->setObjectName(QStringLiteral("date_value"));
    date_value_->setFixedWidth(100);
    date_value_->setPlaceholderText(QStringLiteral("YYYY/MM/DD"));
    date_value_->setEnabled(rule_->date_mode == QLatin1String("fixed"));
    h->addWidget(date_value_);
    auto* del = new QPushButton(QStringLiteral("✕ 削除"), head);
    orvane::theme::apply(del, orvane::theme::Role::CompoundRuleDelete);
    h->addWidget(del);
    lay->addWidget(head);

    // The connections come after the fields have received their first values, so filling the
    // editor does not write to the rule or report a change.
    connect(enabled_, &QCheckBox::toggled, this, [this](bool on) {
        rule_->enabled = on;
        emit changed();
    });
    connect(keywords_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Only the full-width bar separates; an ASCII "|" is part of a keyword.
        QStringList kws;
        // Blank parts are dropped and the rest trimmed: "給与｜ 給料｜" gives the two keywords 給与 and
        // 給料. Clearing the field leaves an empty list.
        for (const QString& k : text.split(QStringLiteral("｜")))
            if (!k.trimmed().isEmpty()) kws << k.trimmed();
        rule_->keywords = kws;
        emit changed();
    });
    connect(date_mode_, &QComboBox::currentIndexChanged, this, [this] {
        rule_->date_mode = date_mode_->currentData().toString();
        date_value_->setEnabled(rule_->date_mode == QLatin1String("fixed"));
        emit changed();
    });
    connect(date_value_, &QLineEdit::textChanged, this, [this](const QString& text) {
        rule_->date_value = text;
        emit changed();
    });
    connect(del, &QPushButton::clicked, this, [this] { emit delete_requested(this); });

    // Line table.
    table_ = new CellWidgetGrid(0, kCols, this);
    QStringList headers;
    for (const char* t : kHeaders) headers << QString::fromUtf8(t);
    table_->setHorizontalHeaderLabels(headers);
    table_->verticalHeader()->setVisible(false);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(kRowH);
    table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    orvane::theme::apply(table_, orvane::theme::Role::CompoundRuleTable);
    QHeaderView* hh = table_->horizontalHeader();
    hh->setFixedHeight(kRowH);
    hh->setMinimumSectionSize(20);
    // Choice columns grow past their usual width when the font needs it, so
    // no choice is shown cut off; the stretching columns give the room.
    auto choice_width = [](const QStringList& items) {
        // A throwaway combo that is never shown, measured with the same theme role as the real
        // ones. It has to be polished before its font is read, or the width would be taken before
        // the style applies.
        QComboBox probe;
        orvane::theme::apply(&probe, orvane::theme::Role::CompactCombo);
        probe.setSizeAdjustPolicy(QComboBox::AdjustToContents);
        probe.addItems(items);
        probe.ensurePolished();
        int text = 0;
        for (const QString& t : items) text = std::max(text, probe.fontMetrics().horizontalAdvance(t));
        // Frame, padding and the drop-down arrow of the dense style sheet.
        return std::max(probe.sizeHint().width(), text + 34);
    };
    QStringList modes;
    for (const AmountMode& m : AMOUNT_MODE) modes << QString::fromUtf8(m.label);
    const int zei_w = choice_width(line_zei_list()), mode_w = choice_width(modes);
    for (int c = 0; c < kCols; ++c) {
        if (kWidths[c] > 0) {
            hh->setSectionResizeMode(c, QHeaderView::Fixed);
            int w = kWidths[c];
            // The table width is only a minimum here: with 54 in kWidths and a measured 80, the
            // column gets 80.
            if (c == KariZei || c == KasiZei) w = std::max(w, zei_w);
            if (c == Mode) w = std::max(w, mode_w);
            hh->resizeSection(c, w);
        } else {
            hh->setSectionResizeMode(c, QHeaderView::Stretch);
        }
    }
    // Only the two text columns are edited as table items; the others hold widgets with their own
    // connections. Colouring a cell also raises itemChanged, which is why quiet_ is tested.
    connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* it) {
        if (!quiet_ && (it->column() == Expr || it->column() == Tekiyo)) _sync_row(it->row());
    });
    for (int i = 0; i < rule_->lines.size(); ++i) {
        table_->insertRow(i);
        _build_row(i);
    }
    // The scroll bars are off, so the height must follow the row count or lower rows would be out
    // of reach.
    _fit_height();
    lay->addWidget(table_);

    // Line buttons.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    auto* add = new QPushButton(QStringLiteral("＋ 行を追加"), this);
    auto* add_kari = new QPushButton(QStringLiteral("＋ 借方：相手方合計行"), this);
    add_kari->setToolTip(QStringLiteral("借方科目を設定し、金額を貸方行の合計にする行を追加します"));
    auto* add_kasi = new QPushButton(QStringLiteral("＋ 貸方：相手方合計行"), this);
    add_kasi->setToolTip(QStringLiteral("貸方科目を設定し、金額を借方行の合計にする行を追加します"));
    for (QPushButton* b : {add, add_kari, add_kasi}) {
        orvane::theme::apply(b, orvane::theme::Role::CompoundRuleButton);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    lay->addLayout(buttons);
    connect(add, &QPushButton::clicked, this, [this] { _add_line(CompoundLine{}); });
    // A line whose amount is the sum of the opposite side. Both counterpart buttons add the same
    // data and differ only in the colour that hints which side to fill; the account the user
    // enters decides the real side.
    auto counterpart = [] {
        CompoundLine l;
        l.amount_mode = QStringLiteral("counterpart_sum");
        return l;
    };
    connect(add_kari, &QPushButton::clicked, this, [this, counterpart] { _add_line(counterpart(), kDebitSide); });
    connect(add_kasi, &QPushButton::clicked, this, [this, counterpart] { _add_line(counterpart(), kCreditSide); });
}

// Finds a cell widget's current row by identity. Handlers use this because a row number saved at
// build time would be wrong once an earlier row is deleted. Gives -1 when the widget is not in
// that column, which _sync_row and _delete_row ignore.
int CompoundRuleWidget::_row_of(const QWidget* w, int col) const {
    for (int r = 0; r < table_->rowCount(); ++r)
        if (table_->cellWidget(r, col) == w) return r;
    return -1;
}

// Fills an already inserted table row from the rule line with the same index, so both must exist
// beforehand.
void CompoundRuleWidget::_build_row(int row) {
    // Setting items raises itemChanged. A sync halfway through would read missing cells as empty
    // text and overwrite the rule line being shown.
    quiet_ = true;
    const CompoundLine& l = rule_->lines[row];
    auto entry = [&](int col, const QString& text, const QStringList& items, const QString& placeholder) {
        auto* e = new KamokuSearchEdit(items, placeholder);
        e->setText(text);
        table_->setCellWidget(row, col, e);
        // The row the entry stands in now, not where it was built.
        connect(e, &KamokuSearchEdit::textChanged, this, [this, e, col] { _sync_row(_row_of(e, col)); });
    };
    entry(KariKanjo, l.kari_kanjo, kamoku_, QStringLiteral("借方科目"));
    entry(KariHojo, l.kari_hojo, hojo_, QStringLiteral("補助"));
    entry(KasiKanjo, l.kasi_kanjo, kamoku_, QStringLiteral("貸方科目"));
    entry(KasiHojo, l.kasi_hojo, hojo_, QStringLiteral("補助"));
    auto combo = [&](int col, QComboBox* cb) {
        orvane::theme::apply(cb, orvane::theme::Role::CompactCombo);
        table_->setCellWidget(row, col, cb);
        connect(cb, &QComboBox::currentIndexChanged, this, [this, cb, col] { _sync_row(_row_of(cb, col)); });
    };
    combo(KariZei, zei_combo(l.kari_zei));
    combo(KasiZei, zei_combo(l.kasi_zei));
    // Each side's tax follows the account chosen there.
    if (!db_path_.isEmpty())
        for (const auto [k, z] : {std::pair{KariKanjo, KariZei}, std::pair{KasiKanjo, KasiZei}})
            follow_account_tax(db_path_, static_cast<KamokuSearchEdit*>(table_->cellWidget(row, k)),
                               static_cast<QComboBox*>(table_->cellWidget(row, z)), false);
    auto* mode = new QComboBox;
    for (const AmountMode& m : AMOUNT_MODE) mode->addItem(QString::fromUtf8(m.label), QString::fromUtf8(m.key));
    // findData gives -1 for an unknown key, and the maximum turns that into the first mode.
    mode->setCurrentIndex(std::max(0, mode->findData(l.amount_mode)));
    combo(Mode, mode);

    // Cells under the editors only carry a colour; they are never edited.
    for (int c = 0; c < kCols; ++c) {
        auto* it = new QTableWidgetItem(c == Expr ? l.amount_expr : c == Tekiyo ? l.tekiyo : QString());
        if (c != Expr && c != Tekiyo) it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        table_->setItem(row, c, it);
    }
    auto* del = new QPushButton(QStringLiteral("×"));
    orvane::theme::apply(del, orvane::theme::Role::RemoveCross);
    del->setCursor(Qt::PointingHandCursor);
    // Tab goes over it: a space typed there would delete the line.
    del->setFocusPolicy(Qt::NoFocus);
    table_->setCellWidget(row, Del, del);
    connect(del, &QPushButton::clicked, this, [this, del] { _delete_row(_row_of(del, Del)); });
    quiet_ = false;
    // Called after quiet_ is cleared, because _color_row sets and clears the flag itself.
    _color_row(row);
}

// Repaints a row from its rule line. Normally only the expression and description cells take the
// colour, but a counterpart_sum line is coloured across all columns before Del. The flag ends up
// false rather than restored, so do not call this inside a section that still needs quiet_.
void CompoundRuleWidget::_color_row(int row) {
    if (row < 0 || row >= rule_->lines.size()) return;
    const CompoundLine& l = rule_->lines[row];
    const QColor bg = row_color(l);
    const bool whole = l.amount_mode == QLatin1String("counterpart_sum");
    // setBackground raises itemChanged, and without the flag that would lead back into _sync_row,
    // which calls this method again.
    quiet_ = true;
    for (int c = 0; c < Del; ++c) {
        if (!whole && c != Expr && c != Tekiyo) continue;
        if (QTableWidgetItem* it = table_->item(row, c)) {
            it->setBackground(bg);
            it->setForeground(kText);
        }
    }
    quiet_ = false;
}

// Copies the whole row into its rule line, whichever cell changed, so one method serves every
// editor. It then recolours the row, since a new account or mode can change the colour, and
// reports the change. Calls made during building or for a row that no longer exists do nothing.
void CompoundRuleWidget::_sync_row(int row) {
    if (quiet_ || row < 0 || row >= rule_->lines.size() || row >= table_->rowCount()) return;
    CompoundLine& l = rule_->lines[row];
    auto entry = [&](int c) {
        auto* e = qobject_cast<KamokuSearchEdit*>(table_->cellWidget(row, c));
        return e ? e->text() : QString();
    };
    auto combo = [&](int c) { return qobject_cast<QComboBox*>(table_->cellWidget(row, c)); };
    auto cell = [&](int c) {
        QTableWidgetItem* it = table_->item(row, c);
        return it ? it->text() : QString();
    };
    l.kari_kanjo = entry(KariKanjo);
    l.kari_hojo = entry(KariHojo);
    l.kasi_kanjo = entry(KasiKanjo);
    l.kasi_hojo = entry(KasiHojo);
    l.amount_expr = cell(Expr);
    l.tekiyo = cell(Tekiyo);
    // The tax category is stored as the text shown, the amount mode as the key behind its label. A
    // missing combo leaves the stored value alone.
    if (QComboBox* cb = combo(KariZei)) l.kari_zei = cb->currentText();
    if (QComboBox* cb = combo(KasiZei)) l.kasi_zei = cb->currentText();
    if (QComboBox* cb = combo(Mode)) l.amount_mode = cb->currentData().toString();
    _color_row(row);
    emit changed();
}

void CompoundRuleWidget::_add_line(const CompoundLine& line, const QColor& side_color) {
    // The line is appended first because _build_row reads it by row number. With two lines present
    // the new one gets index 2, matching the table's row count before the insert.
    rule_->lines.append(line);
    const int row = table_->rowCount();
    table_->insertRow(row);
    _build_row(row);
    // Painted after _build_row, which has already given the empty line its grey. The hint lasts
    // until the row is next synced, when the colour follows the accounts entered.
    if (side_color.isValid()) {
        quiet_ = true;
        for (int c = 0; c < Del; ++c)
            if (QTableWidgetItem* it = table_->item(row, c)) it->setBackground(side_color);
        quiet_ = false;
    }
    _fit_height();
    emit changed();
}

void CompoundRuleWidget::_delete_row(int row) {
    if (row < 0 || row >= rule_->lines.size() || row >= table_->rowCount()) return;
    // Line and table row go together at the same index. Removing just one would make every later
    // row edit the wrong line.
    rule_->lines.removeAt(row);
    table_->removeRow(row);
    _fit_height();
    emit changed();
}

void CompoundRuleWidget::_fit_height() {
    // Three rows give 24 * 3 + 26 = 98 pixels. An empty table keeps the height of one row, 50. The
    // 26 includes the 24-pixel header.
    table_->setFixedHeight(kRowH * std::max(table_->rowCount(), 1) + 26);
}

// ---------------------------------------------------------------------------

CompoundRuleListWidget::CompoundRuleListWidget(const QString& db_path, QWidget* parent)
    : QScrollArea(parent), db_path_(db_path) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    auto* inner = new QWidget;
    inner->setObjectName(QStringLiteral("CompoundRuleColumn"));
    orvane::theme::apply(inner, orvane::theme::Role::WhitePanel);
    column_ = new QVBoxLayout(inner);
    column_->setContentsMargins(12, 10, 12, 10);
    column_->setSpacing(8);
    auto* intro = new QLabel(QStringLiteral("摘要にキーワードが含まれる場合、1明細を複数行の仕訳に自動展開します。"), inner);
    intro->setWordWrap(true);
    orvane::theme::apply(intro, orvane::theme::Role::SmallHint);
    column_->addWidget(intro);
    add_ = new QPushButton(QStringLiteral("+ 複合仕訳ルールを追加"), inner);
    orvane::theme::apply(add_, orvane::theme::Role::AddCompoundRule);
    column_->addWidget(add_);
    // The stretch stays last and takes the spare height, so editors inserted before the add button
    // stay packed at the top.
    column_->addStretch(1);
    setWidget(inner);
    connect(add_, &QPushButton::clicked, this, &CompoundRuleListWidget::_on_add);
}

// Replaces all editors with those of another pattern. The pattern is not copied, so it must
// outlive its use here; null leaves the list empty and makes adding and deleting do nothing.
void CompoundRuleListWidget::set_pattern(ImportPattern* pattern) {
    // Later, not now: the host may load another pattern from inside an
    // editor's own signal.
    for (CompoundRuleWidget* w : widgets_) {
        // Deletion waits for the event loop, so until then the old editor is cut off from this
        // list and hidden. Otherwise its signals could still be reported as changes to the new
        // pattern.
        w->disconnect(this);
        w->hide();
        w->deleteLater();
    }
    widgets_.clear();
    pattern_ = pattern;
    if (!pattern_) return;
    // Taken by reference because the editor keeps the rule's address; a copy would lose every
    // edit.
    for (CompoundRule& r : pattern_->compound_rules) {
        CompoundRuleWidget* w = _make_widget(r);
        // Looking up the button's position each time puts the editor just above it, after those
        // already added, which keeps the order of the rules.
        column_->insertWidget(column_->indexOf(add_), w);
        widgets_ << w;
    }
}

CompoundRuleWidget* CompoundRuleListWidget::_make_widget(CompoundRule& rule) {
    auto* w = new CompoundRuleWidget(rule, db_path_, widget());
    connect(w, &CompoundRuleWidget::changed, this, &CompoundRuleListWidget::changed);
    connect(w, &CompoundRuleWidget::delete_requested, this, &CompoundRuleListWidget::_on_delete);
    return w;
}

// Points each editor at the rule with its own index, so widgets_ and the pattern's rules must
// already be in matching order. The loop stops at the shorter list.
void CompoundRuleListWidget::_rebind() {
    // Appending or removing may move the rules in memory.
    for (int i = 0; i < widgets_.size() && i < pattern_->compound_rules.size(); ++i)
        widgets_[i]->rebind(pattern_->compound_rules[i]);
}

void CompoundRuleListWidget::_on_add() {
    if (!pattern_) return;
    CompoundRule r;
    // Numbered from the count before the append, so a pattern with two rules gets ルール3.
    r.name = QStringLiteral("ルール%1").arg(pattern_->compound_rules.size() + 1);
    pattern_->compound_rules.append(r);
    // The existing editors are rebound before the new one is made, as the append may have left
    // their pointers stale. The new editor takes the address of the stored rule, not of the local
    // r.
    _rebind();
    CompoundRuleWidget* w = _make_widget(pattern_->compound_rules.last());
    column_->insertWidget(column_->indexOf(add_), w);
    widgets_ << w;
    emit changed();
}

// Removes the rule and its editor at the same index, then rebinds the rest. If the second of three
// goes, the third editor moves to index 1 and must point at the rule now stored there. A widget
// that is not in the list is ignored.
void CompoundRuleListWidget::_on_delete(CompoundRuleWidget* w) {
    const int i = int(widgets_.indexOf(w));
    if (!pattern_ || i < 0) return;
    // The rule leaves the pattern with its editor, so the next save drops it.
    if (i < pattern_->compound_rules.size()) pattern_->compound_rules.removeAt(i);
    widgets_.removeAt(i);
    w->disconnect(this);
    w->hide();
    // The request comes from a click inside this very editor, so deleting it at once would destroy
    // it while its own signal is still running.
    w->deleteLater();
    _rebind();
    emit changed();
}

}  // namespace tabrel
