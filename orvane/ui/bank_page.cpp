/*
 * Fills the selection page with one tile per bank account and switches the tab between that
 * selection and the passbook page. A tile's open request travels through BankPage::open_account to
 * BankTab::open, which reads the account from the database again, hands it to the passbook page
 * and then shows index 1. Adding and editing both run the account dialog, save through repo_ and
 * rebuild the tiles. repo_ exists only while the host has a database path, so it has to be
 * refreshed when the client changes.
 */
#include "orvane/ui/bank_page.h"

#include "orvane/core/host.h"
#include "orvane/core/passbook_rowmap.h"
#include "orvane/ui/bank_account_dialog.h"


namespace orvane {

namespace {
const QString kDash = QStringLiteral("—");
const QString kIdeo = QString(QChar(0x3000));

// An account with its sub-account, as the entry is written: 普通預金（渋谷7654321）.
QString account(const QString& kanjo, const QString& hojo) {
    if (kanjo.isEmpty()) return kDash;
    return hojo.trimmed().isEmpty() ? kanjo : kanjo + QStringLiteral("（") + hojo.trimmed() + QStringLiteral("）");
}

// One posting as text: 普通預金 with 渋谷 against an empty credit account gives 借普通預金（渋谷） / 貸—. With
// both accounts empty the result is a single dash, even if a sub-account is set.
QString side(const QString& debit, const QString& debit_hojo, const QString& credit, const QString& credit_hojo) {
    if (debit.isEmpty() && credit.isEmpty()) return kDash;
    return QStringLiteral("借") + account(debit, debit_hojo) + QStringLiteral(" / 貸") + account(credit, credit_hojo);
}
}  // namespace

// A balance of exactly 0 is shown as the dash, the same way as a missing date.
AccountCard::AccountCard(const BankAccount& a, QWidget* parent)
    : ItemTile(a.id, a.name,
               QStringLiteral("データ化した最終日付") + kIdeo + (a.last_date.isEmpty() ? kDash : a.last_date) +
                   QStringLiteral("\n残高") + kIdeo +
                   (a.balance == 0 ? kDash : comma_yen(a.balance) + QStringLiteral("円")),
               QStringLiteral("この口座の通帳を取込"), parent) {
    journal_ = add_line(QStringLiteral("入金: ") + side(a.nyu_kari_kanjo, a.nyu_kari_hojo, a.nyu_kasi_kanjo, a.nyu_kasi_hojo) +
                            QStringLiteral("\n出金: ") +
                            side(a.syu_kari_kanjo, a.syu_kari_hojo, a.syu_kasi_kanjo, a.syu_kasi_hojo),
                        orvane::theme::Role::TileJournal);
}

BankPage::BankPage(Host* host, QWidget* parent)
    : TileGridPage(host,
                   {QStringLiteral("銀行口座選択（通帳）"),
                    QStringLiteral("通帳を取り込む銀行口座を選択してください。口座は何個でも登録できます。"),
                    QStringLiteral("＋ 口座を新規登録")},
                   parent) {
    // Called from this constructor because the overrides of this class cannot be reached while the
    // base constructor runs.
    refresh_client();
}

// Replaces the repository as a whole, so a pointer taken from repository() earlier does not
// outlive this call.
void BankPage::refresh_store() {
    const QString db = host()->db_path();
    if (db.isEmpty()) repo_.reset();
    else repo_ = std::make_unique<BankAccountRepository>(db);
}

QStringList BankPage::_kanjo() const { return host()->kanjo_list(); }

// Dereferences repo_ directly, so it may run only while has_store() is true.
QList<QWidget*> BankPage::make_tiles() {
    QList<QWidget*> out;
    for (const BankAccount& a : repo_->list()) {
        auto* card = new AccountCard(a);
        connect(card, &AccountCard::edit_requested, this, [this](qint64 id) { edit_account(id); });
        connect(card, &AccountCard::open_requested, this, &BankPage::open_account);
        out << card;
    }
    return out;
}

void BankPage::add_new() {
    BankAccountDialog dlg(_kanjo(), std::nullopt, this);
    if (dlg.exec() != QDialog::Accepted) return;
    repo_->save(dlg.result_account());
    reload();
}

void BankPage::edit_account(qint64 id) {
    if (!repo_) return;
    // The dialog starts from the stored account, not from what the tile shows; an id that is no
    // longer stored ends the edit silently.
    const std::optional<BankAccount> a = repo_->get(id);
    if (!a) return;
    BankAccountDialog dlg(_kanjo(), a, this);
    if (dlg.exec() != QDialog::Accepted) return;
    repo_->save(dlg.result_account());
    reload();
}

BankTab::BankTab(Host* win, QWidget* parent) : QStackedWidget(parent), win_(win) {
    select = new BankPage(win, this);
    // Back on the selection, the tiles show what the page stored meanwhile.
    page = new BankAccountPage(win, [this] {
        select->reload();
        setCurrentIndex(0);
    }, this);
    // The order of these two calls fixes the indexes: select becomes 0 and page becomes 1, as
    // every setCurrentIndex() here expects.
    addWidget(select);
    addWidget(page);
    connect(select, &BankPage::open_account, this, &BankTab::open);
    setCurrentIndex(0);
}

void BankTab::open(qint64 account_id) {
    if (win_->db_path().isEmpty()) return;
    const std::optional<BankAccount> a = BankAccountRepository(win_->db_path()).get(account_id);
    if (!a) return;
    page->set_account(*a);
    setCurrentIndex(1);
}

void BankTab::refresh_client() {
    select->refresh_client();
    // The open passbook page belongs to an account of the client shown before, so the tab returns
    // to the selection.
    setCurrentIndex(0);
}

}  // namespace orvane
