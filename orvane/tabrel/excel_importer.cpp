#include "orvane/tabrel/excel_importer.h"

#include "orvane/platform/clock.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/csv_reader.h"
#include "orvane/platform/text_util.h"
#include "orvane/platform/xls_reader.h"
#include "orvane/platform/xlsx_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace tabrel {
namespace {

using orvane::ReadError;

constexpr qint64 _MAX_TEXT_FILE_BYTES = 512ll << 20;
constexpr int _SAMPLE_CHARS = 4096;

QString _lower_suffix(const QString& path) {
    const QString s = QFileInfo(path).suffix().toLower();
    return s.isEmpty() ? QString() : QStringLiteral(".") + s;
}

bool _is_text_suffix(const QString& suffix) { return suffix == u".csv" || suffix == u".txt"; }

QByteArray _read_head(const QString& path, qint64 n) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw ReadError(QStringLiteral("ファイルを開けません: %1").arg(QFileInfo(path).fileName()));
    return f.read(n);
}

// ---- date forms --------------------------------------------------------

// Reads 1..max ASCII digits at pos (exactly `exact` when given).
bool _num(QStringView s, qsizetype& pos, int min_len, int max_len, int& out) {
    int v = 0, n = 0;
    while (pos < s.size() && n < max_len && s[pos] >= u'0' && s[pos] <= u'9') {
        v = v * 10 + (s[pos].unicode() - u'0');
        ++pos;
        ++n;
    }
    if (n < min_len) return false;
    out = v;
    return true;
}

bool _lit(QStringView s, qsizetype& pos, QChar c) {
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

std::optional<QDate> _ymd(int y, int m, int d) {
    if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    QDate date(y, m, d);
    if (!date.isValid()) return std::nullopt;
    return date;
}

// hour:minute[:second] to the end of the text.
bool _time_to_end(QStringView s, qsizetype pos) {
    int h, mi, se;
    if (!_num(s, pos, 1, 2, h) || h > 23) return false;
    if (!_lit(s, pos, u':') || !_num(s, pos, 1, 2, mi) || mi > 59) return false;
    if (pos == s.size()) return true;
    if (!_lit(s, pos, u':') || !_num(s, pos, 1, 2, se) || se > 59) return false;
    return pos == s.size();
}

// Y sep M sep D; pos left after D.
bool _y_m_d(QStringView s, qsizetype& pos, QChar sep, int& y, int& m, int& d) {
    return _num(s, pos, 4, 4, y) && _lit(s, pos, sep) && _num(s, pos, 1, 2, m) && _lit(s, pos, sep)
           && _num(s, pos, 1, 2, d);
}

std::optional<QDate> _try_forms(QStringView s) {
    int a, b, c;
    // 1, 2: Y/M/D, Y-M-D
    for (QChar sep : {QChar(u'/'), QChar(u'-')}) {
        qsizetype p = 0;
        if (_y_m_d(s, p, sep, a, b, c) && p == s.size())
            if (auto d = _ymd(a, b, c)) return d;
    }
    // 3: Y年M月D日
    {
        qsizetype p = 0;
        if (_num(s, p, 4, 4, a) && _lit(s, p, u'年') && _num(s, p, 1, 2, b) && _lit(s, p, u'月')
            && _num(s, p, 1, 2, c) && _lit(s, p, u'日') && p == s.size())
            if (auto d = _ymd(a, b, c)) return d;
    }
    // 4, 5: M/D/Y, then D/M/Y
    {
        qsizetype p = 0;
        if (_num(s, p, 1, 2, a) && _lit(s, p, u'/') && _num(s, p, 1, 2, b) && _lit(s, p, u'/')
            && _num(s, p, 4, 4, c) && p == s.size()) {
            if (auto d = _ymd(c, a, b)) return d;
            if (auto d = _ymd(c, b, a)) return d;
        }
    }
    // 6: Y/M/D or Y-M-D, blanks, time
    for (QChar sep : {QChar(u'/'), QChar(u'-')}) {
        qsizetype p = 0;
        if (!_y_m_d(s, p, sep, a, b, c)) continue;
        const qsizetype before = p;
        while (p < s.size() && s[p].isSpace()) ++p;
        if (p > before && _time_to_end(s, p))
            if (auto d = _ymd(a, b, c)) return d;
    }
    // 7: Y-M-DTtime
    {
        qsizetype p = 0;
        if (_y_m_d(s, p, u'-', a, b, c) && _lit(s, p, u'T') && _time_to_end(s, p))
            if (auto d = _ymd(a, b, c)) return d;
    }
    return std::nullopt;
}

QString _fold_date_text(const QString& s) {
    QString out = orvane::text::fold_digits(s);
    for (QChar& c : out) {
        if (c == u'／') c = u'/';
        else if (c == u'．') c = u'.';
    }
    return out;
}

int _digits_value(const QString& s) {
    int v = 0;
    for (QChar c : s) v = v * 10 + std::max(0, c.digitValue());
    return v;
}

const QRegularExpression& _wareki_name_re() {
    thread_local const QRegularExpression re = orvane::text::re(
        QStringLiteral(R"(^(令和|平成|昭和|大正|明治)\s*(\d{1,2})\s*年\s*(\d{1,2})\s*月\s*(\d{1,2})\s*日?)"));
    return re;
}
const QRegularExpression& _wareki_letter_re() {
    thread_local const QRegularExpression re = orvane::text::re(
        QStringLiteral(R"(^([RrHhSsTtMm])\s*(\d{1,2})[.\-/年]\s*(\d{1,2})[.\-/月]\s*(\d{1,2})日?)"));
    return re;
}

int _era_offset(const QString& key) {
    static const QHash<QString, int> offsets = {
        {QStringLiteral("令和"), 2018}, {QStringLiteral("R"), 2018}, {QStringLiteral("r"), 2018},
        {QStringLiteral("平成"), 1988}, {QStringLiteral("H"), 1988}, {QStringLiteral("h"), 1988},
        {QStringLiteral("昭和"), 1925}, {QStringLiteral("S"), 1925}, {QStringLiteral("s"), 1925},
        {QStringLiteral("大正"), 1911}, {QStringLiteral("T"), 1911}, {QStringLiteral("t"), 1911},
        {QStringLiteral("明治"), 1867}, {QStringLiteral("M"), 1867}, {QStringLiteral("m"), 1867},
    };
    return offsets.value(key, 0);
}

// ---- amounts -------------------------------------------------------------

// Sign, digits and an optional fraction; nothing else.
std::optional<double> _decimal(QStringView s) {
    qsizetype i = 0;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ++i;
    int int_digits = 0, frac_digits = 0;
    while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') ++i, ++int_digits;
    if (i < s.size() && s[i] == u'.') {
        ++i;
        while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') ++i, ++frac_digits;
    }
    if (i != s.size() || int_digits + frac_digits == 0) return std::nullopt;
    bool ok = false;
    const double v = s.toString().toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

// The amount text after cleaning, or nothing when it is not a decimal number.
// Empty text reads as 0.
std::optional<double> _amount_of_text(const QString& raw) {
    QString s;
    s.reserve(raw.size());
    for (QChar c : raw) {
        if (c == u'¥' || c == u'￥' || c == u',' || c.isSpace()) continue;
        if (c >= u'０' && c <= u'９') c = QChar(u'0' + (c.unicode() - u'０'));
        else if (c == u'．') c = u'.';
        s.append(c);
    }
    if (s.isEmpty()) return 0.0;
    return _decimal(s);
}

// ---- sheet names ---------------------------------------------------------

int _month_of_name(const QString& letters) {
    static const QHash<QString, int> months = {
        {QStringLiteral("jan"), 1},  {QStringLiteral("january"), 1},   {QStringLiteral("feb"), 2},
        {QStringLiteral("february"), 2}, {QStringLiteral("mar"), 3},   {QStringLiteral("march"), 3},
        {QStringLiteral("apr"), 4},  {QStringLiteral("april"), 4},     {QStringLiteral("may"), 5},
        {QStringLiteral("jun"), 6},  {QStringLiteral("june"), 6},      {QStringLiteral("jul"), 7},
        {QStringLiteral("july"), 7}, {QStringLiteral("aug"), 8},       {QStringLiteral("august"), 8},
        {QStringLiteral("sep"), 9},  {QStringLiteral("september"), 9}, {QStringLiteral("oct"), 10},
        {QStringLiteral("october"), 10}, {QStringLiteral("nov"), 11},  {QStringLiteral("november"), 11},
        {QStringLiteral("dec"), 12}, {QStringLiteral("december"), 12},
    };
    return months.value(letters.toLower(), 0);
}

QString _ym01(const QString& year, int month) {
    return QStringLiteral("%1/%2/01").arg(year).arg(month, 2, 10, QLatin1Char('0'));
}

// ---- CSV -----------------------------------------------------------------

std::optional<QString> _decode(const QByteArray& bytes, int which) {
    std::optional<QString> text;
    if (which == 0) text = orvane::decode_utf8_strict(bytes);  // a leading BOM is dropped
    else text = orvane::cp932::decode_strict(bytes);
    // A NUL never stands in a text file: binary data, or UTF-16, which is not read.
    if (text && text->contains(QChar(u'\0'))) return std::nullopt;
    return text;
}

}  // namespace

// ---- file reading ----------------------------------------------------------

Rows ExcelImporter::_load_csv(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw ReadError(QStringLiteral("ファイルを開けません: %1").arg(QFileInfo(path).fileName()));
    if (f.size() > _MAX_TEXT_FILE_BYTES)
        throw ReadError(QStringLiteral("ファイルが大きすぎます（上限 %1 MB）: %2")
                            .arg(_MAX_TEXT_FILE_BYTES >> 20)
                            .arg(QFileInfo(path).fileName()));
    const QByteArray bytes = f.readAll();
    const QChar fallback = _lower_suffix(path) == u".txt" ? QChar(u'\t') : QChar(u',');
    // UTF-8 (with or without a byte-order mark), then code page 932. Plain UTF-8
    // after that can never succeed where the first try failed.
    for (int which = 0; which < 2; ++which) {
        const std::optional<QString> text = _decode(bytes, which);
        if (!text) continue;
        const QStringView sample = QStringView(*text).left(_SAMPLE_CHARS);
        const QChar delim =
            orvane::csv::detect_delimiter(sample, text->size() > _SAMPLE_CHARS).value_or(fallback);
        Rows rows;
        orvane::csv::for_each_record(*text, delim, [&rows](orvane::csv::Record& rec) {
            Row row;
            row.reserve(rec.size());
            for (auto& field : rec) row.push_back(Cell::text(std::move(field)));
            rows.push_back(std::move(row));
        });
        return rows;
    }
    throw ReadError(QStringLiteral("ファイルの文字コード判定に失敗しました（UTF-8/Shift-JIS以外の可能性があります）"));
}

std::vector<Sheet> ExcelImporter::_load_excel_all_sheets(const QString& path) {
    const QString suffix = _lower_suffix(path);
    if (_is_text_suffix(suffix)) {
        std::vector<Sheet> out(1);
        out[0].name = QFileInfo(path).completeBaseName();
        out[0].rows = _load_csv(path);
        return out;
    }
    const QByteArray head = _read_head(path, 8);
    std::vector<Sheet> sheets = orvane::xls::looks_like_compound_file(head) ? orvane::xls::read_all(path)
                                                                             : orvane::xlsx::read_all(path);
    if (sheets.empty()) sheets.push_back(Sheet{QStringLiteral("Sheet1"), {}});
    return sheets;
}

Rows ExcelImporter::_load_excel(const QString& path) {
    std::vector<Sheet> sheets = _load_excel_all_sheets(path);
    return std::move(sheets.front().rows);
}

Rows ExcelImporter::load_file(const QString& path) {
    const QString suffix = _lower_suffix(path);
    if (_is_text_suffix(suffix)) return _load_csv(path);
    if (suffix == u".xlsx" || suffix == u".xlsm" || suffix == u".xls") return _load_excel(path);
    throw ReadError(QStringLiteral("未対応のファイル形式: %1").arg(suffix));
}

int ExcelImporter::_auto_detect_date_col(const Rows& rows, int header_n) {
    const size_t start = size_t(std::max(0, header_n));
    if (start >= rows.size()) return -1;
    const size_t end = std::min(rows.size(), start + 5);
    size_t width = 0;
    for (size_t r = start; r < end; ++r) width = std::max(width, rows[r].size());
    const size_t cols = std::min<size_t>(30, width);
    for (size_t c = 0; c < cols; ++c) {
        int total = 0, hits = 0;
        for (size_t r = start; r < end; ++r) {
            if (c >= rows[r].size()) continue;
            const Cell& cell = rows[r][c];
            if (cell.is_empty() || cell.to_text().trimmed().isEmpty()) continue;
            ++total;
            if (parse_date(cell)) ++hits;
        }
        if (total > 0 && hits >= 0.8 * total) return int(c);
    }
    return -1;
}

// ---- parsers ---------------------------------------------------------------

std::optional<QDate> parse_date(const Cell& value) {
    switch (value.kind()) {
    case Cell::Kind::Empty: return std::nullopt;
    case Cell::Kind::Date:
    case Cell::Kind::DateTime: return value.date_value();
    default: return parse_date(value.to_text());
    }
}

std::optional<QDate> parse_date(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    const QString s = _fold_date_text(trimmed);
    if (auto d = _try_forms(s)) return d;
    if (auto d = _parse_wareki(s)) return d;
    QString digits;
    for (QChar c : s)
        if (c.isDigit()) digits.append(QChar(u'0' + c.digitValue()));
    if (digits.size() == 8) return _ymd(digits.left(4).toInt(), digits.mid(4, 2).toInt(), digits.mid(6, 2).toInt());
    return std::nullopt;
}

std::optional<QDate> _parse_wareki(const QString& text) {
    for (const QRegularExpression* re : {&_wareki_name_re(), &_wareki_letter_re()}) {
        const auto m = re->match(text);
        if (!m.hasMatch()) continue;
        return _ymd(_era_offset(m.captured(1)) + _digits_value(m.captured(2)), _digits_value(m.captured(3)),
                    _digits_value(m.captured(4)));
    }
    return std::nullopt;
}

std::optional<double> read_amount(const Cell& value) {
    switch (value.kind()) {
    case Cell::Kind::Empty: return 0.0;
    case Cell::Kind::Integer:
    case Cell::Kind::Real: return value.number();
    default: return _amount_of_text(value.to_text().trimmed());
    }
}

double parse_amount(const Cell& value) { return read_amount(value).value_or(0.0); }
double parse_amount(const QString& text) { return _amount_of_text(text.trimmed()).value_or(0.0); }

bool amount_unreadable(const Cell& value) { return !read_amount(value).has_value(); }

QString unread_amount_note(int n) {
    if (n <= 0) return {};
    return QStringLiteral("金額を読めない行: %1 行（取込されません）").arg(n);
}

QString _parse_sheet_name_date(const QString& name) {
    const QString s = orvane::text::fold_digits(name.trimmed());
    thread_local const QRegularExpression eight = orvane::text::re(QStringLiteral(R"(^[0-9]{8}$)"));
    thread_local const QRegularExpression kanji = orvane::text::re(QStringLiteral(R"(([0-9]{4})年\s*([0-9]{1,2})月)"));
    thread_local const QRegularExpression dashed = orvane::text::re(QStringLiteral(R"(([0-9]{4})[-/]([0-9]{1,2})(?![0-9]))"));
    thread_local const QRegularExpression letters_year = orvane::text::re(QStringLiteral(R"(([A-Za-z]+)\s+([0-9]{4}))"));
    thread_local const QRegularExpression year_letters = orvane::text::re(QStringLiteral(R"(([0-9]{4})\s+([A-Za-z]+))"));
    thread_local const QRegularExpression month_only = orvane::text::re(QStringLiteral(R"(([0-9]{1,2})月)"));

    if (eight.match(s).hasMatch()) {
        if (_ymd(s.left(4).toInt(), s.mid(4, 2).toInt(), s.mid(6, 2).toInt()))
            return s.left(4) + u'/' + s.mid(4, 2) + u'/' + s.mid(6, 2);
    }
    if (auto m = kanji.match(s); m.hasMatch()) return _ym01(m.captured(1), m.captured(2).toInt());
    if (auto m = dashed.match(s); m.hasMatch()) return _ym01(m.captured(1), m.captured(2).toInt());
    if (auto m = letters_year.match(s); m.hasMatch()) {
        if (int month = _month_of_name(m.captured(1))) return _ym01(m.captured(2), month);
    }
    if (auto m = year_letters.match(s); m.hasMatch()) {
        if (int month = _month_of_name(m.captured(2))) return _ym01(m.captured(1), month);
    }
    if (auto m = month_only.match(s); m.hasMatch())
        return _ym01(QString::number(orvane::clock().today().year()), m.captured(1).toInt());
    return {};
}

}  // namespace tabrel
