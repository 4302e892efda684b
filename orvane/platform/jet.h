#pragma once
// Whole tables of Access/Jet database files (Yayoi data files and backups,
// Korvid work databases). Two ways in: the mdbtools programs run as child
// processes, and libmdb reading the file directly.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>
#include <stdexcept>
#include <vector>

namespace orvane::jet {

// One table row: column name → text; NULL is the empty text.
using Row = QMap<QString, QString>;
using Rows = QList<Row>;

// A backend that cannot be built. `component_missing` tells "the programs or
// drivers are not installed" from any other failure.
class BackendError : public std::runtime_error {
public:
    BackendError(const QString& text, bool component_missing)
        : std::runtime_error(text.toStdString()), text_(text), missing_(component_missing) {}
    QString text() const { return text_; }
    bool component_missing() const { return missing_; }

private:
    QString text_;
    bool missing_;
};

// Reads whole tables of one file. Reads never fail: any failure gives an
// empty list.
class Backend {
public:
    virtual ~Backend() = default;
    virtual Rows read_table(const QString& table) = 0;
    virtual QStringList list_tables() = 0;
};

// The full path (or bare name found on PATH) of an mdbtools program; throws
// BackendError (component missing) with the install advice.
QString find_cmd(const QString& name);
// The same search without throwing; empty when absent.
QString find_cmd_or_empty(const QString& name);

// mdb-export / mdb-tables as child processes with time-outs.
class MdbtoolsBackend : public Backend {
public:
    explicit MdbtoolsBackend(const QString& path);  // throws BackendError
    Rows read_table(const QString& table) override;
    QStringList list_tables() override;

    // Test seams.
    static int export_timeout_ms;
    static int tables_timeout_ms;

private:
    QString path_;
    QString export_cmd_;
    QString tables_cmd_;
};

// Output of mdb-export as rows: UTF-8, then cp932, then Latin-1; the first
// decoding that parses to at least one row wins.
Rows decode_export_output(const QByteArray& bytes);
// CSV text whose first record names the columns; short records get empty texts.
Rows rows_from_csv(const QString& text);

// A file read directly through libmdb. Values come as libmdb formats them,
// except that a floating value with a whole value reads as its integer text.
class JetFile {
public:
    // Throws std::runtime_error when the file cannot be opened as Access/Jet.
    explicit JetFile(const QString& path);
    ~JetFile();
    JetFile(const JetFile&) = delete;
    JetFile& operator=(const JetFile&) = delete;

    QStringList table_names() const;  // user tables, catalog order
    // Column names and rows of values by position; throws when the table
    // is missing.
    std::pair<QStringList, std::vector<QStringList>> read_columns(const QString& table) const;
    Rows read_table(const QString& table) const;  // never throws

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace orvane::jet
