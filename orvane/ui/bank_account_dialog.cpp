/*
 * A dialog for one bank account: its name and the default debit and credit accounts, with
 * sub-accounts, for deposits and for withdrawals. The constructor keeps the given account in base_
 * and fills the fields from it. On saving, accept checks the values that result_account builds
 * from the fields and closes the dialog only when they pass. The caller can then take the same
 * values from result_account, as long as the dialog exists.
 */
#include "orvane/ui/bank_account_dialog.h"

#include "orvane/core/unwritable_names.h"
#include "orvane/platform/prompts.h"
#include "orvane/ui/grid_nav.h"
#include "orvane/theme/theme.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvane {

namespace {

// Builds a combo box that offers the known accounts but also accepts free text. NoInsert keeps
// typed names out of the list. Readers must use the text and not the index, which stays on the
// first item when the value is not in the list.
QComboBox* account_combo(const QStringList& kanjo, const QString& value, QWidget* parent) {
    auto* cb = new NoScrollComboBox(parent);
    cb->setEditable(true);
    cb->setInsertPolicy(QComboBox::NoInsert);
    cb->addItems(kanjo);
    // A name outside the list is shown as typed text.
    const int at = cb->findText(value);
    // The index is set before the text because changing it overwrites the text. Setting the text
    // matters for an empty value too: adding items to an empty combo box selects the first one,
    // which would otherwise appear as the default account.
    if (at >= 0) cb->setCurrentIndex(at);
    cb->setEditText(value);
    return cb;
}

QLineEdit* hojo_edit(const QString& value, QWidget* parent) {
    auto* e = new QLineEdit(value, parent);
    e->setPlaceholderText(QStringLiteral("補助科目"));
    return e;
}

QLabel* bold(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    orvane::theme::apply(l, orvane::theme::Role::Bold);
    return l;
}

}  // namespace

BankAccountDialog::BankAccountDialog(const QStringList& kanjo, const std::optional<BankAccount>& account,
                                     QWidget* parent)
    : QDialog(parent), base_(account.value_or(BankAccount{})) {
    // An id of 0 stands for an account not yet registered and picks the title for a new entry.
    setWindowTitle(base_.id == 0 ? QStringLiteral("銀行口座の登録") : QStringLiteral("口座設定"));
    setMinimumWidth(560);
    auto* root = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    name_ = new QLineEdit(base_.name, this);
    name_->setPlaceholderText(QStringLiteral("例）〇〇信用金庫"));
    form->addRow(QStringLiteral("口座名（名前）"), name_);
    root->addLayout(form);

    // Builds one group with debit in column 1 and credit in column 2, and stores the new widgets
    // in the members passed by reference. Widgets and values both come in the order debit account,
    // credit account, debit sub-account, credit sub-account. Their types are alike, so a swapped
    // pair would compile and silently exchange the two sides.
    auto group = [&](const QString& title, QComboBox*& kari, QComboBox*& kasi, QLineEdit*& kari_h, QLineEdit*& kasi_h,
                     const QString& kari_v, const QString& kasi_v, const QString& kari_hv, const QString& kasi_hv) {
        auto* box = new QGroupBox(title, this);
        auto* g = new QGridLayout(box);
        g->addWidget(bold(QStringLiteral("借方"), box), 0, 1);
        g->addWidget(bold(QStringLiteral("貸方"), box), 0, 2);
        g->addWidget(new QLabel(QStringLiteral("勘定科目"), box), 1, 0);
        kari = account_combo(kanjo, kari_v, box);
        kasi = account_combo(kanjo, kasi_v, box);
        g->addWidget(kari, 1, 1);
        g->addWidget(kasi, 1, 2);
        g->addWidget(new QLabel(QStringLiteral("補助科目"), box), 2, 0);
        kari_h = hojo_edit(kari_hv, box);
        kasi_h = hojo_edit(kasi_hv, box);
        g->addWidget(kari_h, 2, 1);
        g->addWidget(kasi_h, 2, 2);
        root->addWidget(box);
    };
    group(QStringLiteral("入金（預入）"), nyu_kari_kanjo, nyu_kasi_kanjo, nyu_kari_hojo, nyu_kasi_hojo,
          base_.nyu_kari_kanjo, base_.nyu_kasi_kanjo, base_.nyu_kari_hojo, base_.nyu_kasi_hojo);
    group(QStringLiteral("出金（引出）"), syu_kari_kanjo, syu_kasi_kanjo, syu_kari_hojo, syu_kasi_hojo,
          base_.syu_kari_kanjo, base_.syu_kasi_kanjo, base_.syu_kari_hojo, base_.syu_kasi_hojo);

    auto* note = new QLabel(
        QStringLiteral("勘定科目の初期値です。※学習していない取引先には、この勘定科目が設定されます。"), this);
    note->setWordWrap(true);
    orvane::theme::apply(note, orvane::theme::Role::DialogNote);
    root->addWidget(note);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("保存"));
    // Saving goes through the checks in this class's accept, whereas cancelling closes the dialog
    // without them.
    connect(buttons, &QDialogButtonBox::accepted, this, &BankAccountDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    root->addWidget(buttons);
}

// Each failed check returns before QDialog::accept, so the dialog stays open with the entries as
// typed. A name made up of spaces counts as empty.
void BankAccountDialog::accept() {
    if (name_->text().trimmed().isEmpty()) {
        prompts().warning(this, QStringLiteral("入力エラー"), QStringLiteral("口座名を入力してください。"));
        return;
    }
    // The checks see the trimmed values that the caller will receive, not the raw field texts.
    const BankAccount a = result_account();
    // Pairs each value with a label naming its side and field. An empty answer means that no
    // problem was found.
    const QString why = unwritable_name_problem({{QStringLiteral("入金の借方科目"), a.nyu_kari_kanjo},
                                                 {QStringLiteral("入金の借方補助科目"), a.nyu_kari_hojo},
                                                 {QStringLiteral("入金の貸方科目"), a.nyu_kasi_kanjo},
                                                 {QStringLiteral("入金の貸方補助科目"), a.nyu_kasi_hojo},
                                                 {QStringLiteral("出金の借方科目"), a.syu_kari_kanjo},
                                                 {QStringLiteral("出金の借方補助科目"), a.syu_kari_hojo},
                                                 {QStringLiteral("出金の貸方科目"), a.syu_kasi_kanjo},
                                                 {QStringLiteral("出金の貸方補助科目"), a.syu_kasi_hojo}});
    if (!why.isEmpty()) {
        prompts().warning(this, UNWRITABLE_NAME_TITLE, why);
        return;
    }
    QDialog::accept();
}

// Starts from a copy of base_, so that the id and anything else without a field here keep their
// values. base_ itself is not changed, which lets accept and the caller each call this and get the
// same result from the same fields.
BankAccount BankAccountDialog::result_account() const {
    BankAccount a = base_;
    a.name = name_->text().trimmed();
    // For an editable combo box currentText is the text in its edit field, so a name outside the
    // list is returned as well.
    a.nyu_kari_kanjo = nyu_kari_kanjo->currentText().trimmed();
    a.nyu_kasi_kanjo = nyu_kasi_kanjo->currentText().trimmed();
    a.nyu_kari_hojo = nyu_kari_hojo->text().trimmed();
    a.nyu_kasi_hojo = nyu_kasi_hojo->text().trimmed();
    a.syu_kari_kanjo = syu_kari_kanjo->currentText().trimmed();
    a.syu_kasi_kanjo = syu_kasi_kanjo->currentText().trimmed();
    a.syu_kari_hojo = syu_kari_hojo->text().trimmed();
    a.syu_kasi_hojo = syu_kasi_hojo->text().trimmed();
    return a;
}

}  // namespace orvane
