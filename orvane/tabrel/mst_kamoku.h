#pragma once
// The package's own access to the account and sub-account masters, the
// standard account titles by class and the Yayoi account-title CSV.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <tuple>
#include <utility>

namespace tabrel {

extern const QStringList KUBUN_ORDER;
// Background colour per class.
QString kubun_color(const QString& kubun);
// class → standard names, in class order.
const QList<QPair<QString, QStringList>>& STANDARD_KAMOKU();

struct Kamoku {
    qint64 id = 0;
    QString kanjo_name;
    QString taishaku_kubun;
    int display_order = 0;
    bool is_valid = true;
};

struct HojoKamoku {
    qint64 id = 0;
    qint64 kanjo_id = 0;
    QString hojo_name;
    int display_order = 0;
    bool is_valid = true;
};

class KamokuRepository {
public:
    // A database without the master tables gets the main application's full
    // schema, so the tools never leave a narrower table behind.
    explicit KamokuRepository(const QString& db_path);
    QList<Kamoku> load_all() const;
    qint64 save(Kamoku& k) const;
    qint64 save_hojo(HojoKamoku& h) const;
    // New records (id 0) in one transaction, each as save / save_hojo would
    // store it; each record's id becomes the new row's id, or 0 when the name
    // existed.
    void save_many(QList<Kamoku>& items) const;
    void save_hojo_many(QList<HojoKamoku>& items) const;
    void delete_(qint64 kamoku_id) const;
    int count() const;
    // (name, class, display order) items; (inserted, skipped).
    std::pair<int, int> bulk_insert(const QList<std::tuple<QString, QString, int>>& items) const;

private:
    QString db_path_;
};

using KamokuCsvRow = std::tuple<QString, QString, QString>;  // account, sub-account, class

class YayoiKamokuParser {
public:
    std::pair<QList<KamokuCsvRow>, QStringList> parse(const QString& filepath) const;
    static QString _normalize_kubun(const QString& text);
};

}  // namespace tabrel
