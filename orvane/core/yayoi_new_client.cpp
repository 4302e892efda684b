/*
 * Fills a client's account tables from a data file and reports the outcome as counts plus error
 * texts. import_from_kd passes both paths to import_masters and turns a throw into an entry in
 * errors, while read_kd_info throws on every call.
 */
#include "orvane/core/yayoi_new_client.h"

#include "orvane/core/yayoi_import.h"

#include <QRegularExpression>
#include <stdexcept>

namespace orvane {

KdInfo read_kd_info(const QString&) {
    throw std::runtime_error(QStringLiteral("弥生データの読み込みはこの環境では使用できません。").toStdString());
}

std::pair<int, int> latest_period(const KdInfo& info) {
    if (!info.latest) return {0, 0};
    // Only the head of the date is matched: "2024/04/01" gives (2024, 4), and the month's range is
    // not checked.
    static const QRegularExpression re(QStringLiteral("^\\s*(\\d{4})[/-](\\d{1,2})"));
    auto m = re.match(info.latest->start_date);
    if (!m.hasMatch()) return {0, 0};
    return {m.captured(1).toInt(), m.captured(2).toInt()};
}

KdImportSummary import_from_kd(const QString& db_path, const QString& kd_path) {
    KdImportSummary s;
    try {
        auto [k, h] = import_masters(db_path, kd_path);
        s.kanjo = k;
        s.hojo = h;
    } catch (const std::exception& e) {
        s.errors << QStringLiteral("科目取込: ") + QString::fromUtf8(e.what());
    }
    s.errors << QStringLiteral("仕訳学習: ") + QStringLiteral("弥生データの読み込みはこの環境では使用できません。");
    s.errors << QStringLiteral("変換設定学習: ") + QStringLiteral("弥生データの読み込みはこの環境では使用できません。");
    return s;
}

}  // namespace orvane
