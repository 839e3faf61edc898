/*
 * Turns a search reply into hits: the hint assignment is decoded from GB18030 and then from JSON
 * string escapes, cut at '^' into records and at '~' into fields. A record that doesn't fit is
 * dropped without failing the reply, while a missing hint or bad encoding fails it. One set of
 * symbols, shared across the records, keeps the first hit of each.
 */
#include "market/search.hpp"

#include "json_text.hpp"
#include "market/quote.hpp"

namespace strovant::market {

std::optional<SearchHit> parse_search_record(std::string_view record, std::unordered_set<protocol::Symbol>& seen) {
  const std::vector<std::string_view> f = collect_fields(record, '~');
  if (f.size() < 5) return std::nullopt;
  protocol::Exchange exchange;
  if (f[0] == "sh") {
    exchange = protocol::Exchange::SH;
  } else if (f[0] == "sz") {
    exchange = protocol::Exchange::SZ;
  } else {
    return std::nullopt;
  }
  auto symbol = protocol::new_symbol(exchange, f[1]);
  if (!symbol) return std::nullopt;
  const auto kind = protocol::instrument_kind_of(*symbol);
  if (kind_from_type_code(f[4]) != kind) return std::nullopt;
  // Comes after the other checks, so a rejected record doesn't claim the symbol and block a later
  // good one.
  if (!seen.insert(*symbol).second) return std::nullopt;
  return SearchHit{
      .instrument = protocol::Instrument{.symbol = *symbol,
                                         .name = std::string(f[2]),
                                         .kind = kind,
                                         .price_scale = protocol::price_scale_of(*symbol)},
      .pinyin = std::string(f[3]),
  };
}

std::expected<std::vector<SearchHit>, MarketError> parse_search_reply(std::string_view body) {
  auto text = decode_vendor_text(body, kFeedSearch);
  if (!text) return std::unexpected(std::move(text.error()));
  std::optional<std::string_view> hint;
  for_each_assignment(*text, [&](std::string_view key, std::string_view value) {
    if (key != "v_hint") return true;
    hint = value;
    return false;
  });
  if (!hint) return std::unexpected(MarketError::payload(kFeedSearch, "missing v_hint"));
  auto decoded = decode_json_string_body(*hint);
  if (!decoded) return std::unexpected(std::move(decoded.error()));

  std::vector<SearchHit> hits;
  std::unordered_set<protocol::Symbol> seen;
  // An empty hint gives one empty record, which has fewer than five fields and so leaves hits
  // empty.
  for (std::string_view record : collect_fields(*decoded, '^')) {
    if (auto hit = parse_search_record(record, seen)) hits.push_back(std::move(*hit));
  }
  return hits;
}

}  // namespace strovant::market
