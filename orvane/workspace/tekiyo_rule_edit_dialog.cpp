/*
 * Builds the edit form for one rule, keeps an HTML picture of the resulting journal entry in step
 * with it, and turns the fields into a Values record on request. The constructor fills each widget
 * from the rule first and connects the redraw signals last, then draws the first picture itself.
 * From then on a change of account, sub-account, tax, direction or keywords runs _update_preview,
 * and a change of account also reloads that side's sub-account suggestions. The widgets are the
 * only state after construction: the rule passed in is not kept, and both get_values and the
 * preview read the fields afresh.
 */
#include "orvane/workspace/tekiyo_rule_edit_dialog.h"
#include "orvane/workspace/view_util.h"

#include "orvane/theme/theme.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/kamoku_search_widget.h"

#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tabrel {

namespace {

// value is the code kept in the rule and used as the combo's item data; shown is the label in the
// list. The Japanese texts are UTF-8 and must be read with fromUtf8.
struct Direction {
    const char* value;
    const char* shown;
    const char* arrow;  // in the picture
};
// The first row doubles as the fallback: a rule whose direction matches no value opens on it, and
// the preview starts from its arrow. Keep "both" first.
const Direction kDirections[3] = {
    {"both", "両方（入金・出金）", "↕ 入金・出金"},
    {"nyukin", "入金のみ", "↑ 入金のみ"},
    {"syukin", "出金のみ", "↓ 出金のみ"},
};

// A stored category outside the list is offered as an extra first entry, so
// leaving the field alone keeps it.
QComboBox* zei_combo(const QString& value, QWidget* parent) {
    auto* c = new QComboBox(parent);
    c->addItems(ZEI_KUBUN_LIST);
    // Must come before findText: without the extra entry an unlisted value would give index -1 and
    // leave the combo with nothing selected.
    if (!ZEI_KUBUN_LIST.contains(value)) c->insertItem(0, value);
    c->setCurrentIndex(c->findText(value));
    return c;
}

// First non-empty of three, in order. c is returned even when empty, so callers wanting a sure
// value pass a constant last. Only emptiness counts: a text of blanks is taken as filled.
QString first_of(const QString& a, const QString& b, const QString& c) {
    if (!a.isEmpty()) return a;
    if (!b.isEmpty()) return b;
    return c;
}

// HTML for one side of the entry. Names are escaped because they land in rich text, where a typed
// < or & would otherwise be read as markup. Without a main account the cell is just a dash, even
// if a sub-account is filled in.
QString account_cell(const QString& kanjo, const QString& hojo) {
    if (kanjo.trimmed().isEmpty()) return QStringLiteral("<span style=\"%1\">─</span>").arg(orvane::theme::style(orvane::theme::Role::PreviewNone));
    QString out = QStringLiteral("<b>%1</b>").arg(kanjo.trimmed().toHtmlEscaped());
    if (!hojo.trimmed().isEmpty())
        out += QStringLiteral("&nbsp;&nbsp;<span style=\"%1\">%2</span>")
                   .arg(orvane::theme::style(orvane::theme::Role::PreviewSub), hojo.trimmed().toHtmlEscaped());
    return out;
}

}  // namespace

// The tabrel:: prefix is needed: inside the class the plain name finds this one-argument member
// and hides the free function.
QStringList _TekiyoRuleEditDialog::split_keywords(const QString& text) {
    return tabrel::split_keywords(text, KeywordSeparators::Commas);
}

_TekiyoRuleEditDialog::_TekiyoRuleEditDialog(const std::optional<TekiyoRule>& rule, const QString& db_path,
                                             QWidget* parent)
    : QDialog(parent), db_path_(db_path) {
    const TekiyoRule r = rule.value_or(TekiyoRule{});
    // A rule with id 0 but a name counts as an edit, so an entry that has not been stored yet
    // still opens under the edit title.
    const bool is_new = !rule || (r.id == 0 && r.name.isEmpty());
    setWindowTitle(is_new ? QStringLiteral("仕訳ルール追加") : QStringLiteral("仕訳ルール編集"));
    setMinimumWidth(500);
    setModal(true);

    const QStringList kamoku = db_path_.isEmpty() ? QStringList() : KamokuSearchEdit::load_kamoku_names(db_path_);

    auto* lay = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    name_ = new QLineEdit(r.name, this);
    name_->setObjectName(QStringLiteral("name_edit"));
    form->addRow(QStringLiteral("ルール名:"), name_);

    // Joined with the same separator setting that split_keywords reads back, so the two must be
    // changed together.
    keywords_ = new QLineEdit(join_keywords(r.keywords, KeywordSeparators::Commas), this);
    keywords_->setObjectName(QStringLiteral("keywords_edit"));
    keywords_->setPlaceholderText(QStringLiteral("空欄＝全行に適用　複数はカンマ区切り"));
    form->addRow(QStringLiteral("キーワード:"), keywords_);

    direction_ = new QComboBox(this);
    direction_->setObjectName(QStringLiteral("direction_combo"));
    for (const Direction& d : kDirections)
        direction_->addItem(QString::fromUtf8(d.shown), QString::fromLatin1(d.value));
    // findData gives -1 for an unknown or empty direction; max turns that into 0, the "both"
    // entry.
    direction_->setCurrentIndex(std::max(0, direction_->findData(r.direction)));
    form->addRow(QStringLiteral("適用方向:"), direction_);

    // Builds one side's row and hands the two new widgets back through k and h, which point at the
    // member fields. The texts are set here, before any signal is connected, so filling the form
    // triggers neither a reload nor a redraw.
    const auto account_row = [&](const QString& label, const QString& placeholder, const QString& kanjo,
                                 const QString& hojo, KamokuSearchEdit** k, KamokuSearchEdit** h,
                                 const QString& name) {
        *k = new KamokuSearchEdit(kamoku, placeholder, this);
        *h = new KamokuSearchEdit({}, QStringLiteral("補助"), this);
        (*k)->setObjectName(name + QStringLiteral("_kanjo"));
        (*h)->setObjectName(name + QStringLiteral("_hojo"));
        (*k)->setText(kanjo);
        (*h)->setText(hojo);
        auto* row = new QHBoxLayout;
        row->addWidget(*k, 3);
        row->addWidget(new QLabel(QStringLiteral("補助:"), this));
        row->addWidget(*h, 2);
        form->addRow(label, row);
    };
    account_row(QStringLiteral("借方科目:"), QStringLiteral("借方科目"), r.kari_kanjo_name, r.kari_hojo_name,
                &kari_kanjo_, &kari_hojo_, QStringLiteral("kari"));
    account_row(QStringLiteral("貸方科目:"), QStringLiteral("貸方科目"), r.kasi_kanjo_name, r.kasi_hojo_name,
                &kasi_kanjo_, &kasi_hojo_, QStringLiteral("kasi"));

    // A rule of one tax books it on the counterpart of the statement's
    // account: shown on the side its kind stands on (purchases debit, the
    // rest credit), the other side 対象外, as the entry will read.
    const QString none = QStringLiteral("対象外");
    // Each side takes its own stored tax, then the rule's common one, then 対象外, so neither combo
    // is ever given an empty value.
    QString kari_zei = first_of(r.kari_zei_kubun, r.zei_kubun, none);
    QString kasi_zei = first_of(r.kasi_zei_kubun, r.zei_kubun, none);
    // Only a rule with no tax stored per side is narrowed to one side. With zei_kubun 課税仕入 both
    // sides start as 課税仕入 and the credit becomes 対象外; a tax without 仕入 in its name clears the
    // debit instead. If either side has its own tax, both values stand as found above.
    if (r.kari_zei_kubun.isEmpty() && r.kasi_zei_kubun.isEmpty()) {
        if (r.zei_kubun.contains(QStringLiteral("仕入"))) kasi_zei = none;
        else kari_zei = none;
    }
    kari_zei_ = zei_combo(kari_zei, this);
    kari_zei_->setObjectName(QStringLiteral("kari_zei_combo"));
    form->addRow(QStringLiteral("借方税区分:"), kari_zei_);
    kasi_zei_ = zei_combo(kasi_zei, this);
    kasi_zei_->setObjectName(QStringLiteral("kasi_zei_combo"));
    form->addRow(QStringLiteral("貸方税区分:"), kasi_zei_);
    lay->addLayout(form);

    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("preview_box"));
    orvane::theme::apply(box, orvane::theme::Role::PreviewBox);
    auto* bl = new QVBoxLayout(box);
    auto* title = new QLabel(QStringLiteral("仕訳イメージ"), box);
    orvane::theme::apply(title, orvane::theme::Role::NavyCaption);
    bl->addWidget(title);
    preview_ = new QLabel(box);
    preview_->setObjectName(QStringLiteral("preview_label"));
    // Fixed to rich text so that Qt does not have to guess the format from the string.
    preview_->setTextFormat(Qt::RichText);
    preview_->setWordWrap(true);
    orvane::theme::apply(preview_, orvane::theme::Role::MonoText);
    bl->addWidget(preview_);
    lay->addWidget(box);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* save = new QPushButton(QStringLiteral("保存"), this);
    save->setObjectName(QStringLiteral("save_button"));
    save->setDefault(true);
    orvane::theme::apply(save, orvane::theme::Role::SaveButton);
    auto* cancel = new QPushButton(QStringLiteral("キャンセル"), this);
    cancel->setObjectName(QStringLiteral("cancel_button"));
    // Push buttons in a QDialog are auto-default, so a focused cancel button would otherwise take
    // over as the default from save.
    cancel->setAutoDefault(false);
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    lay->addLayout(buttons);
    // Accepts without checking any field; get_values fills in a missing name, and blank keywords
    // are allowed.
    connect(save, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    form_return_moves_on(this, save);

    // Sub-account suggestions: only for a side whose account is set at
    // opening, then after every change of that side's account.
    if (!r.kari_kanjo_name.trimmed().isEmpty()) _reload_hojo(kari_kanjo_, kari_hojo_);
    if (!r.kasi_kanjo_name.trimmed().isEmpty()) _reload_hojo(kasi_kanjo_, kasi_hojo_);
    connect(kari_kanjo_, &KamokuSearchEdit::textChanged, this, [this] { _reload_hojo(kari_kanjo_, kari_hojo_); });
    // Each side's tax follows the account chosen there.
    if (!db_path_.isEmpty()) {
        follow_account_tax(db_path_, kari_kanjo_, kari_zei_, false);
        follow_account_tax(db_path_, kasi_kanjo_, kasi_zei_, false);
    }
    connect(kasi_kanjo_, &KamokuSearchEdit::textChanged, this, [this] { _reload_hojo(kasi_kanjo_, kasi_hojo_); });

    // Connected after the form is filled, so construction draws the picture once, by the call at
    // the end. The name field is left out because the picture does not show it.
    for (KamokuSearchEdit* e : {kari_kanjo_, kari_hojo_, kasi_kanjo_, kasi_hojo_})
        connect(e, &KamokuSearchEdit::textChanged, this, &_TekiyoRuleEditDialog::_update_preview);
    for (QComboBox* c : {direction_, kari_zei_, kasi_zei_})
        connect(c, &QComboBox::currentIndexChanged, this, &_TekiyoRuleEditDialog::_update_preview);
    connect(keywords_, &QLineEdit::textChanged, this, &_TekiyoRuleEditDialog::_update_preview);
    _update_preview();
}

// Looks up the sub-accounts of the account text as it stands now and replaces the suggestion list
// of the same side. With no database path the list is emptied. Pass both fields of one side.
void _TekiyoRuleEditDialog::_reload_hojo(KamokuSearchEdit* kanjo, KamokuSearchEdit* hojo) {
    hojo->setItems(db_path_.isEmpty() ? QStringList() : KamokuSearchEdit::load_hojo_names(db_path_, kanjo->text()));
}

_TekiyoRuleEditDialog::Values _TekiyoRuleEditDialog::get_values() const {
    Values v;
    // Split before the name is settled, since the first keyword may become the name.
    v.keywords = split_keywords(keywords_->text());
    v.name = name_->text().trimmed();
    // A blank name falls back to the first keyword, then the debit account, then ルール. Keywords
    // 電気,ガス with no name give 電気; with no keywords and debit account 水道光熱費 the name is 水道光熱費.
    if (v.name.isEmpty()) v.name = v.keywords.isEmpty() ? kari_kanjo_->text() : v.keywords.first();
    if (v.name.isEmpty()) v.name = QStringLiteral("ルール");
    // Takes the item data, such as "nyukin", not the label on screen.
    v.direction = direction_->currentData().toString();
    v.kari_kanjo_name = kari_kanjo_->text();
    v.kari_hojo_name = kari_hojo_->text();
    v.kasi_kanjo_name = kasi_kanjo_->text();
    v.kasi_hojo_name = kasi_hojo_->text();
    const QString kari = kari_zei_->currentText(), kasi = kasi_zei_->currentText();
    const QString none = QStringLiteral("対象外");
    // Debit 対象外 with credit X gives X, debit X with credit 対象外 gives X, X on both gives X, and 対象外
    // on both gives 対象外. The per-side fields stay empty in all four cases, which is what makes the
    // constructor choose the side from the tax's name.
    if (kari == kasi || kari == none || kasi == none) {
        // One tax: the rule's own, for the counterpart side of every line; no
        // side is named, so the statement's own side stays 対象外.
        v.zei_kubun = kasi != none ? kasi : kari;
    } else {
        // Two different taxes: each side as chosen.
        v.kari_zei_kubun = kari;
        v.kasi_zei_kubun = kasi;
        v.zei_kubun = kasi;
    }
    return v;
}

// Returns the label's source string without rebuilding it; it is current because a change to any
// field in the picture redraws it.
QString _TekiyoRuleEditDialog::preview_html() const { return preview_->text(); }

void _TekiyoRuleEditDialog::_update_preview() {
    using orvane::theme::Role;
    // The style is filled in before the second %1 is appended. In a single literal, one arg call
    // would replace both markers with the style.
    const QString head = QStringLiteral("<th style=\"%1\">").arg(orvane::theme::style(Role::PreviewHead)) +
                         QStringLiteral("%1</th>");
    // Same two-step build: %1 takes further CSS inside the still open style attribute, %2 the
    // cell's content. Both are passed in one arg call, so a % sequence in an account name is not
    // taken for a marker.
    const QString cell = QStringLiteral("<td style=\"%1").arg(orvane::theme::style(Role::PreviewCell)) +
                         QStringLiteral("%1\">%2</td>");
    const QString amount = QStringLiteral("<b style=\"%1\">¥ XXX</b>");
    QString html = QStringLiteral("<table width=\"100%\" cellspacing=\"0\" style=\"") +
                   orvane::theme::style(Role::PreviewTable) + QStringLiteral("\"><tr>");
    // The headings must stay in the order in which the cells are added below: accounts and amounts
    // by side, then the two taxes.
    for (const char* h : {"借方科目", "借方金額", "貸方科目", "貸方金額", "借方税区分", "貸方税区分"})
        html += head.arg(QString::fromUtf8(h));
    html += QStringLiteral("</tr><tr>");
    html += cell.arg(QString(), account_cell(kari_kanjo_->text(), kari_hojo_->text()));
    html += cell.arg(QStringLiteral(" text-align:right;"), amount.arg(orvane::theme::style(Role::PreviewAmount, {QStringLiteral("#1A3A6A")})));
    html += cell.arg(QString(), account_cell(kasi_kanjo_->text(), kasi_hojo_->text()));
    html += cell.arg(QStringLiteral(" text-align:right;"), amount.arg(orvane::theme::style(Role::PreviewAmount, {QStringLiteral("#5A1A6A")})));
    const QString zei = QStringLiteral(" ") + orvane::theme::style(Role::PreviewSub);
    html += cell.arg(zei, kari_zei_->currentText().toHtmlEscaped());
    html += cell.arg(zei, kasi_zei_->currentText().toHtmlEscaped());
    html += QStringLiteral("</tr></table>");

    // Uses the same split as get_values, so the picture shows the keywords that would be handed
    // over: 電気,ガス appears as 電気、ガス. An empty list means the rule applies to every line.
    const QStringList kws = split_keywords(keywords_->text());
    const QString kw_text = kws.isEmpty() ? QStringLiteral("（全行）") : kws.join(u'、');
    QString arrow = QString::fromUtf8(kDirections[0].arrow);
    for (const Direction& d : kDirections)
        if (direction_->currentData().toString() == QLatin1String(d.value)) arrow = QString::fromUtf8(d.arrow);
    // Keywords are typed text and are escaped; the arrow comes from the constant table and goes in
    // as it is.
    html += QStringLiteral("<div style=\"%1\">🔑 キーワード: <b>%2</b>"
                           "&nbsp;&nbsp;|&nbsp;&nbsp;%3</div>")
                .arg(orvane::theme::style(Role::PreviewKeywords), kw_text.toHtmlEscaped(), arrow);
    preview_->setText(html);
}

}  // namespace tabrel
