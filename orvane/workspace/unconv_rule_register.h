#pragma once
// Rule registration from unconverted lines: the checklist after a
// confirmation, the form for one line, and the conversion of the listed lines
// a new rule matches. It reads the lines it is handed and answers through its
// signals; it knows nothing of the list that shows them.
#include "orvane/tabrel/tekiyo_rule.h"
#include "orvane/workspace/unconv_record.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>

class QWidget;

namespace tabrel {

class UnconvRuleRegister : public QObject {
    Q_OBJECT
public:
    // Dialogs and messages belong to parent; listed gives the lines as listed
    // at the moment, those a new rule may convert.
    UnconvRuleRegister(const QString& db_path, QWidget* parent, std::function<QList<UnconvRecord>()> listed);

    // The checklist of rules the records suggest, then the ticked ones saved.
    void ask_multi(const QList<UnconvRecord>& records);
    // The form for a rule from one line.
    void register_one(const UnconvRecord& row);

signals:
    void shiwake_confirmed(int id);
    // Rules were saved; lines_converted when listed lines were changed too.
    void rules_saved(bool lines_converted);

private:
    // One rule per record (the whole description as keyword), each converting
    // the matching unconverted lines; the batch in one transaction.
    void _bulk_register_rules(const QList<UnconvRecord>& records);
    // What the completion says of saved rules that an earlier rule always
    // hits first (empty when none is).
    QString _shadow_notes(const QList<TekiyoRule>& saved) const;

    QString db_path_;
    QWidget* parent_;
    std::function<QList<UnconvRecord>()> listed_;
};

}  // namespace tabrel
