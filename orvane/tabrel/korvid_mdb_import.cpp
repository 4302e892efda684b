/*
 * Reads a KORVID work database through mdbtools and brings its accounts, rules, sheet patterns,
 * tax settings and fiscal period into the client database. KorvidMdbReader turns table rows into
 * QVariantMap records, and ReadWorker gathers them into one map and emits it without writing
 * anything. The _import_ functions store such records; accounts must go in before sub-accounts,
 * which find their parent by name, and both need the tables made by _ensure_tables. The Yayoi
 * importer shares the description cleaning and the rule saving. A separate path downloads
 * mdbtools, checks the archive's SHA-256 and unpacks the programs.
 */
#include "orvane/tabrel/korvid_mdb_import.h"

#include "orvane/platform/http_fetch.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"
#include "orvane/tabrel/package_client_settings.h"
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "orvane/tabrel/yayoi_import_types.h"

#include <algorithm>
#include <QCoreApplication>
#include <QDate>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <cmath>
#include <limits>
#include <optional>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>
#include <zip.h>

namespace tabrel {

namespace jet = orvane::jet;

// Removes what changes from one entry to the next so that like descriptions share a key: "電気代
// ¥12,345 20240401" becomes "電気代".
QString _clean_mdb_tekiyo(const QString& text) {
    if (text.isEmpty()) return {};
    static const QRegularExpression amount = orvane::text::re(QStringLiteral("[¥￥]\\s*[\\d,\\.]+"));
    static const QRegularExpression long_num = orvane::text::re(QStringLiteral("\\b\\d{4,}\\b"));
    static const QRegularExpression blanks = orvane::text::re(QStringLiteral("\\s+"));
    QString s = text;
    // Amounts go before long numbers: taking 12345 out of "¥12345" first would leave a lone
    // currency sign that the amount pattern no longer matches. Blanks come last because the
    // removals leave gaps.
    s.remove(amount);
    s.remove(long_num);
    s.replace(blanks, QStringLiteral(" "));
    return orvane::text::cut(s.trimmed(), 20);
}

QString _store_key(const QString& cleaned) {
    // The one key of every road that proposes rule keys: a generic head
    // takes the next word with it, and alone gives none.
    return _yayoi_store_key(cleaned);
}

// Returns the number of rules saved. An item whose save throws is skipped and the rest go on; an
// item without a "ticked" entry counts as ticked.
int _import_tekiyo_rules(const QString& db_path, const QList<QVariantMap>& items, qint64 pat_sheet_id) {
    TekiyoRuleRepository repo(db_path);
    int saved = 0;
    for (const QVariantMap& it : items) {
        const QString kw = it.value(QStringLiteral("keyword")).toString();
        // A key met with several counterparts is the user's to choose: not taken unasked.
        if (kw.isEmpty() || !it.value(QStringLiteral("ticked"), true).toBool()) continue;
        TekiyoRule r;
        r.pat_sheet_id = pat_sheet_id;
        // Only the display name is shortened. The keyword stays whole, and those from
        // read_target_rules may be up to 40 long.
        r.name = orvane::text::cut(kw, 20);
        r.enabled = true;
        r.keywords = QStringList{kw};
        r.direction = QStringLiteral("both");
        r.kari_kanjo_name = it.value(QStringLiteral("kari_kanjo")).toString();
        r.kari_hojo_name = it.value(QStringLiteral("kari_hojo")).toString();
        r.kasi_kanjo_name = it.value(QStringLiteral("kasi_kanjo")).toString();
        r.kasi_hojo_name = it.value(QStringLiteral("kasi_hojo")).toString();
        const QString zei = it.value(QStringLiteral("zei_kubun")).toString();
        r.zei_kubun = zei.isEmpty() ? QStringLiteral("対象外") : zei;
        try {
            repo.save(r);
            ++saved;
        } catch (...) {
        }
    }
    return saved;
}

// ---- reader

namespace {
// Turns a failed start into a null backend, so building a reader does not throw for lack of
// mdbtools; callers ask has_backend() to find out.
std::unique_ptr<jet::Backend> choose_backend(const QString& path) {
    try {
        return std::make_unique<jet::MdbtoolsBackend>(path);
    } catch (...) {
        return nullptr;
    }
}
}  // namespace

KorvidMdbReader::KorvidMdbReader(const QString& path) : mdb_path(path), backend_(choose_backend(path)) {}

KorvidMdbReader::KorvidMdbReader(const QString& path, std::unique_ptr<jet::Backend> backend)
    : mdb_path(path), backend_(std::move(backend)) {}

// Looks for the mdb-export program alone and opens no database.
bool KorvidMdbReader::is_available() { return !jet::find_cmd_or_empty(QStringLiteral("mdb-export")).isEmpty(); }

QString KorvidMdbReader::not_found_message() {
#if defined(Q_OS_WIN)
    return QStringLiteral("KORVIDデータを読み込む手段が見つかりません。\n"
                          "次のいずれかを行ってください:\n"
                          "・セットアップを再実行する（mdbtools が配置されます）\n"
                          "・DAO データベースエンジン（COM オートメーション）を導入する\n"
                          "・Microsoft Access Database Engine を導入する");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("mdb-export が見つかりません。\n以下のコマンドでインストールしてください:\n\n  brew install mdbtools");
#else
    return QStringLiteral("mdb-export が見つかりません。\n以下のコマンドでインストールしてください:\n\n  sudo apt install mdbtools");
#endif
}

// Without a backend this gives no rows, which looks the same as an empty table. ReadWorker
// therefore checks has_backend() before it reads.
jet::Rows KorvidMdbReader::_read_table(const QString& table) const { return backend_ ? backend_->read_table(table) : jet::Rows{}; }

QStringList KorvidMdbReader::list_tables() const { return backend_ ? backend_->list_tables() : QStringList{}; }

// Asks for at least one table as well as a backend, and turns a failed listing into false.
bool KorvidMdbReader::check_readable() const {
    try {
        return backend_ && !list_tables().isEmpty();
    } catch (...) {
        return false;
    }
}

// A single known table is enough, so a work database that lacks some of them is still accepted.
// These are the tables the read_ methods below ask for, and the names are compared with case.
bool is_work_database(const QStringList& tables) {
    static const QStringList korvid{QStringLiteral("mst_kamoku"),    QStringLiteral("mst_hojo_kamoku"), QStringLiteral("mst_conv_target_list"),
                                    QStringLiteral("conv_main"),     QStringLiteral("mst_config"),      QStringLiteral("mst_pat_sheet"),
                                    QStringLiteral("mst_pat_bank_detail"), QStringLiteral("mst_pat_general_detail")};
    for (const QString& t : korvid)
        if (tables.contains(t)) return true;
    return false;
}

QString not_work_database_text(const QString& mdb_path, const QString& reason) {
    QString text = QStringLiteral("このファイルは KORVID の作業データベース（.mdb）ではありません。\n"
                                  "KORVID の勘定科目・変換ルールのテーブルが見つかりません:\n%1")
                       .arg(mdb_path);
    // Appended after the path has been filled in, so a percent sign in the reason is not taken for
    // a placeholder.
    if (!reason.trimmed().isEmpty()) text += QStringLiteral("\n\n") + reason.trimmed();
    return text;
}

// Lies beside the program file, so the application object must exist before this is called.
QString mdbtools_win_dir() { return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tabrel/mdbtools_win")); }

// ---- download

namespace {

// QUrl gives scheme and host in lower case and an IPv6 host without its brackets, so plain
// comparisons are enough.
bool address_allowed(const QUrl& url) {
    if (url.scheme() == QLatin1String("https")) return true;
    // Plain http only to this machine (the tests' local server).
    if (url.scheme() == QLatin1String("http")) {
        const QString h = url.host();
        return h == QLatin1String("127.0.0.1") || h == QLatin1String("localhost") || h == QLatin1String("::1");
    }
    return false;
}

// The archive of a Windows build of mdbtools is a few megabytes.
constexpr qint64 kArchiveLimit = 64LL * 1024 * 1024;

// Sets *err on failure and leaves it alone on success. The caller must test err and not the bytes,
// since a successful reply can have an empty body.
QByteArray fetch(const QUrl& url, QString* err) {
    orvane::HttpCall call;
    call.request = QNetworkRequest(url);
    call.request.setRawHeader("User-Agent", "tabrel_tool_installer");
    call.max_bytes = kArchiveLimit;
    call.timeout_ms = 60000;
    const orvane::HttpReply reply = orvane::http_fetch(call);
    if (reply.failure != orvane::HttpFailure::None) {
        *err = orvane::http_failure_text(reply, call);
        return {};
    }
    // The transfer itself can succeed and still bring an error page; any status outside 200 to 299
    // is refused, so such a page is not taken for the archive.
    if (reply.status < 200 || reply.status >= 300) {
        *err = QStringLiteral("サーバーのエラー（HTTP %1）").arg(reply.status);
        return {};
    }
    return reply.body;
}

// The last path component after "/" and "\"; empty for names not to write.
QString member_file_name(const QString& name) {
    QString last = name;
    // Cuts at whichever separator comes last: "bin/mdb-export.exe" gives "mdb-export.exe". Folders
    // in the archive are thereby flattened, and an entry cannot choose a place outside the target
    // folder.
    const int cut = int(qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))));
    if (cut >= 0) last = name.mid(cut + 1);
    // A colon would name a drive or a stream on Windows, so such a name is refused like the dot
    // names.
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String("..") || last.contains(QLatin1Char(':')))
        return {};
    const QString low = last.toLower();
    // Keeps programs and their libraries; documents and other members of the archive are not
    // unpacked.
    if (!low.endsWith(QLatin1String(".exe")) && !low.endsWith(QLatin1String(".dll"))) return {};
    return last;
}

}  // namespace

// Checks the address, downloads into memory, compares the hash, then unpacks into one folder.
// Failures are told through progress and give false; progress may be empty.
bool KorvidMdbReader::download_mdbtools_win(const std::function<void(const QString&)>& progress, const QString& url,
                                            const QString& sha256, const QString& folder) {
    auto say = [&](const QString& t) {
        if (progress) progress(t);
    };
    const QString dir_path = folder.isEmpty() ? mdbtools_win_dir() : folder;
    QDir().mkpath(dir_path);
    const QDir dir(dir_path);
    const QString archive = dir.filePath(QStringLiteral("_mdbtools_src.zip"));
    // The common way out before unpacking starts: it reports the reason and removes the archive
    // file, which also clears one left from an earlier run.
    auto fail = [&](const QString& why) {
        say(QStringLiteral("ダウンロード失敗: %1").arg(why));
        QFile::remove(archive);
        return false;
    };
    if (url.trimmed().isEmpty() || sha256.trimmed().isEmpty())
        return fail(QStringLiteral("ダウンロード先または SHA-256 が設定されていません"));
    const QUrl u(url.trimmed());
    if (!address_allowed(u)) return fail(QStringLiteral("ダウンロード先は https:// で始めてください"));
    say(QStringLiteral("mdbtools をダウンロード中..."));
    QString err;
    const QByteArray bytes = fetch(u, &err);
    if (!err.isEmpty()) return fail(err);
    say(QStringLiteral("  ダウンロード完了 (%1 KB)").arg(bytes.size() / 1024));
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    // Compared before anything is written or unpacked. Trimming and ignoring case let a hash
    // pasted in capitals or with blanks around it match.
    if (QString::fromLatin1(digest).compare(sha256.trimmed(), Qt::CaseInsensitive) != 0)
        return fail(QStringLiteral("SHA-256 が一致しません（ファイルは使用しません）"));
    {
        // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves
        // no partial archive. The unpacking below works on the bytes in memory, not on this file.
        QSaveFile f(archive);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) return fail(f.errorString());
    }
    say(QStringLiteral("展開中..."));
    zip_error_t zerr;
    zip_error_init(&zerr);
    // The 0 tells libzip not to free the buffer. It reads straight from bytes, which must stay
    // alive and unchanged until the archive is closed.
    zip_source_t* src = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &zerr);
    zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &zerr) : nullptr;
    if (!za) {
        const QString why = QString::fromUtf8(zip_error_strerror(&zerr));
        // A failed open leaves the source with the caller, so it is freed here. After a successful
        // open it belongs to za, and freeing it again would be a double free.
        if (src) zip_source_free(src);
        zip_error_fini(&zerr);
        return fail(why);
    }
    zip_error_fini(&zerr);
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const QString name = QString::fromUtf8(zip_get_name(za, zip_uint64_t(i), 0));
        const QString fname = member_file_name(name);
        if (fname.isEmpty()) continue;
        zip_stat_t st;
        // The size must be known and at most 512 MiB before a buffer of that size is allocated. An
        // entry that fails the test is skipped and the others go on.
        if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size > (512ull << 20)) continue;
        zip_file_t* zf = zip_fopen_index(za, zip_uint64_t(i), 0);
        if (!zf) continue;
        QByteArray content(qsizetype(st.size), '\0');
        const zip_int64_t got = zip_fread(zf, content.data(), st.size);
        zip_fclose(zf);
        // A short or failed read drops the member, so no truncated program is written.
        if (got != zip_int64_t(st.size)) continue;
        // Replaces an existing file of that name on commit alone, so a failed write leaves the
        // earlier one in place.
        QSaveFile out(dir.filePath(fname));
        if (out.open(QIODevice::WriteOnly) && out.write(content) == content.size() && out.commit())
            say(QStringLiteral("  展開: %1").arg(fname));
    }
    zip_close(za);
    QFile::remove(archive);
    // Success means that the export program is in the folder, whatever else was or was not
    // unpacked; the reader cannot work without it.
    if (QFileInfo(dir.filePath(QStringLiteral("mdb-export.exe"))).isFile()) {
        say(QStringLiteral("mdbtools インストール完了"));
        return true;
    }
    say(QStringLiteral("エラー: mdb-export.exe が見つかりません"));
    return false;
}

}  // namespace tabrel

// ---- readers

namespace tabrel {

namespace {

using orvane::jet::Row;
using orvane::jet::Rows;

QString cell(const Row& r, const char* col) { return r.value(QString::fromLatin1(col)); }
QString tcell(const Row& r, const char* col) { return cell(r, col).trimmed(); }

// The whole part of a plain decimal text ("12", "-3", "2.0", "2.5" → 2), or
// nullopt: exponents, infinities and numbers beyond int are no numbers here.
std::optional<int> whole_part(const QString& t) {
    // Both digit groups may be empty in the pattern, so the test below refuses ".", "+" and the
    // empty string, while ".5" passes and gives 0.
    static const QRegularExpression re = orvane::text::compiled(QStringLiteral("^([+-]?)([0-9]*)(?:\\.([0-9]*))?$"));
    const auto m = re.match(t);
    if (!m.hasMatch() || (m.captured(2).isEmpty() && m.captured(3).isEmpty())) return std::nullopt;
    bool ok = false;
    QString digits = m.captured(2);
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0'))) digits.remove(0, 1);
    if (digits.isEmpty()) digits = QStringLiteral("0");
    // Leading zeros are gone by now, so the length counts real digits. More than 11 leave ok
    // false; up to 11 fit a qlonglong and are then held against int, so "3000000000" gives
    // nullopt.
    const qlonglong v = digits.size() > 11 ? 0 : digits.toLongLong(&ok);
    if (!ok || v > std::numeric_limits<int>::max()) return std::nullopt;
    return int(m.captured(1) == QLatin1String("-") ? -v : v);
}

// A whole number, or nullopt for empty / not a whole number.
std::optional<int> whole(const QString& s) {
    const QString t = s.trimmed();
    // Stricter than whole_part: "2.0" gives 2 but "2.5" gives nullopt instead of 2, and at least
    // one digit must stand before the point.
    static const QRegularExpression zeros = orvane::text::compiled(QStringLiteral("^[+-]?[0-9]+(\\.0*)?$"));
    if (!zeros.match(t).hasMatch()) return std::nullopt;
    return whole_part(t);
}

// Decimal text cut to its whole part; 0 for empty or not a number.
int number_or_zero(const QString& s) { return whole_part(s.trimmed()).value_or(0); }

// Column 0 is a real column, so -1 stands for none. Blank, negative and fractional texts all end
// there.
int column_or_none(const QString& s) {
    const auto v = whole(s);
    return v && *v >= 0 ? *v : -1;
}

// The rule of kd_counterpart_zei on trimmed names, but with the arguments the other way round:
// debit first, credit second. Debit 課税仕入 against credit 対象外 gives 課税仕入.
QString counterpart_tax(const QString& kari, const QString& kasi) {
    const QString taisho = QStringLiteral("対象外");
    const QString k = kari.trimmed(), c = kasi.trimmed();
    if ((c.isEmpty() || c == taisho) && !k.isEmpty() && k != taisho) return k;
    return c.isEmpty() ? taisho : c;
}

// Maps the bracketed names of the top-level groups to the five balance classes in use. Another
// name gives an empty class, which read_kamoku passes on as it is.
QString root_kubun(const QString& name) {
    static const QHash<QString, QString> m{
        {QStringLiteral("[資産]"), QStringLiteral("資産")},       {QStringLiteral("[負債]"), QStringLiteral("負債")},
        {QStringLiteral("[純資産]"), QStringLiteral("純資産")},   {QStringLiteral("[売上高]"), QStringLiteral("収益")},
        {QStringLiteral("[営業外収益]"), QStringLiteral("収益")}, {QStringLiteral("[特別利益]"), QStringLiteral("収益")},
        {QStringLiteral("[当期純損益]"), QStringLiteral("収益")}, {QStringLiteral("[売上原価]"), QStringLiteral("費用")},
        {QStringLiteral("[販売管理費]"), QStringLiteral("費用")}, {QStringLiteral("[営業外費用]"), QStringLiteral("費用")},
        {QStringLiteral("[特別損失]"), QStringLiteral("費用")}};
    return m.value(name);
}

// "M/D/Y[ time]" (a year below 100 + 2000), or year first; "YYYY/MM/DD" or "".
QString korvid_date(const QString& raw) {
    QString t = raw.trimmed();
    const int sp = int(t.indexOf(QLatin1Char(' ')));
    // Drops the time: "4/1/24 00:00:00" is cut to "4/1/24" and ends as "2024/04/01".
    if (sp >= 0) t = t.left(sp);
    static const QRegularExpression mdy = orvane::text::compiled(QStringLiteral("^(\\d{1,2})/(\\d{1,2})/(\\d{2,4})"));
    static const QRegularExpression ymd = orvane::text::compiled(QStringLiteral("^(\\d{4})[-/](\\d{1,2})[-/](\\d{1,2})"));
    int y = 0, m = 0, d = 0;
    if (auto x = mdy.match(t); x.hasMatch()) {
        m = x.captured(1).toInt();
        d = x.captured(2).toInt();
        y = x.captured(3).toInt();
        if (y < 100) y += 2000;
    } else if (auto z = ymd.match(t); z.hasMatch()) {
        y = z.captured(1).toInt();
        m = z.captured(2).toInt();
        d = z.captured(3).toInt();
    } else {
        return {};
    }
    // The patterns check digits alone, so a day such as 2/30 is caught here and gives an empty
    // string.
    const QDate date(y, m, d);
    return date.isValid() ? date.toString(QStringLiteral("yyyy/MM/dd")) : QString();
}

}  // namespace

// Access writes yes as -1, so that counts beside 1. Blank text and other numbers are false, unlike
// is_true_flag of the Yayoi importer, which takes any nonzero number.
bool _is_true(const QString& value) {
    const QString t = value.trimmed().toLower();
    return t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("-1") || t == QLatin1String("yes");
}

// Returns the valid accounts from level 4 down, each with the class of the top-level group it
// hangs under. Parents are linked by name, so an index of names is built first.
QList<QVariantMap> KorvidMdbReader::read_kamoku() const {
    const Rows rows = _read_table(QStringLiteral("mst_kamoku"));
    // name -> rows by level, top-most first
    QHash<QString, QList<QPair<int, int>>> index;  // (level, row index)
    for (int i = 0; i < rows.size(); ++i) {
        const QString n = tcell(rows[i], "su_KanjoName");
        if (n.isEmpty()) continue;
        // Rows that are not valid are indexed too, since they can still be a link on the way up.
        // An unreadable level counts as 99 and sorts behind the readable ones.
        index[n].append({whole(cell(rows[i], "s_KaisoLevel")).value_or(99), i});
    }
    for (auto& l : index) std::stable_sort(l.begin(), l.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<QVariantMap> out;
    for (int i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const QString name = tcell(r, "su_KanjoName");
        if (!_is_true(cell(r, "s_Valid")) || name.isEmpty()) continue;
        const QString lv = cell(r, "s_KaisoLevel").trimmed();
        const auto level = lv.isEmpty() ? std::optional<int>(0) : whole(lv);
        const QString od = cell(r, "dsp_odr").trimmed();
        const auto order = od.isEmpty() ? std::optional<int>(0) : whole(od);
        // A blank level counts as 0 and is dropped here with the groups above level 4. A level or
        // order that is no whole number drops the row too.
        if (!level || !order || *level < 4) continue;
        // Walk up to the top-level group for the balance class.
        QString kubun;
        QSet<QString> seen;
        int at = i;
        while (true) {
            const QString n = tcell(rows[at], "su_KanjoName");
            // A name met twice ends the walk, so parents that point at each other cannot loop for
            // ever; the class then stays empty.
            if (seen.contains(n)) break;
            seen.insert(n);
            if (whole(cell(rows[at], "s_KaisoLevel")).value_or(0) == 1) {
                kubun = root_kubun(n);
                break;
            }
            const QString parent = tcell(rows[at], "s_OyaName");
            const auto it = index.constFind(parent);
            if (parent.isEmpty() || it == index.constEnd()) break;
            // When several rows bear the parent's name, the top-most one is followed, which is why
            // each list was sorted by level.
            at = it->first().second;
        }
        QString zei = tcell(r, "u_ZeiKubunName");
        if (zei.isEmpty()) zei = tcell(r, "su_ZeiKubunName");
        if (zei.isEmpty()) zei = QStringLiteral("対象外");
        out.append({{QStringLiteral("kanjo_name"), name},
                    {QStringLiteral("taishaku_kubun"), kubun},
                    {QStringLiteral("kaisou_level"), *level},
                    {QStringLiteral("zei_kubun"), zei},
                    {QStringLiteral("display_order"), *order}});
    }
    return out;
}

// Yields valid sub-accounts that name both themselves and their account. Whether that account
// exists is left to _import_hojo, which looks it up by name.
QList<QVariantMap> KorvidMdbReader::read_hojo_kamoku() const {
    QList<QVariantMap> out;
    for (const Row& r : _read_table(QStringLiteral("mst_hojo_kamoku"))) {
        const QString h = tcell(r, "su_HojoName"), k = tcell(r, "su_KanjoName");
        if (!_is_true(cell(r, "s_Valid")) || h.isEmpty() || k.isEmpty()) continue;
        const QString od = cell(r, "dsp_odr").trimmed();
        const auto order = od.isEmpty() ? std::optional<int>(0) : whole(od);
        // Unlike read_kamoku, which skips such a row, this stops the whole read, and ReadWorker
        // passes the text on as its error. A blank order is 0 and does not throw.
        if (!order) throw std::runtime_error(QStringLiteral("補助科目の表示順が数値ではありません: %1").arg(od).toStdString());
        out.append({{QStringLiteral("hojo_name"), h}, {QStringLiteral("kanjo_name"), k}, {QStringLiteral("display_order"), *order}});
    }
    return out;
}

namespace {
// Gives both rule readers the same record form, so _import_tekiyo_rules can store either; source
// tells which table a record came from.
QVariantMap rule_record(const QString& keyword, const Row& r, const QString& source) {
    return {{QStringLiteral("keyword"), keyword},
            {QStringLiteral("kari_kanjo"), tcell(r, "KariKanjoName")},
            {QStringLiteral("kari_hojo"), tcell(r, "KariHojoName")},
            {QStringLiteral("kasi_kanjo"), tcell(r, "KasiKanjoName")},
            {QStringLiteral("kasi_hojo"), tcell(r, "KasiHojoName")},
            {QStringLiteral("zei_kubun"), counterpart_tax(cell(r, "KariZeiKubun"), cell(r, "KasiZeiKubun"))},
            {QStringLiteral("source"), source}};
}
}  // namespace

// Takes the rules as they were registered, without cleaning the keyword. An exact repeat of
// keyword and accounts is dropped.
QList<QVariantMap> KorvidMdbReader::read_target_rules() const {
    QList<QVariantMap> out;
    QSet<QString> seen;
    for (const Row& r : _read_table(QStringLiteral("mst_conv_target_list"))) {
        QString kw = tcell(r, "KsRepO1");
        if (kw.isEmpty()) kw = tcell(r, "KsRepD1");
        if (kw.isEmpty()) continue;
        // One side is enough: a rule may leave the other account open.
        if (tcell(r, "KariKanjoName").isEmpty() && tcell(r, "KasiKanjoName").isEmpty()) continue;
        // The separator 0x1f keeps the fields apart; without it "AB" + "C" and "A" + "BC" would
        // look alike. The tax is not part of the text, so of rows that differ in tax alone the
        // first is kept.
        const QString combo = QStringList{kw, tcell(r, "KariKanjoName"), tcell(r, "KariHojoName"), tcell(r, "KasiKanjoName"),
                                          tcell(r, "KasiHojoName")}
                                  .join(QChar(0x1f));
        if (seen.contains(combo)) continue;
        seen.insert(combo);
        // Cut only after the comparison, so two long keywords that differ beyond 40 characters
        // both stay.
        out.append(rule_record(orvane::text::cut(kw, 40), r, QStringLiteral("target_list")));
    }
    return out;
}

// Learns rules from converted lines the way the Yayoi import does: lines are grouped under a key,
// and each set of accounts and tax collects votes. Unlike there, contested keys are returned with
// a note, so they can be shown for a choice.
QList<QVariantMap> KorvidMdbReader::read_conv_patterns() const {
    struct Vote {
        QVariantMap rec;
        QString combo;
        int count = 0;
    };
    QStringList keys;
    QHash<QString, QList<Vote>> per;
    for (const Row& r : _read_table(QStringLiteral("conv_main"))) {
        QString desc;
        // The first filled column in this order gives the description; the others are then
        // ignored.
        for (const char* c : {"KariInfo3", "KariInfo1", "KariInfo2", "KasiInfo1"}) {
            desc = tcell(r, c);
            if (!desc.isEmpty()) break;
        }
        const QString cleaned = _clean_mdb_tekiyo(desc);
        if (cleaned.isEmpty()) continue;
        const QString key = _store_key(cleaned);
        if (key.toUcs4().size() < 2) continue;
        if (tcell(r, "KariKanjoName").isEmpty() && tcell(r, "KasiKanjoName").isEmpty()) continue;
        QVariantMap rec = rule_record(key, r, QStringLiteral("conv_main"));
        const QString combo = QStringList{rec[QStringLiteral("kari_kanjo")].toString(), rec[QStringLiteral("kari_hojo")].toString(),
                                          rec[QStringLiteral("kasi_kanjo")].toString(), rec[QStringLiteral("kasi_hojo")].toString(),
                                          rec[QStringLiteral("zei_kubun")].toString()}
                                  .join(QChar(0x1f));
        auto it = per.find(key);
        if (it == per.end()) {
            // Remembers the order in which keys were met, since QHash has none; the stable sort at
            // the end falls back on it for equal counts.
            keys << key;
            it = per.insert(key, {});
        }
        bool found = false;
        for (Vote& v : *it)
            if (v.combo == combo) {
                ++v.count;
                found = true;
                break;
            }
        if (!found) it->append({rec, combo, 1});
    }
    QList<QVariantMap> out;
    for (const QString& k : keys) {
        const QList<Vote>& vs = per[k];
        const Vote* best = &vs.first();
        for (const Vote& v : vs)
            if (v.count > best->count) best = &v;
        QVariantMap rec = best->rec;
        // The votes of the winning combination, not the total of all lines under the key.
        rec[QStringLiteral("count")] = best->count;
        // More than one counterpart under the key: named with their counts, unticked.
        QList<std::pair<QString, int>> named;
        for (const Vote& v : vs) {
            const QString accounts = v.rec.value(QStringLiteral("kari_kanjo")).toString() + QStringLiteral("／") +
                                     v.rec.value(QStringLiteral("kasi_kanjo")).toString();
            // Votes are added up per pair of main accounts. 消耗品費／現金 with 3 votes under one tax and
            // 1 under another makes one entry of 4, so the key is not contested.
            auto at = std::find_if(named.begin(), named.end(), [&](const auto& p) { return p.first == accounts; });
            if (at == named.end()) named.append({accounts, v.count});
            else at->second += v.count;
        }
        if (named.size() > 1) {
            // Set for contested keys alone; a record without the entry is taken as ticked by
            // _import_tekiyo_rules.
            rec[QStringLiteral("ticked")] = false;
            rec[QStringLiteral("counterparts")] = counterparts_note(named);
        }
        out.append(rec);
    }
    std::stable_sort(out.begin(), out.end(), [](const QVariantMap& a, const QVariantMap& b) {
        return a.value(QStringLiteral("count")).toInt() > b.value(QStringLiteral("count")).toInt();
    });
    return out;
}

// The codes differ from those of the Yayoi file: here 2 is 簡易課税 and 3 is 免税事業者, and 2 is 税込経理. The
// two mappings must not be merged.
QVariantMap KorvidMdbReader::read_zei_setting() const {
    const Rows rows = _read_table(QStringLiteral("mst_config"));
    if (rows.isEmpty()) return {};
    const Row& r = rows.first();
    const int kazei = r.contains(QStringLiteral("p_kazei_type")) ? number_or_zero(cell(r, "p_kazei_type")) : 1;
    const int keiri = r.contains(QStringLiteral("p_keiri_type")) ? number_or_zero(cell(r, "p_keiri_type")) : 1;
    const int kani = number_or_zero(cell(r, "p_kani_kubun_type"));
    const QString shinkoku = kazei == 2 ? QStringLiteral("簡易課税") : kazei == 3 ? QStringLiteral("免税事業者") : QStringLiteral("本則課税");
    // Filled for 簡易課税 with a kind from 1 to 6 and empty otherwise. The key is present either way,
    // so an import also clears a kind stored earlier.
    const QString gyoshu = kazei == 2 && kani >= 1 && kani <= 6 ? QStringLiteral("第%1種").arg(kani) : QString();
    return {{QStringLiteral("zei_shinkoku"), shinkoku},
            {QStringLiteral("keiri_hoshiki"), keiri == 2 ? QStringLiteral("税込経理") : QStringLiteral("税抜経理")},
            {QStringLiteral("gyoshu_kubun"), gyoshu}};
}

QVariantMap KorvidMdbReader::read_fiscal_period() const {
    const Rows rows = _read_table(QStringLiteral("mst_config"));
    if (rows.isEmpty()) return {};
    const Row& r = rows.first();
    const QString start = korvid_date(cell(r, "start_date"));
    // An unreadable start date gives an empty start_date beside a start_mm of 1. That 1 is a
    // filler, and _import_zei_setting looks at start_date before it uses the month.
    return {{QStringLiteral("start_date"), start},
            {QStringLiteral("end_date"), korvid_date(cell(r, "end_date"))},
            {QStringLiteral("kessanki"), number_or_zero(cell(r, "kessanki"))},
            {QStringLiteral("start_mm"), start.isEmpty() ? 1 : start.mid(5, 2).toInt()}};
}

// Derives the name from the path of the accounting data file: "C:\data\Sample(2023).KD23" gives
// "Sample".
QString KorvidMdbReader::read_company_name() const {
    const Rows rows = _read_table(QStringLiteral("mst_config"));
    if (rows.isEmpty()) return {};
    QString n = tcell(rows.first(), "y_data_filename");
    if (n.isEmpty()) return {};
    n.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Without a separator lastIndexOf gives -1, so the cut starts at 0 and keeps the whole name.
    n = n.mid(n.lastIndexOf(QLatin1Char('/')) + 1);
    static const QRegularExpression ext = orvane::text::compiled(QStringLiteral("\\.(KD\\w*|mdb|accdb)$"), QRegularExpression::CaseInsensitiveOption |
                                                                                     QRegularExpression::UseUnicodePropertiesOption);
    n.remove(ext);
    static const QRegularExpression parens = orvane::text::compiled(QStringLiteral("\\([^()]*?\\)"));
    n.remove(parens);
    return n.trimmed();
}

// Joins each named sheet with its detail rows by pid. Bank details come first, then general ones;
// a sheet with neither is still returned, with the defaults and an empty col_map.
QList<QVariantMap> KorvidMdbReader::read_excel_patterns() const {
    const Rows sheets = _read_table(QStringLiteral("mst_pat_sheet"));
    const Rows banks = _read_table(QStringLiteral("mst_pat_bank_detail"));
    const Rows generals = _read_table(QStringLiteral("mst_pat_general_detail"));
    QHash<QString, Row> bank_of;
    for (const Row& b : banks) {
        const QString pid = tcell(b, "mst_pat_sheet_pid");
        // The first bank row of a sheet wins, while general rows are all collected because the
        // choice among them comes later.
        if (!pid.isEmpty() && !bank_of.contains(pid)) bank_of.insert(pid, b);
    }
    QHash<QString, QList<Row>> general_of;
    for (const Row& g : generals) general_of[tcell(g, "mst_pat_sheet_pid")].append(g);
    // Blank, unreadable, zero and negative values all give 1, so at least one header row is
    // assumed.
    auto header_rows = [](const QString& s) { return qMax(1, whole(s).value_or(1)); };
    QList<QVariantMap> out;
    for (const Row& s : sheets) {
        const QString name = tcell(s, "RegistName");
        if (name.isEmpty()) continue;
        const QString pid = tcell(s, "pid");
        QVariantMap rec{{QStringLiteral("name"), name}, {QStringLiteral("shiwake_type"), QStringLiteral("single")},
                        {QStringLiteral("header_rows"), 1}, {QStringLiteral("amount_col"), -1}};
        QMap<int, QString> cols;
        auto put = [&](const QString& raw, const char* role) {
            const int c = column_or_none(raw);
            // Each column holds one role, so when two settings name the same column the later call
            // of put wins. The order of the calls below therefore matters.
            if (c >= 0) cols[c] = QString::fromLatin1(role);
        };
        if (bank_of.contains(pid)) {
            const Row& b = bank_of[pid];
            const int date_col = column_or_none(cell(b, "MeisaiDateCol"));
            put(cell(b, "MeisaiDateCol"), "date");
            // The booking date only stands in when there is no transaction date.
            if (date_col < 0) put(cell(b, "KanjobiCol"), "date");
            put(cell(b, "MeisaiNyukinCol"), "nyukin");
            put(cell(b, "MeisaiSyukinCol"), "syukin");
            put(cell(b, "Info1Col"), "tekiyo");
            put(cell(b, "Info2Col"), "tekiyo2");
            put(cell(b, "Info3Col"), "tekiyo3");
            rec[QStringLiteral("header_rows")] = header_rows(cell(b, "MultiMeisaiStartIndex"));
            // The row's one account serves both directions: debit for nyukin lines and credit for
            // syukin lines.
            for (const char* k : {"nyukin_kari_kanjo", "syukin_kasi_kanjo"}) rec[QString::fromLatin1(k)] = tcell(b, "ShiKanjoName");
            for (const char* k : {"nyukin_kari_hojo", "syukin_kasi_hojo"}) rec[QString::fromLatin1(k)] = tcell(b, "ShiHojoName");
        } else if (general_of.contains(pid)) {
            QList<Row> group = general_of[pid];
            // Brings rows of detail_type 1 to the front and keeps the order otherwise, so looking
            // at the first row tells whether there is one at all.
            std::stable_sort(group.begin(), group.end(), [](const Row& a, const Row& b) {
                return (cell(a, "detail_type").trimmed() == QLatin1String("1")) > (cell(b, "detail_type").trimmed() == QLatin1String("1"));
            });
            if (cell(group.first(), "detail_type").trimmed() == QLatin1String("1")) {
                const Row& g = group.first();
                // The credit account is fixed for the sheet, while the debit accounts come from
                // columns of each line; the amount column is kept in amount_col and not in
                // col_map.
                rec[QStringLiteral("shiwake_type")] = QStringLiteral("aggregate_compound");
                rec[QStringLiteral("credit_kanjo")] = tcell(g, "KsKanjoName");
                rec[QStringLiteral("credit_hojo")] = tcell(g, "KsHojoName");
                rec[QStringLiteral("amount_col")] = column_or_none(cell(g, "KrKingakuCol"));
                rec[QStringLiteral("header_rows")] = header_rows(cell(g, "MeiStartIdx"));
                put(cell(g, "KrE1Col"), "tekiyo");
                put(cell(g, "KrE2Col"), "tekiyo2");
                put(cell(g, "KrKanjoCol"), "kari_kanjo");
                put(cell(g, "KrHojoCol"), "kari_hojo");
            } else {
                // Without a row of type 1 the one with the highest pid counts. The null test lets
                // the first row in whatever its pid, so best is set after the loop.
                const Row* best = nullptr;
                int best_pid = 0;
                for (const Row& g : group) {
                    const auto p = whole(cell(g, "pid"));
                    // The rows cannot be ranked without a number, so the read of all patterns
                    // stops here with the offending text.
                    if (!p) throw std::runtime_error(QStringLiteral("Excelパターンの行番号が数値ではありません: %1").arg(cell(g, "pid")).toStdString());
                    if (!best || *p > best_pid) {
                        best = &g;
                        best_pid = *p;
                    }
                }
                rec[QStringLiteral("header_rows")] = header_rows(cell(*best, "MeiStartIdx"));
                put(cell(*best, "KrE1Col"), "tekiyo");
                put(cell(*best, "KrKingakuCol"), "nyukin");
                rec[QStringLiteral("nyukin_kari_kanjo")] = tcell(*best, "KsKanjoName");
                rec[QStringLiteral("nyukin_kari_hojo")] = tcell(*best, "KsHojoName");
            }
        }
        QVariantMap cm;
        // QVariantMap needs text keys, so column 3 is stored as "3"; _import_excel_patterns turns
        // it back into a number.
        for (auto it = cols.cbegin(); it != cols.cend(); ++it) cm.insert(QString::number(it.key()), it.value());
        rec[QStringLiteral("col_map")] = cm;
        out.append(rec);
    }
    return out;
}

// ---- worker

void ReadWorker::run() {
    // The whole run stands inside the try, so an exception becomes an error signal instead of
    // leaving the thread. Each path ends with either finished or error.
    try {
        std::unique_ptr<KorvidMdbReader> r = make_reader ? make_reader(mdb_path) : std::make_unique<KorvidMdbReader>(mdb_path);
        // Only a missing reader is NO_BACKEND; a file that cannot be listed
        // says why, and an Access file of another kind is no work database.
        if (!r->has_backend()) {
            // NO_BACKEND and NOT_WORK_DB are codes for the receiver to tell apart; the other
            // errors carry readable text.
            emit error(QStringLiteral("NO_BACKEND"));
            return;
        }
        if (!is_work_database(r->list_tables())) {
            emit error(QStringLiteral("NOT_WORK_DB"));
            return;
        }
        QVariantMap out;
        auto list = [](const QList<QVariantMap>& l) {
            QVariantList v;
            for (const auto& m : l) v.append(m);
            return v;
        };
        // The map is emitted after all reads are done, so one table that throws means no result at
        // all and not a partial one.
        out[QStringLiteral("kamoku")] = list(r->read_kamoku());
        out[QStringLiteral("hojo")] = list(r->read_hojo_kamoku());
        out[QStringLiteral("rules_t")] = list(r->read_target_rules());
        out[QStringLiteral("rules_c")] = list(r->read_conv_patterns());
        out[QStringLiteral("patterns")] = list(r->read_excel_patterns());
        out[QStringLiteral("zei_setting")] = r->read_zei_setting();
        out[QStringLiteral("fiscal")] = r->read_fiscal_period();
        emit finished(out);
    } catch (const std::exception& e) {
        emit error(QString::fromUtf8(e.what()));
    } catch (...) {
        emit error(QStringLiteral("不明なエラー"));
    }
}

void MdbtoolsDownloadThread::run() {
    try {
        const bool ok = KorvidMdbReader::download_mdbtools_win([this](const QString& t) { emit progress(t); }, url, sha256, folder);
        // An ordinary failure arrives as finished(false), its reason already sent through
        // progress; error is kept for exceptions.
        emit finished(ok);
    } catch (const std::exception& e) {
        emit error(QString::fromUtf8(e.what()));
    }
}

// ---- writers

void _ensure_tables(const QString& db_path) {
    orvane::sql::Database con = orvane::sql::Database::open(db_path);
    // The UNIQUE name is what makes INSERT OR IGNORE pass over accounts that exist. A table that
    // is already there is left as it is, columns included.
    con.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS mst_kamoku(id INTEGER PRIMARY KEY AUTOINCREMENT, kanjo_name TEXT NOT NULL UNIQUE, "
                            "taishaku_kubun TEXT DEFAULT '', kaisou_level INTEGER DEFAULT 1, parent_id INTEGER DEFAULT 0, "
                            "display_order INTEGER DEFAULT 0, is_valid INTEGER DEFAULT 1)"));
    // Unique per account, so the same sub-account name may stand under different accounts.
    con.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS mst_hojo_kamoku(id INTEGER PRIMARY KEY AUTOINCREMENT, kanjo_id INTEGER NOT NULL, "
                            "hojo_name TEXT NOT NULL, display_order INTEGER DEFAULT 0, is_valid INTEGER DEFAULT 1, "
                            "UNIQUE(kanjo_id, hojo_name))"));
}

namespace {
// Checks that the key is present, not that it has text: an empty value passes.
QString need(const QVariantMap& m, const char* key) {
    const QString k = QString::fromLatin1(key);
    if (!m.contains(k)) throw std::runtime_error(QStringLiteral("レコードに %1 がありません").arg(k).toStdString());
    return m.value(k).toString();
}
}  // namespace

// Returns the number of accounts added. A name that is already stored keeps its class, level and
// order, so importing twice changes nothing.
int _import_kamoku(const QString& db_path, const QList<QVariantMap>& items) {
    orvane::sql::Database con = orvane::sql::Database::open(db_path);
    orvane::sql::Transaction tx(con, true);
    int n = 0;
    for (const QVariantMap& it : items) {
        // Called outside the try, so a record without a name ends the import before the commit,
        // whereas an SQL error skips just its own row.
        const QString name = need(it, "kanjo_name");
        try {
            n += con.execute(QStringLiteral("INSERT OR IGNORE INTO mst_kamoku(kanjo_name, taishaku_kubun, kaisou_level, display_order, is_valid) "
                                            "VALUES(?, ?, ?, ?, 1)"),
                             {name, it.value(QStringLiteral("taishaku_kubun")).toString(), it.value(QStringLiteral("kaisou_level"), 4).toInt(),
                              it.value(QStringLiteral("display_order"), 0).toInt()});
        } catch (const orvane::sql::Error&) {
        }
    }
    tx.commit();
    return n;
}

int _import_hojo(const QString& db_path, const QList<QVariantMap>& items) {
    orvane::sql::Database con = orvane::sql::Database::open(db_path);
    orvane::sql::Transaction tx(con, true);
    QHash<QString, qint64> ids;
    // Loaded once at the start, so accounts must have been imported before this call; a
    // sub-account whose account is not found is skipped without an error.
    for (const auto& r : con.query(QStringLiteral("SELECT id, kanjo_name FROM mst_kamoku ORDER BY id")))
        ids.insert(r.value(QStringLiteral("kanjo_name")).toString(), r.value(QStringLiteral("id")).toLongLong());
    int n = 0;
    for (const QVariantMap& it : items) {
        const QString hojo = need(it, "hojo_name");
        const auto k = ids.constFind(it.value(QStringLiteral("kanjo_name")).toString());
        if (k == ids.constEnd()) continue;
        try {
            n += con.execute(QStringLiteral("INSERT OR IGNORE INTO mst_hojo_kamoku(kanjo_id, hojo_name, display_order, is_valid) VALUES(?, ?, ?, 1)"),
                             {*k, hojo, it.value(QStringLiteral("display_order"), 0).toInt()});
        } catch (const orvane::sql::Error&) {
        }
    }
    tx.commit();
    return n;
}

// Loads the settings, changes the imported fields and saves them back, so the remaining fields
// keep their values. Empty tax or bookkeeping names do not overwrite what is stored.
void _import_zei_setting(const QString& db_path, const QVariantMap& zei, const QVariantMap& fiscal) {
    ClientSettingsRepository repo(db_path);
    ClientSettings cs = repo.load();
    const QString zs = zei.value(QStringLiteral("zei_shinkoku")).toString();
    const QString kh = zei.value(QStringLiteral("keiri_hoshiki")).toString();
    if (!zs.isEmpty()) cs.zei_shinkoku = zs;
    if (!kh.isEmpty()) cs.keiri_hoshiki = kh;
    // Taken even when empty, unlike the two above: a kind of business left from an earlier method
    // must not survive a change to one that has none.
    cs.gyoshu_kubun = zei.value(QStringLiteral("gyoshu_kubun")).toString();
    const QString start = fiscal.value(QStringLiteral("start_date")).toString();
    // An unknown start date leaves the stored first month alone.
    if (!fiscal.isEmpty() && !start.isEmpty() && fiscal.value(QStringLiteral("start_mm")).toInt() != 0)
        cs.kaikei_start_mm = fiscal.value(QStringLiteral("start_mm")).toInt();
    repo.save(cs);
    if (fiscal.isEmpty()) return;
    orvane::sql::Database con = orvane::sql::Database::open(db_path);
    orvane::sql::Transaction tx(con, true);
    auto put = [&](const char* k, const QString& v) {
        // Empty text is not written, so a date that could not be read leaves the stored one in
        // place.
        if (!v.isEmpty())
            con.execute(QStringLiteral("INSERT OR REPLACE INTO client_settings(key, value) VALUES(?, ?)"), {QString::fromLatin1(k), v});
    };
    put("kaikei_start", start);
    put("kaikei_end", fiscal.value(QStringLiteral("end_date")).toString());
    put("kessanki", QString::number(fiscal.value(QStringLiteral("kessanki")).toInt()));
    tx.commit();
}

// Returns the number of patterns saved; one whose save throws is skipped. A record without a name
// throws out of the function.
int _import_excel_patterns(const QString& db_path, const QList<QVariantMap>& items) {
    PatternRepository repo(db_path);
    QHash<QString, qint64> by_name;
    {
        // The connection lives in this block alone and is gone before the repository starts to
        // save.
        orvane::sql::Database con = orvane::sql::Database::open(db_path);
        for (const auto& r : con.query(QStringLiteral("SELECT id, name FROM pat_sheet ORDER BY id")))
            by_name.insert(r.value(QStringLiteral("name")).toString(), r.value(QStringLiteral("id")).toLongLong());
    }
    int n = 0;
    for (const QVariantMap& it : items) {
        ImportPattern p;
        p.name = need(it, "name");
        // A name already stored brings its id along, so the pattern is saved under that id; 0
        // stands for a name not found.
        p.id = by_name.value(p.name, 0);
        const QString st = it.value(QStringLiteral("shiwake_type")).toString();
        p.shiwake_type = st.isEmpty() ? QStringLiteral("single") : st;
        auto txt = [&](const char* k) { return it.value(QString::fromLatin1(k)).toString(); };
        p.nyukin_kari_kanjo = txt("nyukin_kari_kanjo");
        p.nyukin_kari_hojo = txt("nyukin_kari_hojo");
        p.syukin_kasi_kanjo = txt("syukin_kasi_kanjo");
        p.syukin_kasi_hojo = txt("syukin_kasi_hojo");
        p.credit_kanjo = txt("credit_kanjo");
        p.credit_hojo = txt("credit_hojo");
        // The type follows from the accounts: a filled nyukin or syukin account makes it "bank".
        // The compound form has its account in credit_kanjo and so becomes "general".
        p.pat_type = p.nyukin_kari_kanjo.isEmpty() && p.syukin_kasi_kanjo.isEmpty() ? QStringLiteral("general") : QStringLiteral("bank");
        p.header_rows = it.value(QStringLiteral("header_rows"), 1).toInt();
        p.amount_col = it.value(QStringLiteral("amount_col"), -1).toInt();
        const QVariantMap cm = it.value(QStringLiteral("col_map")).toMap();
        for (auto c = cm.cbegin(); c != cm.cend(); ++c) p.col_map[c.key().toInt()] = c.value().toString();
        try {
            repo.save(p);
            ++n;
        } catch (...) {
        }
    }
    return n;
}

}  // namespace tabrel
