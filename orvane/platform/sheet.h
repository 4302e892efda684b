#pragma once
// A sheet of cell values as the file readers hand it on: rows of cells, row 0 is
// the first row of the sheet, columns from 0. Rows may be ragged; a cell beyond
// the end of a row is empty.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace orvane {

class Cell {
public:
    enum class Kind : std::uint8_t { Empty, Text, Integer, Real, Boolean, Date, DateTime, Time };

    Cell() = default;
    static Cell text(QString s);
    static Cell integer(qint64 v);
    static Cell real(double v);
    static Cell boolean(bool v);
    static Cell date(QDate d);
    static Cell date_time(QDateTime dt);
    static Cell time(QTime t);

    Kind kind() const { return kind_; }
    bool is_empty() const { return kind_ == Kind::Empty; }
    // Empty, or a text that is only blanks.
    bool is_blank() const;
    bool is_number() const { return kind_ == Kind::Integer || kind_ == Kind::Real; }

    // The cell's text: a text unchanged; a whole number in decimal digits; a real
    // number in its shortest round-trip form ("1234.5", "1234.0", "1e+16");
    // TRUE/FALSE; a date as YYYY-MM-DD, a date-time as YYYY-MM-DD HH:MM:SS, a time
    // as HH:MM:SS; an empty cell gives an empty text.
    QString to_text() const;

    const QString& text_value() const { return text_; }  // Text only
    qint64 int_value() const { return i_; }              // Integer, Boolean
    double real_value() const { return d_; }             // Real
    double number() const { return kind_ == Kind::Real ? d_ : double(i_); }
    QDate date_value() const;                             // Date, DateTime
    QDateTime date_time_value() const;                    // DateTime
    QTime time_value() const;                             // DateTime, Time

    bool operator==(const Cell& o) const;

private:
    Kind kind_ = Kind::Empty;
    qint32 ms_ = 0;  // time of day for DateTime/Time
    union {
        qint64 i_ = 0;  // Integer, Boolean, julian day of Date/DateTime
        double d_;
    };
    QString text_;
};

using Row = std::vector<Cell>;

struct Sheet {
    QString name;
    std::vector<Row> rows;
    bool hidden = false;  // the workbook hides it (hidden or very hidden)
};

// A sheet as a workbook lists it, before any of its rows is read.
struct SheetInfo {
    QString name;
    bool hidden = false;
};

// Shortest decimal text that reads back to the same double, in the usual
// repr form: exponent outside 1e-4 .. 1e16, ".0" after a whole value.
QString shortest_real_text(double v);

// A file could not be read; message() is the text shown to the user.
class ReadError : public std::runtime_error {
public:
    explicit ReadError(const QString& msg);
    QString message() const { return msg_; }
private:
    QString msg_;
};

// Statement, intake and Yayoi journal files are read whole; anything larger
// than this is refused before it is read or hashed.
inline constexpr qint64 MAX_INPUT_FILE_BYTES = 512ll << 20;

// Throws ReadError "ファイルが大きすぎます（上限 512 MB）: {name}" for a larger file,
// and the refusal of require_regular for what is no regular file.
void check_input_size(const QString& path);

}  // namespace orvane
