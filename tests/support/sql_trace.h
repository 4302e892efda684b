#pragma once
// Records the statements run on every SQLite connection opened while it
// lives, whichever code opens it: SQLite's own trace, not a hook of ours.
#include <QString>
#include <QStringList>
#include <mutex>

namespace orvane::test {

class SqlTrace {
public:
    SqlTrace();
    ~SqlTrace();
    SqlTrace(const SqlTrace&) = delete;
    SqlTrace& operator=(const SqlTrace&) = delete;

    // Every run of a statement, its text with blanks made single, in order.
    QStringList statements() const;
    // The runs that read the package journal's lines: SELECTs naming
    // conv_shiwake that ask nothing of the schema.
    QStringList journal_reads() const;
    // The runs whose text holds `part` (any case).
    int count(const QString& part) const;
    void clear();

private:
    friend struct SqlTraceAccess;
    void seen(const char* sql);
    mutable std::mutex mutex_;
    QStringList seen_;
};

}  // namespace orvane::test
