/*
 * Hashes data given in pieces, either on the calling thread or on a worker fed through a bounded
 * queue. In the queued form the caller hands over owned buffers, the worker hashes them in order
 * with the mutex released, and up to two used buffers are kept for refilling. One mutex and one
 * condition variable serve both directions. The digest is read only after the worker has been
 * joined.
 */
#include "orvane/platform/sha256.h"

#include <QCryptographicHash>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#ifdef ORVANE_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace orvane {

struct Sha256::Impl {
    QCryptographicHash qt{QCryptographicHash::Sha256};
#ifdef ORVANE_HAVE_OPENSSL
    EVP_MD_CTX* ctx = nullptr;  // nullptr: Qt's digest is used
    // When the context cannot be created or initialised, ctx stays null and both add() and hex()
    // go to Qt's digest, so one object never mixes the two.
    Impl() {
        ctx = EVP_MD_CTX_new();
        if (ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
            EVP_MD_CTX_free(ctx);
            ctx = nullptr;
        }
    }
    ~Impl() { EVP_MD_CTX_free(ctx); }
#endif
};

Sha256::Sha256() : d_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;

void Sha256::add(QByteArrayView data) {
#ifdef ORVANE_HAVE_OPENSSL
    if (d_->ctx) {
        if (!data.isEmpty()) EVP_DigestUpdate(d_->ctx, data.data(), size_t(data.size()));
        return;
    }
#endif
    d_->qt.addData(data);
}

QString Sha256::hex() {
#ifdef ORVANE_HAVE_OPENSSL
    if (d_->ctx) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(d_->ctx, md, &len);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), int(len)).toHex());
    }
#endif
    return QString::fromLatin1(d_->qt.result().toHex());
}

struct Sha256Beside::Impl {
    Sha256 h;
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::pair<QByteArray, qsizetype>> todo;
    std::vector<QByteArray> spares;
    bool ending = false;
    std::thread thread;

    void run() {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            cv.wait(lock, [this] { return ending || !todo.empty(); });
            // Ending alone does not stop the loop: it returns only once the queue is empty, so the
            // digest covers each piece queued before end().
            if (todo.empty()) return;
            auto [piece, used] = std::move(todo.front());
            todo.pop_front();
            lock.unlock();
            h.add(QByteArrayView(piece.constData(), used));
            lock.lock();
            if (spares.size() < 2) spares.push_back(std::move(piece));
            // Wakes a caller that waits in add() for room in the queue.
            cv.notify_all();
        }
    }
    void end() {
        {
            std::lock_guard<std::mutex> lock(m);
            ending = true;
        }
        cv.notify_all();
        // Not joinable when nothing was added or after an earlier end(), so hex() followed by the
        // destructor joins once.
        if (thread.joinable()) thread.join();
    }
};

namespace {
// Pieces waiting at most: the caller waits beyond, its memory bounded.
constexpr size_t kWaitingPieces = 16;
}  // namespace

Sha256Beside::Sha256Beside() : d_(std::make_unique<Impl>()) {}

Sha256Beside::~Sha256Beside() { d_->end(); }

void Sha256Beside::add(QByteArrayView data) {
    if (data.isEmpty()) return;
    QByteArray piece = spare();
    // Never shrinks a reused buffer: a spare of 4096 bytes given 100 stays at 4096, which is why
    // the used length travels with the piece.
    piece.resize(std::max(piece.size(), data.size()));
    std::memcpy(piece.data(), data.data(), size_t(data.size()));
    add(std::move(piece), data.size());
}

void Sha256Beside::add(QByteArray&& piece, qsizetype used) {
    if (used <= 0) return;
    std::unique_lock<std::mutex> lock(d_->m);
    // The worker starts with the first piece; hashing nothing starts no thread.
    if (!d_->thread.joinable()) d_->thread = std::thread([this] { d_->run(); });
    d_->cv.wait(lock, [this] { return d_->todo.size() < kWaitingPieces; });
    d_->todo.emplace_back(std::move(piece), used);
    lock.unlock();
    d_->cv.notify_all();
}

QByteArray Sha256Beside::spare() {
    std::lock_guard<std::mutex> lock(d_->m);
    if (d_->spares.empty()) return {};
    QByteArray b = std::move(d_->spares.back());
    d_->spares.pop_back();
    return b;
}

QString Sha256Beside::hex() {
    d_->end();
    return d_->h.hex();
}

}  // namespace orvane
