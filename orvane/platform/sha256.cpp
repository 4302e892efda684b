#include "orvane/platform/sha256.h"

#include <QCryptographicHash>

#ifdef ORVANE_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace orvane {

struct Sha256::Impl {
    QCryptographicHash qt{QCryptographicHash::Sha256};
#ifdef ORVANE_HAVE_OPENSSL
    EVP_MD_CTX* ctx = nullptr;  // nullptr: Qt's digest is used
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

}  // namespace orvane
