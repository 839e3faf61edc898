/*
 * Checks that monitor reviews written through insert_monitor_review come back from
 * load_monitor_reviews in the right order, number and shape. The fixture's two helpers wrap the
 * write and the read, so the ordering test can work with short content strings. The second test
 * calls the store directly to check absent optional fields and refused inserts. Both tests use the
 * ledger database that the base fixture supplies through app().
 */
#include "store/monitor_reviews.hpp"

#include <gtest/gtest.h>

#include "ledger_db.hpp"

namespace strovant::store {
namespace {

using testing::at;
using testing::day;
using testing::sym;

class MonitorReviewsTest : public testing::LedgerDbTest {
 protected:
  // The trade date is the first ten characters of `created`, so 2024-01-03T10:00:00 gives
  // 2024-01-03. A failed insert is recorded as a test failure and returns 0.
  int64_t review(std::string_view symbol, std::string_view created, std::string_view content) {
    auto id = insert_monitor_review(app(), NewMonitorReview{.symbol = sym(symbol),
                                                            .trade_date = day(std::string(created).substr(0, 10)),
                                                            .trigger_summary = "止损",
                                                            .content = std::string(content),
                                                            .thinking_ms = 1500,
                                                            .finish = protocol::ChatFinish::completed,
                                                            .automatic = true,
                                                            .created_at = at(created)});
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }
  // A failed read also yields an empty list, so the expectation on `rows` is what tells it apart
  // from a limit of 0.
  std::vector<std::string> contents(std::string_view symbol, int64_t limit) {
    auto rows = load_monitor_reviews(app(), sym(symbol), limit);
    EXPECT_TRUE(rows) << rows.error().message();
    std::vector<std::string> out;
    for (const auto& row : rows.value_or(std::vector<MonitorReviewRow>{})) out.push_back(row.content);
    return out;
  }
};

TEST_F(MonitorReviewsTest, ListsNewestFirstUpToTheLimit) {
  review("600000.SH", "2024-01-02T10:00:00", "a");
  const int64_t b = review("600000.SH", "2024-01-03T10:00:00", "b");
  const int64_t c = review("600000.SH", "2024-01-03T10:00:00", "c");  // same time: the later id first
  // The newest row of all, so it would lead the list if the symbol filter were lost.
  review("000001.SZ", "2024-01-04T10:00:00", "other");
  // Inserted last but dated between a and b, which shows that time, not insertion order, decides
  // its place.
  review("600000.SH", "2024-01-02T14:59:59.5", "d");
  EXPECT_LT(b, c);

  struct Case {
    int64_t limit;
    std::vector<std::string> contents;
  };
  const Case cases[] = {
      {20, {"c", "b", "d", "a"}},
      {2, {"c", "b"}},
      {0, {}},
      {-1, {"c", "b", "d", "a"}},  // a negative limit lists all
  };
  for (const Case& cs : cases) EXPECT_EQ(contents("600000.SH", cs.limit), cs.contents) << cs.limit;

  auto rows = load_monitor_reviews(app(), sym("600000.SH"), 1);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->front().id, c);
  EXPECT_EQ(rows->front().trade_date, day("2024-01-03"));
  EXPECT_EQ(rows->front().thinking_ms, 1500);
  EXPECT_TRUE(rows->front().automatic);
}

TEST_F(MonitorReviewsTest, AbsentValuesStayAbsentAndRefusedRowsWriteNothing) {
  const NewMonitorReview bare{.symbol = sym("600000.SH"),
                              .trade_date = day("2024-01-02"),
                              .trigger_summary = "手动",
                              .content = "x",
                              .created_at = at("2024-01-02T10:00:00")};
  auto id = insert_monitor_review(app(), bare);
  ASSERT_TRUE(id) << id.error().message();
  auto rows = load_monitor_reviews(app(), bare.symbol, 20);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0], (MonitorReviewRow{*id, bare.symbol, bare.trade_date, std::nullopt, "手动", "x", std::nullopt,
                                          std::nullopt, false, bare.created_at}));

  // Each copy changes one field of a row that has just been inserted with success, so a refusal
  // can be put down to that field.
  NewMonitorReview negative = bare;
  negative.thinking_ms = -1;
  NewMonitorReview orphan = bare;
  orphan.event_id = 999;  // no such stream event
  for (const NewMonitorReview& refused : {negative, orphan}) EXPECT_FALSE(insert_monitor_review(app(), refused));
  // The one row left is `bare`, inserted above.
  EXPECT_EQ(testing::integer(app(), "SELECT COUNT(*) FROM monitor_reviews"), 1);
}

}  // namespace
}  // namespace strovant::store
