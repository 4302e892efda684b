#pragma once
// SHA-256 of data given in pieces, as lower-case hexadecimal. Statement
// imports hash every file and its data rows: OpenSSL's digest (when the build
// found it) runs several times faster there than Qt's own.
#include <QByteArrayView>
#include <QString>
#include <memory>

namespace orvane {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(QByteArrayView data);
    // The digest of everything added; call once, at the end.
    QString hex();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// The same, computed on a thread of its own while the caller goes on: the
// pieces are hashed in the order given, and hex() waits for the last. For
// the megabytes a statement import hashes beside its reading and
// converting; a piece handed over whole costs no copy.
class Sha256Beside {
public:
    Sha256Beside();
    ~Sha256Beside();
    Sha256Beside(const Sha256Beside&) = delete;
    Sha256Beside& operator=(const Sha256Beside&) = delete;

    void add(QByteArrayView data);
    // The first `used` bytes of `piece`.
    void add(QByteArray&& piece, qsizetype used);
    // A buffer the thread has hashed and let go of (to fill again), or an empty one.
    QByteArray spare();
    // The digest of everything added; call once, at the end.
    QString hex();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace orvane
