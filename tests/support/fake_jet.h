#pragma once
// An Access/Jet table source made of rows written in the test.
#include "orvane/platform/jet.h"

#include <QHash>
#include <QSet>

namespace orvane::test {

class FakeJetBackend : public jet::Backend {
public:
    QHash<QString, jet::Rows> tables;
    // Tables that are listed but cannot be read, as a damaged file's.
    QSet<QString> broken;
    // Set: the table list cannot be read either.
    QString list_error;
    jet::Rows read_table(const QString& t) override {
        if (broken.contains(t)) throw jet::ReadError(QStringLiteral("テーブル「%1」を読めませんでした: 壊れています").arg(t));
        return tables.value(t);
    }
    QStringList list_tables() override {
        if (!list_error.isEmpty()) throw jet::ReadError(list_error);
        QStringList l = tables.keys();
        for (const QString& b : broken)
            if (!l.contains(b)) l << b;
        return l;
    }
    // A row from "col=value" pairs.
    static jet::Row row(std::initializer_list<std::pair<const char*, QString>> kv) {
        jet::Row r;
        for (const auto& [k, v] : kv) r.insert(QString::fromLatin1(k), v);
        return r;
    }
};

}  // namespace orvane::test
