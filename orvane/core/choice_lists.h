#pragma once
// Fixed choice lists that the receipt and statement forms fall back to while
// the open client has none of its own.
#include <QString>
#include <QStringList>

namespace orvane {

// Debit tax categories.
inline const QStringList ZEI_KARI{QStringLiteral("課税仕入"), QStringLiteral("課税仕入8"), QStringLiteral("非課仕入"),
                                  QStringLiteral("対象外"), QStringLiteral("不課税")};
// Credit tax categories.
inline const QStringList ZEI_KASI{QStringLiteral("対象外"), QStringLiteral("課税仕入"), QStringLiteral("非課仕入"),
                                  QStringLiteral("不課税")};
// Credit accounts of a receipt.
inline const QStringList KASI_KANJO{QStringLiteral("現金"), QStringLiteral("普通預金"), QStringLiteral("未払金"),
                                    QStringLiteral("事業主借")};

}  // namespace orvane
