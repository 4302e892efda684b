#pragma once
// The amount step of a bank or card: deposits and withdrawals in one signed
// column or in two. The pattern wizard and the settings-list editor ask it
// with the same words and answers.
#include <QString>

class QBoxLayout;
class QButtonGroup;
class QWidget;

namespace tabrel {

// The question, as asked before the column is clicked.
QString amount_cols_question();

// The two answers as radio buttons added to lay (id 0: one signed column,
// object name amount_one_col_radio; id 1: two columns,
// amount_two_cols_radio). The group belongs to owner; none is checked.
QButtonGroup* add_amount_cols_choice(QWidget* owner, QBoxLayout* lay);

// "入金 = B列 ／ 出金 = 未設定": the two columns as set so far (-1 for none).
QString amount_pair_text(int deposit_col, int withdrawal_col);

// Said wherever two columns are set and the withdrawal's counterpart is not:
// those lines stay 未変換 until a rule or the user names it. `sep` stands
// between its two sentences (a line break where a box would wrap mid-word).
QString withdrawals_left_unconverted_note(const QString& sep = QString());

// What a column clicked in the amount step becomes, given the answer (-1
// none yet, 0 one signed column, 1 two) and the two columns set so far (-1
// for none): of two, the deposit column first, then the withdrawal column;
// with both set a click starts again from the deposit column. Refused:
// nothing answered yet, or the deposit column clicked as the withdrawal.
enum class AmountClick { Refused, Signed, Deposit, Withdrawal };
AmountClick amount_click(int choice, int deposit_col, int withdrawal_col, int col);

// Shown when a column is clicked before the question is answered.
QString amount_answer_first_text();

}  // namespace tabrel
