/*
 * Reads a KORVID .mdb in a worker thread, previews what it holds and writes the ticked parts into
 * the client database. _start_read hands the path to a ReadWorker, _on_read_finished stores its
 * map in result_ and fills the labels, tables and rule target from it, and _do_import later writes
 * from that same result_. read_serial_ ties a result to the read that asked for it: choosing
 * another file raises it, and a late answer is dropped. Where the reading tool is missing on
 * Windows, a second worker can download it.
 */
#include "orvane/workspace/korvid_mdb_import_dialog.h"

#include "orvane/core/workers.h"
#include "orvane/platform/prompts.h"
#include "orvane/workspace/view_util.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/korvid_mdb_import.h"
#include "orvane/theme/theme.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

namespace tabrel {

namespace {

QTableWidget* preview_table(const QStringList& headers) {
    auto* t = new QTableWidget(0, int(headers.size()));
    t->setHorizontalHeaderLabels(headers);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    t->verticalHeader()->setVisible(false);
    t->verticalHeader()->setDefaultSectionSize(20);
    t->horizontalHeader()->setDefaultSectionSize(120);
    t->horizontalHeader()->setStretchLastSection(true);
    return t;
}

// Gives a list of the same length as the stored one, so the row counts of the tables agree with
// the figures in _on_read_finished. A missing key yields an empty list, and an element that is no
// map yields an empty map, whose fields then read as empty text.
QList<QVariantMap> maps(const QVariant& v) {
    QList<QVariantMap> out;
    for (const QVariant& x : v.toList()) out.append(x.toMap());
    return out;
}

// The row must exist already, so the callers set the row count before the first put; the table
// then owns the item. An invalid colour, which is the default, leaves the text in the table's own
// colour.
void put(QTableWidget* t, int row, int col, const QString& text, bool right = false, const QColor& fg = {}) {
    auto* it = new QTableWidgetItem(text);
    if (right) it->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (fg.isValid()) it->setForeground(fg);
    t->setItem(row, col, it);
}

QString zei_text(const QVariantMap& z) {
    auto or_dash = [](const QString& s) { return s.isEmpty() ? QStringLiteral("─") : s; };
    QString t = or_dash(z.value(QStringLiteral("zei_shinkoku")).toString()) + QStringLiteral(" / ") +
                or_dash(z.value(QStringLiteral("keiri_hoshiki")).toString());
    const QString gk = z.value(QStringLiteral("gyoshu_kubun")).toString();
    if (!gk.isEmpty()) t += QStringLiteral(" / ") + gk;
    return t;
}

}  // namespace

KorvidMdbImportDialog::KorvidMdbImportDialog(const QString& db_path, const QString& mdb_path, QWidget* parent)
    : QDialog(parent), db_path_(db_path), mdb_path_(mdb_path) {
    setWindowTitle(QStringLiteral("KORVIDデータを取り込む"));
    resize(980, 680);
    setMinimumSize(720, 500);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    root->addWidget(title_band(QStringLiteral("🗄  KORVIDデータを取り込む"),
                               QStringLiteral("KORVID .mdb から勘定科目・補助科目・摘要ルール・Excelパターンを直接読み込みます")));

    auto* bar = new QWidget;
    bar->setFixedHeight(46);
    orvane::theme::apply(bar, orvane::theme::Role::KorvidBar);
    auto* bl = new QHBoxLayout(bar);
    file_btn = new QPushButton(QStringLiteral("📂 .mdbファイルを選択..."));
    path_label = new QLabel(mdb_path_.isEmpty() ? QStringLiteral("（ファイルが選択されていません）") : mdb_path_);
    read_btn = new QPushButton(QStringLiteral("読込"));
    orvane::theme::apply(read_btn, orvane::theme::Role::GreenActionButton);
    bl->addWidget(file_btn);
    bl->addWidget(path_label, 1);
    bl->addWidget(read_btn);
    root->addWidget(bar);

    busy = new QProgressBar;
    busy->setFixedHeight(4);
    busy->setTextVisible(false);
    busy->setRange(0, 0);
    busy->hide();
    root->addWidget(busy);

    auto* body = new QWidget;
    auto* vl = new QVBoxLayout(body);
    auto* group = new QGroupBox(QStringLiteral("取込内容を選択してください:"));
    auto* gl = new QHBoxLayout(group);
    // Takes the member pointers by reference and sets them, so one call makes a box and its count
    // label. Ticked but disabled is the state before a read; _do_import asks for both ticked and
    // enabled, so such a box imports nothing.
    auto box = [&](const QString& text, QCheckBox*& chk, QLabel*& cnt) {
        chk = new QCheckBox(text);
        chk->setChecked(true);
        chk->setEnabled(false);
        cnt = new QLabel(QStringLiteral("(未読込)"));
        orvane::theme::apply(cnt, orvane::theme::Role::MutedText);
        gl->addWidget(chk);
        gl->addWidget(cnt);
        gl->addSpacing(12);
    };
    box(QStringLiteral("勘定科目マスタ"), chk_kamoku, cnt_kamoku);
    box(QStringLiteral("補助科目マスタ"), chk_hojo, cnt_hojo);
    box(QStringLiteral("摘要→科目ルール"), chk_rules, cnt_rules);
    box(QStringLiteral("変換設定（消費税設定を含む）"), chk_pattern, cnt_pattern);
    gl->addStretch();
    vl->addWidget(group);

    auto* assign = new QHBoxLayout;
    assign->addWidget(new QLabel(QStringLiteral("摘要ルールの割り当て先:")));
    pat_combo = new QComboBox;
    pat_combo->setMinimumWidth(200);
    pat_combo->addItem(QStringLiteral("▼ MDB読込後に選択できます"), -1);
    pat_combo->setEnabled(false);
    pat_combo->setToolTip(QStringLiteral("MDBから取り込む摘要ルールをどのエクセルパターンに割り当てるか選択します。\n"
                                         "「全パターン共通」を選ぶとすべてのパターンで使われます（非推奨）。"));
    assign->addWidget(pat_combo);
    assign->addStretch();
    vl->addLayout(assign);

    auto* tabs = new QTabWidget;
    // The header lists fix the column numbers that _fill_tables writes to; a column added or moved
    // here has to change there as well.
    tbl_kamoku = preview_table({QStringLiteral("勘定科目名"), QStringLiteral("貸借区分"), QStringLiteral("税区分"), QStringLiteral("表示順")});
    tbl_hojo = preview_table({QStringLiteral("補助科目名"), QStringLiteral("勘定科目名"), QStringLiteral("表示順")});
    tbl_rules = preview_table({QStringLiteral("キーワード"), QStringLiteral("借方科目"), QStringLiteral("借方補助"), QStringLiteral("貸方科目"),
                               QStringLiteral("貸方補助"), QStringLiteral("税区分"), QStringLiteral("件数"), QStringLiteral("ソース")});
    tbl_pattern = preview_table({QStringLiteral("パターン名"), QStringLiteral("借方科目"), QStringLiteral("借方補助"), QStringLiteral("ヘッダ行数"),
                                 QStringLiteral("列マッピング")});
    tabs->addTab(tbl_kamoku, QStringLiteral("勘定科目"));
    tabs->addTab(tbl_hojo, QStringLiteral("補助科目"));
    tabs->addTab(tbl_rules, QStringLiteral("摘要ルール"));
    tabs->addTab(tbl_pattern, QStringLiteral("Excelパターン"));
    vl->addWidget(tabs, 1);
    root->addWidget(body, 1);

    auto* foot = new QWidget;
    foot->setFixedHeight(50);
    auto* fl = new QHBoxLayout(foot);
    status = new QLabel;
    close_btn = new QPushButton(QStringLiteral("閉じる"));
    import_btn = new QPushButton(QStringLiteral("取込実行"));
    orvane::theme::apply(import_btn, orvane::theme::Role::GreenActionButton);
    import_btn->setEnabled(false);
    fl->addWidget(status, 1);
    fl->addWidget(close_btn);
    fl->addWidget(import_btn);
    root->addWidget(foot);

    connect(file_btn, &QPushButton::clicked, this, &KorvidMdbImportDialog::_choose_file);
    connect(read_btn, &QPushButton::clicked, this, &KorvidMdbImportDialog::_start_read);
    connect(import_btn, &QPushButton::clicked, this, &KorvidMdbImportDialog::_do_import);
    connect(close_btn, &QPushButton::clicked, this, &QDialog::reject);
}

KorvidMdbImportDialog::~KorvidMdbImportDialog() = default;

// Puts the dialog back to the state before a read, so that no figures of the former file stand
// beside the new path. Until the next successful read result_ is empty and _do_import returns at
// once.
void KorvidMdbImportDialog::_reset_after_choice() {
    // A read still running belongs to the file chosen before: its result is dropped.
    ++read_serial_;
    result_.reset();
    import_btn->setEnabled(false);
    status->clear();
    for (QCheckBox* c : {chk_kamoku, chk_hojo, chk_rules, chk_pattern}) {
        c->setChecked(true);
        c->setEnabled(false);
    }
    for (QLabel* l : {cnt_kamoku, cnt_hojo, cnt_rules, cnt_pattern}) l->setText(QStringLiteral("(未読込)"));
    for (QTableWidget* t : {tbl_kamoku, tbl_hojo, tbl_rules, tbl_pattern}) t->setRowCount(0);
}

void KorvidMdbImportDialog::_choose_file() {
    const QString p = orvane::prompts().open_file_name(this, QStringLiteral("KORVID .mdbファイルを選択"), QFileInfo(mdb_path_).absolutePath(),
                                                       QStringLiteral("Access データベース (*.mdb *.accdb);;すべてのファイル (*)"));
    if (p.isEmpty()) return;
    mdb_path_ = p;
    path_label->setText(p);
    _reset_after_choice();
}

// While busy the read button is off, so a second read cannot be started from it beside a running
// read or download. The file button stays usable, which is why a read can become outdated while it
// runs.
void KorvidMdbImportDialog::_set_busy(bool on) {
    busy->setVisible(on);
    read_btn->setEnabled(!on);
}

// Checks what can be known at once, then starts the worker and returns; the answer comes through
// _on_read_finished or _on_read_error. The import button goes off first, so an older result cannot
// be imported with it while the new read runs.
void KorvidMdbImportDialog::_start_read() {
    if (mdb_path_.isEmpty()) {
        orvane::prompts().warning(this, QStringLiteral("ファイル未選択"), QStringLiteral(".mdb ファイルを先に選択してください。"));
        return;
    }
    if (!QFileInfo::exists(mdb_path_)) {
        orvane::prompts().warning(this, QStringLiteral("ファイルが見つかりません"), QStringLiteral("ファイルが見つかりません:\n%1").arg(mdb_path_));
        return;
    }
#ifndef Q_OS_WIN
    // A reader set through make_reader takes the place of the tool, so the tool's presence is not
    // checked then. On Windows the check is left to the read itself, whose NO_BACKEND error leads
    // to the download offer.
    if (!make_reader && !KorvidMdbReader::is_available()) {
        orvane::prompts().critical(this, QStringLiteral("mdbtools が見つかりません"), KorvidMdbReader::not_found_message());
        return;
    }
#endif
    import_btn->setEnabled(false);
    _set_busy(true);
    status->setText(QStringLiteral("読み込み中..."));
    // No parent: the thread may outlive this dialog.
    auto* w = new ReadWorker(mdb_path_);
    w->make_reader = make_reader;
    // Each read keeps its own copy of the number. Say this read gets 3 and the user picks another
    // file meanwhile: read_serial_ becomes 4, and the answer carrying 3 only ends the busy state.
    // That must still happen, or the read button would stay off.
    const int serial = ++read_serial_;
    connect(w, &ReadWorker::finished, this, [this, serial](const QVariantMap& r) {
        if (serial == read_serial_)
            _on_read_finished(r);
        else
            _set_busy(false);
    });
    connect(w, &ReadWorker::error, this, [this, serial](const QString& t) {
        if (serial == read_serial_)
            _on_read_error(t);
        else
            _set_busy(false);
    });
    read_thread_ = orvane::run_in_thread(w);
}

// Stores the result before filling anything, because _fill_tables and _rules read result_ and not
// the parameter. With 120 accounts, no sub-accounts and 8 + 30 rules, the sub-account box stays
// disabled and the status shows 38 rules.
void KorvidMdbImportDialog::_on_read_finished(const QVariantMap& result) {
    result_ = result;
    _set_busy(false);
    const int a = int(result.value(QStringLiteral("kamoku")).toList().size());
    const int b = int(result.value(QStringLiteral("hojo")).toList().size());
    const int t = int(result.value(QStringLiteral("rules_t")).toList().size());
    const int c = int(result.value(QStringLiteral("rules_c")).toList().size());
    const int p = int(result.value(QStringLiteral("patterns")).toList().size());
    const QVariantMap zei = result.value(QStringLiteral("zei_setting")).toMap();
    chk_kamoku->setEnabled(a > 0);
    chk_hojo->setEnabled(b > 0);
    chk_rules->setEnabled(t + c > 0);
    chk_pattern->setEnabled(p > 0 || !zei.isEmpty());
    cnt_kamoku->setText(QStringLiteral("(%1 件)").arg(a));
    cnt_hojo->setText(QStringLiteral("(%1 件)").arg(b));
    cnt_rules->setText(QStringLiteral("(変換ルール %1件 + 仕訳から生成 %2件)").arg(t).arg(c));
    cnt_pattern->setText(zei.isEmpty() ? QStringLiteral("(%1 件)").arg(p) : QStringLiteral("(%1 件  ＋ 消費税: %2)").arg(p).arg(zei_text(zei)));
    _fill_tables();
    _refill_combo();
    status->setText(QStringLiteral("読込完了: 勘定科目 %1件 / 補助科目 %2件 / 摘要ルール %3件 / パターン %4件").arg(a).arg(b).arg(t + c).arg(p));
    import_btn->setEnabled(a + b + t + c + p > 0);
}

// Rules from the conversion list come first, then those made from journals. Preview and import
// both call this, so they work on the same rules in the same order.
QList<QVariantMap> KorvidMdbImportDialog::_rules() const {
    if (!result_) return {};
    return maps(result_->value(QStringLiteral("rules_t"))) + maps(result_->value(QStringLiteral("rules_c")));
}

// Needs a result: it dereferences result_ without a check, and _on_read_finished calls it just
// after setting it. Each table gets its row count first, which also drops surplus rows of an
// earlier read.
void KorvidMdbImportDialog::_fill_tables() {
    const QList<QVariantMap> k = maps(result_->value(QStringLiteral("kamoku")));
    tbl_kamoku->setRowCount(int(k.size()));
    for (int i = 0; i < k.size(); ++i) {
        put(tbl_kamoku, i, 0, k[i].value(QStringLiteral("kanjo_name")).toString());
        put(tbl_kamoku, i, 1, k[i].value(QStringLiteral("taishaku_kubun")).toString());
        put(tbl_kamoku, i, 2, k[i].value(QStringLiteral("zei_kubun")).toString());
        put(tbl_kamoku, i, 3, k[i].value(QStringLiteral("display_order")).toString(), true);
    }
    const QList<QVariantMap> h = maps(result_->value(QStringLiteral("hojo")));
    tbl_hojo->setRowCount(int(h.size()));
    for (int i = 0; i < h.size(); ++i) {
        put(tbl_hojo, i, 0, h[i].value(QStringLiteral("hojo_name")).toString());
        put(tbl_hojo, i, 1, h[i].value(QStringLiteral("kanjo_name")).toString());
        put(tbl_hojo, i, 2, h[i].value(QStringLiteral("display_order")).toString(), true);
    }
    const QList<QVariantMap> r = _rules();
    tbl_rules->setRowCount(int(r.size()));
    for (int i = 0; i < r.size(); ++i) {
        int c = 0;
        for (const char* key : {"keyword", "kari_kanjo", "kari_hojo", "kasi_kanjo", "kasi_hojo", "zei_kubun"})
            put(tbl_rules, i, c++, r[i].value(QString::fromLatin1(key)).toString());
        const int n = r[i].value(QStringLiteral("count")).toInt();
        put(tbl_rules, i, 6, n ? QString::number(n) : QString(), true);
        // Grey marks rules that do not come from the conversion list. When such a rule has text in
        // counterparts, the cell names them and says that the rule is not registered.
        const bool listed = r[i].value(QStringLiteral("source")).toString() == QLatin1String("target_list");
        const QString several = r[i].value(QStringLiteral("counterparts")).toString();
        put(tbl_rules, i, 7,
            listed ? QStringLiteral("変換ルール")
            : several.isEmpty()
                ? QStringLiteral("仕訳から生成")
                : QStringLiteral("仕訳から生成（相手科目が複数のため登録しません: %1）").arg(several),
            false, listed ? QColor() : QColor(0x88, 0x88, 0x88));
    }
    const QList<QVariantMap> p = maps(result_->value(QStringLiteral("patterns")));
    tbl_pattern->setRowCount(int(p.size()));
    for (int i = 0; i < p.size(); ++i) {
        put(tbl_pattern, i, 0, p[i].value(QStringLiteral("name")).toString());
        put(tbl_pattern, i, 1, p[i].value(QStringLiteral("nyukin_kari_kanjo")).toString());
        put(tbl_pattern, i, 2, p[i].value(QStringLiteral("nyukin_kari_hojo")).toString());
        put(tbl_pattern, i, 3, p[i].value(QStringLiteral("header_rows")).toString(), true);
        // The stored map sorts its keys as text, which puts 10 before 2. Moving it into a map with
        // int keys gives number order: 1, 10, 2 come out as 1, 2, 10.
        QMap<int, QString> cm;
        const QVariantMap raw = p[i].value(QStringLiteral("col_map")).toMap();
        for (auto it = raw.cbegin(); it != raw.cend(); ++it) cm[it.key().toInt()] = it.value().toString();
        QStringList parts;
        for (auto it = cm.cbegin(); it != cm.cend(); ++it) parts << QStringLiteral("%1:%2").arg(it.key()).arg(it.value());
        put(tbl_pattern, i, 4, parts.join(QStringLiteral(", ")));
    }
    for (QTableWidget* t : {tbl_kamoku, tbl_hojo, tbl_rules, tbl_pattern}) t->resizeColumnsToContents();
}

// Rebuilds the rule targets from the client database, the common entry first with 0 and then each
// pat_sheet row with its id as data. If the database cannot be opened or read, the entries added
// so far remain, so at least the common one can be chosen.
void KorvidMdbImportDialog::_refill_combo() {
    const QSignalBlocker block(pat_combo);
    pat_combo->clear();
    pat_combo->addItem(QStringLiteral("全パターン共通（推奨）"), 0);
    try {
        orvane::sql::Database con = orvane::sql::Database::open(db_path_, orvane::sql::OpenMode::ReadWrite);
        if (con.has_table(QStringLiteral("pat_sheet")))
            for (const auto& r : con.query(QStringLiteral("SELECT id, name FROM pat_sheet ORDER BY id")))
                pat_combo->addItem(QStringLiteral("%1 専用").arg(r.value(QStringLiteral("name")).toString()), r.value(QStringLiteral("id")));
    } catch (...) {
    }
    pat_combo->setEnabled(true);
    pat_combo->setCurrentIndex(0);
}

// Ends the busy state before a message box opens, which would otherwise leave the bar running
// behind it. Two fixed codes arrive as text: NO_BACKEND for a missing reading tool and NOT_WORK_DB
// for a database of another kind; other text is shown as it is. result_ is left alone, but the
// import button stays off from _start_read.
void KorvidMdbImportDialog::_on_read_error(const QString& text) {
    _set_busy(false);
    if (text == QLatin1String("NO_BACKEND")) {
#ifdef Q_OS_WIN
        const bool yes = orvane::prompts().question(this, QStringLiteral("mdbtools が見つかりません"),
                                                    QStringLiteral("KORVID .mdb を読み込むためのツール (mdbtools) が\n見つかりません。\n\n"
                                                                   "今すぐ自動ダウンロードしますか？\n（インターネット接続が必要です・数十秒かかります）"),
                                                    true);
        if (yes)
            _start_download();
        else
            status->setText(QStringLiteral("mdbtools が必要です"));
#else
        orvane::prompts().critical(this, QStringLiteral("mdbtools が見つかりません"), KorvidMdbReader::not_found_message());
#endif
        return;
    }
    if (text == QLatin1String("NOT_WORK_DB")) {
        status->setText(QStringLiteral("KORVID の作業データベースではありません"));
        orvane::prompts().warning(this, QString::fromUtf8(NOT_WORK_DB_TITLE), not_work_database_text(mdb_path_));
        return;
    }
    status->setText(QStringLiteral("エラー: %1").arg(text));
    orvane::prompts().critical(this, QStringLiteral("読込エラー"), QStringLiteral(".mdb の読み込みに失敗しました:\n%1").arg(text));
}

// Runs the download in a thread like a read, but without a serial number. _set_busy keeps the read
// button off meanwhile, and the user has to press 読込 again afterwards, since no read is started
// from here.
void KorvidMdbImportDialog::_start_download() {
    _set_busy(true);
    status->setText(QStringLiteral("mdbtools をダウンロードしています..."));
    auto* w = new MdbtoolsDownloadThread;
    w->url = download_url;
    w->sha256 = download_sha256;
    w->folder = download_folder;
    connect(w, &MdbtoolsDownloadThread::progress, this, [this](const QString& t) { status->setText(t); });
    // Shared by both outcomes: finished passes its own flag, and error calls it with false and
    // drops the text. The second connection captures it by value, because this function has
    // returned by the time the signals arrive.
    auto done = [this](bool ok) {
        _set_busy(false);
        if (ok) {
            status->setText(QStringLiteral("mdbtools インストール完了。読み込みボタンを押してください。"));
            orvane::prompts().information(this, QStringLiteral("インストール完了"),
                                          QStringLiteral("mdbtools のインストールが完了しました。\n「読込」ボタンを押して再度お試しください。"));
        } else {
            status->setText(QStringLiteral("ダウンロード失敗"));
            orvane::prompts().critical(this, QStringLiteral("ダウンロード失敗"),
                                       QStringLiteral("mdbtools の自動ダウンロードに失敗しました。\n\n手動でインストールしてください:\n") + manual_url +
                                           QStringLiteral("\n\nまたは セットアップ.bat を再実行してください。"));
        }
    };
    connect(w, &MdbtoolsDownloadThread::finished, this, done);
    connect(w, &MdbtoolsDownloadThread::error, this, [done](const QString&) { done(false); });
    download_thread_ = orvane::run_in_thread(w);
}

// Writes the ticked parts and collects lines of text about them; lines is both the summary and the
// test whether anything was done. An exception from one part leaves out the remaining ones, and
// then neither import_done nor accept follows.
void KorvidMdbImportDialog::_do_import() {
    if (!result_) return;
    _ensure_tables(db_path_);
    QStringList lines;
    // isChecked alone is not enough, since a part with no entries is disabled but still ticked.
    auto on = [](QCheckBox* c) { return c->isChecked() && c->isEnabled(); };
    try {
        if (on(chk_kamoku))
            lines << QStringLiteral("勘定科目 %1件").arg(_import_kamoku(db_path_, maps(result_->value(QStringLiteral("kamoku")))));
        if (on(chk_hojo)) lines << QStringLiteral("補助科目 %1件").arg(_import_hojo(db_path_, maps(result_->value(QStringLiteral("hojo")))));
        if (on(chk_pattern)) {
            const QList<QVariantMap> pats = maps(result_->value(QStringLiteral("patterns")));
            if (!pats.isEmpty()) lines << QStringLiteral("変換設定 %1件").arg(_import_excel_patterns(db_path_, pats));
            // The tax setting and the fiscal period go with the conversion settings box and are
            // written together if either is there. The line on the period appears only with a
            // start date; kessanki 5 shows as 第5期.
            const QVariantMap zei = result_->value(QStringLiteral("zei_setting")).toMap();
            const QVariantMap fiscal = result_->value(QStringLiteral("fiscal")).toMap();
            if (!zei.isEmpty() || !fiscal.isEmpty()) {
                _import_zei_setting(db_path_, zei, fiscal);
                auto or_dash = [](const QString& s) { return s.isEmpty() ? QStringLiteral("─") : s; };
                lines << QStringLiteral("消費税設定: %1 / %2")
                             .arg(or_dash(zei.value(QStringLiteral("zei_shinkoku")).toString()),
                                  or_dash(zei.value(QStringLiteral("keiri_hoshiki")).toString()));
                if (!fiscal.value(QStringLiteral("start_date")).toString().isEmpty())
                    lines << QStringLiteral("会計期間: %1〜%2 (第%3期)")
                                 .arg(fiscal.value(QStringLiteral("start_date")).toString(), fiscal.value(QStringLiteral("end_date")).toString())
                                 .arg(fiscal.value(QStringLiteral("kessanki")).toInt());
            }
        }
        if (on(chk_rules)) {
            // 0 stands for all patterns. Invalid data and a negative value such as the -1
            // placeholder both end up as 0, while an id such as 7 passes unchanged.
            const qint64 pid = qMax<qint64>(0, pat_combo->currentData().isValid() ? pat_combo->currentData().toLongLong() : 0);
            const int n = _import_tekiyo_rules(db_path_, _rules(), pid);
            lines << QStringLiteral("摘要ルール %1件 → 「%2」").arg(n).arg(pat_combo->currentText());
        }
    } catch (const std::exception& e) {
        orvane::prompts().critical(this, QStringLiteral("取込エラー"), QStringLiteral("取込中にエラーが発生しました:\n%1").arg(QString::fromUtf8(e.what())));
        return;
    }
    if (lines.isEmpty()) {
        orvane::prompts().warning(this, QStringLiteral("取込なし"), QStringLiteral("取り込む項目が選択されていません。"));
        return;
    }
    emit import_done();
    QStringList bullets;
    for (const QString& l : lines) bullets << QStringLiteral("  ・") + l;
    orvane::prompts().information(this, QStringLiteral("取込完了"), QStringLiteral("以下を取り込みました:\n") + bullets.join(QLatin1Char('\n')));
    accept();
}

// Waits up to ms for each thread in turn, so with both running and ms = 500 it can take about a
// second. A null pointer, because no thread was started or it is already deleted, counts as
// finished.
bool KorvidMdbImportDialog::wait_threads(int ms) {
    bool ok = true;
    for (QPointer<QThread> t : {read_thread_, download_thread_})
        if (t && !t->wait(ms)) ok = false;
    // Signals from the worker threads wait in this thread's event queue; handling them here lets
    // _on_read_finished and the other handlers run before the caller goes on.
    QCoreApplication::processEvents();
    return ok;
}


}  // namespace tabrel
