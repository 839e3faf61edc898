// The security search: the vendor's candidates for a code, name or pinyin, kept to what the system can
// represent, with their metadata recorded in the market cache.
//
// Thread contract: call without the state mutex; the request runs outside every lock and the mutex is
// taken only to record the instruments.
#pragma once

#include <string_view>
#include <vector>

#include "agent/error.hpp"
#include "agent/runtime.hpp"
#include "market/search.hpp"

namespace strovant::agent {

// The hits in reply order; a text that is empty once trimmed asks nothing and finds nothing. A failure
// to record the instruments fails the search.
AgentResult<std::vector<market::SearchHit>> search_instruments(AgentRuntime& runtime, std::string_view text);

}  // namespace strovant::agent
