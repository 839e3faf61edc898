/*
 * Turns holding text or a screenshot into checked holding rows. The input goes to the gateway,
 * whose reply holds raw items; each item then gets a symbol from its code or, failing that, from
 * an instrument search by name. A row that cannot be completed is still returned, with an error
 * text for the user, so only a missing device id, blank input or a failed gateway call fails the
 * whole request.
 */
#include "agent/assistant/holdings_parse.hpp"

#include <cmath>
#include <limits>

#include "agent/assistant/gateway.hpp"
#include "agent/assistant/one_shot.hpp"
#include "agent/sync/search.hpp"
#include "agent/sync/snapshot_rows.hpp"
#include "base/text.hpp"
#include "store/market_cache.hpp"

namespace strovant::agent {

using protocol::Symbol;

namespace {

// An ETF passes with or without a board; a symbol that is neither an ETF nor on a board can never
// be matched by name.
bool is_tradable(const Symbol& symbol) {
  return protocol::symbol_is_etf(symbol) || protocol::board_of_symbol(symbol).has_value();
}

// The mask keeps the top two bits, which are 10 in a continuation byte. 中 is E4 B8 AD: E4 gives C0
// and starts a character, B8 and AD give 80 and do not.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The bytes of the first `count` characters of valid UTF-8 `text` (all of it when shorter), and how many
// characters the text has in all.
std::pair<std::string_view, std::size_t> leading_characters(std::string_view text, std::size_t count) {
  std::size_t characters = 0;
  std::size_t cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation_byte(text[i])) continue;
    // Reached at the start of the character after the prefix, so a cut never splits a character.
    // For 贵州茅台 with count 2, the cut is byte 6 of 12 and the total is 4.
    if (characters == count) cut = std::min(cut, i);
    ++characters;
  }
  return {text.substr(0, cut), characters};
}

// The tradable hits of one search; none when the search failed.
std::optional<std::vector<protocol::Instrument>> tradable_hits(AgentRuntime& runtime, std::string_view query) {
  auto hits = search_instruments(runtime, query);
  if (!hits) return std::nullopt;
  std::vector<protocol::Instrument> kept;
  for (auto& hit : *hits) {
    if (is_tradable(hit.instrument.symbol)) kept.push_back(std::move(hit.instrument));
  }
  return kept;
}

std::optional<std::string> cached_name(AgentRuntime& runtime, const Symbol& symbol) {
  // The state lock covers just this one lookup and is released on return. A failed read counts as
  // no name, because the name is only a fallback for display.
  auto guard = lock_state(runtime);
  auto instrument = store::load_instrument(guard->market_db, symbol);
  if (!instrument || !*instrument) return std::nullopt;
  return std::move((*instrument)->name);
}

}  // namespace

// Writing the test as !(x > 0) also turns away NaN. A tiny cost can still round to 0, as 0.004 at
// scale 100 does, so callers must check for a result below 1.
std::optional<int64_t> scaled_cost_price(double cost_yuan, uint64_t price_scale) {
  if (!(cost_yuan > 0) || !std::isfinite(cost_yuan)) return std::nullopt;
  const double rounded = std::round(cost_yuan * static_cast<double>(price_scale));
  // 2^63: the first double beyond the i64 range.
  if (rounded >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(rounded);
}

// Tries the full name first, then its first two characters; a failed first search still leads to
// the second. The name must come in trimmed, since it is compared with trimmed hit names.
std::optional<Symbol> resolve_holding_by_name(AgentRuntime& runtime, std::string_view name) {
  if (auto kept = tradable_hits(runtime, name)) {
    for (const auto& hit : *kept) {
      if (base::trim(hit.name) == name) return hit.symbol;
    }
    if (kept->size() == 1) return kept->front().symbol;
  }
  const auto [prefix, characters] = leading_characters(name, 2);
  // With two characters or fewer the prefix is the whole name, and a second search would only
  // repeat the first.
  if (characters < 3) return std::nullopt;
  auto kept = tradable_hits(runtime, prefix);
  if (!kept) return std::nullopt;
  const protocol::Instrument* found = nullptr;
  for (const auto& hit : *kept) {
    if (!base::trim(hit.name).starts_with(prefix)) continue;
    // A second hit with the same prefix makes the match ambiguous, and no symbol is better than a
    // guessed one.
    if (found) return std::nullopt;
    found = &hit;
  }
  if (!found) return std::nullopt;
  return found->symbol;
}

ParsedHoldingView normalize_parsed_holding(AgentRuntime& runtime, const protocol::ParsedHoldingItem& item) {
  ParsedHoldingView row{.name = {}, .shares = item.shares, .cost_yuan = item.cost_yuan};
  const std::string_view own_name = base::trim(item.name);
  std::optional<std::string> stored_name;
  // A code that does not parse leaves the symbol empty, so the name search below still gets its
  // chance.
  if (item.code) row.symbol = parse_holding_symbol(*item.code);
  if (row.symbol) {
    stored_name = cached_name(runtime, *row.symbol);
  } else if (!own_name.empty()) {
    row.symbol = resolve_holding_by_name(runtime, own_name);
  }

  if (!own_name.empty()) {
    row.name = own_name;
  } else if (stored_name && !base::trim(*stored_name).empty()) {
    row.name = std::move(*stored_name);
  } else if (row.symbol) {
    row.name = protocol::symbol_to_string(*row.symbol);
  }

  // ETF prices carry three decimals and others two: 1.234 becomes 1234 for an ETF, 10.5 becomes
  // 1050 for a stock.
  if (row.symbol) row.cost_price_scaled = scaled_cost_price(item.cost_yuan, protocol::symbol_is_etf(*row.symbol) ? 1000 : 100);

  // A row carries one error, the first that applies: symbol, then shares, then cost. The cost is
  // scaled only once a symbol is known, so the symbol has to be checked first.
  if (!row.symbol) {
    row.error = "请补6位代码";
  } else if (item.shares <= 0) {
    row.error = "股数需为正整数";
  } else if (!row.cost_price_scaled || *row.cost_price_scaled < 1) {
    row.error = "成本价需大于 0";
  }
  return row;
}

AgentResult<ParseHoldingsResult> ai_parse_holdings(AgentRuntime& runtime, std::optional<std::string_view> text,
                                                   std::optional<std::string_view> image_data_url) {
  auto device_id = require_device_id(runtime.gateway);
  if (!device_id) return std::unexpected(std::move(device_id.error()));
  // Absent and blank input are treated alike. Both views point into the caller's buffers, which
  // must live until the gateway call is done.
  const std::string_view trimmed_text = text ? base::trim(*text) : std::string_view();
  const std::string_view trimmed_image = image_data_url ? base::trim(*image_data_url) : std::string_view();
  if (trimmed_text.empty() && trimmed_image.empty()) return rejected("invalid_input", "请提供持仓截图或持仓文本");

  auto reply = post_gateway_json<ParseHoldingsResponse>(runtime, kParseHoldingsPath, *device_id,
                                                        [&](base::JsonWriter& w) {
                                                          if (!trimmed_text.empty()) w.field("text", trimmed_text);
                                                          if (!trimmed_image.empty()) {
                                                            w.field("image_data_url", trimmed_image);
                                                          }
                                                        });
  if (!reply) return std::unexpected(std::move(reply.error()));
  ParseHoldingsResult result;
  result.rows.reserve(reply->items.size());
  // Rows keep the order and number of the reply's items. A name search that fails shows up as that
  // row's error and does not stop the others.
  for (const auto& item : reply->items) result.rows.push_back(normalize_parsed_holding(runtime, item));
  return result;
}

}  // namespace strovant::agent
