/*
 * Assembles the views that the interface reads: the shell, one stock's stream for a day, the
 * account page and a few small lookups. Each snapshot function works under the state lock,
 * combines rows from the app and market databases with live quotes, and gives up at the first
 * failed read instead of returning a partial view. The stock stream differs in that it copies its
 * data out under the lock and builds the structure card and entries after releasing it. Small
 * converters turn store rows into protocol rows and are shared between the stream and the account
 * page.
 */
#include "agent/views/snapshots.hpp"

#include <array>

#include "agent/clock.hpp"
#include "agent/market_state.hpp"
#include "agent/sync/loading.hpp"
#include "agent/sync/snapshot_rows.hpp"
#include "agent/views/tray.hpp"
#include "chan/structure_cards.hpp"
#include "market/cache.hpp"
#include "store/ai_reviews.hpp"
#include "store/chat.hpp"
#include "store/entry_watch.hpp"
#include "store/monitor_plans.hpp"
#include "store/monitor_reviews.hpp"
#include "store/monitored_symbols.hpp"
#include "store/position_thesis.hpp"
#include "store/settings.hpp"
#include "store/stock_rows.hpp"
#include "store/stream_events.hpp"
#include "store/watchlist.hpp"

namespace strovant::agent {
namespace {

using protocol::Period;
using protocol::Symbol;


// The benchmark is loaded for these two periods only, while the stock itself gets all of
// `protocol::kPeriods`.
constexpr std::array<Period, 2> kBenchmarkPeriods = {Period::day, Period::min30};
// Used in both directions by `day_preview`: it cuts a stored summary at its first separator and
// joins the finished parts with the same text.
constexpr std::string_view kPreviewSeparator = " · ";
constexpr size_t kMonitorReviewLimit = 20;

// Shared by the shell and the account page, so both report the same totals for the same valuation.
protocol::Wallet wallet_of(const store::HoldingsValuation& v) {
  return protocol::Wallet{.holding_count = v.holding_count,
                          .total_market_value_cents = v.total_market_value_cents,
                          .daily_pnl_cents = v.daily_pnl_cents,
                          .floating_pnl_cents = v.floating_pnl_cents,
                          .realized_pnl_cents = v.realized_pnl_cents};
}

// Builds one line from up to three parts: signal, fills, questions. A summary of "A · B" with 1
// buy, 2 sells and 3 questions gives "A · 买入 1 笔 / 卖出 2 笔 · 3 次问答".
std::string day_preview(const store::StreamDaySummary& day) {
  std::vector<std::string> parts;
  if (day.summary) {
    const std::string_view text = *day.summary;
    // Without a separator `find` returns `npos`, and `substr` then takes the whole summary.
    parts.emplace_back(text.substr(0, text.find(kPreviewSeparator)));
  } else if (day.signals > 0) {
    // Signals were counted but no summary is present, so the line reports them as invalidated; 3
    // signals give "3 条信号已失效".
    parts.push_back(fmt::format("{} 条信号已失效", day.signals));
  }
  if (day.buys + day.sells > 0) {
    std::string fills;
    if (day.buys > 0) fills = fmt::format("买入 {} 笔", day.buys);
    // The slash is added only when a buy text is already there, so a day with sells alone starts
    // directly with "卖出".
    if (day.sells > 0) fills += fmt::format("{}卖出 {} 笔", fills.empty() ? "" : " / ", day.sells);
    parts.push_back(std::move(fills));
  }
  if (day.questions > 0) parts.push_back(fmt::format("{} 次问答", day.questions));
  // This check also protects `parts.front()` below, which needs at least one part.
  if (parts.empty()) return "当日暂无异动与记录";
  std::string out = parts.front();
  for (size_t i = 1; i < parts.size(); ++i) {
    out += kPreviewSeparator;
    out += parts[i];
  }
  return out;
}

// Combines an event's own summary with two facts found elsewhere: whether the day holds an
// invalidation for its signal key, and whether it is the one event open to an AI review.
protocol::StreamReview stream_review(const std::string& summary, const std::string& signal_key, int64_t event_id,
                                     const std::map<std::string, protocol::SignalInvalidation>& invalidations,
                                     std::optional<int64_t> reviewable) {
  protocol::StreamReview review{.summary = summary};
  if (auto it = invalidations.find(signal_key); it != invalidations.end()) {
    review.invalidated = true;
    review.invalidation = it->second;
  }
  // An empty `reviewable` compares unequal to any id, so the action is then hidden for all events.
  review.ai_review_action =
      reviewable == event_id ? protocol::AiReviewAction::available : protocol::AiReviewAction::hidden;
  return review;
}

}  // namespace

// ---- the shell snapshot ----

std::unordered_set<Symbol> watchlist_symbol_set(std::span<const Symbol> symbols) {
  // Repeated symbols collapse into one; the result serves membership tests and loses the
  // watchlist's order.
  return std::unordered_set<Symbol>(symbols.begin(), symbols.end());
}

// Reads everything under a single lock, so the wallet, lists, counts and plans describe the same
// state. The order matters in one place: `context` needs its holdings and observed symbols before
// the three lists are built from it.
AgentResult<protocol::ShellSnapshot> shell_snapshot(AgentRuntime& runtime) {
  auto state = lock_state(runtime);
  protocol::ShellSnapshot out;
  out.clock = state->market_clock;
  // One `now`, cut to whole seconds, serves the displayed time, the calendar check and the session
  // phase, so these cannot disagree within a snapshot.
  const base::DateTime now = whole_seconds(runtime_now(runtime, *state));
  out.beijing_now = now;

  auto valuation = holdings_with_live_quotes(*state);
  if (!valuation) return failed(valuation.error());
  WatchRowsContext context{.clock = out.clock};
  // `emplace` keeps the first row if a symbol were to appear twice.
  for (const protocol::HoldingDetailRow& row : valuation->rows) context.holdings.emplace(row.symbol, row);
  out.wallet = wallet_of(*valuation);
  out.valuation_complete = valuation->valuation_complete;

  auto observed = store::observed_symbols(state->app_db);
  if (!observed) return failed(observed.error());
  context.observed = std::move(*observed);
  auto watchlist = store::query_symbols(state->app_db, store::kWatchlistSymbolsQuery);
  if (!watchlist) return failed(watchlist.error());
  // The set lets the search history look up watchlist membership by hash instead of scanning the
  // list for each entry.
  const std::unordered_set<Symbol> watched = watchlist_symbol_set(*watchlist);

  auto searches = store::load_search_history(state->app_db);
  if (!searches) return failed(searches.error());
  auto history = search_history_entries(*state, *searches, watched);
  if (!history) return failed(history.error());
  out.search_history = std::move(*history);

  // The session phase depends on the calendar's answer for today as well as on the time, so the
  // calendar is read first.
  auto trading = trade_calendar_today(*state, now);
  if (!trading) return failed(trading.error());
  out.session_phase = session_phase_at(*trading, now);

  auto settings = store::load_settings(state->app_db);
  if (!settings) return failed(settings.error());
  out.settings = std::move(*settings);
  auto counts = store::stock_tab_counts(state->app_db, state->market_db, out.clock.latest_trade_date);
  if (!counts) return failed(counts.error());
  out.tab_counts = *counts;

  // The three lists differ only in kind and target. The pointers lead straight into `out`, and the
  // shared `context` avoids reloading holdings and observed symbols for each list.
  for (auto [kind, list] : {std::pair{store::StockListKind::all, &out.all},
                            std::pair{store::StockListKind::watchlist, &out.watchlist},
                            std::pair{store::StockListKind::holdings, &out.holdings}}) {
    auto rows = watch_rows_with_prices(context, *state, kind);
    // `watch_rows_with_prices` already reports an `AgentError`, so it is passed on without
    // `failed`, which the store errors go through.
    if (!rows) return std::unexpected(std::move(rows.error()));
    *list = std::move(*rows);
  }

  auto plans = store::load_entry_watch_plans(state->app_db);
  if (!plans) return failed(plans.error());
  out.entry_watch_plans = std::move(*plans);
  return out;
}

// ---- the stock stream snapshot ----

std::vector<protocol::DateSummary> day_summary_lines(std::span<const store::StreamDaySummary> days) {
  std::vector<protocol::DateSummary> out;
  out.reserve(days.size());
  for (const store::StreamDaySummary& day : days) {
    // Buys and sells are merged into one count, so 2 buys and 1 sell give 3; the preview text
    // still tells them apart.
    out.push_back(protocol::DateSummary{.trade_date = day.trade_date,
                                        .fill_count = day.buys + day.sells,
                                        .signal_count = day.signals,
                                        .chat_count = day.questions,
                                        .preview = day_preview(day)});
  }
  return out;
}

// Takes the row by value so that its text and attached plans can be moved into the view; a caller
// that still needs the row must pass a copy. Any role other than user is shown as assistant.
protocol::ChatMessageView stream_snapshot_row(store::ChatMessageRow row) {
  protocol::ChatMessageView view{
      .id = row.id,
      .role = row.role == store::ChatMessageRole::user ? protocol::MessageRole::user : protocol::MessageRole::assistant,
      .content = std::move(row.display_content),
      .thinking_ms = row.thinking_ms,
      .finish = row.finish,
      .position_action = std::move(row.position_action),
      .entry_watch = std::move(row.entry_watch),
      .entry_watch_activated = row.activated,
      .created_at = row.created_at};
  // Only a message whose fill was booked gets a confirmation; otherwise `confirmed_fill` stays
  // unset.
  if (row.booked_fill) {
    view.confirmed_fill = protocol::ConfirmedFill{.fill_id = row.booked_fill->id,
                                                  .side = row.booked_fill->side,
                                                  .shares = row.booked_fill->shares,
                                                  .price_scaled = row.booked_fill->price_scaled};
  }
  return view;
}

// Keyed by fill id so the event loop can find the row that a fill event refers to. The first row
// that cannot be built fails the whole map.
store::StoreResult<std::map<int64_t, protocol::FillRow>> collect_fill_map(std::span<const store::FillWithPnl> fills,
                                                                         AgentState& state) {
  std::map<int64_t, protocol::FillRow> out;
  for (const store::FillWithPnl& fill : fills) {
    auto row = instrument_list_entry(state, fill);
    if (!row) return std::unexpected(std::move(row.error()));
    out.insert_or_assign(fill.fill.id, std::move(*row));
  }
  return out;
}

// The chat counterpart of `collect_fill_map`: stream events carry just a message id, and this map
// supplies the message.
std::map<int64_t, store::ChatMessageRow> stream_record_map(std::vector<store::ChatMessageRow> messages) {
  std::map<int64_t, store::ChatMessageRow> out;
  for (store::ChatMessageRow& message : messages) {
    // The id is copied before the message is handed over, so the key does not depend on a row
    // being moved from.
    const int64_t id = message.id;
    out.insert_or_assign(id, std::move(message));
  }
  return out;
}

// Maps a signal key to the event that ended it, ignoring other kinds of event. If a key was ended
// twice, the later row in the list wins.
std::map<std::string, protocol::SignalInvalidation> stream_lookup_map(std::span<const store::StreamEventRow> events) {
  std::map<std::string, protocol::SignalInvalidation> out;
  for (const store::StreamEventRow& row : events) {
    if (const auto* end = std::get_if<protocol::SignalInvalidation>(&row.event)) out.insert_or_assign(end->signal_key, *end);
  }
  return out;
}

// Shows one day's events, but the card above them describes the present: bars, holding and active
// signals come from the latest trade date even when `trade_date` names an older day.
AgentResult<protocol::StockStreamSnapshot> stock_stream_snapshot(AgentRuntime& runtime, const Symbol& symbol,
                                                                 std::optional<base::Date> trade_date) {
  // Everything read under the lock, then the card built from the copies without it.
  struct Gathered {
    std::optional<protocol::Quote> quote;
    protocol::Instrument instrument;
    base::DateTime clock_time;
    market::LevelBars bars;
    std::optional<protocol::Quote> benchmark_quote;
    market::LevelBars benchmark_bars;
    std::optional<protocol::HoldingDetailRow> holding;
    // At most one of the two plans is loaded: the monitor plan for a held symbol, the entry plan
    // otherwise.
    std::optional<protocol::MonitorPlan> monitor_plan;
    std::optional<protocol::EntryWatchPlan> entry_plan;
    std::vector<store::StreamEventRow> day_events;
    std::vector<store::StreamEventRow> latest_events;  // empty when the day is the latest
    std::vector<protocol::DateSummary> summaries;
    // Set only when the shown day is the latest one.
    std::optional<int64_t> reviewable;
    std::map<int64_t, protocol::FillRow> fills;
    std::map<int64_t, store::ChatMessageRow> messages;
  };
  // Both dates are declared outside the lambda because they are chosen under the lock and needed
  // again after it.
  base::Date latest;
  base::Date day;
  // The lambda's scope is the lock's scope: returning from it, with data or an error, releases the
  // state. Nothing stored in `Gathered` may therefore point into `AgentState`.
  AgentResult<Gathered> gathered = [&]() -> AgentResult<Gathered> {
    auto state = lock_state(runtime);
    Gathered g;
    latest = state->market_clock.latest_trade_date;
    // No requested date means the latest trade date.
    day = trade_date.value_or(latest);
    g.clock_time = state->market_clock.beijing_time;
    auto quote = quote_or_daily_fallback(*state, symbol);
    if (!quote) return failed(quote.error());
    g.quote = std::move(*quote);
    // A quote already carries its instrument, so the market database is asked for it only when no
    // quote was found.
    if (g.quote) {
      g.instrument = g.quote->instrument;
    } else {
      auto instrument = market::instrument_or_default(state->market_db, symbol);
      if (!instrument) return failed(instrument.error());
      g.instrument = std::move(*instrument);
    }
    auto bars = load_bars(*state, symbol, protocol::kPeriods, latest);
    if (!bars) return std::unexpected(std::move(bars.error()));
    g.bars = std::move(*bars);
    const Symbol benchmark = protocol::board_benchmark(symbol);
    // A missing benchmark quote is not an error; it stays empty and the benchmark context receives
    // a null pointer.
    g.benchmark_quote = live_quote(*state, benchmark);
    auto benchmark_bars = load_bars(*state, benchmark, kBenchmarkPeriods, latest);
    if (!benchmark_bars) return std::unexpected(std::move(benchmark_bars.error()));
    g.benchmark_bars = std::move(*benchmark_bars);

    auto valuation = holdings_with_live_quotes(*state);
    if (!valuation) return failed(valuation.error());
    // If the symbol is not among the valued holdings, `g.holding` stays empty, and that choice
    // decides below which plan is read.
    for (const protocol::HoldingDetailRow& row : valuation->rows) {
      if (row.symbol == symbol) g.holding = row;
    }
    if (g.holding) {
      auto plan = store::load_monitor_plan(state->app_db, symbol);
      if (!plan) return failed(plan.error());
      g.monitor_plan = std::move(*plan);
    } else {
      auto plan = store::load_entry_watch_plan(state->app_db, symbol);
      if (!plan) return failed(plan.error());
      g.entry_plan = std::move(*plan);
    }

    auto events = store::load_stream_events(state->app_db, symbol, day);
    if (!events) return failed(events.error());
    g.day_events = std::move(*events);
    // The card needs the latest day's signals. For the latest day `day_events` already has them,
    // so a second query is made only for an older day.
    if (day != latest) {
      auto newest = store::load_stream_events(state->app_db, symbol, latest);
      if (!newest) return failed(newest.error());
      g.latest_events = std::move(*newest);
    }
    auto days = store::stream_day_summaries(state->app_db, symbol, latest);
    if (!days) return failed(days.error());
    g.summaries = day_summary_lines(*days);
    // On an older day `reviewable` is left empty, which hides the review action on all of its
    // events.
    if (day == latest) {
      auto reviewable = store::latest_reviewable_event(state->app_db, symbol, latest);
      if (!reviewable) return failed(reviewable.error());
      g.reviewable = *reviewable;
    }
    auto fills = store::fills_with_realized_pnl(state->app_db, state->market_db, symbol, day);
    if (!fills) return failed(fills.error());
    auto fill_map = collect_fill_map(*fills, *state);
    if (!fill_map) return failed(fill_map.error());
    g.fills = std::move(*fill_map);
    auto messages = store::load_chat_messages(state->app_db, symbol, day);
    if (!messages) return failed(messages.error());
    g.messages = stream_record_map(std::move(*messages));
    return g;
  }();
  // From here on the state lock is no longer held, and only the gathered copies may be used.
  if (!gathered) return std::unexpected(std::move(gathered.error()));
  Gathered& g = *gathered;

  const chan::BenchmarkContext benchmark =
      chan::benchmark_context(symbol, g.benchmark_quote ? &*g.benchmark_quote : nullptr, g.benchmark_bars);
  // Signals come from the latest day's events, whichever list holds them, so browsing an older day
  // does not bring its signals back onto the card. This must run before the loop below moves the
  // events' contents out.
  const std::vector<chan::NestSignal> active =
      active_stream_signals(day == latest ? g.day_events : g.latest_events);
  // Without any quote the card still needs the security and the clock's time.
  const protocol::Quote card_quote =
      g.quote ? *g.quote : protocol::Quote{.instrument = g.instrument, .exchange_at = g.clock_time};

  protocol::StockStreamSnapshot out;
  // Built before the members of `g` are moved into `out`, since it reads the quote, bars, holding
  // and plan.
  out.hud = chan::holding_structure_card(
      chan::HoldingCardContext{.quote = card_quote,
                               .bars = g.bars,
                               .benchmark = benchmark,
                               .holding = g.holding,
                               .plan = g.monitor_plan},
      active);
  out.quote = std::move(g.quote);
  out.entry_watch = std::move(g.entry_plan);
  out.trade_date = day;
  out.latest_trade_date = latest;
  out.date_summaries = std::move(g.summaries);

  // Collected before the loop for two reasons: an invalidation may come after the event it ends,
  // and the loop moves the invalidations out of their rows. The map holds its own copies.
  const std::map<std::string, protocol::SignalInvalidation> invalidations = stream_lookup_map(g.day_events);
  for (store::StreamEventRow& row : g.day_events) {
    protocol::StreamEntry entry{.id = row.id, .occurred_at = row.occurred_at};
    // The branches test the event's variant type in turn; the row's id and time are already in
    // `entry` for whichever one matches.
    if (auto* structure = std::get_if<store::StructureEvent>(&row.event)) {
      // The review is built first because it reads the signal key, which the next statement moves
      // away with the signal.
      protocol::StreamReview review =
          stream_review(structure->summary, structure->signal.signal_key, row.id, invalidations, g.reviewable);
      entry.event = protocol::StructureStreamEvent{structure->period, std::move(structure->signal), std::move(review)};
    } else if (auto* defense = std::get_if<store::DefenseEvent>(&row.event)) {
      // Same order as for a structure event: the alert's key is read before the alert is moved.
      protocol::StreamReview review =
          stream_review(defense->summary, defense->alert.signal_key, row.id, invalidations, g.reviewable);
      entry.event = protocol::DefenseStreamEvent{defense->period, std::move(defense->alert), std::move(review)};
    } else if (auto* end = std::get_if<protocol::SignalInvalidation>(&row.event)) {
      entry.event = protocol::InvalidationStreamEvent{std::move(*end)};
    } else if (const auto* fill = std::get_if<store::FillEventRef>(&row.event)) {
      // `extract` takes the row out of the map so it can be moved without a copy. An event whose
      // fill has no row is dropped, and a second event for the same fill would be dropped as well,
      // because the row is gone.
      auto node = g.fills.extract(fill->fill_id);
      if (!node) continue;
      entry.event = protocol::FillStreamEvent{std::move(node.mapped())};
    } else if (const auto* chat = std::get_if<store::ChatEventRef>(&row.event)) {
      // Messages follow the same rule as fills: each is used once, and a reference without a
      // loaded message leaves no entry.
      auto node = g.messages.extract(chat->message_id);
      if (!node) continue;
      entry.event = protocol::ChatStreamEvent{stream_snapshot_row(std::move(node.mapped()))};
    }
    out.entries.push_back(std::move(entry));
  }
  return out;
}

// ---- the account page ----

store::StoreResult<std::vector<protocol::FillRow>> collect_fill_rows(std::span<const store::FillWithPnl> fills,
                                                                     AgentState& state) {
  std::vector<protocol::FillRow> out;
  out.reserve(fills.size());
  for (const store::FillWithPnl& fill : fills) {
    auto row = instrument_list_entry(state, fill);
    if (!row) return std::unexpected(std::move(row.error()));
    out.push_back(std::move(*row));
  }
  return out;
}

// Converts messages in order with the stream's own row converter, so a message looks the same in
// both places.
std::vector<protocol::ChatMessageView> convert_message_rows(std::vector<store::ChatMessageRow> rows) {
  std::vector<protocol::ChatMessageView> out;
  out.reserve(rows.size());
  for (store::ChatMessageRow& row : rows) out.push_back(stream_snapshot_row(std::move(row)));
  return out;
}

// Combines a month's profit calendar with holdings, the full fill list and chat messages. `month`
// affects the calendar alone; the other parts use current data.
AgentResult<protocol::AccountPageSnapshot> account_page_snapshot(AgentRuntime& runtime,
                                                                 std::optional<YearMonth> month) {
  auto state = lock_state(runtime);
  const base::Date latest = state->market_clock.latest_trade_date;
  // Without a chosen month, the month of the latest trade date is shown: a latest date of 17 May
  // 2024 gives 2024 and 5.
  const YearMonth shown = month.value_or(YearMonth{latest.year(), latest.month()});
  protocol::AccountPageSnapshot out;

  auto calendar = month_pnl_as_of_close(*state, shown.year, shown.month);
  if (!calendar) return failed(calendar.error());
  out.calendar = std::move(calendar->month);
  // Kept next to the figures so the page can tell a complete month from one with gaps.
  out.calendar_complete = calendar->complete;

  auto valuation = holdings_with_live_quotes(*state);
  if (!valuation) return failed(valuation.error());
  out.overview = wallet_of(*valuation);
  out.valuation_complete = valuation->valuation_complete;

  auto theses = store::load_position_theses(state->app_db);
  if (!theses) return failed(theses.error());
  // `holding_rows` receives the theses by symbol. `insert_or_assign` lets the last one win if a
  // symbol occurs twice.
  std::map<Symbol, protocol::PositionThesis> by_symbol;
  for (protocol::PositionThesis& thesis : *theses) {
    // The key is copied because the symbol belongs to the thesis that is moved on the next line.
    const Symbol key = thesis.symbol;
    by_symbol.insert_or_assign(key, std::move(thesis));
  }
  auto holdings = holding_rows(*state, valuation->rows, std::move(by_symbol));
  if (!holdings) return std::unexpected(std::move(holdings.error()));
  out.holdings = std::move(*holdings);

  // Every fill of the ledger: no symbol, and a bound past any stored date (dates are compared as text).
  static const base::Date kNoDateBound = *base::Date::from_ymd(9999, 12, 31);
  auto fills = store::fills_with_realized_pnl(state->app_db, state->market_db, std::nullopt, kNoDateBound);
  if (!fills) return failed(fills.error());
  auto rows = collect_fill_rows(*fills, *state);
  if (!rows) return failed(rows.error());
  out.fills = std::move(*rows);

  // Passes no symbol, so the messages are not tied to one stock as in the stream, and uses the
  // latest trade date whatever month is shown.
  auto messages = store::load_chat_messages(state->app_db, std::nullopt, latest);
  if (!messages) return failed(messages.error());
  out.review_messages = convert_message_rows(std::move(*messages));
  return out;
}

// ---- small reads ----

AgentResult<std::vector<protocol::IndexSnapshot>> index_snapshots(AgentRuntime& runtime) {
  auto state = lock_state(runtime);
  auto snapshots = core_index_snapshots(*state);
  if (!snapshots) return failed(snapshots.error());
  // Moves the list out of the store result into the agent result, which has a different error
  // type, without copying it.
  return std::move(*snapshots);
}

// Uses the same calculation as the account page but returns only the month and leaves out its
// completeness flag.
AgentResult<protocol::PnlMonth> daily_pnl_month(AgentRuntime& runtime, int32_t year, uint32_t month) {
  auto state = lock_state(runtime);
  auto calendar = month_pnl_as_of_close(*state, year, month);
  if (!calendar) return failed(calendar.error());
  return std::move(calendar->month);
}

// Passes the limit of 20 to the store, so a symbol with more reviews does not return its whole
// history.
AgentResult<std::vector<store::MonitorReviewRow>> monitor_reviews(AgentRuntime& runtime, const Symbol& symbol) {
  auto state = lock_state(runtime);
  auto rows = store::load_monitor_reviews(state->app_db, symbol, kMonitorReviewLimit);
  if (!rows) return failed(rows.error());
  return std::move(*rows);
}

}  // namespace strovant::agent
