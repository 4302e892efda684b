/*
 * Lets the user enter a card's name, its credit account and the defaults for the debit side. The
 * constructor copies the given card, or a blank one, into card_ and fills the fields from it;
 * accept() checks the input and keeps the dialog open while there is a problem. result_card() lays
 * the fields over card_, so values without a field survive an edit. Nothing is stored here: the
 * caller saves result_card() once exec() has returned Accepted.
 */
#include "orvane/ui/card_account_dialog.h"

#include "orvane/core/choice_lists.h"
#include "orvane/core/unwritable_names.h"
#include "orvane/platform/prompts.h"
#include "orvane/theme/theme.h"
#include "orvane/workspace/kamoku_search_widget.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvane {

CardAccountDialog::CardAccountDialog(const QStringList& kanjo, const std::optional<CardAccount>& card,
                                     QWidget* parent, const QString& db_path)
    : QDialog(parent), card_(card.value_or(CardAccount{})) {
    // An id of 0 marks a card not stored yet; here it decides the title only.
    setWindowTitle(card_.id == 0 ? QStringLiteral("カードの登録") : QStringLiteral("カード設定"));
    setMinimumWidth(460);
    auto* lay = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    lay->addLayout(form);

    name_edit = new QLineEdit(card_.name, this);
    name_edit->setObjectName("name_edit");
    name_edit->setPlaceholderText(QStringLiteral("例）〇〇カード"));
    form->addRow(QStringLiteral("カード名"), name_edit);

    kasi_combo = new QComboBox(this);
    kasi_combo->setObjectName("kasi_combo");
    kasi_combo->setEditable(true);
    kasi_combo->addItems({QStringLiteral("未払金"), QStringLiteral("未払費用")});
    // Works for a stored account outside the two items because the combo box is editable; a fixed
    // list would ignore the unknown text and keep its first item.
    kasi_combo->setCurrentText(card_.kasi_kanjo);
    form->addRow(QStringLiteral("貸方科目（未払金）"), kasi_combo);

    kasi_hojo_edit = new QLineEdit(card_.kasi_hojo, this);
    kasi_hojo_edit->setObjectName("kasi_hojo_edit");
    kasi_hojo_edit->setPlaceholderText(QStringLiteral("カード会社（補助）"));
    form->addRow(QStringLiteral("貸方補助"), kasi_hojo_edit);

    kari_combo = new QComboBox(this);
    kari_combo->setObjectName("kari_combo");
    kari_combo->setEditable(true);
    kari_combo->addItems(kanjo);
    // With no default account this empties the field, which addItems() had set to the first
    // account of the list.
    kari_combo->setCurrentText(card_.def_kari_kanjo);
    form->addRow(QStringLiteral("既定の借方科目"), kari_combo);

    zei_combo = new QComboBox(this);
    zei_combo->setObjectName("zei_combo");
    // A stored tax outside the list stays as an extra first entry, so saving
    // never replaces it silently.
    QStringList zei = ZEI_KARI;
    if (!card_.def_kari_zei.isEmpty() && !zei.contains(card_.def_kari_zei)) zei.prepend(card_.def_kari_zei);
    zei_combo->addItems(zei);
    // indexOf() gives -1 when no tax is stored and the list has no such entry; max() turns that
    // into 0, so the first entry is selected instead of none.
    zei_combo->setCurrentIndex(std::max(0, int(zei.indexOf(card_.def_kari_zei))));
    form->addRow(QStringLiteral("既定の税区分"), zei_combo);
    // Hooked up after both combo boxes hold the card's values, so loading them above cannot
    // trigger it and change the stored tax.
    if (!db_path.isEmpty()) tabrel::follow_account_tax(db_path, kari_combo, zei_combo, false);

    auto* note = new QLabel(QStringLiteral("貸方は未払金（カード会社）。借方科目の初期値です。"
                                           "※学習していない取引先には、この借方科目が設定されます。"),
                            this);
    note->setWordWrap(true);
    orvane::theme::apply(note, orvane::theme::Role::DialogNote);
    lay->addWidget(note);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("保存"));
    connect(box, &QDialogButtonBox::accepted, this, &CardAccountDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(box);
}

void CardAccountDialog::accept() {
    if (name_edit->text().trimmed().isEmpty()) {
        prompts().warning(this, QStringLiteral("入力エラー"), QStringLiteral("カード名を入力してください。"));
        // Returning without QDialog::accept() leaves the dialog open with the input intact.
        return;
    }
    // The check runs on the very values the caller will receive, trimmed and with the credit
    // account filled in, not on the raw field texts.
    const CardAccount c = result_card();
    const QString why = unwritable_name_problem({{QStringLiteral("貸方科目"), c.kasi_kanjo},
                                                 {QStringLiteral("貸方補助科目"), c.kasi_hojo},
                                                 {QStringLiteral("既定の借方科目"), c.def_kari_kanjo}});
    if (!why.isEmpty()) {
        prompts().warning(this, UNWRITABLE_NAME_TITLE, why);
        return;
    }
    QDialog::accept();
}

CardAccount CardAccountDialog::result_card() const {
    // Starting from card_ keeps the id, so that an edited card is not taken for a new one.
    CardAccount c = card_;
    c.name = name_edit->text().trimmed();
    c.kasi_kanjo = kasi_combo->currentText().trimmed();
    // The credit account is never left empty: a field holding only blanks yields 未払金. The debit
    // default has no such fallback and may be empty.
    if (c.kasi_kanjo.isEmpty()) c.kasi_kanjo = QStringLiteral("未払金");
    c.kasi_hojo = kasi_hojo_edit->text().trimmed();
    c.def_kari_kanjo = kari_combo->currentText().trimmed();
    c.def_kari_zei = zei_combo->currentText();
    return c;
}

}  // namespace orvane
