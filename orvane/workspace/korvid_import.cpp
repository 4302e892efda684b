/*
 * Turns the journal rows of a Yayoi CSV into description rules in a two-page dialog. load_file
 * parses the CSV into rows_ and previews it, go_forward runs _detect, which boils each description
 * down to a keyword with _clean_tekiyo and counts equal combinations of keyword and accounts in
 * groups_, and do_import saves a rule for each ticked group. Row i of the groups table stands for
 * groups_[i], and the ticks live in that table alone, so the two must keep the same order. A file
 * has to be loaded before go_forward lets the user onto the second page.
 */
#include "orvane/workspace/korvid_import.h"

#include "orvane/platform/prompts.h"
#include "orvane/workspace/view_util.h"
#include "orvane/platform/text_util.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "orvane/tabrel/yayoi_csv_importer.h"
#include "orvane/theme/theme.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

namespace tabrel {

// Works in two passes: the text is cut at its numbers and each piece is tidied and filtered, then
// the first piece that is not a generic head wins. 振込 1234 電気料金 gives the pieces 振込 and 電気料金 and
// returns 電気料金. The result is cut to max_len and is empty when no piece qualifies, which _detect
// takes as no keyword.
QString _clean_tekiyo(const QString& text, int max_len) {
    // Runs of digits, commas, yen signs, full stops and hyphens (with the
    // blanks around them) end a part of the description: a card number, a
    // date or an amount is no part of a keyword.
    static const QRegularExpression numbers = orvane::text::re(QStringLiteral("[\\s　]*[\\d,，￥¥\\.\\-][\\d,，\\s　￥¥\\.\\-]*"));
    // Brackets become a blank rather than nothing, so the words on either side stay apart: 家賃（本社）
    // becomes 家賃 本社 after trimming.
    static const QRegularExpression parens = orvane::text::re(QStringLiteral("[（(）)【】\\[\\]「」『』　]+"));
    static const QRegularExpression blanks = orvane::text::re(QStringLiteral("\\s+"));
    auto cleaned = [&](QString part) {
        part.replace(parens, QStringLiteral(" "));
        part.replace(blanks, QStringLiteral(" "));
        return part.trimmed();
    };
    // A part that is only the unit of the number before it (4月分, 1,000円) says nothing.
    static const QSet<QString> units = {QStringLiteral("月分"), QStringLiteral("月"), QStringLiteral("日"), QStringLiteral("年"),
                                        QStringLiteral("円"), QStringLiteral("回"), QStringLiteral("回目"), QStringLiteral("分"),
                                        QStringLiteral("件"), QStringLiteral("号"), QStringLiteral("番"), QStringLiteral("年度"),
                                        QStringLiteral("月度"), QStringLiteral("期"), QStringLiteral("日分")};
    // The unit test looks at the whole piece, so 円 alone is dropped while 円 inside a longer piece
    // stays. A piece without a letter, such as a lone symbol, is dropped too.
    auto has_letter = [](const QString& t) {
        return !units.contains(t) && std::any_of(t.begin(), t.end(), [](QChar c) { return c.isLetter(); });
    };
    // The keyword is one part as the description writes it, so that a rule
    // made of it matches it: the first part, or the next one when the first
    // is only a generic head (振込, ＡＴＭ, カード …).
    QStringList parts;
    for (const QString& p : text.trimmed().split(numbers, Qt::SkipEmptyParts)) {
        const QString c = cleaned(p);
        if (has_letter(c)) parts << c;
    }
    for (const QString& p : parts)
        if (!is_generic_head(p)) return orvane::text::cut(p, max_len);
    return {};
}

struct KorvidImportDialog::Rows {
    QList<YayoiImportRow> list;
};

// Has to stand after Rows is defined: unique_ptr needs the complete type to delete it, and a
// destructor defaulted in the header would not compile.
KorvidImportDialog::~KorvidImportDialog() = default;

namespace {
// Picks the one tax category a rule holds from the two sides of a journal. The credit side wins
// unless it is empty or 対象外 while the debit side has a real category: 課税仕入 against 対象外 gives 課税仕入,
// two real categories give the credit one, and two empty ones give 対象外.
QString counterpart_tax(const QString& kari, const QString& kasi) {
    const QString taisho = QStringLiteral("対象外");
    if ((kasi.isEmpty() || kasi == taisho) && !kari.isEmpty() && kari != taisho) return kari;
    return kasi.isEmpty() ? taisho : kasi;
}
// 普通預金 with the sub-account 本店 shows as 普通預金（本店）. Used for display and the counterpart notes; the
// saved rule keeps the two names apart.
QString with_sub(const QString& a, const QString& s) { return s.isEmpty() ? a : a + QStringLiteral("（%1）").arg(s); }
}  // namespace

KorvidImportDialog::KorvidImportDialog(const QString& db_path, QWidget* parent) : QDialog(parent), db_path_(db_path), rows_(std::make_unique<Rows>()) {
    setWindowTitle(QStringLiteral("KORVID仕訳設定取込"));
    resize(900, 640);
    setMinimumSize(700, 500);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(title_band(QStringLiteral("📥  KORVID仕訳設定取込"),
                               QStringLiteral("弥生会計 仕訳日記帳CSVから摘要→科目ルールを自動検出します")));

    auto* steps = new QWidget;
    steps->setFixedHeight(40);
    orvane::theme::apply(steps, orvane::theme::Role::StepsPanel);
    auto* sl = new QHBoxLayout(steps);
    for (const QString& t : {QStringLiteral("① ファイル選択・プレビュー"), QStringLiteral("② パターン検出・取込")}) {
        if (!step_labels_.isEmpty()) sl->addWidget(new QLabel(QStringLiteral(" → ")));
        auto* l = new QLabel(t);
        step_labels_ << l;
        sl->addWidget(l);
    }
    sl->addStretch();
    root->addWidget(steps);

    pages_ = new QStackedWidget;
    auto* p1 = new QWidget;
    auto* v1 = new QVBoxLayout(p1);
    auto* fb = new QHBoxLayout;
    choose_btn = new QPushButton(QStringLiteral("📂 CSVを選択..."));
    file_label = new QLabel(QStringLiteral("弥生会計 仕訳日記帳 CSV を選択してください（Shift-JIS）"));
    fb->addWidget(choose_btn);
    fb->addWidget(file_label, 1);
    v1->addLayout(fb);
    info_label = new QLabel;
    orvane::theme::apply(info_label, orvane::theme::Role::InfoBanner);
    info_label->hide();
    v1->addWidget(info_label);
    v1->addWidget(new QLabel(QStringLiteral("  プレビュー（最大50行）")));
    preview = new QTableWidget(0, 7);
    preview->setHorizontalHeaderLabels({QStringLiteral("日付"), QStringLiteral("借方科目"), QStringLiteral("借方補助"), QStringLiteral("貸方科目"),
                                        QStringLiteral("貸方補助"), QStringLiteral("金額"), QStringLiteral("摘要")});
    preview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    preview->setSelectionMode(QAbstractItemView::NoSelection);
    preview->verticalHeader()->setVisible(false);
    preview->verticalHeader()->setDefaultSectionSize(18);
    v1->addWidget(preview, 1);
    pages_->addWidget(p1);

    auto* p2 = new QWidget;
    auto* v2 = new QVBoxLayout(p2);
    v2->addWidget(new QLabel(QStringLiteral("  パターンを自動検出しました。取り込むルールを選択してください。")));
    auto* gb = new QHBoxLayout;
    auto* all = new QPushButton(QStringLiteral("すべて選択"));
    auto* none = new QPushButton(QStringLiteral("すべて解除"));
    count_label = new QLabel(QStringLiteral("0 件"));
    gb->addWidget(all);
    gb->addWidget(none);
    gb->addStretch();
    gb->addWidget(count_label);
    v2->addLayout(gb);
    // Column 0 carries the tick that do_import reads back. Sorting by header is not turned on,
    // since a reordered table would no longer match groups_.
    groups = new QTableWidget(0, 4);
    groups->setHorizontalHeaderLabels({QStringLiteral("摘要キーワード"), QStringLiteral("借方科目"), QStringLiteral("貸方科目"), QStringLiteral("件数")});
    groups->setEditTriggers(QAbstractItemView::NoEditTriggers);
    groups->verticalHeader()->setVisible(false);
    groups->verticalHeader()->setDefaultSectionSize(22);
    for (int c = 0; c < 3; ++c) groups->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Stretch);
    groups->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Fixed);
    groups->setColumnWidth(3, 60);
    v2->addWidget(groups, 1);
    pages_->addWidget(p2);
    root->addWidget(pages_, 1);

    auto* foot = new QWidget;
    foot->setFixedHeight(50);
    auto* fl = new QHBoxLayout(foot);
    back_btn = new QPushButton(QStringLiteral("◀ 戻る"));
    cancel_btn = new QPushButton(QStringLiteral("キャンセル"));
    next_btn = new QPushButton(QStringLiteral("パターンを検出 ▶"));
    orvane::theme::apply(next_btn, orvane::theme::Role::NextButtonSmall);
    import_btn = new QPushButton(QStringLiteral("📥 取込実行"));
    orvane::theme::apply(import_btn, orvane::theme::Role::GoButtonSmall);
    fl->addWidget(back_btn);
    fl->addWidget(cancel_btn);
    fl->addStretch();
    fl->addWidget(next_btn);
    fl->addWidget(import_btn);
    root->addWidget(foot);

    connect(choose_btn, &QPushButton::clicked, this, [this] {
        const QString p = orvane::prompts().open_file_name(this, QStringLiteral("弥生会計 仕訳日記帳 CSVを選択"), QString(),
                                                           QStringLiteral("CSV ファイル (*.csv);;すべてのファイル (*)"));
        if (!p.isEmpty()) load_file(p);
    });
    connect(all, &QPushButton::clicked, this, [this] {
        // Also ticks the groups _detect left unticked. item(r, 0) exists for each row because
        // _detect fills the column whenever it sets the row count.
        for (int r = 0; r < groups->rowCount(); ++r) groups->item(r, 0)->setCheckState(Qt::Checked);
    });
    connect(none, &QPushButton::clicked, this, [this] {
        for (int r = 0; r < groups->rowCount(); ++r) groups->item(r, 0)->setCheckState(Qt::Unchecked);
    });
    connect(back_btn, &QPushButton::clicked, this, &KorvidImportDialog::go_back);
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    connect(next_btn, &QPushButton::clicked, this, &KorvidImportDialog::go_forward);
    connect(import_btn, &QPushButton::clicked, this, &KorvidImportDialog::do_import);
    // Comes last because it touches the page stack, the step labels and three footer buttons,
    // which have to exist by then.
    _show_step(0);
}

// The one place that changes step_, so page, labels and buttons agree. With s = 1 the first label
// shows as done and the second as current, 戻る is enabled and the import button takes the place of
// the detect button.
void KorvidImportDialog::_show_step(int s) {
    step_ = s;
    pages_->setCurrentIndex(s);
    for (int i = 0; i < step_labels_.size(); ++i) {
        using orvane::theme::Role;
        orvane::theme::apply(step_labels_[i], i < s ? Role::KorvidStepDone : i == s ? Role::KorvidStepCurrent : Role::KorvidStepTodo);
    }
    back_btn->setEnabled(s > 0);
    next_btn->setVisible(s == 0);
    import_btn->setVisible(s == 1);
}

// Replaces rows_ only after the parse succeeded: on an error the user is warned and the previous
// rows, file name and preview remain. groups_ is not touched; the next go_forward rebuilds it.
void KorvidImportDialog::load_file(const QString& path) {
    std::pair<QList<YayoiImportRow>, QStringList> parsed;
    try {
        parsed = YayoiCsvParser().parse(path);
    } catch (const std::exception& e) {
        orvane::prompts().warning(this, QStringLiteral("読み込みエラー"), QStringLiteral("CSVを読み込めませんでした:\n%1").arg(QString::fromUtf8(e.what())));
        return;
    }
    rows_->list = parsed.first;
    file_label->setText(QFileInfo(path).fileName());
    QSet<int> g;
    for (const auto& r : rows_->list)
        if (r.is_compound) g.insert(r.compound_group);
    info_label->setText(QStringLiteral("✅  %1 件の仕訳を読み込みました  （複合仕訳: %2 グループ）").arg(rows_->list.size()).arg(g.size()));
    info_label->show();
    // The limit is on the preview alone; _detect goes through the whole of rows_. With 1,200 rows,
    // 50 are shown and 1,200 are counted in the banner.
    const int n = int(qMin<qsizetype>(50, rows_->list.size()));
    preview->setRowCount(n);
    for (int i = 0; i < n; ++i) {
        const YayoiImportRow& r = rows_->list[i];
        const QStringList cells{r.shi_date, r.kari_kanjo_name, r.kari_hojo_name, r.kasi_kanjo_name, r.kasi_hojo_name,
                                QLocale(QLocale::English).toString(qint64(std::llround(r.kingaku))), r.tekiyo};
        for (int c = 0; c < cells.size(); ++c) {
            auto* it = new QTableWidgetItem(cells[c]);
            it->setFlags(Qt::ItemIsEnabled);
            if (r.is_compound) it->setBackground(QColor(0xE6, 0xF1, 0xFB));
            preview->setItem(i, c, it);
        }
    }
    preview->resizeColumnsToContents();
    for (int c = 0; c < preview->columnCount(); ++c)
        if (preview->columnWidth(c) > 130) preview->setColumnWidth(c, 130);
}

// Rebuilds groups_ and its table from scratch, so each move to the second page drops earlier
// ticks. Rows without a description or usable keyword are passed over. A group is one keyword with
// one debit and one credit account and their sub-accounts: three 電気料金 rows with equal accounts
// make one group of count 3, and a fourth with another credit account makes a second group.
void KorvidImportDialog::_detect() {
    groups_.clear();
    // Maps a key to an index into groups_, not a pointer, because appending may move the elements.
    // The indexes hold only until the sort below and are not used after it.
    QHash<QString, int> at;
    for (const YayoiImportRow& r : rows_->list) {
        if (r.tekiyo.isEmpty()) continue;
        const QString kw = _clean_tekiyo(r.tekiyo);
        if (kw.isEmpty()) continue;
        // The separator keeps the fields apart: joined without it, AB + C and A + BC would give
        // the same key.
        const QString key = QStringList{kw, r.kari_kanjo_name, r.kari_hojo_name, r.kasi_kanjo_name, r.kasi_hojo_name}.join(QChar(0x1f));
        auto it = at.find(key);
        if (it == at.end()) {
            at.insert(key, int(groups_.size()));
            // The tax categories are not part of the key; a group takes them from its first row.
            groups_.append({kw, r.kari_kanjo_name, r.kari_hojo_name, r.kasi_kanjo_name, r.kasi_hojo_name, r.kari_zei_kubun, r.kasi_zei_kubun, 1});
        } else {
            ++groups_[*it].count;
        }
    }
    // Most frequent first; the stable sort leaves equal counts in order of first appearance in the
    // CSV.
    std::stable_sort(groups_.begin(), groups_.end(), [](const Group& a, const Group& b) { return a.count > b.count; });
    // A keyword whose journals name more than one counterpart is the user's
    // choice: its groups are listed unticked, each naming them all.
    QHash<QString, QList<std::pair<QString, int>>> counterparts;
    // Keyed by match_form, so spellings that it makes equal share one entry. Has to be complete
    // before the table is filled, since the tick of the first group already depends on later
    // groups. Running after the sort, it lists the counterparts of a keyword by falling count.
    for (const Group& g : groups_)
        counterparts[orvane::text::match_form(g.keyword)].append(
            {with_sub(g.kari_kanjo, g.kari_hojo) + QStringLiteral("／") + with_sub(g.kasi_kanjo, g.kasi_hojo), g.count});
    groups->setRowCount(int(groups_.size()));
    for (int i = 0; i < groups_.size(); ++i) {
        const Group& g = groups_[i];
        const auto& named = counterparts.value(orvane::text::match_form(g.keyword));
        auto* kw = new QTableWidgetItem(g.keyword);
        kw->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        kw->setCheckState(named.size() > 1 ? Qt::Unchecked : Qt::Checked);
        groups->setItem(i, 0, kw);
        groups->setItem(i, 1, new QTableWidgetItem(with_sub(g.kari_kanjo, g.kari_hojo)));
        groups->setItem(i, 2, new QTableWidgetItem(with_sub(g.kasi_kanjo, g.kasi_hojo)));
        auto* n = new QTableWidgetItem(QString::number(g.count));
        n->setTextAlignment(Qt::AlignCenter);
        groups->setItem(i, 3, n);
        if (named.size() > 1) {
            const QString note = QStringLiteral("科目の異なる仕訳があります: ") + counterparts_note(named);
            kw->setToolTip(note);
            n->setToolTip(note);
            kw->setForeground(QColor(QStringLiteral("#A0522D")));
        }
    }
    count_label->setText(QStringLiteral("  %1 件検出").arg(groups_.size()));
}

void KorvidImportDialog::go_forward() {
    if (rows_->list.isEmpty()) {
        orvane::prompts().warning(this, QStringLiteral("ファイル未選択"), QStringLiteral("CSVファイルを先に選択してください。"));
        return;
    }
    _detect();
    _show_step(1);
}

void KorvidImportDialog::go_back() { _show_step(0); }

// Saves the ticked groups one by one. A rule that fails to save is reported and the loop goes on,
// so one failure does not hold up the rest. Once at least one rule is saved, rules_imported is
// sent and the dialog closes as accepted; otherwise it stays open.
void KorvidImportDialog::do_import() {
    TekiyoRuleRepository repo(db_path_);
    int saved = 0;
    for (int i = 0; i < groups_.size() && i < groups->rowCount(); ++i) {
        if (groups->item(i, 0)->checkState() != Qt::Checked) continue;
        const Group& g = groups_[i];
        TekiyoRule r;
        r.name = g.keyword;
        r.keywords = QStringList{g.keyword};
        r.kari_kanjo_name = g.kari_kanjo;
        r.kari_hojo_name = g.kari_hojo;
        r.kasi_kanjo_name = g.kasi_kanjo;
        r.kasi_hojo_name = g.kasi_hojo;
        // The journal's own tax category, not a fixed one.
        r.zei_kubun = counterpart_tax(g.kari_zei, g.kasi_zei);
        try {
            repo.save(r);
            ++saved;
        } catch (const std::exception& e) {
            orvane::prompts().warning(this, QStringLiteral("保存エラー"),
                                      QStringLiteral("ルール「%1」の保存に失敗しました:\n%2").arg(g.keyword, QString::fromUtf8(e.what())));
        }
    }
    if (saved == 0) {
        orvane::prompts().warning(this, QStringLiteral("取込なし"), QStringLiteral("取り込むルールが選択されていません。"));
        return;
    }
    emit rules_imported();
    orvane::prompts().information(this, QStringLiteral("取込完了"), QStringLiteral("%1 件のルールを取り込みました。").arg(saved));
    accept();
}

}  // namespace tabrel
