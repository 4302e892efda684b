// The digest made beside the caller is the one of the bytes given, in their
// order, however they come: copied or handed over whole, a buffer used
// again, more pieces than may wait at once, none at all.
#include "orvane/platform/sha256.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <random>

using namespace orvane;

namespace {

QString expected(const QByteArray& all) {
    return QString::fromLatin1(QCryptographicHash::hash(all, QCryptographicHash::Sha256).toHex());
}

TEST(Sha256Beside, GivesTheDigestOfThePiecesInOrder) {
    for (const unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        std::mt19937 rng(seed);
        Sha256Beside h;
        Sha256 plain;
        QByteArray all;
        const int pieces = int(rng() % 120);  // often more than wait at once
        for (int p = 0; p < pieces; ++p) {
            const qsizetype n = qsizetype(rng() % 3 == 0 ? rng() % 200'000 : rng() % 64);
            QByteArray piece = h.spare();
            const qsizetype room = std::max(piece.size(), n + qsizetype(rng() % 16));
            piece.resize(room);
            for (qsizetype i = 0; i < n; ++i) piece[i] = char(rng());
            all += piece.left(n);
            plain.add(QByteArrayView(piece.constData(), n));
            if (rng() % 2) h.add(QByteArrayView(piece.constData(), n));
            else h.add(std::move(piece), n);
        }
        EXPECT_EQ(h.hex(), expected(all)) << "seed " << seed << ", " << pieces << " pieces";
        EXPECT_EQ(plain.hex(), expected(all));
    }
}

TEST(Sha256Beside, NothingGivenAndLeftUnfinished) {
    Sha256Beside none;
    EXPECT_EQ(none.hex(), expected({}));
    // Let go of before its digest was asked for: no wait left behind.
    auto left = std::make_unique<Sha256Beside>();
    left->add(QByteArray(1 << 20, 'x'));
    left.reset();
}

}  // namespace
