/*
 * Shows the registered cards as tiles, runs the card dialog to add or edit one, and passes a
 * tile's open request on as open_card. refresh_store() ties repo_ to the host's database path, and
 * make_tiles() builds the tiles from it. Each save is followed by reload(), so the tiles show the
 * stored state.
 */
#include "orvane/ui/card_select_page.h"

#include "orvane/core/host.h"
#include "orvane/ui/card_account_dialog.h"


namespace orvane {

namespace {
const QString kIdeo = QString(QChar(0x3000));
}  // namespace

namespace {
QString card_info(const CardAccount& c) {
    QString credit = QStringLiteral("貸方") + kIdeo + c.kasi_kanjo;
    if (!c.kasi_hojo.isEmpty()) credit += QStringLiteral("／") + c.kasi_hojo;
    const QString debit =
        QStringLiteral("既定借方") + kIdeo + (c.def_kari_kanjo.isEmpty() ? QStringLiteral("—") : c.def_kari_kanjo);
    return credit + QLatin1Char('\n') + debit;
}
}  // namespace

CardCard::CardCard(const CardAccount& c, QWidget* parent)
    : ItemTile(c.id, c.name, card_info(c), QStringLiteral("このカードの明細を開く"), parent) {}

CardSelectPage::CardSelectPage(Host* host, QWidget* parent)
    : TileGridPage(host,
                   {QStringLiteral("クレジットカード選択"),
                    QStringLiteral("明細を取り込むカードを選択してください。カードは何個でも登録できます。"),
                    QStringLiteral("＋ カードを新規登録")},
                   parent) {
    refresh_client();
}

void CardSelectPage::refresh_store() {
    const QString db = host()->db_path();
    if (db.isEmpty()) repo_.reset();
    else repo_ = std::make_unique<CardAccountRepository>(db);
}

// Uses repo_ unchecked, so has_store() must be true.
QList<QWidget*> CardSelectPage::make_tiles() {
    QList<QWidget*> out;
    for (const CardAccount& c : repo_->list()) {
        auto* card = new CardCard(c);
        connect(card, &CardCard::edit_requested, this, [this](qint64 id) { edit_card(id); });
        connect(card, &CardCard::open_requested, this, &CardSelectPage::open_card);
        out << card;
    }
    return out;
}

void CardSelectPage::add_new() {
    CardAccountDialog dlg(host()->kanjo_list(), std::nullopt, this, host()->db_path());
    if (dlg.exec() != QDialog::Accepted) return;
    repo_->save(dlg.result_card());
    reload();
}

void CardSelectPage::edit_card(qint64 id) {
    if (!repo_) return;
    // Reads the card again, so the dialog edits the stored values; an id no longer stored is
    // ignored.
    const std::optional<CardAccount> c = repo_->get(id);
    if (!c) return;
    CardAccountDialog dlg(host()->kanjo_list(), c, this, host()->db_path());
    if (dlg.exec() != QDialog::Accepted) return;
    repo_->save(dlg.result_card());
    reload();
}

}  // namespace orvane
