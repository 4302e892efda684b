// Any bytes as a model reply: the one JSON read entry, then each reply parser
// of the reader (receipt, card statement, payroll, invoice, passbook), which
// walk whatever shape arrives. Nesting far past the read entry's limit must
// be refused, not recursed into.
#include "orvane/core/ai_client.h"
#include "orvane/platform/json_util.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace orvane {

class OrvaneTestAccess {
public:
    static void parse_all(const QString& reply) {
        (void)Orvane::_parse(reply).shop_name.size();
        (void)Orvane::_parse_statement(reply).lines.size();
        (void)Orvane::_parse_payroll(reply).error.size();
        (void)Orvane::_parse_invoice(reply).error.size();
        (void)Orvane::_parse_passbook(reply).rows.size();
    }
};

}  // namespace orvane

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const orvane::json::ordered j = orvane::json::parse(bytes);
        (void)orvane::json::dump_compact(j);
        (void)orvane::json::to_variant(j);
    } catch (const std::exception&) {
    }
    (void)orvane::json::parse_document(bytes);
    orvane::OrvaneTestAccess::parse_all(QString::fromUtf8(bytes));
    return 0;
}
