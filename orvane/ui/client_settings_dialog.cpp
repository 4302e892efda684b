/*
 * Fills a two-tab form from a copy of a client's settings and builds a new settings record from
 * the widgets on request. The constructor sets the widgets first, connects the change handlers
 * next, and last reads the year and month back into work_. From then on work_ serves only the
 * period label, while result_settings reads the widgets themselves. accept runs its checks in turn
 * and closes the dialog only when they pass, so the result is meant to be taken after an accepted
 * close.
 */
#include "orvane/ui/client_settings_dialog.h"

#include "orvane/core/data_paths.h"

#include "orvane/platform/prompts.h"
#include "orvane/theme/theme.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace orvane {

namespace {

// Buttons belong to the box and the group object to owner; each button's id is its index in texts.
// When current matches no text, no button starts checked.
QButtonGroup* radio_group(QWidget* owner, QGroupBox* box, const QStringList& texts, const QString& current,
                          const QString& object_prefix) {
    auto* group = new QButtonGroup(owner);
    group->setExclusive(true);
    auto* lay = new QHBoxLayout(box);
    int i = 0;
    for (const QString& t : texts) {
        auto* rb = new QRadioButton(t, box);
        rb->setObjectName(QStringLiteral("%1_%2").arg(object_prefix).arg(i));
        rb->setChecked(t == current);
        group->addButton(rb, i++);
        lay->addWidget(rb);
    }
    lay->addStretch(1);
    return group;
}

// With no button checked this gives an empty string, so comparisons with a method's name simply
// fail.
QString checked_text(const QButtonGroup* g) {
    const QAbstractButton* b = g->checkedButton();
    return b ? b->text() : QString();
}

}  // namespace

// Missing settings start the form from a default ClientSettings. is_new changes the texts here and
// adds the name check in accept.
ClientSettingsDialog::ClientSettingsDialog(const std::optional<ClientSettings>& settings, bool is_new,
                                           QWidget* parent)
    : QDialog(parent), work_(settings.value_or(ClientSettings{})), is_new_(is_new) {
    setWindowTitle(is_new ? QStringLiteral("新規顧客の作成") : QStringLiteral("顧客設定"));
    setMinimumWidth(520);
    setModal(true);

    auto* tabs = new QTabWidget(this);

    // Office and fiscal period.
    auto* page1 = new QWidget(tabs);
    // The rows keep their own heights at the top: the page is as tall as
    // the tax page beside it.
    auto* page1_layout = new QVBoxLayout(page1);
    auto* form = new QFormLayout;
    page1_layout->addLayout(form);
    page1_layout->addStretch(1);
    name_edit_ = new QLineEdit(work_.client_name, page1);
    name_edit_->setObjectName("name_edit");
    name_edit_->setPlaceholderText(QStringLiteral("例）株式会社サンプル商事"));
    form->addRow(QStringLiteral("顧客名（事業所名）"), name_edit_);

    auto* period_row = new QWidget(page1);
    period_row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* prow = new QHBoxLayout(period_row);
    prow->setContentsMargins(0, 0, 0, 0);
    year_spin_ = new QSpinBox(period_row);
    year_spin_->setObjectName("year_spin");
    // The range has to come before the value: a new QSpinBox stops at 99, so 2026 would be cut
    // down to 99. A stored 1999 shows as 2000.
    year_spin_->setRange(2000, 2100);
    year_spin_->setSuffix(QStringLiteral(" 年"));
    year_spin_->setValue(work_.fiscal_year);
    month_combo_ = new QComboBox(period_row);
    month_combo_->setObjectName("month_combo");
    for (int m = 1; m <= 12; ++m) month_combo_->addItem(QStringLiteral("%1月").arg(m), m);
    // The lookup goes by month number: 4 is found at index 3. An unknown month gives -1, which
    // qMax turns into index 0, January.
    month_combo_->setCurrentIndex(qMax(0, month_combo_->findData(work_.kaikei_start_mm)));
    prow->addWidget(new QLabel(QStringLiteral("会計年度"), period_row));
    prow->addWidget(year_spin_);
    prow->addWidget(new QLabel(QStringLiteral("開始月"), period_row));
    prow->addWidget(month_combo_);
    prow->addStretch(1);
    form->addRow(QStringLiteral("会計期間"), period_row);

    kazei_combo_ = new QComboBox(page1);
    kazei_combo_->setObjectName("kazei_combo");
    // A stored period outside the list stays selectable, so saving does not replace it.
    if (!work_.kazei_kikan.isEmpty() && !KAZEI_KIKAN_LIST.contains(work_.kazei_kikan))
        kazei_combo_->addItem(work_.kazei_kikan);
    kazei_combo_->addItems(KAZEI_KIKAN_LIST);
    // An empty stored period that matches no entry selects the first one, and that text is what
    // result_settings returns.
    kazei_combo_->setCurrentIndex(qMax(0, kazei_combo_->findText(work_.kazei_kikan)));
    form->addRow(QStringLiteral("課税期間"), kazei_combo_);

    memo_edit_ = new QPlainTextEdit(page1);
    memo_edit_->setObjectName("memo_edit");
    memo_edit_->setPlainText(work_.memo);
    memo_edit_->setFixedHeight(56);
    form->addRow(QStringLiteral("メモ"), memo_edit_);
    tabs->addTab(page1, QStringLiteral("事業所・会計期間"));

    // Consumption tax.
    auto* page2 = new QWidget(tabs);
    auto* v2 = new QVBoxLayout(page2);
    auto* box_shinkoku = new QGroupBox(QStringLiteral("申告方式"), page2);
    shinkoku_group_ = radio_group(this, box_shinkoku, ZEI_SHINKOKU_LIST, work_.zei_shinkoku, "shinkoku");
    v2->addWidget(box_shinkoku);
    auto* box_keiri = new QGroupBox(QStringLiteral("経理方式"), page2);
    keiri_group_ = radio_group(this, box_keiri, KEIRI_HOSHIKI_LIST, work_.keiri_hoshiki, "keiri");
    v2->addWidget(box_keiri);

    auto* box_rate = new QGroupBox(QStringLiteral("消費税率"), page2);
    auto* rate_form = new QFormLayout(box_rate);
    hyojun_spin_ = new QSpinBox(box_rate);
    hyojun_spin_->setObjectName("hyojun_spin");
    keigen_spin_ = new QSpinBox(box_rate);
    keigen_spin_->setObjectName("keigen_spin");
    // A stored rate outside 0 to 20 is clamped when set below: 25 would show, and be returned, as
    // 20.
    for (QSpinBox* sb : {hyojun_spin_, keigen_spin_}) {
        sb->setRange(0, 20);
        sb->setSuffix(QStringLiteral(" %"));
    }
    hyojun_spin_->setValue(work_.hyojun_zei_rate);
    keigen_spin_->setValue(work_.keigen_zei_rate);
    rate_form->addRow(QStringLiteral("標準税率"), hyojun_spin_);
    rate_form->addRow(QStringLiteral("軽減税率"), keigen_spin_);
    v2->addWidget(box_rate);

    auto* box_gyoshu = new QGroupBox(QStringLiteral("事業区分（簡易課税のみ）"), page2);
    auto* gform = new QFormLayout(box_gyoshu);
    gyoshu_combo_ = new QComboBox(box_gyoshu);
    gyoshu_combo_->setObjectName("gyoshu_combo");
    for (const auto& [code, label] : GYOSHU_LIST) gyoshu_combo_->addItem(label, code);
    // An unknown stored code leaves the first entry selected. The item data holds the code, which
    // is what gets saved; the label is only shown.
    int gi = 0;
    for (int i = 0; i < gyoshu_combo_->count(); ++i)
        if (gyoshu_combo_->itemData(i).toString() == work_.gyoshu_kubun) gi = i;
    gyoshu_combo_->setCurrentIndex(gi);
    gform->addRow(QStringLiteral("事業区分"), gyoshu_combo_);
    v2->addWidget(box_gyoshu);
    v2->addStretch(1);
    tabs->addTab(page2, QStringLiteral("消費税設定"));

    period_label_ = new QLabel(this);
    period_label_->setObjectName("period_label");
    orvane::theme::apply(period_label_, orvane::theme::Role::AccentText);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_button_ = buttons->button(QDialogButtonBox::Ok);
    ok_button_->setText(is_new ? QStringLiteral("作成") : QStringLiteral("保存"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
    connect(buttons, &QDialogButtonBox::accepted, this, &ClientSettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ClientSettingsDialog::reject);

    auto* root = new QVBoxLayout(this);
    root->addWidget(tabs);
    root->addWidget(period_label_);
    root->addWidget(buttons);

    // The handlers are connected after the widgets have their first values, so filling the form
    // does not fire them. That is why work_ and the label are brought up to date by hand at the
    // end.
    connect(year_spin_, &QSpinBox::valueChanged, this, [this](int y) {
        work_.fiscal_year = y;
        update_period();
    });
    connect(month_combo_, &QComboBox::currentIndexChanged, this, [this](int) {
        work_.kaikei_start_mm = month_combo_->currentData().toInt();
        update_period();
    });
    // An exempt business books 税込: choosing it, or a stored exempt client, shows so.
    const auto exempt_books_zeikomi = [this] {
        // Works one way only: leaving the exempt method does not bring back the earlier choice.
        // The user may still pick another button afterwards, so accept checks the pair again.
        if (checked_text(shinkoku_group_) != QString::fromUtf8(SHINKOKU_EXEMPT)) return;
        for (QAbstractButton* k : keiri_group_->buttons())
            if (k->text() == QStringLiteral("税込経理")) k->setChecked(true);
    };
    // Moving from one button to another toggles both, so this runs twice. The combo update may
    // repeat without harm; the bookkeeping choice is made only for the button switched on.
    connect(shinkoku_group_, &QButtonGroup::buttonToggled, this, [this, exempt_books_zeikomi](QAbstractButton*, bool on) {
        update_gyoshu_enabled();
        if (on) exempt_books_zeikomi();
    });
    // The stored method was checked before the connection existed, so no signal has applied the
    // rule yet.
    exempt_books_zeikomi();

    // The label shows what the widgets show, after any clamping of the year.
    work_.fiscal_year = year_spin_->value();
    work_.kaikei_start_mm = month_combo_->currentData().toInt();
    update_period();
    update_gyoshu_enabled();
}

// Reads work_, not the widgets, so a handler must write its new value there before calling this.
void ClientSettingsDialog::update_period() {
    period_label_->setText(QStringLiteral("会計期間：") + work_.period_text());
}

// Disabling the combo keeps its selection, so result_settings returns the code under the other
// methods too.
void ClientSettingsDialog::update_gyoshu_enabled() {
    gyoshu_combo_->setEnabled(checked_text(shinkoku_group_) == QStringLiteral("簡易課税"));
}

// The first failed check shows its message and returns, leaving the dialog open with everything
// typed. A name of spaces only counts as empty.
void ClientSettingsDialog::accept() {
    if (name_edit_->text().trimmed().isEmpty()) {
        prompts().warning(this, QStringLiteral("入力エラー"), QStringLiteral("顧客名を入力してください。"));
        return;
    }
    if (const QString why = accounting_method_problem(checked_text(shinkoku_group_), checked_text(keiri_group_));
        !why.isEmpty()) {
        prompts().warning(this, QStringLiteral("入力エラー"), why);
        return;
    }
    // A new client's name becomes its folder and file: too long, or the same
    // as another client's once made safe, it is refused here.
    if (is_new_) {
        if (const QString why = new_client_name_problem(name_edit_->text()); !why.isEmpty()) {
            prompts().warning(this, QStringLiteral("入力エラー"), why);
            return;
        }
    }
    QDialog::accept();
}

// Starts from a default record, not from work_, so a setting added to the form must also be copied
// here to reach the caller. The name and the memo lose leading and trailing whitespace.
ClientSettings ClientSettingsDialog::result_settings() const {
    ClientSettings s;
    s.client_name = name_edit_->text().trimmed();
    s.fiscal_year = year_spin_->value();
    s.kaikei_start_mm = month_combo_->currentData().toInt();
    s.zei_shinkoku = checked_text(shinkoku_group_);
    s.keiri_hoshiki = checked_text(keiri_group_);
    s.kazei_kikan = kazei_combo_->currentText();
    s.gyoshu_kubun = gyoshu_combo_->currentData().toString();
    s.hyojun_zei_rate = hyojun_spin_->value();
    s.keigen_zei_rate = keigen_spin_->value();
    s.memo = memo_edit_->toPlainText().trimmed();
    return s;
}

}  // namespace orvane
