#include "agent/sync/history.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/invariant.hpp"
#include "market/adjustment.hpp"
#include "market/session.hpp"
#include "store/market_cache.hpp"

namespace strovant::agent {
namespace {

using base::Date;
using base::DateTime;
using protocol::Period;
using protocol::RawBar;
using protocol::Symbol;

DateTime at_second(Date date, int64_t second) {
  auto t = DateTime::from_hms(date, second / 3600, second / 60 % 60, second % 60);
  STROVANT_INVARIANT(t.has_value(), "a time of day exists");
  return *t;
}

Date days_before(Date date, int64_t n) {
  auto d = date.add_days(-n);
  STROVANT_INVARIANT(d.has_value(), "a date before the trade date exists");
  return *d;
}

// A stock or fund has a forward-adjusted series; the core indices do not.
bool has_forward_series(const Symbol& symbol) {
  return protocol::symbol_is_etf(symbol) || protocol::board_of_symbol(symbol).has_value();
}

// The weekday strictly between the two dates that the calendar does not list, if any.
bool calendar_lacks_weekday_between(Date from, Date to, std::span<const Date> calendar) {
  for (Date d = from; (d = *d.succ()) < to;) {
    if (d.iso_weekday() <= 5 && !std::binary_search(calendar.begin(), calendar.end(), d)) return true;
  }
  return false;
}


// What one vendor request brought: raw bars and their ex-right rows, and the forward-adjusted days.
struct Fetched {
  std::vector<RawBar> bars;
  std::vector<store::DividendRow> dividends;
  std::vector<RawBar> forward_adjusted;
};

std::expected<Fetched, market::MarketError> fetch_minutes(const market::TencentClient& client, const Symbol& symbol,
                                                          Period period, uint32_t count) {
  auto url = market::minute_kline_url(client, symbol, period, count);
  if (!url) return std::unexpected(std::move(url.error()));
  auto body = market::fetch_tencent_body(market::tencent_request(client, *url));
  if (!body) return std::unexpected(std::move(body.error()));
  auto page = market::parse_kline_reply(*body, symbol, period, *market::minute_kline_key(period));
  if (!page) return std::unexpected(std::move(page.error()));
  // Minute replies' ex-right rows are not kept.
  return Fetched{.bars = std::move(page->bars)};
}

// Threads for requests that may be abandoned: a thread whose request is done waits a little for the next
// one instead of ending, so the selection run's ten thousand daily requests start on a few dozen threads
// instead of one thread each. A request that finds no thread waiting gets a new one at once: a stalled
// request never holds up another. Never destroyed: its threads are detached and may still be waiting when
// the process ends.
class SpareThreads {
 public:
  static SpareThreads& shared() {
    static SpareThreads* const threads = new SpareThreads;
    return *threads;
  }

  // Runs `job` on a waiting thread or a new one; throws std::system_error when no thread can be made.
  void run(std::move_only_function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      if (waiting_ > jobs_.size()) {
        jobs_.push_back(std::move(job));
        arrived_.notify_one();
        return;
      }
    }
    std::thread([this, first = std::move(job)]() mutable {
      first();
      first = nullptr;  // what the job holds goes with it, not with the wait that follows
      serve();
    }).detach();
  }

 private:
  static constexpr std::chrono::seconds kLinger{2};

  void serve() {
    std::unique_lock lock(mutex_);
    while (true) {
      ++waiting_;
      const bool handed = arrived_.wait_for(lock, kLinger, [&] { return !jobs_.empty(); });
      --waiting_;
      if (!handed) return;
      std::move_only_function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::size_t waiting_ = 0;  // threads in `serve`'s wait, some of them about to take a queued job
  std::deque<std::move_only_function<void()>> jobs_;
};

// The two daily series of a stock or fund, raw and forward-adjusted, requested side by side over the same
// range. The first failure of either ends the wait with that failure; the other request is abandoned: it
// finishes on its own thread and its result is dropped. The forward-adjusted one's ex-right rows are unused.
struct DailyPair {
  market::KlinePage raw;
  market::KlinePage forward;
};

std::expected<DailyPair, market::MarketError> fetch_daily_pair(const market::TencentClient& client,
                                                               const Symbol& symbol, Period period, Date start) {
  struct Race {
    std::mutex mutex;
    std::condition_variable settled;
    std::optional<market::KlinePage> raw;
    std::optional<market::KlinePage> forward;
    std::optional<market::MarketError> failure;  // the first one
  };
  auto race = std::make_shared<Race>();
  // Each request owns copies of what it uses: an abandoned one may outlive this call.
  auto request = [race, client, symbol, period, start](bool forward) {
    auto page = forward ? fetch_kline_pages(client, symbol, period, "qfqday", true, start, market::daily_origin())
                        : fetch_kline_pages(client, symbol, period, "day", false, start, start);
    std::lock_guard lock(race->mutex);
    if (page) {
      (forward ? race->forward : race->raw) = std::move(*page);
    } else if (!race->failure) {
      race->failure = std::move(page.error());
    }
    race->settled.notify_all();
  };
  for (bool forward : {true, false}) {
    try {
      SpareThreads::shared().run([request, forward] { request(forward); });
    } catch (const std::system_error&) {
      request(forward);  // no thread to spare: this one runs here
    }
  }
  std::unique_lock lock(race->mutex);
  race->settled.wait(lock, [&] { return race->failure || (race->raw && race->forward); });
  if (race->failure) return std::unexpected(*race->failure);
  return DailyPair{.raw = std::move(*race->raw), .forward = std::move(*race->forward)};
}

std::expected<Fetched, market::MarketError> fetch_days(const market::TencentClient& client, const Symbol& symbol,
                                                       Period period, Date start) {
  if (period == Period::week) {
    auto page = fetch_kline_pages(client, symbol, period, "week", false, start, start);
    if (!page) return std::unexpected(std::move(page.error()));
    return Fetched{.bars = std::move(page->bars), .dividends = std::move(page->dividends)};
  }
  if (!has_forward_series(symbol)) {
    auto page = fetch_kline_pages(client, symbol, period, "day", false, start, start);
    if (!page) return std::unexpected(std::move(page.error()));
    return Fetched{.bars = std::move(page->bars), .dividends = std::move(page->dividends)};
  }
  auto both = fetch_daily_pair(client, symbol, period, start);
  if (!both) return std::unexpected(std::move(both.error()));
  return Fetched{.bars = std::move(both->raw.bars),
                 .dividends = std::move(both->raw.dividends),
                 .forward_adjusted = std::move(both->forward.bars)};
}

// The writes of a daily or weekly sync, under the caller's one hold of the state mutex.
AgentResult<void> write_day_steps(AgentState& state, const Symbol& symbol, Period period,
                                  const protocol::MarketClock& clock, const HistoryBounds& bounds,
                                  Fetched fetched, const std::vector<store::AdjFactor>& planned_factors) {
  const Date trade_date = clock.latest_trade_date;
  std::optional<RawBar> forming;
  if (period == Period::day) {
    auto it = std::ranges::find_if(fetched.bars, [&](const RawBar& b) {
      return b.dt.date() == trade_date && b.dt > bounds.cutoff;
    });
    if (it != fetched.bars.end()) forming = *it;
  }
  std::erase_if(fetched.bars, [&](const RawBar& b) { return b.dt > bounds.cutoff; });
  if (auto done = store::insert_daily_bars(state.market_db, fetched.bars); !done) return failed(done.error());
  state.structure_text_cache.erase(symbol);
  if (period == Period::week) return {};

  std::erase_if(fetched.dividends, [&](const store::DividendRow& d) { return d.ex_date > trade_date; });
  std::erase_if(fetched.forward_adjusted, [&](const RawBar& b) { return b.dt.date() > trade_date; });
  if (auto done = store::upsert_dividends(state.market_db, fetched.dividends); !done) return failed(done.error());

  auto cached = store::load_daily_bars(state.market_db, symbol, Period::day, std::nullopt, trade_date);
  if (!cached) return failed(cached.error());
  std::vector<RawBar> factor_input = *cached;
  if (forming && (factor_input.empty() || forming->dt.date() > factor_input.back().dt.date())) {
    factor_input.push_back(*forming);
  }
  auto dividends = store::load_dividends(state.market_db, symbol, std::nullopt);
  if (!dividends) return failed(dividends.error());
  auto factors = market::build_adjustment_factors(factor_input, *dividends, fetched.forward_adjusted, trade_date,
                                                  planned_factors);
  if (!factors) return failed(factors.error());
  // The new build replaces the old one whole: a date it no longer has keeps no stale factor.
  if (auto done = store::replace_adj_factors(state.market_db, symbol, *factors); !done) return failed(done.error());

  if (protocol::symbol_to_string(symbol) == "000001.SH") {
    const std::vector<Date> days = market::trade_dates_from_index_bars(*cached, clock);
    if (auto done = store::insert_trade_dates(state.market_db, days); !done) return failed(done.error());
    state.structure_text_cache.clear();
  }
  return {};
}

// The same writes in one transaction, so that a stock's daily sync costs one commit to disk. Each write is
// still whole or not at all, and the writes made before one fails are kept, as when each committed alone.
AgentResult<void> write_days(AgentState& state, const Symbol& symbol, Period period,
                             const protocol::MarketClock& clock, const HistoryBounds& bounds, Fetched fetched,
                             const std::vector<store::AdjFactor>& planned_factors) {
  auto tx = store::Transaction::begin(state.market_db, store::TransactionKind::Immediate);
  if (!tx) return failed(store::StoreError(std::move(tx.error())));
  auto written = write_day_steps(state, symbol, period, clock, bounds, std::move(fetched), planned_factors);
  if (auto committed = tx->commit(); !committed && written) {
    return failed(store::StoreError(std::move(committed.error())));
  }
  return written;
}

// The writes of a minute sync, under the caller's one hold of the state mutex.
AgentResult<void> write_minutes(AgentState& state, const Symbol& symbol, Period period,
                                const protocol::MarketClock& clock, const HistoryBounds& bounds, Fetched fetched) {
  const Date trade_date = clock.latest_trade_date;
  auto is_auction_bar = [](const RawBar& b) { return b.dt.hour() == 9 && b.dt.minute() == 30; };
  std::optional<RawBar> forming;
  if (!fetched.bars.empty()) {
    const RawBar& last = fetched.bars.back();
    if (last.dt.date() == trade_date && last.dt > bounds.cutoff && !(period == Period::min1 && is_auction_bar(last))) {
      forming = last;
    }
  }
  // The 1m 09:30 bar (the opening auction) is stored once it has happened, though it lies after the cut-off.
  std::erase_if(fetched.bars, [&](const RawBar& b) {
    if (b.dt <= bounds.cutoff) return false;
    const bool auction = period == Period::min1 && is_auction_bar(b) && b.dt.date() <= trade_date &&
                         b.dt <= clock.beijing_time;
    return !auction;
  });
  if (auto done = store::insert_minute_bars(state.market_db, fetched.bars); !done) return failed(done.error());
  state.structure_text_cache.erase(symbol);
  // A slow request never seeds a new day's accumulator with the previous day's bar.
  if (forming && state.market_clock.latest_trade_date == trade_date) {
    state.minute_accumulators[{symbol, period}] = *forming;
  }
  return {};
}

}  // namespace

DateTime history_cutoff(const protocol::MarketClock& clock, Period period) {
  if (auto label = market::latest_final_label(clock, period)) return *label;
  const Date trade_date = clock.latest_trade_date;
  const Date cutoff_day = period == Period::week
                              ? days_before(trade_date, static_cast<int64_t>(trade_date.iso_weekday()))
                              : days_before(trade_date, 1);
  return at_second(cutoff_day, market::kLastSecondOfDay);
}

store::StoreResult<HistoryBounds> history_bounds(store::Connection& market, const protocol::MarketClock& clock,
                                                 Period period) {
  if (auto label = market::latest_final_label(clock, period)) return HistoryBounds{*label, *label};
  HistoryBounds bounds{history_cutoff(clock, period), std::nullopt};
  auto day = store::previous_trading_day(market, *bounds.cutoff.date().succ());
  if (!day) return std::unexpected(std::move(day.error()));
  if (*day) bounds.target = at_second(**day, market::kCloseSecond);
  return bounds;
}

store::StoreResult<uint32_t> minute_request_count(store::Connection& market, Period period,
                                                  std::optional<DateTime> newest, std::optional<DateTime> target) {
  if (!newest || !target) return market::kMinuteBarLimit;
  if (newest->date() != target->date()) {
    auto days = store::trading_days_between(market, newest->date(), target->date());
    if (!days) return std::unexpected(std::move(days.error()));
    if (market::minute_gap_between(period, *newest, *target, *days) ||
        calendar_lacks_weekday_between(newest->date(), target->date(), *days)) {
      return market::kMinuteBarLimit;
    }
  }
  return market::count_minute_bars_between(period, *newest, *target);
}

std::expected<market::KlinePage, market::MarketError> fetch_kline_pages(const market::TencentClient& client,
                                                                        const Symbol& symbol, Period period,
                                                                        std::string_view key, bool forward_adjusted,
                                                                        Date start, Date keep_from) {
  STROVANT_INVARIANT(period == Period::day || period == Period::week,
                     "internal error: entered unreachable code: checked by caller");
  std::vector<market::KlinePage> pages;
  std::optional<Date> end;
  while (true) {
    auto url = market::daily_kline_url(client, symbol, period, start, end, forward_adjusted);
    if (!url) return std::unexpected(std::move(url.error()));
    auto body = market::fetch_tencent_body(market::tencent_request(client, *url));
    if (!body) return std::unexpected(std::move(body.error()));
    auto page = market::parse_kline_reply(*body, symbol, period, key);
    if (!page) return std::unexpected(std::move(page.error()));
    if (end && !page->bars.empty() && page->bars.back().dt.date() > *end) {
      return std::unexpected(market::MarketError::payload(market::kFeedDailyKline, "page exceeds requested end date"));
    }
    pages.push_back(std::move(*page));
    const auto& bars = pages.back().bars;
    if (bars.size() < market::kDailyPageSize || bars.front().dt.date() <= start) break;
    const Date first = bars.front().dt.date();
    const Date next = period == Period::day ? days_before(first, 1)
                                            : days_before(first, static_cast<int64_t>(first.iso_weekday()));
    if (next < start) break;
    end = next;
  }
  market::KlinePage joined;
  for (auto page = pages.rbegin(); page != pages.rend(); ++page) {
    for (RawBar& bar : page->bars) {
      if (bar.dt.date() >= keep_from) joined.bars.push_back(std::move(bar));
    }
    for (store::DividendRow& row : page->dividends) {
      if (row.ex_date >= keep_from) joined.dividends.push_back(std::move(row));
    }
  }
  return joined;
}

AgentResult<void> sync_symbol_history(AgentRuntime& runtime, const Symbol& symbol, Period period) {
  const HistorySyncKey key{symbol, period};
  std::shared_ptr<HistorySyncLocks::Entry> entry;
  {
    auto state = lock_state(runtime);
    entry = state->history_sync_locks.get(key);
  }
  auto mark = entry->lock();

  protocol::MarketClock clock;
  HistoryBounds bounds;
  std::optional<DateTime> newest;
  std::vector<store::AdjFactor> planned_factors;
  Date start = market::daily_origin();
  uint32_t count = market::kMinuteBarLimit;
  {
    auto state = lock_state(runtime);
    if (!state->clock_anchor) return {};
    clock = state->market_clock;
    auto found = history_bounds(state->market_db, clock, period);
    if (!found) return failed(found.error());
    bounds = *found;
    if (mark->synced_through && (!bounds.target || *mark->synced_through >= *bounds.target)) return {};

    auto cached = store::latest_cached_bar_time(state->market_db, symbol, period, bounds.cutoff);
    if (!cached) return failed(cached.error());
    newest = *cached;
    // The daily path reads the stored factors once, for this test and for the plan below.
    if (period == Period::day) {
      auto factors = store::load_adj_factors(state->market_db, symbol);
      if (!factors) return failed(factors.error());
      planned_factors = std::move(*factors);
    }
    const bool factors_exist = market::is_daily_bar_final(clock) && !planned_factors.empty();
    if (newest && bounds.target && (period != Period::day || factors_exist) && *newest >= *bounds.target) {
      mark->synced_through = newest;
      return {};
    }

    if (protocol::is_minute_period(period)) {
      auto planned = minute_request_count(state->market_db, period, newest, bounds.target);
      if (!planned) return failed(planned.error());
      count = *planned;
    } else if (period == Period::day) {
      if (!planned_factors.empty() && newest && newest->date() > market::daily_origin()) start = newest->date();
    }
  }

  auto fetched = protocol::is_minute_period(period) ? fetch_minutes(runtime.market_client, symbol, period, count)
                                                    : fetch_days(runtime.market_client, symbol, period, start);
  if (!fetched) return failed(fetched.error());

  {
    auto state = lock_state(runtime);
    // A cache clear during the request leaves the map without this lock: what was fetched belongs to the
    // cache that was cleared.
    if (state->history_sync_locks.find(key) != entry) return {};
    auto written = protocol::is_minute_period(period)
                       ? write_minutes(*state, symbol, period, clock, bounds, std::move(*fetched))
                       : write_days(*state, symbol, period, clock, bounds, std::move(*fetched), planned_factors);
    if (!written) return written;
  }
  {
    auto state = lock_state(runtime);
    auto latest = store::latest_cached_bar_time(state->market_db, symbol, period, bounds.cutoff);
    if (!latest) return failed(latest.error());
    if (*latest && (!bounds.target || **latest >= *bounds.target)) mark->synced_through = *latest;
  }
  return {};
}

AgentResult<void> sync_history_batch(AgentRuntime& runtime, const Symbol& symbol, std::span<const Period> periods) {
  // One period has nothing to run beside it: it runs on the caller's thread (the selection sync makes
  // thousands of these calls).
  if (periods.size() == 1) return sync_symbol_history(runtime, symbol, periods[0]);
  std::vector<std::future<AgentResult<void>>> runs;
  runs.reserve(periods.size());
  for (Period p : periods) {
    runs.push_back(std::async(std::launch::async, [&runtime, &symbol, p] { return sync_symbol_history(runtime, symbol, p); }));
  }
  std::optional<AgentError> first;
  for (auto& run : runs) {
    auto result = run.get();
    if (!result && !first) first = std::move(result.error());
  }
  if (first) return std::unexpected(std::move(*first));
  return {};
}

AgentResult<void> sync_core_index_history(AgentRuntime& runtime) {
  auto composite = protocol::parse_symbol("000001.SH");
  STROVANT_INVARIANT(composite.has_value(), "core index");
  return sync_symbol_history(runtime, *composite, Period::day);
}

}  // namespace strovant::agent
