/*
 * Sums up what became of a statement file's lines and turns the counts into Japanese notes.
 * LeftOut and RowAccount are plain counters merged with +=, and adds_up then holds the line count
 * against the booked, structural and left-out counts together. The notes that take a count come
 * back empty for 0 or less, so left_out_notes can build one for each reason and drop the empty
 * ones. No state is kept between calls.
 */
#include "orvane/tabrel/row_account.h"

namespace tabrel {

namespace {

// A status note for n rows; empty for none.
QString _rows_note(int n, const QString& text) { return n <= 0 ? QString() : text.arg(n); }

// Groups by threes from the right, working on the digits without the sign so that a minus is never
// counted as a digit.
QString _grouped(qint64 v) {
    QString digits = QString::number(v < 0 ? -v : v);
    // 1234567 gets a comma at 4, then at 1, giving 1,234,567. Stopping at 0 keeps 123456 from
    // starting with a comma.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, u',');
    return v < 0 ? u'-' + digits : digits;
}

}  // namespace

QString unread_amount_note(int n) { return _rows_note(n, QStringLiteral("金額を読めない行: %1 行（取込されません）")); }
QString carried_date_note(int n) { return _rows_note(n, QStringLiteral("日付を前の行から引き継いだ行: %1 行")); }
QString nonpositive_note(int n) { return _rows_note(n, QStringLiteral("集計に含めなかった行（0円以下）: %1 行")); }
QString closing_rows_note(int n) { return _rows_note(n, QStringLiteral("合計・繰越の行: %1 行（取込されません）")); }
QString undated_rows_note(int n) { return _rows_note(n, QStringLiteral("日付のない行: %1 行（取込されません）")); }
QString no_description_note(int n) { return _rows_note(n, QStringLiteral("摘要のない行: %1 行（集計に含めません）")); }
QString unknown_account_note(int n) {
    return _rows_note(n, QStringLiteral("口座を判別できない行: %1 行（取込されません）"));
}
QString empty_compound_note(int n) { return _rows_note(n, QStringLiteral("仕訳行のない複合ルールに当たった行: %1 行（取込されません）")); }
QString bill_payment_reason() { return QStringLiteral("カードの支払（口座からの引落し）"); }

QString extra_fields_note(int n, const QList<int>& lines) {
    if (n <= 0) return {};
    QStringList at;
    for (int l : lines) at << QString::number(l);
    QString note = QStringLiteral("列の数が見出しと違う行: %1 行（取込されません").arg(n);
    if (!at.isEmpty()) note += QStringLiteral("・%1 行目").arg(at.join(QStringLiteral("、")));
    return note + QStringLiteral("）");
}
QString compound_over_reason(const QString& rule_name) {
    return QStringLiteral("複合ルール「%1」の金額が明細の金額を超えます").arg(rule_name);
}

// A new reason has to be added here, in rows() and in left_out_notes, or merged sheets lose its
// count.
LeftOut& LeftOut::operator+=(const LeftOut& o) {
    unread_amount += o.unread_amount;
    carried_date += o.carried_date;
    nonpositive += o.nonpositive;
    closing += o.closing;
    undated += o.undated;
    no_description += o.no_description;
    empty_compound += o.empty_compound;
    unknown_account += o.unknown_account;
    amount_elsewhere += o.amount_elsewhere;
    no_amount += o.no_amount;
    extra_fields += o.extra_fields;
    stray_total += o.stray_total;
    skipped_in_header += o.skipped_in_header;
    // Appends the other's line numbers as they are, without sorting or a mark of the sheet they
    // came from.
    extra_field_lines += o.extra_field_lines;
    return *this;
}

// carried_date stays out of the sum: those rows are in booked already, and adds_up would count
// them twice.
int LeftOut::rows() const {
    return unread_amount + nonpositive + closing + undated + no_description + empty_compound + unknown_account +
           amount_elsewhere + no_amount + extra_fields + stray_total + skipped_in_header;
}

RowAccount& RowAccount::operator+=(const RowAccount& o) {
    lines += o.lines;
    booked += o.booked;
    header += o.header;
    preamble += o.preamble;
    footer += o.footer;
    total += o.total;
    // A single line number cannot be summed, so the first one that is not 0 stays.
    if (!header_moved_to) header_moved_to = o.header_moved_to;
    bill_totals += o.bill_totals;
    return *this;
}

// For example, 10 lines are accounted for by 7 booked, 1 header, 1 total and 1 left out. A line
// counted under two reasons makes this false just as a forgotten one does.
bool RowAccount::adds_up(const LeftOut& left) const {
    return lines == booked + header + preamble + footer + total + left.rows();
}

QString row_account_text(const RowAccount& rows, const LeftOut& left) {
    if (rows.lines <= 0) return {};
    // The booked count is shown even when it is 0; the parts after it appear only above 0.
    QStringList parts{QStringLiteral("取込 %1").arg(rows.booked)};
    auto part = [&](int n, const char* what) {
        if (n > 0) parts << QString::fromUtf8(what) + QStringLiteral(" %1").arg(n);
    };
    part(rows.header, "見出し");
    part(rows.preamble, "前書き");
    part(rows.footer, "末尾");
    part(rows.total, "合計行");
    part(left.rows(), "取り込まなかった行");
    return QStringLiteral("ファイルの %1 行: ").arg(rows.lines) + parts.join(QStringLiteral("・"));
}

QStringList row_account_notes(const RowAccount& rows) {
    QStringList out;
    if (rows.header_moved_to > 0)
        out << QStringLiteral("見出しの行がパターンと違う %1 行目にあったため、その次の行から読みました").arg(rows.header_moved_to);
    for (qint64 t : rows.bill_totals)
        out << QStringLiteral("✓ 合計の行 %1 円は利用の合計と一致（取込されません）").arg(_grouped(t));
    return out;
}

QStringList left_out_notes(const LeftOut& left) {
    QStringList out;
    // The order of this list is the order in which the notes are shown.
    for (const QString& note : {unread_amount_note(left.unread_amount), undated_rows_note(left.undated),
                                closing_rows_note(left.closing), no_description_note(left.no_description),
                                empty_compound_note(left.empty_compound), unknown_account_note(left.unknown_account),
                                nonpositive_note(left.nonpositive), carried_date_note(left.carried_date),
                                _rows_note(left.amount_elsewhere, QStringLiteral("金額が読み取る列にない行: %1 行（取込されません）")),
                                _rows_note(left.no_amount, QStringLiteral("金額のない行: %1 行（取込されません）")),
                                extra_fields_note(left.extra_fields, left.extra_field_lines),
                                _rows_note(left.stray_total,
                                           QStringLiteral("日付も摘要もなく上の行の合計でもない行: %1 行（取込されません）")),
                                _rows_note(left.skipped_in_header,
                                           QStringLiteral("見出しとして読み飛ばした日付と金額のある行: %1 行（取込されません）"))})
        if (!note.isEmpty()) out << note;
    return out;
}

}  // namespace tabrel
