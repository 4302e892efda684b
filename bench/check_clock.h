#pragma once
// The day writer_check and import_check run on, so that two builds' dumps
// compare byte for byte whatever day they are made.
#include "orvane/platform/clock.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace bench {

struct FixedClock : orvane::Clock {
    QDate today() const override { return QDate(2025, 6, 1); }
    QDateTime now() const override { return QDateTime(QDate(2025, 6, 1), QTime(10, 0, 0)); }
};

}  // namespace bench
