/*
 * Builds the user message of one chat turn: the title shown in the chat, the wire text sent to the
 * model and, for a security, the fact signature and context that a later turn compares itself
 * with. `build_chat_context` holds the state lock throughout, loads the earlier messages of the
 * thread where the kind of turn continues one, and then hands over to the account or the stock
 * document. The stock document compares its signature with that of the newest earlier user
 * message: a full fact card with the unseen events goes out when they differ, a few quote lines
 * when they match. The built message is returned, not stored.
 */
#include "agent/assistant/chat_context.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "agent/market_state.hpp"
#include "agent/runtime.hpp"
#include "agent/sync/snapshot_rows.hpp"
#include "chan/fact_card.hpp"
#include "chan/signal_kinds.hpp"
#include "chan/structure_cards.hpp"
#include "market/cache.hpp"
#include "protocol/decimal.hpp"
#include "store/account.hpp"
#include "store/entry_watch.hpp"
#include "store/fills.hpp"
#include "store/monitor_plans.hpp"
#include "store/position_thesis.hpp"
#include "store/stream_events.hpp"

namespace strovant::agent {

using protocol::Period;
using protocol::Symbol;

namespace {

// Takes the place of a price or distance without a value, so a holding line keeps all its fields.
constexpr std::string_view kMissing = "—";

std::string price_text(int64_t value, uint64_t scale) { return protocol::format_scaled_price(value, scale); }
std::string money_text(int64_t cents) { return protocol::format_scaled_price(cents, 100); }
std::string percent_text(int64_t bps) { return protocol::format_scaled_price(bps, 100) + "%"; }

std::string optional_price(const std::optional<int64_t>& value, uint64_t scale) {
  return value ? price_text(*value, scale) : std::string(kMissing);
}

// Prices are integers times this scale: 1234 means 1.234 for an ETF and 12.34 for any other
// security. It is worked out from the symbol alone, with no store read that could fail.
uint64_t scale_of(const Symbol& symbol) { return protocol::symbol_is_etf(symbol) ? 1000 : 100; }

std::string_view side_text(store::Side side) { return side == store::Side::sell ? "卖出" : "买入"; }

// The kinds that continue a thread. A monitor review or trend projection loads no earlier
// messages, so `stock_document` finds nothing to compare with and writes the full form.
bool has_prior_messages(const ChatRequestKind& kind) {
  return std::holds_alternative<StockQuestion>(kind) || std::holds_alternative<EventReview>(kind) ||
         std::holds_alternative<AccountReview>(kind);
}

// ---- the account document ----

AgentResult<std::string> account_document(AgentState& state, base::Date trade_date) {
  auto valuation = holdings_with_live_quotes(state);
  if (!valuation) return std::unexpected(AgentError(valuation.error()));
  std::string doc = fmt::format("[账户复盘] {}\n\n# 账户当日快照\n## 账户概览\n", trade_date.to_string());
  doc += fmt::format("持仓{}只 · 持仓总市值{}元 · 当日盈亏{}元 · 持仓浮盈{}元 · 已实现盈亏{}元\n",
                     valuation->holding_count, money_text(valuation->total_market_value_cents),
                     money_text(valuation->daily_pnl_cents), money_text(valuation->floating_pnl_cents),
                     money_text(valuation->realized_pnl_cents));
  // Tells the model that the totals above rest on an incomplete valuation.
  if (!valuation->valuation_complete) doc += "部分持仓缺少行情估值\n";
  doc += "## 持仓与防守\n";
  if (valuation->rows.empty()) doc += "无持仓\n";
  for (const auto& row : valuation->rows) {
    auto instrument = market::instrument_or_default(state.market_db, row.symbol);
    if (!instrument) return std::unexpected(AgentError(instrument.error()));
    const uint64_t scale = instrument->price_scale;
    doc += fmt::format("- {} {} 持仓{}股 可卖股数{} 均价{} 现价{} 止损{} 距防守{}", instrument->name,
                       protocol::symbol_to_string(row.symbol), row.total_shares, row.avail_shares,
                       price_text(row.average_buy_price_scaled, scale), optional_price(row.last_price_scaled, scale),
                       optional_price(row.stop_price_scaled, scale),
                       row.stop_distance_bps ? percent_text(*row.stop_distance_bps) : std::string(kMissing));
    auto quote = quote_or_daily_fallback(state, row.symbol);
    if (!quote) return std::unexpected(AgentError(quote.error()));
    // A holding without a quote keeps its price fields but gets no structure summaries, because
    // the card context needs a quote.
    if (*quote) {
      constexpr std::array periods = {Period::day, Period::min30};
      auto bars = load_bars(state, row.symbol, periods, trade_date);
      if (!bars) return std::unexpected(std::move(bars.error()));
      // No benchmark data is loaded for this card: the context gets a null quote and empty bars,
      // and only the card's period chain is read below.
      const market::LevelBars no_bars;
      const chan::BenchmarkContext benchmark = chan::benchmark_context(row.symbol, nullptr, no_bars);
      const chan::HoldingCardContext context{**quote, *bars, benchmark, row, std::nullopt};
      const chan::HoldingStructureCard card = chan::holding_structure_card(context, {});
      for (const auto& entry : card.period_chain) {
        // Only the day and 30-minute bars were loaded above, so entries for other periods are left
        // out.
        if (entry.period != Period::day && entry.period != Period::min30) continue;
        doc += fmt::format(" · {} {}", base::wire_text(entry.period), entry.summary);
      }
    }
    // Ends the holding's line here, after the quote branch, because the structure summaries are
    // appended to that same line.
    doc += '\n';
  }
  doc += "## 当日成交\n";
  auto fills = store::fills_with_realized_pnl(state.app_db, state.market_db, std::nullopt, trade_date);
  if (!fills) return std::unexpected(AgentError(fills.error()));
  for (const auto& item : *fills) {
    const store::FillRecord& fill = item.fill;
    // Relies on the fills of `trade_date` standing together at the front of the list: the first
    // fill of another date ends the section.
    if (fill.trade_date != trade_date) break;
    doc += fmt::format("- {} {} {} {}股 @{} 成交额{}元\n", fill.created_at.time_hms(),
                       protocol::symbol_to_string(fill.symbol), side_text(fill.side), fill.shares,
                       price_text(fill.price_scaled, scale_of(fill.symbol)), money_text(item.turnover_cents));
  }
  return doc;
}

// ---- the stock document ----

const store::ChatMessageRow* previous_user_message(const std::vector<store::ChatMessageRow>& prior) {
  // Searches from the back, so the last user message in the list wins. One with empty wire text is
  // passed over, since `stream_chat_turn` leaves such messages out of the request. The result
  // points into `prior`, which must stay alive and unchanged while it is used.
  for (auto it = prior.rbegin(); it != prior.rend(); ++it) {
    if (it->role == store::ChatMessageRole::user && !it->wire_content.empty()) return &*it;
  }
  return nullptr;
}

// The text of a listed event, none for one that is skipped.
std::optional<std::string> event_text(const store::StreamEventRow& row, const Symbol& symbol,
                                      std::span<const store::FillRecord> fills) {
  return std::visit(
      [&](const auto& event) -> std::optional<std::string> {
        using E = std::decay_t<decltype(event)>;
        if constexpr (std::is_same_v<E, store::StructureEvent> || std::is_same_v<E, store::DefenseEvent>) {
          return event.summary;
        } else if constexpr (std::is_same_v<E, protocol::SignalInvalidation>) {
          return "已失效 · " + event.reason;
        } else if constexpr (std::is_same_v<E, store::FillEventRef>) {
          // The event carries only the fill's id, so side, shares and price come from the fill
          // itself. If no fill has that id, the event is skipped.
          for (const auto& fill : fills) {
            if (fill.id == event.fill_id) return fill_action_text(symbol, fill);
          }
          return std::nullopt;
        } else {
          return std::nullopt;
        }
      },
      row.event);
}

AgentResult<void> stock_document(AgentState& state, const ChatTurn& turn, const store::ChatMessageRow* previous,
                                 store::NewChatMessage& message) {
  // The scope must name a symbol, and `message.display_content` must already be set, since it can
  // become the first line. The message is written only at the very end, so an error on the way
  // leaves it as it was.
  const Symbol& symbol = *turn.scope.symbol;
  const base::Date date = turn.scope.trade_date;
  const bool latest = date == state.market_clock.latest_trade_date;
  const uint64_t scale = scale_of(symbol);

  // 1. The quote.
  std::optional<protocol::Quote> quote;
  if (latest) {
    auto q = quote_or_daily_fallback(state, symbol);
    if (!q) return std::unexpected(AgentError(q.error()));
    quote = std::move(*q);
    // On the latest trade date a missing quote does not end the turn: a bare one with just the
    // instrument and the market time takes its place. On an earlier date the turn is rejected
    // instead, as there is no daily history to speak from.
    if (!quote) {
      auto instrument = market::instrument_or_default(state.market_db, symbol);
      if (!instrument) return std::unexpected(AgentError(instrument.error()));
      quote = protocol::Quote{.instrument = std::move(*instrument), .exchange_at = state.market_clock.beijing_time};
    }
  } else {
    auto q = market::quote_from_daily_bars(state.market_db, symbol, date);
    if (!q) return std::unexpected(AgentError(q.error()));
    if (!*q) return rejected("history_unavailable", "所选交易日缺少本地历史行情");
    quote = std::move(*q);
  }

  // 2. The holding.
  auto valuation = latest ? holdings_with_live_quotes(state)
                          : store::holding_details(state.app_db, state.market_db, date, {});
  if (!valuation) return std::unexpected(AgentError(valuation.error()));
  std::optional<protocol::HoldingDetailRow> holding;
  for (const auto& row : valuation->rows) {
    if (row.symbol == symbol) holding = row;
  }

  // 3. Plans.
  std::optional<protocol::MonitorPlan> plan;
  std::optional<store::PositionThesis> thesis;
  std::optional<protocol::EntryWatchPlan> entry_watch;
  // Held and not held exclude each other here: a holding brings its monitor plan and thesis, any
  // other security its entry-watch plan. The fact card therefore never gets both sets.
  if (holding) {
    auto p = store::load_monitor_plan(state.app_db, symbol);
    if (!p) return std::unexpected(AgentError(p.error()));
    plan = std::move(*p);
    auto t = store::load_position_thesis(state.app_db, symbol);
    if (!t) return std::unexpected(AgentError(t.error()));
    thesis = std::move(*t);
  } else {
    auto e = store::load_entry_watch_plan(state.app_db, symbol);
    if (!e) return std::unexpected(AgentError(e.error()));
    entry_watch = std::move(*e);
  }

  // 4-5. Bars and the benchmark.
  auto card_bars = load_fact_card_bars(state, symbol, date);
  if (!card_bars) return std::unexpected(std::move(card_bars.error()));
  // These point into `card_bars`, which has to live until the fact card is built.
  const market::LevelBars* bars = &card_bars->bars;
  const market::LevelBars* benchmark_bars = &card_bars->benchmark_bars;
  const chan::BenchmarkContext& benchmark = card_bars->benchmark;

  // 6-7. Events and the fact signature.
  auto events = store::load_stream_events(state.app_db, symbol, date);
  if (!events) return std::unexpected(AgentError(events.error()));
  const auto& m5 = bars->of(Period::min5);
  // The signature joins the time of the newest 5-minute bar with the latest signal record. A new
  // bar or record changes it and brings the full form; a moved quote alone does not.
  const std::optional<base::DateTime> newest_m5 = m5.empty() ? std::nullopt : std::optional(m5.back().dt);
  const std::optional<std::string> record = latest_record_text(*events);
  std::string signature = chan::format_event_cursor(newest_m5, record);

  // 8. What the thread was shown before.
  int64_t cursor = 0;
  std::optional<protocol::HoldingDetailRow> previous_holding;
  if (previous && previous->context) {
    cursor = previous->context->event_cursor;
    previous_holding = previous->context->holding;
  }

  // 9-10. The first line.
  std::string doc;
  const std::optional<int64_t> reviewed_event = std::visit(
      [](const auto& kind) -> std::optional<int64_t> {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, EventReview>) return kind.event_id;
        else if constexpr (std::is_same_v<K, MonitorReview>) return kind.event_id;
        else return std::nullopt;
      },
      turn.kind);
  std::optional<std::string> summary;
  // Only the events of the turn's own trade date are searched, so an id from another day finds no
  // summary.
  if (reviewed_event) {
    for (const auto& row : *events) {
      if (row.id == *reviewed_event) summary = alert_summary_text(row.event, scale);
    }
  }
  // An event review cannot go on without its event. A monitor review can: its title, which carries
  // the trigger summary, becomes the first line instead.
  if (std::holds_alternative<EventReview>(turn.kind) && !summary) {
    return rejected("review_unavailable", "未找到点评事件");
  }
  doc += summary ? *summary : message.display_content;
  doc += "\n\n";

  // 11. Full or short form.
  const bool full = !previous || !previous->fact_signature || *previous->fact_signature != signature;
  if (full) {
    const std::vector<chan::NestSignal> signals = active_stream_signals(*events);
    const chan::FactCardInput input{.quote = *quote,
                                    .bars = *bars,
                                    .benchmark = benchmark,
                                    .holding = holding ? &*holding : nullptr,
                                    .monitor_plan = plan ? &*plan : nullptr,
                                    .thesis = thesis ? &*thesis : nullptr,
                                    .entry_watch = entry_watch ? &*entry_watch : nullptr};
    doc += chan::build_fact_card(input, *benchmark_bars, signals);
    auto fills = store::fills_of_symbol(state.app_db, symbol);
    if (!fills) return std::unexpected(AgentError(fills.error()));
    bool heading = false;
    // Kept apart from `cursor` so the filter goes on comparing with the old value while the
    // maximum grows. With cursor 10 and rows 9, 14 and 12, row 9 is skipped, 14 and 12 are both
    // listed, and the cursor ends at 14; raising `cursor` itself would lose row 12.
    int64_t new_cursor = cursor;
    for (const auto& row : *events) {
      if (row.id <= cursor) continue;
      auto text = event_text(row, symbol, *fills);
      // An event without text does not move the cursor by itself.
      if (!text) continue;
      // The heading waits for the first listed event, so a day with nothing new gets no empty
      // section.
      if (!heading) {
        doc += "## 当日动态\n";
        heading = true;
      }
      doc += fmt::format("- {} {}\n", row.occurred_at.time_hms(), *text);
      new_cursor = std::max(new_cursor, row.id);
    }
    cursor = new_cursor;
  } else {
    // Lists no events and leaves the cursor where it was. A fill recorded meanwhile does not alter
    // the signature, so it waits here and is listed by the next full form.
    doc += chan::fact_card_quote_lines(*quote, previous_holding ? &*previous_holding : nullptr,
                                       holding ? &*holding : nullptr);
  }

  // 12.
  message.wire_content = std::move(doc);
  message.fact_signature = std::move(signature);
  message.context = store::ChatContext{.event_cursor = cursor, .holding = holding};
  return {};
}

}  // namespace

// Serves as the displayed message, as the prompt in the phase events and, when no alert summary is
// found, as the first line of the stock document. A question is passed on word for word.
std::string chat_turn_title(const ChatTurn& turn) {
  return std::visit(
      [](const auto& kind) -> std::string {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, StockQuestion>) return kind.question;
        else if constexpr (std::is_same_v<K, EventReview>) return "Pellion点评";
        else if constexpr (std::is_same_v<K, MonitorReview>) return "[事件点评] " + kind.trigger_summary;
        else if constexpr (std::is_same_v<K, TrendProjection>) return "[走势推演] " + std::string(base::wire_text(kind.period));
        else return "Pellion账户复盘";
      },
      turn.kind);
}

std::optional<std::string> latest_record_text(std::span<const store::StreamEventRow> events) {
  // Walks back to the last structure, defense or invalidation event and passes over the rest, such
  // as fills. The id in front keeps two records with the same signal key apart: event 42 with key
  // k gives "42@k".
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    const auto kind = store::stream_event_kind(it->event);
    if (kind == store::StreamEventKind::structure) {
      return fmt::format("{}@{}", it->id, std::get<store::StructureEvent>(it->event).signal.signal_key);
    }
    if (kind == store::StreamEventKind::defense) {
      return fmt::format("{}@{}", it->id, std::get<store::DefenseEvent>(it->event).alert.signal_key);
    }
    if (kind == store::StreamEventKind::invalidation) {
      return fmt::format("{}@{}", it->id, std::get<protocol::SignalInvalidation>(it->event).signal_key);
    }
  }
  return std::nullopt;
}

std::string fill_action_text(const Symbol& symbol, const store::FillRecord& fill) {
  return fmt::format("{} {}股 @{}", side_text(fill.side), fill.shares, price_text(fill.price_scaled, scale_of(symbol)));
}

std::optional<std::string> alert_summary_text(const store::DailyStreamEventKind& event, uint64_t price_scale) {
  if (const auto* structure = std::get_if<store::StructureEvent>(&event)) {
    return fmt::format("[事件点评] {} {}", base::wire_text(structure->period),
                       chan::signal_kind_name(structure->signal.kind));
  }
  if (const auto* defense = std::get_if<store::DefenseEvent>(&event)) {
    // Indexed by the numeric value of the alert kind, so the labels must follow the order of that
    // enum, and a kind added there needs a label here or the index runs past the array.
    static constexpr std::string_view kLabels[] = {"跌破止损位", "到达目标价", "入场机会到位", "入场计划已破坏"};
    return fmt::format("[事件点评] {} {} {}", base::wire_text(defense->period),
                       kLabels[static_cast<size_t>(defense->alert.kind)],
                       price_text(defense->alert.line_price_scaled, price_scale));
  }
  // Other events have no summary, which makes `stock_document` reject an event review of them.
  return std::nullopt;
}

AgentResult<FactCardBars> load_fact_card_bars(AgentState& state, const Symbol& symbol, base::Date date) {
  // Follows the same rule as the security's own quote: live data with a daily fallback on the
  // latest trade date, stored daily bars for an earlier one.
  const bool latest = date == state.market_clock.latest_trade_date;
  constexpr std::array all_periods = {Period::week, Period::day, Period::min30, Period::min5, Period::min1};
  auto bars = load_bars(state, symbol, all_periods, date);
  if (!bars) return std::unexpected(std::move(bars.error()));
  const Symbol benchmark_symbol = protocol::board_benchmark(symbol);
  constexpr std::array benchmark_periods = {Period::day, Period::min30};
  auto benchmark_bars = load_bars(state, benchmark_symbol, benchmark_periods, date);
  if (!benchmark_bars) return std::unexpected(std::move(benchmark_bars.error()));
  auto benchmark_quote = latest ? quote_or_daily_fallback(state, benchmark_symbol)
                                : market::quote_from_daily_bars(state.market_db, benchmark_symbol, date);
  if (!benchmark_quote) return std::unexpected(AgentError(benchmark_quote.error()));
  // A benchmark without a quote goes in as null and is no error. The context reads the benchmark
  // bars, so it has to be built before they are moved into the result.
  chan::BenchmarkContext benchmark =
      chan::benchmark_context(symbol, *benchmark_quote ? &**benchmark_quote : nullptr, *benchmark_bars);
  return FactCardBars{.bars = std::move(*bars), .benchmark_bars = std::move(*benchmark_bars),
                      .benchmark = std::move(benchmark)};
}

AgentResult<ChatContextParts> build_chat_context(AgentRuntime& runtime, const ChatTurn& turn) {
  // Held until the function returns, so quotes, holdings, plans and events belong to one moment.
  auto guard = lock_state(runtime);
  AgentState& state = *guard;
  ChatContextParts parts;
  if (has_prior_messages(turn.kind)) {
    auto prior = store::load_chat_messages(state.app_db, turn.scope.symbol, turn.scope.trade_date);
    if (!prior) return std::unexpected(AgentError(prior.error()));
    parts.prior_messages = std::move(*prior);
  }
  store::NewChatMessage& message = parts.user_message;
  message.role = store::ChatMessageRole::user;
  // Set before the documents are built, because `stock_document` may use it as its first line.
  message.display_content = chat_turn_title(turn);
  message.created_at = turn.started_at;
  // An account message gets wire text only, without signature or context.
  if (turn.scope.is_account()) {
    auto doc = account_document(state, turn.scope.trade_date);
    if (!doc) return std::unexpected(std::move(doc.error()));
    message.wire_content = std::move(*doc);
  } else {
    // The previous message is a pointer into `parts.prior_messages`, which must not change until
    // this call is done.
    auto st = stock_document(state, turn, previous_user_message(parts.prior_messages), message);
    if (!st) return std::unexpected(std::move(st.error()));
  }
  return parts;
}

}  // namespace strovant::agent
