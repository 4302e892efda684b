#pragma once
// The amounts of a statement's cells, in every form banks write them.
#include "orvane/platform/sheet.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace tabrel {

using Cell = orvane::Cell;
using Row = orvane::Row;

// An amount; 0 for anything it cannot read. Never fails. Besides plain
// numbers it reads the forms banks write: ¥, ￥ and 円 around the number,
// full-width digits, commas, minus and brackets, and a negative amount as
// "▲1,000", "△1,000", "(1,000)" or "1,000-". `backslash_yen`: the text comes
// from a file of code page 932, where a backslash before the number is the
// yen sign ("\7,000").
double parse_amount(const Cell& value, bool backslash_yen = false);
double parse_amount(const QString& text, bool backslash_yen = false);
// The amount, or nothing when the cell is not blank and holds no amount that
// parse_amount reads ("abc", "-", "1.2.3").
std::optional<double> read_amount(const Cell& value, bool backslash_yen = false);
// True for a cell that holds something parse_amount cannot read as a number.
bool amount_unreadable(const Cell& value, bool backslash_yen = false);
namespace amounts {

// Sign, digits and an optional fraction; nothing else.
std::optional<double> _decimal(QStringView s);
// The amount a cell's text writes, or nothing when it is no amount.
std::optional<double> _amount_of_text(const QString& raw, bool backslash_yen);
// read_amount with a short cut for the plain texts most statements hold.
std::optional<double> _amount(const Cell& cell, bool backslash_yen);

}  // namespace amounts
}  // namespace tabrel
