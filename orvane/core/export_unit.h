#pragma once
// An export as one unit: the Yayoi file under its final name and the marks
// (or deletions) of the lines it holds either both happen or neither does,
// whatever point a kill or power cut strikes at.
//
// The pending-export row comes first, in the transaction that reads the
// lines: it claims the client, so that a second export of it waits and edits
// of the lines read are refused until the unit ends. The bytes go to a part
// file beside the target. The marks are then
// committed together with a pending-export row naming the part file; only
// after that is the part file renamed over the target, and the row removed.
// A row left behind by a kill is finished or undone at the next open
// (finish_pending_exports): before the marks, the part file is removed; after
// them, the rename is completed.
//
// The row names its writer (PC, user, process and the process's start), so
// that an opener touches only a row whose writer is gone: a second copy of
// the program or another PC opening the client while an export runs leaves
// that export to its writer. The writer in turn never marks once its part
// file has gone. On this PC a writer is alive only while that very process
// runs; of another PC nothing can be asked, so the user, once sure that PC no
// longer exports, may settle its leftover (settle_exports_of).
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/sqlite_db.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QFile;
class QWidget;

namespace orvane {

// Who runs (or ran) a pending export. Rows of older versions name nobody.
struct ExportWriter {
    QString pc;
    QString user;
    qint64 pid = 0;
    QString started_at;  // when the export began: local time, "YYYY-MM-DD HH:MM:SS"
    qint64 start = 0;    // process_start of pid; 0 unknown
    QString id{};        // pc_id of the writer's PC; empty in rows of older versions
    bool operator==(const ExportWriter&) const = default;
};

// The export is refused: another live writer's export of this client stands
// (blocker names it, db_path the client's file), or the lines changed under
// it. what() is the Japanese text alone.
class ExportRefused : public YayoiWriteError {
public:
    ExportRefused(const QString& path, const QString& text, const std::optional<ExportWriter>& blocker = std::nullopt,
                  const QString& db_path = {});
    std::optional<ExportWriter> blocker;
    QString db_path;
};

// An edit refused while another live writer exports the lines it would
// change; text names that export (blocker, of the client file db_path).
// Nothing of the edit was stored.
class EditRefused : public std::runtime_error {
public:
    explicit EditRefused(const QString& text, const std::optional<ExportWriter>& blocker = std::nullopt,
                         const QString& db_path = {});
    QString text;
    std::optional<ExportWriter> blocker;
    QString db_path;
};

// The title of every refusal above, wherever it is raised.
inline constexpr const char* REFUSAL_TITLE = "弥生CSV出力中";

// The one way a refusal is shown to the user: a warning under REFUSAL_TITLE
// with the refusal's text. Every page and view that meets one shows it here.
// A refusal because of another PC's export, of which nobody can ask whether
// it still runs, asks instead: which PC and since when, and whether to settle
// that export now, once the user has made sure that PC no longer exports.
void show_refusal(QWidget* parent, const EditRefused& e);
void show_refusal(QWidget* parent, const ExportRefused& e);
// For a catch of any failure: shows e by show_refusal when it is a refusal
// and gives true; otherwise shows nothing and gives false. A write refused
// because the client was lost (ClientLost) gives true and shows nothing here:
// the window tells it.
bool show_if_refused(QWidget* parent, const std::exception& e);

// The tables whose lines an export writes; a claim names one, an edit of its
// lines looks for claims of it.
namespace export_kind {
inline constexpr const char* RECEIPT = "receipt";
inline constexpr const char* PASSBOOK = "bank_statement";
inline constexpr const char* CARD = "cc_statement";
inline constexpr const char* INVOICE = "invoice";
inline constexpr const char* PAYROLL = "salary_statement";
inline constexpr const char* PACKAGE = "conv_shiwake";
}  // namespace export_kind

// The row keys of a file written in blocks, digested beside the writing.
class RowKeysBeside;

// One export of a client as one unit.
//
// The constructor claims the client: in one BEGIN IMMEDIATE transaction it
// refuses (ExportRefused) while another live writer's export of the client
// stands, records the pending row naming this writer and the lines' kind, and
// runs read, so that the lines read are exactly those claimed. Edits of
// lines of that kind from other processes are refused from then on.
//
// commit writes the part file, then looks its rows up in the record of the
// client's exports (a file beside the client, "<client>.exports", that a
// restore of the client file leaves as it is): when rows of this file were
// written before, the user is asked, naming the earlier file (default No:
// ExportRefused, nothing written). It then runs mark (inside a BEGIN
// IMMEDIATE transaction, together with the row's new state), renames the
// part file over path and adds the file's rows to the record. mark must throw when the lines are no longer as read
// (check_marked); nothing is then marked and no file stands under path.
// Without a commit (nothing to write, or a throw) the destructor removes the
// claim and whatever part file it left. A unit without a path writes no
// file: commit_marks commits its marks alone.
class ExportUnit {
public:
    ExportUnit(sql::Database& con, const QString& path, const char* kind,
               const std::function<void(sql::Database&)>& read = {});
    ~ExportUnit();
    ExportUnit(const ExportUnit&) = delete;
    ExportUnit& operator=(const ExportUnit&) = delete;

    void commit(const QByteArray& bytes, const std::function<void(sql::Database&)>& mark);
    // The file's bytes as they are made: blocks in file order, each appended
    // to the part file at once (the first opens it), so that no whole copy of
    // the file is held. Throws YayoiWriteError; the unit then ends without a
    // file, as after any throw.
    void write(const QByteArray& block);
    // commit of the bytes written so far (an empty file when none were).
    void commit_written(const std::function<void(sql::Database&)>& mark);
    // Marks without a file (lines kept as written that no file holds): mark
    // runs in one BEGIN IMMEDIATE transaction while the claim stands, then the
    // claim ends.
    void commit_marks(const std::function<void(sql::Database&)>& mark);

private:
    void forget();
    void open_part();

    sql::Database& con_;
    QString path_;
    QString part_;
    qint64 id_ = 0;
    bool done_ = false;
    std::unique_ptr<QFile> part_file_;
    qint64 size_ = 0;  // bytes written to the part file
    std::unique_ptr<RowKeysBeside> keys_;
};

// Throws ExportRefused (nothing marked) unless changed == expected: a mark
// step that set or removed fewer lines than it wrote met lines that another
// export wrote or someone else changed meanwhile.
void check_marked(const QString& path, qint64 changed, qint64 expected);

// ExportUnit with nothing to read first: claim, write and mark at once.
void commit_export(sql::Database& con, const QString& path, const QByteArray& bytes,
                   const std::function<void(sql::Database&)>& mark, const char* kind = "");

// Throws EditRefused when a writer other than this process, that may still be
// at work, exports lines of `kind` of this client. Call it inside the edit's
// BEGIN IMMEDIATE transaction, so no export claims the lines in between.
void refuse_edit_during_export(sql::Database& con, const char* kind);

// The same on a connection of its own, for an edit that opens none yet.
void refuse_edit_during_export(const QString& db_path, const char* kind);

struct PendingExports {
    QStringList notes;            // one Japanese note per export finished or undone
    QList<ExportWriter> running;  // left alone: their writers may still be at work
};

// Completes or undoes the exports of this client database whose writers are
// gone: a process of this PC that has ended (or this process), a row older
// than a day, or a row that names no writer. With other_holder (the opener
// found someone else holding the client's lock) nothing is touched. Never
// throws.
PendingExports settle_pending_exports(sql::Database& con, bool other_holder);

// settle_pending_exports with its notes appended to the error log, as an
// opening does; returns the exports left running.
QList<ExportWriter> settle_pending_exports_logged(sql::Database& con, bool other_holder);

// settle_pending_exports without another holder; the notes only.
QStringList finish_pending_exports(sql::Database& con);

// True for a writer of another PC: whether it still exports cannot be asked,
// only the user can tell (on this PC the process itself answers).
bool only_the_user_can_tell(const ExportWriter& writer);

// Completes or undoes, as an opening does, the pending exports of this
// writer, whether it may still run or not: for the user who has made sure it
// no longer does. One note per export; never throws.
QStringList settle_exports_of(sql::Database& con, const ExportWriter& writer);

// The message an opener shows for exports of this PC left running; empty
// when none.
QString running_exports_text(const QList<ExportWriter>& running);

// The question put to the user about an export of another PC that stands in
// the way (a refusal, or an opening that found it): which PC, since when, and
// the offer to settle it once the user is sure that PC no longer exports.
QString settle_offer_text(const ExportWriter& writer);

// Puts that question under REFUSAL_TITLE (after `first`, when given); on yes
// settles the writer's exports of the client file db_path and says what
// settling did. True when the user agreed.
bool offer_to_settle(QWidget* parent, const QString& db_path, const QString& first, const ExportWriter& writer);

// The record of a client's exports beside its file.
QString export_record_path(const QString& db_path);

// Tests only: called with "claimed" (the claim and its read committed),
// "written" (part file complete, nothing marked) and "marked" (marks
// committed, not yet renamed). A test's child process ends
// itself there to play a kill; a test may also open the client from another
// process there, as a second copy of the program would.
using ExportStopHook = void (*)(const char* stage);
void set_export_stop_hook(ExportStopHook hook);

}  // namespace orvane
