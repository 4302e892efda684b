/*
 * Takes a journal CSV from file to database through two dialogs: the first previews and stores it,
 * the second turns its rows into description rules. Choosing a file parses it into rows_ and
 * warnings_, and the preview, the counts, the worker and the rule dialog all draw on rows_. The
 * import runs on a thread of its own and comes back to the dialog as a result or an error signal.
 * On success the host is told first, then the rule dialog may open, then the import dialog closes.
 * Closing during a run sets closing_, after which the handlers show no more messages.
 */
#include "orvane/tool/yayoi_csv_import_dialog.h"

#include "orvane/core/workers.h"
#include "orvane/platform/prompts.h"
#include "orvane/tabrel/yayoi_csv_importer.h"
#include "orvane/theme/theme.h"
#include "orvane/workspace/scroll_row.h"
#include "orvane/workspace/view_util.h"

#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace tabrel {

// Runs on the worker thread, so each exception is turned into an error signal here rather than
// leaving the thread function. The dialog gets its outcome through these signals only: finished
// with the result of the save, or error with a text to show.
void _ImportWorker::run() {
    try {
        YayoiImportResult res = YayoiCsvImporter(db_path).save(rows, filename, written);
        emit finished(res);
    } catch (const std::exception& e) {
        emit error(QString::fromUtf8(e.what()));
    } catch (...) {
        emit error(QStringLiteral("不明なエラー"));
    }
}

// ---- import dialog

namespace {

// What the file holds, counted as the store counts it: rows of the file and
// entries (a compound entry is the rows from its 2110 row on; a 2100 or 2101
// row that no 2110 row opened is an entry of its own).
struct _FileCounts {
    // Each row falls under either normal or compound_rows, so those two add up to rows. A normal
    // row is one entry, while a compound entry counts once in groups however many rows it has, so
    // entries() can be smaller than rows.
    int rows = 0, normal = 0, groups = 0, compound_rows = 0;
    int entries() const { return normal + groups; }
};

// A row belongs to a compound entry only when it is flagged so and also has a group number above
// 0; otherwise it counts as normal. The set keeps each group number once. For example, 3 plain
// rows, 3 rows of group 1 and 2 rows of group 2 give rows 8, normal 3, compound_rows 5, groups 2
// and 5 entries.
_FileCounts _count(const QList<YayoiImportRow>& rows) {
    _FileCounts c;
    QSet<int> groups;
    for (const YayoiImportRow& r : rows) {
        ++c.rows;
        if (r.is_compound && r.compound_group > 0) {
            ++c.compound_rows;
            groups.insert(r.compound_group);
        } else {
            ++c.normal;
        }
    }
    c.groups = int(groups.size());
    return c;
}

// Shared by the grid's starting width and by the window width worked out in _load_file, so that
// both keep the same room for the description.
constexpr int kDescriptionWidth = 220;

// Shared by the preview, the confirmation and the completion message, so the three word the counts
// alike: 8 rows with 5 entries read "8 行（仕訳 5 件）".
QString _rows_and_entries(const _FileCounts& c) {
    return QStringLiteral("%1 行（仕訳 %2 件）").arg(c.rows).arg(c.entries());
}

}  // namespace

YayoiCsvImportDialog::YayoiCsvImportDialog(const QString& db_path, QWidget* parent) : QDialog(parent), db_path_(db_path) {
    // The result travels from the worker's thread to the dialog as a queued signal argument, and
    // Qt can only queue types it knows. The registration therefore has to come before any import
    // starts.
    qRegisterMetaType<tabrel::YayoiImportResult>();
    setWindowTitle(QStringLiteral("弥生会計 仕訳日記帳 CSV 取込"));
    setMinimumSize(1050, 660);
    auto* root = new QVBoxLayout(this);

    auto* fr = new QHBoxLayout;
    fr->addWidget(new QLabel(QStringLiteral("CSV ファイル:")));
    path_edit = new QLineEdit;
    path_edit->setReadOnly(true);
    path_edit->setPlaceholderText(QStringLiteral("弥生会計からエクスポートした仕訳日記帳 CSV ファイルを選択..."));
    fr->addWidget(path_edit, 1);
    browse_btn = new QPushButton(QStringLiteral("参照..."));
    fr->addWidget(browse_btn);
    root->addLayout(fr);

    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    root->addWidget(line);

    auto* hint = new QLabel(QStringLiteral("弥生会計から「仕訳日記帳」を CSV 形式でエクスポートしたファイルを選択してください。\n"
                                           "（弥生会計: ファイル > エクスポート > 仕訳日記帳）"));
    orvane::theme::apply(hint, orvane::theme::Role::HintText);
    root->addWidget(hint);

    const QStringList heads{QStringLiteral("識別フラグ"), QStringLiteral("日付"),     QStringLiteral("借方科目"), QStringLiteral("借方補助"),
                            QStringLiteral("借方税区分"), QStringLiteral("貸方科目"), QStringLiteral("貸方補助"), QStringLiteral("貸方税区分"),
                            QStringLiteral("金額"),       QStringLiteral("摘要")};
    const int widths[] = {60, 90, 130, 100, 100, 130, 100, 100, 90, kDescriptionWidth};
    grid = new QTableWidget(0, int(heads.size()));
    grid->setHorizontalHeaderLabels(heads);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->verticalHeader()->setVisible(false);
    grid->verticalHeader()->setDefaultSectionSize(22);
    // No column narrower than its heading: a bold heading ("識別フラグ") is
    // wider than its codes.
    grid->horizontalHeader()->ensurePolished();
    // The size hint depends on the heading font, which is why the header is polished before this
    // loop measures it.
    for (int c = 0; c < heads.size(); ++c)
        grid->setColumnWidth(c, std::max(widths[c], grid->horizontalHeader()->sectionSizeHint(c)));
    // The description takes whatever width the other nine columns leave, so its own starting width
    // is not kept. That is why _load_file widens the window instead of the column.
    grid->horizontalHeader()->setSectionResizeMode(9, QHeaderView::Stretch);
    root->addWidget(grid, 1);

    bar = new QProgressBar;
    bar->hide();
    root->addWidget(bar);

    auto* bottom = new QHBoxLayout;
    summary = new QLabel(QStringLiteral("ファイルを選択してください"));
    bottom->addWidget(summary, 1);
    warn_btn = new QPushButton(QStringLiteral("⚠ 警告を確認"));
    warn_btn->hide();
    bottom->addWidget(warn_btn);
    import_btn = new QPushButton(QStringLiteral("取込実行"));
    // Stays off until _load_file has read at least one row.
    import_btn->setEnabled(false);
    bottom->addWidget(import_btn);
    close_btn = new QPushButton(QStringLiteral("閉じる"));
    bottom->addWidget(close_btn);
    root->addLayout(bottom);

    connect(browse_btn, &QPushButton::clicked, this, &YayoiCsvImportDialog::browse);
    connect(warn_btn, &QPushButton::clicked, this, &YayoiCsvImportDialog::show_warnings);
    connect(import_btn, &QPushButton::clicked, this, &YayoiCsvImportDialog::start_import);
    // The close button goes through reject() and so through done(), where a run still going on is
    // noticed.
    connect(close_btn, &QPushButton::clicked, this, &QDialog::reject);
}

void YayoiCsvImportDialog::browse() {
    const QString p = orvane::prompts().open_file_name(this, QStringLiteral("弥生会計 仕訳日記帳 CSV を選択"), QDir::homePath(),
                                                       QStringLiteral("CSV ファイル (*.csv *.CSV);;全ファイル (*)"));
    if (!p.isEmpty()) _load_file(p);
}

// Clears everything of the former file before parsing. If the new file can't be read or holds no
// rows, the dialog is left with an empty grid and the import button off, not with the old rows
// under the new path.
void YayoiCsvImportDialog::_load_file(const QString& path) {
    path_ = path;
    path_edit->setText(path);
    rows_.clear();
    warnings_.clear();
    grid->setRowCount(0);
    import_btn->setEnabled(false);
    warn_btn->hide();
    summary->setText(QStringLiteral("解析中..."));

    // Parsed into locals first; the members are set only once there are rows, so the early returns
    // below leave rows_ and warnings_ empty.
    QList<YayoiImportRow> rows;
    QStringList warnings;
    try {
        std::tie(rows, warnings) = YayoiCsvParser().parse(path);
    } catch (const std::exception& e) {
        orvane::prompts().warning(this, QStringLiteral("ファイル読み込みエラー"), QString::fromUtf8(e.what()));
        summary->setText(QStringLiteral("エラー: ファイルを読み込めませんでした"));
        return;
    }
    if (rows.isEmpty()) {
        orvane::prompts().information(this, QStringLiteral("データなし"),
                                      QStringLiteral("有効な仕訳データが見つかりませんでした。\n\n確認事項:\n"
                                                     "・弥生会計の「仕訳日記帳」エクスポート CSV か確認してください\n"
                                                     "・文字コードが Shift-JIS (cp932) であることを確認してください"));
        summary->setText(QStringLiteral("データなし"));
        return;
    }
    rows_ = rows;
    warnings_ = warnings;

    const QLocale en(QLocale::English);
    // Repainting is held back while up to ten cells a row are created, and must be switched on
    // again after the loop or the grid would stay frozen.
    grid->setUpdatesEnabled(false);
    grid->setRowCount(int(rows_.size()));
    for (int i = 0; i < rows_.size(); ++i) {
        const YayoiImportRow& r = rows_[i];
        // The order must follow the headings set in the constructor, because the position in this
        // list is the column number. An amount of 0 is shown as an empty cell; others get English
        // digit grouping, so 1234567 reads "1,234,567".
        const QStringList vals{r.flag, r.shi_date, r.kari_kanjo_name, r.kari_hojo_name, r.kari_zei_kubun, r.kasi_kanjo_name,
                               r.kasi_hojo_name, r.kasi_zei_kubun, r.kingaku != 0 ? en.toString(r.kingaku, 'f', 0) : QString(), r.tekiyo};
        // The row colour shows where a compound entry begins, continues and ends. A flag matching
        // none of the three compound constants keeps the normal colour.
        QColor bg(QString::fromLatin1(COLOR_NORMAL));
        if (r.flag == QLatin1String(FLAG_COMP_FIRST)) bg = QColor(QString::fromLatin1(COLOR_COMP_FIRST));
        else if (r.flag == QLatin1String(FLAG_COMP_MID)) bg = QColor(QString::fromLatin1(COLOR_COMP_MID));
        else if (r.flag == QLatin1String(FLAG_COMP_LAST)) bg = QColor(QString::fromLatin1(COLOR_COMP_LAST));
        for (int c = 0; c < vals.size(); ++c) {
            auto* it = new QTableWidgetItem(vals[c]);
            // Column 8 is the amount.
            if (c == 8) it->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            it->setBackground(bg);
            grid->setItem(i, c, it);
        }
    }
    grid->setUpdatesEnabled(true);
    // The file's own tax names (the accounting product's, often long) whole.
    QStringList kari_zei, kasi_zei;
    for (const YayoiImportRow& r : rows_) {
        kari_zei << r.kari_zei_kubun;
        kasi_zei << r.kasi_zei_kubun;
    }
    // Columns 4 and 7 are the debit and credit tax names. They are fitted before the window width
    // is summed up below, since that sum reads the resulting column widths.
    fit_names_column(grid, 4, kari_zei);
    fit_names_column(grid, 7, kasi_zei);
    // Wider tax columns must not squeeze the description out of sight.
    int need = kDescriptionWidth + 2 * grid->frameWidth() + grid->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < 9; ++c) need += grid->columnWidth(c);
    const QMargins m = layout()->contentsMargins();
    need += m.left() + m.right();
    // Without a screen to measure against, the window keeps its size.
    if (const QScreen* sc = screen()) widen_within(this, need, sc->availableGeometry());
    const _FileCounts c = _count(rows_);
    summary->setText(QStringLiteral("全 %1  ／  通常仕訳 %2 件  ／  複合仕訳 %3 件（%4 行）")
                         .arg(_rows_and_entries(c))
                         .arg(c.normal)
                         .arg(c.groups)
                         .arg(c.compound_rows));
    if (!warnings_.isEmpty()) {
        warn_btn->setText(QStringLiteral("⚠ 警告 %1 件").arg(warnings_.size()));
        warn_btn->show();
    }
    import_btn->setEnabled(true);
}

void YayoiCsvImportDialog::show_warnings() {
    // Lists at most 100 warnings so the message box stays usable, and states the remainder: 130
    // warnings give 100 lines and "… 他 30 件". The title carries the full number.
    QStringList lines = warnings_.mid(0, 100);
    if (warnings_.size() > 100) lines << QStringLiteral("… 他 %1 件").arg(warnings_.size() - 100);
    orvane::prompts().warning(this, QStringLiteral("スキップ行の警告（%1 件）").arg(warnings_.size()), lines.join(QLatin1Char('\n')));
}

// Asks two questions before anything is stored. Declining the first cancels the import; the second
// only sets written_, and the import goes ahead with either answer. written_ is kept as a member
// because _on_finished words its message by it.
void YayoiCsvImportDialog::start_import() {
    // The running() check keeps a second import of the same rows from starting beside the first.
    if (rows_.isEmpty() || running()) return;
    if (!orvane::prompts().question(this, QStringLiteral("取込確認"),
                                    QStringLiteral("%1を変換済みの仕訳として取り込みます。\n\n"
                                                   "取り込んだ仕訳は「変換済み」タブで確認・編集できます。\n実行しますか？")
                                        .arg(_rows_and_entries(_count(rows_))),
                                    true))
        return;
    // A journal book exported from the accounting product holds what is
    // already booked there: written out again, it would be booked twice.
    written_ = orvane::prompts().question(
        this, QStringLiteral("弥生会計に登録済みの仕訳"),
        QStringLiteral("この仕訳は弥生会計にすでに登録されていますか？\n\n"
                       "はい（通常）: 書出し済みとして取り込みます。摘要ルールの作成と履歴に使い、弥生CSVには書き出しません。\n"
                       "いいえ: 未書出しとして取り込みます。次の弥生CSV出力で弥生会計へ書き出します。"),
        true);
    // Both buttons are off for the length of the run, and the handlers decide which come back. The
    // range 0 to 0 makes the bar a busy indicator, as the worker reports no progress.
    import_btn->setEnabled(false);
    warn_btn->setEnabled(false);
    bar->setRange(0, 0);
    bar->show();
    // No parent: the run goes on when the dialog closes; both delete
    // themselves when the thread has finished.
    auto* w = new _ImportWorker(db_path_, rows_, path_, written_);
    // Connected before the thread starts, so a quick result can't be missed. With the dialog as
    // receiver, the handlers run in the dialog's thread, where touching widgets is allowed, and Qt
    // drops the connections if the dialog is destroyed first.
    connect(w, &_ImportWorker::finished, this, &YayoiCsvImportDialog::_on_finished);
    connect(w, &_ImportWorker::error, this, &YayoiCsvImportDialog::_on_error);
    thread_ = orvane::run_in_thread(w);
}

// Handles a stored import. The counts in the message come from rows_, which is still the file that
// was imported, and the result adds only what the store alone knows: lines saved, accounts added
// and errors.
void YayoiCsvImportDialog::_on_finished(const YayoiImportResult& res) {
    bar->hide();
    warn_btn->setEnabled(true);
    if (closing_) {
        // Closed while storing: the lines are in; tell the host, ask nothing.
        emit import_done(res);
        return;
    }
    // Messages from the store take precedence over the count of newly added accounts. With
    // neither, the text stays empty and its place in the message vanishes.
    QString kamoku_line;
    if (!res.error_messages.isEmpty())
        kamoku_line = res.error_messages.join(QLatin1Char('\n')) + QLatin1Char('\n');
    else if (res.kanjo_added > 0 || res.hojo_added > 0)
        kamoku_line = QStringLiteral("勘定科目マスタ: 勘定科目 %1 件・補助科目 %2 件を新規登録\n").arg(res.kanjo_added).arg(res.hojo_added);
    // The file's rows and entries as the preview counted them; the stored
    // lines apart, named as such, when a line was split into its two sides.
    const _FileCounts c = _count(rows_);
    // Filled only when the number of saved lines differs from the file's rows: 8 rows of which one
    // was split are saved as 9 lines, so the line appears.
    QString stored;
    if (res.ok_count != c.rows)
        stored = QStringLiteral("保存した仕訳行: %1 行（借方と貸方の金額が違う行は、借方・貸方の2行に分けて保存）\n").arg(res.ok_count);
    const QString how = written_ ? QStringLiteral("書出し済みとして保存しました（弥生CSVには書き出しません）。\n")
                                 : QStringLiteral("未書出しとして保存しました（次の弥生CSV出力で書き出します）。\n");
    // The last three texts go in through a single arg() call, which replaces them all at once. A
    // percent sign inside an error message is therefore not mistaken for a further placeholder, as
    // it could be with chained calls.
    const QString text = QStringLiteral("取込が完了しました。\n\n登録件数:\u3000\u3000  %1\nうち複合仕訳:  %2 件 （%3 行）\n%4%5%6\n")
                             .arg(_rows_and_entries(c))
                             .arg(c.groups)
                             .arg(c.compound_rows)
                             .arg(stored, how, kamoku_line) +
                         QString(32, QChar(0x2500)) +
                         QStringLiteral("\n取り込んだ仕訳の「摘要 → 科目」の組み合わせを\n摘要ルールとして登録しますか？\n\n"
                                        "登録すると、次回以降の Excel 取込で\n同じ摘要が自動変換されるようになります。");
    // The lines are stored: the same import is not offered again.
    import_btn->setEnabled(false);
    const bool yes = orvane::prompts().question(this, QStringLiteral("取込完了"), text, true);
    // Emitted whatever the answer was, and before the rule dialog, so the host hears of the stored
    // lines without waiting for the rules.
    emit import_done(res);
    // The candidates are drawn from the rows as parsed from the file. exec() blocks until the rule
    // dialog is closed, and only then does accept() below close this one; skipping the rules does
    // not undo the import.
    if (yes) {
        YayoiRuleCreateDialog dlg(db_path_, rows_, this);
        dlg.exec();
    }
    accept();
}

// rows_ is untouched by a failure, so the import button comes back on and the same file can be
// tried again without reloading. If the dialog was closed meanwhile, the failure is not shown.
void YayoiCsvImportDialog::_on_error(const QString& msg) {
    bar->hide();
    import_btn->setEnabled(true);
    warn_btn->setEnabled(true);
    if (closing_) return;
    orvane::prompts().critical(this, QStringLiteral("取込エラー"), QStringLiteral("取込中にエラーが発生しました:\n\n%1").arg(msg));
}

// accept() and reject() both end here, so this one place covers every button that closes the
// dialog. closing_ has to be set before the base class hides it, since the handlers read it when
// the run ends.
void YayoiCsvImportDialog::done(int r) {
    // A running import is neither cut off nor waited for: its thread and
    // worker have no parent and end on their own.
    if (running()) closing_ = true;
    QDialog::done(r);
}

// ---- rule creation dialog

namespace {
// The values are the grid's column numbers, so the headings and the widths in the constructor must
// keep the same order.
enum RuleCol { C_CHECK, C_KIND, C_COUNT, C_KEYWORD, C_KARI, C_KARI_HOJO, C_KASI, C_KASI_HOJO, C_ZEI };
}

// Builds one grid row per candidate. From then on the grid is what counts: the cells apart from
// the tick box can be edited, and save_rules reads the cells back rather than candidates_.
YayoiRuleCreateDialog::YayoiRuleCreateDialog(const QString& db_path, const QList<YayoiImportRow>& rows, QWidget* parent)
    : QDialog(parent), db_path_(db_path), candidates_(_extract_candidates(rows)) {
    setWindowTitle(QStringLiteral("摘要ルールの登録 — 弥生CSV取込データから作成"));
    setMinimumSize(980, 580);
    auto* root = new QVBoxLayout(this);
    root->addWidget(new QLabel(QStringLiteral("取り込んだ仕訳から「摘要 → 科目」の組み合わせを抽出しました。\n"
                                              "登録したいルールにチェックを入れ、キーワードを確認してから「ルール登録」を押してください。\n"
                                              "登録されたルールは次回以降の Excel 取込で自動的に適用されます。")));
    auto* tools = new QHBoxLayout;
    select_all_btn = new QPushButton(QStringLiteral("全て選択"));
    clear_all_btn = new QPushButton(QStringLiteral("全て解除"));
    count_label = new QLabel(QStringLiteral("候補: %1 件").arg(candidates_.size()));
    tools->addWidget(select_all_btn);
    tools->addWidget(clear_all_btn);
    tools->addStretch();
    tools->addWidget(count_label);
    root->addLayout(tools);

    grid = new QTableWidget(int(candidates_.size()), 9);
    grid->setHorizontalHeaderLabels({QString(), QStringLiteral("種別"), QStringLiteral("件数"), QStringLiteral("キーワード（摘要）"),
                                     QStringLiteral("借方科目"), QStringLiteral("借方補助"), QStringLiteral("貸方科目"), QStringLiteral("貸方補助"),
                                     QStringLiteral("税区分")});
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->verticalHeader()->setVisible(false);
    grid->verticalHeader()->setDefaultSectionSize(24);
    const int widths[] = {30, 64, 46, 200, 130, 100, 130, 100, 90};
    for (int c = 0; c < 9; ++c) grid->setColumnWidth(c, widths[c]);
    grid->horizontalHeader()->setSectionResizeMode(C_KEYWORD, QHeaderView::Stretch);
    for (int i = 0; i < candidates_.size(); ++i) {
        const _RuleCandidate& c = candidates_[i];
        auto* chk = new QTableWidgetItem;
        // The flags leave out editing, so this cell can be ticked but not typed into.
        chk->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        chk->setCheckState(c.ticked ? Qt::Checked : Qt::Unchecked);
        chk->setTextAlignment(Qt::AlignCenter);
        grid->setItem(i, C_CHECK, chk);
        // Any kind other than "store" is shown as a plain description.
        const bool store = c.kind == QLatin1String("store");
        auto* kind = new QTableWidgetItem(store ? QStringLiteral("店名") : QStringLiteral("摘要"));
        kind->setTextAlignment(Qt::AlignCenter);
        kind->setForeground(QColor(store ? QStringLiteral("#1A6FA5") : QStringLiteral("#888888")));
        kind->setToolTip(store ? QStringLiteral("店名キー（フォールバック）：過去に無い同ブランド店舗も拾います")
                               : QStringLiteral("摘要そのまま（高優先）：注記まで含めて正確に判定"));
        grid->setItem(i, C_KIND, kind);
        // How often the combination was counted; shown for judging a candidate and not read back
        // when saving.
        auto* cnt = new QTableWidgetItem(QString::number(c.count));
        cnt->setTextAlignment(Qt::AlignCenter);
        cnt->setForeground(QColor(QStringLiteral("#888888")));
        grid->setItem(i, C_COUNT, cnt);
        auto* kw = new QTableWidgetItem(c.keyword);
        // A keyword whose journals name several counterparts says which, with their counts.
        if (!c.counterparts.isEmpty()) {
            const QString note = QStringLiteral("科目の異なる仕訳があります: ") + c.counterparts;
            kw->setToolTip(note);
            cnt->setToolTip(note);
            kw->setForeground(QColor(QStringLiteral("#A0522D")));
        }
        grid->setItem(i, C_KEYWORD, kw);
        grid->setItem(i, C_KARI, new QTableWidgetItem(c.kari_kanjo_name));
        grid->setItem(i, C_KARI_HOJO, new QTableWidgetItem(c.kari_hojo_name));
        grid->setItem(i, C_KASI, new QTableWidgetItem(c.kasi_kanjo_name));
        grid->setItem(i, C_KASI_HOJO, new QTableWidgetItem(c.kasi_hojo_name));
        grid->setItem(i, C_ZEI, new QTableWidgetItem(c.zei_kubun));
    }
    QStringList zei;
    for (const _RuleCandidate& c : candidates_) zei << c.zei_kubun;
    fit_names_column(grid, C_ZEI, zei);
    root->addWidget(grid, 1);

    auto* bottom = new QHBoxLayout;
    sel_label = new QLabel;
    bottom->addWidget(sel_label);
    bottom->addStretch();
    skip_dup = new QCheckBox(QStringLiteral("既に同じキーワードのルールがある場合はスキップ"));
    skip_dup->setChecked(true);
    bottom->addWidget(skip_dup);
    save_btn = new QPushButton(QStringLiteral("ルール登録"));
    skip_btn = new QPushButton(QStringLiteral("スキップ"));
    bottom->addWidget(save_btn);
    bottom->addWidget(skip_btn);
    root->addLayout(bottom);
    // Sets the first count by hand, because the itemChanged connection is made only after the grid
    // is filled. Connected earlier, it would recount for the cells added while filling.
    _update_sel();

    connect(select_all_btn, &QPushButton::clicked, this, [this] { set_all(true); });
    connect(clear_all_btn, &QPushButton::clicked, this, [this] { set_all(false); });
    // itemChanged also fires for edited text, which can't alter the number of ticks, so only the
    // tick column leads to a recount.
    connect(grid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* it) {
        if (it->column() == C_CHECK) _update_sel();
    });
    connect(save_btn, &QPushButton::clicked, this, &YayoiRuleCreateDialog::save_rules);
    form_return_moves_on(this, save_btn);
    connect(skip_btn, &QPushButton::clicked, this, &QDialog::reject);
}

// The label needs no update here: each box that really changes fires itemChanged, which recounts.
void YayoiRuleCreateDialog::set_all(bool checked) {
    for (int i = 0; i < grid->rowCount(); ++i)
        if (auto* it = grid->item(i, C_CHECK)) it->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// Counts ticks in the grid, whether or not the row has a keyword. The number can thus be higher
// than what save_rules passes on, which leaves out blank keywords.
int YayoiRuleCreateDialog::selected_count() const {
    int n = 0;
    for (int i = 0; i < grid->rowCount(); ++i)
        if (auto* it = grid->item(i, C_CHECK); it && it->checkState() == Qt::Checked) ++n;
    return n;
}

void YayoiRuleCreateDialog::_update_sel() { sel_label->setText(QStringLiteral("%1 件選択中").arg(selected_count())); }

// Collects the ticked rows as they now read in the grid and stores them in one call. The dialog
// closes only after that call has returned; with nothing to store it stays open.
void YayoiRuleCreateDialog::save_rules() {
    // The fallback applies only when the cell has no item at all. A cell that exists but was
    // cleared gives an empty text, so an emptied tax cell does not turn into "対象外".
    auto cell = [this](int r, int c, const QString& empty = {}) {
        const QTableWidgetItem* it = grid->item(r, c);
        return it ? it->text().trimmed() : empty;
    };
    QList<_RuleCandidate> entries;
    for (int i = 0; i < grid->rowCount(); ++i) {
        const QTableWidgetItem* chk = grid->item(i, C_CHECK);
        if (!chk || chk->checkState() != Qt::Checked) continue;
        _RuleCandidate e;
        e.keyword = cell(i, C_KEYWORD);
        // Tested after trimming, so a keyword of blanks alone is passed over without a message. Of
        // 5 ticked rows with one such keyword, 4 go on.
        if (e.keyword.isEmpty()) continue;
        e.kari_kanjo_name = cell(i, C_KARI);
        e.kari_hojo_name = cell(i, C_KARI_HOJO);
        e.kasi_kanjo_name = cell(i, C_KASI);
        e.kasi_hojo_name = cell(i, C_KASI_HOJO);
        e.zei_kubun = cell(i, C_ZEI, QStringLiteral("対象外"));
        entries.append(e);
    }
    // Also reached when rows are ticked but none of them has a keyword.
    if (entries.isEmpty()) {
        orvane::prompts().information(this, QStringLiteral("未選択"), QStringLiteral("登録するルールが選択されていません。"));
        return;
    }
    // A failure is not caught here: it reaches the top-level handler and the
    // dialog stays open with nothing saved.
    const auto [saved, skipped] = _save_rule_candidates(db_path_, entries, skip_dup->isChecked());
    // The skipped line is added only when there is something to report: 3 saved and 1 skipped give
    // both lines, 4 saved and 0 skipped just the first.
    QString msg = QStringLiteral("摘要ルールを %1 件登録しました。").arg(saved);
    if (skipped > 0) msg += QStringLiteral("\n（既存のキーワードと重複した %1 件はスキップしました）").arg(skipped);
    orvane::prompts().information(this, QStringLiteral("登録完了"), msg);
    // Carries the number saved, without the skipped ones, and goes out once the message has been
    // dismissed.
    emit rules_saved(saved);
    accept();
}

}  // namespace tabrel
