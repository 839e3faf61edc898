/*
 * Checks the two text forms that leave the updater: the publication date, parsed from the feed's
 * RFC 3339 text and written in another layout, and the status as JSON. The JSON is compared as a
 * whole string, so key order and explicit nulls are part of what is held fixed.
 */
#include "updater/update_status.hpp"

#include <gtest/gtest.h>

namespace strovant::updater {
namespace {

TEST(PubDateTest, KeepsTheFeedsOffsetAndWritesTheHourWithoutALeadingZero) {
  // A fraction loses its trailing zeros (.250 becomes .25) but keeps at least one digit, hence .0
  // when there was none. The offset gains seconds. A lower-case t or z and a space in place of T
  // are accepted.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2026-01-15T08:30:00+08:00", "2026-01-15 8:30:00.0 +08:00:00"},
      {"2026-01-15T16:05:09.250Z", "2026-01-15 16:05:09.25 +00:00:00"},
      {"2026-01-15T03:04:05.000000001-05:00", "2026-01-15 3:04:05.000000001 -05:00:00"},
      {"2026-01-15t00:00:00.5+05:30", "2026-01-15 0:00:00.5 +05:30:00"},
      {"2026-01-15 23:59:59z", "2026-01-15 23:59:59.0 +00:00:00"},
  };
  for (const auto& [feed, text] : cases) {
    const auto parsed = parse_rfc3339(feed);
    ASSERT_TRUE(parsed) << feed;
    EXPECT_EQ(pub_date_text(*parsed), text) << feed;
  }
}

TEST(PubDateTest, RefusesWhatIsNoRfc3339DateTime) {
  // The limits sit close to valid input: ten fraction digits where nine are accepted above, a 30
  // February, an offset of 24 hours, and a point with no digit after it.
  for (const char* text : {"", "2026-01-15", "2026-01-15T08:30:00", "2026-01-15T08:30+08:00", "2026-02-30T08:30:00Z",
                           "2026-01-15T08:30:00+8:00", "2026-01-15T08:30:00+24:00", "2026-01-15T08:30:00.Z",
                           "2026-01-15T08:30:00.1234567890Z", "2026-01-15X08:30:00Z", "15/01/2026 08:30"}) {
    EXPECT_FALSE(parse_rfc3339(text)) << text;
  }
}

TEST(UpdateStatusTest, WritesEveryKeyInOrderAndTheStepTaggedByKind) {
  UpdateStatus status{.current_version = "0.1.3", .checking = false, .available = {}, .step = UpdateStep::idle()};
  EXPECT_EQ(base::to_json(status), R"({"current_version":"0.1.3","checking":false,"available":null,"step":{"kind":"idle"}})");

  status.available = AvailableUpdate{.version = "0.1.4", .notes = std::nullopt, .pub_date = std::nullopt};
  status.step = UpdateStep::downloading(524288, std::nullopt);
  EXPECT_EQ(base::to_json(status),
            R"({"current_version":"0.1.3","checking":false,"available":{"version":"0.1.4","notes":null,"pub_date":null},)"
            R"("step":{"kind":"downloading","downloaded":524288,"total":null}})");

  // A known total is a number here and null above when unknown; the key is not left out. Quotes
  // inside a failure message are escaped, while the Chinese text stays as it is.
  const std::vector<std::pair<UpdateStep, std::string>> steps = {
      {UpdateStep::downloading(10, 20), R"({"kind":"downloading","downloaded":10,"total":20})"},
      {UpdateStep::verifying(), R"({"kind":"verifying"})"},
      {UpdateStep::installing(), R"({"kind":"installing"})"},
      {UpdateStep{.kind = UpdateStep::Kind::restarting}, R"({"kind":"restarting"})"},
      {UpdateStep::failed("安装更新包失败：\"x\""), R"({"kind":"failed","message":"安装更新包失败：\"x\""})"},
  };
  for (const auto& [step, json] : steps) EXPECT_EQ(base::to_json(step), json);
}

}  // namespace
}  // namespace strovant::updater
