#pragma once
// The account and sub-account names an import pattern stores, checked as
// every pattern editor saves one: a name the Yayoi file cannot hold
// (orvane/core/unwritable_names.h) is refused.
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/tabrel/tekiyo_rule.h"

#include <QList>

#include <QString>

class QWidget;

namespace tabrel {

// Why the pattern (with the description rules its editor saves beside it)
// cannot be saved, naming the field and the character; empty when every
// name can be written.
QString pattern_name_problem(const ImportPattern& p, const QList<TekiyoRule>& rules = {});
// Why the table of a file of several accounts cannot be saved: a value
// without its own sub-account, named; empty when none lacks one.
QString own_table_problem(const ImportPattern& p);
// The two, said to the user in a warning box; true when the pattern may be saved.
bool pattern_names_writable(QWidget* parent, const ImportPattern& p, const QList<TekiyoRule>& rules = {});

}  // namespace tabrel
