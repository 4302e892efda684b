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
// True when encode() gives the text back whole, no "?" put in.
bool encodable(QStringView text);
// The characters encode() turns into "?", each once, in order of appearance.
QString unencodable_chars(QStringView text);

// Strict: nullopt on the first invalid byte sequence.
std::optional<QString> decode_strict(const QByteArray& bytes);
// Invalid sequences become U+FFFD.
QString decode_replace(const QByteArray& bytes);

// Strict decoding of a file read in pieces: appends the characters of `bytes`
// to `out` and returns how many bytes it took, leaving a lead byte at the end
// for the next piece unless `last`; -1 at an invalid sequence. Pieces decoded
// one after another give what decode_strict gives for the whole.
qsizetype decode_piece(QString& out, QByteArrayView bytes, bool last);
// The same check without the characters: how many bytes of `bytes` form
// whole valid characters (a lead byte at the end is left unless `last`), or
// -1 at an invalid sequence.
qsizetype valid_piece(QByteArrayView bytes, bool last);

}  // namespace orvane::cp932

namespace orvane {
// UTF-8 strict decoding; a leading byte-order mark is dropped.
std::optional<QString> decode_utf8_strict(const QByteArray& bytes);
// The same for a file read in pieces: appends the characters of `bytes` to
// `out` and returns how many bytes it took, leaving a character cut at the end
// for the next piece unless `last`; -1 at an invalid sequence. The `first`
// piece, which must hold the start of the text (six bytes at least, or all of
// it), loses its byte-order marks as decode_utf8_strict drops them. Pieces
// decoded one after another give what decode_utf8_strict gives for the whole.
qsizetype decode_utf8_piece(QString& out, QByteArrayView bytes, bool first, bool last);
}
