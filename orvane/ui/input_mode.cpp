/*
 * Builds the receipt entry form, with a button bar over a splitter that holds the image on the
 * left and the fields on the right, and keeps its notes and choice lists in step. Changes to the
 * total, the amounts per rate, the date or the debit tax lead to update_rates_note(), which checks
 * the breakdown and tells how it will be written out. set_choices() swaps the account and tax
 * lists, and show_zei() refills a tax box from them without losing a name they lack. clear()
 * empties the form with most signals held back and then brings the notes up to date itself.
 */
#include "orvane/ui/input_mode.h"

#include "orvane/core/status_words.h"
#include "orvane/ui/grid_nav.h"

#include "orvane/core/ai_context.h"
#include "orvane/core/line_values.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/theme/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QVBoxLayout>

namespace orvane {

namespace {
// Shared by the constructor and clear(), so the image pane looks the same before the first receipt
// and after the form is emptied.
const QString kNoReceiptText = QStringLiteral("領収書を選択するとここに表示されます");
}  // namespace


namespace {

// Made without a parent; the layout it is added to gives it one, as with the other widgets built
// here.
QFrame* separator() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    orvane::theme::apply(line, orvane::theme::Role::Divider);
    line->setFixedHeight(1);
    return line;
}

QComboBox* account_combo(const QStringList& items) {
    auto* c = new QComboBox;
    c->setEditable(true);
    // Typed accounts are used as they are; they do not join the list.
    c->setInsertPolicy(QComboBox::NoInsert);
    c->addItems(items);
    // Adding items makes the first one current, so the index is taken back to -1 and the box
    // starts empty.
    c->setCurrentIndex(-1);
    complete_any_part(c);
    return c;
}

QLabel* head(const QString& text) {
    auto* l = new QLabel(text);
    // font() gives a copy, so the bold version has to be set on the label again.
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

}  // namespace

// Holds whole yen: a value of 1234.6 is rounded to 1235. Values outside the range are clamped, so
// without negative_too a -500 becomes 0, and with it the range runs equally far below zero.
QDoubleSpinBox* yen_field(bool negative_too) {
    auto* f = new QDoubleSpinBox;
    f->setDecimals(0);
    f->setRange(negative_too ? -INPUT_AMOUNT_MAX : 0, INPUT_AMOUNT_MAX);
    f->setGroupSeparatorShown(true);
    f->setAlignment(Qt::AlignRight);
    f->setButtonSymbols(QAbstractSpinBox::NoButtons);
    return f;
}

InputModeTab::InputModeTab(QWidget* parent) : QWidget(parent) {
    // Starting lists, in use until set_choices() replaces them. They are set first because the tax
    // boxes below are filled from them.
    kari_zei_items_ = ZEI_KARI;
    kasi_zei_items_ = ZEI_KASI;

    auto* root = new QVBoxLayout(this);

    // Button bar.
    auto* bar = new QHBoxLayout;
    btn_prev = new QPushButton(QStringLiteral("◀ 前"));
    page_label = new QLabel(QStringLiteral("0 / 0"));
    // Room for longer page counts, so the buttons beside the label do not shift as the digits
    // grow.
    page_label->setMinimumWidth(80);
    page_label->setAlignment(Qt::AlignCenter);
    btn_next = new QPushButton(QStringLiteral("次 ▶"));
    btn_save = new QPushButton(QStringLiteral("保存"));
    btn_learn = new QPushButton(QStringLiteral("学習"));
    btn_delete = new QPushButton(QStringLiteral("削除"));
    btn_confirm = new QPushButton(QStringLiteral("この内容で確定 ✓"));
    orvane::theme::apply(btn_confirm, orvane::theme::Role::PrimaryButton);
    // Disabled to agree with the "0 / 0" page label: there is nothing to turn to yet.
    btn_prev->setEnabled(false);
    btn_next->setEnabled(false);
    bar->addWidget(btn_prev);
    bar->addWidget(page_label);
    bar->addWidget(btn_next);
    bar->addStretch(1);
    for (QPushButton* b : {btn_save, btn_learn, btn_delete, btn_confirm}) bar->addWidget(b);
    root->addLayout(bar);

    split = new QSplitter(Qt::Horizontal);
    root->addWidget(split, 1);

    // Image pane.
    auto* image_pane = new QWidget;
    auto* iv = new QVBoxLayout(image_pane);
    iv->setContentsMargins(0, 0, 0, 0);
    auto* zoom = new QHBoxLayout;
    btn_zoom_in = new QPushButton(QStringLiteral("＋"));
    btn_zoom_out = new QPushButton(QStringLiteral("－"));
    btn_fit = new QPushButton(QStringLiteral("全体表示"));
    for (QPushButton* b : {btn_zoom_in, btn_zoom_out, btn_fit}) {
        b->setFixedHeight(26);
        zoom->addWidget(b);
    }
    zoom->addStretch(1);
    iv->addLayout(zoom);
    image_scroll = new QScrollArea;
    // The label keeps its own size, so an image larger than the pane gets scroll bars instead of
    // being squeezed. In return the label must be resized by hand whenever its content changes, as
    // adjustSize() does below and in clear().
    image_scroll->setWidgetResizable(false);
    image_scroll->setAlignment(Qt::AlignCenter);
    orvane::theme::apply(image_scroll, orvane::theme::Role::PreviewScroll);
    image_label = new QLabel(kNoReceiptText);
    orvane::theme::apply(image_label, orvane::theme::Role::PlaceholderText);
    image_label->setAlignment(Qt::AlignCenter);
    image_label->adjustSize();
    image_scroll->setWidget(image_label);
    iv->addWidget(image_scroll, 1);
    split->addWidget(image_pane);

    // Form pane.
    form_scroll = new QScrollArea;
    // Unlike the image, the form follows the width of its pane.
    form_scroll->setWidgetResizable(true);
    auto* form_box = new QWidget;
    auto* fv = new QVBoxLayout(form_box);
    form_scroll->setWidget(form_box);
    split->addWidget(form_scroll);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);

    auto* top = new QFormLayout;
    f_reading_note = new QLabel;
    f_reading_note->setWordWrap(true);
    f_reading_note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    orvane::theme::apply(f_reading_note, orvane::theme::Role::WarningHint);
    // The notes start hidden and take no room until they have something to say.
    f_reading_note->setVisible(false);
    top->addRow(f_reading_note);
    f_date = new QLineEdit;
    f_date->setPlaceholderText(QStringLiteral("YYYY-MM-DD"));
    f_id = new QLineEdit;
    f_id->setReadOnly(true);
    f_id->setFixedWidth(120);
    orvane::theme::apply(f_id, orvane::theme::Role::ReadOnlyField);
    auto* date_row = new QHBoxLayout;
    date_row->addWidget(f_date, 1);
    date_row->addWidget(new QLabel(QStringLiteral("ID")));
    date_row->addWidget(f_id);
    top->addRow(QStringLiteral("日付"), date_row);

    f_amount = yen_field();
    f_exclude = new QCheckBox(QStringLiteral("出力対象外"));
    auto* amount_row = new QHBoxLayout;
    amount_row->addWidget(f_amount, 1);
    amount_row->addWidget(f_exclude);
    top->addRow(QStringLiteral("金額"), amount_row);
    f_currency_note = new QLabel;
    f_currency_note->setWordWrap(true);
    orvane::theme::apply(f_currency_note, orvane::theme::Role::WarningHint);
    f_currency_note->setVisible(false);
    top->addRow(QString(), f_currency_note);

    f_amount_10 = yen_field();
    f_tax_10 = yen_field();
    f_amount_8 = yen_field();
    f_tax_8 = yen_field();
    // These connections are made before f_rates_note and f_kari_zei exist, and update_rates_note()
    // uses both without a test. No amount or date may therefore be set in the constructor before
    // those two are created.
    for (QDoubleSpinBox* f : {f_amount_10, f_tax_10, f_amount_8, f_tax_8}) {
        f->setToolTip(QStringLiteral("レシートに印字された税率ごとの合計（税込）と消費税額。印字が無ければ 0"));
        connect(f, &QDoubleSpinBox::valueChanged, this, &InputModeTab::update_rates_note);
    }
    connect(f_amount, &QDoubleSpinBox::valueChanged, this, &InputModeTab::update_rates_note);
    // The rate in force, by which a printed tax is checked, follows the date.
    connect(f_date, &QLineEdit::textChanged, this, &InputModeTab::update_rates_note);
    auto* rates = new QGridLayout;
    rates->addWidget(new QLabel(QStringLiteral("10%対象")), 0, 0);
    rates->addWidget(f_amount_10, 0, 1);
    rates->addWidget(new QLabel(QStringLiteral("消費税")), 0, 2);
    rates->addWidget(f_tax_10, 0, 3);
    rates->addWidget(new QLabel(QStringLiteral("8%対象（軽減）")), 1, 0);
    rates->addWidget(f_amount_8, 1, 1);
    rates->addWidget(new QLabel(QStringLiteral("消費税")), 1, 2);
    rates->addWidget(f_tax_8, 1, 3);
    // Extra width is shared two to one between the amount and tax columns; the captions get none.
    rates->setColumnStretch(1, 2);
    rates->setColumnStretch(3, 1);
    f_rates_note = new QLabel;
    f_rates_note->setWordWrap(true);
    f_rates_note->setVisible(false);
    rates->addWidget(f_rates_note, 2, 0, 1, 4);
    top->addRow(QStringLiteral("税率別"), rates);
    fv->addLayout(top);
    fv->addWidget(separator());

    auto* mid = new QFormLayout;
    f_industry = new QLineEdit;
    orvane::theme::apply(f_industry, orvane::theme::Role::ReadOnlyField);
    f_tekiyo = new QLineEdit;
    f_shop = new QLineEdit;
    f_tekiyo2 = new QLineEdit;
    f_tekiyo2->setPlaceholderText(QStringLiteral("駐車代 など（AI判定・修正可）"));
    mid->addRow(QStringLiteral("業種"), f_industry);
    mid->addRow(QStringLiteral("摘要（出力）"), f_tekiyo);
    mid->addRow(QStringLiteral("支払先"), f_shop);
    mid->addRow(QStringLiteral("内容"), f_tekiyo2);
    fv->addLayout(mid);
    fv->addWidget(separator());

    auto* group = new QGroupBox;
    auto* grid = new QGridLayout(group);
    grid->addWidget(head(QStringLiteral("借方")), 0, 1);
    grid->addWidget(head(QStringLiteral("貸方")), 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("勘定科目")), 1, 0);
    grid->addWidget(new QLabel(QStringLiteral("補助科目")), 2, 0);
    grid->addWidget(new QLabel(QStringLiteral("税区分")), 3, 0);
    f_kari_kanjo = account_combo({});
    f_kasi_kanjo = account_combo(KASI_KANJO);
    f_kari_hojo = account_combo({});
    f_kasi_hojo = account_combo({});
    f_kari_zei = new QComboBox;
    f_kari_zei->addItems(kari_zei_items_);
    // Connected after the list is filled, so the first entry becoming current does not set off the
    // check. The credit tax has no such connection because the note does not depend on it.
    connect(f_kari_zei, &QComboBox::currentTextChanged, this, [this] {
        if (f_rates_note) update_rates_note();
    });
    f_kasi_zei = new QComboBox;
    f_kasi_zei->addItems(kasi_zei_items_);
    grid->addWidget(f_kari_kanjo, 1, 1);
    grid->addWidget(f_kasi_kanjo, 1, 2);
    grid->addWidget(f_kari_hojo, 2, 1);
    grid->addWidget(f_kasi_hojo, 2, 2);
    grid->addWidget(f_kari_zei, 3, 1);
    grid->addWidget(f_kasi_zei, 3, 2);
    fv->addWidget(group);

    auto* bottom = new QFormLayout;
    f_qualified = new QCheckBox(QStringLiteral("適格"));
    f_invoice_no = new QLineEdit;
    f_invoice_no->setPlaceholderText(QStringLiteral("T+13桁"));
    auto* inv_row = new QHBoxLayout;
    inv_row->addWidget(f_qualified);
    inv_row->addWidget(new QLabel(QStringLiteral("登録番号")));
    inv_row->addWidget(f_invoice_no, 1);
    bottom->addRow(QStringLiteral("適格判定"), inv_row);
    f_exempt = new QCheckBox(QStringLiteral("インボイス不要（交通機関・自販機など）"));
    bottom->addRow(QString(), f_exempt);
    f_memo = new QPlainTextEdit;
    f_memo->setFixedHeight(60);
    bottom->addRow(QStringLiteral("メモ"), f_memo);
    fv->addLayout(bottom);
    fv->addStretch(1);

    // The panes start equal (by weight: the splitter has no width yet); the
    // form never gets narrower than it needs, so it is never scrolled
    // sideways. Sizes the user gives the panes stay: nothing resets them.
    form_scroll->setMinimumWidth(form_box->minimumSizeHint().width() + 2 * form_scroll->frameWidth() +
                                 form_scroll->verticalScrollBar()->sizeHint().width());
    // Keeps the image from being squeezed away when the window is narrow, since the form insists
    // on its own minimum.
    image_pane->setMinimumWidth(200);
    // Both sizes are 1048576, far more than a window has, and the splitter scales them down in
    // proportion: 1200 pixels become about 600 each, as far as the minimum widths allow.
    split->setSizes({1 << 20, 1 << 20});
}

void InputModeTab::set_choices(const QStringList& kanjo, const QStringList& zei) {
    // Saved first because clear() also empties the edit line. The text is put back as typed,
    // whether or not the new list holds it, and the index stays at -1.
    const QString typed = f_kari_kanjo->currentText();
    f_kari_kanjo->clear();
    f_kari_kanjo->addItems(kanjo);
    f_kari_kanjo->setCurrentIndex(-1);
    f_kari_kanjo->setEditText(typed);

    // The credit side gets the same categories with "対象外" moved to the front, so 課税仕入, 対象外, 非課仕入
    // become 対象外, 課税仕入, 非課仕入. It is there even if zei lacks it.
    const QString taisho = QStringLiteral("対象外");
    kari_zei_items_ = zei;
    kasi_zei_items_ = QStringList{taisho};
    for (const QString& z : zei)
        if (z != taisho) kasi_zei_items_ << z;
    // Both boxes are refilled with the name they show now; one missing from the new list stays as
    // an extra entry. A blank box moves to the first entry.
    show_zei(f_kari_zei, f_kari_zei->currentText());
    show_zei(f_kasi_zei, f_kasi_zei->currentText());
}

// Works in two stages. A breakdown that does not fit the total or the date gives a warning and
// ends the check; otherwise the note describes the entry to be written, and stays hidden when
// there is nothing special to tell.
void InputModeTab::update_rates_note() {
    const ReceiptRates r{f_amount_10->value(), f_tax_10->value(), f_amount_8->value(), f_tax_8->value()};
    const QString date = f_date->text();
    if (const QString problem = receipt_rates_problem(f_amount->value(), r, date); !problem.isEmpty()) {
        orvane::theme::apply(f_rates_note, orvane::theme::Role::WarningHint);
        f_rates_note->setText(problem + QStringLiteral("。内訳を直すか、0にしてください（このままでは確定できません）。"));
        f_rates_note->setVisible(true);
        return;
    }
    // parts is 2 when both rates make their own row. With a single printed rate the note appears
    // if the chosen taxed purchase category has the other one: only the 8% part printed but a 10%
    // category chosen announces the 8% category, while a matching choice gives no note.
    const DocumentRates d = document_rates(f_amount->value(), r, true, false, date, true, QStringLiteral("floor"));
    const QString zei = f_kari_zei->currentText();
    QString text;
    if (d.parts == 2)
        // A return is written reversed: its rows per rate go to the credit side.
        text = f_amount->value() < 0 ? QStringLiteral("借方1行・10%と8%の貸方2行の複合仕訳で書き出します。")
                                     : QStringLiteral("10%と8%の借方2行・貸方1行の複合仕訳で書き出します。");
    else if (d.printed && is_taxed_purchase(zei) && is_reduced_rate(zei) != d.part[0].reduced)
        // One rate printed: the file books that rate, whatever the tax field's own.
        text = d.part[0].reduced ? QStringLiteral("内訳は8%（軽減税率）のみのため、8%の税区分で書き出します。")
                                 : QStringLiteral("内訳は10%のみのため、10%の税区分で書き出します。");
    // The same label serves as warning and as plain note, so its role is set on both paths.
    orvane::theme::apply(f_rates_note, orvane::theme::Role::SmallNote);
    f_rates_note->setText(text);
    f_rates_note->setVisible(!text.isEmpty());
}

void InputModeTab::clear() {
    image_label->setPixmap(QPixmap());
    image_label->setText(kNoReceiptText);
    // The scroll area does not resize the label, which would otherwise keep the size of the last
    // image.
    image_label->adjustSize();
    // Emptying the date still signals, so the rates may be checked once against the old amounts;
    // the call at the end puts the note right.
    for (QLineEdit* e : {f_date, f_id, f_industry, f_tekiyo, f_shop, f_tekiyo2, f_invoice_no}) e->clear();
    for (QDoubleSpinBox* b : {f_amount, f_amount_10, f_tax_10, f_amount_8, f_tax_8}) {
        // Without the block each field would set off a check on a half-emptied form, such as a
        // total of 0 against a breakdown still at 1,100.
        const QSignalBlocker block(b);
        b->setValue(0);
    }
    for (QComboBox* c : {f_kari_kanjo, f_kari_hojo, f_kasi_kanjo, f_kasi_hojo}) {
        const QSignalBlocker block(c);
        c->setCurrentIndex(-1);
        // Needed besides the index: a typed account that is not in the list already has index -1,
        // and setting that again would leave its text standing.
        c->setEditText(QString());
    }
    for (QComboBox* c : {f_kari_zei, f_kasi_zei}) {
        const QSignalBlocker block(c);
        // Leaves the tax boxes blank, whereas show_zei() with an empty name picks the first entry.
        c->setCurrentIndex(-1);
    }
    for (QCheckBox* c : {f_exclude, f_qualified, f_exempt}) c->setChecked(false);
    f_memo->clear();
    show_reading(QString(), QString());
    show_currency(QString(), 0);
    // The blocked fields did not report their change, so the note is renewed once here, when the
    // whole form is empty.
    update_rates_note();
}

// Has a text for "error" and "not_receipt"; any other status, the empty one from clear() included,
// hides the note. failure is read for "error" alone.
void InputModeTab::show_reading(const QString& status, const QString& failure) {
    QString text;
    if (status == QLatin1String("error"))
        text = QStringLiteral("AI解析") + status_words::failure_text(failure) +
               QStringLiteral("\n「取込（AI解析を開始）」で読み直すか、手で入力してください。");
    else if (status == QLatin1String("not_receipt"))
        text = QStringLiteral("AI解析で領収書が見つかりませんでした（対象外）。");
    f_reading_note->setText(text);
    f_reading_note->setVisible(!text.isEmpty());
}

void InputModeTab::show_currency(const QString& currency, double foreign_amount) {
    // What currency_code() returns decides: an empty code hides the note, any other shows the
    // foreign amount and asks for the yen value in the amount field.
    currency_ = currency_code(currency);
    foreign_amount_ = foreign_amount;
    f_currency_note->setVisible(!currency_.isEmpty());
    f_currency_note->setText(currency_.isEmpty() ? QString()
                                                 : QStringLiteral("外貨建て: %1　金額には円換算額を入力してください。")
                                                       .arg(foreign_amount_text(currency_, foreign_amount_)));
}

// Any box other than f_kari_zei gets the credit list. A name outside the list goes in at index 0,
// so a list of 5 becomes 6 and the stored name stays selectable. An empty name selects the first
// entry, or none if the list is empty.
void InputModeTab::show_zei(QComboBox* box, const QString& name) {
    const QStringList& base = box == f_kari_zei ? kari_zei_items_ : kasi_zei_items_;
    // Emptying and refilling would report passing values as the current tax. The earlier state is
    // kept and restored at the end, so a caller that had blocked the box itself finds it still
    // blocked.
    const bool block = box->blockSignals(true);
    box->clear();
    box->addItems(base);
    if (!name.isEmpty() && !base.contains(name)) box->insertItem(0, name);
    box->setCurrentIndex(name.isEmpty() ? (base.isEmpty() ? -1 : 0) : box->findText(name));
    box->blockSignals(block);
    // The note on the rates follows the tax shown.
    if (box == f_kari_zei && f_rates_note) update_rates_note();
}

}  // namespace orvane
