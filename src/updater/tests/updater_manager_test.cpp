/*
 * Drives the whole updater through its public calls, check, install and the background schedule,
 * against a fake feed, a fake clock and a program file in a private directory. A check claims the
 * updater, publishes a "checking" status, asks the feed and publishes the result. An installation
 * then takes the version found, downloads, verifies and replaces the file, publishing its steps.
 * The tests judge the returned value, the published events, the number of requests and the files
 * on disk. One claim excludes another, so tests with threads first wait until the request is in
 * flight.
 */
#include "updater/updater_manager.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_feed.hpp"
#include "minisign_signer.hpp"
#include "temp_dir.hpp"

namespace strovant::updater {
namespace {

using namespace std::chrono_literals;
using testing::FakeFeed;
using testing::manifest_json;
using testing::PackageReply;
using testing::read_file;
using testing::TempDir;
using testing::TestKey;
using testing::write_file;
using Kind = UpdateStep::Kind;

const std::string kOldProgram = "the running program";
// The loop adds one byte per turn, so the package is exactly 200,000 bytes long. The length texts
// further down (199999, 200001) are written out from this size.
const std::string kPackage = [] {
  std::string bytes = "\x7f" "ELF the new program ";
  for (int i = 0; bytes.size() < 200'000; ++i) bytes += static_cast<char>('a' + i % 26);
  return bytes;
}();

base::DateTime start_wall() {
  return base::DateTime::from_hms(base::Date::from_ymd(2026, 1, 15).value(), 9, 0, 0).value();
}

// A fake clock that also counts the sleeps begun on it, so a test knows when the schedule is asleep again.
class CountingClock final : public runtime::Clock {
 public:
  base::DateTime wall_now() const override { return fake.wall_now(); }
  runtime::Instant mono_now() const override { return fake.mono_now(); }
  void attach(runtime::Waker* waker) override {
    // The waker is attached before the sleep is counted. Once wait_for_sleeps returns, the waker
    // is known to the fake clock, and an advance made after that reaches it.
    fake.attach(waker);
    {
      std::lock_guard lock(mutex_);
      ++sleeps_;
    }
    changed_.notify_all();
  }
  void detach(runtime::Waker* waker) override { fake.detach(waker); }
  void block(runtime::Waker& waker, std::optional<runtime::Instant> deadline) override { fake.block(waker, deadline); }

  // The count is a total since construction, not since the last call, so successive waits ask for
  // 1, 2, 3 and so on. The limit of 30 s is real time and turns a hang into a failed test.
  bool wait_for_sleeps(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return sleeps_ >= count; });
  }

  runtime::FakeClock fake{start_wall()};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t sleeps_ = 0;
};

// One updater over a fake feed, a fake clock and a program file in a private directory.
struct Harness {
  // A null clock means the harness's own fake one. A clock passed in is held by reference and must
  // outlive the harness.
  explicit Harness(PackageKind kind = PackageKind::bundle, std::function<void(UpdaterSettings&)> tweak = {},
                   runtime::Clock* use_clock = nullptr) {
    write_file(exe, kOldProgram);
    UpdaterSettings settings;
    settings.endpoint = testing::kFeedEndpoint;
    settings.public_key = key.public_key_setting();
    settings.package_kind = kind;
    settings.executable = exe;
    // Runs after the defaults are set and before the manager is built, so a test can override any
    // of the settings above.
    if (tweak) tweak(settings);
    manager = std::make_unique<UpdaterManager>(settings, feed.client(), use_clock ? *use_clock : clock,
                                               [this](const UpdateStatus& s) {
                                                 // The callback can run on the thread of a schedule,
                                                 // a held check or an installation while the test
                                                 // reads the events, hence the lock.
                                                 std::lock_guard lock(mutex);
                                                 events.push_back(s);
                                                 event_times.push_back(std::chrono::steady_clock::now());
                                               });
  }

  // The feed offers `version` with a package signed for it.
  void offer(const std::string& version = "0.1.4", PackageReply package = {}) {
    // An empty package stands for kPackage. It is filled in before signing, because the signature
    // must cover the bytes the feed will serve.
    if (package.bytes.empty()) package.bytes = kPackage;
    feed.set_manifest(manifest_json(version, key.sign(package.bytes, "timestamp:1768437000\tversion:" + version),
                                    "- 修复若干问题", "2026-01-15T08:30:00+08:00"));
    feed.set_package(std::move(package));
  }

  std::vector<UpdateStatus> take_events() {
    std::lock_guard lock(mutex);
    // The times are cleared together with the events, so that the two lists keep matching by
    // index.
    event_times.clear();
    return std::exchange(events, {});
  }
  std::size_t event_count() {
    std::lock_guard lock(mutex);
    return events.size();
  }

  FakeFeed feed;
  TestKey key;
  TempDir dir;
  std::filesystem::path exe = dir / "pellion";
  CountingClock clock;
  std::mutex mutex;
  std::vector<UpdateStatus> events;
  std::vector<std::chrono::steady_clock::time_point> event_times;
  // Declared last and thus destroyed first, while the feed, the clock, the mutex and the event
  // lists that it uses still exist.
  std::unique_ptr<UpdaterManager> manager;
};

std::vector<Kind> kinds_of(const std::vector<UpdateStatus>& events) {
  std::vector<Kind> out;
  for (const auto& e : events) out.push_back(e.step.kind);
  return out;
}

TEST(UpdaterStatusTest, RightAfterStartNothingIsFoundAndNothingRuns) {
  Harness h;
  EXPECT_EQ(base::to_json(h.manager->status()),
            R"({"current_version":"0.1.3","checking":false,"available":null,"step":{"kind":"idle"}})");
  EXPECT_EQ(h.manager->current_version(), "0.1.3");
  // Building the manager neither publishes a status nor asks the feed; both begin with the first
  // check.
  EXPECT_EQ(h.event_count(), 0u);
  EXPECT_EQ(h.feed.manifest_requests(), 0u);
}

TEST(UpdaterCheckTest, AFoundUpdateIsKeptUntilACheckSaysOtherwiseAndAFailureKeepsIt) {
  Harness h;
  h.offer("0.1.4");
  auto found = h.manager->check(true);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(base::to_json(*found),
            R"({"current_version":"0.1.3","checking":false,"available":{"version":"0.1.4","notes":"- 修复若干问题",)"
            R"("pub_date":"2026-01-15 8:30:00.0 +08:00:00"},"step":{"kind":"idle"}})");
  auto events = h.take_events();
  // One event when the check claims the updater and one when it ends. The first shows what was
  // known before, here nothing, and the second equals the value returned to the caller.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].checking);
  EXPECT_FALSE(events[0].available);
  EXPECT_EQ(events[1], *found);

  // A failed check keeps what an earlier one found, and says why it failed.
  h.feed.set_manifest("busy", 503);
  auto failed = h.manager->check(true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "update_check_failed");
  EXPECT_TRUE(failed.error().message.starts_with("无法连接更新服务：HTTP status 503 from http://127.0.0.1:"))
      << failed.error().message;
  events = h.take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].checking);
  EXPECT_FALSE(events[1].checking);
  // The update found earlier survives the failure, so it can still be offered and installed.
  ASSERT_TRUE(events[1].available);
  EXPECT_EQ(events[1].available->version, "0.1.4");

  // A check that finds no newer version clears the found one.
  h.feed.set_manifest(R"({"version":"0.1.3"})");
  // An answer of "nothing newer" is a success and replaces the earlier finding, unlike the failure
  // above.
  auto none = h.manager->check(true);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(none->available);
  EXPECT_EQ(h.take_events().size(), 2u);
  EXPECT_EQ(h.feed.manifest_requests(), 3u);
}

TEST(UpdaterCheckTest, TheBackgroundGoesToTheFeedOnlyOnceADaySinceTheLastAttemptBegan) {
  Harness h;
  h.offer("0.1.4");
  // No check has gone to the feed yet: the first background check does.
  ASSERT_TRUE(h.manager->check(false));
  EXPECT_EQ(h.feed.manifest_requests(), 1u);

  // A manual check a minute later goes again; a background one an hour after it does not, quietly.
  h.clock.fake.advance(60s);
  ASSERT_TRUE(h.manager->check(true));
  EXPECT_EQ(h.feed.manifest_requests(), 2u);
  h.take_events();
  h.clock.fake.advance(3600s);
  // A background check that is not due succeeds with the current status instead of reporting an
  // error.
  auto quiet = h.manager->check(false);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(*quiet, h.manager->status());
  EXPECT_EQ(h.feed.manifest_requests(), 2u);
  EXPECT_EQ(h.event_count(), 0u);

  // 86,400 s after the start of the last attempt, not before.
  h.clock.fake.advance(86'400s - 3600s - 1ns);
  ASSERT_TRUE(h.manager->check(false));
  EXPECT_EQ(h.feed.manifest_requests(), 2u);
  h.clock.fake.advance(1ns);
  ASSERT_TRUE(h.manager->check(false));
  EXPECT_EQ(h.feed.manifest_requests(), 3u);

  // A failed attempt postpones the background as well: the next try is a day after it began.
  h.feed.set_manifest("", 500);
  h.clock.fake.advance(86'400s);
  ::testing::internal::CaptureStderr();
  // Nobody receives a result from this call, so a failure is written as one line to standard
  // error.
  h.manager->run_background_check();
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(logged.starts_with("Strovant background update check skipped: 无法连接更新服务：HTTP status 500")) << logged;
  EXPECT_EQ(h.feed.manifest_requests(), 4u);
  h.clock.fake.advance(3600s);
  h.manager->run_background_check();
  EXPECT_EQ(h.feed.manifest_requests(), 4u);
  // 3,600 s and 82,800 s make a full day since the failed attempt, and the next request goes out.
  h.clock.fake.advance(86'400s - 3600s);
  h.manager->run_background_check();
  EXPECT_EQ(h.feed.manifest_requests(), 5u);
}

TEST(UpdaterCheckTest, WhileACheckWaitsForTheFeedNothingElseClaimsTheUpdater) {
  Harness h;
  h.offer("0.1.4");
  ASSERT_TRUE(h.manager->check(true));
  h.take_events();

  h.feed.hold_manifest();
  std::expected<UpdateStatus, agent::IpcError> held;
  std::thread waiting([&] { held = h.manager->check(true); });
  // Waiting for the request to arrive makes sure the other thread has claimed the updater. Without
  // it the calls below could come first and claim it themselves.
  ASSERT_TRUE(h.feed.wait_in_flight(1));

  auto manual = h.manager->check(true);
  ASSERT_FALSE(manual);
  EXPECT_EQ(manual.error(), (agent::IpcError{"update_busy", "正在检查或安装更新，请稍候"}));
  ::testing::internal::CaptureStderr();
  h.manager->run_background_check();  // answers the status: no event, no line, no request
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  auto background = h.manager->check(false);
  ASSERT_TRUE(background);
  // The background call answers with the status as it is, which shows the held check still
  // running.
  EXPECT_TRUE(background->checking);
  // The version is known from the first check, so the refusal is due to the running check and not
  // to a missing update.
  auto install = h.manager->install("0.1.4");
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error(), (agent::IpcError{"update_busy", "更新任务正在进行中"}));
  EXPECT_EQ(h.event_count(), 1u) << "only the held check's claim";

  h.feed.release();
  // The result is written by the other thread, so it may be read only after the join.
  waiting.join();
  ASSERT_TRUE(held) << held.error().message;
  EXPECT_FALSE(held->checking);
  EXPECT_EQ(h.feed.manifest_requests(), 2u);
  EXPECT_EQ(h.take_events().size(), 2u);
}

TEST(UpdaterCheckTest, ACheckThatOutlastsItsTimeOutFails) {
  // The fake clock is not moved in this test, yet the check ends: the time-out runs on real time.
  Harness h(PackageKind::bundle, [](UpdaterSettings& s) { s.check_timeout = 300ms; });
  h.feed.set_manifest(R"({"version":"0.1.4",)", 200, true);
  auto result = h.manager->check(true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "update_check_failed");
  EXPECT_NE(result.error().message.find("timed out"), std::string::npos) << result.error().message;
  // The failure must release the claim; otherwise later checks would be refused as busy.
  EXPECT_FALSE(h.manager->status().checking);
}

TEST(UpdaterScheduleTest, FirstCheckAfter12SecondsThenHourlyTicksThatRespectTheDailyGap) {
  Harness h;
  h.offer("0.1.4");
  // Declared after the harness, so its destructor stops and joins the thread while the manager
  // still exists.
  std::jthread schedule([&](std::stop_token stop) { h.manager->run_schedule(stop); });

  // The schedule must be asleep before the clock is moved. An earlier advance would shift the
  // moment from which it measures its 12 seconds.
  ASSERT_TRUE(h.clock.wait_for_sleeps(1));
  // One nanosecond short of the 12 seconds, so nothing may have been requested yet.
  h.clock.fake.advance(12s - 1ns);
  EXPECT_EQ(h.feed.manifest_requests(), 0u);
  h.clock.fake.advance(1ns);
  ASSERT_TRUE(h.clock.wait_for_sleeps(2));  // checked, and asleep until the first hourly tick
  EXPECT_EQ(h.feed.manifest_requests(), 1u);
  EXPECT_EQ(h.take_events().size(), 2u);

  // The first tick, an hour later: not due, so no request and no event.
  h.clock.fake.advance(3600s);
  ASSERT_TRUE(h.clock.wait_for_sleeps(3));
  EXPECT_EQ(h.feed.manifest_requests(), 1u);
  EXPECT_EQ(h.event_count(), 0u);

  // A manual check now (1 h 12 s in) resets the day; 23 missed ticks come as one wake-up, still not due.
  ASSERT_TRUE(h.manager->check(true));
  EXPECT_EQ(h.feed.manifest_requests(), 2u);
  // The clock now stands at 24 h 12 s, 82,800 s after the manual check and thus short of a day.
  // The jump passes 23 hourly ticks at once, and a single new sleep is expected after it, not 23.
  h.clock.fake.advance(23 * 3600s);
  ASSERT_TRUE(h.clock.wait_for_sleeps(4));
  EXPECT_EQ(h.feed.manifest_requests(), 2u);

  // The next tick is exactly a day after the manual check began.
  h.clock.fake.advance(3600s);
  ASSERT_TRUE(h.clock.wait_for_sleeps(5));
  EXPECT_EQ(h.feed.manifest_requests(), 3u);

  schedule.request_stop();
}

TEST(UpdaterInstallTest, PreconditionsRefuseWithoutChangingOrPublishingAnything) {
  // The check succeeds for these kinds as well; it is the installation that requires a bundle.
  for (PackageKind kind : {PackageKind::none, PackageKind::deb}) {
    Harness h(kind);
    h.offer("0.1.4");
    ASSERT_TRUE(h.manager->check(true));
    h.take_events();
    auto refused = h.manager->install("0.1.4");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              (agent::IpcError{"update_not_installed", "请从正式安装的 Pellion 应用程序包内执行自动升级"}));
    EXPECT_EQ(h.event_count(), 0u);
    EXPECT_EQ(h.feed.package_requests(), 0u);
  }

  Harness h;
  const agent::IpcError unavailable{"update_unavailable", "未找到对应版本的待安装更新，请重新检查更新"};
  auto before_check = h.manager->install("0.1.4");
  ASSERT_FALSE(before_check);
  EXPECT_EQ(before_check.error(), unavailable);
  h.offer("0.1.5");
  ASSERT_TRUE(h.manager->check(true));
  h.take_events();
  // The version asked for must equal the one found, character by character. An older version, a
  // leading v or a trailing space is refused, so a caller with an outdated view cannot install
  // something other than what it showed.
  for (const char* stale : {"0.1.4", "v0.1.5", "0.1.5 ", ""}) {
    auto refused = h.manager->install(stale);
    ASSERT_FALSE(refused) << stale;
    EXPECT_EQ(refused.error(), unavailable) << stale;
  }
  // A refused precondition leaves no failed step behind: nothing was claimed, so nothing is
  // published.
  EXPECT_EQ(h.event_count(), 0u);
  EXPECT_EQ(h.feed.package_requests(), 0u);
  EXPECT_EQ(read_file(h.exe), kOldProgram);
}

TEST(UpdaterInstallTest, AGoodPackageReplacesTheExecutableAndPublishesEachStep) {
  // On a fake clock that never moves, progress is published only for the chunk that completes an
  // announced size.
  for (bool announce : {true, false}) {
    Harness h;
    h.offer("0.1.4", PackageReply{.bytes = kPackage, .announce_length = announce, .pieces = 8});
    ASSERT_TRUE(h.manager->check(true));
    h.take_events();

    auto installed = h.manager->install("0.1.4");
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(read_file(h.exe), kPackage);
    EXPECT_EQ(h.dir.names(), std::vector<std::string>{"pellion"});

    const auto events = h.take_events();
    std::vector<std::string> json;
    for (const auto& e : events) json.push_back(base::to_json(e.step));
    // The first event is published before the package is requested, so its total is null even when
    // the server later announces a length.
    std::vector<std::string> expected = {R"({"kind":"downloading","downloaded":0,"total":null})"};
    if (announce) {
      // Doubled braces are literal ones in fmt, and {0} puts the same size into both places.
      expected.push_back(fmt::format(R"({{"kind":"downloading","downloaded":{0},"total":{0}}})", kPackage.size()));
    }
    expected.push_back(R"({"kind":"verifying"})");
    expected.push_back(R"({"kind":"installing"})");
    EXPECT_EQ(json, expected) << "announced size: " << announce;
    for (const auto& e : events) EXPECT_EQ(e.available->version, "0.1.4");

    // The new program runs from the next start; until then the updater stays busy.
    EXPECT_EQ(h.manager->status().step.kind, Kind::installing);
    // A successful installation keeps its claim, unlike a failed one, so even a manual check is
    // turned away.
    EXPECT_EQ(h.manager->check(true).error().code, "update_busy");
  }
}

TEST(UpdaterInstallTest, APackageThatDoesNotVerifyIsRefusedBeforeAnythingIsWritten) {
  const TestKey stranger;
  struct Case {
    std::string name;
    // A function and not a text, because every harness creates its own key and the signature can
    // only be made once that harness exists.
    std::function<std::string(const Harness&)> signature;  // the manifest's signature of kPackage
    std::string detail;
    std::string served = kPackage;
    std::string public_key;  // instead of the harness key's, when set
  };
  // The tampered package has one byte replaced at position 1000 and keeps its 200,000 bytes, so a
  // length check cannot notice it. In the forged case the new comment states the right version,
  // but it is refused earlier, because the comment no longer matches its global signature. The two
  // cases about the stated version carry valid signatures and fail at that last comparison.
  const std::vector<Case> cases = {
      {"tampered package", [](const Harness& h) { return h.key.sign(kPackage, "version:0.1.4"); },
       "the package does not match its signature", kPackage.substr(0, 1000) + "X" + kPackage.substr(1001)},
      {"another key", [&](const Harness&) { return stranger.sign(kPackage, "version:0.1.4"); },
       "the signature was made with another key"},
      {"signed for another version", [](const Harness& h) { return h.key.sign(kPackage, "version:0.1.5"); },
       "the signature does not state version 0.1.4"},
      {"no version stated", [](const Harness& h) { return h.key.sign(kPackage, "timestamp:1768437000"); },
       "the signature does not state version 0.1.4"},
      {"forged trusted comment",
       [](const Harness& h) {
         auto lines = h.key.sign_lines(kPackage, "version:0.1.3");
         lines.trusted = "trusted comment: version:0.1.4";
         return lines.encode();
       },
       "the trusted comment does not match its signature"},
      {"empty signature", [](const Harness&) { return std::string(); }, "the signature is not base64"},
  };
  for (const auto& c : cases) {
    Harness h(PackageKind::bundle, [&](UpdaterSettings& s) {
      if (!c.public_key.empty()) s.public_key = c.public_key;
    });
    // The signature is set apart from the served package, so that the two can disagree.
    h.feed.set_manifest(manifest_json("0.1.4", c.signature(h)));
    h.feed.set_package(PackageReply{.bytes = c.served});
    ASSERT_TRUE(h.manager->check(true)) << c.name;
    h.take_events();

    auto refused = h.manager->install("0.1.4");
    ASSERT_FALSE(refused) << c.name;
    const std::string message = "更新包下载或签名校验失败：" + c.detail;
    EXPECT_EQ(refused.error(), (agent::IpcError{"update_download_failed", message})) << c.name;
    // The first downloading event is the claim and the second the chunk that completes the
    // announced size. No installing step appears, so the refusal came before the program file was
    // touched.
    EXPECT_EQ(kinds_of(h.take_events()),
              (std::vector<Kind>{Kind::downloading, Kind::downloading, Kind::verifying, Kind::failed}))
        << c.name;
    const UpdateStatus status = h.manager->status();
    // The failed step carries the same text the caller received, so a listener to the events
    // learns the reason too.
    EXPECT_EQ(status.step, UpdateStep::failed(message)) << c.name;
    EXPECT_EQ(status.available->version, "0.1.4") << c.name << ": the update is still offered";
    EXPECT_EQ(read_file(h.exe), kOldProgram) << c.name;
    EXPECT_EQ(h.dir.names(), std::vector<std::string>{"pellion"}) << c.name;
  }
}

// No package can verify without a valid key, so none is downloaded: the build's default empty key, or one
// that is no key, ends the installation before its first request.
TEST(UpdaterInstallTest, TheKeyIsReadBeforeAnythingIsDownloaded) {
  // The third key is proper base64 of a two-line text, but its key line decodes to two bytes where
  // 42 are needed. Its detail is left open, so just the common start of the message is compared.
  const struct {
    std::string key;
    std::string detail;
  } cases[] = {
      {"", "the update public key is not base64"},
      {" ", "the update public key is not base64"},
      {encode_base64("untrusted comment: short\nRWQ=\n"), ""},
  };
  for (const auto& c : cases) {
    Harness h(PackageKind::bundle, [&](UpdaterSettings& s) { s.public_key = c.key; });
    h.offer("0.1.4");
    ASSERT_TRUE(h.manager->check(true)) << c.key;
    h.take_events();
    auto refused = h.manager->install("0.1.4");
    ASSERT_FALSE(refused) << c.key;
    EXPECT_EQ(refused.error().code, "update_download_failed") << c.key;
    EXPECT_TRUE(refused.error().message.starts_with("更新包下载或签名校验失败：" + c.detail)) << refused.error().message;
    // A single downloading event: the claim is published first and the key is read after it, which
    // is why the failure still shows up as a step.
    EXPECT_EQ(kinds_of(h.take_events()), (std::vector<Kind>{Kind::downloading, Kind::failed})) << c.key;
    EXPECT_EQ(h.feed.package_requests(), 0u) << c.key;
    EXPECT_EQ(read_file(h.exe), kOldProgram) << c.key;
  }
}

// The package is held to the length its manifest or its server announces, and to the settings' cap, as
// it streams; a download cut short is refused. The program file stays as it was, and nothing else is left.
TEST(UpdaterInstallTest, APackageLongerOrShorterThanAnnouncedIsRefusedAndTheTargetIsUntouched) {
  // Two places enforce a limit. A length announced by the server is refused at once ("announced
  // with"), while a chunked reply has to be counted as it arrives ("longer than"). A package that
  // is too short can be noticed only at its end. With the cap at 100,000 and no length in the
  // manifest, the cap alone decides. The empty detail of the first case matches any message, so
  // there the error code carries the check.
  const struct {
    std::string name;
    PackageReply reply;
    std::optional<uint64_t> manifest_length;
    uint64_t cap;
    std::string detail;
  } cases[] = {
      {"cut short by the server", PackageReply{.bytes = kPackage, .pieces = 4, .cut_short = true}, std::nullopt,
       kMaxPackageBytes, ""},
      {"longer than the manifest says", PackageReply{.bytes = kPackage}, kPackage.size() - 1, kMaxPackageBytes,
       "announced with 200000 bytes, more than the 199999 allowed"},
      {"longer than the manifest says, chunked", PackageReply{.bytes = kPackage, .announce_length = false, .pieces = 8},
       kPackage.size() - 1, kMaxPackageBytes, "longer than the 199999 bytes announced or allowed"},
      {"shorter than the manifest says", PackageReply{.bytes = kPackage, .announce_length = false}, kPackage.size() + 1,
       kMaxPackageBytes, "has 200000 bytes, not the 200001 its manifest announces"},
      {"over the cap", PackageReply{.bytes = kPackage}, std::nullopt, 100'000,
       "announced with 200000 bytes, more than the 100000 allowed"},
      {"over the cap, chunked", PackageReply{.bytes = kPackage, .announce_length = false, .pieces = 8}, std::nullopt,
       100'000, "longer than the 100000 bytes announced or allowed"},
  };
  for (const auto& c : cases) {
    Harness h(PackageKind::bundle, [&](UpdaterSettings& s) { s.max_package_bytes = c.cap; });
    // The signature fits the package in every case, so the length is the reason for the refusal.
    h.feed.set_manifest(manifest_json("0.1.4", h.key.sign(kPackage, "version:0.1.4"), std::nullopt, std::nullopt,
                                      testing::kPackageUrl, c.manifest_length));
    h.feed.set_package(c.reply);
    ASSERT_TRUE(h.manager->check(true)) << c.name;
    auto refused = h.manager->install("0.1.4");
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().code, "update_download_failed") << c.name;
    EXPECT_NE(refused.error().message.find(c.detail), std::string::npos) << c.name << ": " << refused.error().message;
    EXPECT_EQ(h.manager->status().step.kind, Kind::failed) << c.name;
    EXPECT_EQ(read_file(h.exe), kOldProgram) << c.name;
    EXPECT_EQ(h.dir.names(), std::vector<std::string>{"pellion"}) << c.name;
  }

  // The exact length announced is accepted.
  Harness h;
  // Together with the cases one byte above and below, this pins the comparison to exact equality.
  h.feed.set_manifest(manifest_json("0.1.4", h.key.sign(kPackage, "version:0.1.4"), std::nullopt, std::nullopt,
                                    testing::kPackageUrl, kPackage.size()));
  h.feed.set_package(PackageReply{.bytes = kPackage});
  ASSERT_TRUE(h.manager->check(true));
  auto installed = h.manager->install("0.1.4");
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(read_file(h.exe), kPackage);
}

TEST(UpdaterInstallTest, AFailedInstallationCanBeRetriedAndTheNextCheckClearsTheFailure) {
  Harness h;
  h.offer("0.1.4");
  // Replaces the package that offer() set and keeps the manifest with its signature of kPackage,
  // so the added bytes make verification fail.
  h.feed.set_package(PackageReply{.bytes = kPackage + "tampered"});
  ASSERT_TRUE(h.manager->check(true));
  ASSERT_FALSE(h.manager->install("0.1.4"));
  ASSERT_EQ(h.manager->status().step.kind, Kind::failed);

  // A check while the step is failed first publishes it idle (and checking), then the result.
  h.take_events();
  // The check is allowed although the last installation failed; a failed step does not hold the
  // claim.
  ASSERT_TRUE(h.manager->check(true));
  auto events = h.take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].step, UpdateStep::idle());
  EXPECT_TRUE(events[0].checking);
  EXPECT_FALSE(events[1].checking);

  // The feed still serves the altered package, so this fails again. The next call starts straight
  // from the failed step with no check between, which shows that the update found stays
  // installable.
  ASSERT_FALSE(h.manager->install("0.1.4"));
  h.feed.set_package(PackageReply{.bytes = kPackage});
  auto retried = h.manager->install("0.1.4");
  ASSERT_TRUE(retried) << retried.error().message;
  EXPECT_EQ(read_file(h.exe), kPackage);
}

TEST(UpdaterInstallTest, DownloadFailuresAndStallsEndInAFailedStep) {
  struct Case {
    std::string name;
    PackageReply reply;
    std::string detail;  // a part of the failure text
  };
  // The error replies have bodies of their own, which must not be taken for a package. The stalls
  // are tried with and without an announced length, since the end of the download is recognised
  // differently in the two.
  const std::vector<Case> cases = {
      {"not found", PackageReply{.status = 404, .bytes = "gone"}, "HTTP status 404"},
      {"server error", PackageReply{.status = 500, .bytes = "oops"}, "HTTP status 500"},
      {"stall with a length", PackageReply{.bytes = kPackage, .announce_length = true, .stall = true}, "timed out"},
      {"stall without a length", PackageReply{.bytes = kPackage, .announce_length = false, .stall = true}, "timed out"},
  };
  for (const auto& c : cases) {
    // Short enough to keep the stalled cases quick; the time passes on the real clock, as the fake
    // one stands still.
    Harness h(PackageKind::bundle, [](UpdaterSettings& s) { s.download_timeout = 500ms; });
    h.offer("0.1.4");
    h.feed.set_package(c.reply);
    ASSERT_TRUE(h.manager->check(true)) << c.name;
    auto failed = h.manager->install("0.1.4");
    ASSERT_FALSE(failed) << c.name;
    EXPECT_EQ(failed.error().code, "update_download_failed") << c.name;
    EXPECT_TRUE(failed.error().message.starts_with("更新包下载或签名校验失败：")) << c.name;
    EXPECT_NE(failed.error().message.find(c.detail), std::string::npos) << c.name << ": " << failed.error().message;
    // The status repeats the returned message in full, prefix and detail.
    EXPECT_EQ(h.manager->status().step, UpdateStep::failed(failed.error().message)) << c.name;
    EXPECT_EQ(read_file(h.exe), kOldProgram) << c.name;
  }
}

TEST(UpdaterInstallTest, ProgressIsPublishedAtMostEvery100Milliseconds) {
  // The interval between progress events is measured on the manager's clock, so this test needs
  // one that moves. It is declared outside the loop because the harnesses refer to it.
  runtime::RealClock real;
  for (bool announce : {true, false}) {
    Harness h(PackageKind::bundle, {}, &real);
    // 40 pieces of 5,000 bytes with 15 ms between them take about 600 ms, so at one event per 100
    // ms around six are expected.
    h.offer("0.1.4", PackageReply{.bytes = kPackage, .announce_length = announce, .pieces = 40, .gap = 15ms});
    ASSERT_TRUE(h.manager->check(true));
    h.take_events();
    ASSERT_TRUE(h.manager->install("0.1.4"));

    std::vector<UpdateStatus> events;
    std::vector<std::chrono::steady_clock::time_point> times;
    {
      std::lock_guard lock(h.mutex);
      events = h.events;
      times = h.event_times;
    }
    ASSERT_GE(events.size(), 3u);
    std::size_t progress = 0;
    uint64_t last_count = 0;
    // Event 0 is the claim with nothing downloaded, so counting starts at 1. After the loop,
    // progress is also the index of the last downloading event.
    for (std::size_t i = 1; i < events.size() && events[i].step.kind == Kind::downloading; ++i, ++progress) {
      const UpdateStep& step = events[i].step;
      // The count must grow with every event; publishing the same number twice would fail here.
      EXPECT_GT(step.downloaded, last_count);
      last_count = step.downloaded;
      EXPECT_EQ(step.total, announce ? std::optional<uint64_t>(kPackage.size()) : std::nullopt);
      // The chunk that completes an announced size is published at once, however recent the
      // previous event, so that the display reaches the full size. Without an announced length
      // there is no such chunk.
      const bool completes = announce && step.downloaded == kPackage.size();
      if (!completes) {
        EXPECT_GE(times[i] - times[i - 1], 100ms) << "progress " << i << " came too soon";
      }
    }
    // About 600 ms of trickling: some progress, never one per chunk.
    EXPECT_GE(progress, 1u);
    // The bound is well above the six or so expected, to allow for timing, and well below the 40
    // pieces sent.
    EXPECT_LT(progress, 20u);
    if (announce) {
      EXPECT_EQ(events[progress].step, UpdateStep::downloading(kPackage.size(), kPackage.size()));
    }
    // Verification follows directly after the last progress event.
    EXPECT_EQ(events[progress + 1].step.kind, Kind::verifying);
    EXPECT_EQ(read_file(h.exe), kPackage);
  }
}

TEST(UpdaterInstallTest, ASecondInstallationWhileTheFirstDownloadsIsRefusedAndTheFirstGoesOn) {
  Harness h;
  h.offer("0.1.4");
  ASSERT_TRUE(h.manager->check(true));
  h.feed.hold_package();
  std::expected<void, agent::IpcError> first;
  std::thread installing([&] { first = h.manager->install("0.1.4"); });
  // The first installation has its claim by the time its request is in flight, so the second call
  // is certain to meet it.
  ASSERT_TRUE(h.feed.wait_in_flight(1));

  auto second = h.manager->install("0.1.4");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), (agent::IpcError{"update_busy", "更新任务正在进行中"}));
  auto check = h.manager->check(true);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().code, "update_busy");
  // The refused calls have not changed the step: it is still the first installation's claim, with
  // no byte received.
  EXPECT_EQ(h.manager->status().step, UpdateStep::downloading(0, std::nullopt));

  h.feed.release();
  installing.join();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(read_file(h.exe), kPackage);
  // One request in all, so the refused installation did not reach the server.
  EXPECT_EQ(h.feed.package_requests(), 1u);
}

TEST(UpdaterInstallTest, AnInstallerFailureEndsInAFailedStepWithItsText) {
  Harness h;
  std::filesystem::create_directory(h.dir / "folder");
  // The first harness only lends its directory. It is declared first and so outlives the second,
  // whose program path points into it. The path names a folder, which the installer refuses.
  Harness in_folder(PackageKind::bundle, [&](UpdaterSettings& s) { s.executable = h.dir / "folder"; });
  in_folder.offer("0.1.4");
  ASSERT_TRUE(in_folder.manager->check(true));
  auto failed = in_folder.manager->install("0.1.4");
  ASSERT_FALSE(failed);
  // The code differs from that of download and signature failures: the package had already
  // verified when the installer refused the target.
  EXPECT_EQ(failed.error().code, "update_install_failed");
  EXPECT_EQ(failed.error().message, "安装更新包失败：" + (h.dir / "folder").string() + " is not a regular file");
  EXPECT_EQ(in_folder.manager->status().step, UpdateStep::failed(failed.error().message));
}

}  // namespace
}  // namespace strovant::updater
