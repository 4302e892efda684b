#pragma once
// Rule registration from unconverted lines: the checklist after a
// confirmation, the form for one line, and the conversion of the listed lines
// a new rule matches. It reads the lines it is handed and answers through its
// signals; it knows nothing of the list that shows them.
#include "orvane/tabrel/tekiyo_rule.h"
#include "orvane/tabrel/yayoi_import_types.h"
#include "orvane/workspace/unconv_record.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>

class QWidget;

namespace orvane::sql {
class Database;
}

namespace tabrel {

// A rule the checklist offers: its key and accounts as every road that
// proposes rule keys gives them (_extract_candidates: a generic head is never
// a key alone, a key met with several counterparts is offered unticked), and
// a line it came from.
struct RuleOffer {
    _RuleCandidate candidate;
    UnconvRecord line;
};

// The offers of the records confirmed together.
QList<RuleOffer> rule_offers(const QList<UnconvRecord>& records);

// The direction of a listed line by the side its own account stands on:
// "nyukin", "syukin", or "both" when the line does not tell.
QString line_direction(const UnconvRecord& r);
// The listed lines a new rule converts, as 📋ルール登録 offers them: plain
// unconverted lines of the rule's direction whose description holds one of
// its keywords (compared in match_form, letter case aside).
QList<qint64> lines_a_rule_converts(const TekiyoRule& rule, const QList<UnconvRecord>& listed);
// Writes the rule into those lines and sets them "ok", inside the caller's
// transaction: a line whose own account is known keeps it (its pattern's,
// its own-account table's) and takes the rule's counterpart only.
void write_rule_into_lines(orvane::sql::Database& db, const QList<qint64>& ids, const TekiyoRule& rule,
                           const QList<UnconvRecord>& listed);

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
    // One rule per offer, each converting the matching unconverted lines;
    // the batch in one transaction.
    void _bulk_register_rules(const QList<RuleOffer>& offers);
    // What the completion says of saved rules that an earlier rule always
    // hits first (empty when none is).
    QString _shadow_notes(const QList<TekiyoRule>& saved) const;

    QString db_path_;
    QWidget* parent_;
    std::function<QList<UnconvRecord>()> listed_;
};

}  // namespace tabrel
