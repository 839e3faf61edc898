/*
 * Reads and writes a navigation target as a JSON object tagged by "target". Reading collects the
 * raw members first and decodes them afterwards, so member order does not matter; writing emits
 * the symbol only for a stock, which gives an object the reader accepts.
 */
#include "commands/navigate.hpp"

#include <array>

namespace strovant::commands {

namespace {
constexpr std::array<std::string_view, 2> kTargets = {"stock", "account"};
}

base::JsonStatus json_read(base::JsonIn in, NavigateTarget& out) {
  const base::JsonValue v = in.value();
  if (!v.is_object()) return std::unexpected(in.invalid_type("internally tagged enum NavigateTarget"));
  // The tag decides the variant; the tag is looked for first, wherever it stands.
  std::optional<base::JsonValue> tag;
  // Kept undecoded until the tag is known: {"target":"account","symbol":5} is accepted because the
  // account branch returns before the symbol is read, though a repeated symbol is still refused.
  std::optional<base::JsonValue> symbol;
  for (const auto& m : v.members()) {
    if (m.key == "target") {
      if (tag) return std::unexpected(in.error(base::json_duplicate_field("target")));
      tag = m.value;
    } else if (m.key == "symbol") {
      if (symbol) return std::unexpected(in.error(base::json_duplicate_field("symbol")));
      symbol = m.value;
    }
  }
  if (!tag) return std::unexpected(in.error(base::json_missing_field("target")));
  if (!tag->is_string()) return std::unexpected(in.at(*tag).invalid_type("variant identifier"));
  const std::string_view name = tag->as_string();
  if (name == "account") {
    out = NavigateTarget::account();
    return {};
  }
  if (name != "stock") return std::unexpected(in.error(base::json_unknown_variant(name, kTargets)));
  if (!symbol) return std::unexpected(in.error(base::json_missing_field("symbol")));
  // Read into a local, so out is left untouched when the symbol is bad.
  protocol::Symbol s;
  if (auto st = in.at(*symbol).read(s); !st) return st;
  out = NavigateTarget::stock(s);
  return {};
}

void json_write(base::JsonWriter& w, const NavigateTarget& target) {
  w.begin_object();
  if (target.kind == NavigateTarget::Kind::stock) {
    w.field("target", "stock");
    w.field("symbol", target.symbol);
  } else {
    w.field("target", "account");
  }
  w.end_object();
}

}  // namespace strovant::commands
