/*
 * Lists a client's import patterns on the left, filtered by tab, and shows the chosen one as a
 * card on the right. reload reads them into patterns_, _refresh_list fills the list for the
 * current tab, and a change of row makes _show_detail build a new card. List items hold an index
 * into patterns_, so the list must be rebuilt whenever patterns_ changes; reload does both.
 * Adding, editing and deleting end in reload, which selects the first row again.
 */
#include "orvane/tool/pattern_view.h"

#include "orvane/platform/prompts.h"
#include "orvane/theme/theme.h"
#include "orvane/workspace/excel_import_pattern_dialog.h"
#include "orvane/workspace/view_util.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTabBar>
#include <QVBoxLayout>
#include <memory>

namespace tabrel {

namespace {

struct RoleLook {
    const char* role;
    const char* label;
    const char* color;
};
// Roles as the detail card names them; any other role shows its own key.
constexpr RoleLook _FIELD_LOOK[] = {
    {"date", "日付", "#FFD6D6"},       {"nyukin", "入金", "#D6F0D6"},
    {"syukin", "出金", "#FFE8CC"},     {"kingaku", "入出金（1列）", "#CCE4FF"},
    {"tekiyo", "摘要", "#E8D6FF"},     {"tekiyo2", "摘要2", "#D6E8FF"},
    {"kasi_kingaku", "貸方金額（別列）", "#FFE8CC"}, {"zandaka", "残高", "#E4E4E4"},
    {"biko", "備考", "#FFF9CC"},
};

QString _FIELD_LABEL(const QString& role) {
    for (const RoleLook& r : _FIELD_LOOK)
        if (role == QLatin1String(r.role)) return QString::fromUtf8(r.label);
    return role;
}

// A role without an entry gets a light grey that no listed role uses.
QString _FIELD_COLOR(const QString& role) {
    for (const RoleLook& r : _FIELD_LOOK)
        if (role == QLatin1String(r.role)) return QString::fromLatin1(r.color);
    return QStringLiteral("#E8E8E8");
}

// The last line also catches empty and unknown modes. dup_mode_label differs: it passes an unknown
// mode through as it is.
QString kasi_mode_label(const QString& mode) {
    if (mode == u"sum") return QStringLiteral("借方の合計金額");
    if (mode == u"col") return QStringLiteral("別の列から取得");
    return QStringLiteral("借方と同じ金額");
}

QString dup_mode_label(const QString& mode) {
    if (mode == u"date_amt_tekiyo") return QStringLiteral("日付＋金額＋摘要");
    if (mode == u"sha256") return QStringLiteral("SHA256ハッシュ");
    if (mode == u"none") return QStringLiteral("チェックしない");
    return mode;
}

bool is_compound_type(const QString& t) { return t == u"compound" || t == u"aggregate_compound"; }

// QLabel guesses the text format by default, so a pattern name with tags in it would be drawn as
// rich text; PlainText shows it as typed.
QLabel* plain(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

QLabel* plain(const QString& text, QWidget* parent, orvane::theme::Role role) {
    auto* l = plain(text, parent);
    orvane::theme::apply(l, role);
    return l;
}

QGroupBox* group(const QString& title, QWidget* parent) {
    auto* g = new QGroupBox(title, parent);
    orvane::theme::apply(g, orvane::theme::Role::PatternGroup);
    return g;
}

}  // namespace

// The tab bar is connected after its tabs are added, since the first one emits currentChanged and
// _refresh_list needs list_ and count_. reload comes last, when detail_area_ is there to take the
// first card.
_PatternView::_PatternView(const QString& db_path, QWidget* parent) : QWidget(parent), db_path_(db_path) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("PatternViewBar"));
    bar->setFixedHeight(38);
    bar->setAttribute(Qt::WA_StyledBackground, true);
    orvane::theme::apply(bar, orvane::theme::Role::ToolStrip);
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(8, 5, 8, 5);
    h->setSpacing(6);
    auto button = [&](const QString& text) {
        auto* b = new QPushButton(text, bar);
        b->setFixedHeight(28);
        orvane::theme::apply(b, orvane::theme::Role::PatternBarButton);
        return b;
    };
    auto* add = button(QStringLiteral("＋ 新規パターン"));
    auto* edit = button(QStringLiteral("✎ 編集"));
    auto* del = button(QStringLiteral("削除"));
    auto* refresh = button(QStringLiteral("更新"));
    h->addWidget(add);
    h->addWidget(edit);
    h->addWidget(del);
    h->addStretch(1);
    h->addWidget(refresh);
    connect(add, &QPushButton::clicked, this, &_PatternView::_on_new);
    connect(edit, &QPushButton::clicked, this, &_PatternView::_on_edit);
    connect(del, &QPushButton::clicked, this, &_PatternView::_on_delete);
    connect(refresh, &QPushButton::clicked, this, &_PatternView::reload);
    lay->addWidget(bar);

    auto* split = new QSplitter(Qt::Horizontal, this);
    auto* left = new QWidget(split);
    left->setFixedWidth(230);
    auto* lv = new QVBoxLayout(left);
    lv->setContentsMargins(0, 0, 0, 0);
    lv->setSpacing(0);
    tabs_ = new QTabBar(left);
    tabs_->setExpanding(true);
    tabs_->setDrawBase(false);
    orvane::theme::apply(tabs_, orvane::theme::Role::PatternTabs);
    for (const char* t : {"全て", "★ 銀行", "単一仕訳", "複合仕訳"}) tabs_->addTab(QString::fromUtf8(t));
    lv->addWidget(tabs_);
    list_ = new QListWidget(left);
    orvane::theme::apply(list_, orvane::theme::Role::PatternList);
    lv->addWidget(list_, 1);
    count_ = new QLabel(QStringLiteral("  0 件"), left);
    count_->setFixedHeight(20);
    orvane::theme::apply(count_, orvane::theme::Role::MutedNote);
    lv->addWidget(count_);
    connect(tabs_, &QTabBar::currentChanged, this, &_PatternView::_refresh_list);
    // Goes through _current because the row number counts only the rows of this tab and is no
    // index into patterns_.
    connect(list_, &QListWidget::currentRowChanged, this, [this] { _show_detail(_current()); });
    connect(list_, &QListWidget::itemDoubleClicked, this, &_PatternView::_on_edit);

    detail_area_ = new QScrollArea(split);
    detail_area_->setWidgetResizable(true);
    detail_area_->setFrameShape(QFrame::NoFrame);
    split->addWidget(left);
    split->addWidget(detail_area_);
    split->setStretchFactor(1, 1);
    split->setSizes({220, 800});
    lay->addWidget(split, 1);

    reload();
}

// Each _show_detail replaces this card, so a caller must not keep the pointer across a change of
// selection.
QWidget* _PatternView::detail() const { return detail_area_->widget(); }

// A new path needs no more than this, because each load and delete makes a PatternRepository from
// db_path_ and the dialogs receive it when they open.
void _PatternView::set_db(const QString& db_path) {
    db_path_ = db_path;
    reload();
}

// A load that throws shows as an empty list, without a message. Pointers obtained from _current do
// not survive this call.
void _PatternView::reload() {
    try {
        patterns_ = PatternRepository(db_path_).load_all();
    } catch (...) {
        patterns_.clear();
    }
    _refresh_list();
}

namespace {

// The kinds a pattern is stored with, in the words the wizard offers them.
QString pat_type_word(const QString& type) {
    // card and credit read the same; an empty or unknown type reads その他.
    if (type == u"bank") return QStringLiteral("銀行口座");
    if (type == u"card" || type == u"credit") return QStringLiteral("クレジットカード");
    return QStringLiteral("その他");
}

QString shiwake_type_word(const QString& type) {
    if (type == u"compound") return QStringLiteral("複合仕訳");
    if (type == u"aggregate_compound") return QStringLiteral("集計複合仕訳");
    return QStringLiteral("単一仕訳");
}

}  // namespace

// Case numbers follow the order of the tabs in the constructor. A compound bank pattern appears
// under both ★ 銀行 and 複合仕訳, while a single-entry bank pattern appears under ★ 銀行 but not under
// 単一仕訳.
bool _PatternView::_in_tab(const ImportPattern& p, int tab) const {
    switch (tab) {
    case 1: return p.pat_type == u"bank";
    case 2: return p.pat_type != u"bank" && p.shiwake_type == u"single";
    case 3: return is_compound_type(p.shiwake_type);
    default: return true;
    }
}

void _PatternView::_refresh_list() {
    const int tab = std::max(0, tabs_->currentIndex());
    int shown = 0;
    {
        // Clearing a list that has a current row emits currentRowChanged, which would build a card
        // while the list is half filled. The block ends with this scope, so setCurrentRow below is
        // heard again.
        const QSignalBlocker block(list_);
        list_->clear();
        for (int i = 0; i < patterns_.size(); ++i) {
            const ImportPattern& p = patterns_[i];
            if (!_in_tab(p, tab)) continue;
            auto* item = new QListWidgetItem(p.name, list_);
            // Rows and indexes part once a tab filters: if patterns 1 and 4 match, rows 0 and 1
            // hold 1 and 4.
            item->setData(Qt::UserRole, i);
            // Tested first, so a compound bank pattern takes the bank colour.
            if (p.pat_type == u"bank") item->setForeground(QColor(0x0A, 0x6A, 0x4A));
            else if (is_compound_type(p.shiwake_type)) item->setForeground(QColor(0x5A, 0x2A, 0x6A));
            item->setToolTip(QStringLiteral("タイプ: %1 / %2").arg(pat_type_word(p.pat_type), shiwake_type_word(p.shiwake_type)));
            ++shown;
        }
    }
    // With 12 patterns, 3 of them in the tab, this reads 3 / 12 件; under 全て the two numbers would
    // be equal, so one is enough.
    count_->setText(tab == 0 ? QStringLiteral("  %1 件").arg(shown)
                             : QStringLiteral("  %1 / %2 件").arg(shown).arg(patterns_.size()));
    if (shown > 0) list_->setCurrentRow(0);  // shows its detail
    else _show_detail(nullptr);
}

// Points into patterns_, so the result is good only until reload replaces that list; callers that
// open a dialog first copy what they need afterwards. Null means that no row is selected or the
// index is out of range.
const ImportPattern* _PatternView::_current() const {
    const QListWidgetItem* item = list_->currentItem();
    if (!item) return nullptr;
    const int i = item->data(Qt::UserRole).toInt();
    return i >= 0 && i < patterns_.size() ? &patterns_[i] : nullptr;
}

// Builds a new card and hands it to the scroll area, which then owns it. The pattern is read only
// during the call: labels copy their text, and the edit button finds its pattern through _current
// when clicked. Null gives a card with just a hint.
void _PatternView::_show_detail(const ImportPattern* p) {
    // The old card goes later: its edit button may be the one being clicked.
    if (QWidget* old = detail_area_->takeWidget()) old->deleteLater();
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("PatternDetail"));
    orvane::theme::apply(card, orvane::theme::Role::PalePanel);
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(16, 12, 16, 12);
    v->setSpacing(10);
    if (!p) {
        v->addStretch(1);
        auto* hint = plain(QStringLiteral("← パターンを選択してください"), card, orvane::theme::Role::PatternHint);
        hint->setAlignment(Qt::AlignCenter);
        v->addWidget(hint);
        v->addStretch(2);
        detail_area_->setWidget(card);
        return;
    }

    // Title strip with the journal-type badge.
    auto* strip = new QHBoxLayout;
    strip->setSpacing(10);
    strip->addWidget(plain(p->name, card, orvane::theme::Role::PatternName));
    const bool compound = p->shiwake_type == u"compound";
    auto* badge = plain(compound ? QStringLiteral("複合仕訳") : QStringLiteral("単一仕訳"), card);
    orvane::theme::apply(badge, orvane::theme::Role::PatternBadge,
                         {compound ? QStringLiteral("#E8D6FF") : QStringLiteral("#D6F0D6")});
    badge->setObjectName(QStringLiteral("badge"));
    strip->addWidget(badge);
    strip->addStretch(1);
    v->addLayout(strip);

    // Column roles.
    if (!p->col_map.isEmpty()) {
        auto* g = group(QStringLiteral("列マッピング"), card);
        auto* rows = new QVBoxLayout(g);
        rows->setSpacing(6);
        QHBoxLayout* row = nullptr;
        int n = 0;
        for (auto it = p->col_map.cbegin(); it != p->col_map.cend(); ++it, ++n) {
            // A row holds 8 chips. With 10 columns, the ninth (n = 8) closes the first row with a
            // stretch and opens a second, which the stretch after the loop closes. The map is not
            // empty here and n starts at 0, so row is set by then.
            if (n % 8 == 0) {
                if (row) row->addStretch(1);
                row = new QHBoxLayout;
                row->setSpacing(6);
                rows->addLayout(row);
            }
            auto* chip = plain(_cl(it.key()) + QStringLiteral("列\n") + _FIELD_LABEL(it.value()), g);
            orvane::theme::apply(chip, orvane::theme::Role::PatternFieldChip, {_FIELD_COLOR(it.value())});
            chip->setObjectName(QStringLiteral("chip"));
            chip->setAlignment(Qt::AlignCenter);
            row->addWidget(chip);
        }
        row->addStretch(1);
        v->addWidget(g);
    } else {
        v->addWidget(plain(QStringLiteral("列マッピング未設定"), card, orvane::theme::Role::PatternEmpty));
    }

    // Draws a titled table of captions and values. The flag beside each value picks its colour:
    // true gives grey, false near black.
    auto rows_group = [&](const QString& title, const QList<QPair<QString, QPair<QString, bool>>>& rows) {
        auto* g = group(title, card);
        auto* grid = new QGridLayout(g);
        grid->setHorizontalSpacing(12);
        grid->setVerticalSpacing(4);
        for (int r = 0; r < rows.size(); ++r) {
            grid->addWidget(plain(rows[r].first, g, orvane::theme::Role::BoldSmall), r, 0);
            auto* value = plain(rows[r].second.first, g);
            orvane::theme::apply(value, orvane::theme::Role::PatternValue,
                                 {rows[r].second.second ? QStringLiteral("#999") : QStringLiteral("#222")});
            grid->addWidget(value, r, 1);
        }
        grid->setColumnStretch(1, 1);
        v->addWidget(g);
    };

    // Default accounts; an empty one reads （指定なし） in grey.
    auto account = [](const QString& kanjo, const QString& hojo) {
        QString text = kanjo.isEmpty() ? QStringLiteral("（指定なし）") : kanjo;
        if (!hojo.isEmpty()) text += QStringLiteral("　/ ") + hojo;
        return qMakePair(text, kanjo.isEmpty());
    };
    // A direction counts as set when either side names an account; the empty side then reads
    // （指定なし）. A sub-account alone does not count, and with neither direction set the group is left
    // out.
    const bool nyukin = !p->nyukin_kari_kanjo.isEmpty() || !p->nyukin_kasi_kanjo.isEmpty();
    const bool syukin = !p->syukin_kari_kanjo.isEmpty() || !p->syukin_kasi_kanjo.isEmpty();
    if (nyukin || syukin) {
        QList<QPair<QString, QPair<QString, bool>>> rows;
        if (nyukin) {
            rows << qMakePair(QStringLiteral("入金　借方:"), account(p->nyukin_kari_kanjo, p->nyukin_kari_hojo));
            rows << qMakePair(QStringLiteral("入金　貸方:"), account(p->nyukin_kasi_kanjo, p->nyukin_kasi_hojo));
        }
        if (syukin) {
            rows << qMakePair(QStringLiteral("出金　借方:"), account(p->syukin_kari_kanjo, p->syukin_kari_hojo));
            rows << qMakePair(QStringLiteral("出金　貸方:"), account(p->syukin_kasi_kanjo, p->syukin_kasi_hojo));
        }
        rows_group(QStringLiteral("勘定科目設定"), rows);
    }
    if (compound)
        rows_group(QStringLiteral("複合仕訳設定"),
                   {qMakePair(QStringLiteral("貸方金額:"), qMakePair(kasi_mode_label(p->compound_kasi_mode), false))});
    rows_group(QStringLiteral("取込オプション"),
               {qMakePair(QStringLiteral("ヘッダ行数:"), qMakePair(QString::number(p->header_rows), false)),
                qMakePair(QStringLiteral("重複チェック:"), qMakePair(dup_mode_label(p->dup_check_mode), false))});

    auto* edit_row = new QHBoxLayout;
    auto* edit = new QPushButton(QStringLiteral("✎ このパターンを編集"), card);
    orvane::theme::apply(edit, orvane::theme::Role::AccentButton);
    connect(edit, &QPushButton::clicked, this, &_PatternView::_on_edit);
    edit_row->addWidget(edit);
    edit_row->addStretch(1);
    v->addLayout(edit_row);
    v->addStretch(1);
    detail_area_->setWidget(card);
}

// Serves the toolbar, the double click and the card's button. It edits a copy because
// pattern_saved can arrive while the dialog is open, and reload then replaces the list that cur
// points into. With no row selected, the editor gets an empty optional.
void _PatternView::_on_edit() {
    std::optional<ImportPattern> p;
    if (const ImportPattern* cur = _current()) p = *cur;
    try {
        SetteiListEditorDialog dlg(db_path_, p, this);
        connect(&dlg, &SetteiListEditorDialog::pattern_saved, this, &_PatternView::reload);
        dlg.exec();
    } catch (const std::exception& e) {
        orvane::prompts().warning(this, QStringLiteral("エラー"), failure_text(e));
    }
}

void _PatternView::_on_new() {
    try {
        // The dialog is freed here although it is given this view as parent: a deleted child
        // leaves its parent's list, so it is not freed twice. A null result ends without a
        // message.
        std::unique_ptr<SetteiListEditorDialog> dlg(new_pattern_with_type(db_path_, this));
        if (!dlg) return;
        connect(dlg.get(), &SetteiListEditorDialog::pattern_saved, this, &_PatternView::reload);
        dlg->exec();
    } catch (const std::exception& e) {
        orvane::prompts().warning(this, QStringLiteral("エラー"), failure_text(e));
    }
}

void _PatternView::_on_delete() {
    const ImportPattern* cur = _current();
    if (!cur) return;
    // Copied before the prompt, so nothing reads through cur once the prompt has closed.
    const qint64 id = cur->id;
    if (!orvane::prompts().question(this, QStringLiteral("削除確認"),
                                    QStringLiteral("パターン「%1」を削除しますか？").arg(cur->name)))
        return;
    try {
        PatternRepository(db_path_).delete_(id);
    } catch (const std::exception& e) {
        orvane::prompts().warning(this, QStringLiteral("エラー"), failure_text(e));
        // After a failed delete the list and the selection stay as they were.
        return;
    }
    reload();
}

}  // namespace tabrel
