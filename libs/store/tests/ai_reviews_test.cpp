#include "store/ai_reviews.hpp"

#include <gtest/gtest.h>

#include "ledger_db.hpp"

namespace strovant::store {
namespace {

using testing::at;
using testing::day;
using testing::integer;
using testing::sym;

class AiReviewsTest : public testing::LedgerDbTest {
 protected:
  // A stored stream document of `symbol` on 2024-01-02 at `time`.
  int64_t event(std::string_view time, const std::string& json, std::string_view symbol = "600000.SH",
                std::string_view date = "2024-01-02") {
    auto done = app().execute(
        "INSERT INTO daily_stream_events (symbol, trade_date, occurred_at, event_json) VALUES (?1, ?2, ?3, ?4)",
        symbol, date, std::string(date) + "T" + std::string(time), json);
    EXPECT_TRUE(done) << done.error().message();
    return app().last_insert_rowid();
  }
  static std::string structure(std::string_view key) {
    return R"({"kind":"structure","signal":{"signal_key":")" + std::string(key) + R"("}})";
  }
  static std::string defense(std::string_view key) {
    return R"({"kind":"defense","alert":{"signal_key":")" + std::string(key) + R"("}})";
  }
  static std::string invalidation(std::string_view key) {
    return R"({"kind":"invalidation","signal_key":")" + std::string(key) + R"("})";
  }
  std::optional<int64_t> latest(std::string_view date = "2024-01-02") {
    auto id = latest_reviewable_event(app(), sym("600000.SH"), day(date));
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(std::nullopt);
  }
  bool claim(int64_t id, bool newest_only, std::string_view symbol = "600000.SH") {
    auto claimed =
        claim_ai_review(app(), sym(symbol), day("2024-01-02"), id, at("2024-01-02T11:00:00"), newest_only);
    EXPECT_TRUE(claimed) << claimed.error().message();
    EXPECT_FALSE(app().in_transaction());
    return claimed.value_or(false);
  }
};

TEST_F(AiReviewsTest, OnlyTheDaysNewestSignalEntryIsReviewable) {
  EXPECT_EQ(latest(), std::nullopt);
  const int64_t fill = add_fill("600000.SH", "2024-01-02", Side::buy, 100, 1000);
  (void)fill;  // fill and chat entries are never candidates
  EXPECT_EQ(latest(), std::nullopt);

  const int64_t older = event("10:00:00", defense("d1"));
  EXPECT_EQ(latest(), older);
  const int64_t newest = event("10:30:00", structure("s1"));
  const int64_t same_time = event("10:30:00", structure("s2"));  // equal times: the greater id is newer
  event("10:40:00", structure("s9"), "000001.SZ");              // other symbols and days do not count
  event("11:00:00", structure("s8"), "600000.SH", "2024-01-03");
  EXPECT_EQ(latest(), same_time);
  EXPECT_NE(newest, same_time);

  // An invalidation of the newest entry's key, recorded earlier that day, still cancels it, and the older
  // defence entry does not step in.
  event("09:31:00", invalidation("s2"));
  EXPECT_EQ(latest(), std::nullopt);

  // Claiming without `newest_only` works for any reviewable entry, once.
  EXPECT_TRUE(claim(older, false));
  EXPECT_FALSE(claim(older, false));
  EXPECT_FALSE(claim(same_time, false));  // invalidated
  EXPECT_EQ(integer(app(), "SELECT COUNT(*) FROM ai_reviews"), 1);
}

TEST_F(AiReviewsTest, ClaimsAreCheckedAgainstTheDayAndTheNewestEntry) {
  const int64_t older = event("10:00:00", defense("d1"));
  const int64_t newest = event("10:30:00", structure("s1"));
  const int64_t invalidated_defense = event("10:10:00", defense("d2"));
  event("10:20:00", invalidation("d2"));  // matched through the defence entry's alert key
  const int64_t keyless = event("09:50:00", R"({"kind":"structure","signal":{}})");
  const int64_t other_symbol = event("10:40:00", structure("x"), "000001.SZ");

  struct Case {
    int64_t id;
    bool newest_only;
    bool claimed;
  };
  const Case cases[] = {
      {older, true, false},  // reviewable, but not the newest: refused with `newest_only` ...
      {invalidated_defense, false, false},
      {other_symbol, false, false},  // asked for under another symbol
      {9999, false, false},
      {newest, true, true},
      {newest, true, false},  // claimed for good
      {older, false, true},   // ... and accepted without it
      {keyless, false, true},  // a missing key is never invalidated
  };
  for (const Case& c : cases) EXPECT_EQ(claim(c.id, c.newest_only), c.claimed) << c.id << " " << c.newest_only;
  EXPECT_EQ(latest(), std::nullopt);  // the newest entry is claimed
  EXPECT_EQ(integer(app(), "SELECT COUNT(*) FROM ai_reviews WHERE started_at = '2024-01-02T11:00:00'"), 3);
}

}  // namespace
}  // namespace strovant::store
