// What the page learns about the updater: `UpdateStatus` with its `AvailableUpdate` and `UpdateStep`, in
// the exact JSON forms the page reads from `update_status`, `check_app_update` and the event
// "strovant://update-status", and the publication-date text the page shows beside a found update.
//
// Plain values: copy and share freely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/date_time.hpp"
#include "base/json_record.hpp"
#include "base/json_write.hpp"

namespace strovant::updater {

// A date-time as the feed wrote it: the local reading and its UTC offset, never converted.
struct OffsetDateTime {
  base::DateTime local;
  int32_t offset_seconds = 0;  // east of UTC positive

  friend bool operator==(const OffsetDateTime&, const OffsetDateTime&) = default;
};

// An RFC 3339 date-time ("2026-01-15T08:30:00+08:00", "2026-01-15T16:05:09.250Z"): "T" or "t" (or one
// blank) between date and time, an optional fraction of 1 to 9 digits, "Z", "z" or ±HH:MM. None otherwise.
std::optional<OffsetDateTime> parse_rfc3339(std::string_view text);

// "2026-01-15 8:30:00.0 +08:00:00": the hour without a leading zero, the fraction's nine digits with
// trailing zeros removed but one kept, the offset as ±HH:MM:SS.
std::string pub_date_text(const OffsetDateTime& date);

struct UpdateStep {
  enum class Kind : uint8_t { idle, downloading, verifying, installing, restarting, failed };

  Kind kind = Kind::idle;
  uint64_t downloaded = 0;         // downloading only
  std::optional<uint64_t> total;   // downloading only: the size the server announced
  std::string message;             // failed only: the Chinese text of the failure

  static UpdateStep idle() { return {}; }
  static UpdateStep downloading(uint64_t downloaded, std::optional<uint64_t> total) {
    return {Kind::downloading, downloaded, total, {}};
  }
  static UpdateStep verifying() { return {Kind::verifying, 0, std::nullopt, {}}; }
  static UpdateStep installing() { return {Kind::installing, 0, std::nullopt, {}}; }
  static UpdateStep failed(std::string message) { return {Kind::failed, 0, std::nullopt, std::move(message)}; }

  // An installation is under way: downloading, verifying, installing or restarting.
  bool under_way() const { return kind != Kind::idle && kind != Kind::failed; }

  friend bool operator==(const UpdateStep&, const UpdateStep&) = default;
};

// {"kind":"idle"}, {"kind":"downloading","downloaded":524288,"total":null}, {"kind":"failed","message":"…"}
void json_write(base::JsonWriter& w, const UpdateStep& step);

struct AvailableUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // `pub_date_text` of the feed's date

  friend bool operator==(const AvailableUpdate&, const AvailableUpdate&) = default;
};

constexpr auto json_fields(std::type_identity<AvailableUpdate>) {
  using R = AvailableUpdate;
  return base::json_record<R>("AvailableUpdate", base::field("version", &R::version),
                              base::field("notes", &R::notes), base::field("pub_date", &R::pub_date));
}

struct UpdateStatus {
  std::string current_version;
  bool checking = false;
  std::optional<AvailableUpdate> available;
  UpdateStep step;

  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

constexpr auto json_fields(std::type_identity<UpdateStatus>) {
  using R = UpdateStatus;
  return base::json_record<R>("UpdateStatus", base::field("current_version", &R::current_version),
                              base::field("checking", &R::checking), base::field("available", &R::available),
                              base::field("step", &R::step));
}

}  // namespace strovant::updater
