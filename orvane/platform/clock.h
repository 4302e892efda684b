#pragma once
// Today, now and the PC name, replaceable in tests.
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

// The computer name; an override set by tests takes precedence.
QString pc_name();
void set_pc_name_override(const QString& name);

}  // namespace orvane
