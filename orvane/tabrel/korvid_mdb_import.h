#pragma once
// Korvid work databases: the reader's backend choice, the mdbtools download
// for Windows, the description cleaning and store key shared with the Yayoi
// data-file importer, and the description-rule writer.
#include "orvane/platform/jet.h"

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

namespace tabrel {

// The keyword part of a description: yen amounts and free-standing numbers of
// four or more digits removed, white space collapsed, at most 20 characters.
QString _clean_mdb_tekiyo(const QString& text);
// The text before the first blank or opening bracket, at most 20 characters.
QString _store_key(const QString& cleaned);

// Stores rule records (keyword, kari_kanjo, kari_hojo, kasi_kanjo, kasi_hojo,
// zei_kubun) as description rules of the pattern (0: common to every
// pattern); returns how many were saved. A rule that cannot be saved is
// passed over.
int _import_tekiyo_rules(const QString& db_path, const QList<QVariantMap>& items, qint64 pat_sheet_id = 0);

class KorvidMdbReader {
public:
    // Never fails: without a usable backend every read is empty.
    explicit KorvidMdbReader(const QString& mdb_path);
    // A reader over a given backend (nullptr: none).
    KorvidMdbReader(const QString& mdb_path, std::unique_ptr<orvane::jet::Backend> backend);

    static bool is_available();
    static QString not_found_message();
    // Fetches the configured Windows build of the mdbtools programs into
    // `folder` (by default the program's mdbtools_win), checking its SHA-256
    // digest; true when mdb-export.exe is there afterwards.
    static bool download_mdbtools_win(const std::function<void(const QString&)>& progress = {},
                                      const QString& url = {}, const QString& sha256 = {}, const QString& folder = {});

    // Both throw jet::ReadError when the file or the table cannot be read;
    // without a backend they are empty.
    orvane::jet::Rows _read_table(const QString& table) const;
    QStringList list_tables() const;
    // A backend, and a table list that is not empty; false on any failure.
    bool check_readable() const;
    bool has_backend() const { return backend_ != nullptr; }

    // Records as plain maps with the fixed keys the writers take. A table
    // that cannot be read throws jet::ReadError.
    QList<QVariantMap> read_kamoku() const;
    QList<QVariantMap> read_hojo_kamoku() const;  // throws on a display order that is no number
    QList<QVariantMap> read_target_rules() const;
    QList<QVariantMap> read_conv_patterns() const;
    QVariantMap read_zei_setting() const;
    QVariantMap read_fiscal_period() const;
    QString read_company_name() const;
    QList<QVariantMap> read_excel_patterns() const;  // throws on a general-layout pid that is no number

    const QString mdb_path;

private:
    std::unique_ptr<orvane::jet::Backend> backend_;
};

// The program's mdbtools_win folder.
QString mdbtools_win_dir();

// True when the tables are those of a Korvid work database (at least one of
// its own tables), not of another Access file.
bool is_work_database(const QStringList& tables);
// What the user is told about a file that is no work database (title
// NOT_WORK_DB_TITLE); `reason`, when given, is the reader's own words.
inline constexpr const char* NOT_WORK_DB_TITLE = "KORVIDデータではありません";
QString not_work_database_text(const QString& mdb_path, const QString& reason = {});

// The truth of a Yes/No cell from any backend.
bool _is_true(const QString& value);

// Reads a work database off the GUI thread: finished(read result) with the
// keys kamoku, hojo, rules_t, rules_c, patterns, zei_setting, fiscal; or
// error("NO_BACKEND") (no reader), error("NOT_WORK_DB") (an Access file of
// another kind) or error(text).
class ReadWorker : public QObject {
    Q_OBJECT
public:
    explicit ReadWorker(const QString& mdb_path) : mdb_path(mdb_path) {}
    const QString mdb_path;
    // Test seam: builds the reader (default: KorvidMdbReader on the path).
    std::function<std::unique_ptr<KorvidMdbReader>(const QString&)> make_reader;

public slots:
    void run();

signals:
    void finished(const QVariantMap& result);
    void error(const QString& text);
};

// Writers into the client database; each opens its own connection and commits.
void _ensure_tables(const QString& db_path);
int _import_kamoku(const QString& db_path, const QList<QVariantMap>& items);
int _import_hojo(const QString& db_path, const QList<QVariantMap>& items);
void _import_zei_setting(const QString& db_path, const QVariantMap& zei_setting, const QVariantMap& fiscal = {});
int _import_excel_patterns(const QString& db_path, const QList<QVariantMap>& items);

// Runs download_mdbtools_win on its own thread; no QObject parent (the
// dialog may close first).
class MdbtoolsDownloadThread : public QObject {
    Q_OBJECT
public:
    QString url, sha256, folder;
public slots:
    void run();
signals:
    void progress(const QString& text);
    void finished(bool ok);
    void error(const QString& text);
};

}  // namespace tabrel
