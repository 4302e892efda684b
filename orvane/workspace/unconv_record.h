#pragma once
// A line of the unconverted list as listed: what the list shows and what the
// rule registration reads, so that neither needs the other's header.
#include "orvane/tabrel/conv_shiwake.h"

#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace tabrel {

// One line of the list, a group header row or a line of an aggregate group.
struct UnconvRecord {
    qint64 id = 0;
    QString shi_date;
    std::optional<double> kingaku;  // empty when the column is NULL
    QString tekiyo;
    QString tekiyo2;
    QString kari_kanjo_name;
    QString kari_hojo_name;
    QString kasi_kanjo_name;
    QString kasi_hojo_name;
    QString kari_zei_kubun;
    QString kasi_zei_kubun;
    QString status;
    QString source_sheet;
    // Why the import left the line unconverted (empty: an account is missing).
    QString unconv_reason;
    // Writes of the line as loaded (orvane::change_count); a group header
    // row carries its credit line's.
    qint64 change_count = 0;
    // The pattern's own (bank or card) accounts.
    OwnSides own_accounts;

    bool is_compound_header = false;
    bool is_compound_debit = false;
    QString line_label;                  // "明細{i}/{n}  " on a line of a group
    QPair<qint64, QString> hist_id;      // collapse key: (import record, sheet)
    QList<qint64> all_ids;               // credit line and listed debit lines
    QList<qint64> group_ids;             // listed debit lines
    qint64 rawdata_hist_id = 0;          // the entry of a group row
    qint64 compound_rule_id = 0;
    // The side that carries the statement's own account (bank or card):
    // 1 debit (a deposit), 2 credit (a withdrawal), 0 not known.
    int statement_side = 0;
    // Without that account on the line when listed, the one account it held
    // was taken as its own: true when that was the debit.
    bool own_was_debit = false;

    // Whether the line's tax stands on its credit side: a tax belongs to the
    // counterpart of the statement's account. Aggregate lines are debit lines.
    bool zei_on_kasi() const {
        if (is_compound_debit) return false;
        if (statement_side != 0) return statement_side == 1;
        return own_was_debit;
    }
    // The tax category the list shows and edits: the counterpart side's.
    const QString& zei() const { return zei_on_kasi() ? kasi_zei_kubun : kari_zei_kubun; }
};

}  // namespace tabrel

// Moved by its bytes (Qt containers and plain values): a growing list is
// reallocated, not moved record by record.
Q_DECLARE_TYPEINFO(tabrel::UnconvRecord, Q_RELOCATABLE_TYPE);

namespace tabrel {

// Sets the side of r that carries its pattern's own account.
inline void set_statement_side(UnconvRecord& r, qint64 pat_sheet_id, const PatternAccounts& accounts) {
    r.own_accounts = accounts.value(pat_sheet_id);
    r.statement_side = statement_side(r.kari_kanjo_name, r.kasi_kanjo_name, r.own_accounts);
    r.own_was_debit = r.kasi_kanjo_name.trimmed().isEmpty() && !r.kari_kanjo_name.trimmed().isEmpty();
}

}  // namespace tabrel
