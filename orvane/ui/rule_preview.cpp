/*
 * Shows rule candidates in a table with a tick box on each row and hands back the ticked ones. The
 * constructor copies the candidates and the existing keys, then builds one row per candidate.
 * Since the user can re-sort the table, each tick cell carries its candidate's index, and later
 * reads go through that index, not the row number. The buttons rewrite the ticks in bulk. Nothing
 * is stored here: accepting only closes the dialog, and selected() reads the ticks as they stand
 * when it is called.
 */
#include "orvane/ui/rule_preview.h"

#include "orvane/platform/text_util.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

namespace orvane {

namespace {
// Sorts by a number kept beside the shown text.
class NumberItem : public QTableWidgetItem {
public:
    NumberItem(const QString& text, double key) : QTableWidgetItem(text), key_(key) {}
    // Without this override the table would compare the shown text, where "10" sorts before "9".
    // An item of another kind falls back to that text comparison.
    bool operator<(const QTableWidgetItem& other) const override {
        if (auto* o = dynamic_cast<const NumberItem*>(&other)) return key_ < o->key_;
        return QTableWidgetItem::operator<(other);
    }
private:
    // Kept unrounded, so ratios of 0.846 and 0.854 both show as 85% and still sort apart.
    double key_;
};

constexpr int kIndexRole = Qt::UserRole + 1;
}  // namespace

RulePreviewDialog::RulePreviewDialog(const QList<RuleCandidate>& candidates, const QSet<QString>& existing_keys,
                                     QWidget* parent)
    : QDialog(parent), candidates_(candidates), existing_(existing_keys) {
    setWindowTitle(QStringLiteral("過去仕訳から変換設定を生成（確認）"));
    resize(880, 620);
    auto* lay = new QVBoxLayout(this);
    auto* intro = new QLabel(
        QStringLiteral("過去仕訳から %1 件のルール候補を生成しました。店名キーごとに最も多い借方科目を採用します。\n"
                       "一致率の高いものを既定でチェック済みにしています。不要なものはチェックを外してください（既存の変換設定は上書きしません）。")
            .arg(candidates.size()),
        this);
    intro->setWordWrap(true);
    lay->addWidget(intro);

    auto* row = new QHBoxLayout;
    auto* all = new QPushButton(QStringLiteral("全選択"), this);
    auto* none = new QPushButton(QStringLiteral("全解除"), this);
    auto* high = new QPushButton(QStringLiteral("一致率90%以上だけ選択"), this);
    row->addWidget(all);
    row->addWidget(none);
    row->addWidget(high);
    row->addStretch(1);
    lay->addLayout(row);
    connect(all, &QPushButton::clicked, this, &RulePreviewDialog::check_all);
    connect(none, &QPushButton::clicked, this, &RulePreviewDialog::uncheck_all);
    connect(high, &QPushButton::clicked, this, &RulePreviewDialog::check_high_ratio);

    table_ = new QTableWidget(int(candidates.size()), 6, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("採用"), QStringLiteral("取引先キー"), QStringLiteral("借方科目"),
                                       QStringLiteral("件数"), QStringLiteral("一致率"), QStringLiteral("摘要例")});
    table_->verticalHeader()->setVisible(false);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setStretchLastSection(true);
    for (int i = 0; i < candidates.size(); ++i) {
        const RuleCandidate& c = candidates[i];
        const bool exists = existing_.contains(c.store_key);
        auto* check = new QTableWidgetItem;
        check->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        // The test uses the raw ratio, not the shown one: 0.796 is displayed as 80% but starts
        // unticked.
        check->setCheckState(c.ratio >= 0.8 && !exists ? Qt::Checked : Qt::Unchecked);
        // The item moves with its row when the table is sorted, so row 0 may hold candidate 7 and
        // still lead back to it. This holds only while candidates_ keeps its order.
        check->setData(kIndexRole, i);
        table_->setItem(i, 0, check);
        table_->setItem(i, 1, new QTableWidgetItem(c.store_key));
        table_->setItem(i, 2, new QTableWidgetItem(c.kari_kanjo));
        table_->setItem(i, 3, new NumberItem(QString::number(c.count), c.count));
        auto* ratio = new NumberItem(QString::number(qRound(c.ratio * 100)) + "%", c.ratio);
        if (c.ratio < 0.7) ratio->setForeground(QColor(Qt::red));
        table_->setItem(i, 4, ratio);
        QString sample = text::cut(c.sample, 40);
        // Added after the cut, so a long sample cannot push the mark out.
        if (exists) sample += QStringLiteral("（既存）");
        table_->setItem(i, 5, new QTableWidgetItem(sample));
    }
    // Sorting is turned on only once the rows are filled. With it on, setItem() could move a row
    // halfway through, and the candidate's remaining cells would land in another row.
    table_->setSortingEnabled(true);
    table_->sortItems(3, Qt::DescendingOrder);
    lay->addWidget(table_, 1);

    auto* box = new QDialogButtonBox(this);
    auto* ok = box->addButton(QStringLiteral("チェックした項目を登録"), QDialogButtonBox::AcceptRole);
    box->addButton(QDialogButtonBox::Cancel);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(box);
}

QList<RuleCandidate> RulePreviewDialog::selected() const {
    QList<RuleCandidate> out;
    for (int r = 0; r < table_->rowCount(); ++r) {
        QTableWidgetItem* it = table_->item(r, 0);
        if (it && it->checkState() == Qt::Checked) out << candidates_[it->data(kIndexRole).toInt()];
    }
    return out;
}

// Also ticks rows whose key already exists, which the initial state and check_high_ratio() leave
// out.
void RulePreviewDialog::check_all() {
    for (int r = 0; r < table_->rowCount(); ++r) table_->item(r, 0)->setCheckState(Qt::Checked);
}

void RulePreviewDialog::uncheck_all() {
    for (int r = 0; r < table_->rowCount(); ++r) table_->item(r, 0)->setCheckState(Qt::Unchecked);
}

void RulePreviewDialog::check_high_ratio() {
    for (int r = 0; r < table_->rowCount(); ++r) {
        QTableWidgetItem* it = table_->item(r, 0);
        const RuleCandidate& c = candidates_[it->data(kIndexRole).toInt()];
        // Rows that fall short are unticked, so this replaces ticks made by hand instead of adding
        // to them.
        it->setCheckState(c.ratio >= 0.9 && !existing_.contains(c.store_key) ? Qt::Checked : Qt::Unchecked);
    }
}

}  // namespace orvane
