/*
 * Lets the user pick or drop an accounting data file, choose a fiscal period and import accounts,
 * tax and company settings and learned conversion rules. load_file probes the file and, only if it
 * is recognised, replaces the importer and period list that the rest of the dialog works from.
 * start_import then hands that importer, the chosen period and the ticked options to a
 * KdImportWorker on another thread. The worker reports back through progress and ends with
 * finished or error, whose handlers update the dialog.
 */
#include "orvane/tool/kd_import_dialog.h"

#include "orvane/core/workers.h"
#include "orvane/platform/busy.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/text_util.h"
#include "orvane/theme/theme.h"
#include "orvane/workspace/view_util.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QThread>
#include <QVBoxLayout>

namespace tabrel {

namespace {
}  // namespace

// Runs the ticked steps in a fixed order and ends by emitting either finished or error. Touches no
// widgets; it talks to the dialog through signals.
void KdImportWorker::run() {
    try {
        // Counts of steps that were not ticked stay 0 and are reported as such in finished.
        int k = 0, h = 0, n = 0;
        // Every table the ticked steps read is read before the first write:
        // a file that does not read whole changes nothing.
        QStringList need;
        // Accounts and rules share these two tables, so they are requested once even when both
        // options are ticked.
        if (do_kamoku || do_rules) need << QStringLiteral("KanjoData") << QStringLiteral("HojoData");
        if (do_zei) need << QStringLiteral("ShohizeiSettei") << QStringLiteral("KaishaJoho");
        if (do_rules) need << QStringLiteral("ZeiKBNData2") << QStringLiteral("ShiwakeData");
        if (!need.isEmpty()) emit progress(0, 1, QStringLiteral("弥生データを読み込み中..."));
        // The steps use this importer, built on the preloaded tables, rather than the shared one,
        // which only lends its reader and database path.
        const KdImporter imp(importer->reader.preloaded(need), importer->db_path);
        if (do_kamoku) {
            emit progress(0, 1, QStringLiteral("勘定科目・補助科目を登録中..."));
            std::tie(k, h) = imp.import_kamoku(nendo.nendo_id);
            emit progress(1, 1, QStringLiteral("勘定科目 %1 件、補助科目 %2 件登録完了").arg(k).arg(h));
        }
        if (do_zei) {
            imp.save_zei_setting(imp.read_zei_setting(nendo.nendo_id));
            imp.save_company_and_period(imp.read_company_name(), nendo);
        }
        if (do_rules) {
            emit progress(0, 1, QStringLiteral("過去仕訳から変換ルールを学習中..."));
            // Unlike the other steps, this one is not given the chosen period.
            n = imp.import_conv_patterns(-1);
            emit progress(1, 1, QStringLiteral("変換ルール %1 件を変換設定に登録しました").arg(n));
        }
        emit finished(k, h, n);
    } catch (const std::exception& e) {
        // Exceptions are turned into a signal here and below, because Qt does not support them
        // leaving a slot or a thread function.
        emit error(QString::fromUtf8(e.what()));
    } catch (...) {
        emit error(QStringLiteral("不明なエラー"));
    }
}

// Returns a reference to one static function object, so a caller can assign a replacement that
// load_file uses from then on in every dialog. It starts empty, and load_file then builds a
// KdReader from the path.
std::function<KdReader(const QString&)>& KdImportDialog::reader_factory() {
    static std::function<KdReader(const QString&)> f;
    return f;
}

// A quick test by name for dropped files, ignoring case: \"a.kd\", \"a.KD24\" and \"a.kb25\" pass,
// \"a.txt\" does not. Files from the picker skip it; load_file decides by content for both.
bool KdImportDialog::acceptable_path(const QString& path) {
    const QString u = path.toUpper();
    return u.endsWith(QLatin1String(".KD")) || u.contains(QLatin1String(".KD2")) || u.contains(QLatin1String(".KB"));
}

KdImportDialog::KdImportDialog(const QString& db_path, const QString& kd_path, QWidget* parent) : QDialog(parent), db_path_(db_path) {
    setWindowTitle(QStringLiteral("弥生会計データ取込 (.KD)"));
    resize(620, 560);
    setAcceptDrops(true);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 16, 16, 16);
    root->setSpacing(12);

    auto* g1 = new QGroupBox(QStringLiteral("弥生会計データファイル (.KD23〜.KD26)"));
    orvane::theme::apply(g1, orvane::theme::Role::ImportGroup);
    auto* v1 = new QVBoxLayout(g1);
    drop_ = new QFrame;
    drop_->setObjectName(QStringLiteral("drop"));
    drop_->setMinimumHeight(60);
    orvane::theme::apply(drop_, orvane::theme::Role::DropIdle);
    drop_->setAcceptDrops(true);
    // The frame has no class of its own, so its drag and drop events are handled in eventFilter of
    // the dialog.
    drop_->installEventFilter(this);
    auto* dl = new QVBoxLayout(drop_);
    drop_label = new QLabel(QStringLiteral("📂  .KD ファイルをここにドロップ"));
    drop_label->setAlignment(Qt::AlignCenter);
    dl->addWidget(drop_label);
    v1->addWidget(drop_);
    auto* fr = new QHBoxLayout;
    auto* pick = new QPushButton(QStringLiteral("ファイルを選択..."));
    file_label = new QLabel(QStringLiteral("（未選択）"));
    fr->addWidget(pick);
    fr->addWidget(file_label, 1);
    v1->addLayout(fr);
    root->addWidget(g1);

    auto* g2 = new QGroupBox(QStringLiteral("取り込む会計期"));
    orvane::theme::apply(g2, orvane::theme::Role::ImportGroup);
    auto* v2 = new QVBoxLayout(g2);
    auto* nr = new QHBoxLayout;
    nr->addWidget(new QLabel(QStringLiteral("会計期:")));
    nendo_combo = new QComboBox;
    nendo_combo->setEnabled(false);
    nr->addWidget(nendo_combo, 1);
    v2->addLayout(nr);
    nendo_info = new QLabel;
    v2->addWidget(nendo_info);
    root->addWidget(g2);

    auto* g3 = new QGroupBox(QStringLiteral("取込オプション"));
    orvane::theme::apply(g3, orvane::theme::Role::ImportGroup);
    auto* v3 = new QVBoxLayout(g3);
    chk_kamoku = new QCheckBox(QStringLiteral("勘定科目・補助科目を登録する"));
    chk_zei = new QCheckBox(QStringLiteral("消費税設定・会社名・会計期間を読み込む"));
    chk_rules = new QCheckBox(QStringLiteral("過去仕訳から変換ルールを学習する（変換設定へ登録）"));
    chk_rules->setToolTip(QStringLiteral("弥生の過去仕訳を学習用データとして扱い、摘要→科目の変換ルールを\n"
                                         "全会計期から生成して「変換設定」タブに登録します。\n"
                                         "（仕訳そのものは変換済みタブには入りません）"));
    for (QCheckBox* c : {chk_kamoku, chk_zei, chk_rules}) {
        c->setChecked(true);
        v3->addWidget(c);
    }
    root->addWidget(g3);

    bar = new QProgressBar;
    bar->setRange(0, 100);
    orvane::theme::apply(bar, orvane::theme::Role::ProgressGreen);
    bar->hide();
    root->addWidget(bar);
    status = new QLabel;
    root->addWidget(status);
    result = new QTextEdit;
    result->setReadOnly(true);
    result->setMaximumHeight(100);
    result->hide();
    root->addWidget(result);
    root->addStretch();
    auto* br = new QHBoxLayout;
    br->addStretch();
    start_btn = new QPushButton(QStringLiteral("取込開始"));
    orvane::theme::apply(start_btn, orvane::theme::Role::BlueActionButton);
    // Stays disabled until load_file has accepted a file.
    start_btn->setEnabled(false);
    auto* close = new QPushButton(QStringLiteral("閉じる"));
    br->addWidget(start_btn);
    br->addWidget(close);
    root->addLayout(br);

    connect(pick, &QPushButton::clicked, this, [this] {
        const QString p = orvane::prompts().open_file_name(
            this, QStringLiteral("弥生会計データファイルを選択"), QString(),
            QStringLiteral("弥生会計データ (*.KD *.KD23 *.KD24 *.KD25 *.KD26 *.KB23 *.KB24 *.KB25 *.KB26 *.KD*);;All Files (*)"));
        if (!p.isEmpty()) load_file(p);
    });
    // Looks the period up by combo index, so nendos_ must be replaced before the combo is
    // refilled. An index outside the list, such as -1 for no periods, clears the text.
    connect(nendo_combo, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (i < 0 || i >= nendos_.size()) {
            nendo_info->clear();
            return;
        }
        const NendoInfo& n = nendos_[i];
        nendo_info->setText(QStringLiteral("%1 〜 %2  /  仕訳 %3 件").arg(n.start_date, n.end_date).arg(n.shiwake_count));
    });
    connect(start_btn, &QPushButton::clicked, this, &KdImportDialog::start_import);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // Comes last because load_file writes to the widgets made above and relies on the combo
    // connection.
    if (!kd_path.isEmpty()) load_file(kd_path);
}

bool KdImportDialog::eventFilter(QObject* o, QEvent* e) {
    if (o == drop_) {
        // Returns the first local file with an acceptable name, or an empty string. Further files
        // in the same drop are ignored.
        auto first_ok = [](const QMimeData* m) {
            for (const QUrl& u : m->urls())
                if (u.isLocalFile() && acceptable_path(u.toLocalFile())) return u.toLocalFile();
            return QString();
        };
        if (e->type() == QEvent::DragEnter) {
            auto* d = static_cast<QDragEnterEvent*>(e);
            // A drag without a suitable file is not accepted, and the frame keeps its look.
            if (!first_ok(d->mimeData()).isEmpty()) {
                d->acceptProposedAction();
                orvane::theme::apply(drop_, orvane::theme::Role::DropHover);
            }
            return true;
        }
        if (e->type() == QEvent::DragLeave) {
            // The highlight is undone according to whether a file is already loaded, since the
            // frame may have been in either state before the drag.
            orvane::theme::apply(drop_, kd_path_.isEmpty() ? orvane::theme::Role::DropIdle : orvane::theme::Role::DropLoaded);
            return true;
        }
        if (e->type() == QEvent::Drop) {
            auto* d = static_cast<QDropEvent*>(e);
            // The frame is reset before loading, so a refused file leaves it showing the earlier
            // state. load_file sets the loaded look itself on success.
            orvane::theme::apply(drop_, kd_path_.isEmpty() ? orvane::theme::Role::DropIdle : orvane::theme::Role::DropLoaded);
            const QString p = first_ok(d->mimeData());
            if (!p.isEmpty()) {
                d->acceptProposedAction();
                load_file(p);
            }
            return true;
        }
    }
    return QDialog::eventFilter(o, e);
}

void KdImportDialog::load_file(const QString& path) {
    // A refused file leaves the dialog as it was, its status line included.
    const QString before = status->text();
    auto refuse = [&] { status->setText(before); };
    status->setText(QStringLiteral("ファイルを読み込み中..."));
    // Optional because the reader is only constructed inside the busy call below but is needed
    // after it.
    std::optional<KdReader> reader;
    bool recognised = false;
    QString company;
    QList<NendoInfo> nendos;
    try {
        // The lambda writes only to local variables. Members and widgets change after the whole
        // read has succeeded, which is what lets a refusal keep the previous file usable.
        orvane::run_while_busy(this, QStringLiteral("弥生会計データを読み込んでいます…"), [&] {
            reader.emplace(reader_factory() ? reader_factory()(path) : KdReader(path));
            // A file counts as recognised when it has this table. Without it the period and
            // company reads are skipped, and the refusal follows below.
            recognised = reader->list_tables().contains(QStringLiteral("ShiwakeData"));
            if (!recognised) return;
            // The probe only reads from the file, so it gets an in-memory database name instead of
            // the real one.
            const KdImporter probe(*reader, QStringLiteral(":memory:"));
            company = probe.read_company_name();
            nendos = probe.read_nendo_list();
        });
    } catch (const orvane::jet::BackendError& e) {
        refuse();
        // A missing system component is told apart from an unreadable file, because the user has
        // to install something rather than choose another file.
        if (e.component_missing()) {
#ifdef Q_OS_WIN
            orvane::prompts().critical(this, QStringLiteral("Access Database Engine 未インストール"), e.text());
#else
            orvane::prompts().critical(this, QStringLiteral("mdbtools 未インストール"), e.text());
#endif
        } else {
            orvane::prompts().warning(this, QStringLiteral("読み込みエラー"), e.text());
        }
        return;
    } catch (const std::exception& e) {
        refuse();
        orvane::prompts().warning(this, QStringLiteral("読み込みエラー"), QString::fromUtf8(e.what()));
        return;
    }
    if (!recognised) {
        refuse();
        orvane::prompts().warning(this, QStringLiteral("ファイルエラー"), QStringLiteral("弥生会計データファイルとして認識できませんでした。"));
        return;
    }
    // From here on the file is accepted. Each load creates a new importer instead of altering the
    // one a worker may have been given.
    importer_ = std::make_shared<KdImporter>(std::move(*reader), db_path_);
    kd_path_ = path;
    nendos_ = nendos;
    const QString name = QFileInfo(path).fileName();
    drop_label->setText(QStringLiteral("✅  ") + name);
    orvane::theme::apply(drop_, orvane::theme::Role::DropLoaded);
    file_label->setText(name + QStringLiteral("  |  ") + company);
    // Clearing and filling would fire currentIndexChanged along the way; the handler should run
    // once, when the list is complete.
    nendo_combo->blockSignals(true);
    nendo_combo->clear();
    for (const NendoInfo& n : nendos_)
        nendo_combo->addItem(QStringLiteral("第%1期  (%2 〜 %3)  仕訳 %4 件").arg(n.kessanki).arg(n.start_date, n.end_date).arg(n.shiwake_count));
    nendo_combo->blockSignals(false);
    nendo_combo->setEnabled(true);
    nendo_combo->setCurrentIndex(nendos_.isEmpty() ? -1 : 0);
    // Emitted by hand because adding the first item already made index 0 current, so
    // setCurrentIndex(0) would be no change and the period text would stay old.
    emit nendo_combo->currentIndexChanged(nendo_combo->currentIndex());
    start_btn->setEnabled(true);
    status->setText(QStringLiteral("会社名: %1  ／  %2 期分のデータを検出").arg(company).arg(nendos_.size()));
}

void KdImportDialog::start_import() {
    const int i = nendo_combo->currentIndex();
    // The button state alone is not enough: load_file enables it even when the file has no periods
    // or while a run is still going.
    if (!importer_ || i < 0 || i >= nendos_.size() || running()) return;
    start_btn->setEnabled(false);
    bar->setValue(0);
    bar->show();
    result->hide();
    // No parent: the run may outlive the dialog; it deletes itself when done.
    auto* w = new KdImportWorker(importer_, nendos_[i], chk_kamoku->isChecked(), chk_rules->isChecked(), chk_zei->isChecked());
    // Using the dialog as context means the connection goes away with it, so a worker that
    // outlives the dialog does not call into a destroyed object.
    connect(w, &KdImportWorker::progress, this, [this](int cur, int total, const QString& text) {
        // Each step reports 0 of 1 and then 1 of 1, so the bar goes from 0 to 100 per step and
        // starts over. qMax avoids a division by zero for a total of 0.
        bar->setValue(cur * 100 / qMax(1, total));
        status->setText(text);
    });
    connect(w, &KdImportWorker::finished, this, [this](int k, int h, int n) {
        bar->setValue(100);
        result->setPlainText(QStringLiteral("✅ 取込完了\n  勘定科目      : %1 件\n  補助科目      : %2 件\n  変換ルール学習 : %3 件（変換設定へ登録）")
                                 .arg(k)
                                 .arg(h)
                                 .arg(n));
        result->show();
        status->setText(QStringLiteral("取込完了"));
        start_btn->setEnabled(true);
        emit import_done();
    });
    // The controls are restored before the message box opens, and long error text is cut so that
    // the box stays readable.
    connect(w, &KdImportWorker::error, this, [this](const QString& text) {
        bar->hide();
        start_btn->setEnabled(true);
        orvane::prompts().critical(this, QStringLiteral("取込エラー"), QStringLiteral("エラーが発生しました:\n") + orvane::text::cut(text, 600));
    });
    // Started only after all three connections are made, so that no early signal is lost.
    thread_ = orvane::run_in_thread(w);
}

// Blocks until the dialog is closed. The result is true however it was closed and does not tell
// whether anything was imported; import_done signals that.
bool open_kd_import_dialog(const QString& db_path, const QString& kd_path, QWidget* parent) {
    KdImportDialog dlg(db_path, kd_path, parent);
    dlg.exec();
    return true;
}

}  // namespace tabrel
