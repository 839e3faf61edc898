// A parsed JSON document that keeps everything a strict reader needs to see: members in document order,
// keys given twice (a duplicate stays visible instead of silently replacing the first), the kind of
// every number as JSON wrote it (non-negative integer, negative integer, or a number with a fraction or
// exponent, with its text), and the byte range of every value in the source text for error positions.
//
// Parsing rides on nlohmann-json's SAX interface; its messages never leak. Syntax errors are reported with
// the texts and positions the UI and the gateway expect ("EOF while parsing an object at line 1 column 9", "trailing
// characters at line 1 column 4", "recursion limit exceeded" beyond 127 nested containers).
//
//   auto doc = base::parse_json(R"({"symbol":{"exchange":"SH","code":"600000"},"period":"1d"})");
//   if (!doc) return doc.error().to_string();
//   for (const auto& [key, value] : doc->root().members()) { ... }
//
// Most code does not walk documents by hand: base/json_read.hpp reads declared records from a value or
// straight from text. A `JsonDocument` is immutable after parsing; `JsonValue` is a cheap view into it,
// valid while the document lives. Const access from several threads is safe.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace strovant::base {

// One reading failure: the message, and where in the text it was found (line 0: no position,
// as for values that were read from an already parsed document).
struct JsonError {
  std::string message;
  uint32_t line = 0;
  uint32_t column = 0;

  // The message, plus " at line L column C" when a position is known.
  std::string to_string() const;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

enum class JsonKind : uint8_t { null, boolean, unsigned_integer, signed_integer, floating, string, array, object };

class JsonDocument;

class JsonValue {
 public:
  JsonKind kind() const;
  bool is_null() const { return kind() == JsonKind::null; }
  bool is_string() const { return kind() == JsonKind::string; }
  bool is_object() const { return kind() == JsonKind::object; }
  bool is_array() const { return kind() == JsonKind::array; }
  bool is_number() const;

  bool as_bool() const;            // boolean only
  uint64_t as_unsigned() const;    // unsigned_integer only
  int64_t as_signed() const;       // signed_integer only (always negative)
  double as_double() const;        // any number
  std::string_view as_string() const;  // string only
  // The number as it was written ("1.50", "1e2", "-0"); integers in their decimal form.
  std::string number_text() const;

  // Arrays: elements; objects: members (a key given twice counts twice).
  size_t size() const;

  struct Member;
  class Iterator;
  class Range;
  // Elements of an array, in order.
  Range elements() const;
  // Members of an object, in document order.
  Range members() const;
  // The first member named `key`.
  std::optional<JsonValue> find(std::string_view key) const;

  // Byte range of the value in the text it was parsed from.
  uint32_t source_start() const;
  uint32_t source_end() const;
  // False for a container that a syntax error cut short (only in documents from `parse_json_prefix`).
  bool complete() const;

 private:
  friend class JsonDocument;
  friend struct JsonAccess;
  JsonValue(const JsonDocument* doc, uint32_t index) : doc_(doc), index_(index) {}
  const JsonDocument* doc_;
  uint32_t index_;
};

struct JsonValue::Member {
  std::string_view key;  // empty for array elements
  JsonValue value;       // for a key cut short by a syntax error: the key itself, with `has_value` false
  JsonValue key_node;    // the key as a string value, for error positions
  bool has_value = true;
};

class JsonValue::Iterator {
 public:
  using value_type = Member;
  Member operator*() const;
  Iterator& operator++();
  bool operator==(const Iterator& o) const { return index_ == o.index_; }

 private:
  friend class JsonValue;
  Iterator(const JsonDocument* doc, uint32_t index, uint32_t end, bool object)
      : doc_(doc), index_(index), end_(end), object_(object) {}
  const JsonDocument* doc_;
  uint32_t index_;
  uint32_t end_;
  bool object_;
};

class JsonValue::Range {
 public:
  Iterator begin() const { return begin_; }
  Iterator end() const { return end_; }

 private:
  friend class JsonValue;
  Range(Iterator b, Iterator e) : begin_(b), end_(e) {}
  Iterator begin_;
  Iterator end_;
};

class JsonDocument {
 public:
  JsonValue root() const { return JsonValue(this, 0); }

  // Internal layout, shared with the reader in json_read.cpp.
  enum class NodeType : uint8_t { null, boolean, unsigned_integer, signed_integer, floating, string, array, object, key };
  struct Node {
    NodeType type = NodeType::null;
    bool complete = true;   // false for containers cut short by a syntax error
    uint32_t start = 0;     // byte offsets of the value in the source text
    uint32_t end = 0;
    uint32_t after = 0;     // index of the next node that is not inside this one
    uint32_t count = 0;     // elements or members of a container
    uint32_t text_offset = 0;  // string, key or number text in `text_`
    uint32_t text_size = 0;
    union {
      bool b;
      uint64_t u;
      int64_t i;
      double d;
    } v{};
  };

  const Node& node(uint32_t index) const { return nodes_[index]; }
  uint32_t node_count() const { return static_cast<uint32_t>(nodes_.size()); }
  std::string_view text_of(const Node& n) const { return std::string_view(text_).substr(n.text_offset, n.text_size); }
  // The syntax error that cut the document short, if any (only kept by `parse_json_prefix`).
  const std::optional<JsonError>& syntax_error() const { return syntax_error_; }
  // Whether the top-level value was complete before `syntax_error` (then the error is text after it).
  bool root_complete() const { return root_complete_; }

 private:
  friend class JsonBuilder;
  std::vector<Node> nodes_;
  std::string text_;
  std::optional<JsonError> syntax_error_;
  bool root_complete_ = false;
};

// The whole text must be one JSON value, optionally surrounded by space, tab, line feed and carriage return.
std::expected<JsonDocument, JsonError> parse_json(std::string_view text);

// Like `parse_json`, but on a syntax error keeps what was read before it, with the error attached, so a
// typed reader can report an earlier type error first, as a streaming reader would.
JsonDocument parse_json_prefix(std::string_view text);

// The form of a position in an error text: 1-based line, and the count of bytes of that line before `offset`.
JsonError json_error_at(std::string message, std::string_view text, size_t offset);

}  // namespace strovant::base
