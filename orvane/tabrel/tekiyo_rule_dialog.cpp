/*
 * Changes the same fields in several stored rules at once through a modal dialog. The constructor
 * builds inputs that start out meaning "leave as is", and confirming runs apply, which reads them
 * once, reloads the rules from the repository and writes only the filled-in values into the chosen
 * ones. Because empty means unchanged, a stored value can be replaced here but not cleared.
 * Keywords, direction, order and the side tax fields keep their stored values.
 */
#include "orvane/tabrel/tekiyo_rule_dialog.h"

#include "orvane/tabrel/inline_grid_edit.h"
#include "orvane/tabrel/kamoku_search_widget.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

namespace tabrel {

namespace {

// One text serves both as the hint in the empty inputs and as entry 0 of the tax list; apply
// recognises the latter by its index, not by its wording.
const QString& no_change() {
    static const QString s = QStringLiteral("（変更しない）");
    return s;
}

}  // namespace

BulkEditRuleDialog::BulkEditRuleDialog(const QList<qint64>& rule_ids,
                                       const TekiyoRuleRepository& repo, QWidget* parent)
    : QDialog(parent), rule_ids_(rule_ids), repo_(repo) {
    setWindowTitle(QStringLiteral("ルール一括修正（%1 件）").arg(rule_ids_.size()));
    setModal(true);
    resize(520, 220);

    auto* lay = new QVBoxLayout(this);
    lay->setSpacing(10);

    auto* hint = new QLabel(QStringLiteral("変更したい項目のみ入力してください（空欄は変更しません）"), this);
    hint->setStyleSheet(QStringLiteral("font-size: 12px; color: #666;"));
    lay->addWidget(hint);

    // The names come from the same database the rules are saved to; each list is read once and
    // serves both the debit and the credit side.
    const QString db = repo_.db_path();
    const QStringList kamoku = KamokuSearchEdit::load_kamoku_names(db);
    const QStringList hojo = KamokuSearchEdit::load_hojo_names(db);
    kari_kanjo_ = new KamokuSearchEdit(kamoku, no_change(), this);
    kari_hojo_ = new KamokuSearchEdit(hojo, no_change(), this);
    kasi_kanjo_ = new KamokuSearchEdit(kamoku, no_change(), this);
    kasi_hojo_ = new KamokuSearchEdit(hojo, no_change(), this);
    kari_kanjo_->setObjectName(QStringLiteral("kari_kanjo_name"));
    kari_hojo_->setObjectName(QStringLiteral("kari_hojo_name"));
    kasi_kanjo_->setObjectName(QStringLiteral("kasi_kanjo_name"));
    kasi_hojo_->setObjectName(QStringLiteral("kasi_hojo_name"));

    zei_ = new QComboBox(this);
    // Must stay the first entry: apply takes index 0 as "no tax chosen".
    zei_->addItem(no_change());
    zei_->addItems(ZEI_KUBUN_LIST);
    zei_->setStyleSheet(QStringLiteral(
        "QComboBox { border: 1px solid #CCC; border-radius: 3px; padding: 2px 4px; font-size: 12px; }"));

    const QString text_style = QStringLiteral(
        "QLineEdit { border: 1px solid #CCC; border-radius: 3px; padding: 3px 6px; font-size: 12px; }");
    tekiyo_ = new QLineEdit(this);
    tekiyo2_ = new QLineEdit(this);
    tekiyo_->setObjectName(QStringLiteral("tekiyo_replace"));
    tekiyo2_->setObjectName(QStringLiteral("tekiyo2_replace"));
    for (QLineEdit* e : {tekiyo_, tekiyo2_}) {
        e->setPlaceholderText(no_change());
        e->setStyleSheet(text_style);
    }

    auto* grid = new QGridLayout;
    grid->setSpacing(8);
    auto label = [this](const char* text) { return new QLabel(QString::fromUtf8(text), this); };
    grid->addWidget(label("借方科目:"), 0, 0);
    grid->addWidget(kari_kanjo_, 0, 1);
    grid->addWidget(label("借方補助:"), 0, 2);
    grid->addWidget(kari_hojo_, 0, 3);
    grid->addWidget(label("貸方科目:"), 1, 0);
    grid->addWidget(kasi_kanjo_, 1, 1);
    grid->addWidget(label("貸方補助:"), 1, 2);
    grid->addWidget(kasi_hojo_, 1, 3);
    grid->addWidget(label("税区分:"), 2, 0);
    grid->addWidget(zei_, 2, 1);
    grid->addWidget(label("摘要1:"), 3, 0);
    grid->addWidget(tekiyo_, 3, 1);
    grid->addWidget(label("摘要2:"), 3, 2);
    grid->addWidget(tekiyo2_, 3, 3);
    lay->addLayout(grid);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("一括更新"));
    // Leads to apply instead of accept, so the dialog closes only after the saving is done.
    connect(buttons, &QDialogButtonBox::accepted, this, &BulkEditRuleDialog::apply);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(buttons);
}

void BulkEditRuleDialog::apply() {
    const QString kari_kanjo = kari_kanjo_->text();
    const QString kari_hojo = kari_hojo_->text();
    const QString kasi_kanjo = kasi_kanjo_->text();
    const QString kasi_hojo = kasi_hojo_->text();
    // Without the index test the placeholder wording itself would be stored as a tax category.
    const QString zei = zei_->currentIndex() > 0 ? zei_->currentText() : QString();
    // Descriptions are trimmed, so one made only of blanks counts as not filled in.
    const QString tekiyo = tekiyo_->text().trimmed();
    const QString tekiyo2 = tekiyo2_->text().trimmed();
    const bool any = !(kari_kanjo.isEmpty() && kari_hojo.isEmpty() && kasi_kanjo.isEmpty() &&
                       kasi_hojo.isEmpty() && zei.isEmpty() && tekiyo.isEmpty() && tekiyo2.isEmpty());

    if (any) {
        const QSet<qint64> chosen(rule_ids_.begin(), rule_ids_.end());
        // Rules are read afresh, of every pattern and disabled ones included, so fields left empty
        // keep what is stored now; an id deleted meanwhile is simply not met. The loop works on a
        // copy because save takes a modifiable rule.
        for (TekiyoRule r : repo_.load_all()) {
            if (!chosen.contains(r.id)) continue;
            if (!kari_kanjo.isEmpty()) r.kari_kanjo_name = kari_kanjo;
            if (!kari_hojo.isEmpty()) r.kari_hojo_name = kari_hojo;
            // With only the credit account entered as C, a rule holding debit A and credit B is
            // saved as A and C.
            if (!kasi_kanjo.isEmpty()) r.kasi_kanjo_name = kasi_kanjo;
            if (!kasi_hojo.isEmpty()) r.kasi_hojo_name = kasi_hojo;
            if (!zei.isEmpty()) r.zei_kubun = zei;
            if (!tekiyo.isEmpty()) r.tekiyo_replace = tekiyo;
            if (!tekiyo2.isEmpty()) r.tekiyo2_replace = tekiyo2;
            // Each rule is saved in a transaction of its own. This form of save does not pass new
            // accounts or taxes on to lines already converted, but it does fill empty descriptions
            // of stored lines from the replacements.
            repo_.save(r);
        }
    }
    // Also reached when nothing was entered, so an accepted result does not prove that a rule
    // changed.
    accept();
}

}  // namespace tabrel
