#pragma once
// Running one statement import (the worker, on its own thread) and storing its
// result (the saver; the store runs it on its own thread for the dialog).
#include "orvane/core/settings.h"
#include "orvane/tabrel/excel_importer.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <atomic>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace orvane {
class TaskControl;
}
namespace orvane::sql {
class Database;
}

namespace tabrel {

class StatementStream;
class DuplicateChecker;

// Lower-case hexadecimal SHA-256 of a file, read in blocks of 65,536 bytes.
// Throws orvane::ReadError when the file cannot be read.
QString file_sha256(const QString& path);

// The latest earlier import of the same file bytes, or under the same pattern
// of the same data rows as read (a statement downloaded twice differs only in
// its preamble) or of the same rows' values (the same statement as CSV and as
// a workbook). Nothing when there is none or no import table.
struct EarlierImport {
    QString loaded_at;
    qint64 total_rows = 0;
    qint64 ok_count = 0;
    qint64 unconv_count = 0;
    qint64 dup_count = 0;  // rows found stored before, not stored again
};
std::optional<EarlierImport> find_earlier_import(const QString& db_path, const QString& file_sha,
                                                 const QString& data_sha, qint64 pat_id,
                                                 const QString& value_sha = {});
// The same on an open connection, among the imports whose id is above
// `after` (those stored since a check that saw the imports up to it).
std::optional<EarlierImport> find_earlier_import(orvane::sql::Database& db, const QString& file_sha,
                                                 const QString& data_sha, qint64 pat_id, const QString& value_sha,
                                                 qint64 after);
// The largest import id ever given on the connection's client (deleted ones
// too); 0 without any.
qint64 last_import_id(orvane::sql::Database& db);

// What an import reads of the client (rules, earlier imports, duplicate
// keys) it never goes without: while another writer holds the client file
// it waits, saying so with WAITING_FOR_CLIENT_TEXT, at most this long, and
// then stops with ClientHeld.
inline constexpr int CLIENT_WAIT_SECONDS = 60;
inline constexpr const char* WAITING_FOR_CLIENT_TEXT = "他のPCが顧客ファイルに書き込み中です… 待っています";

// The run stopped because the client file stayed held past the wait.
class ClientHeld : public std::runtime_error {
public:
    ClientHeld();
    QString message() const;
};

// The time such a wait goes by (monotonic); tests give their own.
class ClientWaitClock {
public:
    virtual ~ClientWaitClock() = default;
    virtual qint64 elapsed_ms() const;
    virtual void pause(int ms) const;
};
// Installs a clock (not owned); nullptr restores the system's.
void set_client_wait_clock(const ClientWaitClock* clock);

// The store found, in its own transaction, that another import stored this
// file (`file`) or lines of it (`lines` of the lines to store) since the
// checks the result was made with: nothing was written.
struct ImportOvertaken {
    std::optional<EarlierImport> file;
    qint64 lines = 0;
};

// The repeat check of a file before its import, off the window's thread: the
// file's digests (a pass over the whole file), then the earlier import they
// find. Create it without a parent, move it to its own QThread and connect
// the thread's start to run(); it emits finished or stopped exactly once. A
// file it cannot read finishes with the digest of its bytes where it can be
// made, and finds nothing otherwise: the import then says what is wrong.
class RepeatCheck : public QObject {
    Q_OBJECT
public:
    // The data rows begin after the header, found by `header_texts` as the import finds it.
    RepeatCheck(const QString& file_path, int header_rows, const QString& db_path, qint64 pat_id,
                const QStringList& header_texts = {});
    // From any thread: the check ends at its next block with stopped().
    void request_stop();

public slots:
    void run();

signals:
    void progress(int current, int total, const QString& message);
    // `found` tells whether `earlier` holds an import.
    // `checked_through`: the largest import id the check saw.
    void finished(const tabrel::StatementDigests& digests, bool found, const tabrel::EarlierImport& earlier,
                  qint64 checked_through);
    void stopped();
    // The client could not be read (ClientHeld): the check did not find out.
    void failed(const QString& message);

private:
    bool _bytes_alone_can_match();

    QString file_path_;
    int header_rows_;
    QStringList header_texts_;
    QString db_path_;
    qint64 pat_id_;
    std::atomic<bool> stop_{false};
};

// One import run. Create it without a parent, move it to its own QThread and
// connect the thread's start to run(); it emits finished, error or stopped
// exactly once. The file is read, converted and kept in blocks (the lines in a
// LineList), so that a long statement is never held whole; nothing is stored.
class ImportWorker : public QObject {
    Q_OBJECT
public:
    // The pattern map and the settings are copied: the run owns its copies and
    // adds its keys to the pattern's. Of the settings the run reads hasu_type,
    // the client's rounding of compound entries' ratio parts.
    ImportWorker(const QString& file_path, const PatternMap& pattern, const QString& db_path,
                 qint64 pat_id = 0, const orvane::SettingsMap& settings = {});
    ~ImportWorker() override;

    // The run stores its result too, for a road with nothing to review: the
    // file is read and converted on a thread of its own while the lines
    // already converted are stored on the run's thread, and the record once
    // the run has ended, all in one transaction (a stop or a failure stores
    // nothing). Progress is reported from the converting thread. Duplicates of earlier
    // imports are left out, as the dialog's default answer leaves them; a
    // run that has earlier imports of its pattern to compare with converts
    // first and stores after. Such a run emits stored instead of finished.
    void store_as_converted() { store_ = true; }

    // The digests of the file as found before the run (the repeat check):
    // when the file's bytes are still those, the run does not make them again.
    void set_digests(const StatementDigests& digests) { known_ = digests; }
    // The largest import id the repeat check saw: the store looks for the
    // same file among the imports stored since.
    void set_repeat_checked_through(qint64 id) { repeat_checked_through_ = id; }

    // From any thread: the run ends at its next block with stopped(), its
    // lines let go.
    void request_stop();
    bool stop_requested() const;

public slots:
    void run();

signals:
    void progress(int current, int total, const QString& message);
    void finished(const tabrel::ImportResult& result);
    // The result as stored and its record's id (store_as_converted).
    void stored(const tabrel::ImportResult& result, qint64 hist_id);
    void error(const QString& message);
    void stopped();

private:
    struct _Conversion;
    class _Stream;
    ImportResult _run();
    // The run's stages: the rules and the cell forms, each sheet read and
    // converted, the duplicates marked, the result.
    ImportResult _read_and_convert(qint64 filesize, bool hold_workbook);
    void _load_rules();
    void _read_rules();
    // On the storing thread, before the lines come: the rules and the fiscal
    // year, then the duplicate check's keys, when the client can be read at
    // once; each promise is set in any case. Whether the client could be read.
    bool _read_client_early(std::promise<void>& rules_done, std::promise<void>& dup_done);
    void _read_period();
    std::function<void(qint64, qint64)> _dup_progress(int pct);
    // Says at pct that the run waits for the client file.
    std::function<void()> _waiting(int pct);
    void _read_cells_as(const StatementStream& stream);
    void _convert_sheet(StatementStream& stream, int i, ExcelImporter& importer, _Conversion& c);
    // The duplicate check, as made before the run when it stores (its keys
    // tell whether the lines may be stored as they come).
    DuplicateChecker& _duplicate_checker(const QStringList& own, _Conversion& c, int pct);
    void _mark_duplicates(const QStringList& own, _Conversion& c);
    // The lines that no longer change, in whole blocks, to the store.
    void _stream_lines(_Conversion& c, qsizetype final_lines);
    // A run that stores (store_as_converted): the result into r, the record's id returned.
    qint64 _run_and_store(ImportResult& r);
    ImportResult _result(qint64 filesize, const QString& sha256, const QStringList& own, _Conversion& c);

    QString file_path_;
    PatternMap pattern_;
    QString db_path_;
    qint64 pat_id_;
    orvane::SettingsMap settings_;
    std::atomic<bool> stop_{false};
    bool rules_loaded_ = false;
    std::future<void> rules_early_, dup_early_;  // what the storing thread reads first
    bool period_read_ = false;
    std::unique_ptr<DuplicateChecker> early_dup_;
    std::optional<StatementDigests> known_;
    qint64 repeat_checked_through_ = -1;
    bool store_ = false;
    _Stream* stream_ = nullptr;  // while a run that stores converts
    bool streaming_ = false;     // its lines go to the store as they are converted
    qsizetype handed_ = 0;       // blocks of the lines handed to the store
};

// Stores one import: its record in rawdata_file_hist and every line in
// conv_shiwake, all in one transaction.
class ImportSaver {
public:
    // Runs the table set-up; its errors reach the caller. ":memory:" keeps one
    // in-memory connection for the saver's whole life.
    explicit ImportSaver(const QString& db_path);
    ~ImportSaver();
    ImportSaver(const ImportSaver&) = delete;
    ImportSaver& operator=(const ImportSaver&) = delete;

    // Returns the new record's id. On failure nothing is stored and the error
    // reaches the caller. `stop` ends the store between two blocks of lines
    // with ImportStopped, nothing stored; `progress` follows the lines
    // stored (lines written, lines to write) after each block. The result's
    // repeat and duplicate checks are made again in the store's transaction
    // for the imports stored since: a find raises ImportOvertaken.
    qint64 save(const ImportResult& result, qint64 pat_id = 0, const std::atomic<bool>* stop = nullptr,
                const std::function<void(qint64, qint64)>& progress = {});

    // The in-memory connection, nullptr for a file database.
    orvane::sql::Database* memory_db() const { return mem_.get(); }

private:
    QString db_path_;
    std::unique_ptr<orvane::sql::Database> mem_;
};

// Storing a confirmed import off the window's thread, on a connection of its
// own: what the user's answer to the duplicates question leaves of the lines,
// then the saver's one transaction. Create it without a parent, move it to
// its own QThread and connect the thread's start to run(); it emits stored,
// failed or stopped exactly once. Stopped, the transaction is rolled back:
// nothing of the import is stored.
class ImportStore : public QObject {
    Q_OBJECT
public:
    // With drop_dups the "dup" lines leave the lines to store (drop_duplicates).
    ImportStore(const QString& db_path, const ImportResult& result, qint64 pat_id, bool drop_dups);
    // From any thread: the store ends at its next block with stopped(), unless
    // it has already been committed.
    void request_stop();

public slots:
    void run();

signals:
    void progress(int current, int total, const QString& message);
    // The import as stored and its record's id.
    void stored(const tabrel::ImportResult& result, qint64 hist_id);
    // The error as raised, for the window to show as any other failure.
    void failed(const std::exception_ptr& error);
    void stopped();
    // Another import stored the file or lines of it since the result's
    // checks (ImportOvertaken): nothing was stored.
    void overtaken(bool file_found, const tabrel::EarlierImport& earlier, qint64 lines);

private:
    QString db_path_;
    ImportResult result_;
    qint64 pat_id_;
    bool drop_dups_;
    std::atomic<bool> stop_{false};
};

// The names of a pattern's own account (the bank or card account a statement
// line books against), as own_account finds them for the lines, sorted.
QStringList own_accounts(const ImportPattern& pattern);

// The key of a line for the duplicate check: its date, amount, direction (the
// side that holds an own account; both accounts when neither or both sides
// do) and description, blanks around it trimmed, in the one form of
// orvane::text::match_form (widths, blanks, brackets): a re-download that
// writes an old row in another width finds it.
// The texts as UTF-8; `own` the own account names as UTF-8.
quint64 duplicate_key(const QDate& date, double amount, QByteArrayView kari_kanjo, QByteArrayView kasi_kanjo,
                      QByteArrayView tekiyo, const QList<QByteArray>& own);
// The same key as it was stored before that form: the description as
// written, blanks around it trimmed. The check still finds those keys.
quint64 duplicate_key_as_written(const QDate& date, double amount, QByteArrayView kari_kanjo,
                                 QByteArrayView kasi_kanjo, QByteArrayView tekiyo, const QList<QByteArray>& own);
// The other key of a line whose statement prints a balance: date, amount,
// direction and the balance after the row, whatever its description. Never 0.
quint64 balance_key(const QDate& date, double amount, QByteArrayView kari_kanjo, QByteArrayView kasi_kanjo,
                    qint64 balance, const QList<QByteArray>& own);

// Per-line duplicate check. A line is a duplicate when an earlier import of
// the same pattern stored a line of the same key (the description being the
// statement row's own, whatever a rule made of it), or, where the pattern
// reads a balance, of the same balance key (a re-download in which the bank
// rewrote an old row's description), counted as a multiset: each stored line
// answers for one line of a later import, and lines of the same run never
// count against each other. Only the pattern's mode
// "date_amt_tekiyo" (the default) checks; "sha256" and "none" leave every
// line "ok". Lines of aggregate entries are not checked.
class DuplicateChecker {
public:
    // Reads the keys of the earlier imports of pat_id; nothing to compare with
    // when there are none, no import tables, or the database cannot be read.
    // `stop` ends the reading (ImportStopped); `progress` follows the lines
    // of earlier imports that kept no keys (lines read, lines expected).
    // Only a failure to read because another writer holds the file reaches
    // the caller (orvane::sql::Error, busy).
    DuplicateChecker(const QString& db_path, const QString& mode, qint64 pat_id, QStringList own,
                     const std::atomic<bool>* stop = nullptr,
                     const std::function<void(qint64, qint64)>& progress = {});
    // On an open connection, the keys of the imports of pat_id whose id is
    // above `after` only (those stored since a check); every error reaches
    // the caller.
    DuplicateChecker(orvane::sql::Database& db, qint64 pat_id, QStringList own, qint64 after);
    // Something to compare with.
    bool active() const { return !stored_.empty(); }
    // The largest import id the keys were read up to; -1 when the mode or
    // the pattern checks nothing.
    qint64 checked_through() const { return through_; }
    // "dup" (taking one stored line) or "ok".
    QString check(const ShiwakeLine& line);

private:
    struct _Stored {
        quint64 text, balance;  // balance 0: the line had none
        bool free;
    };
    void _read(orvane::sql::Database& db, qint64 pat_id, qint64 after, qint64 through, const std::atomic<bool>* stop,
               const std::function<void(qint64, qint64)>& progress);
    void _add(quint64 text_key, quint64 balance_key);

    qint64 through_ = -1;

    QList<QByteArray> own_;
    std::vector<_Stored> stored_;
    QHash<quint64, QList<int>> by_text_, by_balance_;
};

// Package lines deleted before they were ever written give their duplicate
// keys back, as a document deleted unwritten may come in again: the import
// that stored them no longer counts them, so the same statement imported
// again brings them in as new. Lines written (output_flg 1) or in the trash
// keep theirs. For lines stored before each kept its key, the key is made
// again from what the line holds. Runs on the caller's connection, inside the
// transaction that deletes the lines, before they are deleted.
void forget_duplicate_keys(orvane::sql::Database& db, const QList<qint64>& line_ids);
// The same for every line of the given imports (an import deleted from the
// history with its lines); the keys of their written lines stay in force
// without the import's record.
void forget_import_duplicate_keys(orvane::sql::Database& db, const QList<qint64>& hist_ids);

// What the user's answer to the duplicates question makes of a run's result.
// keep_duplicates: every "dup" line goes back to what it was before the
// check (unconverted or converted), the counts with it. drop_duplicates: the
// "dup" lines leave the lines to store; the counts stay, so the import's
// record says how many rows it found stored before.
// With a control, keep_duplicates follows the lines gone through and ends
// with orvane::TaskCancelled when cancelled, the result as it was.
void keep_duplicates(ImportResult& result, orvane::TaskControl* control = nullptr);
void drop_duplicates(ImportResult& result);

// The two built-in sample patterns, used when the pattern store cannot be read.
QList<PatternMap> make_sample_patterns();

}  // namespace tabrel

Q_DECLARE_METATYPE(tabrel::ImportResult)
Q_DECLARE_METATYPE(tabrel::StatementDigests)
Q_DECLARE_METATYPE(tabrel::EarlierImport)
Q_DECLARE_METATYPE(std::exception_ptr)
