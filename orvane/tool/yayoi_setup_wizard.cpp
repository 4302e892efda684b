/*
 * Runs a four-step wizard that gathers a client's answers and builds a new SQLite database from
 * them. The step widgets share one _WizardData owned by the dialog: moving forward validates a
 * step, saves it there and lets the next step fill itself from it, while a chosen KD or mdb file
 * writes its findings there at once. Creation saves the three input steps again, builds the
 * database under a temporary name, adds accounts, settings and imports in that order, merges
 * duplicate accounts and then moves the file into place.
 */
#include "orvane/tool/yayoi_setup_wizard.h"
#include "orvane/platform/text_util.h"

#include "orvane/core/client_settings.h"

#include "orvane/core/data_paths.h"
#include "orvane/core/db.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tool/package_client_settings_dialog.h"
#include "orvane/theme/theme.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSet>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTableWidget>
#include <QRandomGenerator>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace tabrel {

namespace sql = orvane::sql;

namespace {

// The position in this list is the step number that _goto_step, the indicator and the stacked
// pages count by, so adding or moving an entry also means changing the pages and the fixed step
// numbers used there. set_current takes the badge digit back from here when a step is no longer
// done.
const QList<QPair<QString, QString>> _STEPS{{QStringLiteral("1"), QStringLiteral("基本情報")},
                                            {QStringLiteral("2"), QStringLiteral("科目取込")},
                                            {QStringLiteral("3"), QStringLiteral("消費税")},
                                            {QStringLiteral("4"), QStringLiteral("確認・作成")}};

const QString kNoName = QStringLiteral("顧客名");

// Tries the two error types that carry a QString of their own first and falls back to what() read
// as UTF-8. The runtime errors thrown below are built with toStdString(), which writes UTF-8, so
// their Japanese text survives the round trip.
QString what(const std::exception& e) {
    if (auto* b = dynamic_cast<const orvane::jet::BackendError*>(&e)) return b->text();
    if (auto* s = dynamic_cast<const sql::Error*>(&e)) return s->message();
    return QString::fromUtf8(e.what());
}

// The factory is looked up on each call, so one assigned through kd_reader_factory() applies from
// the next read on; an empty std::function means the ordinary reader. _load_kd and _create_db both
// come through here, so a replacement covers the pre-fill and the import alike.
KdReader make_kd_reader(const QString& path) {
    auto& f = NewClientWizard::kd_reader_factory();
    return f ? f(path) : KdReader(path);
}

// Same rule as make_kd_reader, but the caller owns the result. _set_mdb and _create_db each open a
// reader of their own and drop it at the end of their block, so no mdb reader is kept while the
// user fills in the steps.
std::unique_ptr<KorvidMdbReader> make_mdb_reader(const QString& path) {
    auto& f = NewClientWizard::mdb_reader_factory();
    return f ? f(path) : std::make_unique<KorvidMdbReader>(path);
}

// The file name for a client name: the office's safe-name rule, "顧客名" when
// nothing of the name is left.
QString safe_db_name(const QString& name) {
    const QString t = name.trimmed();
    if (t.isEmpty()) return kNoName;
    const QString s = orvane::safe_client_name(t);
    // An answer of 顧客 for a name that was something else is taken as the fallback of
    // safe_client_name and turned into 顧客名. A client really entered as 顧客 keeps that name, because
    // t and s are then equal.
    return s == QStringLiteral("顧客") && t != s ? kNoName : s;
}

QWidget* separator() {
    auto* f = new QFrame;
    f->setFrameShape(QFrame::HLine);
    orvane::theme::apply(f, orvane::theme::Role::WizardStepLine);
    return f;
}

QScrollArea* scrolled(QWidget* content) {
    auto* sa = new QScrollArea;
    sa->setWidgetResizable(true);
    sa->setFrameShape(QFrame::NoFrame);
    sa->setWidget(content);
    return sa;
}

// Gives the first dropped item that is a local file and passes the test, and ignores the others.
// toLocalFile() is empty for a URL that is no local file, so a link dragged from a browser is
// passed over. An empty answer means nothing usable, which is how _DropArea reads it.
QString first_url(const QList<QUrl>& urls, const std::function<bool(const QString&)>& ok) {
    for (const QUrl& u : urls) {
        const QString p = u.toLocalFile();
        if (!p.isEmpty() && ok(p)) return p;
    }
    return {};
}

bool ends_with_ci(const QString& path, const char* ext) {
    return QFileInfo(path).fileName().endsWith(QLatin1String(ext), Qt::CaseInsensitive);
}

// A value the list does not hold leaves the selection as it was, since findData answers -1 then.
// Callers that need a year outside the offered range have to call ensure_year first.
void select_data(QComboBox* c, int value) {
    const int i = c->findData(value);
    if (i >= 0) c->setCurrentIndex(i);
}

// Inserts "{y}年" at its place in ascending order when the year is missing.
void ensure_year(QComboBox* c, int year) {
    if (c->findData(year) >= 0) return;
    // Starting from the end covers a year later than all entries. With 2021 to 2028 listed, 2019
    // stops at the first entry and goes in at 0, while 2030 finds no greater year and is appended
    // at 8. Stopping at the first greater entry only works because the list is kept ascending.
    int at = c->count();
    for (int i = 0; i < c->count(); ++i)
        if (c->itemData(i).toInt() > year) {
            at = i;
            break;
        }
    c->insertItem(at, QStringLiteral("%1年").arg(year), year);
}

QString class_colour(const QString& kubun) {
    static const QHash<QString, QString> m{{QStringLiteral("資産"), QStringLiteral("#E8F4FE")},
                                           {QStringLiteral("負債"), QStringLiteral("#FEF0E8")},
                                           {QStringLiteral("純資産"), QStringLiteral("#E8FEE8")},
                                           {QStringLiteral("収益"), QStringLiteral("#EAF3DE")},
                                           {QStringLiteral("費用"), QStringLiteral("#FFF8E8")}};
    return m.value(kubun, QStringLiteral("#FFFFFF"));
}

// (accounts, sub-accounts) that registering the rows makes: an account named
// only on its sub-accounts' rows is registered too.
std::pair<int, int> count_rows(const QList<KamokuCsvRow>& rows) {
    // Rows 現金 with no sub-account, 普通預金/A銀行 and 普通預金/B銀行 give a = 1, b = 2 and one name in
    // only_named, so the answer is {2, 2}. An account row counts each time it appears, while an
    // account known only from sub-account rows counts once.
    int a = 0, b = 0;
    QSet<QString> own, only_named;
    for (const auto& r : rows)
        if (std::get<1>(r).isEmpty()) {
            ++a;
            own.insert(std::get<0>(r));
        }
    // A second pass is needed because an account's own row may come after its sub-accounts' rows;
    // in a single pass such an account would be counted twice.
    for (const auto& r : rows)
        if (!std::get<1>(r).isEmpty()) {
            ++b;
            if (!own.contains(std::get<0>(r))) only_named.insert(std::get<0>(r));
        }
    return {a + int(only_named.size()), b};
}

QList<KamokuCsvRow> standard_rows() {
    QList<KamokuCsvRow> out;
    // These rows feed the count shown in step 2 and mark the choice as filled. _create_db does not
    // read them for the standard set: it walks STANDARD_KAMOKU() again when use_standard is true.
    for (const auto& [kubun, names] : STANDARD_KAMOKU())
        for (const QString& n : names) out.append({n, QString(), kubun});
    return out;
}

// SQLite appends these to the whole file name, so client.db has client.db-wal beside it, not
// client-wal.
const QStringList kSideSuffixes{QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")};

// Removes a database file and the side files SQLite keeps beside it; throws
// naming the first that stays. What cannot go at all (a folder in the way, a
// folder that cannot be written) is found before anything is removed, and the
// database itself goes first: side files without it are worth nothing.
void remove_db_files(const QString& path) {
    QStringList files{path};
    for (const QString& s : kSideSuffixes) files << path + s;
    const auto cannot = [](const QFileInfo& fi) {
        return std::runtime_error(QStringLiteral("ファイルを削除できません: %1").arg(fi.fileName()).toStdString());
    };
    // First pass, which only looks. A link whose target is gone reports exists() as false, hence
    // the extra isSymLink() test: the link itself still occupies the name. The folder's permission
    // is tested as well as the file, because removing an entry is a change to the folder.
    for (const QString& f : files) {
        const QFileInfo fi(f);
        if (!fi.exists() && !fi.isSymLink()) continue;
        if (fi.isDir() || !QFileInfo(fi.absolutePath()).isWritable()) throw cannot(fi);
    }
    // Second pass, which deletes in list order with the database first. File state is read afresh,
    // so a side file that vanished since the first pass is skipped and does not raise an error.
    for (const QString& f : files) {
        const QFileInfo fi(f);
        if (!fi.exists() && !fi.isSymLink()) continue;
        if (!QFile::remove(f)) throw cannot(fi);
    }
}

// Each tax setting a file gives, when not empty, replaces the answer so far.
void _take_zei(_WizardData& d, const QVariantMap& zei) {
    // The member pointers let one loop fill three fields from keys of the same name. Because empty
    // values are skipped, a KD file giving only zei_shinkoku leaves an earlier keiri_hoshiki in
    // place; when two files both give a value, the one loaded later wins. Step 3 shows the outcome
    // through activate().
    const std::pair<const char*, QString*> fields[] = {
        {"zei_shinkoku", &d.zei_shinkoku}, {"keiri_hoshiki", &d.keiri_hoshiki}, {"gyoshu_kubun", &d.gyoshu_kubun}};
    for (const auto& [key, field] : fields) {
        const QString v = zei.value(QString::fromLatin1(key)).toString();
        if (!v.isEmpty()) *field = v;
    }
}

}  // namespace

// ---- step indicator and label builders

_StepIndicator::_StepIndicator(QWidget* parent) : QWidget(parent) {
    setFixedWidth(150);
    // A plain QWidget paints no style sheet background of its own unless this attribute is set;
    // the rows below need it for the same reason.
    setAttribute(Qt::WA_StyledBackground, true);
    setObjectName(QStringLiteral("stepIndicator"));
    orvane::theme::apply(this, orvane::theme::Role::WizardStepIndicator);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 16, 0, 16);
    v->setSpacing(4);
    // Fills rows, badges and titles in step, so index i in all three belongs to step i.
    // set_current relies on the three lists having equal length and also indexes _STEPS with the
    // same i.
    for (const auto& [num, title] : _STEPS) {
        auto* row = new QWidget;
        row->setAttribute(Qt::WA_StyledBackground, true);
        row->setObjectName(QStringLiteral("stepRow"));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(12, 8, 6, 8);
        h->setSpacing(8);
        auto* badge = new QLabel(num);
        badge->setFixedSize(26, 26);
        badge->setAlignment(Qt::AlignCenter);
        auto* t = new QLabel(title);
        h->addWidget(badge);
        h->addWidget(t, 1);
        v->addWidget(row);
        rows << row;
        badges << badge;
        titles << t;
    }
    v->addStretch();
    set_current(0);
}

// Restyles all steps from scratch on each call, so moving backwards works as well as moving
// forwards. With step = 1 the first badge shows the tick, the second shows 2 as current, and the
// third and fourth show 3 and 4 as still to do.
void _StepIndicator::set_current(int step) {
    for (int i = 0; i < rows.size(); ++i) {
        using orvane::theme::Role;
        Role badge = Role::SetupBadgeTodo, title = Role::SetupTitleTodo, row = Role::SetupStepRow;
        if (i < step) {
            badges[i]->setText(QStringLiteral("✓"));
            badge = Role::SetupBadgeDone;
            title = Role::SetupTitleDone;
        } else if (i == step) {
            badges[i]->setText(_STEPS[i].first);
            badge = Role::SetupBadgeCurrent;
            title = Role::SetupTitleCurrent;
            row = Role::SetupStepRowCurrent;
        } else {
            // The digit is written again because this badge may still carry the tick from a visit
            // to a later step.
            badges[i]->setText(_STEPS[i].first);
        }
        orvane::theme::apply(badges[i], badge);
        orvane::theme::apply(titles[i], title);
        orvane::theme::apply(rows[i], row);
    }
}

QLabel* _make_section_label(const QString& text) {
    auto* l = new QLabel(text);
    orvane::theme::apply(l, orvane::theme::Role::WizardSectionTitle);
    return l;
}

QLabel* _make_hint(const QString& text) {
    auto* l = new QLabel(text);
    l->setWordWrap(true);
    orvane::theme::apply(l, orvane::theme::Role::WizardNote);
    return l;
}

// ---- drop area

_DropArea::_DropArea(std::function<QString(const QList<QUrl>&)> pick, int min_height, QWidget* parent)
    : QFrame(parent), pick_(std::move(pick)) {
    setObjectName(QStringLiteral("drop"));
    setAcceptDrops(true);
    setMinimumHeight(min_height);
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(12, 6, 12, 6);
    label = new QLabel;
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    orvane::theme::apply(label, orvane::theme::Role::Transparent);
    h->addWidget(label);
    _restyle(false);
}

void _DropArea::set_taken(bool taken) {
    taken_ = taken;
    _restyle(false);
}

// Hover takes precedence over taken, so an area that already holds a file still shows that it
// would accept another. The text follows the same rule: the taken text style applies only while
// nothing hovers. Both the frame and the label have to be set, since either flag can change their
// look.
void _DropArea::_restyle(bool hover) {
    using orvane::theme::Role;
    orvane::theme::apply(this, hover ? Role::SetupDropHover : taken_ ? Role::SetupDropTaken : Role::SetupDropIdle);
    orvane::theme::apply(label, taken_ && !hover ? Role::SetupDropTextTaken : Role::SetupDropText);
}

// Uses the same pick_ test as the drop, so the highlight appears just for items that dropEvent
// would take. Without acceptProposedAction here Qt delivers no drop to this widget at all.
void _DropArea::dragEnterEvent(QDragEnterEvent* e) {
    if (!pick_(e->mimeData()->urls()).isEmpty()) {
        e->acceptProposedAction();
        _restyle(true);
    }
}

void _DropArea::dragLeaveEvent(QDragLeaveEvent*) { _restyle(false); }

// A drop is not followed by a leave event, so the hover look is taken off here, before the files
// are examined. Only one path is emitted even if several files were dropped; the receiver decides
// whether its content is usable and calls set_taken itself.
void _DropArea::dropEvent(QDropEvent* e) {
    _restyle(false);
    const QString p = pick_(e->mimeData()->urls());
    if (p.isEmpty()) return;
    e->acceptProposedAction();
    emit dropped(p);
}

// ---- step 1

_Step1Widget::_Step1Widget(_WizardData& data, QWidget* parent) : QWidget(parent), data_(data) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(20, 10, 20, 10);
    v->setSpacing(5);
    outer->addWidget(scrolled(content));

    v->addWidget(_make_section_label(QStringLiteral("弥生KDファイルから自動入力（省略可）")));
    v->addWidget(_make_hint(QStringLiteral(".KD / .KD23〜.KD26 ファイルをドロップすると顧客名・会計期間・消費税を自動入力します。")));
    kd_drop = new _DropArea(
        [](const QList<QUrl>& urls) {
            // Matching .KD in upper case lets .kd and .KD23 to .KD26 through with one test.
            // Whether the content is a data file is settled later by check_file() in _load_kd.
            return first_url(urls, [](const QString& p) { return p.toUpper().contains(QLatin1String(".KD")); });
        },
        56);
    kd_drop->label->setText(QStringLiteral("📂  .KD ファイルをここにドロップ、または右のボタンで選択"));
    kd_btn = new QPushButton(QStringLiteral("選択..."));
    auto* kd_line = new QHBoxLayout;
    kd_line->addWidget(kd_drop, 1);
    kd_line->addWidget(kd_btn);
    v->addLayout(kd_line);

    nendo_row = new QWidget;
    auto* nr = new QHBoxLayout(nendo_row);
    nr->setContentsMargins(0, 0, 0, 0);
    nr->addWidget(new QLabel(QStringLiteral("取込対象の期:")));
    nendo_combo = new QComboBox;
    nr->addWidget(nendo_combo, 1);
    // Stays hidden until _load_kd has read a file with at least one period.
    nendo_row->setVisible(false);
    v->addWidget(nendo_row);

    v->addWidget(_make_section_label(QStringLiteral("KORVIDデータから取込（省略可）")));
    v->addWidget(_make_hint(QStringLiteral(".mdb ファイルをドロップすると勘定科目・補助科目・摘要ルール・Excelパターンを取り込みます。")));
    mdb_drop = new _DropArea([](const QList<QUrl>& urls) { return first_url(urls, [](const QString& p) { return ends_with_ci(p, ".mdb"); }); },
                             56);
    mdb_drop->label->setText(QStringLiteral("🗄  .mdb ファイルをここにドロップ、または右のボタンで選択"));
    mdb_btn = new QPushButton(QStringLiteral("選択..."));
    auto* mdb_line = new QHBoxLayout;
    mdb_line->addWidget(mdb_drop, 1);
    mdb_line->addWidget(mdb_btn);
    v->addLayout(mdb_line);

    v->addWidget(separator());
    v->addWidget(_make_section_label(QStringLiteral("基本情報")));
    auto* form = new QFormLayout;
    name_edit = new QLineEdit;
    name_edit->setPlaceholderText(QStringLiteral("例: 株式会社サンプル"));
    form->addRow(QStringLiteral("顧客名 *:"), name_edit);
    path_edit = new QLineEdit;
    path_edit->setPlaceholderText(QStringLiteral("保存先ファイルを選択..."));
    browse_btn = new QPushButton(QStringLiteral("参照..."));
    auto* path_line = new QHBoxLayout;
    path_line->addWidget(path_edit, 1);
    path_line->addWidget(browse_btn);
    form->addRow(QStringLiteral("DB保存先 *:"), path_line);
    v->addLayout(form);

    v->addWidget(separator());
    v->addWidget(_make_section_label(QStringLiteral("会計期間")));
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("periodBox"));
    orvane::theme::apply(box, orvane::theme::Role::WizardPeriodBox);
    auto* grid = new QFormLayout(box);
    grid->setContentsMargins(10, 6, 10, 6);
    const int year = orvane::clock().today().year();
    // The list is as wide as its entries with the mark of the current one
    // (the combo itself is narrower: 「✓ 2026年」 was cut to 「✓ 2026」).
    auto whole_entries = [](QComboBox* c) {
        c->view()->setMinimumWidth(c->view()->sizeHintForColumn(0));
        return c;
    };
    auto years = [year, whole_entries] {
        auto* c = new QComboBox;
        // Eight years around today: in 2026 the list runs from 2021 to 2028. The year is also
        // stored as item data, and it is the data, not the label, that select_data, ensure_year
        // and the saving code work with.
        for (int y = year - 5; y <= year + 2; ++y) c->addItem(QStringLiteral("%1年").arg(y), y);
        return whole_entries(c);
    };
    auto months = [whole_entries] {
        auto* c = new QComboBox;
        for (int m = 1; m <= 12; ++m) c->addItem(QStringLiteral("%1月").arg(m), m);
        return whole_entries(c);
    };
    start_year = years();
    start_month = months();
    end_year = years();
    end_month = months();
    auto pair = [](QComboBox* a, QComboBox* b) {
        auto* h = new QHBoxLayout;
        h->addWidget(a);
        h->addWidget(b);
        h->addStretch();
        return h;
    };
    grid->addRow(QStringLiteral("開始年月:"), pair(start_year, start_month));
    grid->addRow(QStringLiteral("終了年月:"), pair(end_year, end_month));
    auto_end = new QCheckBox(QStringLiteral("開始月から12ヶ月を自動設定する"));
    auto_end->setChecked(true);
    grid->addRow(auto_end);
    v->addWidget(box);
    v->addStretch();

    // The default period is April of this year to March of the next, for example 2026/4 to 2027/3.
    // No signal is connected yet, so the automatic end does not run and both ends have to be set
    // by hand here.
    select_data(start_year, year);
    select_data(start_month, 4);
    select_data(end_year, year + 1);
    select_data(end_month, 3);
    end_year->setEnabled(false);
    end_month->setEnabled(false);

    // Dropping a file and choosing one with the button end in the same method, so both ways get
    // the same checks and messages.
    connect(kd_drop, &_DropArea::dropped, this, &_Step1Widget::_load_kd);
    connect(mdb_drop, &_DropArea::dropped, this, &_Step1Widget::_set_mdb);
    connect(kd_btn, &QPushButton::clicked, this, [this] {
        const QString p = orvane::prompts().open_file_name(
            this, QStringLiteral("弥生会計データファイルを選択"), QString(),
            QStringLiteral("弥生会計データ (*.KD *.KD23 *.KD24 *.KD25 *.KD26 *.KD*);;All Files (*)"));
        if (!p.isEmpty()) _load_kd(p);
    });
    connect(mdb_btn, &QPushButton::clicked, this, [this] {
        const QString p = orvane::prompts().open_file_name(this, QStringLiteral("KORVIDデータファイルを選択"), QString(),
                                                           QStringLiteral("Access Database (*.mdb);;All Files (*)"));
        if (!p.isEmpty()) _set_mdb(p);
    });
    connect(nendo_combo, &QComboBox::currentIndexChanged, this, &_Step1Widget::_apply_nendo);
    connect(name_edit, &QLineEdit::textChanged, this, &_Step1Widget::_on_name_changed);
    connect(browse_btn, &QPushButton::clicked, this, &_Step1Widget::_on_browse);
    auto start_changed = [this] {
        // With the box unticked the end belongs to the user or to the KD file and must not move
        // when the start does.
        if (auto_end->isChecked()) _auto_calc_end();
    };
    connect(start_year, &QComboBox::currentIndexChanged, this, start_changed);
    connect(start_month, &QComboBox::currentIndexChanged, this, start_changed);
    // The end lists can be edited only while the automatic end is off. Ticking the box
    // recalculates at once, replacing whatever end was chosen by hand.
    connect(auto_end, &QCheckBox::toggled, this, [this](bool on) {
        end_year->setEnabled(!on);
        end_month->setEnabled(!on);
        if (on) _auto_calc_end();
    });
}

// Works in two halves: reading into locals, where a refusal or an exception returns early, and
// then handing the results to data_ and the widgets. The second half ends in _apply_nendo, which
// carries the chosen period into the date lists. Keep new reads in the first half, or a bad file
// would leave the step partly changed.
void _Step1Widget::_load_kd(const QString& path) {
    QString company;
    QList<NendoInfo> periods;
    QVariantMap zei;
    // Everything is read before anything changes, so a file that cannot be
    // read leaves the step as it was.
    try {
        KdReader reader = make_kd_reader(path);
        // A file of another kind is refused as the data-file import refuses it.
        if (!reader.check_file()) {
            orvane::prompts().warning(this, QStringLiteral("ファイルエラー"),
                                      QStringLiteral("弥生会計データファイルとして認識できませんでした。"));
            return;
        }
        // The reader is moved into the importer, so check_file() has to be asked before this line
        // and reader must not be used after it. The database path is left empty because only reads
        // are made here; _create_db passes a real path when it imports.
        KdImporter imp(std::move(reader), QString());
        company = imp.read_company_name();
        periods = imp.read_nendo_list();
        zei = imp.read_zei_setting();
    } catch (const std::exception& e) {
        orvane::prompts().warning(this, QStringLiteral("読み込みエラー"), what(e));
        return;
    }
    QString candidate = company.trimmed();
    if (candidate.isEmpty()) {
        // Without a company name in the file, the file name serves with its bracketed parts
        // removed: 山田商店(2024).KD24 loses its last suffix to become 山田商店(2024), and then 山田商店. If
        // nothing remains, the name field is left alone.
        static const QRegularExpression brackets = orvane::text::compiled(QStringLiteral("\\([^)]*\\)"));
        candidate = QFileInfo(path).completeBaseName().remove(brackets).trimmed();
    }
    // Ascending ids put the highest one last, and the last entry is the one preselected below.
    std::sort(periods.begin(), periods.end(), [](const NendoInfo& a, const NendoInfo& b) { return a.nendo_id < b.nendo_id; });
    nendos = periods;
    data_.kd_file_path = path;
    // A period chosen from an earlier file means nothing for this one.
    data_.kd_nendo_id = -1;
    data_.kd_kessanki = 0;
    _take_zei(data_, zei);
    // A name from the KD file replaces what was typed, unlike the mdb file's name, which only
    // fills an empty field. Setting the text also runs _on_name_changed, so the proposed save path
    // follows unless the user has set a path.
    if (!candidate.isEmpty()) name_edit->setText(candidate);
    {
        // Adding the first item to an empty combo makes it current and would emit
        // currentIndexChanged, sending the oldest period through _apply_nendo and into the date
        // lists. The signals are held back while the list is rebuilt.
        const QSignalBlocker block(nendo_combo);
        nendo_combo->clear();
        for (const NendoInfo& n : nendos)
            nendo_combo->addItem(QStringLiteral("第%1期  %2 〜 %3  (%4件)").arg(n.kessanki).arg(n.start_date, n.end_date).arg(n.shiwake_count),
                                 n.nendo_id);
    }
    nendo_row->setVisible(!nendos.isEmpty());
    if (!nendos.isEmpty()) {
        // Also blocked, so that the period is applied exactly once by the direct call below. That
        // call cannot be replaced by the signal: with a single period the index is already 0,
        // nothing changes and nothing would be emitted.
        const QSignalBlocker block(nendo_combo);
        nendo_combo->setCurrentIndex(nendo_combo->count() - 1);
    }
    if (!nendos.isEmpty()) _apply_nendo(nendo_combo->count() - 1);
    kd_drop->label->setText(QStringLiteral("✅  %1  |  %2").arg(QFileInfo(path).fileName(), company));
    kd_drop->set_taken(true);
}

void _Step1Widget::_apply_nendo(int index) {
    if (index < 0 || index >= nendo_combo->count()) return;
    const int id = nendo_combo->itemData(index).toInt();
    // Stored before the dates are looked at, so a period with unreadable dates is still the one
    // imported; only the pre-filling of the date lists is given up in that case.
    data_.kd_nendo_id = id;
    const NendoInfo* n = nullptr;
    for (const NendoInfo& x : nendos)
        if (x.nendo_id == id) n = &x;
    if (!n) return;
    data_.kd_kessanki = n->kessanki;
    // Accepts both separators: 2024-04-01 and 2024/04/01 each give 2024, 04 and 01. Only year and
    // month are used, so a date without a day is enough.
    auto parts = [](QString d) { return d.replace(QLatin1Char('-'), QLatin1Char('/')).split(QLatin1Char('/')); };
    const QStringList s = parts(n->start_date), e = parts(n->end_date);
    if (n->start_date.isEmpty() || n->end_date.isEmpty() || s.size() < 2 || e.size() < 2) return;
    bool ok[4] = {};
    const int sy = s[0].trimmed().toInt(&ok[0]), sm = s[1].trimmed().toInt(&ok[1]);
    const int ey = e[0].trimmed().toInt(&ok[2]), em = e[1].trimmed().toInt(&ok[3]);
    // All four numbers must parse before any list is touched; otherwise a start from the file
    // could end up beside an end from the previous selection.
    if (!(ok[0] && ok[1] && ok[2] && ok[3])) return;
    // A file can hold periods older than the offered years, and select_data would silently keep
    // the old selection for them.
    ensure_year(start_year, sy);
    ensure_year(end_year, ey);
    select_data(start_year, sy);
    select_data(start_month, sm);
    // Must come before the end is selected: a period in the file need not be twelve months long,
    // and with the box still ticked a later change of the start would overwrite its end. Unticking
    // also enables the end lists.
    auto_end->setChecked(false);
    select_data(end_year, ey);
    select_data(end_month, em);
}

// Fields and label change only after the file has passed both checks: a reader backend must be
// present and the table list must be that of a work database. Any return before that keeps the mdb
// file chosen earlier.
void _Step1Widget::_set_mdb(const QString& path) {
    // A file that is no work database is refused at once, as the data-file
    // slot refuses one, before anything is chosen or created.
    QVariantMap zei;
    QString company;
    try {
        const auto reader = make_mdb_reader(path);
        if (!reader->has_backend()) {
            orvane::prompts().warning(this, QStringLiteral("読み込みエラー"), KorvidMdbReader::not_found_message());
            return;
        }
        QStringList tables;
        QString reason;
        // A failure to list the tables is not reported on its own. Its text goes into reason and
        // the empty list goes on to the work database test, so the user gets one message that
        // includes the cause.
        try {
            tables = reader->list_tables();
        } catch (const std::exception& e) {
            reason = what(e);  // a text file, a damaged file
        }
        if (!is_work_database(tables)) {
            orvane::prompts().warning(this, QString::fromUtf8(NOT_WORK_DB_TITLE), not_work_database_text(path, reason));
            return;
        }
        // A work database whose tables cannot be read now stays chosen; the
        // creation reads it again.
        try {
            // If the second read throws, the tax settings already read are kept and still applied
            // below; the company name then stays empty.
            zei = reader->read_zei_setting();
            company = reader->read_company_name();
        } catch (...) {
        }
    } catch (const std::exception& e) {
        orvane::prompts().warning(this, QStringLiteral("読み込みエラー"), what(e));
        return;
    }
    data_.mdb_path = path;
    mdb_drop->label->setText(QStringLiteral("✅  %1").arg(QFileInfo(path).fileName()));
    mdb_drop->set_taken(true);
    _take_zei(data_, zei);
    // Only an empty field is filled, so neither a typed name nor one taken from a KD file is
    // replaced.
    if (!company.isEmpty() && name_edit->text().trimmed().isEmpty()) name_edit->setText(company);
}

// Finds the folder for the proposed file and creates it on the way, trying the first place, then
// Documents under the home folder, then settling for the home folder itself. It runs on name
// changes as well as on browsing, so folders can appear on disk long before a database is made.
QString _Step1Widget::_default_db_dir() {
    const QString name = QStringLiteral("Pelmikデータ");
    auto make = [this](const QString& dir) {
        QStringList missing;
        // Missing folders are noted before mkpath, because afterwards they can no longer be told
        // from ones that existed. They reach created_dirs only if mkpath succeeded, and the
        // wizard's destructor tries to remove just those.
        for (QDir d(dir); !d.exists(); ) {
            missing << d.absolutePath();
            if (!d.cdUp()) break;
        }
        if (!QDir().mkpath(dir)) return false;
        for (const QString& m : missing)
            if (!created_dirs.contains(m)) created_dirs << m;
        return true;
    };
#ifdef Q_OS_WIN
    // SystemDrive holds a drive such as D: without a slash, so the slash is added here to make the
    // path absolute from the drive's root.
    QString drive = qEnvironmentVariable("SystemDrive");
    if (drive.isEmpty()) drive = QStringLiteral("C:");
    const QString first = drive + QStringLiteral("/") + name;
#else
    const QString first = QDir::home().filePath(name);
#endif
    if (make(first)) return first;
    const QString second = QDir::home().filePath(QStringLiteral("Documents/") + name);
    if (make(second)) return second;
    return QDir::homePath();
}

void _Step1Widget::_on_name_changed(const QString& text) {
    // The path follows the name as it is typed, until the user writes or chooses a path of their own
    // (following only an empty field would name the file after the first letter typed).
    const QString current = path_edit->text().trimmed();
    // Typing 山 proposes a path ending in 山.db and remembers it. When 山田 follows, the field still
    // equals the remembered path and is updated; once the user edits it they differ and the method
    // leaves it alone. Emptying the path field lets it follow again from the next name change.
    if (!current.isEmpty() && current != auto_path_) return;
    auto_path_ = QDir(_default_db_dir()).filePath(safe_db_name(text) + QStringLiteral(".db"));
    path_edit->setText(auto_path_);
}

void _Step1Widget::_on_browse() {
    const QString start = QDir(_default_db_dir()).filePath(safe_db_name(name_edit->text()) + QStringLiteral(".db"));
    const QString p = orvane::prompts().save_file_name(this, QStringLiteral("DB保存先を選択"), start, QStringLiteral("SQLite DB (*.db)"));
    // Normally this differs from auto_path_, which is what stops _on_name_changed from overwriting
    // the chosen place. Cancelling gives an empty string and changes nothing.
    if (!p.isEmpty()) path_edit->setText(p);
}

void _Step1Widget::_auto_calc_end() {
    const int sy = start_year->currentData().toInt(), sm = start_month->currentData().toInt();
    // Eleven months after the start: 2025/4 ends in 2026/3. January is the exception, as 2025/1
    // ends in 2025/12, so there the month wraps to 12 and the year stays.
    const int em = sm == 1 ? 12 : sm - 1;
    const int ey = sm == 1 ? sy : sy + 1;
    select_data(end_month, em);
    select_data(end_year, ey);
}

QString _Step1Widget::validate() const {
    if (name_edit->text().trimmed().isEmpty()) return QStringLiteral("顧客名を入力してください。");
    if (path_edit->text().trimmed().isEmpty()) return QStringLiteral("DB保存先を選択してください。");
    // The name becomes the file's name: too long, or another client's file once made safe.
    if (const QString why = orvane::client_name_length_problem(name_edit->text()); !why.isEmpty()) return why;
    if (const QString why = orvane::client_name_clash(name_edit->text(), {path_edit->text().trimmed()}); !why.isEmpty())
        return why;
    // Year times twelve plus month gives one comparable number: 2025/4 is 24304 and 2026/3 is
    // 24315. Equal values pass, so a period of a single month is accepted.
    const int s = start_year->currentData().toInt() * 12 + start_month->currentData().toInt();
    const int e = end_year->currentData().toInt() * 12 + end_month->currentData().toInt();
    if (e < s) return QStringLiteral("終了年月は開始年月より後に設定してください。");
    return {};
}

// Also called by _answers() merely to compare, so it must do no more than write to data_; a prompt
// or a change to disk here would happen on closing too.
void _Step1Widget::save_to_data() {
    data_.client_name = name_edit->text().trimmed();
    data_.db_save_path = path_edit->text().trimmed();
    const int sy = start_year->currentData().toInt(), sm = start_month->currentData().toInt();
    const int ey = end_year->currentData().toInt(), em = end_month->currentData().toInt();
    data_.kaikei_start = QStringLiteral("%1/%2/01").arg(sy).arg(sm, 2, 10, QLatin1Char('0'));
    // The last day comes from the calendar: 2026/3 gives 2026/03/31 and 2024/2 gives 2024/02/29.
    // The zero padding matters, because check_date_in_period compares these dates as text.
    data_.kaikei_end = QStringLiteral("%1/%2/%3").arg(ey).arg(em, 2, 10, QLatin1Char('0')).arg(QDate(ey, em, 1).daysInMonth(), 2, 10, QLatin1Char('0'));
    data_.kaikei_start_mm = sm;
}

// ---- step 2

_Step2Widget::_Step2Widget(_WizardData& data, QWidget* parent) : QWidget(parent), data_(data) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(20, 12, 20, 12);
    v->setSpacing(6);
    scroll_ = scrolled(content);
    outer->addWidget(scroll_);

    v->addWidget(_make_section_label(QStringLiteral("勘定科目・補助科目の取込")));
    auto* g = new QGroupBox(QStringLiteral("取込元を選択"));
    auto* gv = new QVBoxLayout(g);
    rb_kd = new QRadioButton(QStringLiteral("弥生KDファイルから取り込む（ステップ1で選択済み）"));
    rb_csv = new QRadioButton(QStringLiteral("弥生会計のCSVファイルから取り込む"));
    rb_standard = new QRadioButton(QStringLiteral("弥生標準勘定科目（約110科目）を自動登録する"));
    rb_none = new QRadioButton(QStringLiteral("科目を登録しない（後で手動登録）"));
    group_ = new QButtonGroup(this);
    for (QRadioButton* rb : {rb_kd, rb_csv, rb_standard, rb_none}) {
        group_->addButton(rb);
        gv->addWidget(rb);
    }
    // Hidden until activate() finds a KD path from step 1. CSV is the starting choice, made before
    // the group's signal is connected.
    rb_kd->setVisible(false);
    rb_csv->setChecked(true);
    v->addWidget(g);

    csv_area = new QWidget;
    auto* cv = new QVBoxLayout(csv_area);
    cv->setContentsMargins(0, 0, 0, 0);
    cv->addWidget(_make_hint(QStringLiteral("弥生会計 → ファイル → エクスポート → 勘定科目 で出力したCSVを読み込みます。\n"
                                            "勘定科目と補助科目が同時に取り込まれます。")));
    csv_drop = new _DropArea([](const QList<QUrl>& urls) { return first_url(urls, [](const QString& p) { return ends_with_ci(p, ".csv"); }); },
                             80);
    cv->addWidget(csv_drop);
    auto* line = new QHBoxLayout;
    csv_btn = new QPushButton(QStringLiteral("ファイルを選択..."));
    csv_path_label = new QLabel;
    line->addWidget(csv_btn);
    line->addWidget(csv_path_label, 1);
    cv->addLayout(line);
    v->addWidget(csv_area);

    preview_caption = new QLabel(QStringLiteral("取込プレビュー（上位50件）"));
    v->addWidget(preview_caption);
    preview = new QTableWidget(0, 3);
    preview->setHorizontalHeaderLabels({QStringLiteral("勘定科目名"), QStringLiteral("補助科目名"), QStringLiteral("区分")});
    preview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    preview->setMaximumHeight(200);
    preview->verticalHeader()->setVisible(false);
    preview->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    v->addWidget(preview);
    count_label = new QLabel;
    count_label->setWordWrap(true);
    orvane::theme::apply(count_label, orvane::theme::Role::WizardCount);
    v->addWidget(count_label);
    v->addStretch();
    _clear_csv();

    // A change of choice emits this twice, once for the button going off and once for the one
    // going on. Only the second is acted on, so the source is evaluated once and with the new
    // button already checked.
    connect(group_, &QButtonGroup::buttonToggled, this, [this](QAbstractButton*, bool on) {
        if (on) _on_source_changed();
    });
    connect(csv_drop, &_DropArea::dropped, this, &_Step2Widget::_load_csv);
    connect(csv_btn, &QPushButton::clicked, this, [this] {
        const QString p = orvane::prompts().open_file_name(this, QStringLiteral("弥生 勘定科目CSVを選択"), QString(),
                                                           QStringLiteral("CSV Files (*.csv);;All Files (*)"));
        if (!p.isEmpty()) _load_csv(p);
    });
    // The CSV button was ticked before the connection existed, so the matching visibility has to
    // be set up by this direct call.
    _on_source_changed();
}

// Resets the path and everything that displays it together, so the label, drop area and preview
// cannot go on naming a file whose rows are gone. It does not touch kamoku_rows; the caller does
// that.
void _Step2Widget::_clear_csv() {
    data_.kamoku_csv_path.clear();
    csv_path_label->setText(QStringLiteral("（未選択）"));
    csv_drop->label->setText(QStringLiteral("📂  弥生CSV（勘定科目）をここにドロップ\nまたは下の「ファイルを選択」ボタンから選択"));
    csv_drop->set_taken(false);
    preview->setRowCount(0);
}

// Brings visibility and the stored rows into line with the chosen source. For standard, none and
// CSV the rows are replaced or cleared here at once; the KD source leaves them alone, and
// save_to_data() clears them when the step is saved.
void _Step2Widget::_on_source_changed() {
    const bool csv = rb_csv->isChecked();
    csv_area->setVisible(csv);
    preview_caption->setVisible(csv);
    preview->setVisible(csv);
    count_label->setVisible(csv || rb_kd->isChecked());
    if (rb_kd->isChecked()) {
        count_label->setText(QStringLiteral("✅  KDファイルから勘定科目・補助科目を取り込みます"));
    } else if (rb_standard->isChecked()) {
        // Replaces any rows read from a CSV. Returning to the CSV source later starts empty again,
        // so the file has to be chosen once more.
        data_.kamoku_rows = standard_rows();
        data_.use_standard = true;
        count_label->setText(QStringLiteral("標準科目 %1 件を登録します").arg(data_.kamoku_rows.size()));
        count_label->setVisible(true);
    } else if (rb_none->isChecked()) {
        data_.kamoku_rows.clear();
        data_.use_standard = false;
    } else if (csv) {
        // The CSV source offers only the rows of a CSV read while it is chosen,
        // never rows left over from another source.
        data_.kamoku_rows.clear();
        data_.use_standard = false;
        _clear_csv();
        count_label->clear();
    }
}

// Runs whenever the step is shown, because the KD file is chosen in step 1 and this widget was
// built before that. Ticking the button goes through the group's signal and so runs
// _on_source_changed as a click would.
void _Step2Widget::activate() {
    const bool have_kd = !data_.kd_file_path.isEmpty();
    rb_kd->setVisible(have_kd);
    if (have_kd) {
        rb_kd->setChecked(true);
    } else if (rb_kd->isChecked()) {
        rb_csv->setChecked(true);
    }
}

void _Step2Widget::_load_csv(const QString& path) {
    QList<KamokuCsvRow> rows;
    QStringList warnings;
    try {
        // Parsed into locals, so an exception leaves the earlier file's rows, path and preview as
        // they were.
        std::tie(rows, warnings) = YayoiKamokuParser().parse(path);
    } catch (const std::exception& e) {
        orvane::prompts().warning(this, QStringLiteral("読み込みエラー"), what(e));
        return;
    }
    // A file with no account row (a text file, another CSV) is refused at
    // once, as the other slots refuse theirs; what was chosen before stays.
    if (rows.isEmpty()) {
        orvane::prompts().warning(this, QStringLiteral("読み込みエラー"),
                                  QStringLiteral("勘定科目が1件も読み取れませんでした。弥生会計から書き出した"
                                                 "勘定科目のCSVを選んでください:\n%1")
                                      .arg(path));
        return;
    }
    data_.kamoku_csv_path = path;
    data_.kamoku_rows = rows;
    data_.use_standard = false;
    const QString name = QFileInfo(path).fileName();
    csv_path_label->setText(name);
    csv_drop->label->setText(QStringLiteral("✅  %1").arg(name));
    csv_drop->set_taken(true);
    // Only the preview is limited to 50 rows; data_.kamoku_rows keeps the whole file, and the
    // counts below are taken from all of it.
    const int n = int(qMin<qsizetype>(rows.size(), 50));
    preview->setRowCount(n);
    for (int i = 0; i < n; ++i) {
        const auto& [kanjo, hojo, kubun] = rows[i];
        const QColor bg(class_colour(kubun));
        const QString cells[3] = {kanjo, hojo, kubun};
        for (int c = 0; c < 3; ++c) {
            auto* it = new QTableWidgetItem(cells[c]);
            it->setBackground(bg);
            preview->setItem(i, c, it);
        }
    }
    // Counts accounts the way _create_db will build them, so accounts named only by their
    // sub-accounts are included in the number announced here.
    const auto [a, b] = count_rows(rows);
    QString text = QStringLiteral("✅  勘定科目 %1 件・補助科目 %2 件を取り込みます").arg(a).arg(b);
    if (!warnings.isEmpty()) text += QStringLiteral("  （警告 %1 件）").arg(warnings.size());
    count_label->setText(text);
    // The count sits under the preview, below the fold of a small window.
    QTimer::singleShot(0, this, [this] { scroll_->ensureWidgetVisible(count_label); });
}

// Only the CSV source can be incomplete. KD, standard and none need no further input in this step,
// so they pass even with an empty row list.
QString _Step2Widget::validate() const {
    if (rb_csv->isChecked() && data_.kamoku_rows.isEmpty())
        return QStringLiteral("弥生CSVを選択してください。\nCSVを使わない場合は「標準勘定科目を自動登録する」を選択してください。");
    return {};
}

void _Step2Widget::save_to_data() {
    data_.use_standard = rb_standard->isChecked();
    if (rb_none->isChecked()) data_.kamoku_rows.clear();
    // Rows from a CSV read earlier could still be there. With none left and use_standard off,
    // _create_db registers no accounts from this step and leaves them to the KD import.
    if (rb_kd->isChecked()) {
        data_.kamoku_rows.clear();
        data_.use_standard = false;
    }
}

// ---- step 3

_Step3Widget::_Step3Widget(_WizardData& data, QWidget* parent) : QWidget(parent), data_(data) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(20, 14, 20, 14);
    v->setSpacing(8);
    outer->addWidget(scrolled(content));

    v->addWidget(_make_section_label(QStringLiteral("消費税設定")));
    auto* g1 = new QGroupBox(QStringLiteral("消費税の申告方式"));
    auto* v1 = new QVBoxLayout(g1);
    rb_honsoku = new QRadioButton(QStringLiteral("本則課税（原則的な計算方法）"));
    rb_kani = new QRadioButton(QStringLiteral("簡易課税（みなし仕入率で計算）"));
    rb_menzei = new QRadioButton(QStringLiteral("免税事業者（消費税の申告・納付不要）"));
    auto* bg1 = new QButtonGroup(this);
    for (QRadioButton* rb : {rb_honsoku, rb_kani, rb_menzei}) {
        bg1->addButton(rb);
        v1->addWidget(rb);
    }
    rb_honsoku->setChecked(true);
    v->addWidget(g1);

    gyoshu_group = new QGroupBox(QStringLiteral("事業区分（簡易課税の場合）"));
    auto* h2 = new QHBoxLayout(gyoshu_group);
    h2->addWidget(new QLabel(QStringLiteral("事業区分:")));
    gyoshu_combo = new QComboBox;
    for (const auto& [code, label] : GYOSHU_LIST) gyoshu_combo->addItem(label, code);
    h2->addWidget(gyoshu_combo);
    h2->addStretch();
    // The business class matters only for 簡易課税; the connection below enables the group when that
    // choice is ticked and disables it again when it is not.
    gyoshu_group->setEnabled(false);
    v->addWidget(gyoshu_group);

    auto* g3 = new QGroupBox(QStringLiteral("消費税の経理方式"));
    auto* v3 = new QVBoxLayout(g3);
    rb_zeinuki = new QRadioButton(QStringLiteral("税抜経理（消費税を仮受・仮払消費税等で管理）"));
    rb_zeikomi = new QRadioButton(QStringLiteral("税込経理（消費税込みの金額で仕訳）"));
    auto* bg3 = new QButtonGroup(this);
    for (QRadioButton* rb : {rb_zeinuki, rb_zeikomi}) {
        bg3->addButton(rb);
        v3->addWidget(rb);
    }
    // Neither of these two buttons is ticked yet; the activate() call at the end of the
    // constructor does that.
    v->addWidget(g3);

    auto* g4 = new QGroupBox(QStringLiteral("課税期間"));
    auto* v4 = new QVBoxLayout(g4);
    kikan_combo = new QComboBox;
    kikan_combo->addItems({QStringLiteral("1年"), QStringLiteral("3ヶ月"), QStringLiteral("1ヶ月")});
    kikan_combo->setFixedWidth(120);
    v4->addWidget(kikan_combo);
    v4->addWidget(_make_hint(QStringLiteral("通常は「1年」。消費税の届出により変更してください。")));
    v->addWidget(g4);
    v->addStretch();

    // The connections are made before activate() runs, so the answers it ticks already switch the
    // business class group and the bookkeeping method.
    connect(rb_kani, &QRadioButton::toggled, gyoshu_group, &QWidget::setEnabled);
    // An exempt business books 税込.
    connect(rb_menzei, &QRadioButton::toggled, rb_zeikomi, [this](bool on) {
        if (on) rb_zeikomi->setChecked(true);
    });
    // The answers the wizard starts from, before any pre-fill.
    activate();
}

// Takes the answers from data_ to the widgets each time the step is shown, which is how settings
// found in a KD or mdb file become visible. A filing method other than the two tested for, empty
// included, falls to 本則課税. The tax period list is not restored here and keeps its own selection.
void _Step3Widget::activate() {
    if (data_.zei_shinkoku == QStringLiteral("簡易課税")) rb_kani->setChecked(true);
    else if (data_.zei_shinkoku == QStringLiteral("免税事業者")) rb_menzei->setChecked(true);
    else rb_honsoku->setChecked(true);
    (data_.keiri_hoshiki == QStringLiteral("税込経理") || rb_menzei->isChecked() ? rb_zeikomi : rb_zeinuki)
        ->setChecked(true);
    if (!data_.gyoshu_kubun.isEmpty()) {
        const int i = gyoshu_combo->findData(data_.gyoshu_kubun);
        // A class code the list does not know leaves the current entry selected.
        if (i >= 0) gyoshu_combo->setCurrentIndex(i);
    }
}

QString _Step3Widget::validate() const {
    if (rb_kani->isChecked() && gyoshu_combo->currentData().toString().isEmpty())
        return QStringLiteral("簡易課税の場合は事業区分を選択してください。");
    // Ticking 免税事業者 moves the method to 税込経理, but the user can still tick 税抜経理 afterwards. Each
    // argument is filled only when its button is ticked, so the check has something to object to
    // only for that kind of combination.
    return orvane::accounting_method_problem(rb_menzei->isChecked() ? QString::fromUtf8(orvane::SHINKOKU_EXEMPT) : QString(),
                                             rb_zeinuki->isChecked() ? QStringLiteral("税抜経理") : QString());
}

void _Step3Widget::save_to_data() {
    data_.zei_shinkoku = rb_kani->isChecked()     ? QStringLiteral("簡易課税")
                         : rb_menzei->isChecked() ? QStringLiteral("免税事業者")
                                                  : QStringLiteral("本則課税");
    data_.keiri_hoshiki = rb_zeinuki->isChecked() ? QStringLiteral("税抜経理") : QStringLiteral("税込経理");
    // Stored whatever the filing method is, also while the combo is disabled; the summary prints
    // it only for 簡易課税.
    data_.gyoshu_kubun = gyoshu_combo->currentData().toString();
    data_.kazei_kikan = kikan_combo->currentText();
}

// ---- step 4

_Step4Widget::_Step4Widget(_WizardData& data, QWidget* parent) : QWidget(parent), data_(data) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(20, 14, 20, 14);
    v->setSpacing(8);
    v->addWidget(_make_section_label(QStringLiteral("確認・作成")));
    v->addWidget(_make_hint(QStringLiteral("以下の内容でDBを作成します。問題なければ「作成」ボタンを押してください。")));
    summary = new QTextEdit;
    summary->setReadOnly(true);
    summary->setLineWrapMode(QTextEdit::NoWrap);
    v->addWidget(summary, 1);
    progress = new QProgressBar;
    progress->setRange(0, 100);
    progress->setVisible(false);
    v->addWidget(progress);
    result = new QLabel;
    result->setWordWrap(true);
    // Error texts and file names are shown here, and a label left to guess could take one
    // containing angle brackets for rich text.
    result->setTextFormat(Qt::PlainText);
    result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    v->addWidget(result);
}

// Rebuilt from data_ alone, never from the widgets, so it shows what has been saved. _goto_step
// calls it when the last step opens and again after a successful creation.
void _Step4Widget::refresh_summary() {
    const _WizardData& d = data_;
    const QString dbl(44, QChar(0x2550)), sgl(44, QChar(0x2500));
    QStringList l;
    l << dbl;
    l << QStringLiteral("  顧客名　　: ") + d.client_name;
    l << QStringLiteral("  DB保存先　: ") + d.db_save_path;
    if (!d.kd_file_path.isEmpty())
        l << QStringLiteral("  KDファイル: %1  (第%2期相当)").arg(QFileInfo(d.kd_file_path).fileName()).arg(d.kd_nendo_id >= 0 ? d.kd_kessanki : 0);
    l << sgl;
    l << QStringLiteral("  会計期間　: %1 〜 %2").arg(d.kaikei_start, d.kaikei_end);
    l << sgl;
    QString accounts;
    // The order of these tests follows _create_db: the standard set comes before rows, and both
    // come before the files from step 1. A new source has to be added in both places, or the
    // summary would describe something other than what is created.
    if (d.use_standard) {
        accounts = QStringLiteral("弥生標準科目 約110科目を自動登録");
    } else if (!d.kamoku_rows.isEmpty()) {
        const auto [a, b] = count_rows(d.kamoku_rows);
        const QString src = d.kamoku_csv_path.isEmpty() ? QStringLiteral("CSV") : QFileInfo(d.kamoku_csv_path).fileName();
        accounts = QStringLiteral("%1 から  勘定科目 %2 件・補助科目 %3 件").arg(src).arg(a).arg(b);
    } else if (!d.kd_file_path.isEmpty() && d.kd_nendo_id >= 0) {
        accounts = QStringLiteral("KDファイルから取込");
    } else if (!d.mdb_path.isEmpty()) {
        accounts = QStringLiteral("KORVIDデータから取込");
    } else {
        accounts = QStringLiteral("登録しない");
    }
    l << QStringLiteral("  勘定科目　: ") + accounts;
    if (!d.mdb_path.isEmpty()) l << QStringLiteral("  KORVIDデータ: ") + QFileInfo(d.mdb_path).fileName();
    l << sgl;
    l << QStringLiteral("  消費税申告: ") + d.zei_shinkoku;
    if (d.zei_shinkoku == QStringLiteral("簡易課税") && !d.gyoshu_kubun.isEmpty()) l << QStringLiteral("  事業区分　: ") + d.gyoshu_kubun;
    l << QStringLiteral("  経理方式　: ") + d.keiri_hoshiki;
    l << QStringLiteral("  課税期間　: ") + d.kazei_kikan;
    l << dbl;
    summary->setPlainText(l.join(QLatin1Char('\n')));
}

void _Step4Widget::set_result(bool success, const QString& text) {
    orvane::theme::apply(result, success ? orvane::theme::Role::SetupSucceeded : orvane::theme::Role::SetupFailed);
    result->setText(text);
}

// ---- the wizard

std::function<KdReader(const QString&)>& NewClientWizard::kd_reader_factory() {
    // Created on the first call and kept until the program ends. Returning a reference lets a
    // caller assign a replacement or reset it to empty, and the setting then holds for all
    // wizards, not just one.
    static std::function<KdReader(const QString&)> f;
    return f;
}

std::function<std::unique_ptr<KorvidMdbReader>(const QString&)>& NewClientWizard::mdb_reader_factory() {
    static std::function<std::unique_ptr<KorvidMdbReader>(const QString&)> f;
    return f;
}

NewClientWizard::NewClientWizard(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("新規顧客DB作成ウィザード"));
    resize(820, 600);
    setMinimumSize(700, 520);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* title = new QLabel(QStringLiteral("新規顧客DB作成ウィザード"));
    title->setFixedHeight(50);
    title->setContentsMargins(20, 0, 20, 0);
    orvane::theme::apply(title, orvane::theme::Role::WizardTitle);
    root->addWidget(title);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    indicator_ = new _StepIndicator;
    body->addWidget(indicator_);
    auto* right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    stack_ = new QStackedWidget;
    // Each step keeps a reference to the dialog's data_, so a value saved by one is at once
    // visible to the others. No copy is passed along between steps.
    step1_ = new _Step1Widget(data_);
    step2_ = new _Step2Widget(data_);
    step3_ = new _Step3Widget(data_);
    step4_ = new _Step4Widget(data_);
    // The order of adding fixes the page numbers that _goto_step passes to the stack, and has to
    // match _STEPS.
    for (QWidget* w : {static_cast<QWidget*>(step1_), static_cast<QWidget*>(step2_), static_cast<QWidget*>(step3_),
                       static_cast<QWidget*>(step4_)})
        stack_->addWidget(w);
    right->addWidget(stack_, 1);

    auto* bar = new QWidget;
    bar->setFixedHeight(52);
    bar->setObjectName(QStringLiteral("buttonBar"));
    bar->setAttribute(Qt::WA_StyledBackground, true);
    orvane::theme::apply(bar, orvane::theme::Role::WizardButtonBar);
    auto* bl = new QHBoxLayout(bar);
    bl->setContentsMargins(16, 0, 16, 0);
    back_btn = new QPushButton(QStringLiteral("< 戻る"));
    cancel_btn = new QPushButton(QStringLiteral("キャンセル"));
    create_btn = new QPushButton(QStringLiteral("✅  作成する"));
    next_btn = new QPushButton(QStringLiteral("次へ >"));
    close_btn = new QPushButton(QStringLiteral("閉じる"));
    bl->addWidget(back_btn);
    bl->addStretch();
    for (QPushButton* b : {cancel_btn, create_btn, next_btn, close_btn}) {
        // Buttons in a QDialog are auto-default unless told otherwise, and Enter in the name or
        // path field would then press one of them.
        b->setAutoDefault(false);
        bl->addWidget(b);
    }
    back_btn->setAutoDefault(false);
    create_btn->setVisible(false);
    close_btn->setVisible(false);
    right->addWidget(bar);
    body->addLayout(right, 1);
    root->addLayout(body, 1);

    connect(back_btn, &QPushButton::clicked, this, &NewClientWizard::_on_back);
    connect(next_btn, &QPushButton::clicked, this, &NewClientWizard::_on_next);
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    connect(close_btn, &QPushButton::clicked, this, &QDialog::accept);
    connect(create_btn, &QPushButton::clicked, this, &NewClientWizard::_on_create);
    // Shows the first page before the baseline is taken. reject() compares later answers with this
    // baseline, so any further defaults have to be set before it is recorded, or an untouched
    // wizard would ask for confirmation on closing.
    _goto_step(0);
    baseline_ = _answers();
}

// Collects what the widgets hold now, including a page not yet confirmed with Next. The steps can
// only save into data_, so its content is put aside, overwritten, copied out and put back; the
// caller sees no change in it.
_WizardData NewClientWizard::_answers() {
    const _WizardData kept = data_;
    step1_->save_to_data();
    step2_->save_to_data();
    step3_->save_to_data();
    _WizardData out = data_;
    data_ = kept;
    return out;
}

// Reached from the cancel button, from Esc and from the window's close button, as Qt sends all
// three here. The tests run from left to right, so nothing is asked after a creation or when the
// answers still equal the baseline.
void NewClientWizard::reject() {
    // After a creation nothing entered is lost: the database holds it.
    if (!_created && _answers() != baseline_ &&
        !orvane::prompts().question(this, QStringLiteral("確認"),
                                    QStringLiteral("入力した内容は保存されていません。\nウィザードを閉じますか？"), false))
        return;
    QDialog::reject();
}

// step1_ can still be used here because child widgets are deleted later, in the base class
// destructor. rmdir removes empty folders only, so a folder holding the new database stays.
NewClientWizard::~NewClientWizard() {
    // A default folder made for this wizard goes again when nothing was put in it.
    for (const QString& d : step1_->created_dirs) QDir().rmdir(d);
}

// The one place where pages change, so buttons, indicator and page cannot drift apart. The page's
// own refresh comes last and reads data_, which means the previous step has to be saved before
// this is called.
void NewClientWizard::_goto_step(int step) {
    step_ = step;
    stack_->setCurrentIndex(step);
    indicator_->set_current(step);
    // After a creation there is no way back: the answers are in the database, and changing them
    // here would have no effect on it.
    back_btn->setEnabled(step >= 1 && !_created);
    const bool last = step == stack_->count() - 1;
    next_btn->setVisible(!last);
    create_btn->setVisible(last && !_created);
    close_btn->setVisible(last && _created);
    if (step == 1) step2_->activate();
    if (step == 2) step3_->activate();
    if (step == 3) step4_->refresh_summary();
}

// Validates only the page being left and saves it only if that succeeds; on an error the wizard
// stays put with data_ unchanged. On the last page it returns at once, since that page offers
// creation instead.
void NewClientWizard::_on_next() {
    QString err;
    if (step_ == 0) err = step1_->validate();
    else if (step_ == 1) err = step2_->validate();
    else if (step_ == 2) err = step3_->validate();
    else return;
    if (!err.isEmpty()) {
        orvane::prompts().warning(this, QStringLiteral("入力エラー"), err);
        return;
    }
    if (step_ == 0) step1_->save_to_data();
    else if (step_ == 1) step2_->save_to_data();
    else step3_->save_to_data();
    _goto_step(step_ + 1);
}

// Goes back without validating or saving, so an incomplete page never holds the user on it.
void NewClientWizard::_on_back() {
    if (step_ > 0) _goto_step(step_ - 1);
}

void NewClientWizard::_set_progress(int value) {
    step4_->progress->setValue(value);
    // The creation runs inside one call on the GUI thread, so an ordinary update would wait for
    // the event loop and the bar might not move until the end; repaint() draws at once.
    step4_->progress->repaint();
}

void NewClientWizard::_on_create() {
    // All three input steps are saved again, so what is built comes from the widgets as they stand
    // now.
    step1_->save_to_data();
    step2_->save_to_data();
    step3_->save_to_data();
    const QString path = data_.db_save_path;
    // Asked before any work begins. Declining leaves the page as it was, and accepting deletes
    // nothing yet: the old file is removed only near the end of _create_db.
    if (QFileInfo::exists(path)) {
        if (!orvane::prompts().question(this, QStringLiteral("上書き確認"),
                                        QStringLiteral("「%1」は既に存在します。\n上書きしますか？").arg(QFileInfo(path).fileName())))
            return;
    }
    // Switched off for the whole run, as an import warning may open a prompt before the work is
    // finished. Both failure paths switch it on again so the user can retry.
    create_btn->setEnabled(false);
    step4_->progress->setVisible(true);
    _set_progress(10);
    std::pair<int, int> added;
    try {
        added = _create_db();
    } catch (const std::exception& e) {
        step4_->set_result(false, QStringLiteral("❌ 作成失敗: ") + what(e));
        create_btn->setEnabled(true);
        step4_->progress->setVisible(false);
        return;
    } catch (...) {
        step4_->set_result(false, QStringLiteral("❌ 作成失敗: 不明なエラー"));
        create_btn->setEnabled(true);
        step4_->progress->setVisible(false);
        return;
    }
    _set_progress(100);
    // Has to be set before _goto_step, which reads it to hide the create button, show the close
    // button and lock the way back.
    _created = true;
    created_db_path = path;
    step4_->set_result(true, QStringLiteral("✅ DB「%1」を作成しました。\n\n  勘定科目: %2 件\n  補助科目: %3 件\n  消費税　: %4 / %5")
                                 .arg(QFileInfo(path).fileName())
                                 .arg(added.first)
                                 .arg(added.second)
                                 .arg(data_.zei_shinkoku, data_.keiri_hoshiki));
    // Same page again, only to bring the buttons in line with the finished creation.
    _goto_step(step_);
}

// Returns the accounts and sub-accounts added. Failures before the KD and mdb imports, or while
// putting the file in place, are thrown and end the creation; an ordinary exception in either
// import only warns, and the database is kept with what was stored so far.
std::pair<int, int> NewClientWizard::_create_db() {
    const _WizardData& d = data_;
    const QFileInfo target(d.db_save_path);
    const QString folder = target.absolutePath();
    if (!QFileInfo(folder).isDir())
        throw std::runtime_error(QStringLiteral("保存先のフォルダがありません: %1").arg(folder).toStdString());

    // The database is built beside its final name and takes that name only
    // when every stage that must succeed has succeeded: a failed creation
    // leaves nothing half made, and a replaced file stays until then.
    // SQLite creates the file itself, so it gets the folder's usual permissions.
    QString work;
    do {
        // For 山田.db this gives a name like .山田.0a1b2c3d.creating. Staying in the target folder
        // keeps both names on one file system, so the final rename need not copy. The random part
        // is padded to eight hex digits, and the loop draws again if the name is taken.
        work = QDir(folder).filePath(QStringLiteral(".%1.%2.creating")
                                         .arg(target.completeBaseName())
                                         .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
    } while (QFileInfo::exists(work));
    // Runs on every exit that does not reach dismiss(). It is declared before the connections and
    // the repository, so those are destroyed first and have let go before the files are removed.
    // Errors are swallowed because an exception leaving the guard during unwinding would end the
    // program.
    auto drop_work = qScopeGuard([&] {
        try {
            remove_db_files(work);
        } catch (...) {
        }
    });

    {
        sql::Database con = orvane::connect(work);
        orvane::create_schema(con);
        con.close();
    }
    _set_progress(30);

    KamokuRepository repo(work);
    int kanjo_added = 0, hojo_added = 0;
    // Items are built with id 0, so after a save those with another id are the ones that were
    // stored, and the reported count leaves out the rest.
    const auto stored = [](const auto& list) {
        return int(std::count_if(list.cbegin(), list.cend(), [](const auto& x) { return x.id != 0; }));
    };
    if (d.use_standard) {
        QList<Kamoku> items;
        int order = 0;
        // One running order across all classes keeps the accounts in the sequence of
        // STANDARD_KAMOKU().
        for (const auto& [kubun, names] : STANDARD_KAMOKU())
            for (const QString& n : names) items.append({0, n, kubun, order++, true});
        repo.save_many(items);
        kanjo_added += stored(items);
    } else if (!d.kamoku_rows.isEmpty()) {
        QList<Kamoku> items;
        QSet<QString> listed;
        int order = 0;
        // For the rows 普通預金/A銀行 and then 現金, this pass adds 現金 with order 0, and the next one adds
        // 普通預金 with order 1. Accounts with a row of their own thus come first, and keep the class
        // given on that row.
        for (const auto& [kanjo, hojo, kubun] : d.kamoku_rows)
            if (hojo.isEmpty()) {
                items.append({0, kanjo, kubun, order++, true});
                listed.insert(kanjo);
            }
        // An account named only on its sub-accounts' rows is made first, as
        // the account manager's CSV import does, so that they have a place.
        for (const auto& [kanjo, hojo, kubun] : d.kamoku_rows)
            if (!hojo.isEmpty() && !listed.contains(kanjo)) {
                // The class is taken from the first sub-account row that names the account;
                // entering the name in listed keeps later rows from adding it again.
                items.append({0, kanjo, kubun, order++, true});
                listed.insert(kanjo);
            }
        repo.save_many(items);
        kanjo_added += stored(items);
        QHash<QString, qint64> ids;
        {
            sql::Database con = sql::Database::open(work, sql::OpenMode::ReadOnly);
            for (const QString& name : listed) {
                // Rows name their account by text, while sub-accounts are stored with its id.
                // Should a name exist twice, the lowest id is chosen, the same one _dedup_kamoku
                // keeps. The connection closes with this block, before the sub-accounts are
                // written.
                const QVariant id = con.scalar(QStringLiteral("SELECT MIN(id) FROM mst_kamoku WHERE kanjo_name = ?"), {name});
                if (!id.isNull() && id.isValid()) ids.insert(name, id.toLongLong());
            }
        }
        QList<HojoKamoku> subs;
        int sub_order = 0;
        for (const auto& [kanjo, hojo, kubun] : d.kamoku_rows) {
            if (hojo.isEmpty()) continue;
            const auto it = ids.constFind(kanjo);
            // A sub-account whose account was not stored is left out, as there is no id to attach
            // it to. The order number is taken only afterwards, so skipped rows leave no gap.
            if (it == ids.constEnd()) continue;
            subs.append({0, *it, hojo, sub_order++, true});
        }
        repo.save_hojo_many(subs);
        hojo_added += stored(subs);
    }
    _set_progress(70);

    {
        sql::Database con = sql::Database::open(work, sql::OpenMode::ReadWrite);
        con.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS client_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL DEFAULT '')"));
        // The settings go in under one transaction, so a failure part way does not leave a period
        // start without its end. Keys already present are replaced, since key is the primary key.
        sql::Transaction tx(con, true);
        const QList<QPair<QString, QString>> values{{QStringLiteral("jigyosho_name"), d.client_name},
                                                    {QStringLiteral("kaikei_start"), d.kaikei_start},
                                                    {QStringLiteral("kaikei_end"), d.kaikei_end},
                                                    {QStringLiteral("kaikei_start_mm"), QString::number(d.kaikei_start_mm)},
                                                    {QStringLiteral("zei_shinkoku"), d.zei_shinkoku},
                                                    {QStringLiteral("keiri_hoshiki"), d.keiri_hoshiki},
                                                    {QStringLiteral("kazei_kikan"), d.kazei_kikan},
                                                    {QStringLiteral("gyoshu_kubun"), d.gyoshu_kubun},
                                                    {QStringLiteral("hyojun_zei_rate"), QString::number(d.hyojun_zei_rate)},
                                                    {QStringLiteral("keigen_zei_rate"), QString::number(d.keigen_zei_rate)},
                                                    {QStringLiteral("memo"), QString(QLatin1String(""))}};
        sql::Statement st = con.prepare(QStringLiteral("INSERT OR REPLACE INTO client_settings(key, value) VALUES(?, ?)"));
        for (const auto& [k, v] : values) {
            // The value column refuses NULL, so a null QString is exchanged for a non-null one
            // before it is bound.
            st.bind_all({k, v.isNull() ? QString(QLatin1String("")) : v});
            st.run();
            st.reset();
        }
        // Lets go of the prepared statement first, because SQLite does not fully close a
        // connection that still has one open.
        st = sql::Statement();
        tx.commit();
        con.close();
    }
    _set_progress(70);

    // A KD file without a selected period cannot be imported and counts as absent, so accounts may
    // then come from the mdb file instead.
    const bool have_kd = !d.kd_file_path.isEmpty() && d.kd_nendo_id >= 0;
    if (have_kd) {
        try {
            KdImporter imp(make_kd_reader(d.kd_file_path), work);
            // The counts are added as soon as the accounts are in, so they are still reported if
            // reading the patterns fails afterwards.
            const auto [k, h] = imp.import_kamoku(d.kd_nendo_id);
            kanjo_added += k;
            hojo_added += h;
            _set_progress(80);
            imp.import_conv_patterns(-1);
            _set_progress(90);
        } catch (const std::exception& e) {
            orvane::prompts().warning(this, QStringLiteral("KD取込警告"),
                                      QStringLiteral("KDファイルの取込中にエラーが発生しました。\nDBは作成されています。後で再取込できます。\n\n") + what(e));
        }
    }
    if (!d.mdb_path.isEmpty()) {
        try {
            const auto reader = make_mdb_reader(d.mdb_path);
            // The KD file takes precedence for accounts, sub-accounts and conversion patterns; the
            // mdb file supplies them only without it. Target rules and Excel patterns are taken
            // from the mdb file in either case.
            if (!have_kd) {
                // Accounts go in before sub-accounts, which have to be attached to them. An
                // exception skips the stages after it but keeps those already done.
                kanjo_added += _import_kamoku(work, reader->read_kamoku());
                _set_progress(82);
                hojo_added += _import_hojo(work, reader->read_hojo_kamoku());
                _set_progress(85);
                _import_tekiyo_rules(work, reader->read_conv_patterns());
                _set_progress(88);
            }
            _import_tekiyo_rules(work, reader->read_target_rules());
            _set_progress(93);
            _import_excel_patterns(work, reader->read_excel_patterns());
            _set_progress(97);
        } catch (const std::exception& e) {
            orvane::prompts().warning(this, QStringLiteral("KORVID取込警告"),
                                      QStringLiteral("KORVIDデータの取込中にエラーが発生しました。\nDBは作成されています。後で再取込できます。\n\n") + what(e));
        }
    }
    // Runs after all sources have written, because the chosen list and an import can both bring an
    // account of the same name. A failure here does not stop the creation.
    try {
        _dedup_kamoku(work);
    } catch (...) {
    }

    // Stale side files beside the final name would be taken as this
    // database's own journal, so they go with the replaced file.
    remove_db_files(target.absoluteFilePath());
    // QFile::rename refuses to replace an existing file, so the old one has to be gone by now. The
    // guard is dismissed only after this has succeeded.
    if (!QFile::rename(work, target.absoluteFilePath()))
        throw std::runtime_error(QStringLiteral("DBファイルを保存できません: %1").arg(target.fileName()).toStdString());
    drop_work.dismiss();
    return {kanjo_added, hojo_added};
}

// ---- helpers over a created database

void _dedup_kamoku(const QString& db_path) {
    // Leaves one account per name and one sub-account per account and name, the lowest id
    // surviving in each case. The four statements depend on their order: move, drop spare
    // accounts, drop orphans, drop duplicate sub-accounts.
    sql::Database con = sql::Database::open(db_path, sql::OpenMode::ReadWrite);
    sql::Transaction tx(con, true);
    // Sub-accounts move to the surviving account first, so none loses its account.
    con.execute(QStringLiteral(
        "UPDATE mst_hojo_kamoku SET kanjo_id = (SELECT MIN(s.id) FROM mst_kamoku s WHERE s.kanjo_name = "
        "(SELECT k.kanjo_name FROM mst_kamoku k WHERE k.id = mst_hojo_kamoku.kanjo_id)) "
        "WHERE kanjo_id IN (SELECT k.id FROM mst_kamoku k WHERE k.id <> (SELECT MIN(s.id) FROM mst_kamoku s WHERE s.kanjo_name = k.kanjo_name))"));
    // If 現金 exists as 3 and 7, sub-accounts of 7 have just been moved to 3, so 7 can go without
    // taking any along.
    con.execute(QStringLiteral("DELETE FROM mst_kamoku WHERE id NOT IN (SELECT MIN(id) FROM mst_kamoku GROUP BY kanjo_name)"));
    con.execute(QStringLiteral("DELETE FROM mst_hojo_kamoku WHERE kanjo_id NOT IN (SELECT id FROM mst_kamoku)"));
    // Comes last because the merge itself can create duplicates: an A under account 3 and another
    // A under account 7 are both under 3 by now.
    con.execute(QStringLiteral("DELETE FROM mst_hojo_kamoku WHERE id NOT IN (SELECT MIN(id) FROM mst_hojo_kamoku GROUP BY kanjo_id, hojo_name)"));
    tx.commit();
}

// Returns a message when the date lies outside the client's period. No value covers three cases
// alike: the date is inside, the period is not fully set, or the settings could not be read. A
// caller therefore cannot take it as proof that a period exists. Both end dates count as inside.
std::optional<QString> check_date_in_period(const QString& db_path, const QString& date) {
    QString start, end;
    try {
        sql::Database con = sql::Database::open(db_path, sql::OpenMode::ReadOnly);
        for (const auto& r : con.query(QStringLiteral("SELECT key, value FROM client_settings WHERE key IN ('kaikei_start', 'kaikei_end')"))) {
            const QString k = r.value(QStringLiteral("key")).toString();
            (k == QStringLiteral("kaikei_start") ? start : end) = r.value(QStringLiteral("value")).toString();
        }
    } catch (...) {
        return std::nullopt;
    }
    if (start.isEmpty() || end.isEmpty()) return std::nullopt;
    auto slash = [](QString s) { return s.replace(QLatin1Char('-'), QLatin1Char('/')); };
    // Compared as text, which matches calendar order only for zero-padded year/month/day. With a
    // period ending 2026/03/31, the date 2026-04-01 becomes 2026/04/01 and sorts after it, so it
    // is outside. An unpadded 2025/4/1 would sort after 2025/12/31, so callers have to pass padded
    // dates.
    const QString d = slash(date), s = slash(start), e = slash(end);
    if (d < s || d > e)
        return QStringLiteral("日付 %1 は会計期間（%2 〜 %3）外です。\n取り込む場合は顧客設定で会計期間を変更してください。").arg(date, start, end);
    return std::nullopt;
}

}  // namespace tabrel
