/*
 * Turns import patterns into JSON definition files and back, and supplies the windows in which a
 * user picks a journal type, manages the stored patterns and edits one of them. The list window
 * holds a copy of the stored patterns and reloads it after a change; it opens the editor modally
 * and listens for its saved signal. The editor works on its own pattern copy: clicks on a sample
 * table choose a column, the form gathers columns and accounts, and adding the form turns it into
 * line configurations of that copy. Nothing the editor changes reaches the database before its
 * save step. Reading a definition file checks types and ranges and throws at the first bad value,
 * so a rejected file yields no pattern.
 */
#include "orvane/workspace/excel_import_pattern_dialog.h"
#include "orvane/workspace/amount_columns.h"
#include "orvane/workspace/own_account_column.h"
#include "orvane/workspace/pattern_names.h"

#include "orvane/platform/file_errors.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/regular_file.h"
#include "orvane/platform/sheet.h"
#include "orvane/workspace/compound_setup_dialog.h"
#include "orvane/tabrel/excel_importer.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "orvane/workspace/scroll_row.h"
#include "orvane/tabrel/sample_reader.h"
#include "orvane/theme/theme.h"

#include <QBrush>
#include <QButtonGroup>
#include <QColor>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>

namespace tabrel {

using orvane::json::ordered;

namespace {

// Last column of a worksheet (XFD); column indexes read from files beyond it
// are refused.
constexpr qint64 kMaxColumn = 16383;

// The JSON layer holds UTF-8 std::string while the pattern holds QString, so texts cross through
// these two. Exception texts go the same way, which is why the handlers below show what() through
// QString::fromUtf8.
QString qs(const std::string& s) { return QString::fromStdString(s); }
std::string ss(const QString& s) { return s.toStdString(); }

// Ends the read at the first bad value and names its key in the message. Being noreturn, it lets a
// checker such as as_flag finish on this call without a return value.
[[noreturn]] void bad_value(const std::string& key) {
    throw std::runtime_error("パターン定義の値が正しくありません: " + key);
}

// Numbers, booleans and null are refused rather than converted, so a text field holds exactly what
// the file has as a string.
QString as_text(const ordered& v, const std::string& key) {
    if (!v.is_string()) bad_value(key);
    return qs(v.get<std::string>());
}

// A whole number that fits an int; 3.0 counts, 3.5 does not.
int as_int(const ordered& v, const std::string& key) {
    // Used for the floating-point case below; the integer cases return before they need it.
    double x = 0;
    if (v.is_number_integer() || v.is_number_unsigned()) {
        // Unsigned values are tested first and compared as uint64, because a value above the int64
        // range would change when read as signed. 2147483647 is returned, 2147483648 ends in
        // bad_value.
        if (v.is_number_unsigned()) {
            if (v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<int>::max())) bad_value(key);
            return int(v.get<std::uint64_t>());
        }
        // Signed values are read at 64 bits and compared with both int limits before narrowing, so
        // -5 passes and -3000000000 is refused instead of being cut to some other int.
        const std::int64_t i = v.get<std::int64_t>();
        if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max()) bad_value(key);
        return int(i);
    }
    if (!v.is_number_float()) bad_value(key);
    x = v.get<double>();
    // The tests for finite, whole and in range must come before the cast below, since converting a
    // double outside the int range is undefined behaviour. 1e10 stops here, and so do an infinity
    // and a NaN.
    if (!std::isfinite(x) || std::floor(x) != x || x < std::numeric_limits<int>::min() ||
        x > std::numeric_limits<int>::max())
        bad_value(key);
    return int(x);
}

// Stricter than truthy: a number counts as true unless it is 0, but a text such as "true", a null
// or an array is refused. The pattern's own flags go through here, while a compound rule's enabled
// goes through truthy.
bool as_flag(const ordered& v, const std::string& key) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    bad_value(key);
}

// Truth of a value as a loosely written file may give it.
bool truthy(const ordered& v) {
    // Null is false, and texts and containers are true once they hold something. The text "false"
    // is therefore true, as is "0", because the length decides and not the content.
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    return !v.empty();
}

// A missing key gives the default, but a key that is present must hold a string: an explicit null
// goes to as_text and is refused. Callers pass the field's current value as the default, so a
// missing key leaves the field as it was.
QString opt_text(const ordered& obj, const char* key, const QString& def) {
    auto it = obj.find(key);
    if (it == obj.end()) return def;
    return as_text(*it, key);
}

using Setter = std::function<void(ImportPattern&, const ordered&)>;

// Ties a key of the definition file to the code that checks the value and stores it in the
// pattern. Keys without an entry here are not taken over, apart from col_map and compound_rules,
// which pattern_from_dict reads itself.
struct FieldSetter {
    const char* key;
    Setter set;
};

// The member's name doubles as the file key through #f, so renaming such a member also changes the
// key that is read. pattern_to_dict spells its keys out by hand; the two must stay equal or the
// field is lost between export and import.
#define TEXT_FIELD(f) {#f, [](ImportPattern& p, const ordered& v) { p.f = as_text(v, #f); }}

// The table is built at the first call and reused. A new pattern field needs an entry here and a
// line in pattern_to_dict. The setters write separate fields, so their order does not affect the
// result.
const std::vector<FieldSetter>& field_setters() {
    // A setter runs only for a key found in the file; otherwise the default of ImportPattern
    // stands. Negative header_rows and footer_rows are raised to 0 instead of refused, so -2 loads
    // as 0.
    static const std::vector<FieldSetter> setters = {
        TEXT_FIELD(name),
        TEXT_FIELD(pat_type),
        {"header_rows", [](ImportPattern& p, const ordered& v) { p.header_rows = std::max(0, as_int(v, "header_rows")); }},
        {"footer_rows", [](ImportPattern& p, const ordered& v) { p.footer_rows = std::max(0, as_int(v, "footer_rows")); }},
        TEXT_FIELD(date_format),
        TEXT_FIELD(nyukin_kari_kanjo),
        TEXT_FIELD(nyukin_kari_hojo),
        TEXT_FIELD(nyukin_kasi_kanjo),
        TEXT_FIELD(nyukin_kasi_hojo),
        TEXT_FIELD(nyukin_zei),
        TEXT_FIELD(syukin_kari_kanjo),
        TEXT_FIELD(syukin_kari_hojo),
        TEXT_FIELD(syukin_kasi_kanjo),
        TEXT_FIELD(syukin_kasi_hojo),
        TEXT_FIELD(syukin_zei),
        TEXT_FIELD(dup_check_mode),
        TEXT_FIELD(amount_col_mode),
        {"abs_amount", [](ImportPattern& p, const ordered& v) { p.abs_amount = as_flag(v, "abs_amount"); }},
        TEXT_FIELD(watch_folder),
        TEXT_FIELD(watch_pattern),
        TEXT_FIELD(shiwake_type),
        TEXT_FIELD(compound_kasi_mode),
        TEXT_FIELD(date_source),
        TEXT_FIELD(credit_kanjo),
        TEXT_FIELD(credit_hojo),
        TEXT_FIELD(default_kari_kanjo),
        TEXT_FIELD(default_kari_hojo),
        {"amount_col",
         [](ImportPattern& p, const ordered& v) {
             // A negative index means no column and is folded to -1, so -7 loads as -1. Upwards
             // there is no such leniency: 16383 is kept and 16384 is refused.
             const int c = as_int(v, "amount_col");
             if (c > kMaxColumn) bad_value("amount_col");
             p.amount_col = c < 0 ? -1 : c;
         }},
        // preview_path is never taken over (see pattern_from_dict).
        {"enabled", [](ImportPattern& p, const ordered& v) { p.enabled = as_flag(v, "enabled"); }},
        {"line_configs",
         [](ImportPattern& p, const ordered& v) {
             // The list is emptied before the null test, so null gives an empty list. The elements
             // are stored as they come, without a check of their content; cfg_cols, cfg_col and
             // cfg_text tolerate wrong shapes when the editor reads them.
             p.line_configs.clear();
             if (v.is_null()) return;
             if (!v.is_array()) bad_value("line_configs");
             for (const auto& c : v) p.line_configs.append(c);
         }},
        // Written only by a pattern of two accounts in one file: files without them still load.
        {"own_hojo_col",
         [](ImportPattern& p, const ordered& v) {
             // Same rule as amount_col: below 0 becomes -1 for no column, above the last worksheet
             // column the file is refused.
             const int c = as_int(v, "own_hojo_col");
             if (c > kMaxColumn) bad_value("own_hojo_col");
             p.own_hojo_col = c < 0 ? -1 : c;
         }},
        {"own_hojo_map",
         [](ImportPattern& p, const ordered& v) {
             // Null counts like a missing key and leaves the default table. Another type that is
             // not an array is refused before the conversion sees it.
             if (v.is_null()) return;
             if (!v.is_array()) bad_value("own_hojo_map");
             p.own_hojo_map = own_hojo_map_from_json(v);
         }},
        {"header_texts",
         [](ImportPattern& p, const ordered& v) {
             // Null leaves the default, as for own_hojo_map, so a file may carry the key without a
             // value.
             if (v.is_null()) return;
             if (!v.is_array()) bad_value("header_texts");
             p.header_texts = header_texts_from_json(v);
         }},
    };
    return setters;
}

#undef TEXT_FIELD

// Reads one compound rule and throws on a wrong shape, which makes the whole file fail and not
// just this rule. Missing keys keep the defaults of CompoundRule.
CompoundRule rule_from_dict(const ordered& r) {
    if (!r.is_object()) bad_value("compound_rules");
    CompoundRule c;
    // The id that pattern_to_dict writes is not read back: it belongs to the database the file was
    // exported from and could match an unrelated rule here.
    c.id = 0;
    c.name = opt_text(r, "name", c.name);
    // Read loosely: 1 and "yes" switch the rule on, while 0, "" and null switch it off. Without
    // the key the default stays.
    if (auto it = r.find("enabled"); it != r.end()) c.enabled = truthy(*it);
    if (auto it = r.find("keywords"); it != r.end() && !it->is_null()) {
        if (!it->is_array()) bad_value("keywords");
        // A keyword that is not a string is kept as its compact JSON text, so the number 2024
        // becomes the keyword "2024" and does not fail the import.
        for (const auto& k : *it)
            c.keywords << (k.is_string() ? qs(k.get<std::string>()) : orvane::json::dump_compact(k));
    }
    if (auto it = r.find("lines"); it != r.end() && !it->is_null()) {
        if (!it->is_array()) bad_value("lines");
        // Line order is kept as in the file. One element that is not an object refuses the whole
        // definition, so a rule is not loaded with a line missing.
        for (const auto& l : *it) {
            if (!l.is_object()) bad_value("lines");
            c.lines.append(_load_compound_line(l));
        }
    }
    c.date_mode = opt_text(r, "date_mode", c.date_mode);
    c.date_value = opt_text(r, "date_value", c.date_value);
    return c;
}

}  // namespace

// ---- Pattern definition file ----

ordered pattern_to_dict(const ImportPattern& p) {
    // The object keeps insertion order, so the order of these assignments is the order of the keys
    // in the exported file. Moving a line changes the text of the files but not how they are read,
    // because pattern_from_dict looks keys up by name.
    ordered d = ordered::object();
    d["name"] = ss(p.name);
    d["pat_type"] = ss(p.pat_type);
    ordered cm = ordered::object();
    // JSON object keys are texts, so column 3 is written as "3"; pattern_from_dict turns it back
    // into a number and checks its range.
    for (auto it = p.col_map.begin(); it != p.col_map.end(); ++it) cm[std::to_string(it.key())] = ss(it.value());
    d["col_map"] = cm;
    d["header_rows"] = p.header_rows;
    d["footer_rows"] = p.footer_rows;
    d["date_format"] = ss(p.date_format);
    d["nyukin_kari_kanjo"] = ss(p.nyukin_kari_kanjo);
    d["nyukin_kari_hojo"] = ss(p.nyukin_kari_hojo);
    d["nyukin_kasi_kanjo"] = ss(p.nyukin_kasi_kanjo);
    d["nyukin_kasi_hojo"] = ss(p.nyukin_kasi_hojo);
    d["nyukin_zei"] = ss(p.nyukin_zei);
    d["syukin_kari_kanjo"] = ss(p.syukin_kari_kanjo);
    d["syukin_kari_hojo"] = ss(p.syukin_kari_hojo);
    d["syukin_kasi_kanjo"] = ss(p.syukin_kasi_kanjo);
    d["syukin_kasi_hojo"] = ss(p.syukin_kasi_hojo);
    d["syukin_zei"] = ss(p.syukin_zei);
    d["dup_check_mode"] = ss(p.dup_check_mode);
    d["amount_col_mode"] = ss(p.amount_col_mode);
    d["abs_amount"] = p.abs_amount;
    d["watch_folder"] = ss(p.watch_folder);
    d["watch_pattern"] = ss(p.watch_pattern);
    d["shiwake_type"] = ss(p.shiwake_type);
    d["compound_kasi_mode"] = ss(p.compound_kasi_mode);
    ordered rules = ordered::array();
    for (const CompoundRule& c : p.compound_rules) {
        ordered r = ordered::object();
        // Written for completeness of the record; rule_from_dict sets the id to 0 on reading.
        r["id"] = c.id;
        r["name"] = ss(c.name);
        r["enabled"] = c.enabled;
        ordered kw = ordered::array();
        for (const QString& k : c.keywords) kw.push_back(ss(k));
        r["keywords"] = kw;
        ordered lines = ordered::array();
        for (const CompoundLine& l : c.lines) lines.push_back(compound_line_to_json(l));
        r["lines"] = lines;
        r["date_mode"] = ss(c.date_mode);
        r["date_value"] = ss(c.date_value);
        rules.push_back(r);
    }
    d["compound_rules"] = rules;
    d["date_source"] = ss(p.date_source);
    d["credit_kanjo"] = ss(p.credit_kanjo);
    d["credit_hojo"] = ss(p.credit_hojo);
    d["default_kari_kanjo"] = ss(p.default_kari_kanjo);
    d["default_kari_hojo"] = ss(p.default_kari_hojo);
    d["amount_col"] = p.amount_col;
    d["preview_path"] = ss(p.preview_path);
    d["enabled"] = p.enabled;
    ordered lc = ordered::array();
    // A line configuration is itself JSON and goes out unchanged. Keys this dialog does not know
    // therefore survive an export and import, though not a change through the form, which rebuilds
    // the line with make_line.
    for (const LineConfig& c : p.line_configs) lc.push_back(c);
    d["line_configs"] = lc;
    // A file of one account is written as before.
    if (p.own_hojo_col >= 0) {
        d["own_hojo_col"] = p.own_hojo_col;
        d["own_hojo_map"] = own_hojo_map_to_json(p.own_hojo_map);
    }
    // Left out when empty, so the key is absent from the file of a pattern without stored header
    // texts, and reading then keeps the default.
    if (!p.header_texts.isEmpty()) d["header_texts"] = header_texts_to_json(p.header_texts);
    return d;
}

// Builds the pattern in a local variable and returns it only after every check has passed, so a
// caller that catches the exception has no half-filled pattern. Keys the reader does not know are
// ignored.
ImportPattern pattern_from_dict(const ordered& d) {
    if (!d.is_object()) throw std::runtime_error("パターン定義の形式が正しくありません（JSONオブジェクトではありません）");
    ImportPattern p;
    // Driven by the table and not by the file: each known key is looked up, and a missing one
    // leaves its default.
    for (const FieldSetter& f : field_setters()) {
        auto it = d.find(f.key);
        if (it != d.end()) f.set(p, *it);
    }
    // A sample path names a file on the PC that wrote the definition; it is
    // never taken over, so nothing opens a foreign path at the next edit.
    p.preview_path = QString();
    if (auto it = d.find("col_map"); it != d.end() && !it->is_null()) {
        if (!it->is_object()) bad_value("col_map");
        for (auto c = it->begin(); c != it->end(); ++c) {
            bool ok = false;
            // The key text is trimmed and must be a whole number from 0 to 16383: " 3 " gives
            // column 3, while "A", "-1" and "16384" refuse the file. It is read at 64 bits so that
            // a long number is judged by the range test before the cast to int.
            const qint64 col = qs(c.key()).trimmed().toLongLong(&ok);
            if (!ok || col < 0 || col > kMaxColumn)
                throw std::runtime_error("列番号が正しくありません: " + c.key());
            p.col_map.insert(int(col), as_text(c.value(), "col_map"));
        }
    }
    if (auto it = d.find("compound_rules"); it != d.end() && !it->is_null()) {
        if (!it->is_array()) bad_value("compound_rules");
        // A null or missing list means no rules. Rules are appended in file order.
        for (const auto& r : *it) p.compound_rules.append(rule_from_dict(r));
    }
    // 0 marks a pattern that is not stored yet; _on_save tests for it. Carrying over an id from
    // the file could make a save hit a different pattern that has this id here.
    p.id = 0;
    return p;
}

// The exact bytes of an exported file: indented JSON as UTF-8 without a byte order mark, which
// fits read_pattern_file, since that refuses a leading mark.
QByteArray pattern_file_bytes(const ImportPattern& p) {
    return orvane::json::dump_pretty(pattern_to_dict(p)).toUtf8();
}

// Throws std::runtime_error with a readable message when the file cannot be written. The bytes are
// complete before the file is opened, so a failure while building the JSON does not touch the
// disk.
void write_pattern_file(const QString& path, const ImportPattern& p) {
    const QByteArray bytes = pattern_file_bytes(p);
    // QSaveFile writes to a temporary file and puts it in place at commit. An existing export
    // therefore stays whole when opening, writing or committing fails.
    QSaveFile f(path);
    // The order matters: commit is reached only after the full length was written. A short write,
    // as on a full disk, fails the size comparison and leaves the target file alone.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw std::runtime_error(ss(orvane::disk_full_first(
            QStringLiteral("ファイルを書き込めませんでした: %1\n%2").arg(path, orvane::write_error_text(f, path, bytes.size())))));
}

// Reads the file whole, then parses and checks it. A failure to read is rethrown as
// std::runtime_error, so _on_import can treat it and a bad definition in one handler.
ImportPattern read_pattern_file(const QString& path) {
    QByteArray bytes;
    try {
        bytes = orvane::OpenedFile(path).file().readAll();
    } catch (const orvane::ReadError& e) {
        throw std::runtime_error(ss(QStringLiteral("ファイルを読み込めませんでした: %1\n%2").arg(path, e.message())));
    }
    // The mark is tested on the raw bytes before parsing, so the user is told about the mark
    // itself and not about a syntax error at the first character.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        throw std::runtime_error("JSONを読み込めませんでした: 先頭にバイトオーダーマーク（BOM）があります");
    return pattern_from_dict(orvane::json::parse(bytes));
}

// ---- Journal-type chooser ----

const ShiwakeTypeChoice SHIWAKE_TYPE_CHOICES[3] = {
    {"single", "単一仕訳", "1行 → 1仕訳（借方1科目・貸方1科目）。", "銀行明細・売掛/買掛管理表など、最も基本の形。"},
    {"compound", "複合仕訳", "キーワードに一致した行を複数行の仕訳に展開。",
     "例: 「給与」→ 給与手当／預り金（源泉）／普通預金 の3行。"},
    {"aggregate_compound", "集計複合仕訳", "1シート＝1伝票（多借一貸）として取込。", "クレジット明細・立替経費精算帳など。"},
};

// Shows one radio button with a description for each entry of SHIWAKE_TYPE_CHOICES. The index in
// that array is also the button id, and _on_ok uses it to find the key again, so the loop must
// number the buttons in array order.
ShiwakeTypeChooserDialog::ShiwakeTypeChooserDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("新規パターン — 仕訳タイプの選択"));
    setMinimumWidth(480);
    auto* lay = new QVBoxLayout(this);
    auto* head = new QLabel(QStringLiteral("作成するパターンの仕訳タイプを選んでください。"));
    orvane::theme::apply(head, orvane::theme::Role::Bold);
    lay->addWidget(head);
    group_ = new QButtonGroup(this);
    int i = 0;
    for (const ShiwakeTypeChoice& t : SHIWAKE_TYPE_CHOICES) {
        auto* rb = new QRadioButton(QString::fromUtf8(t.title));
        // The key serves as the object name too, which lets a button be found by its type and not
        // by its shown text.
        rb->setObjectName(QString::fromLatin1(t.key));
        orvane::theme::apply(rb, orvane::theme::Role::ChoiceTitle);
        // The first type starts checked, so pressing the next button straight away gives a defined
        // choice.
        if (i == 0) rb->setChecked(true);
        group_->addButton(rb, i++);
        lay->addWidget(rb);
        auto* desc = new QLabel(QString::fromUtf8(t.line1) + u'\n' + QString::fromUtf8(t.line2));
        desc->setTextFormat(Qt::PlainText);
        orvane::theme::apply(desc, orvane::theme::Role::ChoiceDescription);
        lay->addWidget(desc);
    }
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("次へ ▶"));
    connect(box, &QDialogButtonBox::accepted, this, &ShiwakeTypeChooserDialog::_on_ok);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(box);
}

// Copies the key of the checked button to selected and closes with Accepted. With no button
// checked the id is -1, and selected keeps the value it had.
void ShiwakeTypeChooserDialog::_on_ok() {
    const int id = group_->checkedId();
    if (id >= 0 && id < 3) selected = QString::fromLatin1(SHIWAKE_TYPE_CHOICES[id].key);
    accept();
}

// Returns null when the chooser is cancelled. Otherwise the caller must run and delete the editor;
// the parent would free it only when the parent itself goes. The new pattern exists in memory
// until the editor saves it.
SetteiListEditorDialog* new_pattern_with_type(const QString& db_path, QWidget* parent) {
    ShiwakeTypeChooserDialog chooser(parent);
    if (chooser.exec() != QDialog::Accepted) return nullptr;
    ImportPattern p;
    p.name = QStringLiteral("新規パターン");
    p.shiwake_type = chooser.selected;
    return new SetteiListEditorDialog(db_path, p, parent);
}

// ---- Pattern list ----

namespace {

const char* const kPatternFilter = "パターン定義 (*.json);;All Files (*)";

QPushButton* list_button(const QString& text, bool primary, const QString& object_name) {
    auto* b = new QPushButton(text);
    b->setObjectName(object_name);
    b->setFixedHeight(34);
    b->setMinimumWidth(150);
    // Push buttons inside a QDialog are auto-default, so Enter could press one of them. Switching
    // that off makes these buttons react to a direct press or their shortcut.
    b->setAutoDefault(false);
    orvane::theme::apply(b, primary ? orvane::theme::Role::PatternListPrimary : orvane::theme::Role::PatternListButton);
    return b;
}

// A proposal for the save dialog: characters that no file name may hold
// become "_", so a name never points the dialog into another folder.
QString file_name_proposal(const QString& name) {
    // Works on a copy; the stored name is unchanged. Control characters below 0x20 are replaced as
    // well, so "A/B: 4" is proposed as "A_B_ 4.json".
    QString out = name;
    for (QChar& c : out)
        if (QStringLiteral("\\/:*?\"<>|").contains(c) || c.unicode() < 0x20) c = u'_';
    return out + QStringLiteral(".json");
}

}  // namespace

// Builds the window, connects the signals and fills the list last. _reload needs that order: it
// writes to the list and the count label and switches the buttons, all of which must exist by
// then.
ExcelPatternListDialog::ExcelPatternListDialog(const QString& db_path, QWidget* parent)
    : QDialog(parent), db_path_(db_path), repo_(db_path) {
    setWindowTitle(QStringLiteral("Excelパターン設定一覧"));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    setSizeGripEnabled(true);
    resize(860, 430);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(14, 12, 14, 12);
    lay->setSpacing(8);

    count_label_ = new QLabel(QStringLiteral("パターン一覧"));
    count_label_->setObjectName(QStringLiteral("count_label"));
    orvane::theme::apply(count_label_, orvane::theme::Role::CountText);
    lay->addWidget(count_label_);

    list_ = new QListWidget;
    list_->setObjectName(QStringLiteral("pattern_list"));
    orvane::theme::apply(list_, orvane::theme::Role::PatternChoiceList);
    lay->addWidget(list_, 1);

    new_btn_ = list_button(QStringLiteral("➕  新規登録(&H)"), true, QStringLiteral("new_button"));
    toggle_btn_ = list_button(QStringLiteral("✓  有効/無効(&K)"), false, QStringLiteral("toggle_button"));
    delete_btn_ = list_button(QStringLiteral("➖  削除(&L)"), false, QStringLiteral("delete_button"));
    export_btn_ = list_button(QStringLiteral("⬇  エクスポート(&J)"), false, QStringLiteral("export_button"));
    import_btn_ = list_button(QStringLiteral("⬆  インポート(&I)"), false, QStringLiteral("import_button"));
    close_btn_ = list_button(QStringLiteral("✓  閉じる(&C)"), true, QStringLiteral("close_button"));

    auto* row1 = new QHBoxLayout;
    row1->setSpacing(10);
    row1->addWidget(new_btn_);
    row1->addStretch(1);
    row1->addWidget(toggle_btn_);
    row1->addWidget(delete_btn_);
    lay->addLayout(row1);
    auto* row2 = new QHBoxLayout;
    row2->setSpacing(10);
    row2->addWidget(export_btn_);
    row2->addWidget(import_btn_);
    row2->addStretch(1);
    row2->addWidget(close_btn_);
    lay->addLayout(row2);

    connect(new_btn_, &QPushButton::clicked, this, &ExcelPatternListDialog::_on_new);
    connect(toggle_btn_, &QPushButton::clicked, this, &ExcelPatternListDialog::_on_toggle);
    connect(delete_btn_, &QPushButton::clicked, this, &ExcelPatternListDialog::_on_delete);
    connect(export_btn_, &QPushButton::clicked, this, &ExcelPatternListDialog::_on_export);
    connect(import_btn_, &QPushButton::clicked, this, &ExcelPatternListDialog::_on_import);
    connect(close_btn_, &QPushButton::clicked, this, &QDialog::accept);
    // A double click makes its row the current one first, so _on_edit can work from the current
    // item and does not need the item handed over.
    connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem*) { _on_edit(); });
    // Keeps the buttons in step with the selection while the user moves through the list. During
    // _reload this signal is blocked, and _reload updates the buttons itself.
    connect(list_, &QListWidget::currentItemChanged, this, [this] { _update_buttons(); });

    _reload();
}

// Replaces patterns_ and rebuilds the list from it. Pointers obtained from _current before the
// call are invalid afterwards, so callers copy what they still need. With an id the matching row
// becomes current; without one it is the first row.
void ExcelPatternListDialog::_reload(std::optional<qint64> select_id) {
    patterns_ = repo_.load_all();
    // Clearing and filling would otherwise send currentItemChanged while rows and patterns_ do not
    // match yet. The blocker lasts until the end of the method, hence the direct _update_buttons
    // call there.
    const QSignalBlocker block(list_);
    list_->clear();
    for (const ImportPattern& p : patterns_) {
        QString text = p.name;
        // The suffix is added for display alone and is skipped when the name already contains it,
        // so a name is not shown with the phrase twice. p.name itself is unchanged.
        if (!p.name.contains(QStringLiteral("全シート共通"))) text += QStringLiteral(" - 全シート共通");
        const bool compound = p.shiwake_type == u"compound" || p.shiwake_type == u"aggregate_compound";
        text += compound ? QStringLiteral("[複合仕訳]") : QStringLiteral("[単一仕訳]");
        if (!p.enabled) text += QStringLiteral("（無効）");
        auto* item = new QListWidgetItem(text, list_);
        // The row carries the id and not an index, so _current finds the pattern independently of
        // its position in patterns_.
        item->setData(Qt::UserRole, p.id);
        if (!p.enabled) item->setForeground(QColor(QStringLiteral("#999999")));
    }
    count_label_->setText(QStringLiteral("パターン一覧（登録数: %1）").arg(patterns_.size()));
    QListWidgetItem* current = nullptr;
    // An id that is no longer stored matches no row: current stays null, nothing is selected and
    // the buttons that need a pattern are switched off. The first row is taken only when no id was
    // asked for.
    if (select_id) {
        for (int i = 0; i < list_->count(); ++i)
            if (list_->item(i)->data(Qt::UserRole).toLongLong() == *select_id) current = list_->item(i);
    } else if (list_->count() > 0) {
        current = list_->item(0);
    }
    list_->setCurrentItem(current);
    if (!current) list_->setCurrentRow(-1);
    _update_buttons();
}

// Finds the pattern of the current row by id, or returns null without a row or a match. The
// pointer leads into patterns_ and is good until the next _reload.
const ImportPattern* ExcelPatternListDialog::_current() const {
    const QListWidgetItem* item = list_->currentItem();
    if (!item) return nullptr;
    const qint64 id = item->data(Qt::UserRole).toLongLong();
    for (const ImportPattern& p : patterns_)
        if (p.id == id) return &p;
    return nullptr;
}

// Toggle, delete and export need a pattern to work on. New, import and close are left alone
// because they work on an empty list too.
void ExcelPatternListDialog::_update_buttons() {
    const bool have = _current() != nullptr;
    toggle_btn_->setEnabled(have);
    delete_btn_->setEnabled(have);
    export_btn_->setEnabled(have);
}

// Takes ownership of the editor and deletes it when exec returns. Although it has this window as
// parent, without the unique_ptr each closed editor would live on until the list window is
// destroyed.
void ExcelPatternListDialog::_run_editor(SetteiListEditorDialog* dlg) {
    std::unique_ptr<SetteiListEditorDialog> owned(dlg);
    // The editor emits this during its save step, while it is still open, so the list already
    // shows the saved pattern behind the confirmation message. The id keeps that pattern selected.
    connect(dlg, &SetteiListEditorDialog::pattern_saved, this,
            [this](const ImportPattern& p) { _reload(p.id); });
    dlg->exec();
}

void ExcelPatternListDialog::_on_new() {
    if (SetteiListEditorDialog* dlg = new_pattern_with_type(db_path_, this)) _run_editor(dlg);
}

// Also reached by double click. The editor's constructor receives the pattern by value, so the
// _reload that follows a save may replace patterns_ while the editor is still running.
void ExcelPatternListDialog::_on_edit() {
    const ImportPattern* cur = _current();
    if (!cur) return;
    _run_editor(new SetteiListEditorDialog(db_path_, *cur, this));
}

// Flips the flag and stores the whole pattern at once, without a question. Reloading with the id
// keeps the same row selected, so a second press flips it back.
void ExcelPatternListDialog::_on_toggle() {
    const ImportPattern* cur = _current();
    if (!cur) return;
    ImportPattern p = *cur;  // the list is rebuilt below
    p.enabled = !p.enabled;
    repo_.save(p);
    _reload(p.id);
}

void ExcelPatternListDialog::_on_delete() {
    const ImportPattern* cur = _current();
    if (!cur) return;
    // Id and name are copied before the question is shown, so nothing after it depends on the
    // pointer into patterns_.
    const qint64 id = cur->id;
    const QString name = cur->name;
    // Anything but a yes leaves the pattern in place. After a deletion the list is reloaded
    // without an id, which selects the first remaining row.
    if (!orvane::prompts().question(this, QStringLiteral("削除確認"),
                                    QStringLiteral("パターン「%1」を削除しますか？").arg(name)))
        return;
    repo_.delete_(id);
    _reload();
}

void ExcelPatternListDialog::_on_export() {
    const ImportPattern* cur = _current();
    if (!cur) return;
    // Held as a copy while the file dialog and the messages run, so the name reported at the end
    // belongs to the pattern that was written.
    const ImportPattern p = *cur;
    const QString path = orvane::prompts().save_file_name(this, QStringLiteral("パターンをエクスポート"),
                                                          file_name_proposal(p.name),
                                                          QString::fromUtf8(kPatternFilter));
    // An empty path means the dialog was cancelled; that ends the export without a message.
    if (path.isEmpty()) return;
    try {
        write_pattern_file(path, p);
    } catch (const std::exception& e) {
        orvane::prompts().critical(this, QStringLiteral("エクスポート失敗"), QString::fromUtf8(e.what()));
        return;
    }
    orvane::prompts().information(this, QStringLiteral("エクスポート完了"),
                                  QStringLiteral("「%1」を書き出しました。").arg(p.name));
}

// Reads a definition file and stores it as a new pattern, since pattern_from_dict has set its id
// to 0. On success the list is reloaded with the id that p holds after the save.
void ExcelPatternListDialog::_on_import() {
    const QString path = orvane::prompts().open_file_name(this, QStringLiteral("パターンをインポート"), QString(),
                                                          QString::fromUtf8(kPatternFilter));
    if (path.isEmpty()) return;
    ImportPattern p;
    try {
        // Reading and checking finish before the save starts, so a refused file changes nothing in
        // the database. Both steps share one handler, which shows the reason and returns before
        // the list is touched.
        p = read_pattern_file(path);
        repo_.save(p);
    } catch (const std::exception& e) {
        orvane::prompts().critical(this, QStringLiteral("インポート失敗"), QString::fromUtf8(e.what()));
        return;
    }
    orvane::prompts().information(this, QStringLiteral("インポート完了"),
                                  QStringLiteral("「%1」を取り込みました。").arg(p.name));
    _reload(p.id);
}

// ---- Settings-list editor ----

namespace {

// How much of a sample is read: the first 60 rows and 40 columns. These rows stay in sample_ and
// also serve the header texts and the own-account tab.
constexpr int kPreviewRows = 60;
constexpr int kPreviewCols = 40;
// The table shows at most 40 of the rows read. The header box goes up to 30, so the last header
// row is still visible when the sample is long enough.
constexpr int kShownRows = 40;

// The values index kColFields and field_labels_, and _build_ui adds the column tabs in this order.
// A new entry must be added to the array as well, and the loop bound there raised.
enum Field { F_DATE = 0, F_AMOUNT = 1, F_TEKIYO = 2, F_TEKIYO2 = 3 };

// The title is used on the tab and its button, and the key in the object names of the tab's
// widgets.
struct ColField {
    const char* key;
    const char* title;
    bool multi;
};
const ColField kColFields[4] = {  // _COL_FIELDS
    {"date", "日付", true},
    {"amount", "金額", false},
    {"tekiyo", "摘要", true},
    {"tekiyo2", "摘要2", true},
};

// The text shown in the type box and the value kept as its data. The value is what is stored in
// shiwake_type and compared in the code, so the shown text can change freely.
struct TypeEntry {
    const char* shown;
    const char* value;
};
const TypeEntry kTypeEntries[3] = {
    {"単一仕訳（1行→1仕訳）", "single"},
    {"複合仕訳（キーワードで複数行展開）", "compound"},
    {"集計複合（1シート=1伝票・クレカ/経費精算）", "aggregate_compound"},
};

// Rows of a sample and their common width; every row holds exactly cols texts once
// _load_excel_preview returns.
struct _Preview {
    QList<QStringList> rows;
    int cols = 0;
};

// The first rows of a sample file as texts, padded to one width.
_Preview _load_excel_preview(const QString& path, int max_rows = kPreviewRows, int max_cols = kPreviewCols) {
    _Preview out;
    // Lower-cased, so "A.CSV" takes the text path as well. Other suffixes, unknown ones included,
    // are read as a workbook.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"csv" || suffix == u"txt") {
        try {
            out.rows = read_text_sample_rows(path, suffix == u"txt", max_rows, max_cols);
        } catch (const orvane::ReadError& e) {
            // Thrown again with the path in front, keeping the type, so _load_preview still
            // reaches its handler for ReadError.
            throw orvane::ReadError(QStringLiteral("ファイルを開けませんでした: %1\n%2").arg(path, e.message()));
        }
    } else {
        // The workbook is loaded first and cut down afterwards, so the limits bound what is kept
        // for display and not what is read.
        const Rows rows = ExcelImporter::_load_excel(path);
        for (size_t r = 0; r < rows.size() && out.rows.size() < max_rows; ++r) {
            QStringList row;
            for (size_t c = 0; c < rows[r].size() && int(c) < max_cols; ++c)
                row << (rows[r][c].is_empty() ? QString() : rows[r][c].to_text());
            out.rows << row;
        }
    }
    // The widest row sets the width and shorter rows are filled with empty texts: rows of 3, 5 and
    // 4 cells all end with 5. _load_preview indexes sample_[r][c] for every column up to this
    // width and would run past the end of a short row.
    for (const QStringList& r : out.rows) out.cols = std::max(out.cols, int(r.size()));
    for (QStringList& r : out.rows)
        while (r.size() < out.cols) r << QString();
    return out;
}

// Column indexes stored in a line configuration; anything that is not a
// column of a worksheet is left out.
std::optional<int> column_value(const ordered& v) {
    if (v.is_number_integer() || v.is_number_unsigned()) {
        // A large unsigned value is capped at 1073741824 before the conversion to signed, so it
        // cannot turn negative or wrap. The cap is still far above 16383, so such a value is
        // rejected by the next test.
        const std::int64_t i = v.is_number_unsigned() ? std::int64_t(std::min<std::uint64_t>(v.get<std::uint64_t>(), 1u << 30))
                                                      : v.get<std::int64_t>();
        if (i >= 0 && i <= kMaxColumn) return int(i);
    } else if (v.is_number_float()) {
        const double x = v.get<double>();
        // 3.0 is accepted as column 3, while 3.5, -1.0 and 20000.0 are left out. The range is
        // tested before the cast, which would be undefined for a double too large for int.
        if (std::isfinite(x) && std::floor(x) == x && x >= 0 && x <= kMaxColumn) return int(x);
    }
    return std::nullopt;
}

// Returns the valid columns in stored order and drops the others, so [0, "x", 2] gives 0 and 2.
// The order matters because it is the order in which the parts are joined. A missing key or a
// value that is no array gives an empty list.
QList<int> cfg_cols(const LineConfig& c, const char* key) {
    QList<int> out;
    if (!c.is_object()) return out;
    auto it = c.find(key);
    if (it == c.end() || !it->is_array()) return out;
    for (const auto& v : *it)
        if (auto col = column_value(v)) out << *col;
    return out;
}

// -1 stands for not set, whether the key is missing, the value is no column or the configuration
// is no object. This matches the unset mark of the form.
int cfg_col(const LineConfig& c, const char* key) {
    if (!c.is_object()) return -1;
    auto it = c.find(key);
    if (it == c.end()) return -1;
    return column_value(*it).value_or(-1);
}

// A missing key and a value that is not a string both read as empty, so a hand-edited
// configuration can still be shown and corrected in the form.
QString cfg_text(const LineConfig& c, const char* key) {
    if (!c.is_object()) return {};
    auto it = c.find(key);
    return it != c.end() && it->is_string() ? qs(it->get<std::string>()) : QString();
}

// One 列 closes the whole list, as in A・C列 for two columns named A and C. An empty list gives an
// empty text, which the labels replace with their own unset text.
QString cols_text(const QList<int>& cols) {
    if (cols.isEmpty()) return {};
    QStringList parts;
    for (int c : cols) parts << _cl(c);
    return parts.join(u'・') + u'列';
}

QString col_text(int col) { return col < 0 ? QString() : _cl(col) + u'列'; }

// An empty list gives an empty array and not null, which cfg_cols reads back as no columns.
ordered cols_json(const QList<int>& cols) {
    ordered a = ordered::array();
    for (int c : cols) a.push_back(c);
    return a;
}

// Each side's tax is its account's default: a card's 消耗品費 is a taxed
// purchase, the bank or card side (普通預金, 未払金) is outside tax.
LineConfig make_line(const QString& db_path, const QList<int>& date_cols, int amount_col, bool amount_abs,
                     const QString& kari_kanjo, const QString& kari_hojo, const QString& kasi_kanjo,
                     const QString& kasi_hojo, const QList<int>& tekiyo_cols, const QList<int>& tekiyo2_cols) {
    // The keys written here are those the editor reads back with cfg_cols, cfg_col and cfg_text; a
    // renamed key would show up as an empty cell and an empty form field.
    LineConfig c = ordered::object();
    c["date_cols"] = cols_json(date_cols);
    c["amount_col"] = amount_col;
    c["amount_abs"] = amount_abs;
    c["skip_empty_amount"] = true;
    c["kari_kanjo"] = ss(kari_kanjo);
    c["kari_hojo"] = ss(kari_hojo);
    // Looked up from the account name whenever a line is built. Applying a change from the form
    // therefore sets both tax values afresh and does not carry over the ones stored in the old
    // line.
    c["kari_zei"] = ss(account_default_zei(db_path, kari_kanjo));
    c["kasi_kanjo"] = ss(kasi_kanjo);
    c["kasi_hojo"] = ss(kasi_hojo);
    c["kasi_zei"] = ss(account_default_zei(db_path, kasi_kanjo));
    c["tekiyo_cols"] = cols_json(tekiyo_cols);
    c["tekiyo2_cols"] = cols_json(tekiyo2_cols);
    return c;
}

// The setup dialog edits the working pattern in place; the editor stores it
// only when saving.
void _run_compound_setup(ImportPattern& pattern, const QString& db_path, QWidget* parent) {
    // The dialog keeps a reference to the pattern, and as a local object it is gone before this
    // function returns. The result of exec is not needed, since edits stand in the pattern even
    // when the dialog ends rejected.
    CompoundRuleEditorDialog dlg(pattern, db_path, parent);
    dlg.exec();
}

// Used for drag and drop, with the same five endings as the filter of the file chooser. The
// comparison is done in lower case, so "MEISAI.XLSX" is accepted.
bool has_statement_suffix(const QString& path) {
    const QString l = path.toLower();
    for (const char* s : {".xlsx", ".xls", ".xlsm", ".csv", ".txt"})
        if (l.endsWith(QLatin1String(s))) return true;
    return false;
}

}  // namespace

// The order of the steps matters: settings are seeded before the table is filled, and the widgets
// are built before a sample is loaded into them. _clear_cur comes last and brings form, labels and
// colours to their empty state.
SetteiListEditorDialog::SetteiListEditorDialog(const QString& db_path, std::optional<ImportPattern> pattern,
                                               QWidget* parent)
    : QDialog(parent), db_path_(db_path) {
    if (pattern) {
        pat_ = *pattern;
    } else {
        pat_ = ImportPattern{};
        pat_.name = QStringLiteral("新規パターン");
        pat_.shiwake_type = QStringLiteral("single");
    }
    // A pattern without line configurations gets them derived from its older fields. Once it has
    // one, those fields are not consulted here, so settings the user made are not mixed with
    // derived ones.
    if (pat_.line_configs.isEmpty()) _seed_from_legacy();
    _build_ui();
    // A stored sample path that no longer leads to a file is skipped quietly. Without this test
    // _load_preview would greet the user with an error each time such a pattern is opened.
    if (!pat_.preview_path.isEmpty() && QFileInfo(pat_.preview_path).isFile()) _load_preview(pat_.preview_path);
    _refresh_table();
    _clear_cur();
}

SetteiListEditorDialog::~SetteiListEditorDialog() = default;

// Derives line configurations from the column roles and account fields of the pattern, in memory
// only. A col_map of 0=date, 2=nyukin, 3=syukin gives two settings, one reading its amount from
// column 2 and one from column 3, both with the date from column 0.
void SetteiListEditorDialog::_seed_from_legacy() {
    QList<int> date_cols, tekiyo_cols, tekiyo2_cols;
    int nyukin = -1, syukin = -1, kingaku = -1;
    for (auto it = pat_.col_map.begin(); it != pat_.col_map.end(); ++it) {
        const int col = it.key();
        // Columns outside the worksheet range are passed over, so they do not end up in a line
        // configuration.
        if (col < 0 || col > kMaxColumn) continue;
        const QString& role = it.value();
        // Date and description roles may occur on several columns, and these are collected in the
        // order of col_map. Of the three amount roles the first column found wins, as a setting
        // has a single amount column.
        if (role == u"date") date_cols << col;
        else if (role == u"tekiyo") tekiyo_cols << col;
        else if (role == u"tekiyo2") tekiyo2_cols << col;
        else if (role == u"nyukin" && nyukin < 0) nyukin = col;
        else if (role == u"syukin" && syukin < 0) syukin = col;
        else if (role == u"kingaku" && kingaku < 0) kingaku = col;
    }
    // The lines share the date and description columns and the pattern's abs_amount; they differ
    // in amount column and accounts.
    const auto line = [&](int amount_col, const QString& kari, const QString& kari_h, const QString& kasi,
                          const QString& kasi_h) {
        pat_.line_configs << make_line(db_path_, date_cols, amount_col, pat_.abs_amount, kari, kari_h, kasi,
                                       kasi_h, tekiyo_cols, tekiyo2_cols);
    };
    // An aggregate pattern takes its amount from amount_col and not from the column roles. Without
    // a usable amount_col nothing is seeded and the settings list starts empty.
    if (pat_.shiwake_type == u"aggregate_compound") {
        if (pat_.amount_col >= 0 && pat_.amount_col <= kMaxColumn)
            line(pat_.amount_col, pat_.default_kari_kanjo, pat_.default_kari_hojo, pat_.credit_kanjo,
                 pat_.credit_hojo);
    } else if (nyukin >= 0 || syukin >= 0) {
        if (nyukin >= 0)
            line(nyukin, pat_.nyukin_kari_kanjo, pat_.nyukin_kari_hojo, pat_.nyukin_kasi_kanjo,
                 pat_.nyukin_kasi_hojo);
        if (syukin >= 0)
            line(syukin, pat_.syukin_kari_kanjo, pat_.syukin_kari_hojo, pat_.syukin_kasi_kanjo,
                 pat_.syukin_kasi_hojo);
    } else if (kingaku >= 0) {
        // A single amount column is considered only when neither nyukin nor syukin was found, and
        // it takes the nyukin accounts. With no amount role at all no line is made.
        line(kingaku, pat_.nyukin_kari_kanjo, pat_.nyukin_kari_hojo, pat_.nyukin_kasi_kanjo,
             pat_.nyukin_kasi_hojo);
    }
}

// Builds the widgets from top to bottom, fills them from pat_ and connects most signals at the
// very end. The slots touch widgets from several sections, so a signal set off by an initial value
// must not reach them while some do not exist yet.
void SetteiListEditorDialog::_build_ui() {
    setWindowTitle(QStringLiteral("Excelパターン編集（設定一覧）"));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    setSizeGripEnabled(true);
    resize_within_screen(this, QSize(1100, 760));
    setAcceptDrops(true);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(10, 10, 10, 10);
    lay->setSpacing(8);

    // 1. name, type, compound setup, sample file, header rows
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("パターン名:")));
    name_edit_ = new QLineEdit(pat_.name);
    name_edit_->setObjectName(QStringLiteral("name_edit"));
    name_edit_->setFixedWidth(280);
    top->addWidget(name_edit_);
    top->addWidget(new QLabel(QStringLiteral("仕訳タイプ:")));
    type_combo_ = new QComboBox;
    type_combo_->setObjectName(QStringLiteral("type_combo"));
    for (const TypeEntry& t : kTypeEntries)
        type_combo_->addItem(QString::fromUtf8(t.shown), QString::fromLatin1(t.value));
    // findData gives -1 for a type that is not in the box; max turns that into 0, so an unknown
    // type is shown as the first entry, single.
    type_combo_->setCurrentIndex(std::max(0, type_combo_->findData(pat_.shiwake_type)));
    top->addWidget(type_combo_);
    compound_btn_ = new QPushButton(QStringLiteral("複合仕訳ルールを設定 ▶"));
    compound_btn_->setObjectName(QStringLiteral("compound_button"));
    compound_btn_->setAutoDefault(false);
    compound_btn_->setVisible(type_combo_->currentData().toString() == u"compound");
    top->addWidget(compound_btn_);
    auto* file_btn = new QPushButton(QStringLiteral("📂 Excel/CSVを選択..."));
    file_btn->setObjectName(QStringLiteral("file_button"));
    file_btn->setAutoDefault(false);
    top->addWidget(file_btn);
    file_label_ = new QLabel(QStringLiteral("（プレビュー未読込）"));
    file_label_->setObjectName(QStringLiteral("file_label"));
    file_label_->setTextFormat(Qt::PlainText);
    orvane::theme::apply(file_label_, orvane::theme::Role::FileText);
    top->addWidget(file_label_, 1);
    top->addWidget(new QLabel(QStringLiteral("ヘッダー行数:")));
    header_spin_ = new QSpinBox;
    header_spin_->setObjectName(QStringLiteral("header_spin"));
    // The box holds 0 to 30, and _on_save stores the number shown here.
    header_spin_->setRange(0, 30);
    header_spin_->setFixedWidth(54);
    header_spin_->setValue(std::max(0, pat_.header_rows));
    top->addWidget(header_spin_);
    lay->addLayout(top);

    // 2-3. sample preview
    auto* cap1 = new QLabel(QStringLiteral(
        "▼ データプレビュー（ここにExcel/CSVをドラッグ＆ドロップ ／ 列ヘッダ・セルをクリックして列を選択）"));
    orvane::theme::apply(cap1, orvane::theme::Role::SourceCaption);
    lay->addWidget(cap1);
    preview_ = new QTableWidget;
    preview_->setObjectName(QStringLiteral("preview_table"));
    preview_->setMaximumHeight(230);
    preview_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    preview_->setSelectionMode(QAbstractItemView::NoSelection);
    orvane::theme::apply(preview_, orvane::theme::Role::SourcePreviewTable);
    preview_->verticalHeader()->setDefaultSectionSize(20);
    preview_->setAcceptDrops(true);
    preview_->viewport()->setAcceptDrops(true);
    // The filter sits on the viewport and on the table itself, because a scroll area's viewport is
    // what lies under the pointer. eventFilter then handles a drag over the preview just like one
    // over the rest of the dialog.
    preview_->viewport()->installEventFilter(this);
    preview_->installEventFilter(this);
    lay->addWidget(preview_);

    // 4. selected column
    sel_label_ = new QLabel(QStringLiteral("選択中の列: （なし）"));
    sel_label_->setObjectName(QStringLiteral("selected_label"));
    orvane::theme::apply(sel_label_, orvane::theme::Role::SelectionText);
    lay->addWidget(sel_label_);

    // 5. item tabs
    auto* tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("item_tabs"));
    orvane::theme::apply(tabs, orvane::theme::Role::ItemTabs);
    // The loop index is a Field value. Each call also fills field_labels_[f], and
    // _refresh_field_labels needs all four to be there.
    for (int f = 0; f < 4; ++f) tabs->addTab(_column_tab(f), QString::fromUtf8(kColFields[f].title));
    const QStringList kamoku = KamokuSearchEdit::load_kamoku_names(db_path_);
    // Loaded with an empty account name, for the state in which no account has been chosen. Once
    // one is typed, the handler below swaps in the list for that account.
    const QStringList all_hojo = KamokuSearchEdit::load_hojo_names(db_path_, {});
    kari_kanjo_ = new KamokuSearchEdit(kamoku, QStringLiteral("借方科目"));
    kari_hojo_ = new KamokuSearchEdit(all_hojo, QStringLiteral("借方補助"));
    kasi_kanjo_ = new KamokuSearchEdit(kamoku, QStringLiteral("貸方科目"));
    kasi_hojo_ = new KamokuSearchEdit(all_hojo, QStringLiteral("貸方補助"));
    kari_kanjo_->setObjectName(QStringLiteral("kari_kanjo_edit"));
    kari_hojo_->setObjectName(QStringLiteral("kari_hojo_edit"));
    kasi_kanjo_->setObjectName(QStringLiteral("kasi_kanjo_edit"));
    kasi_hojo_->setObjectName(QStringLiteral("kasi_hojo_edit"));
    tabs->addTab(_account_tab(QStringLiteral("借方科目"), kari_kanjo_), QStringLiteral("借方科目"));
    tabs->addTab(_account_tab(QStringLiteral("借方補助"), kari_hojo_), QStringLiteral("借方補助"));
    tabs->addTab(_account_tab(QStringLiteral("貸方科目"), kasi_kanjo_), QStringLiteral("貸方科目"));
    tabs->addTab(_account_tab(QStringLiteral("貸方補助"), kasi_hojo_), QStringLiteral("貸方補助"));
    own_accounts_ = new OwnAccountColumnEdit;
    // This tab belongs to the pattern as a whole and not to the current setting: it is filled once
    // from pat_, left alone by _clear_cur and read in _on_save.
    own_accounts_->set_value(pat_.own_hojo_col, pat_.own_hojo_map);
    tabs->addTab(own_accounts_, QStringLiteral("口座の判別"));
    lay->addWidget(tabs);

    // 6. summary, clear, add
    auto* form_row = new QHBoxLayout;
    summary_ = new QLabel;
    summary_->setObjectName(QStringLiteral("summary_label"));
    summary_->setTextFormat(Qt::PlainText);
    orvane::theme::apply(summary_, orvane::theme::Role::SummaryText);
    form_row->addWidget(summary_, 1);
    auto* clear_btn = new QPushButton(QStringLiteral("入力クリア"));
    clear_btn->setObjectName(QStringLiteral("clear_button"));
    clear_btn->setAutoDefault(false);
    form_row->addWidget(clear_btn);
    // The same button adds a new setting or applies a correction; edit_row_ decides which, and the
    // button text follows it.
    add_btn_ = new QPushButton(QStringLiteral("➕ この設定を追加"));
    add_btn_->setObjectName(QStringLiteral("add_button"));
    add_btn_->setAutoDefault(false);
    orvane::theme::apply(add_btn_, orvane::theme::Role::AddRowButton);
    form_row->addWidget(add_btn_);
    lay->addLayout(form_row);

    // 7-8. settings list
    auto* cap2 = new QLabel(QStringLiteral("▼ 設定一覧（このパターンの仕訳設定）"));
    orvane::theme::apply(cap2, orvane::theme::Role::ResultCaption);
    lay->addWidget(cap2);
    // The eight columns have the same order as the cells built in _refresh_table; a change in one
    // place needs the same change in the other.
    table_ = new QTableWidget(0, 8);
    table_->setObjectName(QStringLiteral("settings_table"));
    table_->setHorizontalHeaderLabels({QStringLiteral("日付"), QStringLiteral("金額"), QStringLiteral("借方科目"),
                                       QStringLiteral("借方補助"), QStringLiteral("貸方科目"),
                                       QStringLiteral("貸方補助"), QStringLiteral("摘要"), QStringLiteral("摘要2")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    orvane::theme::apply(table_, orvane::theme::Role::SmallTable);
    table_->verticalHeader()->setDefaultSectionSize(22);
    table_->horizontalHeader()->setStretchLastSection(true);
    lay->addWidget(table_, 1);

    // 9. count and row buttons
    auto* row_btns = new QHBoxLayout;
    count_label_ = new QLabel;
    count_label_->setObjectName(QStringLiteral("settings_count"));
    orvane::theme::apply(count_label_, orvane::theme::Role::CountText);
    row_btns->addWidget(count_label_, 1);
    auto* edit_btn = new QPushButton(QStringLiteral("✏ 選択を修正フォームへ"));
    edit_btn->setObjectName(QStringLiteral("edit_row_button"));
    edit_btn->setAutoDefault(false);
    row_btns->addWidget(edit_btn);
    auto* del_btn = new QPushButton(QStringLiteral("🗑 選択を削除"));
    del_btn->setObjectName(QStringLiteral("delete_row_button"));
    del_btn->setAutoDefault(false);
    row_btns->addWidget(del_btn);
    lay->addLayout(row_btns);

    // 10. save, cancel
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto* save_btn = new QPushButton(QStringLiteral("💾 保存して完了"));
    save_btn->setObjectName(QStringLiteral("save_button"));
    save_btn->setAutoDefault(false);
    auto* cancel_btn = new QPushButton(QStringLiteral("キャンセル"));
    cancel_btn->setObjectName(QStringLiteral("cancel_button"));
    cancel_btn->setAutoDefault(false);
    bottom->addWidget(save_btn);
    bottom->addWidget(cancel_btn);
    lay->addLayout(bottom);

    // Called before the type box is connected, so an aggregate pattern opens with the two-column
    // answer disabled but without the message that _on_type_changed shows.
    _offer_amount_cols();
    connect(type_combo_, &QComboBox::currentIndexChanged, this, [this] { _on_type_changed(); });
    connect(compound_btn_, &QPushButton::clicked, this, &SetteiListEditorDialog::_on_compound);
    connect(file_btn, &QPushButton::clicked, this, &SetteiListEditorDialog::_on_choose_file);
    connect(header_spin_, &QSpinBox::valueChanged, this, [this] { _refresh_preview_colors(); });
    connect(preview_->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int col) { _select_column(col); });
    connect(preview_, &QTableWidget::cellClicked, this, [this](int, int col) { _select_column(col); });
    // Ties an account edit to its member of cur_ through a member pointer, so the form follows
    // while the user types. Main account edits also pass their sub-account edit, whose choices are
    // reloaded for the typed account; sub-account edits pass null.
    const auto on_account = [this](KamokuSearchEdit* edit, QString _Form::*field, KamokuSearchEdit* hojo) {
        connect(edit, &KamokuSearchEdit::textChanged, this, [this, edit, field, hojo] {
            cur_.*field = edit->text();
            if (hojo) hojo->setItems(KamokuSearchEdit::load_hojo_names(db_path_, edit->text()));
        });
    };
    on_account(kari_kanjo_, &_Form::kari_kanjo, kari_hojo_);
    on_account(kari_hojo_, &_Form::kari_hojo, nullptr);
    on_account(kasi_kanjo_, &_Form::kasi_kanjo, kasi_hojo_);
    on_account(kasi_hojo_, &_Form::kasi_hojo, nullptr);
    connect(clear_btn, &QPushButton::clicked, this, &SetteiListEditorDialog::_clear_cur);
    connect(add_btn_, &QPushButton::clicked, this, &SetteiListEditorDialog::_on_add_line);
    connect(edit_btn, &QPushButton::clicked, this, &SetteiListEditorDialog::_on_edit_line);
    connect(del_btn, &QPushButton::clicked, this, &SetteiListEditorDialog::_on_delete_line);
    connect(save_btn, &QPushButton::clicked, this, &SetteiListEditorDialog::_on_save);
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
}

// Builds the tab for one Field value: hint, assign and clear buttons and a label with the assigned
// columns. The amount tab also gets the choice between one and two amount columns and a second
// assign button for withdrawals.
QWidget* SetteiListEditorDialog::_column_tab(int field) {
    const QString title = QString::fromUtf8(kColFields[field].title);
    auto* w = new QWidget;
    auto* lay = new QVBoxLayout(w);
    lay->setContentsMargins(12, 10, 12, 10);
    QString hint;
    switch (field) {
    case F_DATE:
        hint = QStringLiteral("年・月・日が別々の列（離れていてもOK）のときは、\n"
                              "年→月→日の順にクリックして複数列を設定できます（クリック順で結合）");
        break;
    case F_AMOUNT: hint = QStringLiteral("金額が入っている列を1つ設定してください"); break;
    default: hint = QStringLiteral("複数列を設定すると半角スペースで結合します（クリック順）"); break;
    }
    if (field == F_AMOUNT) {
        // One signed column, or deposits and withdrawals in two: the two
        // become two settings of the list.
        auto* q = new QLabel(amount_cols_question());
        q->setTextFormat(Qt::PlainText);
        lay->addWidget(q);
        auto* answers = new QHBoxLayout;
        amount_cols_ = add_amount_cols_choice(this, answers);
        // Checked before idToggled is connected further down. Otherwise _on_amount_cols would run
        // now and reach for labels of tabs that have not been built.
        amount_cols_->button(0)->setChecked(true);
        answers->addStretch(1);
        lay->addLayout(answers);
    }
    auto* hint_label = new QLabel(hint);
    hint_label->setTextFormat(Qt::PlainText);
    lay->addWidget(hint_label);
    if (field == F_AMOUNT) amount_hint_ = hint_label;
    auto* row = new QHBoxLayout;
    auto* set_btn = new QPushButton(QStringLiteral("選択中の列を「%1」に設定").arg(title));
    // The key makes the object names differ between the tabs, such as assign_date and
    // assign_tekiyo.
    set_btn->setObjectName(QStringLiteral("assign_%1").arg(QLatin1String(kColFields[field].key)));
    set_btn->setAutoDefault(false);
    orvane::theme::apply(set_btn, orvane::theme::Role::SetButton);
    auto* clear_btn = new QPushButton(QStringLiteral("クリア"));
    clear_btn->setObjectName(QStringLiteral("clear_%1").arg(QLatin1String(kColFields[field].key)));
    clear_btn->setAutoDefault(false);
    row->addWidget(set_btn);
    if (field == F_AMOUNT) {
        assign_amount_ = set_btn;
        assign_withdrawal_ = new QPushButton(QStringLiteral("選択中の列を「出金」に設定"));
        assign_withdrawal_->setObjectName(QStringLiteral("assign_withdrawal"));
        assign_withdrawal_->setAutoDefault(false);
        orvane::theme::apply(assign_withdrawal_, orvane::theme::Role::SetButton);
        // Hidden until the two-column answer is chosen; _on_amount_cols shows it.
        assign_withdrawal_->hide();
        row->addWidget(assign_withdrawal_);
        // The withdrawal column has no Field value of its own, so this button does the steps of
        // _assign itself: refuse without a selected column, store it, then refresh labels and
        // colours.
        connect(assign_withdrawal_, &QPushButton::clicked, this, [this] {
            if (selected_col_ < 0) {
                orvane::prompts().information(this, QStringLiteral("列未選択"),
                                              QStringLiteral("先にプレビューで列をクリックして選択してください。"));
                return;
            }
            cur_.withdrawal_col = selected_col_;
            _refresh_field_labels();
            _refresh_preview_colors();
        });
        // Switching the answer sends two signals, one for the button going off and one for the
        // button going on. Handling just the second runs the change once.
        connect(amount_cols_, &QButtonGroup::idToggled, this, [this](int id, bool on) {
            if (on) _on_amount_cols(id);
        });
    }
    row->addWidget(clear_btn);
    row->addStretch(1);
    lay->addLayout(row);
    auto* label = new QLabel(QStringLiteral("未設定"));
    label->setObjectName(QStringLiteral("label_%1").arg(QLatin1String(kColFields[field].key)));
    orvane::theme::apply(label, orvane::theme::Role::AssignedText);
    lay->addWidget(label);
    lay->addStretch(1);
    field_labels_[field] = label;
    connect(set_btn, &QPushButton::clicked, this, [this, field] { _assign(field); });
    connect(clear_btn, &QPushButton::clicked, this, [this, field] { _clear_field(field); });
    return w;
}

// Wraps an account edit made by the caller in a tab page. Adding it to the layout makes the page
// its parent, so the page deletes it.
QWidget* SetteiListEditorDialog::_account_tab(const QString& title, KamokuSearchEdit* edit) {
    auto* w = new QWidget;
    auto* lay = new QVBoxLayout(w);
    lay->setContentsMargins(12, 10, 12, 10);
    auto* label = new QLabel(QStringLiteral("%1を選択してください（▼で一覧／入力で絞り込み。空欄可、"
                                            "空欄側は取込時に摘要ルールで補完されます）")
                                 .arg(title));
    label->setTextFormat(Qt::PlainText);
    lay->addWidget(label);
    edit->setFixedWidth(360);
    lay->addWidget(edit);
    lay->addStretch(1);
    return w;
}

// Gives the column list of the form that belongs to a field, or null for the amount, which is a
// single number. The pointer leads into the member cur_, so writing through it changes the form
// directly.
QList<int>* SetteiListEditorDialog::_list_of(int field) {
    switch (field) {
    case F_DATE: return &cur_.date_cols;
    case F_TEKIYO: return &cur_.tekiyo_cols;
    case F_TEKIYO2: return &cur_.tekiyo2_cols;
    default: return nullptr;
    }
}

void SetteiListEditorDialog::_on_choose_file() {
    const QString path = orvane::prompts().open_file_name(
        this, QStringLiteral("ファイルを選択"), QString(),
        QStringLiteral("Excel/CSV/TXT (*.xlsx *.xls *.xlsm *.csv *.txt);;All Files (*)"));
    if (!path.isEmpty()) _load_preview(path);
}

// Reads a sample into a local preview first and replaces the shown one only on success. After an
// error the former sample, its label and the stored path are all still in place.
void SetteiListEditorDialog::_load_preview(const QString& path) {
    _Preview pv;
    try {
        pv = _load_excel_preview(path);
    } catch (const orvane::ReadError& e) {
        orvane::prompts().warning(this, QStringLiteral("読み込みエラー"), e.message());
        return;
    } catch (const std::exception& e) {
        orvane::prompts().warning(this, QStringLiteral("読み込みエラー"), QString::fromUtf8(e.what()));
        return;
    }
    sample_ = pv.rows;
    sample_cols_ = pv.cols;
    // Remembered in the working pattern, so the same sample opens with the pattern next time,
    // provided the user saves.
    pat_.preview_path = path;
    file_label_->setText(QFileInfo(path).fileName());
    const int shown = std::min<int>(kShownRows, int(sample_.size()));
    // clear removes cells and header texts but keeps the dimensions, so the counts are set next
    // and the header labels written again.
    preview_->clear();
    preview_->setColumnCount(sample_cols_);
    preview_->setRowCount(shown);
    QStringList headers;
    for (int c = 0; c < sample_cols_; ++c) headers << _cl(c);
    preview_->setHorizontalHeaderLabels(headers);
    for (int r = 0; r < shown; ++r)
        for (int c = 0; c < sample_cols_; ++c) preview_->setItem(r, c, new QTableWidgetItem(sample_[r][c]));
    preview_->resizeColumnsToContents();
    // The new cells have no background yet; this paints header rows and the columns assigned in
    // the form.
    _refresh_preview_colors();
    own_accounts_->set_column_count(sample_cols_);
    // Limited by the sample size so that the index heads - 1 exists. With 60 rows and 2 header
    // rows the tab gets rows 2 to 59 as data and row 1 as headings; with 0 header rows it gets all
    // rows and no headings.
    const int heads = std::min(int(sample_.size()), header_spin_->value());
    own_accounts_->set_sample(sample_.mid(heads), heads > 0 ? sample_[heads - 1] : QStringList());
}

// A click on a header or a cell only marks the column. It becomes part of the form when one of the
// assign buttons is pressed.
void SetteiListEditorDialog::_select_column(int col) {
    if (col < 0) return;
    selected_col_ = col;
    sel_label_->setText(QStringLiteral("選択中の列: %1列").arg(_cl(col)));
    _refresh_preview_colors();
}

// Repaints the whole sample from cur_, selected_col_ and the header count. It has to be called
// after a change to any of these, since no colour state is kept elsewhere.
void SetteiListEditorDialog::_refresh_preview_colors() {
    QList<int> assigned = cur_.date_cols + cur_.tekiyo_cols + cur_.tekiyo2_cols;
    if (cur_.amount_col >= 0) assigned << cur_.amount_col;
    if (cur_.withdrawal_col >= 0) assigned << cur_.withdrawal_col;
    const int header_n = header_spin_ ? header_spin_->value() : 0;
    const QBrush sel(QColor(QStringLiteral("#FFF080")));
    const QBrush asg(QColor(QStringLiteral("#D6E8FF")));
    const QBrush head(QColor(QStringLiteral("#EEEEEE")));
    const QBrush plain(QColor(QStringLiteral("#FFFFFF")));
    for (int r = 0; r < preview_->rowCount(); ++r)
        for (int c = 0; c < preview_->columnCount(); ++c) {
            QTableWidgetItem* item = preview_->item(r, c);
            if (!item) continue;
            // The order of the tests is the priority: the selected column, then an assigned one,
            // then a header row, then plain. A header cell in an assigned column is thus shown as
            // assigned.
            item->setBackground(c == selected_col_ ? sel : assigned.contains(c) ? asg : r < header_n ? head : plain);
        }
}

// Puts the selected column into the form. The amount is replaced, while the list fields toggle:
// selecting 0, 2 and 1 in turn gives 0, 2, 1, and assigning 2 again leaves 0, 1. The click order
// is kept because the columns are joined in that order.
void SetteiListEditorDialog::_assign(int field) {
    if (selected_col_ < 0) {
        orvane::prompts().information(this, QStringLiteral("列未選択"),
                                      QStringLiteral("先にプレビューで列をクリックして選択してください。"));
        return;
    }
    if (field == F_AMOUNT) {
        cur_.amount_col = selected_col_;
    } else if (QList<int>* list = _list_of(field)) {
        if (list->contains(selected_col_)) list->removeAll(selected_col_);
        else list->append(selected_col_);
    }
    _refresh_field_labels();
    _refresh_preview_colors();
}

// Id 1 is the answer with separate deposit and withdrawal columns. The null test covers calls
// before the amount tab has been built.
bool SetteiListEditorDialog::_two_amount_cols() const { return amount_cols_ && amount_cols_->checkedId() == 1; }

// Adapts the amount tab to the chosen answer. With two columns, amount_col holds the deposit and
// withdrawal_col the withdrawal.
void SetteiListEditorDialog::_on_amount_cols(int id) {
    const bool two = id == 1;
    assign_amount_->setText(two ? QStringLiteral("選択中の列を「入金」に設定") : QStringLiteral("選択中の列を「金額」に設定"));
    assign_withdrawal_->setVisible(two);
    amount_hint_->setText(two ? QStringLiteral("入金（受入・お預り）の列と出金（払出・お支払）の列を1つずつ設定してください")
                              : QStringLiteral("金額が入っている列を1つ設定してください"));
    // Going back to one column drops the withdrawal column; otherwise it would stay coloured in
    // the preview although it can no longer be seen or set in the tab.
    if (!two) cur_.withdrawal_col = -1;
    _refresh_field_labels();
    _refresh_preview_colors();
}

// Clearing the amount resets both amount columns, whichever answer is active, so the tab returns
// to fully unset.
void SetteiListEditorDialog::_clear_field(int field) {
    if (field == F_AMOUNT) cur_.amount_col = cur_.withdrawal_col = -1;
    else if (QList<int>* list = _list_of(field)) list->clear();
    _refresh_field_labels();
    _refresh_preview_colors();
}

// Rewrites the four tab labels and the summary line from cur_. The summary lists the parts that
// are filled, and its first word tells a new setting from one under correction by edit_row_.
void SetteiListEditorDialog::_refresh_field_labels() {
    const auto or_unset = [](const QString& s) { return s.isEmpty() ? QStringLiteral("未設定") : s; };
    field_labels_[F_DATE]->setText(or_unset(cols_text(cur_.date_cols)));
    field_labels_[F_AMOUNT]->setText(_two_amount_cols() ? amount_pair_text(cur_.amount_col, cur_.withdrawal_col)
                                                        : or_unset(col_text(cur_.amount_col)));
    field_labels_[F_TEKIYO]->setText(or_unset(cols_text(cur_.tekiyo_cols)));
    field_labels_[F_TEKIYO2]->setText(or_unset(cols_text(cur_.tekiyo2_cols)));
    QStringList parts;
    if (!cur_.date_cols.isEmpty()) parts << QStringLiteral("日付:") + cols_text(cur_.date_cols);
    if (_two_amount_cols()) parts << amount_pair_text(cur_.amount_col, cur_.withdrawal_col);
    else if (cur_.amount_col >= 0) parts << QStringLiteral("金額:") + col_text(cur_.amount_col);
    if (!cur_.kari_kanjo.isEmpty()) parts << QStringLiteral("借:") + cur_.kari_kanjo;
    if (!cur_.kasi_kanjo.isEmpty()) parts << QStringLiteral("貸:") + cur_.kasi_kanjo;
    const QString mode = edit_row_ < 0 ? QStringLiteral("新規") : QStringLiteral("修正中");
    summary_->setText(QStringLiteral("（%1） ").arg(mode) + parts.join(QStringLiteral(" / ")));
}

// Checks the form, turns it into one setting or two, then empties the form. All checks come before
// the first change to line_configs, so a refused form leaves the list as it was and keeps what the
// user entered.
void SetteiListEditorDialog::_on_add_line() {
    cur_.kari_kanjo = kari_kanjo_->text();
    cur_.kari_hojo = kari_hojo_->text();
    cur_.kasi_kanjo = kasi_kanjo_->text();
    cur_.kasi_hojo = kasi_hojo_->text();
    if (cur_.amount_col < 0) {
        orvane::prompts().information(this, QStringLiteral("金額未設定"),
                                      QStringLiteral("「金額」タブで金額列を設定してください。"));
        return;
    }
    // One side may stay empty, as the account tabs tell the user; with both empty the setting
    // would name no account at all.
    if (cur_.kari_kanjo.isEmpty() && cur_.kasi_kanjo.isEmpty()) {
        orvane::prompts().information(this, QStringLiteral("科目未設定"),
                                      QStringLiteral("借方科目または貸方科目の少なくとも一方を入力してください。"));
        return;
    }
    const bool two = _two_amount_cols();
    if (two && cur_.withdrawal_col < 0) {
        orvane::prompts().information(this, QStringLiteral("金額未設定"),
                                      QStringLiteral("「金額」タブで出金の列を設定してください。"));
        return;
    }
    // The withdrawal setting takes its credit account from the debit account of the deposit. With
    // that empty, the second setting would have no account on either side, which the check above
    // rules out for a single one.
    if (two && cur_.kari_kanjo.isEmpty()) {
        orvane::prompts().information(
            this, QStringLiteral("科目未設定"),
            QStringLiteral("入金と出金が別々の2列のときは、借方科目に口座の科目（普通預金など）を入力してください。"
                           "出金は、その科目を貸方にして取り込みます。"));
        return;
    }
    const LineConfig line = make_line(db_path_, cur_.date_cols, cur_.amount_col, true, cur_.kari_kanjo,
                                      cur_.kari_hojo, cur_.kasi_kanjo, cur_.kasi_hojo, cur_.tekiyo_cols,
                                      cur_.tekiyo2_cols);
    // The position of the setting, needed for placing the withdrawal after it. With 3 settings and
    // row 1 under correction, at becomes 1 and the withdrawal goes to 2; for a new setting at is 3
    // and the withdrawal goes to 4. An edit_row_ outside the list falls back to appending.
    int at = int(pat_.line_configs.size());
    if (edit_row_ >= 0 && edit_row_ < pat_.line_configs.size()) pat_.line_configs[at = edit_row_] = line;
    else pat_.line_configs.append(line);
    if (two) {
        // The withdrawal: the account leaves from the credit side; its
        // counterpart is not known from the deposit's, so it is left to the rules.
        pat_.line_configs.insert(at + 1, make_line(db_path_, cur_.date_cols, cur_.withdrawal_col, true, {}, {},
                                                   cur_.kari_kanjo, cur_.kari_hojo, cur_.tekiyo_cols,
                                                   cur_.tekiyo2_cols));
        orvane::prompts().information(
            this, QStringLiteral("入金と出金の設定"),
            QStringLiteral("入金（%1）と出金（%2）の2件の設定を追加しました。\n出金は貸方を「%3」、借方を空欄にしました。")
                    .arg(col_text(cur_.amount_col), col_text(cur_.withdrawal_col), cur_.kari_kanjo) +
                QStringLiteral("\n") + withdrawals_left_unconverted_note() +
                QStringLiteral("\n出金の行を選んで「✏ 選択を修正フォームへ」で借方科目を設定できます。"));
    }
    _refresh_table();
    // Also ends a correction, so the next press of the button appends a new setting and does not
    // overwrite the same row again.
    _clear_cur();
}

// Copies the selected setting into the form and remembers its row. The list itself is unchanged
// until _on_add_line replaces that row, so clearing the form abandons the correction.
void SetteiListEditorDialog::_on_edit_line() {
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    const int row = rows.first().row();
    if (row < 0 || row >= pat_.line_configs.size()) return;
    const LineConfig& c = pat_.line_configs[row];
    // Starting from an empty form drops columns and texts left over from an unfinished entry, the
    // withdrawal column among them.
    cur_ = _Form{};
    cur_.date_cols = cfg_cols(c, "date_cols");
    cur_.amount_col = cfg_col(c, "amount_col");
    cur_.kari_kanjo = cfg_text(c, "kari_kanjo");
    cur_.kari_hojo = cfg_text(c, "kari_hojo");
    cur_.kasi_kanjo = cfg_text(c, "kasi_kanjo");
    cur_.kasi_hojo = cfg_text(c, "kasi_hojo");
    cur_.tekiyo_cols = cfg_cols(c, "tekiyo_cols");
    cur_.tekiyo2_cols = cfg_cols(c, "tekiyo2_cols");
    // Set before the answer is switched on the next line: that switch may refresh the summary,
    // which should already show a correction.
    edit_row_ = row;
    amount_cols_->button(0)->setChecked(true);  // a stored setting reads one column
    for (auto [edit, value] : {std::pair{kari_kanjo_, cur_.kari_kanjo}, std::pair{kari_hojo_, cur_.kari_hojo},
                               std::pair{kasi_kanjo_, cur_.kasi_kanjo}, std::pair{kasi_hojo_, cur_.kasi_hojo}}) {
        // Keeps the textChanged handlers from running while the four edits are filled one after
        // another. Since they also load the sub-account choices, that is done by hand after the
        // loop.
        const QSignalBlocker block(edit);
        edit->setText(value);
    }
    kari_hojo_->setItems(KamokuSearchEdit::load_hojo_names(db_path_, cur_.kari_kanjo));
    kasi_hojo_->setItems(KamokuSearchEdit::load_hojo_names(db_path_, cur_.kasi_kanjo));
    _refresh_field_labels();
    _refresh_preview_colors();
    add_btn_->setText(QStringLiteral("✓ 修正を反映"));
}

// Removes the selected setting from the working pattern. Clearing the form afterwards is needed as
// well: with row 2 under correction and row 0 deleted, edit_row_ would point at the setting that
// used to be row 3.
void SetteiListEditorDialog::_on_delete_line() {
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    const int row = rows.first().row();
    if (row < 0 || row >= pat_.line_configs.size()) return;
    pat_.line_configs.removeAt(row);
    _refresh_table();
    _clear_cur();
}

// Resets form, correction state and column selection together, so that the next add appends. The
// chosen answer of one or two amount columns is kept for the next entry.
void SetteiListEditorDialog::_clear_cur() {
    cur_ = _Form{};
    edit_row_ = -1;
    selected_col_ = -1;
    sel_label_->setText(QStringLiteral("選択中の列: （なし）"));
    for (KamokuSearchEdit* edit : {kari_kanjo_, kari_hojo_, kasi_kanjo_, kasi_hojo_}) {
        // With the signals blocked, emptying an account does not reload its sub-account choices,
        // so both lists are set below to the one without an account.
        const QSignalBlocker block(edit);
        edit->clear();
    }
    const QStringList all_hojo = KamokuSearchEdit::load_hojo_names(db_path_, {});
    kari_hojo_->setItems(all_hojo);
    kasi_hojo_->setItems(all_hojo);
    _refresh_field_labels();
    _refresh_preview_colors();
    add_btn_->setText(QStringLiteral("➕ この設定を追加"));
}

// Rebuilds the table from line_configs, one row per setting in the same order. Edit and delete use
// the row number as the index into that list, so the method must run after every change to it and
// the table must not be sorted on its own.
void SetteiListEditorDialog::_refresh_table() {
    table_->clearSelection();
    table_->setRowCount(int(pat_.line_configs.size()));
    for (int r = 0; r < pat_.line_configs.size(); ++r) {
        const LineConfig& c = pat_.line_configs[r];
        const QStringList cells = {cols_text(cfg_cols(c, "date_cols")), col_text(cfg_col(c, "amount_col")),
                                   cfg_text(c, "kari_kanjo"),           cfg_text(c, "kari_hojo"),
                                   cfg_text(c, "kasi_kanjo"),           cfg_text(c, "kasi_hojo"),
                                   cols_text(cfg_cols(c, "tekiyo_cols")), cols_text(cfg_cols(c, "tekiyo2_cols"))};
        // setItem replaces the cell and deletes the former item, so repeated rebuilding does not
        // pile up items.
        for (int col = 0; col < cells.size(); ++col) table_->setItem(r, col, new QTableWidgetItem(cells[col]));
    }
    count_label_->setText(QStringLiteral("設定: %1件").arg(pat_.line_configs.size()));
}

// An aggregate entry reads one amount column: the two-column answer is not offered.
void SetteiListEditorDialog::_offer_amount_cols() {
    const bool aggregate = type_combo_->currentData().toString() == u"aggregate_compound";
    // Moved to the first answer before the second is disabled, so the disabled one is not left
    // checked. If it was checked, this switch also runs _on_amount_cols and drops the withdrawal
    // column.
    if (aggregate) amount_cols_->button(0)->setChecked(true);
    amount_cols_->button(1)->setEnabled(!aggregate);
}

// Adapts the visible controls to the chosen type. pat_ is not touched; the type is taken from the
// box when saving, so switching back and forth loses no compound rules.
void SetteiListEditorDialog::_on_type_changed() {
    const QString type = type_combo_->currentData().toString();
    compound_btn_->setVisible(type == u"compound");
    _offer_amount_cols();
    if (type == u"aggregate_compound")
        orvane::prompts().information(
            this, QStringLiteral("集計複合"),
            QStringLiteral("1シート＝1複合伝票（多借一貸）として取り込みます。\n"
                           "金額・摘要の列と、貸方（未払金等）の科目を設定一覧に追加してください。\n"
                           "借方科目は ①Excelの科目列 → ②摘要ルール → ③既定科目 の順で決まります。"));
}

// Passes the working pattern to the rule setup and shows the number of rules afterwards. The typed
// name is put in first so that the setup works with the current one; a blank name leaves the
// former. The rules reach the database with _on_save.
void SetteiListEditorDialog::_on_compound() {
    const QString name = name_edit_->text().trimmed();
    if (!name.isEmpty()) pat_.name = name;
    _run_compound_setup(pat_, db_path_, this);
    compound_btn_->setText(QStringLiteral("複合仕訳ルールを設定 ▶（%1件）").arg(pat_.compound_rules.size()));
}

// Checks name and settings, completes a copy of the pattern from the widgets, stores it and closes
// the dialog. Each early return leaves the dialog open with the user's input intact.
void SetteiListEditorDialog::_on_save() {
    const QString name = name_edit_->text().trimmed();
    if (name.isEmpty()) {
        orvane::prompts().warning(this, QStringLiteral("入力エラー"), QStringLiteral("パターン名を入力してください。"));
        return;
    }
    if (pat_.line_configs.isEmpty()) {
        orvane::prompts().warning(this, QStringLiteral("設定なし"),
                                  QStringLiteral("設定一覧が空です。1件以上の設定を追加してください。"));
        return;
    }
    // Changes go to a copy first, so a failed save leaves the working pattern
    // (and its compound rules) as the user left them.
    ImportPattern p = pat_;
    p.name = name;
    // Kept to see whether the header moves. For a new pattern or a changed count the texts are
    // taken from the last header row: with 3 header rows that is sample_[2]. A count beyond the
    // sample gives an empty list, and without a loaded sample the former texts stay unless the
    // count is 0.
    const int header_before = p.header_rows;
    p.header_rows = header_spin_->value();
    // The header row's texts find it again in a file whose preamble differs;
    // a stored pattern keeps its own unless its header moves.
    if ((p.id == 0 || p.header_rows != header_before) && (p.header_rows == 0 || !sample_.isEmpty()))
        p.header_texts = p.header_rows > 0 && p.header_rows <= sample_.size() ? header_texts_of(sample_[p.header_rows - 1])
                                                                              : QStringList{};
    const QString type = type_combo_->currentData().toString();
    p.shiwake_type = type.isEmpty() ? QStringLiteral("single") : type;
    // The column roles have been replaced by line_configs, which is not empty at this point. The
    // constructor therefore has no need to derive settings from them at the next opening.
    p.col_map.clear();
    // Rules belong to the compound type. They are dropped from the copy, so after a failed save
    // they are still in pat_ and come back into use if the type is switched back.
    if (p.shiwake_type != u"compound") p.compound_rules.clear();
    p.own_hojo_col = own_accounts_->column();
    // Without an own-account column the table has nothing to refer to and is stored empty,
    // whatever is still entered in the tab.
    p.own_hojo_map = p.own_hojo_col >= 0 ? own_accounts_->table() : QList<QPair<QString, QString>>{};
    // Gets the dialog as parent and may stop the save; it stands before the repository call so
    // that nothing is stored in that case.
    if (!pattern_names_writable(this, p)) return;
    try {
        PatternRepository(db_path_).save(p);
    } catch (const std::exception& e) {
        orvane::prompts().critical(this, QStringLiteral("保存エラー"), QString::fromUtf8(e.what()));
        return;
    }
    // Taken over after the save succeeded, so the signal below carries the pattern as stored. It
    // is emitted before accept, and a list window that listens reloads while this dialog is still
    // open.
    pat_ = p;
    emit pattern_saved(pat_);
    orvane::prompts().information(this, QStringLiteral("保存完了"),
                                  QStringLiteral("パターン「%1」を保存しました。").arg(pat_.name));
    accept();
}

// Looks for the first local file with a statement suffix and skips the rest, so a drop of a web
// link, a picture and a CSV file gives the CSV file. The drag tests pass null for first because
// they need just the yes or no.
bool SetteiListEditorDialog::_accept_drag(const QList<QUrl>& urls, QString* first) const {
    for (const QUrl& u : urls) {
        if (!u.isLocalFile()) continue;
        const QString path = u.toLocalFile();
        if (has_statement_suffix(path)) {
            if (first) *first = path;
            return true;
        }
    }
    return false;
}

// Qt delivers a drop only to a widget that accepted the drag when it entered, so the same test is
// made here as at the drop.
void SetteiListEditorDialog::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData()->hasUrls() && _accept_drag(e->mimeData()->urls(), nullptr)) e->acceptProposedAction();
    else e->ignore();
}

// Also called by eventFilter for drops on the preview, so both places load a file the same way. Of
// several suitable files the first is loaded.
void SetteiListEditorDialog::dropEvent(QDropEvent* e) {
    QString path;
    if (!e->mimeData()->hasUrls() || !_accept_drag(e->mimeData()->urls(), &path)) {
        e->ignore();
        return;
    }
    // Accepted before loading, as _load_preview may stop in a message box when the file cannot be
    // read.
    e->acceptProposedAction();
    _load_preview(path);
}

// Handles drags over the preview, which would otherwise go to the table and not to the dialog.
// Returning true keeps the event from the table; other events go on to the base class.
bool SetteiListEditorDialog::eventFilter(QObject* obj, QEvent* e) {
    if (preview_ && (obj == preview_ || obj == preview_->viewport())) {
        switch (e->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // The cast suits both cases, since QDragEnterEvent derives from QDragMoveEvent. Move
            // events are answered as well, because the table's own handling of them could turn the
            // accepted drag down again.
            auto* de = static_cast<QDragMoveEvent*>(e);
            if (de->mimeData()->hasUrls() && _accept_drag(de->mimeData()->urls(), nullptr)) de->acceptProposedAction();
            else de->ignore();
            return true;
        }
        case QEvent::Drop:
            dropEvent(static_cast<QDropEvent*>(e));
            return true;
        default: break;
        }
    }
    return QDialog::eventFilter(obj, e);
}

}  // namespace tabrel
