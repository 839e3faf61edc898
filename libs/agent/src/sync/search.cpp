/*
 * Looks up instruments by text through the Tencent search and stores the hits in the market
 * database before returning them. A failed store write fails the search, even though the hits were
 * already parsed.
 */
#include "agent/sync/search.hpp"

#include "base/text.hpp"
#include "market/tencent.hpp"
#include "store/market_cache.hpp"

namespace strovant::agent {

AgentResult<std::vector<market::SearchHit>> search_instruments(AgentRuntime& runtime, std::string_view text) {
  const std::string_view query = base::trim(text);
  // Blank input ends here, without a request or a database write.
  if (query.empty()) return std::vector<market::SearchHit>{};
  const market::TencentClient& client = runtime.market_client;
  auto body = market::fetch_tencent_body(market::tencent_request(client, market::search_url(client, query)));
  if (!body) return std::unexpected(AgentError(std::move(body.error())));
  auto hits = market::parse_search_reply(*body);
  if (!hits) return std::unexpected(AgentError(std::move(hits.error())));

  std::vector<protocol::Instrument> instruments;
  instruments.reserve(hits->size());
  for (const market::SearchHit& hit : *hits) instruments.push_back(hit.instrument);
  // The state lock is taken only after the reply is parsed, so other users of the state do not
  // wait on the network.
  auto state = lock_state(runtime);
  if (auto done = store::upsert_instruments(state->market_db, instruments); !done) {
    return std::unexpected(AgentError(std::move(done.error())));
  }
  return hits;
}

}  // namespace strovant::agent
