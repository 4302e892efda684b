#pragma once
// The data root and the client folders under it.
#include <QString>
#include <QStringList>

namespace orvane {

inline constexpr const char* APP_DIR_NAME = "ridezare";
inline constexpr const char* CUSTOMERS_DIR_NAME = "顧客先データ";

QString local_base_dir();
QString base_dir();
QString customers_dir();
QString safe_client_name(const QString& name);
QString customer_dir(const QString& client_name, bool create = true);
QString default_db_path(const QString& client_name, const QString& fiscal_year = {});

// The longest client name, in characters: its folder and file names, with
// the year, ".db" and the files made beside the database ("-journal",
// ".lock", the image folders), stay within 255 bytes per name.
inline constexpr int MAX_CLIENT_NAME_CHARS = 50;
// 「顧客名が長すぎます（50文字まで）」 for a longer name; empty otherwise.
QString client_name_length_problem(const QString& name);
// A message when one of db_files belongs to a client of another name that
// would get the same folder and file names as `name` (the two names made one
// by safe_client_name, as "/" and "*"); empty otherwise. Files that cannot be
// read are passed over.
QString client_name_clash(const QString& name, const QStringList& db_files);
// Both checks for a new client of the main window, against the client
// folder the name would get; empty when the name can be used.
QString new_client_name_problem(const QString& name);

}  // namespace orvane
