#pragma once
// The package's Yayoi import CSV writer: converted journal lines of the
// client database become the 25-field lines of 弥生会計's import file, and the
// lines written leave the table. File rules and tax-name resolution are the
// main application's (orvane/core/yayoi_csv_exporter.h).
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace orvane {
struct DateFilter;
class TaskControl;
}
namespace orvane::sql {
class Database;
}

namespace tabrel {

inline constexpr const char* YAYOI_ENCODING = "cp932";
inline constexpr const char* YAYOI_NEWLINE = "\r\n";
inline constexpr int YAYOI_COL_COUNT = 25;

inline constexpr const char* FLAG_NORMAL = "2000";
inline constexpr const char* FLAG_SINGLE_DEN = "2111";
inline constexpr const char* FLAG_COMP_FIRST = "2110";
inline constexpr const char* FLAG_COMP_MID = "2100";
inline constexpr const char* FLAG_COMP_LAST = "2101";

// Coarse stored tax names → Yayoi names, and the rates of the six taxable
// names: the main application's tables.
const QMap<QString, QString>& ZEI_MAP();
const QMap<QString, double>& TAX_RATE();

// One line of the file, columns A to Y as text.
struct YayoiRow {
    QString flag = FLAG_NORMAL;            // A 識別フラグ
    QString denno;                         // B 伝票No
    QString kessan;                        // C 決算区分
    QString date;                          // D 取引日付
    QString kari_kanjo;                    // E
    QString kari_hojo;                     // F
    QString kari_bumon;                    // G
    QString kari_zei = QStringLiteral("対象外");  // H
    QString kari_kingaku = QStringLiteral("0");  // I
    QString kari_shohizei = QStringLiteral("0"); // J
    QString kasi_kanjo;                    // K
    QString kasi_hojo;                     // L
    QString kasi_bumon;                    // M
    QString kasi_zei = QStringLiteral("対象外");  // N
    QString kasi_kingaku = QStringLiteral("0");  // O
    QString kasi_shohizei = QStringLiteral("0"); // P
    QString tekiyo;                        // Q 摘要
    QString bango;                         // R 番号
    QString kijitsu;                       // S 期日
    QString type_ = QStringLiteral("0");   // T タイプ
    QString seiseimoto;                    // U 生成元
    QString memo;                          // V 仕訳メモ
    QString fussen1 = QStringLiteral("0"); // W 付箋1
    QString fussen2 = QStringLiteral("0"); // X 付箋2
    QString choseigaku = QStringLiteral("no");  // Y 調整

    QStringList to_list() const;
};

struct ExportResult {
    QString filepath;
    int total_rows = 0;     // lines written to the file
    int shiwake_count = 0;  // entries written
    // Journal lines passed over by the selection: written before, in the
    // trash, or unconverted while those are left out. Lines the export could
    // not write (no account, unbalanced, no date, no amount) are not among
    // them: the warnings count those by their reason.
    int skipped_count = 0;
    QStringList warnings;
    qint64 total_amount = 0;  // the vouchers' amounts as written, in yen
    // Lines not written as the other side of a transfer between the client's
    // own accounts written already (orvane/core/own_transfer.h); they leave
    // as written.
    int transfers = 0;
};

// Tax split of one amount under 税込/税抜経理. The amount written stays the
// gross (Yayoi derives the net from gross and tax); the tax is rounded by
// hasu_type ("floor", "round" half to even, "ceil").
class TaxCalculator {
public:
    explicit TaxCalculator(const QString& keiri_type = QStringLiteral("zeikomi"),
                           const QString& hasu_type = QStringLiteral("floor"));
    // (amount to write, tax).
    std::pair<qint64, qint64> calc(double amount, const QString& zei_name) const;
    // The same with the rate of the name already known (orvane::_rate_of).
    std::pair<qint64, qint64> calc_at(double amount, double rate) const;
    // The amount written, whatever the name: whole yen, the fraction dropped.
    static qint64 gross(double amount);

private:
    QString keiri_;
    QString hasu_;
    bool zeikomi_;
};

// Keys: keiri_type, hasu_type, use_denno, denno_start, bumon_name,
// output_only_ok, kessan_mode; a missing key takes its default.
class YayoiCsvExporter {
public:
    explicit YayoiCsvExporter(const QString& db_path, const QVariantMap& config = {});

    // Writes the file and deletes the journal lines written, as one unit
    // (orvane/core/export_unit.h): the lines are read under the export's
    // claim, and when one of them is gone by the deletion (another export
    // took it) nothing is deleted. Throws orvane::ExportRefused for that and
    // while another live writer's export of the client runs,
    // std::runtime_error otherwise (orvane::sql::Error for database failures
    // before writing); after a throw no line is deleted and no file stands
    // under filepath. Lines without a date or with an amount of 0 or less are
    // left in the table and counted in a warning. Nothing to write: no file is
    // written (total_rows 0). With dates, an entry dated outside its range
    // stays in the table as it is (orvane/core/export_period.h).
    ExportResult export_(const QString& filepath, const std::optional<QList<qint64>>& hist_ids = std::nullopt,
                         const std::optional<QList<qint64>>& shiwake_ids = std::nullopt,
                         orvane::DateFilter* dates = nullptr);
    // What export_ would write now (counts and warnings, no file, nothing
    // deleted); throws as export_ does before writing.
    ExportResult plan(const std::optional<QList<qint64>>& hist_ids = std::nullopt,
                      const std::optional<QList<qint64>>& shiwake_ids = std::nullopt,
                      orvane::DateFilter* dates = nullptr);
    // What the file would hold, as text; writes and deletes nothing.
    QString export_to_string(const std::optional<QList<qint64>>& hist_ids = std::nullopt,
                             const std::optional<QList<qint64>>& shiwake_ids = std::nullopt);

    // The first max_rows rows of what export_to_string would give, and the
    // counts of all of it, without holding the rest: a preview of a million
    // lines keeps a few rows. Writes and deletes nothing.
    struct Preview {
        QString text;
        ExportResult counts;
    };
    Preview preview(int max_rows, const std::optional<QList<qint64>>& hist_ids = std::nullopt,
                    const std::optional<QList<qint64>>& shiwake_ids = std::nullopt);

    static QString _format_date(const QString& text);
    // The written name of a stored tax category (orvane::yayoi_zei, no document known).
    static QString _map_zei(const QString& name, const QString& keiri = QStringLiteral("zeikomi"));
    // Trimmed tekiyo, tekiyo2, tekiyo3, the non-empty ones joined by a blank,
    // cut to 48 characters.
    static QString _combine_tekiyo(const QString& tekiyo, const QString& tekiyo2, const QString& tekiyo3);

    // The run's progress (entries converted, of all) and its 中止: a
    // cancelled run ends with orvane::TaskCancelled before anything is
    // written; once the file is being committed it goes on to its end.
    void set_control(orvane::TaskControl* control) { control_ = control; }

    QString keiri_type() const { return keiri_type_; }
    QString hasu_type() const { return hasu_type_; }
    bool use_denno() const { return use_denno_; }
    int denno_start() const { return denno_start_; }
    QString bumon_name() const { return bumon_name_; }
    bool output_only_ok() const { return output_only_ok_; }
    QString kessan_mode() const { return kessan_mode_; }

private:
    struct Converted;
    struct Read;
    static ExportResult _result(const QString& filepath, const Converted& c);
    // The lines of con (a read-only connection of its own when null) and
    // what checks them; with balance_check an aggregate entry that does not
    // balance throws.
    void read(Read& into, const std::optional<QList<qint64>>& hist_ids,
              const std::optional<QList<qint64>>& shiwake_ids, bool balance_check, orvane::sql::Database* con);
    // The lines read, converted: as text (a preview), or with put as the
    // file's bytes, handed to put in blocks as they are made (put takes them
    // and may leave the array empty); without put only counted. Without
    // warnings the rows' names and sub-accounts are not checked for them.
    Converted convert(Read& lines, bool as_text, orvane::DateFilter* dates = nullptr, int text_limit = -1,
                      const std::function<void(QByteArray&)>& put = {}, bool warnings = true);
    Converted convert(const std::optional<QList<qint64>>& hist_ids, const std::optional<QList<qint64>>& shiwake_ids,
                      bool balance_check, orvane::sql::Database* con = nullptr,
                      orvane::DateFilter* dates = nullptr, int text_limit = -1);
    // Sets output_flg on the given lines instead of deleting them.
    void _mark_output(const QList<qint64>& ids);

    QString db_path_;
    QString keiri_type_ = QStringLiteral("zeikomi");
    QString hasu_type_ = QStringLiteral("floor");
    bool use_denno_ = false;
    int denno_start_ = 1;
    QString bumon_name_;
    bool output_only_ok_ = true;
    QString kessan_mode_;
    orvane::TaskControl* control_ = nullptr;
};

// Row checks for the developer: empty date, no account on either side, no
// amount, description over 48 characters; one message per finding.
class YayoiCsvValidator {
public:
    static QStringList validate(const std::vector<YayoiRow>& rows);
};

}  // namespace tabrel

Q_DECLARE_METATYPE(tabrel::ExportResult)
