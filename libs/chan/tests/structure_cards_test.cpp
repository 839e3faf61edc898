/*
 * Checks the texts and figures on structure cards: the state label of one level, the index a stock
 * is compared with, the distances to a plan's stop and target, and the full card of a holding.
 * Builders make centres, quotes and bars with known numbers, from which the expected labels and
 * prices follow. Prices are integers in hundredths, and distances are basis points of the last
 * price. In the card tests a row takes its text from a signal of its level, or from a structure
 * event still standing when there is no signal, and the last price decides whether the anchor also
 * serves as a defence.
 */
#include "chan/structure_cards.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chan_test_support.hpp"
#include "fact_fixture.hpp"
#include "testing/series_builder.hpp"

namespace strovant::chan {
namespace {

using protocol::Exchange;
using protocol::Period;
using protocol::SignalKind;
using protocol::StopBasis;
using testing::dt;
using testing::sym;

// The edges are fixed at 9.50 and 10.25, so a stop taken from the upper one is 1025 in scaled
// units. A closed centre keeps the position it is given, which lets a case show which of the two
// decides the label.
aldergrim::LevelCentre centre_with(aldergrim::PricePosition position, bool closed = false) {
  aldergrim::LevelCentre c;
  c.position = std::move(position);
  if (closed) c.status = aldergrim::CentreClosed{3};
  c.zd = 9.5;
  c.zg = 10.25;
  return c;
}

aldergrim::PricePosition departed(std::string side, std::optional<std::string> relation) {
  aldergrim::DepartedPosition d;
  d.side = std::move(side);
  d.pullback_relation = std::move(relation);
  return aldergrim::PricePosition{d};
}

TEST(StructureStateLabel, LatestPositionElseLastStroke) {
  struct Case {
    std::optional<aldergrim::LevelCentre> centre;
    std::size_t strokes;
    std::string label;
  };
  // Closed status outweighs position: the first centre is also an inside one, yet reads as closed.
  // After a departure, only the relation "beyond" gives the label of an edge that held; "inside",
  // "at" or no relation give the plain departure label. A side that is neither "zg" nor "zd"
  // decides nothing, and the label falls back to the direction of the last stroke.
  const Case cases[] = {
      {centre_with(aldergrim::PricePosition{aldergrim::InsidePosition{}}, true), 3, "中枢已关闭"},
      {centre_with(aldergrim::PricePosition{aldergrim::InsidePosition{}}), 3, "中枢震荡"},
      {centre_with(aldergrim::PricePosition{aldergrim::NeverMetPosition{}}), 3, "中枢形成即在外"},
      {centre_with(departed("zg", "beyond")), 3, "回试守上沿"},
      {centre_with(departed("zg", "inside")), 3, "向上离开"},
      {centre_with(departed("zg", std::nullopt)), 3, "向上离开"},
      {centre_with(departed("zd", "beyond")), 3, "反抽未回下沿"},
      {centre_with(departed("zd", "at")), 3, "向下离开"},
      {centre_with(departed("other", "beyond")), 3, "向上笔"},  // stroke 2 of the fixture rises
      {std::nullopt, 2, "向下笔"},
      {std::nullopt, 0, "结构未就绪"},
  };
  for (const Case& c : cases) {
    aldergrim::LevelAnalysis a = testing::daily_analysis(c.strokes);
    if (c.centre) a.centres.push_back(*c.centre);
    EXPECT_EQ(structure_state_label(&a), c.label);
  }
  EXPECT_EQ(structure_state_label(nullptr), "结构未就绪");
}

protocol::Quote quote_of(const protocol::Symbol& s, int64_t last, int64_t previous = 0) {
  protocol::Quote q;
  q.instrument = protocol::instrument_from_symbol(s, "名称");
  q.last_scaled = last;
  q.previous_close_scaled = previous;
  q.exchange_at = dt(2025, 3, 5, 10, 0);
  return q;
}

TEST(BenchmarkContext, ChangeInBasisPointsAndTheFallbackName) {
  const protocol::Symbol chinext = sym(Exchange::SZ, "300750");
  const protocol::Symbol index = sym(Exchange::SZ, "399006");
  const market::LevelBars none;
  // The change is (last - previous) * 10000 / previous: against 1000, a last price of 1015 gives
  // 150 and 999 gives -10. A last price of 0 means no price and leaves the change empty instead of
  // reporting a total loss.
  const struct {
    int64_t last;
    std::optional<int64_t> change;
  } cases[] = {{1015, 150}, {1001, 10}, {999, -10}, {1000, 0}, {0, std::nullopt}};
  for (const auto& c : cases) {
    const protocol::Quote q = quote_of(index, c.last, 1000);
    const BenchmarkContext b = benchmark_context(chinext, &q, none);
    EXPECT_EQ(b.change_bps, c.change) << c.last;
    EXPECT_EQ(b.name, "名称");
    EXPECT_EQ(b.summary, "结构未就绪");
  }
  const BenchmarkContext bare = benchmark_context(chinext, nullptr, none);
  EXPECT_EQ(bare.symbol, index);
  EXPECT_EQ(bare.name, "399006.SZ");
  EXPECT_FALSE(bare.change_bps);
  // Another index's quote is not used.
  const protocol::Quote foreign = quote_of(sym(Exchange::SH, "000001"), 1015, 1000);
  EXPECT_EQ(benchmark_context(chinext, &foreign, none).name, "399006.SZ");

  // A context that already describes the right index comes back unchanged. A stock with another
  // benchmark gets a placeholder for its own index, so the name, change and state of the wrong
  // index are not carried over.
  EXPECT_EQ(board_benchmark_context(quote_of(chinext, 1), bare), bare);
  const BenchmarkContext placeholder = board_benchmark_context(quote_of(sym(Exchange::SZ, "000001"), 1), bare);
  EXPECT_EQ(placeholder, (BenchmarkContext{sym(Exchange::SZ, "399001"), "399001.SZ", std::nullopt, "结构未就绪"}));
}

TEST(BenchmarkContext, TheFirstTwoReadyLevelsInTheirOrder) {
  const protocol::Symbol stock = sym(Exchange::SH, "600000");
  const protocol::Symbol index = sym(Exchange::SH, "000001");
  const aldergrim::testing::Series series = aldergrim::testing::zigzag({10, 20, 14, 26, 18}, 6);
  market::LevelBars bars;
  for (const Period p : {Period::week, Period::day, Period::min5}) {
    for (const aldergrim::AnalysisBar& b : series.bars) {
      // The bars carry the symbol of the index, not of the stock, because the benchmark's state is
      // read from the index's own bars.
      bars.of(p).push_back(testing::raw_bar(index, p, b.dt, std::llround(b.high * 100), std::llround(b.low * 100),
                                            std::llround(b.close * 100)));
    }
  }
  // 30m has no bars: 1d, then 1w; 5m is not reached.
  const std::string summary = benchmark_context(stock, nullptr, bars).summary;
  EXPECT_EQ(summary.rfind("1d ", 0), 0u) << summary;
  EXPECT_NE(summary.find(" · 1w "), std::string::npos) << summary;
  EXPECT_EQ(summary.find("5m"), std::string::npos) << summary;
  EXPECT_EQ(summary.find("结构未就绪"), std::string::npos) << summary;

  // The structure summary reads 30m and 1d only, leaving out a level without bars.
  const std::string own = structure_state_summary(index, bars);
  EXPECT_EQ(own.rfind("1d ", 0), 0u) << own;
  EXPECT_EQ(own.find(" · "), std::string::npos) << own;
  // The lists hold no bar of the stock itself, so nothing is ready for it: bars are told apart by
  // symbol as well as by period.
  EXPECT_EQ(structure_state_summary(stock, bars), "结构未就绪");
}

TEST(AnchorDistances, StopAndTargetAgainstTheLastPrice) {
  const protocol::Symbol s = sym(Exchange::SH, "600000");
  const market::LevelBars none;
  const BenchmarkContext bench;
  aldergrim::LevelAnalysis with_centre = testing::daily_analysis(3);
  // The upper edge of 10.25 is on offer to all cases, but it is used only where the basis is
  // centre_zg and the plan has no stop value.
  with_centre.centres.push_back(centre_with(aldergrim::PricePosition{aldergrim::InsidePosition{}}));
  struct Case {
    const char* name;
    std::optional<int64_t> stop;
    StopBasis basis;
    std::optional<int64_t> target;
    int64_t last;
    bool has_view;
    std::optional<int64_t> view_stop;
    std::optional<int64_t> stop_bps;
    std::optional<int64_t> target_bps;
  };
  // The stop distance is (last - stop) and the target distance (target - last), each times 10000
  // over last: 950 and 1100 around 1000 give 500 and 1000. A stop above the price comes out
  // negative, so 1025 gives -250. A stop of 0 differs from an absent one: it does not fall back to
  // the centre's edge, so nothing is left to measure.
  const Case cases[] = {
      {"stop and target", 950, StopBasis::manual, 1100, 1000, true, 950, 500, 1000},
      {"no last price keeps the prices", 950, StopBasis::manual, 1100, 0, true, 950, std::nullopt, std::nullopt},
      {"the latest centre's zg", std::nullopt, StopBasis::centre_zg, std::nullopt, 1000, true, 1025, -250,
       std::nullopt},
      {"manual without a stop has only its target", std::nullopt, StopBasis::manual, 1100, 1000, true, std::nullopt,
       std::nullopt, 1000},
      {"nothing to measure", std::nullopt, StopBasis::manual, std::nullopt, 1000, false, {}, {}, {}},
      {"a stop of 0 is none", 0, StopBasis::centre_zg, std::nullopt, 1000, false, {}, {}, {}},
  };
  for (const Case& c : cases) {
    const protocol::Quote q = quote_of(s, c.last);
    HoldingCardContext ctx{q, none, bench, std::nullopt,
                           protocol::MonitorPlan{s, Period::day, c.stop, c.basis, c.target}};
    const auto view = anchor_distances_bps(ctx, &with_centre);
    ASSERT_EQ(view.has_value(), c.has_view) << c.name;
    if (!view) continue;
    EXPECT_EQ(view->stop_price_scaled, c.view_stop) << c.name;
    EXPECT_EQ(view->stop_distance_bps, c.stop_bps) << c.name;
    EXPECT_EQ(view->target_distance_bps, c.target_bps) << c.name;
    EXPECT_EQ(view->last_price_scaled, c.last) << c.name;
    EXPECT_EQ(view->stop_basis, c.basis) << c.name;
  }
  // Another symbol's plan is not evaluated.
  const protocol::Quote q = quote_of(s, 1000);
  // With a matching symbol this stop of 950 would be 500 basis points away, so the symbol alone
  // must rule the plan out.
  HoldingCardContext foreign{q, none, bench, std::nullopt,
                             protocol::MonitorPlan{sym(Exchange::SH, "600036"), Period::day, 950, StopBasis::manual,
                                                   std::nullopt}};
  EXPECT_FALSE(anchor_distances_bps(foreign, nullptr));
  EXPECT_FALSE(evaluate_plan_anchors(foreign));
}

TEST(HoldingStructureCard, SignalRowsAndFallbacks) {
  const protocol::Symbol s = sym(Exchange::SH, "600000");
  const market::LevelBars none;
  const BenchmarkContext bench{sym(Exchange::SH, "000001"), "上证指数", 12, "1d 中枢震荡"};
  const protocol::Quote q = quote_of(s, 1000);
  protocol::HoldingDetailRow holding;
  holding.symbol = s;
  holding.total_shares = 100;
  HoldingCardContext ctx{q, none, bench, holding, std::nullopt};
  // Against a last price of 1000, the buy anchors 990 and 980 lie below it and can serve as a
  // defence, while 1020 cannot. The sell's 1050 is a price whose crossing ends the signal, not a
  // stop.
  const std::vector<NestSignal> signals = {
      {.anchor_price_scaled = 990, .key = "old", .at = dt(2025, 3, 5, 10, 0), .kind = SignalKind::b2, .level = Period::min30},
      {.anchor_price_scaled = 980, .key = "new", .at = dt(2025, 3, 5, 10, 0), .kind = SignalKind::b1, .level = Period::min30},
      {.anchor_price_scaled = 1050, .key = "sell", .at = dt(2025, 3, 5, 9, 45), .kind = SignalKind::s3, .level = Period::min5},
      {.anchor_price_scaled = 1020, .key = "above", .at = dt(2025, 3, 5, 9, 45), .kind = SignalKind::b3, .level = Period::day},
  };
  const HoldingStructureCard card = holding_structure_card(ctx, signals);
  // The checks below read the chain by index, in the order week, day, 30m, 5m, so a wrong size has
  // to end the test here.
  ASSERT_EQ(card.period_chain.size(), 5u);

  const PeriodChainEntry& m30 = card.period_chain[2];
  EXPECT_EQ(m30.period, Period::min30);
  ASSERT_TRUE(m30.active_signal);
  EXPECT_EQ(m30.active_signal->signal_key, "new");  // equal times: the later in the list
  EXPECT_EQ(m30.auto_stop_scaled, 980);
  EXPECT_EQ(m30.stroke_detail, "防守锚点 9.80");
  EXPECT_EQ(m30.summary, "一买");
  EXPECT_TRUE(m30.highlight_active);

  const PeriodChainEntry& m5 = card.period_chain[3];
  EXPECT_EQ(m5.stroke_detail, "失效高点 10.50");
  EXPECT_FALSE(m5.auto_stop_scaled);  // a sell's anchor is no defence, and the level has no bars
  EXPECT_EQ(m5.summary, "三卖");

  // A buy anchor above the last price is no defence, but still the detail.
  const PeriodChainEntry& d = card.period_chain[1];
  EXPECT_FALSE(d.auto_stop_scaled);
  EXPECT_EQ(d.stroke_detail, "防守锚点 10.20");

  const PeriodChainEntry& w = card.period_chain[0];
  // Comparing the whole entry shows that a level with neither signal nor bars leaves all other
  // fields at their defaults.
  EXPECT_EQ(w, (PeriodChainEntry{.summary = "结构未就绪", .period = Period::week}));

  EXPECT_EQ(card.benchmark, bench);
  EXPECT_EQ(card.holding, holding);
  EXPECT_EQ(card.instrument, q.instrument);
  // The 30m row has an automatic stop of 980, yet with no plan in the context the card's own
  // defence stays empty.
  EXPECT_FALSE(card.defense);

  // A holding of zero shares is left off the card, as if there were none.
  holding.total_shares = 0;
  HoldingCardContext sold{q, none, bench, holding, std::nullopt};
  EXPECT_FALSE(holding_structure_card(sold, {}).holding);
}

TEST(HoldingStructureCard, AStandingStageEventWhenNoSignal) {
  // A second buy standing at the last 5m bar, anchored on the pullback low 9.00.
  std::vector<std::size_t> legs(9, 10);
  legs[0] = 150;
  const aldergrim::testing::Series series = aldergrim::testing::zigzag({40, 20, 25, 10, 15, 12, 14, 8, 11, 9}, legs);
  const protocol::Symbol s = sym(Exchange::SH, "600000");
  market::LevelBars bars;
  for (const aldergrim::AnalysisBar& b : series.bars) {
    bars.of(Period::min5).push_back(testing::raw_bar(s, Period::min5, b.dt, std::llround(b.high * 100),
                                                     std::llround(b.low * 100), std::llround(b.close * 100)));
  }
  const BenchmarkContext bench;
  struct Case {
    const char* name;
    int64_t last;
    bool suspended;
    bool accepted;
    bool anchor_defends;  // the anchor is the defence price (below the last price, or no last price)
  };
  // The event's anchor is 900. It is accepted if it is not above the last price, so 850 rejects it
  // unless the quote is suspended; a missing price accepts it too. Serving as the defence is
  // stricter: 900 against 900 appears in the detail but sets no stop, and neither does 900 against
  // a suspended 850.
  const Case cases[] = {
      {"anchor below the last price", 1000, false, true, true},
      {"anchor equal to the last price", 900, false, true, false},
      {"anchor above the last price", 850, false, false, false},
      {"a suspended quote takes it regardless", 850, true, true, false},
      {"no last price takes it", 0, false, true, true},
  };
  for (const Case& c : cases) {
    protocol::Quote q = quote_of(s, c.last);
    q.suspended = c.suspended;
    const HoldingCardContext ctx{q, bars, bench, std::nullopt, std::nullopt};
    // Copied by value because the card is a temporary: a reference into its chain would dangle
    // after this statement.
    const PeriodChainEntry row = holding_structure_card(ctx, {}).period_chain[3];
    EXPECT_EQ(row.highlight_active, c.accepted) << c.name;
    EXPECT_FALSE(row.active_signal) << c.name;
    if (c.accepted) {
      EXPECT_EQ(row.summary, "二买确认") << c.name;
      EXPECT_EQ(row.stroke_detail, "防守锚点 9.00") << c.name;
      EXPECT_EQ(row.auto_stop_scaled == std::optional<int64_t>(900), c.anchor_defends) << c.name;
    } else {
      // The level still has bars, so a refused event leaves the row with some other text; the
      // check only requires that it is not the event's.
      EXPECT_NE(row.summary, "二买确认") << c.name;
    }
  }
}

}  // namespace
}  // namespace strovant::chan
