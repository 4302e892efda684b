/*
 * Turns stored status words into display labels by searching a fixed table, one for documents and
 * one for statements, with a single fallback label for a word the table lacks.
 */
#include "orvane/core/status_words.h"

namespace orvane::status_words {

namespace {

struct Word {
    const char* status;
    const char* label;
};

// Receipts store "unconverted", invoices "unconv": one state, one word.
const Word kDocument[] = {
    {"scanned", "未解析"},   {"analyzed", "未仕訳"},  {"unconverted", "未変換"}, {"unconv", "未変換"},
    {"confirmed", "確定済"}, {"exported", "書出済"},  {"error", "エラー"},       {"not_receipt", "対象外"},
};

// Kept apart from kDocument because the same key can read differently: "analyzed" is 解析済 here but
// 未仕訳 there.
const Word kStatement[] = {
    {"scanned", "未解析"},   {"analyzed", "解析済"}, {"confirmed", "確定済"},
    {"exported", "書出済"},  {"error", "エラー"},
};

template <size_t N>
QString word_of(const Word (&words)[N], const QString& status) {
    for (const Word& w : words)
        if (status == QLatin1String(w.status)) return QString::fromUtf8(w.label);
    return QString::fromUtf8(UNKNOWN_STATUS);
}

}  // namespace

QString document_stage(const QString& status, bool written) {
    // Only these two states change; a written row in state "error" keeps it. DOCUMENT_STAGE_SQL
    // applies the same rule and must change together with this one.
    if (written && (status == QLatin1String("confirmed") || status == QLatin1String("exported")))
        return QStringLiteral("exported");
    return status;
}

QString document_label(const QString& status) { return word_of(kDocument, status); }

QString failure_text(const QString& reason) {
    const QString r = reason.trimmed();
    return r.isEmpty() ? QStringLiteral("エラー") : QStringLiteral("エラー：") + r;
}

QString statement_label(const QString& status) { return word_of(kStatement, status); }

}  // namespace orvane::status_words
