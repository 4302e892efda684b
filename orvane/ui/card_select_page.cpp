#include "orvane/ui/card_select_page.h"

#include "orvane/core/host.h"
#include "orvane/ui/card_account_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvane {

namespace {
const QString kIdeo = QString(QChar(0x3000));
}  // namespace

CardCard::CardCard(const CardAccount& c, QWidget* parent) : QFrame(parent), id_(c.id) {
    make_tile_frame(this);
    auto* lay = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* name = new QLabel(c.name, this);
    name->setStyleSheet(QStringLiteral("font-size:15px; font-weight:bold; border:none;"));
    top->addWidget(name);
    top->addStretch(1);
    edit_btn_ = new QPushButton(QStringLiteral("⚙ 設定"), this);
    edit_btn_->setFixedHeight(24);
    top->addWidget(edit_btn_);
    lay->addLayout(top);

    QString credit = QStringLiteral("貸方") + kIdeo + c.kasi_kanjo;
    if (!c.kasi_hojo.isEmpty()) credit += QStringLiteral("／") + c.kasi_hojo;
    const QString debit =
        QStringLiteral("既定借方") + kIdeo + (c.def_kari_kanjo.isEmpty() ? QStringLiteral("—") : c.def_kari_kanjo);
    info_ = new QLabel(credit + QLatin1Char('\n') + debit, this);
    info_->setTextFormat(Qt::PlainText);
    info_->setStyleSheet(QStringLiteral("color:#555; font-size:12px; border:none;"));
    lay->addWidget(info_);
    lay->addStretch(1);
    open_btn_ = new QPushButton(QStringLiteral("このカードの明細を開く"), this);
    lay->addWidget(open_btn_);
    connect(edit_btn_, &QPushButton::clicked, this, [this] { emit edit_requested(id_); });
    connect(open_btn_, &QPushButton::clicked, this, [this] { emit open_requested(id_); });
}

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
    CardAccountDialog dlg(host()->kanjo_list(), std::nullopt, this);
    if (dlg.exec() != QDialog::Accepted) return;
    repo_->save(dlg.result_card());
    reload();
}

void CardSelectPage::edit_card(qint64 id) {
    if (!repo_) return;
    const std::optional<CardAccount> c = repo_->get(id);
    if (!c) return;
    CardAccountDialog dlg(host()->kanjo_list(), c, this);
    if (dlg.exec() != QDialog::Accepted) return;
    repo_->save(dlg.result_card());
    reload();
}

}  // namespace orvane
