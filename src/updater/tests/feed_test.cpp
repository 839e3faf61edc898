/*
 * Checks how the update feed is read, from the bottom up: ordering two version texts, turning a
 * manifest body into an update record, and fetching that body over HTTP. Reading and fetching
 * share a nested result. The outer layer holds an error text on failure, and the inner optional is
 * empty when the feed was understood but has nothing newer. The fetch tests go through the client
 * of a fake feed on the loopback address, although the request names an https endpoint.
 */
#include "updater/feed.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "fake_feed.hpp"

namespace strovant::updater {
namespace {

using namespace std::chrono_literals;
using testing::FakeFeed;
using testing::kFeedEndpoint;
using testing::manifest_json;

TEST(VersionOrderTest, FollowsSemanticVersionPrecedence) {
  // The third value is the sign of the comparison: 1 when the first version is newer, 0 when
  // equal, -1 when older. 0.10.0 against 0.9.9 and beta.11 against beta.2 fail under a plain text
  // comparison, since numeric parts must compare as numbers. Build metadata after '+' carries no
  // weight.
  const std::vector<std::tuple<std::string, std::string, int>> cases = {
      {"0.1.4", "0.1.3", 1},          {"0.1.3", "0.1.3", 0},         {"0.1.2", "0.1.3", -1},
      {"0.10.0", "0.9.9", 1},         {"1.0.0", "0.99.99", 1},       {"0.1.4-rc.1", "0.1.3", 1},
      {"0.1.3-rc.1", "0.1.3", -1},    {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},                     {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},                            {"0.1.3+build.7", "0.1.3", 0},
  };
  for (const auto& [a, b, order] : cases) {
    const auto got = compare_versions(a, b);
    ASSERT_TRUE(got) << a << " vs " << b;
    EXPECT_EQ(*got, order) << a << " vs " << b;
  }
  // A text that is no version gives an empty result instead of an order. The last one has a major
  // number of twenty digits, beyond what 64 bits hold, so overflow must be refused and not
  // wrapped.
  for (const char* bad : {"", "0.1", "0.1.3.4", "v0.1.4", "01.1.3", "0.1.3-", "0.1.3-01", "0.1.3-a..b", "0.1.3+",
                          "0.1.x", " 0.1.3", "0.1.3 ", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(compare_versions(bad, "0.1.3")) << bad;
  }
}

TEST(ManifestTest, ANewerVersionIsAnUpdateWithItsNotesDateAndPackage) {
  const auto found = read_manifest(manifest_json("0.1.4", "c2ln", "- 修复", "2026-01-15T08:30:00+08:00"), "0.1.3",
                                   "linux-x86_64");
  ASSERT_TRUE(found) << found.error();
  // Two checks come before the double dereference below: the outer one rules out an error, this
  // one rules out "no update".
  ASSERT_TRUE(found->has_value());
  const UpdateRecord& record = **found;
  EXPECT_EQ(record.version, "0.1.4");
  EXPECT_EQ(record.notes, "- 修复");
  ASSERT_TRUE(record.pub_date);
  // The time keeps the offset it came with: 08:30 at +08:00 is not turned into 00:30 UTC.
  EXPECT_EQ(pub_date_text(*record.pub_date), "2026-01-15 8:30:00.0 +08:00:00");
  EXPECT_EQ(record.url, testing::kPackageUrl);
  EXPECT_EQ(record.signature, "c2ln");

  // Notes and date may be absent or null.
  const auto bare = read_manifest(R"({"version":"0.1.4","platforms":{"linux-x86_64":{"url":"https://d.test/p","signature":"s"}}})",
                                  "0.1.3", "linux-x86_64");
  ASSERT_TRUE(bare && bare->has_value());
  EXPECT_FALSE((*bare)->notes);
  EXPECT_FALSE((*bare)->pub_date);
  EXPECT_FALSE((*bare)->length);

  // The package's length, when announced, is kept for the download.
  const auto sized = read_manifest(manifest_json("0.1.4", "s", std::nullopt, std::nullopt, testing::kPackageUrl, 4096),
                                   "0.1.3", "linux-x86_64");
  ASSERT_TRUE(sized && sized->has_value());
  EXPECT_EQ((*sized)->length, 4096u);
}

TEST(ManifestTest, AnEqualOrOlderVersionIsNoUpdateWhateverElseItHolds) {
  // The version is weighed before the other fields. A bad pub_date or an empty platforms object
  // would be an error in a newer manifest, as the next test shows, but here neither is reached.
  // 0.1.3-rc.9 counts as older because a pre-release precedes its release.
  for (const char* body : {R"({"version":"0.1.3"})", R"({"version":"0.1.2","pub_date":"not checked"})",
                           R"({"version":"0.1.3-rc.9","platforms":{}})"}) {
    const auto found = read_manifest(body, "0.1.3", "linux-x86_64");
    ASSERT_TRUE(found) << body << ": " << found.error();
    EXPECT_FALSE(found->has_value()) << body;
  }
}

TEST(ManifestTest, AnUnusableManifestIsAnErrorNeverNoUpdate) {
  // The whole text is compared, positions included: {"notes":"x"} is 13 characters long, so the
  // missing field is reported at column 13, its end. The oversized case is one byte above
  // kMaxPackageBytes, the smallest length over the limit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "the update manifest is unreadable: EOF while parsing a value at line 1 column 0"},
      {R"({"notes":"x"})", "the update manifest is unreadable: missing field `version` at line 1 column 13"},
      {R"({"version":"latest"})", "the update manifest's version \"latest\" is no version"},
      {manifest_json("0.1.4", "s", std::nullopt, "2026-01-15 08:30"),
       "the update manifest's pub_date \"2026-01-15 08:30\" is no date-time"},
      {R"({"version":"0.1.4"})", "the update manifest offers no package for linux-x86_64"},
      {R"({"version":"0.1.4","platforms":{"windows-x86_64":{"url":"https://d.test/p","signature":"s"}}})",
       "the update manifest offers no package for linux-x86_64"},
      {R"({"version":"0.1.4","platforms":{"linux-x86_64":{"url":"https://d.test/p"}}})",
       "the update manifest's linux-x86_64 package is unreadable: missing field `signature`"},
      {manifest_json("0.1.4", "s", std::nullopt, std::nullopt, "http://d.test/p"),
       "the update manifest's linux-x86_64 package is not at an https address"},
      {manifest_json("0.1.4", "s", std::nullopt, std::nullopt, testing::kPackageUrl, kMaxPackageBytes + 1),
       "the update manifest's linux-x86_64 package is larger than 512 MiB"},
      {R"({"version":"0.1.4","platforms":{"linux-x86_64":{"url":"https://d.test/p","signature":"s","length":-1}}})",
       "the update manifest's linux-x86_64 package is unreadable: invalid value: integer `-1`, expected u64"},
  };
  for (const auto& [body, error] : cases) {
    const auto found = read_manifest(body, "0.1.3", "linux-x86_64");
    ASSERT_FALSE(found) << body;
    EXPECT_EQ(found.error(), error) << body;
  }
}

TEST(FeedTest, FetchesTheManifestAndTellsFailuresApart) {
  FakeFeed feed;
  const FeedRequest request{.endpoint = kFeedEndpoint, .current_version = "0.1.3", .platform = "linux-x86_64",
                            .timeout = 30s};
  feed.set_manifest(manifest_json("0.1.4", "sig"));
  auto found = fetch_update(feed.client(), request);
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "0.1.4");

  // Status 204 means no update, although an empty body given to read_manifest is an error.
  feed.set_manifest("", 204);
  found = fetch_update(feed.client(), request);
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(found->has_value());

  feed.set_manifest("oops", 500);
  found = fetch_update(feed.client(), request);
  ASSERT_FALSE(found);
  // Just the start is compared, because the port of the fake feed follows in the message.
  EXPECT_TRUE(found.error().starts_with("HTTP status 500 from http://127.0.0.1:")) << found.error();

  // A redirect is reported and not followed. Its message names the configured feed, not the
  // loopback address seen in the 500 case.
  feed.set_manifest("", 302);
  found = fetch_update(feed.client(), request);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "the update feed at https://updates.pellion.test answered HTTP status 302");

  // Only https feeds are asked.
  auto plain = request;
  plain.endpoint = "http://updates.pellion.test/v1/updates/latest.json";
  found = fetch_update(feed.client(), plain);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "the update feed address is not https");
  // One request for each of the four statuses above; the plain http address was refused before
  // anything was sent.
  EXPECT_EQ(feed.manifest_requests(), 4u);
}

TEST(FeedTest, ACheckThatOutlastsItsTimeOutFails) {
  FakeFeed feed;
  // The JSON breaks off after the colon, yet the failure expected is the time-out and not a parse
  // error. The limit of 300 ms keeps the wait short.
  feed.set_manifest(R"({"version":)", 200, true);
  const auto found = fetch_update(feed.client(), FeedRequest{.endpoint = kFeedEndpoint, .current_version = "0.1.3",
                                                             .platform = "linux-x86_64", .timeout = 300ms});
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().find("timed out"), std::string::npos) << found.error();
}

}  // namespace
}  // namespace strovant::updater
