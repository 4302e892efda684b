#pragma once
// Whole tables of Access/Jet database files (Yayoi data files and backups,
// Korvid work databases). Every read runs in a child process: the mdbtools
// programs, or our own libmdb reader (orvane_jet_reader beside the program).
// A damaged file can make libmdb loop, eat memory or crash; in a child that
// costs one read with a time-out and a memory limit, never the program.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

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

// A file or a table that could not be read: the reader failed, ran out of
// time or memory, crashed, or gave fewer rows than the table declares. The
// text is a whole Japanese sentence naming the table.
class ReadError : public std::runtime_error {
public:
    explicit ReadError(const QString& text) : std::runtime_error(text.toStdString()), text_(text) {}
    QString text() const { return text_; }

private:
    QString text_;
};

// Reads whole tables of one file. Both reads throw ReadError when the file or
// the table cannot be read; a table the file does not hold reads as empty.
class Backend {
public:
    virtual ~Backend() = default;
    virtual Rows read_table(const QString& table) = 0;
    virtual QStringList list_tables() = 0;
};

// The read, with every failure as an empty list (for callers to whom an
// unreadable table and an empty one are the same).
Rows read_or_empty(Backend& b, const QString& table);

// The full path (or bare name found on PATH) of an mdbtools program; throws
// BackendError (component missing) with the install advice.
QString find_cmd(const QString& name);
// The same search without throwing; empty when absent.
QString find_cmd_or_empty(const QString& name);

// What a reading child may take. Test seams; the time-outs are those of one
// table export and of one table list (or row count).
struct ReaderLimits {
    static int export_timeout_ms;
    static int tables_timeout_ms;
    static qint64 memory_bytes;   // address space of the child
    static qint64 output_bytes;   // standard output taken from one export
};

// A backend whose reads are child processes: an exporter printing the table
// as CSV, a lister printing the table names and a counter printing the rows
// the table's definition declares.
class ProcessBackend : public Backend, public ReaderLimits {
public:
    Rows read_table(const QString& table) override;
    QStringList list_tables() override;

protected:
    struct Programs {
        QString exporter;
        QStringList export_args;  // before the file and the table
        QString lister;
        QStringList list_args;    // before the file; one name per line
        QString counter;
        QStringList count_args;   // before the file and the table
        bool lenient_utf8 = false;  // UTF-8 with replacement instead of UTF-8 / cp932 / Latin-1
    };
    ProcessBackend(const QString& path, Programs programs) : path_(path), p_(std::move(programs)) {}
    // The names as this backend reports them, from the lines the lister printed.
    virtual QStringList names_from_lines(const QStringList& lines) const { return lines; }

private:
    const QStringList& lines();
    QString path_;
    Programs p_;
    std::optional<QStringList> lines_;
};

// mdb-export, mdb-tables and mdb-count. The table list splits names at white
// space, as mdb-tables prints them without -1.
class MdbtoolsBackend : public ProcessBackend {
public:
    enum class Form {
        Explicit,         // mdb-export -d , -q "; output UTF-8, else cp932, else Latin-1
        ProgramDefaults,  // mdb-export's defaults; UTF-8 with undecodable bytes replaced; whole names
    };
    explicit MdbtoolsBackend(const QString& path, Form form = Form::Explicit);  // throws BackendError

protected:
    QStringList names_from_lines(const QStringList& lines) const override;

private:
    Form form_;
};

// Our own libmdb reader run as a child; used where the programs are absent.
class LibmdbBackend : public ProcessBackend {
public:
    explicit LibmdbBackend(const QString& path);  // throws BackendError when the reader is missing
    // The reader program; empty: orvane_jet_reader beside this program.
    static QString program;
    static QString program_path();
};

// Output of mdb-export as rows: UTF-8, then cp932, then Latin-1; the first
// decoding that parses to at least one row wins.
Rows decode_export_output(const QByteArray& bytes);
// CSV text whose first record names the columns; short records get empty texts.
Rows rows_from_csv(const QString& text);

}  // namespace orvane::jet
