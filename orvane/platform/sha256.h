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

}  // namespace orvane
