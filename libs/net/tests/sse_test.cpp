#include "net/sse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace strovant::net {
namespace {

SseEvent ev(std::string data, std::string type = "message", std::string id = "",
            std::optional<std::uint64_t> retry = std::nullopt) {
  return SseEvent{.event = std::move(type), .data = std::move(data), .id = std::move(id), .retry = retry};
}

std::vector<SseEvent> feed_all(SseParser& parser, const std::vector<std::string_view>& chunks) {
  std::vector<SseEvent> out;
  for (const auto chunk : chunks) {
    auto events = parser.feed(chunk);
    EXPECT_TRUE(events) << events.error().message;
    if (!events) break;
    out.insert(out.end(), events->begin(), events->end());
  }
  return out;
}

std::string show(const std::vector<SseEvent>& events) {
  std::string s;
  for (const auto& e : events) {
    s += "[" + e.event + "|" + e.data + "|" + e.id + "|" + (e.retry ? std::to_string(*e.retry) : "-") + "]";
  }
  return s;
}

TEST(SseParserTest, FramingRules) {
  struct Case {
    const char* name;
    std::string stream;
    std::vector<SseEvent> events;
  };
  const Case cases[] = {
      {"one event", "data: hello\n\n", {ev("hello")}},
      {"data lines join with LF", "data: a\ndata: b\ndata:\n\n", {ev("a\nb\n")}},
      {"only one leading space is dropped", "data:  two\ndata:none\n\n", {ev(" two\nnone")}},
      {"CR line ends", "data: a\rdata: b\r\r", {ev("a\nb")}},
      {"CRLF line ends", "data: a\r\n\r\ndata: b\r\n\r\n", {ev("a"), ev("b")}},
      {"mixed line ends", "data: a\r\n\ndata: b\r\rdata: c\n\r\n", {ev("a"), ev("b"), ev("c")}},
      {"LF CR is two line ends", "data: a\n\r", {ev("a")}},
      {"leading BOM dropped", "\xEF\xBB\xBF" "data: x\n\n", {ev("x")}},
      {"only the first BOM is dropped", "\xEF\xBB\xBF\xEF\xBB\xBF" "data: x\n\n", {}},
      {"comments are skipped", ": keep-alive\ndata: x\n:\n\n", {ev("x")}},
      {"field without a colon has an empty value", "data\n\n", {ev("")}},
      {"data without a colon adds an empty line", "data: a\ndata\n\n", {ev("a\n")}},
      {"no data no event", "event: ping\n\nid: 7\n\n", {}},
      {"event type applies to its event only", "event: error\ndata: e\n\ndata: m\n\n", {ev("e", "error"), ev("m")}},
      {"event type dropped by a blank line without data", "event: ping\n\ndata: m\n\n", {ev("m")}},
      {"last event id carries over", "id: 1\ndata: a\n\ndata: b\n\nid\ndata: c\n\n",
       {ev("a", "message", "1"), ev("b", "message", "1"), ev("c")}},
      {"id with NUL ignored", std::string("id: 5\ndata: a\n\nid: x") + '\0' + "y\ndata: b\n\n",
       {ev("a", "message", "5"), ev("b", "message", "5")}},
      {"retry digits only", "retry: 3000\ndata: a\n\nretry: 12x\nretry: -1\nretry:\ndata: b\n\n",
       {ev("a", "message", "", 3000), ev("b", "message", "", 3000)}},
      {"retry too large ignored", "retry: 99999999999999999999\ndata: a\n\n", {ev("a")}},
      {"unknown fields ignored", "foo: bar\nDATA: no\ndata : no\ndata: yes\n\n", {ev("yes")}},
      {"unfinished event is dropped", "data: a\n\ndata: b\n", {ev("a")}},
      {"last line without end is dropped", "data: a\n\ndata: b", {ev("a")}},
      {"colon inside the value kept", "data: {\"a\":1}\n\n", {ev("{\"a\":1}")}},
      {"trailing spaces kept", "data: [DONE] \n\n", {ev("[DONE] ")}},
      {"UTF-8 text", "data: 你好\n\n", {ev("你好")}},
      {"empty stream", "", {}},
  };
  for (const auto& c : cases) {
    SseParser parser;
    EXPECT_EQ(show(feed_all(parser, {c.stream})), show(c.events)) << c.name;
  }
}

// A sample with every framing feature whose split points fall inside the BOM, inside a CRLF, inside
// a multi-byte character and inside field names.
TEST(SseParserTest, EverySplitIntoTwoChunksGivesTheSameEvents) {
  const std::string stream =
      "\xEF\xBB\xBF: hi\r\n"
      "event: delta\r\nid: 42\r\ndata: {\"content\":\"你好\"}\r\n\r\n"
      "retry: 1500\rdata: line1\rdata:line2\r\r"
      "data\n\n"
      "event: error\ndata: {\"code\":\"x\"}\n\n"
      "data:  [DONE]\r\n\r\n";
  const std::vector<SseEvent> expected = {
      ev("{\"content\":\"你好\"}", "delta", "42"),
      ev("line1\nline2", "message", "42", 1500),
      ev("", "message", "42", 1500),
      ev("{\"code\":\"x\"}", "error", "42", 1500),
      ev(" [DONE]", "message", "42", 1500),
  };
  {
    SseParser whole;
    ASSERT_EQ(show(feed_all(whole, {stream})), show(expected));
  }
  for (std::size_t k = 0; k <= stream.size(); ++k) {
    SseParser parser;
    const std::string_view s(stream);
    EXPECT_EQ(show(feed_all(parser, {s.substr(0, k), s.substr(k)})), show(expected)) << "split at " << k;
  }
  SseParser bytewise;
  std::vector<std::string_view> bytes;
  for (std::size_t k = 0; k < stream.size(); ++k) bytes.push_back(std::string_view(stream).substr(k, 1));
  EXPECT_EQ(show(feed_all(bytewise, bytes)), show(expected));
}

TEST(SseParserTest, EventsComeOutAsSoonAsTheirBlankLineArrives) {
  SseParser parser;
  auto first = parser.feed("data: a\n");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->empty());
  auto second = parser.feed("\ndata: b\n\ndata: c");
  ASSERT_TRUE(second);
  EXPECT_EQ(show(*second), show({ev("a"), ev("b")}));
  // A CR at the end of a chunk already ends the line: the event does not wait for a possible LF.
  auto third = parser.feed("\r\r");
  ASSERT_TRUE(third);
  EXPECT_EQ(show(*third), show({ev("c")}));
  auto fourth = parser.feed("\ndata: d\n\n");
  ASSERT_TRUE(fourth);
  EXPECT_EQ(show(*fourth), show({ev("d")}));
}

TEST(SseParserTest, BadTextAndOversizedLinesFailTheStreamForGood) {
  struct Case {
    const char* name;
    std::vector<std::string_view> chunks;
    SseErrorKind kind;
  };
  const Case cases[] = {
      {"invalid byte", {"data: \xFF\n\n"}, SseErrorKind::InvalidUtf8},
      {"truncated sequence before a line end", {"data: \xE4\xBD\n\n"}, SseErrorKind::InvalidUtf8},
      {"overlong form", {"data: \xC0\xAF\n\n"}, SseErrorKind::InvalidUtf8},
      {"surrogate", {"data: \xED\xA0\x80\n\n"}, SseErrorKind::InvalidUtf8},
      {"above U+10FFFF", {"data: \xF4\x90\x80\x80\n\n"}, SseErrorKind::InvalidUtf8},
      {"broken BOM", {"\xEF\xBB", "data: x\n\n"}, SseErrorKind::InvalidUtf8},
      {"bad byte in a comment", {": \x80\n"}, SseErrorKind::InvalidUtf8},
      {"line longer than the limit", {"data: ", std::string_view("0123456789012345678901234567890123")},
       SseErrorKind::TooLong},
      {"data longer than the limit", {"data: 0123456789\ndata: 0123456789\ndata: 0123456789\n"},
       SseErrorKind::TooLong},
  };
  for (const auto& c : cases) {
    SseParser parser(32);
    std::optional<SseError> error;
    for (const auto chunk : c.chunks) {
      auto events = parser.feed(chunk);
      if (!events) {
        error = events.error();
        break;
      }
    }
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->kind, c.kind) << c.name;
    auto after = parser.feed("data: fine\n\n");
    ASSERT_FALSE(after) << c.name << ": a failed stream stays failed";
    EXPECT_EQ(after.error().kind, c.kind) << c.name;
  }
  // A character cut between chunks is whole again once its line is complete, and a limit is not hit
  // by data that was dispatched before.
  SseParser parser(32);
  EXPECT_EQ(show(feed_all(parser, {"data: \xE4", "\xBD\xA0\n\n", "data: 0123456789012345\n\n",
                                   "data: 0123456789012345\n\n"})),
            show({ev("你"), ev("0123456789012345"), ev("0123456789012345")}));
}

}  // namespace
}  // namespace strovant::net
