/*
 * Stores secrets by key, either in memory under a mutex or in the system keychain through
 * QtKeychain. Each keychain method makes one job and waits for it in run_job; the first that fails
 * sets failed_, and from then on that store's calls go to fallback_. secret_store() gives the
 * store set by set_secret_store, or else a shared keychain store.
 */
#include "orvane/platform/secret_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <memory>
#include <qt6keychain/keychain.h>

namespace orvane {

std::optional<QString> MemorySecretStore::read(const QString& key) {
    QMutexLocker l(&mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}
bool MemorySecretStore::write(const QString& key, const QString& value) {
    QMutexLocker l(&mutex_);
    values_[key] = value;
    return true;
}
bool MemorySecretStore::remove(const QString& key) {
    QMutexLocker l(&mutex_);
    // Removing a key that is not held succeeds too.
    values_.remove(key);
    return true;
}

KeychainSecretStore::KeychainSecretStore(const QString& service) : service_(service) {}

namespace {
// Runs a keychain job to its end; false when no answer came or it failed
// for a reason other than "no such entry".
bool run_job(QKeychain::Job* job, bool* not_found) {
    if (not_found) *not_found = false;
    // The callers own the job and read its result after it has finished, so it must not delete
    // itself.
    job->setAutoDelete(false);
    QEventLoop loop;
    bool done = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    // Ends the wait after 5 seconds without an answer; done then stays false.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    job->start();
    // A job that finishes inside start() has already called quit(), which would not stop an exec()
    // begun later.
    if (!done) loop.exec();
    if (!done) return false;
    // A missing entry is an answer, not a failure: read gives nullopt and remove succeeds, with
    // the keychain still in use.
    if (job->error() == QKeychain::EntryNotFound) {
        if (not_found) *not_found = true;
        return true;
    }
    return job->error() == QKeychain::NoError;
}
}  // namespace

std::optional<QString> KeychainSecretStore::read(const QString& key) {
    if (failed_ || !QCoreApplication::instance()) return fallback_.read(key);
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(service_);
    job->setKey(key);
    bool not_found = false;
    if (!run_job(job.get(), &not_found)) {
        failed_ = true;
        return fallback_.read(key);
    }
    if (not_found) return std::nullopt;
    return job->textData();
}

bool KeychainSecretStore::write(const QString& key, const QString& value) {
    if (failed_ || !QCoreApplication::instance()) return fallback_.write(key, value);
    auto job = std::make_unique<QKeychain::WritePasswordJob>(service_);
    job->setKey(key);
    job->setTextData(value);
    if (!run_job(job.get(), nullptr)) {
        failed_ = true;
        return fallback_.write(key, value);
    }
    return true;
}

bool KeychainSecretStore::remove(const QString& key) {
    if (failed_ || !QCoreApplication::instance()) return fallback_.remove(key);
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(service_);
    job->setKey(key);
    if (!run_job(job.get(), nullptr)) {
        failed_ = true;
        return fallback_.remove(key);
    }
    return true;
}

bool KeychainSecretStore::persistent() const { return !failed_; }

namespace {
SecretStore* g_store = nullptr;
SecretStore& default_store() {
    // Built at the first call that finds no store set, then kept until the program ends.
    static KeychainSecretStore s;
    return s;
}
}  // namespace

SecretStore& secret_store() { return g_store ? *g_store : default_store(); }
void set_secret_store(SecretStore* s) { g_store = s; }

}  // namespace orvane
