#pragma once
// Opening and bringing a client database up to date.
#include "orvane/core/export_unit.h"
#include "orvane/platform/background_job.h"
#include "orvane/platform/sqlite_db.h"

#include <QList>
#include <QString>

namespace orvane {

// The version of the client file layout this program writes (user_version).
// A file of a higher version comes from a newer program and is not opened.
inline constexpr int CLIENT_SCHEMA_VERSION = 1;

// Why path cannot be opened as a client database, in Japanese; empty when it
// can, and when it does not exist yet (opening creates it). Refused: what is
// not a regular file, a 0-byte file (a copy or sync that failed), a read-only
// file, a file that is not an SQLite database, a client file of a newer
// program, a damaged file (every page is read: a zeroed page is found here;
// the pages of the very file this program found whole before are not read
// again while nothing has written it since). Nothing is written. With a control, reading every page ends with
// TaskCancelled once it is cancelled.
QString client_file_problem(const QString& path, const TaskControl* control = nullptr);

// A connection with rows by column name and foreign keys on.
sql::Database connect(const QString& path);

// Refuses a file client_file_problem names (sql::Error with that text, the
// file untouched). Opens the file (created when missing), runs the main schema, the package's
// CREATE statements, the column migrations and the seeds, and returns the
// connection. Throws sql::Error when the main schema or a migration fails;
// nothing is left open then. Exports a kill left unfinished are then settled
// (settle_pending_exports, with other_holder when the opener found someone
// else holding the client's lock); those left to a writer that may still run
// are added to running when it is given.
sql::Database init_db(const QString& path, bool other_holder = false, QList<ExportWriter>* running = nullptr);

// init_db without the settling of exports, for an opening that settles them
// itself (open_client, which knows who else holds the client). checked: the
// caller has just had client_file_problem pass the file (open_client), so
// its pages are not read a second time.
sql::Database lay_client_schema(const QString& path, bool checked = false);

// The tables and columns init_db lays down (main schema, the package's CREATE
// statements, the column migrations) without its seeds, in one transaction.
// Throws sql::Error on failure.
void create_schema(sql::Database& con);

// The indexes of the package's tables, made where the table exists and the
// index does not (init_db and the package's own table set-up call it).
// A failing step is passed over: an export without them reads more, no less.
void add_package_indexes(sql::Database& con);

// True when the file is an SQLite database of another program: it holds
// tables, but none of receipt, mst_kamoku and conv_shiwake. A missing, empty
// or unreadable file is not (init_db reports what is wrong with it).
bool is_foreign_database(const QString& path);

}  // namespace orvane
