#pragma once
// Reading the journal book (仕訳日記帳) that 弥生会計 exports in the 25-field
// layout of its import file: one plain row per journal line, compound entries
// numbered, plus a message for each line dropped for its date.
#include "orvane/platform/sheet.h"
#include "orvane/tabrel/yayoi_import_types.h"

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
inline constexpr int COL_KARI_BUMON = 6;
inline constexpr int COL_KARI_ZEI = 7;
inline constexpr int COL_KARI_AMT = 8;
inline constexpr int COL_KASI_KAJ = 10;
inline constexpr int COL_KASI_HOJ = 11;
inline constexpr int COL_KASI_BUMON = 12;
inline constexpr int COL_KASI_ZEI = 13;
inline constexpr int COL_KASI_AMT = 14;
inline constexpr int COL_TEKIYO = 16;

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

// A line of a compound voucher as stored lines: Yayoi lets the two sides of
// one line hold different amounts (給料手当 300,000 / 普通預金 270,000), which a
// stored line (one amount) cannot; such a line becomes a debit line and a
// credit line, so the voucher balances as read. A side without an amount
// keeps no account.
QList<YayoiImportRow> _voucher_line_sides(const YayoiImportRow& r);

// Stores parsed journal rows as converted lines under one new import
// record and adds the accounts they name to the masters. The lines of one
// compound voucher share one statement row (the record of its first line),
// so the package writer writes them back as one entry.
class YayoiCsvImporter {
public:
    explicit YayoiCsvImporter(const QString& db_path) : db_path_(db_path) {}
    // Throws on a failure of the lines (nothing stays stored). A failure of
    // the account registration after the lines were committed is reported in
    // the result's error_messages instead, so that the lines are not imported
    // twice by a retry.
    // `written`: the entries are already in the accounting product (the file
    // is its own journal): they are stored as written out, for rules and
    // history, and no export writes them again.
    YayoiImportResult save(const QList<YayoiImportRow>& rows, const QString& filename, bool written = false) const;
    // (accounts added, sub-accounts added); throws and keeps nothing on failure.
    std::pair<int, int> register_kamoku_from_rows(const QList<YayoiImportRow>& rows) const;

private:
    QString db_path_;
};

}  // namespace tabrel
