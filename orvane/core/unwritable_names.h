#pragma once
// Names the Yayoi file cannot hold. The file is cp932: a character outside it
// is written as "?", and an account or sub-account so changed matches no
// account of the accounting product. Every writer names such fields in its
// warnings; every form that stores such a name refuses it.
#include "orvane/core/yayoi_csv_exporter.h"

#include "orvane/platform/sqlite_db.h"

#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace orvane {

// The start of every warning about characters put in as "?".
extern const QString UNWRITABLE_WARNING_HEAD;

// What one export wrote with "?": each account or sub-account field named
// with the entries that carry it; descriptions (which keep their
// replacement) only counted.
class UnwritableNames {
public:
    // One row of an entry. `entry` names the entry as the writer's other
    // warnings do ("id=12"); the row's date is added to it. Without a name
    // the entry is named by its date and description.
    void check(const YayoiRow& row, const QString& entry);
    // True when the row's names and description are written whole: check()
    // then adds nothing (a writer of many rows asks first, before it names
    // the entry).
    static bool writable(const YayoiRow& row);
    // One line per field and name, in the order first met:
    // 「cp932で書けない文字を「?」にしました: id=3（2025/04/01） 借方補助「𠮷野家」（𠮷）」,
    // then one line counting the descriptions. Empty when nothing was put in.
    QStringList warnings() const;
    bool empty() const { return names_.isEmpty() && descriptions_ == 0; }

private:
    struct Name {
        QString field;
        QString name;
        QStringList entries;  // the first few, in order
        int more = 0;         // entries beyond them
    };
    void add(const char* field, const QString& name, const QString& entry);

    QList<Name> names_;
    QHash<QString, qsizetype> at_;  // field and name → index in names_
    int descriptions_ = 0;
    QString description_chars_;
};

// The client's account master as every writer checks its entries against
// it. The accounting product refuses a line whose account its master lacks:
// such an entry is held back and named, whenever it was stored. A
// sub-account the master does not list under its account, where it lists
// any for it, is written as stored and named. A client without any account
// in its master is not checked.
class MasterCheck {
public:
    explicit MasterCheck(sql::Database& con);
    // The accounts of the rows the master lacks, as named in a warning
    // (「借方「zzz」」); empty when every one stands in it.
    QString missing(const YayoiRow& row) const;
    QString missing(const std::vector<YayoiRow>& rows) const;
    // An entry held back for what missing() gave.
    void hold(const QString& entry, const QString& missing);
    // Names the sub-accounts of a written row that their account does not list.
    void check_sub_accounts(const YayoiRow& row, const QString& entry);
    int held() const { return held_count_; }
    // 「勘定科目にない科目のため書き出していません: 借方「zzz」（id=3、id=5）」
    // per missing account (the first entries named, the rest counted), then
    // one line per sub-account not under its account.
    QStringList warnings() const;

private:
    struct Held {
        QString missing;
        QStringList entries;
        int more = 0;
    };
    QSet<QString> accounts_;
    QHash<QString, QSet<QString>> sub_accounts_;  // per account, where it lists any
    QList<Held> held_;
    QHash<QString, qsizetype> held_at_;
    int held_count_ = 0;
    QStringList sub_warnings_;
    QSet<QString> sub_seen_;
};

// Why an account or sub-account name cannot be stored: the name, the
// characters the file cannot hold and what to do. Empty when it can be.
// `label` names the field ("補助科目").
QString unwritable_name_problem(const QString& label, const QString& name);
// The same for the fields of one form, (label, name) each: the first field
// that cannot be stored, or empty.
QString unwritable_name_problem(const QList<std::pair<QString, QString>>& fields);
// The title of the box that says so.
extern const QString UNWRITABLE_NAME_TITLE;

}  // namespace orvane
