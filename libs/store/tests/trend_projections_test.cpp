/*
 * Checks how trend projections are saved and loaded, and how their spec is kept as a JSON
 * document. Small builders produce a projection and the row expected from it, so a test can save
 * one and compare the whole loaded row. The first test covers which saves replace a row and which
 * add one. The second fixes the stored text exactly, then overwrites it with hand-written
 * documents to see which of them load.
 */
#include "store/trend_projections.hpp"

#include <gtest/gtest.h>

#include "ledger_db.hpp"

namespace strovant::store {
namespace {

using protocol::Period;
using testing::at;
using testing::day;
using testing::exec;
using testing::integer;
using testing::sym;
using testing::texts;

// The second path has no focus and empty texts, so one spec covers both a present and a null focus
// as well as empty strings.
protocol::TrendProjectionSpec spec_of(std::string_view title, std::optional<protocol::ProjectionFocus> focus) {
  return {{{1100, "前高", protocol::LevelRole::resistance}, {950, "中枢下沿", protocol::LevelRole::support}},
          {{std::string(title), {1000, 1080, 1040}, std::move(focus), 1080, 950, "放量", "持有"},
           {"回落", {1000, 960}, std::nullopt, 960, 1100, "", ""}}};
}

// The values are given by position and must follow the member order of NewTrendProjection. The
// focus label contains quotes and a line break to exercise escaping, and the time has a half
// second so that a lost fraction would show in the comparison.
NewTrendProjection projection(Period period, std::string_view date, std::string_view content) {
  return NewTrendProjection{sym("600000.SH"),
                            day(date),
                            period,
                            100,
                            1000,
                            std::string(content),
                            spec_of("上攻", protocol::ProjectionFocus{1, "\"突破\"\n"}),
                            2300,
                            protocol::ChatFinish::completed,
                            at(std::string(date) + "T10:00:00.5")};
}

// A loaded row is expected to be exactly what was saved plus its id, so tests compare whole rows
// and not single members.
TrendProjectionRow row_of(int64_t id, const NewTrendProjection& p) {
  return TrendProjectionRow{id,      p.symbol, p.trade_date,  p.period, p.price_scale, p.anchor_price_scaled,
                            p.content, p.spec, p.thinking_ms, p.finish, p.created_at};
}

using TrendProjectionTest = testing::LedgerDbTest;

TEST_F(TrendProjectionTest, ASaveReplacesTheRowOfItsKeysAndKeepsTheId) {
  const NewTrendProjection first = projection(Period::day, "2024-01-02", "第一版");
  auto id = save_trend_projection(app(), first);
  ASSERT_TRUE(id) << id.error().message();

  // Same symbol, date and period as the first, with the optional members emptied. The second save
  // must clear the old spec, thinking time and finish, not keep them where the new value is
  // missing.
  NewTrendProjection second = first;
  second.content = "第二版";
  second.spec = std::nullopt;
  second.thinking_ms = std::nullopt;
  second.finish = std::nullopt;
  second.anchor_price_scaled = 1010;
  second.created_at = at("2024-01-02T14:00:00");
  auto again = save_trend_projection(app(), second);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *id);
  EXPECT_EQ(load_trend_projection(app(), first.symbol, first.trade_date, Period::day).value(), row_of(*id, second));
  // A missing spec is stored as SQL NULL. The JSON text null would come back in lower case and
  // fail this comparison.
  EXPECT_EQ(texts(app(), "SELECT COALESCE(spec_json, 'NULL') FROM trend_projections"),
            std::vector<std::string>{"NULL"});

  // Another period of the day, or the same period of another day, is a row of its own.
  for (const NewTrendProjection& other :
       {projection(Period::min30, "2024-01-02", "30m"), projection(Period::day, "2024-01-03", "next day")}) {
    auto other_id = save_trend_projection(app(), other);
    ASSERT_TRUE(other_id) << other_id.error().message();
    EXPECT_NE(*other_id, *id);
    EXPECT_EQ(load_trend_projection(app(), other.symbol, other.trade_date, other.period).value(),
              row_of(*other_id, other));
  }
  // Four saves have succeeded, but the second one replaced its row, which leaves 3.
  EXPECT_EQ(integer(app(), "SELECT COUNT(*) FROM trend_projections"), 3);

  // The table takes only 1d, 30m and 5m; a refused save writes nothing.
  EXPECT_FALSE(save_trend_projection(app(), projection(Period::week, "2024-01-02", "周")));
  EXPECT_EQ(integer(app(), "SELECT COUNT(*) FROM trend_projections"), 3);
  // Finding no row is a successful load with an empty result; an error would make value() throw.
  EXPECT_EQ(load_trend_projection(app(), first.symbol, day("2024-01-04"), Period::day).value(), std::nullopt);
}

// Works on a single saved row: first the text that the store wrote, then the same row with its
// document replaced case by case.
TEST_F(TrendProjectionTest, TheStoredDocumentIsWrittenCompactAndReadByItsRules) {
  auto id = save_trend_projection(app(), projection(Period::min5, "2024-01-02", "x"));
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(texts(app(), "SELECT spec_json FROM trend_projections"),
            std::vector<std::string>{
                R"({"levels":[{"price_scaled":1100,"label":"前高","role":"resistance"},{"price_scaled":950,)"
                R"("label":"中枢下沿","role":"support"}],"paths":[{"title":"上攻","points_scaled":[1000,1080,1040],)"
                R"("focus":{"point_index":1,"label":"\"突破\"\n"},"confirm_scaled":1080,"invalidation_scaled":950,)"
                R"("watch":"放量","action":"持有"},{"title":"回落","points_scaled":[1000,960],"focus":null,)"
                R"("confirm_scaled":960,"invalidation_scaled":1100,"watch":"","action":""}]})"});


  // The members each path needs after its points. Focus is not among them, so a case can leave it
  // out or set it to null.
  const std::string path_tail = R"("confirm_scaled":1,"invalidation_scaled":2,"watch":"w","action":"a")";
  struct Case {
    std::string document;
    std::string failure;  // empty: reads
  };
  // Members may come in any order, unknown ones are skipped, and a focus may be missing or null,
  // while every other path member is required. Prices must be written as integers: 1100.0 and 11e2
  // are refused although both equal 1100. A level may also be an array of its three values, so
  // [1100,"L"] fails with length 2.
  const Case cases[] = {
      {R"({"paths":[],"extra":[1,{"a":null}],"levels":[{"role":"pivot","price_scaled":1100,"label":"L","x":1}]})",
       ""},
      {R"({"levels":[],"paths":[{"title":"t","points_scaled":[1],)" + path_tail + "}]}", ""},
      {R"({"levels":[],"paths":[{"title":"t","points_scaled":[1],"focus":null,)" + path_tail + "}]}", ""},
      {R"({"levels":[[1100,"L","support"]],"paths":[]})", ""},  // the positional form of a record
      {R"({"levels":[],"paths":[{"title":"t","points_scaled":[1],"confirm_scaled":1,"invalidation_scaled":2,)"
       R"("action":"a"}]})",
       "missing field `watch`"},
      {R"({"levels":[{"price_scaled":1100.0,"label":"L","role":"pivot"}],"paths":[]})", "invalid type"},
      {R"({"levels":[{"price_scaled":11e2,"label":"L","role":"pivot"}],"paths":[]})", "invalid type"},
      {R"({"levels":[{"price_scaled":1100,"label":"L","role":"Pivot"}],"paths":[]})", "unknown variant `Pivot`"},
      {R"({"levels":[],"levels":[],"paths":[]})", "duplicate field `levels`"},
      {R"({"levels":[[1100,"L"]],"paths":[]})", "invalid length 2"},
  };
  for (const Case& c : cases) {
    // No WHERE clause is needed because the table holds just the row saved above. Writing the text
    // directly gets documents past the store's own writer.
    auto stmt = app().prepare("UPDATE trend_projections SET spec_json = ?1");
    ASSERT_TRUE(stmt && stmt->execute(c.document)) << c.document;
    auto loaded = load_trend_projection(app(), sym("600000.SH"), day("2024-01-02"), Period::min5);
    if (c.failure.empty()) {
      ASSERT_TRUE(loaded) << c.document << ": " << loaded.error().message();
      // Two things can be empty here, the row and its spec, and both must be present before the
      // paths are read.
      ASSERT_TRUE(*loaded && (*loaded)->spec) << c.document;
      // None of the accepted documents sets a focus, whether it is left out or null. Documents
      // with no paths pass through without a check.
      for (const auto& path : (*loaded)->spec->paths) EXPECT_FALSE(path.focus) << c.document;
    } else {
      ASSERT_FALSE(loaded) << c.document;
      EXPECT_TRUE(loaded.error().message().starts_with("Conversion error from type Text at index: 7, "))
          << loaded.error().message();
      // The message is searched and not compared whole, since c.failure holds just the part that
      // tells the cases apart.
      EXPECT_NE(loaded.error().message().find(c.failure), std::string::npos) << loaded.error().message();
    }
  }

}

}  // namespace
}  // namespace strovant::store
