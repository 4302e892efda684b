#pragma once
// Where a statement's transactions start, read from the first rows of its
// file as the pattern editors show them: the lines before the first run of
// rows that hold a date and an amount, the last of them its header when it
// is a row of header words.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace tabrel {

struct SampleHeader {
    int rows = 0;         // lines before the first transaction: preamble and header
    bool worded = false;  // the last of them is a row of header words
};

// Nothing when no row of the sample holds a date and an amount.
std::optional<SampleHeader> find_sample_header(const QList<QStringList>& rows);

// What an editor tells the user it took from the sample.
QString sample_header_note(const SampleHeader& found);

namespace header_guess {

// A date in one of the forms a statement's date column is read by.
bool _date_cell(const QString& text);
// An amount that is not also a date.
bool _amount_cell(const QString& text);
// A date in one cell and an amount in another.
bool _transaction(const QStringList& row);
// Words only, in about as many cells as the transaction below it fills.
bool _header_words(const QStringList& row, const QStringList& first_transaction);

}  // namespace header_guess
}  // namespace tabrel
