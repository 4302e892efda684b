#pragma once
// Background workers. A worker is made in the GUI thread with everything it
// needs (database path, its own copy of the settings, the items), runs on a
// thread of its own with its own database connection, and reports back with
// queued signals: exactly one of `finished` and `error` per run.
#include "orvane/core/ai_client.h"
#include "orvane/core/settings.h"
#include "orvane/platform/sqlite_db.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>

namespace orvane {

// The stop request of one run, shared by the worker and the window that
// started it, so that either may drop the other first.
class WorkerControl {
public:
    // The run starts no further item.
    void cancel() { cancelled_.store(true); }
    bool cancelled() const { return cancelled_.load(); }
    // cancel, and end the model request in hand (used when the program closes).
    void abort();
    // The reader whose request `abort` ends; nullptr when none.
    void attach(Orvane* reader);

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    Orvane* reader_ = nullptr;
    bool aborted_ = false;
};

// Starts the worker on a new thread and returns the thread. The worker's
// `finished` and `error` end the thread; when the thread has finished, the
// worker and the thread are deleted. The caller connects its slots first and
// never deletes either object itself.
template <typename W>
QThread* run_in_thread(W* worker) {
    auto* thread = new QThread;
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::started, worker, &W::run);
    // quit is thread-safe; called directly so that the thread ends even while
    // the GUI thread waits for it.
    QObject::connect(worker, &W::finished, thread, &QThread::quit, Qt::DirectConnection);
    QObject::connect(worker, &W::error, thread, &QThread::quit, Qt::DirectConnection);
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return thread;
}

// Runs a worker's body so that nothing leaves it: a failure comes to
// `report` as its message (a database error's own text; "不明なエラー" for a
// throw of an unknown kind).
template <typename Body, typename Report>
void run_reporting(Body&& body, Report&& report) {
    try {
        body();
    } catch (const sql::Error& e) {
        report(e.message());
    } catch (const std::exception& e) {
        report(QString::fromUtf8(e.what()));
    } catch (...) {
        report(QStringLiteral("不明なエラー"));
    }
}

// Reads receipts with the model and writes the results into their rows.
// Only receipts still unread (scanned, or failed before) are read, and a
// result is written only while the row is as it was when its reading began:
// one that another screen (or PC) read, changed or wrote out meanwhile keeps
// what that screen stored.
class AnalyzeWorker : public QObject {
    Q_OBJECT
public:
    AnalyzeWorker(const QString& db_path, const SettingsMap& settings, const QList<qint64>& receipt_ids,
                  const AiClientOptions& ai_options = {}, QObject* parent = nullptr);

    const QString db_path;
    const SettingsMap settings;
    const QList<qint64> receipt_ids;

    // Safe from any thread: the receipt in hand is finished, no further one starts.
    void cancel() { control_->cancel(); }
    std::shared_ptr<WorkerControl> control() const { return control_; }

public slots:
    void run();

signals:
    void progress(int done, int total, const QString& text);
    void finished(int successes, int errors);
    void error(const QString& text);
    // One receipt whose reading failed, with the text kept in its row;
    // emitted before `finished`.
    void reading_failed(qint64 id, const QString& text);
    // One receipt left as another screen stored it; emitted before `finished`.
    void read_elsewhere(qint64 id);
    // A reading that found no receipt (stored "not_receipt"): counted apart
    // from the successes; emitted before `finished`.
    void no_receipt(qint64 id);

private:
    void _run();

    AiClientOptions ai_options_;
    std::shared_ptr<WorkerControl> control_;
};

// ---- passbook pages

// Reads the page images of one passbook statement (one request per page),
// puts the transactions in time order along the balance chain, repairs
// deposits and withdrawals read into the wrong column, fills the counterpart
// from the learned description rules or the account's default journal and
// replaces the statement's lines.
class BankAnalyzeWorker : public QObject {
    Q_OBJECT
public:
    BankAnalyzeWorker(const QString& db_path, const SettingsMap& settings, qint64 statement_id, qint64 account_id,
                      const QStringList& image_paths, const AiClientOptions& ai_options = {},
                      QObject* parent = nullptr);

    const QString db_path;
    const SettingsMap settings;
    const qint64 statement_id;
    const qint64 account_id;
    const QStringList image_paths;

    // Safe from any thread; `control()->abort()` also ends the request in hand.
    void cancel() { control_->cancel(); }
    std::shared_ptr<WorkerControl> control() const { return control_; }

public slots:
    void run();

signals:
    // Lines stored and the bank name read (empty when none). A statement that
    // was deleted meanwhile gets nothing: 0 lines.
    void finished(int lines, const QString& bank_name);
    // Before `finished`: the 1-based pages whose reading failed while others
    // were read. They stay in the statement's page list to be read again.
    void unread_pages(const QList<int>& pages);
    void error(const QString& text);

private:
    void _run();

    AiClientOptions ai_options_;
    std::shared_ptr<WorkerControl> control_;
};

}  // namespace orvane

// ---- wage ledgers

namespace orvane {

// The employee type to store for a type as given (by the model, a file or
// a person): "officer" only for "officer" or a text holding 役員.
QString payroll_emp_type(const QString& given);

// "読めなかったページ: 2, 4" for the finish message; empty for none.
QString unread_pages_text(const QList<int>& pages);

// Fills one wage ledger's employees from its pages: the fixed-layout reader
// on the ledger's own PDF first; the model reads the ledger when that finds
// nobody, and the pages whose name band held a name it could not read.
// `finished` carries the employees stored and the pay date the model read
// (empty otherwise); a ledger deleted meanwhile stores nothing and finishes
// with 0.
class PayrollAnalyzeWorker : public QObject {
    Q_OBJECT
public:
    PayrollAnalyzeWorker(const QString& db_path, const SettingsMap& settings, qint64 sid,
                         const QStringList& image_paths, const AiClientOptions& ai_options = {},
                         QObject* parent = nullptr);

    const QString db_path;
    const SettingsMap settings;
    const qint64 sid;
    const QStringList image_paths;

    // Safe from any thread: no model request starts after it.
    void cancel() { control_->cancel(); }
    std::shared_ptr<WorkerControl> control() const { return control_; }

public slots:
    void run();

signals:
    // Before `finished`, when pages could not be read (1-based page numbers
    // of the ledger) and the first failure's text; the ledger keeps them.
    void pages_unread(const QList<int>& pages, const QString& reason);
    void finished(int employees, const QString& pay_date);
    void error(const QString& text);

private:
    void _run();

    AiClientOptions ai_options_;
    std::shared_ptr<WorkerControl> control_;
};

}  // namespace orvane
