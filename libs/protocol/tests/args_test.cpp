/*
 * Checks how monitor plans, level rules and purposes are read from JSON, down to the exact error
 * text, and how enumerators pair with their wire texts. The reading tests share one path: parse
 * turns text into a document, a deserialize function reads its root, and outcome flattens the
 * result into a string to compare with a table. Tests that look inside a value stop on a failed
 * read before dereferencing it.
 */
#include "protocol/args.hpp"
#include "protocol/market.hpp"

#include <gtest/gtest.h>

#include "base/json_write.hpp"

namespace strovant::protocol {
namespace {

// Malformed text is recorded as a non-fatal failure and the caller goes on with an empty document,
// so one bad table entry does not end the loop.
base::JsonDocument parse(std::string_view text) {
  auto doc = base::parse_json(text);
  EXPECT_TRUE(doc) << text;
  return doc ? std::move(*doc) : base::JsonDocument{};
}

// Folds success and failure into one string, so a table needs a single column for "ok" or the full
// error text.
template <typename T>
std::string outcome(const std::expected<T, base::JsonError>& r) {
  return r ? "ok" : r.error().to_string();
}

TEST(ArgsTest, MonitorPlansReadByTheRecordRules) {
  // The object form may leave out the three optional keys and skips unknown ones such as
  // "comment", while the array form needs all five places filled, with null for an absent value.
  // SZ with 600000 fails although each part reads well alone, because the pair is refused as a
  // symbol.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"symbol":{"exchange":"SH","code":"600000"},"period":"1d"})", "ok"},
      {R"({"symbol":{"exchange":"SH","code":"600000"},"period":"1d","stop_price_scaled":null,"stop_basis":null,
           "target_price_scaled":null,"comment":{"any":[true]}})", "ok"},
      {R"([{"exchange":"SH","code":"600000"},"1d",null,null,null])", "ok"},
      {R"([{"exchange":"SH","code":"600000"},"1d",null,null])",
       "invalid length 4, expected struct MonitorPlan with 5 elements"},
      {R"({"symbol":{"exchange":"SH","code":"600000"}})", "missing field `period`"},
      {R"({"period":"1d"})", "missing field `symbol`"},
      {R"({"symbol":{"exchange":"SH","code":"600000"},"period":"1d","stop_price_scaled":12.5})",
       "invalid type: floating point `12.5`, expected i64"},
      {R"({"symbol":{"exchange":"SH","code":"600000"},"period":"1d","stop_price_scaled":"1250"})",
       "invalid type: string \"1250\", expected i64"},
      {R"({"symbol":{"exchange":"SH","code":"600000"},"period":"1D"})",
       "unknown variant `1D`, expected one of `1w`, `1d`, `30m`, `5m`, `1m`"},
      {R"({"symbol":{"exchange":"SH","code":"600000"},"period":"1d","stop_basis":"centre"})",
       "unknown variant `centre`, expected one of `centre_zg`, `breakeven`, `manual`"},
      {R"({"symbol":{"exchange":"SZ","code":"600000"},"period":"1d"})", "invalid symbol: 600000"},
      {R"({"symbol":{"exchange":"SH","code":"600000"},"period":"1d","period":"1w"})", "duplicate field `period`"},
      {R"("600000.SH")", "invalid type: string \"600000.SH\", expected struct MonitorPlan"},
  };
  for (const auto& [json, expected] : cases) {
    const auto doc = parse(json);
    EXPECT_EQ(outcome(deserialize_monitor_plan_value(doc.root())), expected) << json;
  }
  // stop_basis comes here as a one-key object with a null value, which must read the same as the
  // plain text "manual". The target of -1 shows that reading puts no sign rule on prices.
  const auto doc = parse(R"({"symbol":{"exchange":"SH","code":"600000"},"period":"30m","stop_price_scaled":1150,
                             "stop_basis":{"manual":null},"target_price_scaled":-1})");
  const auto plan = deserialize_monitor_plan_value(doc.root());
  ASSERT_TRUE(plan);
  EXPECT_EQ(symbol_to_string(plan->symbol), "600000.SH");
  // 30m stands third in the wire order 1w, 1d, 30m, so its index from zero is 2.
  EXPECT_EQ(level_index(plan->period), 2u);
  EXPECT_EQ(plan->stop_price_scaled, 1150);
  EXPECT_EQ(plan->stop_basis, StopBasis::manual);
  EXPECT_EQ(plan->target_price_scaled, -1);
  // Every key is written, absent values as null, and it reads back the same.
  MonitorPlan bare{plan->symbol, Period::day, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(base::to_json(bare), R"({"symbol":{"exchange":"SH","code":"600000"},"period":"1d",)"
                                 R"("stop_price_scaled":null,"stop_basis":null,"target_price_scaled":null})");
  EXPECT_EQ(base::read_json_text<MonitorPlan>(base::to_json(*plan)), *plan);
}

TEST(ArgsTest, LevelRulesKeepTheirOrderAndEmptySignalLists) {
  const auto doc = parse(R"([{"period":"1d","signals":["3B","up_leave"]},{"period":"5m","signals":[]}])");
  const auto rules = deserialize_level_buy_rule(doc.root());
  ASSERT_TRUE(rules) << rules.error().to_string();
  ASSERT_EQ(rules->size(), 2u);
  EXPECT_EQ((*rules)[0], (LevelBuyRule{Period::day, {LevelSignal::b3, LevelSignal::up_leave}}));
  // An empty signals list is a valid rule, whereas leaving the key out is an error, as the table
  // below shows.
  EXPECT_EQ((*rules)[1], (LevelBuyRule{Period::min5, {}}));

  const std::pair<std::string_view, std::string_view> cases[] = {
      {"[]", "ok"},
      {R"([{"period":"1d"}])", "missing field `signals`"},
      {R"([{"period":"1d","signals":["1S"]}])", "unknown variant `1S`, expected one of `1B`, `2B`, `L2B`, `3B`, `up_leave`"},
      {R"([{"period":"1d","signals":"3B"}])", "invalid type: string \"3B\", expected a sequence"},
      {R"({"period":"1d","signals":[]})", "invalid type: map, expected a sequence"},
  };
  for (const auto& [json, expected] : cases) {
    const auto d = parse(json);
    EXPECT_EQ(outcome(deserialize_level_buy_rule(d.root())), expected) << json;
  }
}

TEST(ArgsTest, PurposeReadsItsTextOrTheOneKeyObject) {
  // Names are case-sensitive. In the object form the key carries the name and its value must be
  // null, and zero or two keys give the same single-key error.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"("swing_t")", "ok"},
      {R"({"main_trend":null})", "ok"},
      {R"("Swing_t")", "unknown variant `Swing_t`, expected `main_trend` or `swing_t`"},
      {R"({"main_trend":0})", "invalid type: integer `0`, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"main_trend":null,"swing_t":null})", "invalid value: map, expected map with a single key"},
      {R"(["main_trend"])", "invalid type: sequence, expected string or map"},
      {R"(true)", "invalid type: boolean `true`, expected string or map"},
  };
  for (const auto& [json, expected] : cases) {
    const auto d = parse(json);
    EXPECT_EQ(outcome(deserialize_purpose_value(d.root())), expected) << json;
  }
}

// Casts each list position to E, so it holds only for enumerations numbered from 0 without gaps,
// listed in enumerator order. For Period, "30m" at position 2 must be the text of
// static_cast<Period>(2), parse back to it, and appear quoted as its JSON.
template <typename E>
void expect_texts(std::initializer_list<std::string_view> texts) {
  size_t i = 0;
  for (std::string_view t : texts) {
    const E e = static_cast<E>(i++);
    EXPECT_EQ(base::wire_text(e), t);
    EXPECT_EQ(base::parse_wire_text<E>(t), e);
    EXPECT_EQ(base::to_json(e), "\"" + std::string(t) + "\"");
  }
  // The loop sees only the texts passed in; comparing the counts catches an enumeration that has
  // more texts than the list.
  EXPECT_EQ(base::wire_texts_of<E>().size(), texts.size());
}

TEST(EnumsTest, EveryEnumerationHasItsWireTextsInOrder) {
  // The order inside each list is part of the check: swapping two texts fails even when the set is
  // the same.
  expect_texts<Exchange>({"SH", "SZ"});
  expect_texts<Board>({"sh_main", "sz_main", "chinext", "star"});
  expect_texts<InstrumentKind>({"stock", "etf", "index"});
  expect_texts<Period>({"1w", "1d", "30m", "5m", "1m"});
  expect_texts<Side>({"buy", "sell"});
  expect_texts<Purpose>({"main_trend", "swing_t"});
  expect_texts<StopBasis>({"centre_zg", "breakeven", "manual"});
  expect_texts<PrimarySignal>({"1B", "2B", "L2B", "3B", "any_buy"});
  expect_texts<SignalKind>({"1B", "2B", "L2B", "3B", "1S", "2S", "3S"});
  expect_texts<LevelSignal>({"1B", "2B", "L2B", "3B", "up_leave"});
  expect_texts<SelectionScope>({"all", "watchlist"});
  expect_texts<SelectionStage>({"all", "confirmed", "retest_ready", "retest_watch"});
  expect_texts<Theme>({"system", "light", "dark"});
  expect_texts<NestState>({"unavailable", "consolidate", "up", "down", "buy_signal", "sell_signal"});
  expect_texts<EntryWatchStatus>({"watching", "opportunity_hit", "broken"});
  expect_texts<ChatFinish>({"completed", "tool_called", "stopped", "failed"});
  expect_texts<SessionPhase>({"trading", "lunch", "closed"});
  expect_texts<PositionActionKind>({"open", "add", "reduce", "clear"});
  expect_texts<LevelRole>({"resistance", "pivot", "support"});
  expect_texts<DefenseAlertKind>({"stop_broken", "target_reached", "observation_reached", "watch_invalidated"});
  expect_texts<TrayStatus>({"intraday_unread", "intraday_normal", "paused_or_closed", "offline"});
  expect_texts<HoldingsImportMode>({"merge", "replace"});
  expect_texts<ExchangeState>({"open", "closed"});
  // Parsing is exact in case: "1d" is a period and "1D" is not.
  EXPECT_EQ(base::parse_wire_text<Period>("1D"), std::nullopt);
  EXPECT_EQ(parse_period("30m"), Period::min30);
  EXPECT_TRUE(is_buy(SignalKind::b3));
  EXPECT_FALSE(is_buy(SignalKind::s1));
}

}  // namespace
}  // namespace strovant::protocol
