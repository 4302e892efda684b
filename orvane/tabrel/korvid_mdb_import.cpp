#include "orvane/tabrel/korvid_mdb_import.h"

#include "orvane/platform/text_util.h"
#include "orvane/tabrel/tekiyo_rule.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>
#include <zip.h>

namespace tabrel {

namespace jet = orvane::jet;

QString _clean_mdb_tekiyo(const QString& text) {
    if (text.isEmpty()) return {};
    static const QRegularExpression amount = orvane::text::re(QStringLiteral("[¥￥]\\s*[\\d,\\.]+"));
    static const QRegularExpression long_num = orvane::text::re(QStringLiteral("\\b\\d{4,}\\b"));
    static const QRegularExpression blanks = orvane::text::re(QStringLiteral("\\s+"));
    QString s = text;
    s.remove(amount);
    s.remove(long_num);
    s.replace(blanks, QStringLiteral(" "));
    return orvane::text::cut(s.trimmed(), 20);
}

QString _store_key(const QString& cleaned) {
    if (cleaned.isEmpty()) return {};
    static const QString opening = QStringLiteral("（(〔[【「");
    const QList<uint> cps = cleaned.toUcs4();
    QString head;
    for (uint cp : cps) {
        if (cp == 0x3000 || QChar::isSpace(char32_t(cp))) break;
        if (cp < 0x10000 && opening.contains(QChar(char16_t(cp)))) break;
        head += QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1);
    }
    return orvane::text::cut(head.trimmed(), 20);
}

int _import_tekiyo_rules(const QString& db_path, const QList<QVariantMap>& items, qint64 pat_sheet_id) {
    TekiyoRuleRepository repo(db_path);
    int saved = 0;
    for (const QVariantMap& it : items) {
        const QString kw = it.value(QStringLiteral("keyword")).toString();
        if (kw.isEmpty()) continue;
        TekiyoRule r;
        r.pat_sheet_id = pat_sheet_id;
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
        r.sort_order = saved;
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

bool KorvidMdbReader::is_available() { return !jet::find_cmd_or_empty(QStringLiteral("mdb-export")).isEmpty(); }

QString KorvidMdbReader::not_found_message() {
#ifdef Q_OS_WIN
    return QStringLiteral("KORVIDデータを読み込む手段が見つかりません。\n"
                          "次のいずれかを行ってください:\n"
                          "・セットアップを再実行する（mdbtools が配置されます）\n"
                          "・DAO データベースエンジン（COM オートメーション）を導入する\n"
                          "・Microsoft Access Database Engine を導入する");
#else
    return QStringLiteral("mdb-export が見つかりません。\n以下のコマンドでインストールしてください:\n\n  brew install mdbtools");
#endif
}

jet::Rows KorvidMdbReader::_read_table(const QString& table) const {
    if (!backend_) return {};
    try {
        return backend_->read_table(table);
    } catch (...) {
        return {};
    }
}

QStringList KorvidMdbReader::list_tables() const {
    if (!backend_) return {};
    try {
        return backend_->list_tables();
    } catch (...) {
        return {};
    }
}

bool KorvidMdbReader::check_readable() const { return backend_ && !list_tables().isEmpty(); }

QString mdbtools_win_dir() { return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tabrel/mdbtools_win")); }

// ---- download

namespace {

bool address_allowed(const QUrl& url) {
    if (url.scheme() == QLatin1String("https")) return true;
    // Plain http only to this machine (the tests' local server).
    if (url.scheme() == QLatin1String("http")) {
        const QString h = url.host();
        return h == QLatin1String("127.0.0.1") || h == QLatin1String("localhost") || h == QLatin1String("::1");
    }
    return false;
}

QByteArray fetch(const QUrl& url, QString* err) {
    QNetworkAccessManager nam;
    QNetworkRequest req(url);
    req.setRawHeader("User-Agent", "tabrel_tool_installer");
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    req.setTransferTimeout(60000);
    QNetworkReply* reply = nam.get(req);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    QByteArray body;
    if (reply->error() != QNetworkReply::NoError) {
        *err = reply->errorString();
    } else {
        body = reply->readAll();
    }
    reply->deleteLater();
    return body;
}

// The last path component after "/" and "\"; empty for names not to write.
QString member_file_name(const QString& name) {
    QString last = name;
    const int cut = int(qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))));
    if (cut >= 0) last = name.mid(cut + 1);
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String("..") || last.contains(QLatin1Char(':')))
        return {};
    const QString low = last.toLower();
    if (!low.endsWith(QLatin1String(".exe")) && !low.endsWith(QLatin1String(".dll"))) return {};
    return last;
}

}  // namespace

bool KorvidMdbReader::download_mdbtools_win(const std::function<void(const QString&)>& progress, const QString& url,
                                            const QString& sha256, const QString& folder) {
    auto say = [&](const QString& t) {
        if (progress) progress(t);
    };
    const QString dir_path = folder.isEmpty() ? mdbtools_win_dir() : folder;
    QDir().mkpath(dir_path);
    const QDir dir(dir_path);
    const QString archive = dir.filePath(QStringLiteral("_mdbtools_src.zip"));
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
    if (QString::fromLatin1(digest).compare(sha256.trimmed(), Qt::CaseInsensitive) != 0)
        return fail(QStringLiteral("SHA-256 が一致しません（ファイルは使用しません）"));
    {
        QSaveFile f(archive);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) return fail(f.errorString());
    }
    say(QStringLiteral("展開中..."));
    zip_error_t zerr;
    zip_error_init(&zerr);
    zip_source_t* src = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &zerr);
    zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &zerr) : nullptr;
    if (!za) {
        const QString why = QString::fromUtf8(zip_error_strerror(&zerr));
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
        if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size > (512ull << 20)) continue;
        zip_file_t* zf = zip_fopen_index(za, zip_uint64_t(i), 0);
        if (!zf) continue;
        QByteArray content(qsizetype(st.size), '\0');
        const zip_int64_t got = zip_fread(zf, content.data(), st.size);
        zip_fclose(zf);
        if (got != zip_int64_t(st.size)) continue;
        QSaveFile out(dir.filePath(fname));
        if (out.open(QIODevice::WriteOnly) && out.write(content) == content.size() && out.commit())
            say(QStringLiteral("  展開: %1").arg(fname));
    }
    zip_close(za);
    QFile::remove(archive);
    if (QFileInfo(dir.filePath(QStringLiteral("mdb-export.exe"))).isFile()) {
        say(QStringLiteral("mdbtools インストール完了"));
        return true;
    }
    say(QStringLiteral("エラー: mdb-export.exe が見つかりません"));
    return false;
}

}  // namespace tabrel
