#pragma once
// Today, now and the PC's name and id, replaceable in tests.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <functional>

namespace orvane {

class Clock {
public:
    virtual ~Clock() = default;
    virtual QDate today() const { return QDate::currentDate(); }
    virtual QDateTime now() const { return QDateTime::currentDateTime(); }
};

const Clock& clock();
// Installs a clock (not owned); nullptr restores the system clock.
void set_clock(const Clock* c);

// The computer name, shown to users; an override set by tests takes precedence.
QString pc_name();
void set_pc_name_override(const QString& name);

// What tells this PC from another in locks and export claims, whatever their
// names (a cloned machine keeps its host name): a digest of the system's
// machine id (never the id itself) and an id made once per settings folder.
// An override set by tests takes precedence.
QString pc_id();
void set_pc_id_override(const QString& id);

// True when a record written by PC `name` of id `id` comes from this PC: by
// its id and name; a record of an older version, without an id, by its name.
bool is_this_pc(const QString& name, const QString& id);

}  // namespace orvane
