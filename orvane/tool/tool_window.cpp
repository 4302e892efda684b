// The conversion tool's own window.
#include "orvane/core/client_guard.h"
#include "orvane/core/client_open.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/view_util.h"
#include "orvane/platform/text_util.h"
#include "orvane/core/db.h"
#include "orvane/core/export_unit.h"
#include "orvane/core/office_access.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/csv_reader.h"
#include "orvane/platform/data_files.h"
#include "orvane/platform/json_util.h"
#include "orvane/platform/memory.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/regular_file.h"
#include "orvane/platform/sheet.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tool/package_client_settings_dialog.h"
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/workspace/excel_import_pattern_dialog.h"
#include "orvane/workspace/excel_importer_dialog.h"
#include "orvane/tabrel/excel_importer_worker.h"
#include "orvane/tool/excel_pattern_edit_dialog.h"
#include "orvane/tool/kd_import_dialog.h"
#include "orvane/tool/mst_kamoku_manager.h"
#include "orvane/tool/pattern_view.h"
#include "orvane/tool/tool_window.h"
#include "orvane/workspace/scroll_row.h"
#include "orvane/tool/yayoi_csv_import_dialog.h"
#include "orvane/tool/yayoi_setup_wizard.h"
#include "orvane/theme/theme.h"
#include "orvane/workspace/journal_views.h"
#include "orvane/workspace/shiwake_editor.h"
#include "orvane/workspace/tekiyo_rule_dialog.h"
#include "orvane/workspace/unconv_list_view.h"
#include "orvane/workspace/yayoi_export_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStatusBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <cstdlib>
#include <optional>

namespace tabrel {

using orvane::prompts;

namespace {

// Runs the conversion tool's main window around one client database at a time. open_db is the hub:
// it takes the client over, builds the tabs and starts the first journal read, and the start page,
// the recent list, the wizard and a dropped .db file all lead to it. Menu entries and dropped
// files open modal dialogs on db_path_, after which the views or the count line are mostly read
// again. db_path_ and held_ say which client is open and whether its lock is ours, and running_
// lets closeEvent wait for imports whose dialogs are already closed.
const char* const kTitle = "Pelmik";
constexpr int kRecentMax = 10;
// Status bar times in milliseconds: 6 s for the result of an action, 3 s for the notice that a
// dropped file was recognised.
constexpr int kLongMessage = 6000;
constexpr int kShortMessage = 3000;

// ---- Dialogs reached from the menus beyond the package's own list. Each
// opener is null while its dialog is not part of the build; its menu entry
// is then disabled.

using DbOpener = void (*)(const QString& db_path, QWidget* parent);

// "仕訳ルール": the rule editor over every rule (pattern id 0).
DbOpener rule_dialog_opener() {
    // The lambda captures nothing, which is what lets it convert to the plain function pointer
    // DbOpener. Whatever a dialog needs must therefore come in through the two parameters.
    return [](const QString& db, QWidget* parent) {
        TekiyoRuleDialog dlg(db, 0, parent);
        dlg.exec();
    };
}
// The full pattern editing dialog.
DbOpener pattern_editor_opener() {
    return [](const QString& db, QWidget* parent) {
        ExcelImportPatternDialog dlg(db, 0, parent);
        dlg.exec();
    };
}
// The pattern list view, in a window of its own.
DbOpener pattern_view_opener() {
    // The view brings no window, so a bare dialog on the stack hosts it. The view is a child of
    // that dialog and goes with it when exec returns and the lambda ends.
    return [](const QString& db, QWidget* parent) {
        QDialog dlg(parent);
        dlg.setWindowTitle(QStringLiteral("パターン一覧"));
        dlg.resize(980, 640);
        auto* lay = new QVBoxLayout(&dlg);
        lay->setContentsMargins(0, 0, 0, 0);
        lay->addWidget(new _PatternView(db, &dlg));
        dlg.exec();
    };
}
// The new-client wizard: the path of the database it created, if any.
using WizardRunner = std::optional<QString> (*)(QWidget* parent);
// A cancelled wizard gives nullopt. An accepted one gives its path as it stands, so new_db tests
// for an empty string as well before opening anything.
WizardRunner new_client_runner() {
    return [](QWidget* parent) -> std::optional<QString> {
        NewClientWizard w(parent);
        if (w.exec() != QDialog::Accepted) return std::nullopt;
        return w.created_db_path;
    };
}

// ----

QString stem_of(const QString& path) { return QFileInfo(path).completeBaseName(); }

// Every statement is IF NOT EXISTS, because this text runs on each opening of a client. A table
// that already exists keeps its columns exactly as they are, so a column added here reaches new
// databases only; existing ones would need an ALTER TABLE step of their own.
const QString kFallbackSchema = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS conv_shiwake ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " rawdata_hist_id INTEGER NOT NULL DEFAULT 0,"
    " pat_sheet_id INTEGER DEFAULT 0,"
    " raw_row_index INTEGER DEFAULT 0,"
    " compound_rule_id INTEGER DEFAULT 0,"
    " compound_line_no INTEGER DEFAULT 0,"
    " shi_date TEXT NOT NULL,"
    " kari_kanjo_name TEXT DEFAULT '',"
    " kari_hojo_name TEXT DEFAULT '',"
    " kasi_kanjo_name TEXT DEFAULT '',"
    " kasi_hojo_name TEXT DEFAULT '',"
    " kari_zei_kubun TEXT DEFAULT '対象外',"
    " kasi_zei_kubun TEXT DEFAULT '対象外',"
    " kingaku REAL DEFAULT 0,"
    " tekiyo TEXT DEFAULT '',"
    " tekiyo2 TEXT DEFAULT '',"
    " tekiyo3 TEXT DEFAULT '',"
    " kari_bumon_name TEXT DEFAULT '',"
    " kasi_bumon_name TEXT DEFAULT '',"
    " unconv_reason TEXT DEFAULT '',"
    " sha256 TEXT DEFAULT '',"
    " status TEXT DEFAULT 'ok',"
    " output_flg INTEGER DEFAULT 0,"
    " created_at TEXT DEFAULT (datetime('now','localtime')),"
    " updated_at TEXT DEFAULT (datetime('now','localtime')));\n"
    "CREATE TABLE IF NOT EXISTS rawdata_file_hist ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " pat_sheet_id INTEGER DEFAULT 0,"
    " filename TEXT NOT NULL,"
    " filesize INTEGER DEFAULT 0,"
    " sha256 TEXT DEFAULT '',"
    " loaded_at TEXT NOT NULL,"
    " ok_count INTEGER DEFAULT 0,"
    " dup_count INTEGER DEFAULT 0,"
    " unconv_count INTEGER DEFAULT 0,"
    " err_count INTEGER DEFAULT 0,"
    " total_rows INTEGER DEFAULT 0);\n"
    "CREATE TABLE IF NOT EXISTS output_hist ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " output_at TEXT NOT NULL,"
    " filename TEXT NOT NULL,"
    " row_count INTEGER DEFAULT 0,"
    " shiwake_ids TEXT DEFAULT '[]');\n"
    // Insert-or-ignore writers of accounts rely on the unique name.
    "CREATE TABLE IF NOT EXISTS mst_kamoku ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " kanjo_name TEXT NOT NULL UNIQUE,"
    " taishaku_kubun TEXT DEFAULT '',"
    " kaisou_level INTEGER DEFAULT 1,"
    " parent_id INTEGER DEFAULT 0,"
    " display_order INTEGER DEFAULT 0,"
    " is_valid INTEGER DEFAULT 1);\n"
    "CREATE TABLE IF NOT EXISTS mst_zei ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " zei_kubun TEXT NOT NULL,"
    " short_name TEXT DEFAULT '',"
    " is_valid INTEGER DEFAULT 1);\n");

// Pairs of zei_kubun and short_name, written by run_fallback_schema only while mst_zei holds no
// row at all. Changing an entry here does not alter a client whose list is already filled.
const QList<QPair<QString, QString>> kSeedZei = {
    {QStringLiteral("対象外"), QStringLiteral("対象外")}, {QStringLiteral("課税売上"), QStringLiteral("課売")},
    {QStringLiteral("非課売上"), QStringLiteral("非課売")}, {QStringLiteral("課税仕入"), QStringLiteral("課仕")},
    {QStringLiteral("非課仕入"), QStringLiteral("非課仕")}, {QStringLiteral("輸出売上"), QStringLiteral("輸出")},
    {QStringLiteral("不課税"), QStringLiteral("不課")},
};

// Works alone or inside a caller's transaction. _init_schema has one open already, so no second
// one is begun and the commit stays with the caller; called on a bare connection, it wraps its own
// work so that tables and seed rows arrive together.
void run_fallback_schema(orvane::sql::Database& con) {
    std::optional<orvane::sql::Transaction> tx;
    if (!con.in_transaction()) tx.emplace(con);
    con.exec(kFallbackSchema);
    // A client's own tax list (from a Yayoi backup, say) is left as it is.
    const bool empty = con.scalar(QStringLiteral("SELECT COUNT(*) FROM mst_zei")).toLongLong() == 0;
    // Whether the table was empty was read once, before the loop. Asking again on each turn would
    // stop after the first row, since that insert makes the table non-empty.
    for (const auto& [kubun, short_name] : kSeedZei)
        if (empty)
            con.execute(QStringLiteral("INSERT INTO mst_zei(zei_kubun, short_name) SELECT ?, ? "
                                       "WHERE NOT EXISTS (SELECT 1 FROM mst_zei WHERE zei_kubun = ?)"),
                        {kubun, short_name, kubun});
    if (tx) tx->commit();
}

// Throws when the file cannot be opened, and _init_schema turns that into its error text. A
// leading byte order mark is dropped so that the SQL begins with its first statement.
QString read_utf8(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(QStringLiteral("%1 を読み込めません").arg(path).toStdString());
    QString text = QString::fromUtf8(f.readAll());
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    return text;
}

// The names returned here are the ones _os_label matches by prefix: win32 becomes win, darwin
// becomes mac and the rest become linux. A new name needs a matching branch there.
QString current_platform() {
#if defined(Q_OS_WIN)
    return QStringLiteral("win32");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("darwin");
#else
    return QStringLiteral("linux");
#endif
}

}  // namespace

// ---- settings file

QString MainWindow::_os_label(const QString& platform) {
    // The test must be on the start of the name, not on its content: "darwin" contains "win" and
    // would get the Windows label with a plain substring search.
    if (platform.startsWith(QLatin1String("win"))) return QStringLiteral("win");
    if (platform.startsWith(QLatin1String("darwin"))) return QStringLiteral("mac");
    return QStringLiteral("linux");
}

// The platform label is part of the file name, so a home folder shared between systems keeps one
// settings file for each, and the database paths of one do not turn up in the other. The label is
// worked out once per run.
QString MainWindow::_settings_path() {
    static const QString label = _os_label(current_platform());
    return QDir(QDir::homePath()).filePath(QStringLiteral(".tabrel_tool_settings_%1.json").arg(label));
}

// Never fails: a file that is absent, unreadable, malformed or not a JSON object gives an empty
// object. Callers can therefore use find on the result at once, but must still check the type of
// each value they take out.
MainWindow::Settings MainWindow::_load_settings() {
    QFile f(_settings_path());
    if (!f.open(QIODevice::ReadOnly)) return Settings::object();
    try {
        Settings j = orvane::json::parse(f.readAll());
        if (j.is_object()) return j;
    } catch (const std::exception&) {
    }
    return Settings::object();
}

// QSaveFile writes to a temporary file and puts it in place at commit, so an interrupted write
// leaves the earlier settings whole. A failure is not reported; the window works on without the
// stored settings.
void MainWindow::_save_settings(const Settings& s) {
    QSaveFile f(_settings_path());
    if (!f.open(QIODevice::WriteOnly)) return;
    f.write(orvane::json::dump_pretty(s).toUtf8());
    f.commit();
}

// Entries that are not strings are passed over one by one, so a damaged entry costs only itself
// and not the whole history.
QStringList MainWindow::_recent_dbs(const Settings& s) {
    QStringList out;
    auto it = s.find("recent_dbs");
    if (it == s.end() || !it->is_array()) return out;
    for (const auto& v : *it)
        if (v.is_string()) out << orvane::json::from_std(v.get<std::string>());
    return out;
}

// Reads the file afresh and changes two keys only, so other settings such as hasu_type survive.
// The path is removed before it is put in front, which keeps it unique: reopening the third of ten
// leaves ten entries, while an unknown path pushes the oldest out. Paths are compared as text, so
// two spellings of one file count as two.
void MainWindow::_remember(const QString& db_path) {
    Settings s = _load_settings();
    QStringList recent = _recent_dbs(s);
    recent.removeAll(db_path);
    recent.prepend(db_path);
    while (recent.size() > kRecentMax) recent.removeLast();
    Settings list = Settings::array();
    for (const QString& p : recent) list.push_back(orvane::json::to_std(p));
    s["last_db"] = orvane::json::to_std(db_path);
    s["recent_dbs"] = list;
    _save_settings(s);
    _rebuild_recent_menu();
}

// ---- file kinds

bool MainWindow::_acceptable(const QString& local_path) {
    const QString p = local_path.toLower();
    if (p.endsWith(QLatin1String(".csv")) || p.endsWith(QLatin1String(".db")) || p.endsWith(QLatin1String(".kd")))
        return true;
    // Numbered KD files count from 1 to 29 after the dot. "book.KD23" is lowercased and gives 23,
    // so it passes; ".kd0" and ".kd30" do not, and a number too long for an int fails through ok.
    // A plain ".kd" was already accepted above.
    static const QRegularExpression kd = orvane::text::compiled(QStringLiteral("\\.kd([0-9]+)$"));
    const auto m = kd.match(p);
    if (!m.hasMatch()) return false;
    bool ok = false;
    const int n = m.captured(1).toInt(&ok);
    return ok && n >= 1 && n <= 29;
}

// One usable file is enough to accept the whole drag. handle_drop passes the same test over each
// file again and leaves out those that do not fit.
bool MainWindow::accepts_drag(const QMimeData* mime) {
    if (!mime || !mime->hasUrls()) return false;
    for (const QUrl& u : mime->urls())
        if (u.isLocalFile() && _acceptable(u.toLocalFile())) return true;
    return false;
}

// Guesses from the first column which import a CSV belongs to. The first record that matches a
// rule decides, and blank records and headings that match none are passed over. An unreadable file
// also gives "unknown", which makes handle_drop ask the user.
QString MainWindow::_detect_csv_type(const QString& path) {
    // The first 31 records decide; a larger file is read only as far as
    // they can reach.
    constexpr qint64 kHead = 4 * 1024 * 1024;
    QByteArray bytes;
    bool cut = false;
    try {
        const orvane::OpenedFile in(path);
        bytes = in.file().read(kHead);
        cut = !in.file().atEnd();
    } catch (const orvane::ReadError&) {
        return QStringLiteral("unknown");
    }
    std::vector<orvane::csv::Record> records = orvane::csv::parse(orvane::cp932::decode_replace(bytes), QLatin1Char(','));
    // When the read stopped at the 4 MiB limit, the last record may be cut in the middle, so it is
    // not judged. It is kept if it is the only one, since there would be nothing else to go by.
    if (cut && records.size() > 1) records.pop_back();
    const int n = qMin<int>(int(records.size()), 31);
    for (int i = 0; i < n; ++i) {
        const orvane::csv::Record& r = records[size_t(i)];
        if (r.empty() || (r.size() == 1 && r[0].isEmpty())) continue;
        const QString first = r[0].trimmed();
        static const QStringList flags = {"2000", "2100", "2101", "2110", "2111"};
        // This must come before the digits rule below. A record starting with "2000" and a filled
        // second field would otherwise be all digits plus a name, and be taken for an account list
        // instead of a journal.
        if (flags.contains(first)) return QStringLiteral("shiwake");
        if (first.contains(QStringLiteral("科目")) || first.contains(QStringLiteral("勘定")) ||
            first.contains(QLatin1String("Account")))
            return QStringLiteral("kamoku");
        const bool digits = !first.isEmpty() && std::all_of(first.begin(), first.end(), [](QChar c) { return c.isDigit(); });
        if (digits && r.size() > 1 && !r[1].trimmed().isEmpty()) return QStringLiteral("kamoku");
    }
    return QStringLiteral("unknown");
}

// Gives the twelve-month period that contains today, for a year starting in month m. With m = 4
// and today 2024-02-10, April has not come yet, so the year began in 2023 and the text is
// 2023/04/01 to 2024/03/31. An m outside 1 to 12 or an invalid date gives an empty string, which
// simply drops the period from the count line.
QString MainWindow::_period_text(int m, const QDate& today) {
    if (m < 1 || m > 12 || !today.isValid()) return {};
    const int y = today.year();
    const int fy = today.month() >= m ? y : y - 1;
    // The last month is the one before m. January is the exception: its period ends in December of
    // the same year, so neither the month nor the year may be shifted in the usual way.
    const int end_month = m == 1 ? 12 : m - 1;
    const int end_year = m == 1 ? fy : fy + 1;
    // Taken from the calendar because a period can end in February: with m = 3 and a start in
    // 2023, the end is 2024/02/29, a leap day.
    const int end_day = QDate(end_year, end_month, 1).daysInMonth();
    auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return QStringLiteral("  [%1/%2/01 \u301C %3/%4/%5]  ").arg(fy).arg(two(m)).arg(end_year).arg(two(end_month), two(end_day));
}

// Returns an empty string on success and the error text otherwise; nothing is thrown to the
// caller. open_db runs it on each opening, so whatever it executes has to bear being repeated on a
// filled database.
QString MainWindow::_init_schema(const QString& db_path) {
    try {
        orvane::sql::Database con = orvane::sql::Database::open(db_path);
        const QString file = orvane::data_file_path(QStringLiteral("tabrel/schema.sql"));
        // All or nothing: a file that fails halfway is left as it was.
        orvane::sql::Transaction tx(con);
        // An empty path means the data file was not found, and the shipped schema is then skipped.
        // The tables of run_fallback_schema are still created.
        if (!file.isEmpty()) con.exec(read_utf8(file));
        // The shipped file holds the package's own tables; the masters and
        // the export history the views read come from here, idempotently.
        run_fallback_schema(con);
        tx.commit();
        return {};
    } catch (const orvane::sql::Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

// ---- window

MainWindow::MainWindow() {
    setWindowTitle(QString::fromUtf8(kTitle));
    tabrel::resize_within_screen(this, QSize(1280, 780));
    setAcceptDrops(true);
    // Lines, rules and imports another PC or window stored: read again at 更新
    // and when a view is shown again after the client file was written.
    shown_again_ = new ShownAgain(this, [this] { return db_path_; }, [this] { reload_all_views(); });
    // Queued, so the handler runs from the event loop and not inside the code that raised the
    // signal. By then another client may be open, which is why _on_client_lost checks the path
    // again.
    connect(orvane::client_guard::notifier(), &orvane::client_guard::Notifier::lost, this, &MainWindow::_on_client_lost,
            Qt::QueuedConnection);
    _build_menus();
    _build_tool_bar();
    start_ = _build_start_page();
    setCentralWidget(start_);
    // Both labels must exist before open_db is called below, since it writes to them. The same
    // goes for shown_again_ and for the recent menu made in _build_menus.
    db_label_ = new QLabel(QStringLiteral("DBなし"), this);
    count_label_ = new QLabel(this);
    statusBar()->addPermanentWidget(db_label_);
    statusBar()->addPermanentWidget(new QLabel(QStringLiteral(" | "), this));
    statusBar()->addPermanentWidget(count_label_);

    const Settings s = _load_settings();
    QString last;
    if (auto it = s.find("last_db"); it != s.end() && it->is_string()) last = orvane::json::from_std(it->get<std::string>());
    // The last client is reopened only if its file is still there; a moved or deleted one leaves
    // the start page without a message.
    if (!last.isEmpty() && QFileInfo::exists(last)) open_db(last);
    // Also when the user did not open a client another PC holds.
    if (db_path_.isEmpty()) {
        db_label_->setText(QStringLiteral("  DBなし  "));
        count_label_->clear();
        setWindowTitle(QString::fromUtf8(kTitle));
    }
}

MainWindow::~MainWindow() {
    // An edit still open in a view ends before the views go.
    tabrel::end_open_edits(this, false);
    // Does nothing after a normal close, because closeEvent has already let go and cleared held_.
    // It matters when the window is destroyed without being closed.
    _release_lock();
}

// held_ is cleared before the call, so the lock is given back once however often this runs. It
// works on the current db_path_, so open_db has to call it before storing the new path.
void MainWindow::_release_lock() {
    if (db_path_.isEmpty() || !held_) return;
    held_ = false;
    orvane::let_go_client(db_path_);
}

// Acts only when the lost file is the client held now; a late notice about one already left is
// dropped. The path is copied because the callback may run after db_path_ has changed. It goes
// back through open_db, which repeats all the checks and takes the lock again.
void MainWindow::_on_client_lost(const QString& path) {
    if (!held_ || QFileInfo(path).absoluteFilePath() != QFileInfo(db_path_).absoluteFilePath()) return;
    const QString p = db_path_;
    orvane::tell_lost_client(this, p, [this, p] { open_db(p); });
}

// Finds an entry by its exact text, mnemonic included, as in "終了(&Q)". Only menu and tool bar
// entries put into actions_ are found; recent files are not among them. Gives null for an unknown
// text.
QAction* MainWindow::action(const QString& text) const {
    for (QAction* a : actions_)
        if (a->text() == text) return a;
    return nullptr;
}

void MainWindow::_build_menus() {
    QMenuBar* bar = menuBar();
    // Each entry made here is also put into actions_, where action() looks. The action is returned
    // so that a caller can disable it in the same statement.
    auto add = [this](QMenu* m, const QString& text, const QKeySequence& key, auto fn) {
        QAction* a = m->addAction(text);
        if (!key.isEmpty()) a->setShortcut(key);
        connect(a, &QAction::triggered, this, fn);
        actions_ << a;
        return a;
    };
    // Wraps a member function so that it runs only with a client open; without one, _need_db tells
    // the user and nothing else happens. The dialog entries rely on this and do not test db_path_
    // themselves, so a new entry that works on the database should be added through it.
    auto with_db = [this](void (MainWindow::*fn)()) {
        return [this, fn] {
            if (_need_db()) (this->*fn)();
        };
    };

    QMenu* file = bar->addMenu(QStringLiteral("ファイル(&F)"));
    QAction* create = add(file, QStringLiteral("新規顧客DB作成(&N)..."), QKeySequence(QStringLiteral("Ctrl+N")), [this] { new_db(); });
    create->setEnabled(new_client_runner() != nullptr);
    add(file, QStringLiteral("顧客DBを開く(&O)..."), QKeySequence(QStringLiteral("Ctrl+O")), [this] { _open_dialog(); });
    file->addSeparator();
    recent_menu_ = file->addMenu(QStringLiteral("最近使ったファイル(&R)"));
    // The submenu pointer has to be set first, as the rebuild clears and fills recent_menu_.
    // _remember uses the same function after each successful opening.
    _rebuild_recent_menu();
    file->addSeparator();
    add(file, QStringLiteral("終了(&Q)"), QKeySequence(QStringLiteral("Ctrl+Q")), [this] { close(); });

    QMenu* imp = bar->addMenu(QStringLiteral("取込(&I)"));
    add(imp, QStringLiteral("Excel取込(&E)..."), QKeySequence(QStringLiteral("Ctrl+I")), with_db(&MainWindow::_run_import));
    add(imp, QStringLiteral("弥生CSV取込(&Y)..."), QKeySequence(QStringLiteral("Ctrl+Y")), [this] {
        if (_need_db()) _run_yayoi_csv({});
    });
    add(imp, QStringLiteral("弥生KDファイル取込(&K)..."), QKeySequence(QStringLiteral("Ctrl+K")), [this] {
        if (_need_db()) _run_kd({});
    });
    imp->addSeparator();
    add(imp, QStringLiteral("エクセル設定(&E)..."), {}, with_db(&MainWindow::_run_pattern_list));
    add(imp, QStringLiteral("パターン詳細編集(&P)..."), {}, with_db(&MainWindow::_run_pattern_editor))
        ->setEnabled(pattern_editor_opener() != nullptr);
    add(imp, QStringLiteral("パターン一覧(&L)..."), {}, with_db(&MainWindow::_run_pattern_view))
        ->setEnabled(pattern_view_opener() != nullptr);

    QMenu* conv = bar->addMenu(QStringLiteral("変換(&C)"));
    add(conv, QStringLiteral("未変換リストを表示(&U)"), {}, [this] {
        // tabs_ is null until a client has been opened, and this entry does not go through
        // _need_db, so it stays silent on the start page.
        if (tabs_) tabs_->setCurrentIndex(0);
    });

    QMenu* out = bar->addMenu(QStringLiteral("出力(&O)"));
    add(out, QStringLiteral("弥生CSV出力(&Y)..."), QKeySequence(QStringLiteral("Ctrl+E")), with_db(&MainWindow::_run_export));

    QMenu* master = bar->addMenu(QStringLiteral("マスタ(&M)"));
    add(master, QStringLiteral("顧客設定（消費税・事業所）(&S)..."), {}, with_db(&MainWindow::_run_client_settings));
    master->addSeparator();
    add(master, QStringLiteral("勘定科目マスタ(&K)..."), {}, with_db(&MainWindow::_run_kamoku_manager));
    master->addSeparator();
    add(master, QStringLiteral("仕訳ルール(&T)..."), {}, with_db(&MainWindow::_run_rule_dialog))
        ->setEnabled(rule_dialog_opener() != nullptr);

    QMenu* help = bar->addMenu(QStringLiteral("ヘルプ(&H)"));
    add(help, QStringLiteral("バージョン情報(&A)"), {}, [this] { _about(); });
}

void MainWindow::_build_tool_bar() {
    tool_bar_ = addToolBar(QStringLiteral("メインツールバー"));
    tool_bar_->setObjectName(QStringLiteral("メインツールバー"));
    tool_bar_->setMovable(false);
    tool_bar_->setIconSize(QSize(16, 16));
    QAction* a = tool_bar_->addAction(QStringLiteral("📥 Excel取込"));
    connect(a, &QAction::triggered, this, [this] {
        if (_need_db()) _run_import();
    });
    actions_ << a;
    QAction* again = tool_bar_->addAction(QStringLiteral("更新"));
    again->setShortcut(QKeySequence::Refresh);
    connect(again, &QAction::triggered, this, [this] {
        // Goes through shown_again_ and not straight to reload_all_views; that function was handed
        // over as the reread action in the constructor.
        if (_need_db()) shown_again_->reread_now();
    });
    actions_ << again;
}

QWidget* MainWindow::_build_start_page() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("StartPage"));
    page->setAttribute(Qt::WA_StyledBackground, true);
    orvane::theme::apply(page, orvane::theme::Role::PalePanel);
    auto* v = new QVBoxLayout(page);
    // One share of the spare height goes above the content and two go below, so the block sits
    // somewhat higher than the middle.
    v->addStretch(1);
    auto centred = [v](QWidget* w) { v->addWidget(w, 0, Qt::AlignHCenter); };
    auto* title = new QLabel(QString::fromUtf8(kTitle), page);
    orvane::theme::apply(title, orvane::theme::Role::StartTitle);
    centred(title);
    auto* sub = new QLabel(QStringLiteral("顧客DBを選択して開始してください"), page);
    orvane::theme::apply(sub, orvane::theme::Role::StartSubtitle);
    centred(sub);
    auto* create = new QPushButton(QStringLiteral("新規顧客DB作成"), page);
    auto* open = new QPushButton(QStringLiteral("既存DBを開く"), page);
    for (QPushButton* b : {create, open}) {
        // The theme's minimum height would otherwise win over the fixed one.
        orvane::theme::apply(b, orvane::theme::Role::StartButton);
        b->setFixedSize(200, 40);
        centred(b);
    }
    create->setObjectName(QStringLiteral("StartNew"));
    open->setObjectName(QStringLiteral("StartOpen"));
    create->setEnabled(new_client_runner() != nullptr);
    connect(create, &QPushButton::clicked, this, [this] { new_db(); });
    connect(open, &QPushButton::clicked, this, [this] { _open_dialog(); });
    v->addSpacing(16);
    // The frame only shows the hint. Drops are taken by the window itself through setAcceptDrops,
    // and so work anywhere on it, also after this page has given way to the tabs.
    auto* drop = new QFrame(page);
    drop->setObjectName(QStringLiteral("StartDrop"));
    drop->setFixedSize(460, 90);
    orvane::theme::apply(drop, orvane::theme::Role::StartDrop);
    auto* dv = new QVBoxLayout(drop);
    auto* d1 = new QLabel(QStringLiteral("📂  CSV / KD ファイルをここにドロップ"), drop);
    orvane::theme::apply(d1, orvane::theme::Role::StartDropText);
    auto* d2 = new QLabel(QStringLiteral("弥生CSV（仕訳/勘定科目）または 弥生KD ファイル(.KD23〜.KD26)を自動判別して取り込みます"), drop);
    d2->setWordWrap(true);
    orvane::theme::apply(d2, orvane::theme::Role::FileText);
    for (QLabel* l : {d1, d2}) {
        l->setAlignment(Qt::AlignCenter);
        dv->addWidget(l);
    }
    centred(drop);
    v->addStretch(2);
    return page;
}

// Built from the settings file each time, so it also shows what another window has stored there.
// Files that are gone stay in the list but are greyed out, and they come back to life if the file
// returns, for example with a network drive.
void MainWindow::_rebuild_recent_menu() {
    recent_menu_->clear();
    const QStringList recent = _recent_dbs(_load_settings());
    if (recent.isEmpty()) {
        recent_menu_->addAction(QStringLiteral("（履歴なし）"))->setEnabled(false);
        return;
    }
    for (const QString& p : recent) {
        const QFileInfo fi(p);
        // Both texts go into a single arg call. With two calls in a row, a "%2" within a file name
        // would be taken for the place of the folder.
        QAction* a = recent_menu_->addAction(QStringLiteral("%1  (%2)").arg(fi.completeBaseName(), QDir::toNativeSeparators(fi.path())));
        a->setEnabled(fi.exists());
        connect(a, &QAction::triggered, this, [this, p] { open_db(p); });
    }
}

bool MainWindow::_need_db() {
    if (!db_path_.isEmpty()) return true;
    prompts().information(this, QStringLiteral("DBなし"), QStringLiteral("先に顧客DBを開いてください。"));
    return false;
}

void MainWindow::_open_dialog() {
    const QString p = prompts().open_file_name(this, QStringLiteral("顧客DBを開く"), QDir::homePath(),
                                               QStringLiteral("SQLite DB (*.db);;全ファイル (*)"));
    if (!p.isEmpty()) open_db(p);
}

namespace {
// The package's schema steps failed on a file that passed the checks.
struct SchemaFailed {
    QString text;
};
}  // namespace

void MainWindow::open_db(const QString& db_path) {
    // A cell still being edited goes to the client it was typed for.
    tabrel::end_open_edits(this, true);
    // Compared as absolute paths, so a relative and a full spelling of one file count as the same
    // client. The answer decides whether the lock is new: on reopening the same file it must not
    // be released further down.
    const bool same_file =
        !db_path_.isEmpty() && QFileInfo(db_path_).absoluteFilePath() == QFileInfo(db_path).absoluteFilePath();
    // The same sequence as the main program's: the file's checks, the same
    // lock (and question), the same settling of exports a kill left. A
    // refusal leaves the client open before as it was.
    // The views' reads of the journal let go of the file: the opening writes it.
    JournalLoad::cancel_all();
    std::optional<orvane::OpenedClient> opened;
    try {
        opened = orvane::open_client(this, db_path, same_file, [](const QString& p) {
            // The views' lists are tens of megabytes: what the last client let go
            // serves the next instead of going back to the system and faulting in afresh.
            orvane::keep_freed_memory();
            // _init_schema works on a connection of its own, which ends with that function; the
            // one returned is opened afresh. Throwing is the way to stop open_client from inside
            // its callback, and both handlers below return before the present client is touched.
            if (const QString failed = _init_schema(p); !failed.isEmpty()) throw SchemaFailed{failed};
            return orvane::sql::Database::open(p, orvane::sql::OpenMode::ReadWrite);
        });
    } catch (const SchemaFailed& e) {
        prompts().warning(this, QStringLiteral("DBスキーマ初期化エラー"),
                          QStringLiteral("顧客DBを開けませんでした。ファイルが壊れているか、顧客ファイルではありません。\n（%1）")
                              .arg(e.text));
        return;
    } catch (const orvane::sql::Error& e) {
        prompts().warning(this, QString::fromUtf8(orvane::OPEN_REFUSED_TITLE), e.message());
        return;
    }
    if (!opened) return;
    // The window keeps no connection of its own.
    const QList<orvane::ExportWriter> running = opened->running;
    opened->con.close();
    // From here on the opening has succeeded. The old lock is released while db_path_ still names
    // the old client; after the next line the path would be the wrong one.
    if (!same_file) _release_lock();
    db_path_ = db_path;
    held_ = true;

    shown_again_->mark();
    using First = JournalView::FirstLoad;
    auto* tabs = new QTabWidget;
    // First::Host leaves the first reading to this window: the four views built with it are filled
    // together by _fill_journal_views below. The settings and output history tabs are not part of
    // that read.
    auto* single = new UnconvListView(db_path, nullptr, 0, First::Host);
    auto* compound = new UnconvListView(db_path, nullptr, 1, First::Host);
    auto* editor = new ShiwakaEditorView(db_path, nullptr, First::Host);
    // The function itself is handed over, not its result, so the editor can ask for the settings
    // as they are at the time it needs them.
    editor->set_writer_settings(&MainWindow::_writer_settings);
    auto* rules = new _TabrelPatternView(db_path);
    auto* out_hist = new _OutputHistView(db_path);
    auto* imp_hist = new _ImportHistView(db_path, nullptr, First::Host);
    // The order of the tabs is part of the logic. Index 0 is what the menu entry and the import
    // handlers select to show unconverted lines, so a tab put in front would mislead them.
    tabs->addTab(single, QStringLiteral("未変換（単一）"));
    tabs->addTab(compound, QStringLiteral("未変換（複合）"));
    tabs->addTab(editor, QStringLiteral("変換済み"));
    tabs->addTab(rules, QStringLiteral("変換設定"));
    tabs->addTab(out_hist, QStringLiteral("出力履歴"));
    tabs->addTab(imp_hist, QStringLiteral("取込履歴"));
    for (QWidget* v : std::initializer_list<QWidget*>{single, compound, editor, rules, out_hist, imp_hist})
        shown_again_->watch(v);
    for (UnconvListView* v : {single, compound}) {
        // Once per action: the sender has reloaded itself already.
        connect(v, &UnconvListView::lines_changed, this, [this, v] { _fill_journal_views(v); });
        connect(v, &UnconvListView::rule_registered, rules, &_TabrelPatternView::reload);
    }
    connect(editor, &ShiwakaEditorView::export_done, this, &MainWindow::_on_export_done);
    connect(editor, &ShiwakaEditorView::shiwake_updated, this, &MainWindow::_update_count);

    // The old page goes once its own event handling is over.
    if (QWidget* old = takeCentralWidget()) {
        old->hide();
        old->deleteLater();
    }
    // The start page is about to be deleted, so the pointer must not outlive it. Once a client is
    // open the window does not go back to that page.
    start_ = nullptr;
    setCentralWidget(tabs);
    tabs_ = tabs;
    tabs->setCurrentIndex(0);
    // These members must be set before _fill_journal_views is called, because it collects the
    // views to fill from them and not from the local variables.
    unconv_single_ = single;
    unconv_compound_ = compound;
    editor_ = editor;
    rules_ = rules;
    out_hist_ = out_hist;
    imp_hist_ = imp_hist;

    db_label_->setText(QStringLiteral("  DB: %1  ").arg(stem_of(db_path)));
    // One read of the journal fills the views and the count line.
    count_label_->clear();
    _fill_journal_views();
    // Recorded only now, after the opening has succeeded. A file that was refused therefore
    // becomes neither the last client nor an entry of the recent list.
    _remember(db_path);
    setWindowTitle(QStringLiteral("%1 — %2").arg(QString::fromUtf8(kTitle), stem_of(db_path)));
    orvane::tell_running_exports(this, db_path_, running);
}

void MainWindow::new_db() {
    WizardRunner run = new_client_runner();
    if (!run) {
        prompts().warning(this, QStringLiteral("モジュールエラー"), QStringLiteral("新規顧客ウィザードはこの版に含まれていません。"));
        return;
    }
    std::optional<QString> created;
    // _guard reports an exception from the wizard and returns, leaving created empty. A failure
    // and a cancel thus end in the same early return.
    _guard([&] { created = run(this); });
    if (!created || created->isEmpty()) return;
    open_db(*created);
    statusBar()->showMessage(QStringLiteral("顧客DB「%1」を作成しました").arg(QFileInfo(*created).fileName()), kLongMessage);
}

// Rereads in two ways: the journal views share one read, which also refreshes the count line,
// while the rule and output history tabs each reload themselves. Does nothing when no client is
// open.
void MainWindow::reload_all_views() {
    if (db_path_.isEmpty()) return;
    _fill_journal_views();
    // One view failing does not keep the others stale.
    auto each = [](auto* view) {
        if (!view) return;
        try {
            view->reload();
        } catch (const std::exception&) {
        }
    };
    each(rules_.data());
    each(out_hist_.data());
}

// Fills the journal views and the count line from one read. skip names a view that has just
// reloaded itself and needs no second filling; with none given, all four that still exist take
// part.
void MainWindow::_fill_journal_views(const QWidget* skip) {
    if (db_path_.isEmpty()) return;
    shown_again_->mark();
    auto unless_skipped = [skip](auto* view) { return view == skip ? nullptr : view; };
    QList<JournalView*> views;
    for (JournalView* v : std::initializer_list<JournalView*>{
             unless_skipped(unconv_single_.data()), unless_skipped(unconv_compound_.data()),
             unless_skipped(editor_.data()), unless_skipped(imp_hist_.data())})
        if (v) views << v;
    // The result can arrive after the user has moved to another client. The path is kept with the
    // request and compared on arrival, so counts of the old client are not shown under the new
    // one.
    const QString path = db_path_;
    JournalLoad::run(path, views, JournalRead::Counts | JournalRead::Anchor, [this, path](JournalRead& read) {
        if (path == db_path_) _show_count(read);
    }, this);
}

// The same read with no views to fill, for actions that change only the numbers or the period: an
// export, edited entries or new client settings.
void MainWindow::_update_count() {
    if (db_path_.isEmpty()) return;
    const QString path = db_path_;
    JournalLoad::run(path, {}, JournalRead::Counts | JournalRead::Anchor, [this, path](JournalRead& read) {
        if (path == db_path_) _show_count(read);
    }, this);
}

// Without usable counts the line is emptied, so no old figures stay on show. A failure to read the
// client settings costs only the period; the counts are still written.
void MainWindow::_show_count(const JournalRead& read) {
    if (db_path_.isEmpty()) return;
    if (!read.ok(JournalRead::Counts)) {
        count_label_->clear();
        return;
    }
    QString period;
    try {
        // The period the converted-lines tab opened on.
        period = _period_text(ClientSettingsRepository::read(db_path_).kaikei_start_mm,
                              period_anchor(read, orvane::clock().today()));
    } catch (const std::exception&) {
    }
    // Journal lines: a compound entry counts each of its lines.
    count_label_->setText(QStringLiteral("%1変換済: %2 件  \uFF0F  未変換: %3 件  ")
                              .arg(period)
                              .arg(read.n_converted)
                              .arg(read.n_unconverted));
}

// Runs a dialog action and turns an exception into a message. show_if_refused has the first say,
// and the general warning comes only if it returns false. Since control then goes on after the
// call, callers that create a dialog inside test the pointer for null.
void MainWindow::_guard(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        if (!orvane::show_if_refused(this, e)) prompts().warning(this, QStringLiteral("モジュールエラー"), QString::fromUtf8(e.what()));
    }
}

template <typename D>
void MainWindow::_release(D* dlg) {
    if (!dlg->running()) {
        delete dlg;
        return;
    }
    dlg->hide();
    QPointer<D> p(dlg);
    // closeEvent asks these entries whether it has to wait. The QPointer turns null when the
    // dialog is deleted, so an old entry then answers false and may stay in the list until the
    // window closes.
    running_ << [p] { return p && p->running(); };
    // A child of the dialog, so the timer goes with it and cannot fire for a dialog that no longer
    // exists.
    auto* t = new QTimer(dlg);
    t->setInterval(200);
    connect(t, &QTimer::timeout, dlg, [dlg] {
        if (!dlg->running()) dlg->deleteLater();
    });
    t->start();
}

// ---- entries

orvane::SettingsMap MainWindow::_writer_settings() {
    // The window's own settings name no rounding unless one was written there.
    orvane::SettingsMap settings;
    const Settings own = _load_settings();
    // Only a string is taken over. If the key is missing or of another type, the map stays without
    // it and the choice is left to whoever reads the map.
    if (auto it = own.find("hasu_type"); it != own.end() && it->is_string())
        settings.set(QStringLiteral("hasu_type"), orvane::json::from_std(it->get<std::string>()));
    return settings;
}

void MainWindow::_run_import() {
    QList<PatternMap> patterns;
    try {
        for (const ImportPattern& p : PatternRepository(db_path_).load_all()) patterns.append(to_pattern_map(p));
    } catch (const std::exception&) {
        // The samples stand in only when reading fails. A database that can be read but holds no
        // pattern gives an empty list.
        patterns = make_sample_patterns();
    }
    BulkImportDialog* dlg = nullptr;
    _guard([&] { dlg = new BulkImportDialog(db_path_, patterns, this, _writer_settings()); });
    if (!dlg) return;
    connect(dlg, &BulkImportDialog::import_done, this, &MainWindow::_on_import_done);
    dlg->exec();
    QPointer<BulkImportDialog> p(dlg);
    // Registered before release() because that call may end the dialog. The entry holds a QPointer
    // for the same reason as in _release.
    running_ << [p] { return p && p->running(); };
    dlg->release();
}

void MainWindow::_run_yayoi_csv(const QString& path) {
    YayoiCsvImportDialog* dlg = nullptr;
    _guard([&] { dlg = new YayoiCsvImportDialog(db_path_, this); });
    if (!dlg) return;
    connect(dlg, &YayoiCsvImportDialog::import_done, this, &MainWindow::_on_journal_import_done);
    // A dropped file is loaded before exec, so the dialog opens with it in place. The menu passes
    // an empty path and leaves the choice to the user.
    if (!path.isEmpty()) dlg->_load_file(path);
    dlg->exec();
    _release(dlg);
}

void MainWindow::_run_kamoku_csv(const QString& path) {
    _guard([&] {
        KamokuManagerDialog dlg(db_path_, this);
        // Goes straight to the page at index 2 for the dropped CSV. This depends on the tab order
        // of KamokuManagerDialog and has to follow if that changes.
        dlg.tabs->setCurrentIndex(2);
        dlg.csv_path_edit->setText(path);
        dlg._load_csv_preview(path);
        dlg.exec();
    });
}

void MainWindow::_run_kd(const QString& path) {
    KdImportDialog* dlg = nullptr;
    _guard([&] { dlg = new KdImportDialog(db_path_, path, this); });
    if (!dlg) return;
    dlg->exec();
    _release(dlg);
    // No completion signal is connected for this import, unlike the journal CSV one, so the views
    // are reread once the dialog closes, whatever its outcome.
    reload_all_views();
}

void MainWindow::_run_pattern_list() {
    _guard([&] {
        ExcelPatternListDialog dlg(db_path_, this);
        dlg.exec();
    });
    reload_all_views();
}

// Has its own handler in place of _guard so that a failed export appears as a critical message
// under an export title. The views are reread after success, cancel and failure alike.
void MainWindow::_run_export() {
    try {
        YayoiExportDialog dlg(db_path_, std::nullopt, this, _writer_settings());
        connect(&dlg, &YayoiExportDialog::export_done, this, &MainWindow::_on_export_done);
        dlg.exec();
    } catch (const std::exception& e) {
        if (!orvane::show_if_refused(this, e)) prompts().critical(this, QStringLiteral("出力エラー"), QString::fromUtf8(e.what()));
    }
    reload_all_views();
}

void MainWindow::_run_client_settings() {
    _guard([&] {
        ClientSettingsDialog dlg(db_path_, this);
        dlg.exec();
    });
    // The settings include kaikei_start_mm, from which _show_count works out the period, so the
    // count line is renewed even though no journal line has changed.
    _update_count();
}

void MainWindow::_run_kamoku_manager() {
    _guard([&] {
        KamokuManagerDialog dlg(db_path_, this);
        dlg.exec();
    });
}

void MainWindow::_run_rule_dialog() {
    // The null test and the call share one statement: with no opener there is nothing to guard.
    // The same pattern serves the two pattern dialogs below, which reread the views afterwards.
    if (DbOpener open = rule_dialog_opener()) _guard([&] { open(db_path_, this); });
}

void MainWindow::_run_pattern_editor() {
    if (DbOpener open = pattern_editor_opener()) _guard([&] { open(db_path_, this); });
    reload_all_views();
}

void MainWindow::_run_pattern_view() {
    if (DbOpener open = pattern_view_opener()) _guard([&] { open(db_path_, this); });
    reload_all_views();
}

void MainWindow::_about() {
    prompts().information(this, QStringLiteral("バージョン情報"),
                          QStringLiteral("Pelmik\n\n銀行・カードの明細ファイル（Excel/CSV）を取込パターンと摘要ルールで"
                                         "仕訳に変換し、弥生会計の取込CSVを出力するツールです。"));
}

// ---- results

void MainWindow::_on_import_done(const ImportResult& r) {
    reload_all_views();
    // Moves to the unconverted lines only if the import left some; otherwise the user stays on the
    // tab in view. The journal CSV handler below makes no such distinction.
    if (r.unconv_count > 0 && tabs_) tabs_->setCurrentIndex(0);
    // The journal lines the import made, as its dialog counts them.
    statusBar()->showMessage(QStringLiteral("取込完了: 変換済 %1 件 / 重複 %2 件 / 未変換 %3 件")
                                 .arg(r.ok_count)
                                 .arg(r.dup_count)
                                 .arg(r.unconv_count),
                             kLongMessage);
}

void MainWindow::_on_journal_import_done(const YayoiImportResult& r) {
    reload_all_views();
    if (tabs_) tabs_->setCurrentIndex(0);
    // The lines stored, named as the import's completion names them.
    QString msg = QStringLiteral("弥生CSV取込完了: 保存した仕訳行 %1 行").arg(r.ok_count);
    if (r.compound_groups != 0) msg += QStringLiteral("（複合仕訳 %1 件）").arg(r.compound_groups);
    statusBar()->showMessage(msg, kLongMessage);
}

// Serves both the export dialog and the editor tab. An export adds to the history and changes the
// count, so just these two are renewed here.
void MainWindow::_on_export_done(const ExportResult& r) {
    if (out_hist_) out_hist_->reload();
    _update_count();
    statusBar()->showMessage(
        QStringLiteral("CSV出力完了: 仕訳 %1 件（%2 行） → %3")
            .arg(r.shiwake_count)
            .arg(r.total_rows)
            .arg(QFileInfo(r.filepath).fileName()),
        kLongMessage);
}

// ---- drops

void MainWindow::dragEnterEvent(QDragEnterEvent* e) {
    if (accepts_drag(e->mimeData()))
        e->acceptProposedAction();
    else
        e->ignore();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* e) {
    if (accepts_drag(e->mimeData()))
        e->acceptProposedAction();
    else
        e->ignore();
}

void MainWindow::dropEvent(QDropEvent* e) {
    if (!accepts_drag(e->mimeData())) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
    // The mime data belongs to the event and is gone when this function returns, so the list is
    // copied for the deferred call.
    const QList<QUrl> urls = e->mimeData()->urls();
    // The drag source waits for the drop to return: the dialogs open after it.
    QTimer::singleShot(0, this, [this, urls] { handle_drop(urls); });
}

// Sorts the dropped files by kind and then handles them one at a time, since each dialog blocks
// until it is closed. CSV files come first, then KD files, each group in the order dropped.
void MainWindow::handle_drop(const QList<QUrl>& urls) {
    QStringList csvs, dbs, kds, refused;
    for (const QUrl& u : urls) {
        if (!u.isLocalFile()) continue;
        const QString p = u.toLocalFile();
        if (!_acceptable(p)) continue;
        const QString low = p.toLower();
        // A FIFO or a link to a device would hold the window when read; a
        // database path is checked by open_db itself.
        if (!low.endsWith(QLatin1String(".db"))) {
            if (const QString why = orvane::irregular_reason(p); !why.isEmpty()) {
                refused << orvane::refusal_text(p, why);
                continue;
            }
        }
        if (low.endsWith(QLatin1String(".csv")))
            csvs << p;
        else if (low.endsWith(QLatin1String(".db")))
            dbs << p;
        else
            kds << p;
    }
    // A database takes precedence over everything else in the drop: the first one is opened, and
    // further databases, CSV and KD files are left aside without a message. Dropping a .db
    // together with two CSV files therefore only switches the client.
    if (!dbs.isEmpty()) {
        open_db(dbs.first());
        return;
    }
    if (!refused.isEmpty()) prompts().warning(this, QStringLiteral("取込"), orvane::refused_files_text(refused));
    if (csvs.isEmpty() && kds.isEmpty()) return;
    if (db_path_.isEmpty()) {
        const bool create = prompts().question(
            this, QStringLiteral("顧客DBを選択"),
            QStringLiteral("ファイルを取り込む前に顧客DBを選択してください。\n新規作成しますか？"), true);
        if (create)
            new_db();
        else
            _open_dialog();
        // Either way of choosing a client can be cancelled or refused, and neither reports back.
        // An empty path is the sign that there is still nothing to import into.
        if (db_path_.isEmpty()) return;
    }
    for (const QString& p : csvs) {
        const QString name = QFileInfo(p).fileName();
        QString kind = _detect_csv_type(p);
        if (kind == QLatin1String("unknown")) {
            const QStringList items = {QStringLiteral("仕訳日記帳 CSV"), QStringLiteral("勘定科目 CSV")};
            const std::optional<QString> chosen =
                prompts().get_item(this, QStringLiteral("取込種別を選択"),
                                   QStringLiteral("「%1」の取込種別を選択してください:").arg(name), items, 0, false);
            // Cancelling the question skips this one file; the rest of the drop goes on.
            if (!chosen) continue;
            kind = *chosen == items[1] ? QStringLiteral("kamoku") : QStringLiteral("shiwake");
        }
        if (kind == QLatin1String("shiwake")) {
            statusBar()->showMessage(QStringLiteral("仕訳日記帳 CSV を検出: %1").arg(name), kShortMessage);
            _run_yayoi_csv(p);
        } else {
            statusBar()->showMessage(QStringLiteral("勘定科目 CSV を検出: %1").arg(name), kShortMessage);
            _run_kamoku_csv(p);
        }
    }
    for (const QString& p : kds) {
        statusBar()->showMessage(QStringLiteral("弥生KDファイルを検出: %1").arg(QFileInfo(p).fileName()), kShortMessage);
        _run_kd(p);
    }
}

// ---- close

std::function<void()>& MainWindow::_give_up() {
    // Ends the process without running the destructors of static or local objects, so a thread
    // that is still at work is not destroyed under way. The function is returned by reference and
    // can be replaced by another action.
    static std::function<void()> f = [] { std::quick_exit(0); };
    return f;
}

void MainWindow::closeEvent(QCloseEvent* e) {
    // A cell still being edited is stored (or said not to be) while its client is open.
    tabrel::end_open_edits(this, true);
    // Imports of closed dialogs get a bounded time to end; a thread is never
    // destroyed while it runs.
    auto any_running = [this] {
        // Finished dialogs answer false here, so entries left over from earlier imports do not
        // hold up the close.
        for (const auto& r : running_)
            if (r()) return true;
        return false;
    };
    QElapsedTimer t;
    t.start();
    while (any_running() && t.elapsed() < 5000) {
        // The events must keep flowing during the wait: the timers set up in _release fire here
        // and notice when an import has ended. Sleeping alone would leave them unheard.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // deleteLater requests made outside this nested processing are not carried out by
        // processEvents, so they are delivered by hand. This removes the finished dialogs before
        // the window goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(10);
    }
    // Comes before the possible hard exit on purpose. _give_up skips the window's destructor, so
    // the lock would otherwise stay behind and the client would still look held at its next
    // opening.
    _release_lock();
    if (any_running()) _give_up()();
    running_.clear();
    QMainWindow::closeEvent(e);
}

}  // namespace tabrel
