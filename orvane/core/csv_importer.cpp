/*
 * Turns a CSV, TSV or Excel workbook of bookkeeping data into key/value records. read_file gives
 * the rows as plain text, analyze_structure shows the first ten of them to the model and gets back
 * a JSON object of zero-based column numbers, and extract_rows reads the full rows through that
 * mapping. The extractors share the helpers that skip headers, blank rows and closing rows, parse
 * amounts and settle signs. Nothing is kept between calls, so the caller carries rows and mapping
 * from step to step and must pass the same category to both.
 */
#include "orvane/core/csv_importer.h"
#include "orvane/platform/regular_file.h"

#include "orvane/core/ai_client.h"
#include "orvane/core/payroll.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/csv_reader.h"
#include "orvane/platform/json_util.h"
#include "orvane/platform/sheet.h"
#include "orvane/platform/text_util.h"
#include "orvane/platform/xls_reader.h"
#include "orvane/platform/xlsx_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLocale>
#include <QRegularExpression>
#include <climits>
#include <cmath>

namespace orvane {

// The keys are the category codes that _prompt_for and extract_rows compare against; a code added
// here alone would be handled as "credit" by both.
const QMap<QString, QString> CATEGORY_LABEL{
    {QStringLiteral("credit"), QStringLiteral("クレジットカード明細")},
    {QStringLiteral("bank"), QStringLiteral("銀行通帳")},
    {QStringLiteral("receipt"), QStringLiteral("領収書・経費精算")},
    {QStringLiteral("payroll"), QStringLiteral("給与台帳")},
};

// These headings are not record keys: the extractors use keys such as use_date. A bank record
// holds one amount with a direction, so 入金 and 出金 have no field of their own there.
const QMap<QString, QStringList> PREVIEW_COLS{
    {QStringLiteral("credit"), {QStringLiteral("利用日"), QStringLiteral("利用先"), QStringLiteral("金額")}},
    {QStringLiteral("bank"),
     {QStringLiteral("日付"), QStringLiteral("摘要"), QStringLiteral("入金"), QStringLiteral("出金"),
      QStringLiteral("残高")}},
    {QStringLiteral("receipt"),
     {QStringLiteral("日付"), QStringLiteral("店名"), QStringLiteral("金額"), QStringLiteral("科目")}},
    {QStringLiteral("payroll"),
     {QStringLiteral("氏名"), QStringLiteral("給料手当"), QStringLiteral("旅費"), QStringLiteral("社会保険"),
      QStringLiteral("源泉"), QStringLiteral("住民税"), QStringLiteral("差引支給")}},
};

// The message is held twice: as UTF-8 bytes for what(), and as the QString itself so that Japanese
// text needs no conversion back.
CsvImportError::CsvImportError(const QString& msg) : std::runtime_error(msg.toStdString()), msg_(msg) {}

namespace {

const QString kSystem = QStringLiteral("あなたは会計データのCSV/Excel列構造を解析する専門家です。");

// The key names in the sample JSON must match those extract_credit looks up. A key spelled
// differently would not be reported; the extractor would quietly use its default column.
const QString kCreditPrompt = QStringLiteral(
    "このCSV/Excelはクレジットカードの利用明細です。\n"
    "ヘッダと先頭データ行を見て、各フィールドに対応する列番号（0始まり）を特定してください。\n"
    "特定できない場合は -1 を返してください。\n"
    "**JSONのみ**で返答:\n"
    "{\"header_rows\":1,\"date_col\":0,\"payee_col\":1,\"amount_col\":2,\"note\":\"判断した理由を一言\"}");

// The sample shows the split layout only; the sentence before it tells the model to switch to
// amount_col and "signed" when one column holds both directions. extract_bank reads both layouts.
const QString kBankPrompt = QStringLiteral(
    "このCSV/Excelは銀行の取引明細（通帳）です。\n"
    "ヘッダと先頭データ行を見て、各フィールドに対応する列番号（0始まり）を特定してください。\n"
    "入金と出金が1列（正負で区別）の場合は amount_col に入れて、direction_mode='signed' としてください。\n"
    "**JSONのみ**で返答:\n"
    "{\"header_rows\":1,\"date_col\":0,\"desc_col\":1,\"in_col\":2,\"out_col\":3,\"balance_col\":4,"
    "\"direction_mode\":\"split\",\"note\":\"判断理由\"}");

const QString kReceiptPrompt = QStringLiteral(
    "このCSV/Excelは領収書または経費精算の一覧です。\n"
    "ヘッダと先頭データ行を見て、各フィールドに対応する列番号（0始まり）を特定してください。\n"
    "**JSONのみ**で返答:\n"
    "{\"header_rows\":1,\"date_col\":0,\"shop_col\":1,\"amount_col\":2,\"category_col\":-1,\"memo_col\":-1,"
    "\"note\":\"判断理由\"}");

// The total column is asked for because extract_payroll reads a single social_col and adds nothing
// up; a health insurance column alone would understate the deduction.
const QString kPayrollPrompt = QStringLiteral(
    "このCSV/Excelは給与台帳または賃金台帳です。\n"
    "ヘッダと先頭データ行を見て、各フィールドに対応する列番号（0始まり）を特定してください。\n"
    "社会保険は個別の健保・厚年・雇用ではなく『合計列』を優先してください。\n"
    "**JSONのみ**で返答:\n"
    "{\"header_rows\":1,\"name_col\":0,\"salary_col\":1,\"commute_col\":-1,\"social_col\":2,\"income_tax_col\":3,"
    "\"resident_tax_col\":4,\"net_pay_col\":5,\"note\":\"判断理由\"}");

// An unknown category gets the card prompt, and extract_rows falls back to extract_credit in the
// same way. Keep the two in step, or the model is asked for keys that the extractor does not read.
const QString& _prompt_for(const QString& category) {
    if (category == u"bank") return kBankPrompt;
    if (category == u"receipt") return kReceiptPrompt;
    if (category == u"payroll") return kPayrollPrompt;
    return kCreditPrompt;
}

// Workbook cells as the delimited reader would give them: trimmed texts, with
// 0 and false as empty cells.
QString _cell_text(const Cell& c) {
    switch (c.kind()) {
    case Cell::Kind::Empty:
        return QString();
    case Cell::Kind::Text:
        return c.text_value().trimmed();
    case Cell::Kind::Integer:
        // A zero loses nothing by turning empty, since _number reads an empty cell as 0, and a row
        // of nothing but zeros then counts as blank.
        return c.int_value() == 0 ? QString() : QString::number(c.int_value());
    case Cell::Kind::Real:
        if (c.real_value() == 0 || !std::isfinite(c.real_value())) return QString();
        // Fixed notation matters: the default format would write 1234567 as "1.23457e+06", which
        // _number rejects and reads as 0. The shortest form also keeps 0.1 from growing a tail of
        // digits.
        return QString::number(c.real_value(), 'f', QLocale::FloatingPointShortest);
    case Cell::Kind::Boolean:
        return c.int_value() == 0 ? QString() : c.to_text();
    case Cell::Kind::Date:
        // The time is a fixed suffix, giving "2024-05-01 00:00:00", one of the forms
        // normalize_use_dates accepts.
        return c.date_value().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00");
    default:
        return c.to_text().trimmed();
    }
}

CsvRows _read_workbook(const QString& path) {
    // The format is judged by the first 8 bytes, not the extension: an old workbook renamed to
    // .xlsx is refused with the same message, while an .xlsx file named .xls goes on to the
    // reader.
    if (xls::looks_like_compound_file(file_head(path, 8)))
        throw ReadError(QStringLiteral("Excel 97-2003 形式（.xls）のファイルは読み込めません。"
                                       ".xlsx 形式で保存し直してください: %1")
                            .arg(QFileInfo(path).fileName()));
    // Only the active sheet is read; data on other sheets does not reach the rows.
    const Sheet sheet = xlsx::read_active_sheet(path);
    CsvRows rows;
    rows.reserve(qsizetype(sheet.rows.size()));
    for (const Row& r : sheet.rows) {
        QStringList cells;
        cells.reserve(qsizetype(r.size()));
        for (const Cell& c : r) cells << _cell_text(c);
        rows << cells;
    }
    return rows;
}

CsvRows _read_delimited(const QString& path, QChar delimiter) {
    const QByteArray bytes = OpenedFile(path).file().readAll();
    // Shift_JIS is a subset of code page 932, so a file it reads is read here already.
    std::optional<QString> text = decode_utf8_strict(bytes);
    // UTF-8 has to be tried first. Its strict check rarely passes Japanese text in code page 932,
    // whereas many UTF-8 byte sequences are also valid in 932 and would come out as garbled
    // characters.
    if (!text) text = cp932::decode_strict(bytes);
    // Bytes that fit neither encoding give no rows instead of an error, so the caller sees the
    // same result as for an empty file.
    if (!text) return {};
    CsvRows rows;
    csv::for_each_record(*text, delimiter, [&](csv::Record& rec) {
        QStringList cells;
        cells.reserve(qsizetype(rec.size()));
        for (QString& s : rec) cells << std::move(s);
        rows << cells;
    });
    return rows;
}

// A column number (or row count) of the mapping: whole numbers only, as a
// number or a text of digits. Negative values mean "no column"; values beyond
// any row are kept large so that their cells read as empty.
int _index(const ColumnMapping& m, const QString& key, int def) {
    const auto it = m.constFind(key);
    // The default stands in only for a missing key. A key that is present with null, true or 2.5
    // is an error, so a bad answer does not silently pick a column.
    if (it == m.constEnd()) return def;
    const QJsonValue v = *it;
    double d = 0;
    bool ok = false;
    if (v.isDouble()) {
        d = v.toDouble();
        ok = std::isfinite(d) && d == std::trunc(d);
    } else if (v.isString()) {
        static const QRegularExpression whole = text::compiled(QStringLiteral("^[+-]?[0-9]+$"));
        const QString t = text::fold_digits(v.toString().trimmed());
        if (whole.match(t).hasMatch()) {
            // Parsing as a double lets a long text such as "99999999999" through to the clamp
            // below, where an integer parse would fail on it.
            d = t.toDouble(&ok);
            ok = ok && std::isfinite(d);
        }
    }
    if (!ok) {
        // A JSON document can hold only an object or array at its top, so a bare value is shown
        // wrapped with its key, for example {"date_col":null}.
        const QString shown = v.isString() ? v.toString()
                              : QString::fromUtf8(QJsonDocument(QJsonObject{{key, v}}).toJson(QJsonDocument::Compact));
        throw CsvImportError(QStringLiteral("AIの解析結果の %1 が列番号として読めません: %2").arg(key, shown));
    }
    if (d < 0) return -1;
    // Both range checks must come before the cast, because converting a double outside the range
    // of int is undefined.
    if (d > INT_MAX) return INT_MAX;
    return int(d);
}

QString _cell(const QStringList& row, int col) {
    // Short rows and the -1 of an absent column both read as an empty text, so callers can ask for
    // any column without checking the row's length.
    if (col < 0 || col >= row.size()) return QString();
    return row[col].trimmed();
}

// Reads "1,234円" as 1234 and "－500" as -500. Text that is no plain decimal gives 0, so callers
// cannot tell an unreadable amount from a real zero.
double _number(const QString& cell) {
    QString t = cell;
    t.remove(u',').remove(u'円').remove(u' ');
    t = text::fold_digits(t.trimmed());
    // The pattern below accepts only the ASCII hyphen, so a leading minus sign (U+2212) or
    // full-width hyphen (U+FF0D) is replaced first; otherwise the amount would read as 0.
    if (t.startsWith(QChar(0x2212)) || t.startsWith(QChar(0xFF0D))) t[0] = u'-';
    // Finite decimals only: no exponent, no "nan"/"inf", no digit separators.
    static const QRegularExpression decimal = text::compiled(QStringLiteral("^[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)$"));
    if (!decimal.match(t).hasMatch()) return 0;
    bool ok = false;
    const double v = t.toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0;
}

// A row without any cells counts as blank too.
bool _blank(const QStringList& row) {
    for (const QString& c : row)
        if (!c.trimmed().isEmpty()) return false;
    return true;
}

// A closing or carried-forward row: its first non-blank cell, or its key
// cell (the date, or the name of a wage ledger), is such a label. A wage
// ledger's subtotals name their group (常勤計, 役員計): a name holding 計 is
// no employee.
bool _closing(const QStringList& row, int key_col, bool key_is_name) {
    // The key cell is tested by itself because a label there may follow another filled cell, such
    // as a running number in the first column.
    const QString key = _cell(row, key_col);
    if (text::is_closing_label(key) || (key_is_name && key.contains(u'計'))) return true;
    // Only the first filled cell decides. A label-like word further along, in a payee or
    // description, does not drop the row.
    for (const QString& c : row)
        if (!c.trimmed().isEmpty()) return text::is_closing_label(c);
    return false;
}

// The rows after the header rows that hold at least one non-blank cell and
// are no closing row; the closing rows are counted.
template <typename Fn>
void _each_data_row(const CsvRows& rows, const ColumnMapping& m, int key_col, int* closing, Fn fn,
                    bool key_is_name = false) {
    // A missing header_rows means 1, and a negative one, which _index returns as -1, means none. A
    // count beyond the rows simply leaves the loop with nothing to do.
    const qsizetype skip = std::max(0, _index(m, QStringLiteral("header_rows"), 1));
    for (qsizetype i = skip; i < rows.size(); ++i) {
        if (_blank(rows[i])) continue;
        if (_closing(rows[i], key_col, key_is_name)) {
            // The counter is added to and not reset, so the caller sets its starting value.
            // _column_sign passes null, as its extra pass would otherwise count each closing row
            // again.
            if (closing) ++*closing;
            continue;
        }
        fn(rows[i]);
    }
}

// How a one-direction column's numbers are read: a column whose non-zero
// amounts all carry a minus (a bank that writes every withdrawal as -660)
// holds amounts of its own direction, so -1 turns them round; in a column
// of both signs the negative ones are reversals and keep their sign.
double _column_sign(const CsvRows& rows, const ColumnMapping& m, int col, int key_col) {
    // Without a column there are no amounts to judge, and the sign stays neutral.
    if (col < 0) return 1;
    bool negative = false, positive = false;
    // This pass goes through the same row filter as the extraction, so a positive total in a
    // closing row cannot hide that the entries are all negative. For -660 and -1200 the result is
    // -1 and they become 660 and 1200; for -660 and 1200 it is 1 and both stay.
    _each_data_row(rows, m, key_col, nullptr, [&](const QStringList& row) {
        const double v = _number(_cell(row, col));
        negative = negative || v < 0;
        positive = positive || v > 0;
    });
    return negative && !positive ? -1 : 1;
}

}  // namespace

CsvRows read_file(const QString& path) {
    // The size is checked before the content is read, since both readers below load the file as a
    // whole.
    check_input_size(path);
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == u"xlsx" || ext == u"xls") return _read_workbook(path);
    // Any extension other than xlsx, xls and tsv is read as comma-separated, including none at
    // all.
    return _read_delimited(path, ext == u"tsv" ? u'\t' : u',');
}

// Gives lines such as row0: "日付","金額", numbered from 0 like the columns the prompts ask for.
// Quotes inside a cell are not escaped: the text is for the model to look at, not to be parsed
// again.
QString to_preview_text(const CsvRows& rows, int n) {
    QStringList lines;
    for (qsizetype i = 0; i < rows.size() && i < n; ++i) {
        QStringList cells;
        for (const QString& c : rows[i]) cells << QStringLiteral("\"") + c + QStringLiteral("\"");
        lines << QStringLiteral("row%1: ").arg(i) + cells.join(u',');
    }
    return lines.join(u'\n');
}

ColumnMapping analyze_structure(const AiClient& client, const QString& model, const QString& category,
                                const CsvRows& rows) {
    ChatRequest req;
    req.model = model;
    req.system = kSystem;
    // Ten rows are sent, header rows included, which limits both the request's size and how much
    // of the client's data leaves the program.
    req.user_text = _prompt_for(category) + QStringLiteral("\n\nデータ:\n") + to_preview_text(rows, 10);
    req.user_as_parts = false;
    req.temperature = temperature_for(model);
    const ChatResult res = client.chat(req);
    if (!res.error.isEmpty()) throw CsvImportError(res.error);
    // An empty answer is treated as an empty object, and an answer that is no JSON object also
    // ends as an empty mapping. The extractors then run on their default columns; only an error
    // reported by the client throws.
    const QString content = res.content.isEmpty() ? QStringLiteral("{}") : res.content;
    const std::optional<QJsonDocument> doc = json::parse_document(content.toUtf8());
    if (!doc || !doc->isObject()) return {};
    return doc->object();
}

QList<RowRecord> extract_credit(const CsvRows& rows, const ColumnMapping& m, int* closing) {
    const int date_col = _index(m, QStringLiteral("date_col"), 0);
    const int payee_col = _index(m, QStringLiteral("payee_col"), 1);
    const int amount_col = _index(m, QStringLiteral("amount_col"), 2);
    // The sign needs a pass over the whole column before any record is built, because one row
    // alone cannot show whether its minus means a use or a refund.
    const double sign = _column_sign(rows, m, amount_col, date_col);
    QList<RowRecord> out;
    _each_data_row(rows, m, date_col, closing, [&](const QStringList& row) {
        // A negative amount among uses is a refund: the card writer books it reversed.
        const double amount = sign * _number(_cell(row, amount_col));
        // Drops zero amounts and unreadable ones alike; such rows are not added to the closing
        // count.
        if (amount == 0) return;
        const QString payee = _cell(row, payee_col);
        // The debit account is left empty for a later step to fill, while the payee doubles as the
        // initial tekiyo.
        out << RowRecord{{"use_date", _cell(row, date_col)},
                         {"payee", payee},
                         {"content", QString()},
                         {"amount", amount},
                         {"kari_kanjo", QString()},
                         {"kari_zei", QStringLiteral("課税仕入")},
                         {"tekiyo", payee}};
    });
    return out;
}

QList<RowRecord> extract_bank(const CsvRows& rows, const ColumnMapping& m, int* closing) {
    const int date_col = _index(m, QStringLiteral("date_col"), 0);
    const int desc_col = _index(m, QStringLiteral("desc_col"), 1);
    const int in_col = _index(m, QStringLiteral("in_col"), 2);
    const int out_col = _index(m, QStringLiteral("out_col"), 3);
    // The default is -1, although the prompt's sample shows 4: if the model leaves the key out,
    // the balance is stored as 0 and not taken from a guessed column.
    const int balance_col = _index(m, QStringLiteral("balance_col"), -1);
    const QJsonValue mode_value = m.value(QStringLiteral("direction_mode"));
    // Only the exact text "signed" selects the one-column layout; a missing or different value
    // means separate columns.
    const bool is_signed = mode_value.isString() && mode_value.toString() == u"signed";
    // A signed answer without amount_col falls back to in_col, which itself defaults to 2.
    const int amount_col = is_signed ? _index(m, QStringLiteral("amount_col"), in_col) : -1;
    const double in_sign = is_signed ? 1 : _column_sign(rows, m, in_col, date_col);
    const double out_sign = is_signed ? 1 : _column_sign(rows, m, out_col, date_col);
    QList<RowRecord> out;
    _each_data_row(rows, m, date_col, closing, [&](const QStringList& row) {
        double deposit = 0, withdrawal = 0;
        if (is_signed) {
            // The sign gives the direction, so -500 becomes a withdrawal of 500.
            const double v = _number(_cell(row, amount_col));
            if (v > 0) deposit = v;
            else if (v < 0) withdrawal = -v;
        } else {
            // Positive amounts are tested before negative ones, so a real movement in either
            // column outranks a reversal in the other. With withdrawals of 1200 and -660 in the
            // column, the sign stays 1 and the -660 row becomes a deposit of 660.
            const double in_v = in_sign * _number(_cell(row, in_col));
            const double out_v = out_sign * _number(_cell(row, out_col));
            // A negative amount in one column is a reversal: the other direction.
            if (in_v > 0) deposit = in_v;
            else if (out_v > 0) withdrawal = out_v;
            else if (in_v < 0) withdrawal = -in_v;
            else if (out_v < 0) deposit = -out_v;
        }
        // At most one of the two is above 0 here, so the stored amount is positive and the
        // direction alone tells which way the money went.
        if (!(deposit > 0) && !(withdrawal > 0)) return;
        const bool in = deposit > 0;
        const QString desc = _cell(row, desc_col);
        out << RowRecord{{"txn_date", _cell(row, date_col)},
                         {"description", desc},
                         {"direction", in ? QStringLiteral("in") : QStringLiteral("out")},
                         {"amount", in ? deposit : withdrawal},
                         {"balance", balance_col >= 0 ? _number(_cell(row, balance_col)) : 0.0},
                         {"kari_kanjo", QString()},
                         {"kari_hojo", QString()},
                         {"kasi_kanjo", QString()},
                         {"kasi_hojo", QString()},
                         {"kari_zei", QStringLiteral("対象外")},
                         {"kasi_zei", QStringLiteral("対象外")},
                         {"tekiyo", desc}};
    });
    return out;
}

QList<RowRecord> extract_receipt(const CsvRows& rows, const ColumnMapping& m, int* closing) {
    const int date_col = _index(m, QStringLiteral("date_col"), 0);
    const int shop_col = _index(m, QStringLiteral("shop_col"), 1);
    const int amount_col = _index(m, QStringLiteral("amount_col"), 2);
    const int category_col = _index(m, QStringLiteral("category_col"), -1);
    const int memo_col = _index(m, QStringLiteral("memo_col"), -1);
    const double sign = _column_sign(rows, m, amount_col, date_col);
    QList<RowRecord> out;
    _each_data_row(rows, m, date_col, closing, [&](const QStringList& row) {
        // A negative amount among expenses is a return: written as the expense reversed.
        const double amount = sign * _number(_cell(row, amount_col));
        if (amount == 0) return;
        const QString shop = _cell(row, shop_col);
        // An absent category column gives an empty account. The text goes into both pred_kanjo and
        // kari_kanjo, so the two start out equal.
        const QString kanjo = _cell(row, category_col);
        out << RowRecord{{"receipt_date", _cell(row, date_col)},
                         {"shop_name", shop},
                         {"amount", amount},
                         {"pred_kanjo", kanjo},
                         {"kari_kanjo", kanjo},
                         {"tekiyo", shop},
                         {"tekiyo2", _cell(row, memo_col)}};
    });
    return out;
}

// Unlike the other extractors this one takes amounts with the sign they have in the ledger, and
// net_pay is read from its column, not worked out from the pay and deductions.
QList<RowRecord> extract_payroll(const CsvRows& rows, const ColumnMapping& m, int* closing) {
    const int name_col = _index(m, QStringLiteral("name_col"), 0);
    const int salary_col = _index(m, QStringLiteral("salary_col"), 1);
    const int commute_col = _index(m, QStringLiteral("commute_col"), -1);
    const int social_col = _index(m, QStringLiteral("social_col"), 2);
    const int income_tax_col = _index(m, QStringLiteral("income_tax_col"), 3);
    const int resident_tax_col = _index(m, QStringLiteral("resident_tax_col"), 4);
    const int net_pay_col = _index(m, QStringLiteral("net_pay_col"), 5);
    QList<RowRecord> out;
    _each_data_row(rows, m, name_col, closing, [&](const QStringList& row) {
        // The name is also the key column, and the final true argument makes a name holding 計 a
        // closing row. A subtotal such as 役員計 is therefore gone before the test for 役員 below could
        // make it an officer.
        const QString name = _cell(row, name_col);
        const RowRecord e{{"emp_name", name},
                          {"emp_type", name.contains(QStringLiteral("役員")) ? QStringLiteral("officer")
                                                                              : QStringLiteral("staff")},
                          {"salary", _number(_cell(row, salary_col))},
                          {"commute", commute_col >= 0 ? _number(_cell(row, commute_col)) : 0.0},
                          {"social_ins", _number(_cell(row, social_col))},
                          {"income_tax", _number(_cell(row, income_tax_col))},
                          {"resident_tax", _number(_cell(row, resident_tax_col))},
                          {"net_pay", _number(_cell(row, net_pay_col))},
                          {"cash_pay", 0.0}};
        // An employee on leave (deductions, no pay) is one; a row of 0s is not.
        if (employee_booked(e)) out << e;
    }, true);
    return out;
}

QList<RowRecord> extract_rows(const QString& category, const CsvRows& rows, const ColumnMapping& mapping,
                              int* closing) {
    // The category must be the one given to analyze_structure, since each extractor looks up its
    // own keys and fills in defaults for those it misses.
    if (category == u"bank") return extract_bank(rows, mapping, closing);
    if (category == u"receipt") return extract_receipt(rows, mapping, closing);
    if (category == u"payroll") return extract_payroll(rows, mapping, closing);
    return extract_credit(rows, mapping, closing);
}

QString mapping_note(const ColumnMapping& mapping) {
    const QJsonValue v = mapping.value(QStringLiteral("note"));
    // A missing key reads as undefined, so no note and a null note both give an empty text.
    if (v.isUndefined() || v.isNull()) return QString();
    if (v.isString()) return v.toString();
    // A note that is no text is shown as its JSON, wrapped in an object because a document cannot
    // hold a bare value. For 12 the bytes are {"v":12}, 8 long: skipping 5 and taking 8 - 6 = 2
    // leaves 12.
    const QByteArray j = QJsonDocument(QJsonObject{{QStringLiteral("v"), v}}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(j.mid(5, j.size() - 6));  // strip {"v": and }
}

}  // namespace orvane
