#pragma once
// The package writer for tests whose file also includes the journal parser:
// the two modules name the same file constants, so they live in separate files.
#include <QString>

namespace tabrel::test {

// Writes every line of the client database through the package Yayoi writer
// to filepath; returns the number of file lines written.
// bumon_name: the department chosen for the export; keiri_type and hasu_type
// the accounting method and rounding (empty: the writer's defaults).
int write_with_package_writer(const QString& db_path, const QString& filepath, const QString& bumon_name = {},
                              const QString& keiri_type = {}, const QString& hasu_type = {});

}  // namespace tabrel::test
