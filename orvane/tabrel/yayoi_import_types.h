#pragma once
// The plain records of a Yayoi journal CSV import, apart from the parser so
// that dialogs can use them without the file layout constants.
#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

namespace tabrel {

struct YayoiImportRow {
    QString flag;
    QString shi_date;  // YYYY/MM/DD
    QString kari_kanjo_name;
    QString kari_hojo_name;
    QString kari_bumon;  // department of each side, as the file holds it
    QString kari_zei_kubun = QStringLiteral("対象外");
    double kingaku = 0.0;       // the debit amount, else the credit amount
    double kari_kingaku = 0.0;  // each side's amount as read
    double kasi_kingaku = 0.0;
    QString kasi_kanjo_name;
    QString kasi_hojo_name;
    QString kasi_bumon;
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

// One proposed description rule taken from imported journal rows.
struct _RuleCandidate {
    QString keyword;
    QString kari_kanjo_name;
    QString kari_hojo_name;
    QString kasi_kanjo_name;
    QString kasi_hojo_name;
    QString zei_kubun;
    int count = 0;
    QString kind = QStringLiteral("full");  // full or store
    // Listed ticked; false when the past journals of its keyword name more
    // than one counterpart, which `counterparts` then names with their counts.
    bool ticked = true;
    QString counterparts;
};

// A word that heads bank and card descriptions of every kind (振込, 口座振替,
// ＡＴＭ, デビット, カード, 引落 …), in any width: never a rule's key on its own.
bool is_generic_head(const QString& word);

// Store-name key: the description up to its first blank or opening bracket,
// trimmed, at most 20 characters; a generic head takes the next word with it
// (振込　カ）ヤマダ → 振込　カ）ヤマダ), and alone gives no key. The key is
// always the start of its description, so a rule made of it matches it.
QString _yayoi_store_key(const QString& tekiyo);
// Whole-description candidates, then store-name candidates, each by count. A
// keyword whose rows name more than one counterpart (account combination)
// gives one candidate per combination, each unticked and each naming the
// counts of all of them.
QList<_RuleCandidate> _extract_candidates(const QList<YayoiImportRow>& rows);
// The note of a keyword met with several counterparts: "売上高 1,428件 / 地代家賃 1,428件".
QString counterparts_note(const QList<std::pair<QString, int>>& accounts);
// Stores the entries as common description rules in one transaction;
// (saved, skipped). Throws "ルール保存エラー: {e}" and keeps nothing on failure.
std::pair<int, int> _save_rule_candidates(const QString& db_path, const QList<_RuleCandidate>& entries,
                                          bool skip_duplicates);

}  // namespace tabrel
