/*
 * Works out where client data lives on disk and whether a client name can be used there. Paths
 * build on one another: the root, the shared customers folder, one client's folder, then the
 * database file. Names pass through safe_client_name on the way, which can turn two different
 * names into one. The name checks therefore compare the name stored inside existing databases, and
 * answer with a message or an empty string, while a folder that cannot be made throws.
 */
#include "orvane/core/data_paths.h"
#include "orvane/platform/text_util.h"

#include "orvane/core/settings.h"
#include "orvane/platform/json_util.h"
#include "orvane/platform/sqlite_db.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <stdexcept>

namespace orvane {

QString local_base_dir() {
#ifdef Q_OS_WIN
    return QStringLiteral("C:/") + APP_DIR_NAME;
#else
    return QDir::homePath() + "/" + APP_DIR_NAME;
#endif
}

QString base_dir() {
    // Only data_root is read here, straight from the file; secrets are never touched.
    QFile f(settings_path());
    // An unopenable file, broken JSON or a blank data_root all end at local_base_dir(). The file
    // is read on each call, so a changed root applies to the next path built.
    if (f.open(QIODevice::ReadOnly)) {
        try {
            json::ordered j = json::parse(f.readAll());
            const QString root = json::get_string(j, "data_root").trimmed();
            if (!root.isEmpty()) return root;
        } catch (...) {
        }
    }
    return local_base_dir();
}

QString customers_dir() {
    const QString d = base_dir() + "/" + CUSTOMERS_DIR_NAME;
    if (!QDir().mkpath(d))
        throw std::runtime_error(QStringLiteral("フォルダを作成できません: %1").arg(d).toStdString());
    return d;
}

// Never returns an empty name. Example: " A/B*. " is trimmed to "A/B*.", becomes "A_B_." and ends
// as "A_B_".
QString safe_client_name(const QString& name) {
    QString s = name.trimmed();
    static const QString bad = QStringLiteral("\\/:*?\"<>|");
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (bad.contains(s[i]) || s[i].unicode() < 0x20 || s[i].unicode() == 0x7F) s[i] = '_';
    }
    // Windows drops trailing dots and blanks, so two names would share a folder.
    while (!s.isEmpty() && (s.endsWith('.') || s.endsWith(' ') || s.endsWith(QChar(0x3000)))) s.chop(1);
    // Names of dots alone end here too, so ".." cannot point at the parent folder.
    if (s.isEmpty()) return QStringLiteral("顧客");
    // Tested after the chopping, since "CON." has become "CON" by now. "con.txt" matches as well
    // and gets the underscore; "CONSOLE" does not.
    static const QRegularExpression device = text::compiled(
        QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\..*)?$"), QRegularExpression::CaseInsensitiveOption);
    if (device.match(s).hasMatch()) s.prepend('_');
    return s;
}

QString customer_dir(const QString& client_name, bool create) {
    // Both branches give the same path; without create nothing is made on disk.
    const QString parent = create ? customers_dir() : base_dir() + "/" + CUSTOMERS_DIR_NAME;
    const QString d = parent + "/" + safe_client_name(client_name);
    if (create && !QDir().mkpath(d))
        throw std::runtime_error(QStringLiteral("フォルダを作成できません: %1").arg(d).toStdString());
    return d;
}

QString default_db_path(const QString& client_name, const QString& fiscal_year) {
    // Creates the client folder as a side effect, so the returned path can be opened for writing
    // at once.
    const QString dir = customer_dir(client_name, true);
    const QString safe = safe_client_name(client_name);
    QString fy = fiscal_year;
    // Client "A/B" with year "R 6" gives "A_B/A_B_R6.db".
    fy.remove(QRegularExpression(QStringLiteral("\\s")));
    const QString file = fy.isEmpty() ? safe + ".db" : safe + "_" + fy + ".db";
    return dir + "/" + file;
}

QString client_name_length_problem(const QString& name) {
    // Counts code points, so a kanji stored as a surrogate pair counts once, not twice.
    if (name.trimmed().toUcs4().size() <= MAX_CLIENT_NAME_CHARS) return {};
    return QStringLiteral("顧客名が長すぎます（%1文字まで）").arg(MAX_CLIENT_NAME_CHARS);
}

namespace {

// The client name a database holds (the main program's key, else the package's).
QString stored_client_name(const QString& db_file) {
    try {
        sql::Database db = sql::Database::open(db_file, sql::OpenMode::ReadOnly, false);
        if (!db.has_table(QStringLiteral("client_settings"))) return {};
        for (const char* key : {"client_name", "jigyosho_name"}) {
            const QString v =
                db.scalar(QStringLiteral("SELECT value FROM client_settings WHERE key = ?"), {QString::fromLatin1(key)})
                    .toString()
                    .trimmed();
            if (!v.isEmpty()) return v;
        }
    } catch (...) {
    }
    return {};
}

}  // namespace

QString client_name_clash(const QString& name, const QStringList& db_files) {
    const QString wanted = name.trimmed();
    const QString safe = safe_client_name(wanted);
    for (const QString& f : db_files) {
        if (!QFileInfo(f).isFile()) continue;
        const QString other = stored_client_name(f);
        // An equal stored name is the same client, not a clash. "A/B" against a stored "A*B" is
        // one: both become "A_B".
        if (other.isEmpty() || other == wanted || safe_client_name(other) != safe) continue;
        return QStringLiteral("顧客名「%1」は既存の顧客「%2」と同じフォルダ名・ファイル名（%3）になります。別の顧客名にしてください。")
            .arg(wanted, other, safe);
    }
    return {};
}

QString new_client_name_problem(const QString& name) {
    if (QString why = client_name_length_problem(name); !why.isEmpty()) return why;
    // Looked up without creating, so a rejected name leaves no folder behind.
    const QDir folder(customer_dir(name, false));
    if (!folder.exists()) return {};
    QStringList files;
    for (const QString& f : folder.entryList({QStringLiteral("*.db")}, QDir::Files, QDir::Name)) files << folder.filePath(f);
    return client_name_clash(name, files);
}

}  // namespace orvane
