#pragma once
// Korvid work databases: the reader's backend choice, the mdbtools download
// for Windows, the description cleaning and store key shared with the Yayoi
// data-file importer, and the description-rule writer.
#include "orvane/platform/jet.h"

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

    orvane::jet::Rows _read_table(const QString& table) const;
    QStringList list_tables() const;
    bool check_readable() const;
    bool has_backend() const { return backend_ != nullptr; }

    const QString mdb_path;

private:
    std::unique_ptr<orvane::jet::Backend> backend_;
};

// The program's mdbtools_win folder.
QString mdbtools_win_dir();

}  // namespace tabrel
