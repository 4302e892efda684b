/*
 * Words and decisions for choosing which spreadsheet columns hold deposits and withdrawals. The
 * caller puts up the radio pair, then passes the checked id with the columns set so far to
 * amount_click, which only names the role of the clicked column. Nothing is stored here, so the
 * caller must keep both column numbers.
 */
#include "orvane/workspace/amount_columns.h"

#include "orvane/tabrel/excel_import_pattern.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QRadioButton>

namespace tabrel {

QString amount_cols_question() { return QStringLiteral("入金と出金は同じ1列ですか、別々の2列ですか？"); }

QButtonGroup* add_amount_cols_choice(QWidget* owner, QBoxLayout* lay) {
    auto* group = new QButtonGroup(owner);
    const char* labels[2] = {"入金と出金が同じ1列（出金はマイナス）", "入金と出金が別々の2列"};
    const char* names[2] = {"amount_one_col_radio", "amount_two_cols_radio"};
    for (int i = 0; i < 2; ++i) {
        auto* rb = new QRadioButton(QString::fromUtf8(labels[i]));
        rb->setObjectName(QLatin1String(names[i]));
        group->addButton(rb, i);
        lay->addWidget(rb);
    }
    return group;
}

QString amount_pair_text(int deposit_col, int withdrawal_col) {
    // A negative index means not set, so (1, -1) shows a column letter for the deposit and 未設定 for
    // the withdrawal.
    auto letter = [](int c) { return c >= 0 ? _cl(c) + QStringLiteral("列") : QStringLiteral("未設定"); };
    return QStringLiteral("入金 = %1 ／ 出金 = %2").arg(letter(deposit_col), letter(withdrawal_col));
}

QString withdrawals_left_unconverted_note(const QString& sep) {
    return QStringLiteral("出金の相手科目は未設定です。") + sep +
           QStringLiteral("摘要ルールで決まらない出金は「未変換」のまま残ります。");
}

// With choice 1, clicking 3 then 5 gives Deposit, then Withdrawal. A further click gives Deposit
// again, whatever column it hits, because the withdrawal is already set.
AmountClick amount_click(int choice, int deposit_col, int withdrawal_col, int col) {
    if (choice < 0) return AmountClick::Refused;
    if (choice == 0) return AmountClick::Signed;
    if (deposit_col < 0 || withdrawal_col >= 0) return AmountClick::Deposit;
    return col == deposit_col ? AmountClick::Refused : AmountClick::Withdrawal;
}

QString amount_answer_first_text() { return QStringLiteral("先に、入金と出金が1列か2列かを選んでください"); }

}  // namespace tabrel
