#pragma once
// An Access/Jet table source made of rows written in the test.
#include "orvane/platform/jet.h"

#include <QHash>

namespace orvane::test {

class FakeJetBackend : public jet::Backend {
public:
    QHash<QString, jet::Rows> tables;
    jet::Rows read_table(const QString& t) override { return tables.value(t); }
    QStringList list_tables() override { return tables.keys(); }
    // A row from "col=value" pairs.
    static jet::Row row(std::initializer_list<std::pair<const char*, QString>> kv) {
        jet::Row r;
        for (const auto& [k, v] : kv) r.insert(QString::fromLatin1(k), v);
        return r;
    }
};

}  // namespace orvane::test
