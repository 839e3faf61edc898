// An incremental reader of a server-sent-event stream (`text/event-stream`).
//
// Bytes go in as they arrive, cut anywhere: inside a line, between the CR and LF of a line end, inside
// a UTF-8 sequence or inside the byte-order mark. Complete events come out in stream order. The
// browser rules apply: one leading byte-order mark is dropped; a line ends at CR, LF or CRLF; a line
// starting with ':' is a comment; a line without ':' is a field with an empty value; one space after
// the ':' is dropped; the fields are "event", "data", "id" and "retry", and other names are ignored;
// data lines are joined with "\n"; a blank line dispatches the event, unless no data line came since
// the last one. The event's type is "message" when no "event" field named one. The last event id and
// the reconnection time carry over from one event to the next, as they do for a browser. A line or an
// event left unfinished when the stream ends is never dispatched.
//
// Two departures from the browser, both failures of the stream rather than silent repairs: bytes that
// are not UTF-8 (a browser would substitute U+FFFD and hand the caller damaged text), and a line or an
// event's data that outgrows `max_buffered_bytes` (an endless line from a faulty server would otherwise
// fill memory). After a failure every further `feed` returns the same error.
//
// Thread contract: one parser per stream, used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace strovant::net {

struct SseEvent {
  std::string event;                 // the type; "message" unless the stream named one
  std::string data;                  // the data lines joined with "\n"
  std::string id;                    // the last event id seen so far in the stream ("" for none)
  std::optional<std::uint64_t> retry;  // the reconnection time in milliseconds set so far, if any

  friend bool operator==(const SseEvent&, const SseEvent&) = default;
};

enum class SseErrorKind {
  InvalidUtf8,  // the stream is not UTF-8 text
  TooLong,      // a line or an event's data outgrew the limit
};

struct SseError {
  SseErrorKind kind = SseErrorKind::InvalidUtf8;
  std::string message;
};

class SseParser {
 public:
  static constexpr std::size_t kDefaultMaxBufferedBytes = 8u << 20;

  explicit SseParser(std::size_t max_buffered_bytes = kDefaultMaxBufferedBytes);

  // Reads `bytes` and returns the events they complete, in order (often none).
  std::expected<std::vector<SseEvent>, SseError> feed(std::string_view bytes);

  const std::string& last_event_id() const { return last_event_id_; }
  std::optional<std::uint64_t> retry() const { return retry_; }

 private:
  void take_line(std::vector<SseEvent>& out);
  std::expected<void, SseError> check_size() const;

  std::size_t max_buffered_bytes_;
  std::string line_;
  std::string data_;
  std::string event_type_;
  std::string last_event_id_;
  std::optional<std::uint64_t> retry_;
  std::size_t bom_checked_ = 0;  // bytes of a possible leading byte-order mark matched so far
  bool bom_done_ = false;
  bool after_cr_ = false;  // the last line ended at a CR, so a LF opening the next bytes belongs to it
  std::optional<SseError> failed_;
};

}  // namespace strovant::net
