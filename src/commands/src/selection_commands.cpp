/*
 * Builds the commands that scan and sync the selection index, and the two assistant calls that
 * draft a thesis or parse holdings. The index commands ask for the pool mode and the assistant
 * calls for the async mode; each body adapts its arguments to one agent function and returns the
 * result.
 */
#include "agent/assistant/holdings_parse.hpp"
#include "agent/assistant/thesis_draft.hpp"
#include "agent/runtime.hpp"
#include "agent/selection/scan.hpp"
#include "agent/selection/sync.hpp"
#include "commands/agent_commands.hpp"

namespace strovant::commands {

using protocol::Symbol;

// ---- the selection index ----

Command scan_selection_command() {
  return agent_command(
      "scan_selection", Mode::pool,
      [](agent::AgentRuntime& rt, SelectionQueryArg query) {
        // The query is the body's own copy, so its level rules can be moved out rather than
        // copied. Designated initialisers must keep the declaration order of the structs.
        return agent::scan_selection(
            rt, agent::SelectionQuery{.scope = query.scope,
                                      .rules = chan::ScanRules{.level_rules = std::move(query.level_rules),
                                                               .stage = query.stage,
                                                               .max_defense_pct = query.max_defense_pct}});
      },
      req<SelectionQueryArg>("query"));
}

Command selection_index_status_command() {
  return agent_command("selection_index_status", Mode::pool,
                       [](agent::AgentRuntime& rt) { return agent::selection_index_status(rt); });
}

Command sync_selection_index_command() {
  // A sync the user asks for rebuilds the universe too.
  return agent_command("sync_selection_index", Mode::pool, [](agent::AgentRuntime& rt) {
    // Needs the runtime to be owned by a shared_ptr already; otherwise shared_from_this throws
    // std::bad_weak_ptr.
    return agent::sync_selection_index(rt.shared_from_this(), false);
  });
}

// ---- the one-shot gateway calls ----

Command ai_draft_position_thesis_command() {
  return agent_command(
      "ai_draft_position_thesis", Mode::async,
      [](agent::AgentRuntime& rt, Symbol symbol, std::optional<protocol::Period> entry_period,
         std::optional<protocol::Purpose> purpose) {
        return agent::ai_draft_position_thesis(rt, symbol, entry_period, purpose);
      },
      req<Symbol>("symbol"), opt<protocol::Period>("entryPeriod"), opt<protocol::Purpose>("purpose"));
}

Command ai_parse_holdings_command() {
  // Both inputs are optional, so a call with neither still decodes and reaches ai_parse_holdings
  // with two empty values.
  return agent_command(
      "ai_parse_holdings", Mode::async,
      [](agent::AgentRuntime& rt, std::optional<std::string> text, std::optional<std::string> image_data_url) {
        return agent::ai_parse_holdings(rt, text, image_data_url);
      },
      opt<std::string>("text"), opt<std::string>("imageDataUrl"));
}

}  // namespace strovant::commands
