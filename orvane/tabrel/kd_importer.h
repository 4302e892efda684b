#pragma once
// Yayoi data files (.KD, .KD20–.KD26, backups .KB23–.KB26): company, fiscal
// periods, tax settings, accounts, and description rules learned from past
// journal lines. Past journal lines are learning data only.
#include "orvane/platform/jet.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <utility>

namespace tabrel {

// One Yayoi data file with the backend chosen when it was built.
class KdReader {
public:
    // Throws jet::BackendError with a readable reason when no backend can be used.
    explicit KdReader(const QString& file_path);
    KdReader(const QString& file_path, std::shared_ptr<orvane::jet::Backend> backend);

    // Throws jet::ReadError when the table cannot be read.
    orvane::jet::Rows read_table(const QString& table) const { return backend_->read_table(table); }
    // Throws jet::ReadError when the file's tables cannot be listed.
    QStringList list_tables() const { return backend_->list_tables(); }
    // True when ShiwakeData is among the tables; false on any failure.
    bool check_file() const;
    // A reader that serves these tables from what is read now, so that a run
    // which writes learns first whether the file reads whole; throws
    // jet::ReadError for the first table that cannot be read.
    KdReader preloaded(const QStringList& tables) const;

    const QString file_path;

private:
    std::shared_ptr<orvane::jet::Backend> backend_;
};

struct NendoInfo {
    int nendo_id = 0;
    int kessanki = 0;
    QString start_date;  // "YYYY/MM/DD"
    QString end_date;
    int shiwake_count = 0;
    bool operator==(const NendoInfo&) const = default;
};

struct KdImportResult {
    int kanjo_inserted = 0;
    int hojo_inserted = 0;
    int rule_inserted = 0;
};

class KdImporter {
public:
    // db_path: the client database; "" or ":memory:" for callers that only read.
    KdImporter(KdReader reader, const QString& db_path);

    QString read_company_name() const;
    QList<NendoInfo> read_nendo_list() const;
    QVariantMap read_zei_setting(std::optional<int> nendo_id = std::nullopt) const;
    std::pair<int, int> import_kamoku(int nendo_id = 0) const;
    int import_conv_patterns(int nendo_id = -1) const;
    void save_zei_setting(const QVariantMap& values) const;
    void save_company_and_period(const QString& company, const NendoInfo& nendo) const;

    KdReader reader;
    const QString db_path;
};

// Value parsing of Yayoi data files.
int kd_safe_int(const QString& value, int def = 0);
QString kd_decode_date(qint64 serial);         // days after 1758-01-01
QString kd_parse_date_field(const QString& value);  // "YYYY/MM/DD" or ""
QString kd_dai_kbn_class(int code);
QString kd_zei_kbn_name(int code);
// The tax category a learned rule keeps: the credit side's, unless that is
// empty or 対象外 and the debit side's is neither.
QString kd_counterpart_zei(const QString& credit_name, const QString& debit_name);

}  // namespace tabrel
