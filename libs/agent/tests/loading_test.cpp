/*
 * Tests what loading a chart or a stock view does to the cache, the vendor and the monitor. The
 * fixture supplies a fake vendor, a settable clock and a runtime whose state is reached through
 * lock_state. A typical test gives the vendor bars, anchors the clock at a market time, loads, and
 * then checks the request counts, the cached rows and the events or alerts left behind. Faults set
 * on single endpoints show when cached data may stand in for a failed sync. The remaining tests
 * cover the parts of a view: index snapshots, search, pasted codes, active signals, structure
 * texts and holding rows.
 */
#include "agent/sync/loading.hpp"

#include <gtest/gtest.h>

#include "agent/market_state.hpp"
#include "agent/monitor/tick.hpp"
#include "agent/monitor/tick_memo.hpp"
#include "agent/sync/history.hpp"
#include "agent/sync/search.hpp"
#include "agent/sync/snapshot_rows.hpp"
#include "store/stream_event.hpp"
#include "store/watchlist.hpp"
#include "sync_fixture.hpp"
#include "testing/signal_series.hpp"

namespace strovant::agent {
namespace {

using namespace testing;
using protocol::Period;
using strovant::testing::daily_series;
using strovant::testing::minute_series;

const protocol::Symbol kStock = sym("600000.SH");

// The vendor's reply status, carried as the market error of the HTTP transfer.
bool is_vendor_transfer_failure(const AgentError& error) {
  // get_if yields null when the error holds another type. The kind is checked as well, since a
  // reply that arrives but cannot be parsed is a MarketError of kind Json.
  const auto* market = error.get_if<market::MarketError>();
  return market && market->kind() == market::MarketError::Kind::Http;
}

// Faults the quote and both K-line endpoints, the ones a chart or stock view loads from. Search
// keeps answering.
void vendor_down(FakeVendor& vendor) {
  for (auto e : {VendorEndpoint::quote, VendorEndpoint::minute_kline, VendorEndpoint::daily_kline}) {
    vendor.set_fault(e, VendorFault{.status = 503});
  }
}

TEST_F(SyncTest, AChartWithCachedBarsIsServedFromTheCacheWhileTheVendorIsDown) {
  vendor.set_bars(kStock, Period::day, daily_series(kStock, day("2024-03-01"), day("2024-05-06"), 1000));
  anchor_at("2024-05-06 15:10:00");
  // Fills the cache with daily bars while the vendor still answers; the 5-minute series is left
  // empty for the contrast below.
  ASSERT_TRUE(sync_symbol_history(*rt, kStock, Period::day));
  vendor_down(vendor);
  clock->set_wall(dt("2024-05-07 10:00:00"));
  lock_state(*rt)->clock_anchor.reset();  // as after a clock jump: the syncs cannot even start

  auto daily = ensure_chart_market_data(*rt, kStock, Period::day);
  EXPECT_TRUE(daily) << agent_error_display(daily.error());
  // No 5-minute bar is cached: the failure is answered.
  auto minutes = ensure_chart_market_data(*rt, kStock, Period::min5);
  ASSERT_FALSE(minutes);
  EXPECT_TRUE(is_vendor_transfer_failure(minutes.error())) << agent_error_display(minutes.error());
  // The chart focus is set even though the last load failed.
  EXPECT_EQ(lock_state(*rt)->active_chart, kStock);

  // Anchored after the next day's close with only the K-line host down: the daily sync fails, the cache
  // still serves the chart.
  vendor.clear_faults();
  // The cache ends at 2024-05-06, so after the close on 05-07 a daily bar is due and the sync has
  // a reason to ask. Without that, the success below would not show that a failed sync was
  // tolerated.
  anchor_at("2024-05-07 15:10:00");
  vendor.set_fault(VendorEndpoint::daily_kline, VendorFault{.status = 503});
  vendor.clear_requests();
  auto next_day = ensure_chart_market_data(*rt, kStock, Period::day);
  EXPECT_TRUE(next_day) << agent_error_display(next_day.error());
  EXPECT_GT(vendor.request_count(VendorEndpoint::daily_kline), 0u) << "the sync did try";
}

TEST_F(SyncTest, AFiveMinuteChartWithoutCachedBarsFailsWithTheHistoryFailure) {
  vendor.set_bars(kStock, Period::day, daily_series(kStock, day("2024-03-01"), day("2024-05-06"), 1000));
  anchor_at("2024-05-06 10:30:00");
  // The reply arrives and only its body is unreadable, which separates this failure from the HTTP
  // status used by vendor_down.
  vendor.set_fault(VendorEndpoint::minute_kline, VendorFault{.body = "garbage"});
  auto chart = ensure_chart_market_data(*rt, kStock, Period::min5);
  ASSERT_FALSE(chart);
  const auto* market = chart.error().get_if<market::MarketError>();
  ASSERT_NE(market, nullptr) << agent_error_display(chart.error());
  EXPECT_EQ(market->kind(), market::MarketError::Kind::Json);
  // The daily chart of the same security is fine: its syncs succeeded.
  EXPECT_TRUE(ensure_chart_market_data(*rt, kStock, Period::day));
}

// With no bars at all, success would show an empty chart as if the security had no history. The
// error has to reach the caller for each of the periods tried.
TEST_F(SyncTest, AnOfflineColdStartWithAnEmptyCacheIsAFailureNotAnEmptyChart) {
  vendor_down(vendor);
  for (Period p : {Period::day, Period::week, Period::min30}) {
    auto chart = ensure_chart_market_data(*rt, kStock, p);
    ASSERT_FALSE(chart) << protocol::period_text(p);
    EXPECT_TRUE(is_vendor_transfer_failure(chart.error())) << agent_error_display(chart.error());
  }
  // The quote poll fails first, and without a clock anchor the history sync has no trade date to
  // work from, so the daily endpoint is not reached.
  EXPECT_EQ(vendor.request_count(VendorEndpoint::daily_kline), 0u) << "unanchored syncs ask nothing";
  // With the security's daily bars cached the same cold start serves the daily chart.
  store_bars(daily_series(kStock, day("2024-03-01"), day("2024-05-03"), 1000));
  EXPECT_TRUE(ensure_chart_market_data(*rt, kStock, Period::day));
}

TEST_F(SyncTest, ReopeningTheChartOfTheSameSecurityWithALiveQuoteDoesNotPoll) {
  vendor.set_bars(kStock, Period::day, daily_series(kStock, day("2024-03-01"), day("2024-05-06"), 1000));
  anchor_at("2024-05-06 10:30:00");
  ASSERT_TRUE(ensure_chart_market_data(*rt, kStock, Period::day));
  // The baseline is taken after the first load, which may poll itself; the reload must leave it
  // unchanged.
  const size_t polls = vendor.request_count(VendorEndpoint::quote);
  ASSERT_TRUE(ensure_chart_market_data(*rt, kStock, Period::day));
  EXPECT_EQ(vendor.request_count(VendorEndpoint::quote), polls);
  // Another security polls even though its quote is live (the chart focus changed).
  ASSERT_TRUE(lock_state(*rt)->live_quotes.contains(sym("399001.SZ")));
  ASSERT_TRUE(ensure_chart_market_data(*rt, sym("399001.SZ"), Period::day));
  EXPECT_EQ(vendor.request_count(VendorEndpoint::quote), polls + 1);
}

TEST_F(SyncTest, AStockViewAfterTheCloseWithEverythingCurrentAsksNothing) {
  // The Shanghai index gets the same series as the stock, because a stock view needs its bars to
  // be current as well.
  for (auto s : {kStock, sym("000001.SH")}) {
    vendor.set_bars(s, Period::day, daily_series(s, day("2024-03-01"), day("2024-05-10"), 1000));
    for (Period p : {Period::min30, Period::min5, Period::min1}) {
      vendor.set_bars(s, p, minute_series(s, p, day("2024-05-10"), day("2024-05-10"), 1000));
    }
  }
  // A Friday: the weekly bar is final too, so all five periods can be current.
  anchor_at("2024-05-10 15:10:00");
  // Subscribed before the first load so that its events are queued here. The loop below also
  // empties the queue, without which the later check for no event would find old ones.
  auto events = rt->events.subscribe();
  ASSERT_TRUE(load_stock_market_data(*rt, kStock));
  size_t personal = 0;
  while (auto e = events.try_recv()) {
    if (const auto* c = std::get_if<StateChangedEvent>(&*e); c && c->domain == StateDomain::personal) ++personal;
  }
  EXPECT_EQ(personal, 1u) << "the forced monitor tick ran";

  // Drops the requests of the first load, so that the zero below speaks for the second load alone.
  vendor.clear_requests();
  ASSERT_TRUE(load_stock_market_data(*rt, kStock));
  EXPECT_EQ(vendor.request_count(), 0u);
  EXPECT_FALSE(events.try_recv()) << "no tick and no event";
}

// A watched stock suspended on the trade date is synced again by every stock view after the close; the
// vendor answers the bars already stored, so the sync changes no row of the cache and the forced tick
// after it hands out the bars it kept. Once the vendor has the day's bar (the stock resumes), the sync
// stores it and the next forced tick sees the daily second buy it completes.
TEST_F(SyncTest, ASyncThatFindsNothingNewKeepsTheForcedTicksBarsAndANewBarIsSeen) {
  // The full series ends on the trade date, Monday 2025-03-03. Leaving off its last bar gives the
  // suspended stock, whose newest bar is then Friday 2025-02-28.
  const std::vector<protocol::RawBar> daily = strovant::testing::daily_second_buy(kStock, day("2025-03-03"));
  vendor.set_bars(kStock, Period::day, std::vector(daily.begin(), daily.end() - 1));
  // The index does have its bar for the trade date, so the stock's series alone is behind.
  vendor.set_bars(sym("000001.SH"), Period::day,
                  daily_series(sym("000001.SH"), day("2024-03-01"), day("2025-03-03"), 300'000));
  protocol::Quote quote;
  quote.instrument = protocol::instrument_from_symbol(kStock, "浦发银行");
  quote.exchange_at = dt("2025-03-03 15:00:00");
  // All prices equal the last close, so the quote itself brings no movement that could raise an
  // alert.
  quote.last_scaled = quote.open_scaled = quote.high_scaled = quote.low_scaled = quote.previous_close_scaled =
      daily.back().close_scaled;
  vendor.set_quote(quote);
  {
    // The inner block frees the lock before the clock is anchored and the view loads.
    auto state = lock_state(*rt);
    ASSERT_TRUE(store::add_watchlist_symbol(state->app_db, kStock));
  }
  anchor_at("2025-03-03 15:10:00");
  // Compared for equality only: a sync that changes no row must leave the stamp as it was, and a
  // stored bar must move it.
  auto stamp = [&] { return store::cache_stamp(lock_state(*rt)->market_db).value(); };
  // Counts the recorded buy alerts for the stock, so it shows whether a tick saw the second buy.
  // The symbol is written out in the query and has to match kStock.
  auto buy_cards = [&] {
    auto state = lock_state(*rt);
    return state->app_db.prepare("SELECT COUNT(*) FROM alert_dedup WHERE symbol = '600000.SH' AND kind = 'buy'")
        .value()
        .query_one([](const store::Row& row) { return row.integer(0); })
        .value();
  };

  ASSERT_TRUE(load_stock_market_data(*rt, kStock));
  EXPECT_EQ(cached(kStock, Period::day).back().dt, dt("2025-02-28 15:00:00"));
  EXPECT_EQ(buy_cards(), 0);
  const store::CacheStamp synced = stamp();

  vendor.clear_requests();
  ASSERT_TRUE(load_stock_market_data(*rt, kStock));
  // Proves that the unchanged stamp comes from a sync that ran and found nothing, not from one
  // that was skipped.
  EXPECT_GT(vendor.request_count(VendorEndpoint::daily_kline), 0u) << "the sync asked the vendor again";
  EXPECT_EQ(stamp(), synced) << "the same bars and factors again change no row";
  EXPECT_EQ(buy_cards(), 0);

  // The vendor now has the complete series, and its last bar is what completes the signal: the
  // count goes from 0 to exactly 1.
  vendor.set_bars(kStock, Period::day, daily);
  ASSERT_TRUE(load_stock_market_data(*rt, kStock));
  EXPECT_EQ(cached(kStock, Period::day).back().dt, dt("2025-03-03 15:00:00"));
  EXPECT_NE(stamp(), synced);
  EXPECT_EQ(buy_cards(), 1);
}

// The forced tick after a sync that stores one watched stock's new daily bar reads only that stock's daily
// series: its card appears and the other stock's kept bars are handed out as they were, with nothing read. A
// factor write is seen by the next forced tick, which adjusts the stock's bars again.
TEST_F(SyncTest, AForcedTickAfterOneStocksNewBarReadsOnlyThatStocksWrites) {
  const protocol::Symbol other = sym("600036.SH");
  const std::vector<protocol::RawBar> daily = strovant::testing::daily_second_buy(kStock, day("2025-03-03"));
  const std::vector<protocol::RawBar> others = strovant::testing::daily_second_buy(other, day("2025-03-03"));
  // Both stocks start one bar short, so either could raise a card. Only the one whose last bar is
  // later supplied may do so.
  vendor.set_bars(kStock, Period::day, std::vector(daily.begin(), daily.end() - 1));
  vendor.set_bars(other, Period::day, std::vector(others.begin(), others.end() - 1));
  vendor.set_bars(sym("000001.SH"), Period::day,
                  daily_series(sym("000001.SH"), day("2024-03-01"), day("2025-03-03"), 300'000));
  for (const protocol::Symbol& s : {kStock, other}) {
    protocol::Quote quote;
    quote.instrument = protocol::instrument_from_symbol(s, protocol::symbol_to_string(s));
    quote.exchange_at = dt("2025-03-03 15:00:00");
    quote.last_scaled = quote.open_scaled = quote.high_scaled = quote.low_scaled =
        quote.previous_close_scaled = daily.back().close_scaled;
    vendor.set_quote(quote);
    auto state = lock_state(*rt);
    ASSERT_TRUE(store::add_watchlist_symbol(state->app_db, s));
  }
  anchor_at("2025-03-03 15:10:00");
  const auto buy_cards = [&](const protocol::Symbol& s) {
    auto state = lock_state(*rt);
    return state->app_db
        .prepare(fmt::format("SELECT COUNT(*) FROM alert_dedup WHERE symbol = '{}' AND kind = 'buy'", s))
        .value()
        .query_one([](const store::Row& row) { return row.integer(0); })
        .value();
  };
  // Fetches what the monitor keeps for a stock between ticks. A missing entry fails the check but
  // returns an empty value, so the test does not follow a null pointer.
  const auto kept = [&](const protocol::Symbol& s) {
    const market::KeptBars* bars = monitor_memo(*lock_state(*rt)).kept(s);
    EXPECT_NE(bars, nullptr);
    return bars == nullptr ? market::KeptBars{} : *bars;
  };
  const Period levels[] = {Period::day, Period::min30, Period::min5, Period::min1};
  // Reads the bars straight from the store up to the latest trade date, as the reference the kept
  // bars must equal. Bars kept for too long would differ from it.
  const auto fresh = [&](const protocol::Symbol& s) {
    auto state = lock_state(*rt);
    return load_bars(*state, s, levels, state->market_clock.latest_trade_date).value();
  };

  ASSERT_TRUE(load_stock_market_data(*rt, kStock));
  ASSERT_TRUE(load_stock_market_data(*rt, other));
  EXPECT_EQ(buy_cards(kStock), 0);
  EXPECT_EQ(buy_cards(other), 0);
  // The state before the next tick, held to show first that the other stock is untouched and later
  // that the factor write did change it.
  const market::LevelBars other_before = kept(other).bars();

  vendor.set_bars(kStock, Period::day, daily);
  ASSERT_TRUE(load_stock_market_data(*rt, kStock));
  EXPECT_EQ(buy_cards(kStock), 1);
  EXPECT_EQ(buy_cards(other), 0);
  EXPECT_EQ(kept(kStock).bars(), fresh(kStock));
  // The count covers the latest tick and not a running total, which is why the other stock shows 0
  // although its bars were read earlier. A changed series is read again in full: daily.size()
  // rows, not just the one new bar.
  EXPECT_EQ(kept(kStock).rows_read(), daily.size()) << "its daily series again, nothing else";
  EXPECT_EQ(kept(other).rows_read(), 0u);
  EXPECT_EQ(kept(other).bars(), other_before);

  {
    auto state = lock_state(*rt);
    // The factor steps from 1.0 to 2.0 on 2025-01-02, inside the series, so bars on the two sides
    // of that date are adjusted differently and the result must differ from the earlier bars.
    const std::vector<store::AdjFactor> factors = {{other, day("2024-03-01"), 1.0},
                                                   {other, day("2025-01-02"), 2.0}};
    ASSERT_TRUE(store::replace_adj_factors(state->market_db, other, factors));
  }
  // Runs the tick directly, with no sync before it, so the factor write is the one change it can
  // notice.
  ASSERT_TRUE(run_monitor_tick(*rt, true));
  EXPECT_NE(kept(other).bars(), other_before);
  EXPECT_EQ(kept(other).bars(), fresh(other));
  EXPECT_EQ(kept(kStock).rows_read(), 0u);
}

// A stock view is stricter than a failed sync alone: it succeeds if some price can be shown and
// otherwise hands back the vendor's error.
TEST_F(SyncTest, AStockViewWithTheVendorDownNeedsAQuoteToShow) {
  vendor_down(vendor);
  auto cold = load_stock_market_data(*rt, kStock);
  ASSERT_FALSE(cold);
  EXPECT_TRUE(is_vendor_transfer_failure(cold.error())) << agent_error_display(cold.error());
  // One cached daily bar is enough for a quote.
  store_bars(daily_series(kStock, day("2024-05-06"), day("2024-05-06"), 1000));
  EXPECT_TRUE(load_stock_market_data(*rt, kStock));
}

TEST_F(SyncTest, IndexSnapshotsListTheCoreIndicesInOrderWithDisplayNames) {
  {
    // Nothing has been polled yet, so the names come from the built-in list and no quote is
    // present. The block frees the lock before anchor_at is called further down.
    auto state = lock_state(*rt);
    auto snapshots = core_index_snapshots(*state).value();
    ASSERT_EQ(snapshots.size(), 6u);
    const char* expected[][2] = {{"000001.SH", "上证指数"}, {"399001.SZ", "深证成指"}, {"399006.SZ", "创业板指"},
                                 {"000688.SH", "科创50"},   {"000300.SH", "沪深300"},  {"000905.SH", "中证500"}};
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(protocol::symbol_to_string(snapshots[i].instrument.symbol), expected[i][0]);
      EXPECT_EQ(snapshots[i].instrument.name, expected[i][1]);
      EXPECT_EQ(snapshots[i].instrument.kind, protocol::InstrumentKind::index);
      EXPECT_EQ(snapshots[i].instrument.price_scale, 100u);
      EXPECT_FALSE(snapshots[i].quote);
    }
  }
  // The name differs from the built-in 上证指数, so the last check can tell that the vendor's name
  // wins once a quote is there.
  vendor.set_name(sym("000001.SH"), "上证综指");
  anchor_at("2024-05-06 10:30:00");
  auto state = lock_state(*rt);
  auto snapshots = core_index_snapshots(*state).value();
  ASSERT_TRUE(snapshots[0].quote);
  EXPECT_EQ(snapshots[0].instrument.name, "上证综指");
}

TEST_F(SyncTest, SearchAsksNothingForBlanksAndRecordsTheHitsInstruments) {
  // Two records share the symbol 600000.SH under different names. The hits are reduced to one per
  // symbol and the first record's name is the one stored, not 重复.
  vendor.set_search_records({{"sh", "600000", "浦发银行", "pfyh", "GP-A"}, {"sh", "600000", "重复", "cf", "GP-A"},
                             {"sz", "000001", "平安银行", "payh", "ZS"}});
  EXPECT_TRUE(search_instruments(*rt, " \u3000 ").value().empty());
  EXPECT_EQ(vendor.request_count(), 0u);
  auto hits = search_instruments(*rt, " 600000 ");
  ASSERT_TRUE(hits) << agent_error_display(hits.error());
  ASSERT_EQ(hits->size(), 1u);
  // The query reaches the vendor without the surrounding blanks.
  EXPECT_EQ(FakeVendor::search_query(vendor.requests().back().target), "600000");
  auto state = lock_state(*rt);
  EXPECT_EQ(store::load_instrument(state->market_db, kStock).value()->name, "浦发银行");
}

// The same digits can name a stock or an index: a bare 000001 is read as the Shenzhen stock, while
// 000001.SH is the Shanghai index and cannot be held. Likewise 399001 is an index, and 60000 is
// one digit short.
TEST(SnapshotRows, HoldingSymbolsReadFromPastedCodes) {
  struct Case {
    const char* text;
    const char* symbol;  // "" for none
  } cases[] = {
      {"  600000 ", "600000.SH"}, {"000001", "000001.SZ"}, {"159915", "159915.SZ"}, {"sh600000", "600000.SH"},
      {"600000.SH", "600000.SH"}, {"000001.SH", ""},       {"399001", ""},          {"400001", ""},
      {"700001", ""},             {"60000", ""},           {"abcdef", ""},
  };
  for (const Case& c : cases) {
    auto parsed = parse_holding_symbol(c.text);
    EXPECT_EQ(parsed ? protocol::symbol_to_string(*parsed) : "", c.symbol) << c.text;
  }
}

TEST(SnapshotRows, AnInvalidationEndsItsSignalWhereverItStands) {
  auto structure = [](const char* key, Period level) {
    store::StreamEventRow row;
    row.event = store::StructureEvent{
        .period = level,
        .signal = protocol::ActiveSignal{.signal_key = key, .kind = protocol::SignalKind::b3,
                                         .triggered_at = dt("2024-05-06 10:30:00"), .anchor_price_scaled = 1000}};
    return row;
  };
  // Carries just the key and a time, with no level, so it ends the signal on whichever level it
  // was reported.
  auto invalidation = [](const char* key) {
    store::StreamEventRow row;
    row.event = protocol::SignalInvalidation{.signal_key = key, .invalidated_at = dt("2024-05-06 11:00:00")};
    return row;
  };
  // The invalidation of "a" stands before both of its structure rows, one daily and one 5-minute.
  // Both must still be dropped, so a single pass that handles rows as they come would wrongly keep
  // them; "b" alone remains.
  const std::vector<store::StreamEventRow> rows = {invalidation("a"), structure("a", Period::day),
                                                   structure("b", Period::min30), structure("a", Period::min5)};
  const auto active = active_stream_signals(rows);
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].key, "b");
  EXPECT_EQ(active[0].level, Period::min30);
  EXPECT_EQ(active[0].anchor_price_scaled, 1000);
}

TEST_F(SyncTest, StructureTextsAreRecomputedOnlyForANewerBar) {
  vendor.set_bars(kStock, Period::day, daily_series(kStock, day("2024-03-01"), day("2024-05-06"), 1000));
  vendor.set_bars(kStock, Period::min30, minute_series(kStock, Period::min30, day("2024-04-22"), day("2024-05-06"), 1000));
  anchor_at("2024-05-06 11:00:00");
  const Period periods[] = {Period::day, Period::min30};
  ASSERT_TRUE(sync_history_batch(*rt, kStock, periods));
  // The lock is held to the end of the test, so the calls below work on the state itself and not
  // through the runtime.
  auto state = lock_state(*rt);
  auto first = structure_state_text(*state, kStock);
  ASSERT_TRUE(first) << agent_error_display(first.error());
  // A stale entry planted with the same bar times is served as it is: the engine does not run again.
  state->structure_text_cache.at(kStock).text = "cached";
  EXPECT_EQ(structure_state_text(*state, kStock).value(), "cached");
  // A newer 30-minute bar makes the entry stale.
  state->market_clock.beijing_time = dt("2024-05-06 11:31:10");
  ASSERT_TRUE(store::insert_minute_bars(
      state->market_db, std::vector<protocol::RawBar>{strovant::testing::make_bar(
                            kStock, Period::min30, dt("2024-05-06 11:30:00"), 1000, 1000, 1000, 1000)}));
  EXPECT_NE(structure_state_text(*state, kStock).value(), "cached");
}

// Two rows share one symbol but there is a single thesis: the first row takes it and the second
// gets null, so the same thesis is not shown twice.
TEST_F(SyncTest, HoldingRowsTakeEachThesisOnceAndNullWithoutOne) {
  protocol::HoldingDetailRow row{};
  row.symbol = kStock;
  row.total_shares = 1000;
  const protocol::PositionThesis thesis{kStock, Period::day, "三买", protocol::Purpose::main_trend, "", "",
                                        dt("2024-05-06 10:00:00")};
  const std::vector<protocol::HoldingDetailRow> rows = {row, row};
  auto state = lock_state(*rt);
  auto views = holding_rows(*state, rows, {{kStock, thesis}});
  ASSERT_TRUE(views) << agent_error_display(views.error());
  ASSERT_EQ(views->size(), 2u);
  EXPECT_EQ((*views)[0].thesis, thesis);
  EXPECT_EQ((*views)[1].thesis, std::nullopt);
  EXPECT_EQ((*views)[0].monitor_plan, std::nullopt);
  EXPECT_EQ((*views)[0].name, "600000.SH");  // no stored metadata: named by its code
  // No bars are stored for the stock, and the row then carries this placeholder text instead of
  // failing the whole list.
  EXPECT_EQ((*views)[0].structure_summary, "结构未就绪");
}

}  // namespace
}  // namespace strovant::agent
