/*
 * Reads and writes a Symbol as a JSON object of exchange and code. Reading fills a plain parts
 * record first and then calls new_symbol, so a pair that new_symbol refuses comes back as a JSON
 * error. Writing emits the same two keys by hand, in the record's order.
 */
#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "protocol/symbol.hpp"

namespace strovant::protocol {
namespace {

struct SymbolParts {
  Exchange exchange = Exchange::SH;
  std::string code;
};
constexpr auto json_fields(std::type_identity<SymbolParts>) {
  return base::json_record<SymbolParts>("Symbol", base::field("exchange", &SymbolParts::exchange),
                                        base::field("code", &SymbolParts::code));
}

}  // namespace

base::JsonError protocol_error_to_string(const ProtocolError& error) {
  return base::JsonIn::custom(protocol_error_display(error));
}

std::expected<void, base::JsonError> json_read(base::JsonIn in, Symbol& out) {
  SymbolParts parts;
  if (auto st = in.read(parts); !st) return st;
  auto symbol = new_symbol(parts.exchange, parts.code);
  if (!symbol) return std::unexpected(protocol_error_to_string(symbol.error()));
  // Assigned only after both checks, so a failed read leaves out as it was.
  out = *symbol;
  return {};
}

void json_write(base::JsonWriter& w, const Symbol& symbol) {
  w.begin_object();
  w.field("exchange", symbol.exchange());
  w.field("code", symbol.code());
  w.end_object();
}

}  // namespace strovant::protocol
