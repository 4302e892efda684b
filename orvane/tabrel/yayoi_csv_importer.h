#pragma once
// Reading the journal book (仕訳日記帳) that 弥生会計 exports in the 25-field
// layout of its import file: one plain row per journal line, compound entries
// numbered, plus a message for each line dropped for its date.
#include "orvane/platform/sheet.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <utility>

namespace tabrel {

inline constexpr const char* YAYOI_ENCODING = "cp932";
inline constexpr int YAYOI_COL_COUNT = 25;

inline constexpr const char* FLAG_NORMAL = "2000";      // 通常仕訳
inline constexpr const char* FLAG_SINGLE_DEN = "2111";  // 1行伝票
inline constexpr const char* FLAG_COMP_FIRST = "2110";
inline constexpr const char* FLAG_COMP_MID = "2100";
inline constexpr const char* FLAG_COMP_LAST = "2101";
inline constexpr std::array<const char*, 5> VALID_FLAGS = {FLAG_NORMAL, FLAG_SINGLE_DEN, FLAG_COMP_FIRST,
                                                           FLAG_COMP_MID, FLAG_COMP_LAST};
inline constexpr std::array<const char*, 3> COMPOUND_FLAGS = {FLAG_COMP_FIRST, FLAG_COMP_MID, FLAG_COMP_LAST};

inline constexpr const char* COLOR_NORMAL = "#FFFFFF";
inline constexpr const char* COLOR_COMP_FIRST = "#E6F1FB";
inline constexpr const char* COLOR_COMP_MID = "#F0F6FD";
inline constexpr const char* COLOR_COMP_LAST = "#E8F4FE";

// 0-based field indexes; the other fields are not read.
inline constexpr int COL_FLAG = 0;
inline constexpr int COL_DATE = 3;
inline constexpr int COL_KARI_KAJ = 4;
inline constexpr int COL_KARI_HOJ = 5;
inline constexpr int COL_KARI_ZEI = 7;
inline constexpr int COL_KARI_AMT = 8;
inline constexpr int COL_KASI_KAJ = 10;
inline constexpr int COL_KASI_HOJ = 11;
inline constexpr int COL_KASI_ZEI = 13;
inline constexpr int COL_KASI_AMT = 14;
inline constexpr int COL_TEKIYO = 16;

struct YayoiImportRow {
    QString flag;
    QString shi_date;  // YYYY/MM/DD
    QString kari_kanjo_name;
    QString kari_hojo_name;
    QString kari_zei_kubun = QStringLiteral("対象外");
    double kingaku = 0.0;
    QString kasi_kanjo_name;
    QString kasi_hojo_name;
    QString kasi_zei_kubun = QStringLiteral("対象外");
    QString tekiyo;
    int compound_group = 0;  // 1, 2, … per compound entry in file order; 0 otherwise
    int compound_line = 0;   // place within the entry, 0 for its first line
    bool is_compound = false;
    int row_idx = 0;  // 0-based CSV record number
};

// What storing parsed rows reports; the parser itself does not fill it.
struct YayoiImportResult {
    int ok_count = 0;
    int compound_groups = 0;
    int compound_rows = 0;
    int error_count = 0;
    QStringList error_messages;
    qint64 rawdata_hist_id = 0;
    int kanjo_added = 0;
    int hojo_added = 0;
};

// The file does not exist; message() is "ファイルが見つかりません: {path}".
class YayoiFileNotFoundError : public orvane::ReadError {
public:
    using orvane::ReadError::ReadError;
};

class YayoiCsvParser {
public:
    YayoiCsvParser() = default;

    // Rows and messages, both in file order. Throws YayoiFileNotFoundError when
    // the file is missing and orvane::ReadError ("ファイル読み込みエラー: …")
    // on any other failure while reading.
    std::pair<QList<YayoiImportRow>, QStringList> parse(const QString& filepath) const;

private:
    // "YYYY/MM/DD", or empty when the text is no date.
    static QString _normalize_date(const QString& text);
    // 0 when the text holds no number.
    static double _parse_amount(const QString& text);
};

}  // namespace tabrel
