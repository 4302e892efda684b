#pragma once
// Code page 932 (Shift_JIS as Windows writes it), the encoding of Yayoi files.
#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>

namespace orvane::cp932 {

// Microsoft's table plus 〜 ‖ − ¢ £ ¬ written as their full-width forms;
// every other code point it cannot represent becomes "?".
QByteArray encode(const QString& text);
// Appends what encode() gives for the text; with double_quotes every '"' is
// written twice (the CSV quoting rule: no multi-byte character holds 0x22).
void append_encoded(QByteArray& out, QStringView text, bool double_quotes = false);
// Number of code points encode() would turn into "?".
int unencodable_count(const QString& text);
bool can_encode(char32_t cp);

// Strict: nullopt on the first invalid byte sequence.
std::optional<QString> decode_strict(const QByteArray& bytes);
// Invalid sequences become U+FFFD.
QString decode_replace(const QByteArray& bytes);

}  // namespace orvane::cp932

namespace orvane {
// UTF-8 strict decoding; a leading byte-order mark is dropped.
std::optional<QString> decode_utf8_strict(const QByteArray& bytes);
}
