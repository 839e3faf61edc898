/*
 * Turns JSON text into a flat list of nodes in document order, with decoded strings and float
 * texts gathered in one side buffer, and gives read access to it through small index-based views.
 * nlohmann's SAX parser drives a builder, which works out where a token lies in the source from a
 * cursor that the input iterator advances. When parsing stops early, the containers still open are
 * closed off so that the part read so far can be walked like a full document. Parser failures are
 * reworded into this reader's own messages, with line and column.
 */
#include "base/json_value.hpp"

#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

#include <nlohmann/json.hpp>

namespace strovant::base {

using NodeType = JsonDocument::NodeType;
using Node = JsonDocument::Node;

std::string JsonError::to_string() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

JsonError json_error_at(std::string message, std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const size_t last_newline = before.rfind('\n');
  const size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  uint32_t line = 1;
  for (size_t i = 0; i < line_start; ++i) line += text[i] == '\n';
  return JsonError{std::move(message), line, static_cast<uint32_t>(offset - line_start)};
}

// ---- JsonValue ----

JsonKind JsonValue::kind() const {
  const NodeType t = doc_->node(index_).type;
  // Keys have a node type of their own but read as strings; the cast needs the other NodeType
  // values to match JsonKind number for number.
  return t == NodeType::key ? JsonKind::string : static_cast<JsonKind>(t);
}
bool JsonValue::is_number() const {
  const JsonKind k = kind();
  return k == JsonKind::unsigned_integer || k == JsonKind::signed_integer || k == JsonKind::floating;
}
// These three accessors read the stored value without looking at the node's type, so check kind()
// first. as_double() does look, and converts integers, which may round above 2^53.
bool JsonValue::as_bool() const { return doc_->node(index_).v.b; }
uint64_t JsonValue::as_unsigned() const { return doc_->node(index_).v.u; }
int64_t JsonValue::as_signed() const { return doc_->node(index_).v.i; }
double JsonValue::as_double() const {
  const Node& n = doc_->node(index_);
  switch (n.type) {
    case NodeType::unsigned_integer: return static_cast<double>(n.v.u);
    case NodeType::signed_integer: return static_cast<double>(n.v.i);
    case NodeType::floating: return n.v.d;
    default: return 0;
  }
}
std::string_view JsonValue::as_string() const { return doc_->text_of(doc_->node(index_)); }
std::string JsonValue::number_text() const {
  const Node& n = doc_->node(index_);
  // A float gives back its stored source text, so 1.50 stays "1.50" rather than being formatted
  // anew from the double.
  if (n.type == NodeType::floating) return std::string(doc_->text_of(n));
  if (n.type == NodeType::unsigned_integer) return std::to_string(n.v.u);
  if (n.type == NodeType::signed_integer) return std::to_string(n.v.i);
  return {};
}
size_t JsonValue::size() const { return doc_->node(index_).count; }
uint32_t JsonValue::source_start() const { return doc_->node(index_).start; }
uint32_t JsonValue::source_end() const { return doc_->node(index_).end; }
bool JsonValue::complete() const { return doc_->node(index_).complete; }

// An array's first element is the node right after it, and `after` is the index just past its
// whole subtree. On a node of another type both ends are `after`, so the loop runs zero times.
JsonValue::Range JsonValue::elements() const {
  const Node& n = doc_->node(index_);
  const uint32_t first = n.type == NodeType::array ? index_ + 1 : n.after;
  return Range(Iterator(doc_, first, n.after, false), Iterator(doc_, n.after, n.after, false));
}
JsonValue::Range JsonValue::members() const {
  const Node& n = doc_->node(index_);
  const uint32_t first = n.type == NodeType::object ? index_ + 1 : n.after;
  return Range(Iterator(doc_, first, n.after, true), Iterator(doc_, n.after, n.after, true));
}
// A linear scan in source order: with duplicate keys the first one wins.
std::optional<JsonValue> JsonValue::find(std::string_view key) const {
  for (const Member& m : members()) {
    if (m.key == key) return m.value;
  }
  return std::nullopt;
}

JsonValue::Member JsonValue::Iterator::operator*() const {
  const JsonValue here(doc_, index_);
  if (!object_) return Member{{}, here, here, true};
  // The text ended after this key and before its value. The key's own node fills the value's
  // place, and the false flag tells the two cases apart.
  if (index_ + 1 >= end_) return Member{doc_->text_of(doc_->node(index_)), here, here, false};
  return Member{doc_->text_of(doc_->node(index_)), JsonValue(doc_, index_ + 1), here, true};
}
// In an object the value sits right after its key, so the step goes past the value's subtree. For
// {"a":[1,2],"b":3} the nodes are object 0, key 1, array 2, numbers 3 and 4, key 5, number 6: from
// key 1 the step reads node 2's `after` and lands on 5. A key without a value leads straight to
// the end.
JsonValue::Iterator& JsonValue::Iterator::operator++() {
  const uint32_t value = object_ ? index_ + 1 : index_;
  index_ = value >= end_ ? end_ : doc_->node(value).after;
  return *this;
}

// ---- Parsing ----

namespace {

// Publishes how far the lexer has read, so the SAX handler can place every value in the text.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // Construction leaves the cursor alone, so making the end iterator does not disturb the
  // position; copies all write to the same cursor.
  CountingIterator(const char* p, const char** cursor) : p_(p), cursor_(cursor) {}
  const char& operator*() const { return *p_; }
  CountingIterator& operator++() {
    *cursor_ = ++p_;
    return *this;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_;
  const char** cursor_;
};

constexpr bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Nesting limit: the 128th open container fails with "recursion limit exceeded".
constexpr size_t kMaxDepth = 127;

}  // namespace

// Receives the parser's events in text order and appends a node for a scalar, a key or an opening
// bracket. Returning false from a handler stops the parse.
class JsonBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  JsonBuilder(std::string_view text, JsonDocument& doc) : text_(text), doc_(doc), cursor_(text.data()) {
    // A starting guess of one node per 8 bytes, plus 4: 800 bytes reserve 104 nodes. The vector
    // still grows when that is too few.
    doc_.nodes_.reserve(text.size() / 8 + 4);
  }

  const char** cursor() { return &cursor_; }

  bool null() override {
    push_scalar(NodeType::null, consumed());
    return true;
  }
  bool boolean(bool val) override {
    // The reference points into the node vector, so it must be filled in before another node is
    // appended.
    Node& n = push_scalar(NodeType::boolean, consumed());
    n.v.b = val;
    return true;
  }
  bool number_integer(number_integer_t val) override {
    const size_t start = value_start();
    const size_t end = number_end(start);
    if (val == 0) {  // "-0" reads as a float, never as an integer
      Node& n = push_scalar(NodeType::floating, end, start);
      n.v.d = -0.0;
      set_text(n, text_.substr(start, end - start));
      return true;
    }
    Node& n = push_scalar(NodeType::signed_integer, end, start);
    n.v.i = val;
    return true;
  }
  bool number_unsigned(number_unsigned_t val) override {
    const size_t start = value_start();
    Node& n = push_scalar(NodeType::unsigned_integer, number_end(start), start);
    n.v.u = val;
    return true;
  }
  // Integers too large for 64 bits also arrive here; the lexeme keeps the digits that the double
  // loses.
  bool number_float(number_float_t val, const string_t& lexeme) override {
    const size_t start = value_start();
    const size_t end = number_end(start);
    if (!std::isfinite(val)) {
      fail(json_error_at("number out of range", text_, end));
      return false;
    }
    Node& n = push_scalar(NodeType::floating, end, start);
    n.v.d = val;
    set_text(n, lexeme);
    return true;
  }
  // The value arrives with its escapes already decoded, while the node's start and end cover the
  // raw text, quotes included.
  bool string(string_t& val) override {
    Node& n = push_scalar(NodeType::string, consumed());
    set_text(n, val);
    return true;
  }
  bool binary(binary_t&) override { return false; }  // JSON text has no binary values

  bool start_object(std::size_t) override { return open(NodeType::object); }
  bool start_array(std::size_t) override { return open(NodeType::array); }
  bool key(string_t& val) override {
    const size_t end = consumed();
    Node n;
    n.type = NodeType::key;
    // value_start() counts from last_end_, so it has to run before last_end_ moves on below.
    n.start = static_cast<uint32_t>(value_start());
    n.end = static_cast<uint32_t>(end);
    set_text(n, val);
    doc_.nodes_.push_back(n);
    // Taken after the push, this is the index where the key's value will go.
    doc_.nodes_.back().after = node_count();
    ++doc_.nodes_[stack_.back()].count;
    key_pending_ = true;
    last_end_ = end;
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    // A number whose value is beyond the double range: refused once read whole ("number out of range").
    if (ex.id == 406) {
      fail(json_error_at("number out of range", text_, number_end(value_start())));
      return false;
    }
    // The position counts the characters the lexer has read, including the one it failed on.
    fail(map_syntax_error(position, ex.what()));
    return false;
  }

  // Run once after parsing. A completed parse leaves the stack empty; otherwise the open
  // containers are stretched to the end of the nodes and the text. For "[1,[2" the nodes are 0 to
  // 3, and arrays 0 and 2 both get `after` 4 and end 5. Without this their `after` would never be
  // set and iteration could not rely on it.
  void finish_cut_short() {
    for (uint32_t index : stack_) {
      doc_.nodes_[index].complete = false;
      doc_.nodes_[index].after = node_count();
      doc_.nodes_[index].end = static_cast<uint32_t>(text_.size());
    }
    // This tells whether the root value was finished, not whether the text was valid: "1 x" has a
    // complete root and a syntax error.
    doc_.root_complete_ = root_done_;
  }

 private:
  uint32_t node_count() const { return static_cast<uint32_t>(doc_.nodes_.size()); }
  size_t consumed() const { return static_cast<size_t>(cursor_ - text_.data()); }

  size_t skip_space(size_t i) const {
    while (i < text_.size() && is_json_space(text_[i])) ++i;
    return i;
  }
  // Where the value now reported starts: past the end of the previous token, white space and the one
  // ',' or ':' that may separate them.
  size_t value_start() const {
    size_t i = skip_space(last_end_);
    if (i < text_.size() && (text_[i] == ',' || text_[i] == ':')) i = skip_space(i + 1);
    return i;
  }
  // The lexer reads one character past a number; the number's end comes from its own grammar instead.
  size_t number_end(size_t i) const {
    const size_t n = text_.size();
    if (i < n && text_[i] == '-') ++i;
    // A leading zero is the whole integer part, so in "01" the number ends after the 0.
    if (i < n && text_[i] == '0') {
      ++i;
    } else {
      while (i < n && is_digit(text_[i])) ++i;
    }
    if (i + 1 < n && text_[i] == '.' && is_digit(text_[i + 1])) {
      i += 2;
      while (i < n && is_digit(text_[i])) ++i;
    }
    if (i < n && (text_[i] == 'e' || text_[i] == 'E')) {
      // The exponent counts when at least one digit follows: "1e3" ends at 3, but "1e+" ends at 1.
      size_t j = i + 1;
      if (j < n && (text_[j] == '+' || text_[j] == '-')) ++j;
      if (j < n && is_digit(text_[j])) {
        i = j;
        while (i < n && is_digit(text_[i])) ++i;
      }
    }
    return i;
  }

  // Stores an offset and a length instead of a view, because the buffer may move as later texts
  // are appended.
  void set_text(Node& n, std::string_view s) {
    n.text_offset = static_cast<uint32_t>(doc_.text_.size());
    n.text_size = static_cast<uint32_t>(s.size());
    doc_.text_.append(s);
  }

  Node& push_scalar(NodeType type, size_t end, std::optional<size_t> start = std::nullopt) {
    Node n;
    n.type = type;
    n.start = static_cast<uint32_t>(start ? *start : value_start());
    n.end = static_cast<uint32_t>(end);
    // A scalar has no children, so the next node is the one right behind it.
    n.after = node_count() + 1;
    added_value();
    last_end_ = end;
    doc_.nodes_.push_back(n);
    return doc_.nodes_.back();
  }

  // Counts a new value in its container (objects count their keys instead).
  void added_value() {
    if (stack_.empty()) {
      root_done_ = true;
    } else if (doc_.nodes_[stack_.back()].type == NodeType::array) {
      ++doc_.nodes_[stack_.back()].count;
    }
    key_pending_ = false;
  }

  bool open(NodeType type) {
    const size_t end = consumed();
    // Checked before the push: with 127 containers open, one more is refused, and the error points
    // at its bracket.
    if (stack_.size() >= kMaxDepth) {
      fail(json_error_at("recursion limit exceeded", text_, end));
      return false;
    }
    Node n;
    n.type = type;
    // The bracket is the last character read, so it starts one byte before the cursor.
    n.start = static_cast<uint32_t>(end - 1);
    const bool is_root = stack_.empty();
    // The parent must be counted before the new container goes on the stack and becomes its top.
    // Unlike a scalar, a root container is not done yet; close() marks that.
    if (!is_root && doc_.nodes_[stack_.back()].type == NodeType::array) ++doc_.nodes_[stack_.back()].count;
    key_pending_ = false;
    stack_.push_back(node_count());
    doc_.nodes_.push_back(n);
    last_end_ = end;
    return true;
  }

  bool close() {
    const size_t end = consumed();
    Node& n = doc_.nodes_[stack_.back()];
    n.end = static_cast<uint32_t>(end);
    // All nodes inside have been appended by now, so the next free index is the first one past the
    // subtree. An empty container gets its own index plus one.
    n.after = node_count();
    stack_.pop_back();
    if (stack_.empty()) root_done_ = true;
    last_end_ = end;
    return true;
  }

  void fail(JsonError error) {
    // The first error is kept; later ones are dropped.
    if (!doc_.syntax_error_) doc_.syntax_error_ = std::move(error);
  }

  // nlohmann's message names what it expected; the open containers tell where we are. Together they
  // give the reader's syntax-error text and position.
  JsonError map_syntax_error(size_t position, std::string_view what) const {
    const size_t len = text_.size();
    const bool eof = what.find("unexpected end of input") != std::string_view::npos || position > len;
    // The parser adds this phrase when the lexer rejected a token, as opposed to a well-formed
    // token in the wrong place.
    const bool lexer_error = what.find("; last read: '") != std::string_view::npos;
    auto context_is = [&](std::string_view c) { return what.find(c) != std::string_view::npos; };

    // Where the offending token starts, past a separator that was accepted before it.
    size_t token = skip_space(last_end_);
    bool separator_taken = false;
    if (!stack_.empty()) {
      const Node& top = doc_.nodes_[stack_.back()];
      if (context_is("while parsing object key")) {
        // A separator was accepted if something came before it: an earlier key or element, or, for
        // an object's value, the key still waiting. In "[1,]" the token therefore moves from the
        // comma at 2 to the bracket at 3, and "trailing comma" is reported at column 4.
        separator_taken = top.count > 0;
      } else if (context_is("while parsing value")) {
        separator_taken = top.type == NodeType::array ? top.count > 0 : key_pending_;
      }
    }
    if (separator_taken && token < len && (text_[token] == ',' || text_[token] == ':')) {
      token = skip_space(token + 1);
    }
    const char first = token < len ? text_[token] : '\0';
    auto peek = [&](std::string message) { return json_error_at(std::move(message), text_, token + 1); };
    auto at_end = [&](std::string message) { return json_error_at(std::move(message), text_, len); };

    // A digit straight after a leading zero: the number itself is refused.
    if (!eof && is_digit(first) && token == last_end_ && last_was_zero()) {
      return json_error_at("invalid number", text_, token + 1);
    }
    if (root_done_ && stack_.empty()) return peek("trailing characters");

    // Which token the grammar wanted here.
    enum class Want { value, key, colon, comma_or_close } want = Want::value;
    bool in_array = false;
    bool first_in_container = false;
    if (!stack_.empty()) {
      const Node& top = doc_.nodes_[stack_.back()];
      in_array = top.type == NodeType::array;
      first_in_container = top.count == 0;
      if (context_is("while parsing object separator")) {
        want = Want::colon;
      } else if (context_is("while parsing object key")) {
        // The dash in the message follows a bare "object" or "array", which keeps these apart from
        // "object key" and "object separator".
        want = Want::key;
      } else if (context_is("while parsing object -") || context_is("while parsing array -")) {
        want = Want::comma_or_close;
      } else {
        want = Want::value;
      }
    }

    // A key that starts with a quote failed inside its string, so it shares the string handling
    // below.
    if (want == Want::value || (want == Want::key && first == '"')) {
      if (eof && !lexer_error) {
        // "[" alone ends inside a list, while "[1," ends where a value was due.
        if (in_array && first_in_container) return at_end("EOF while parsing a list");
        return at_end("EOF while parsing a value");
      }
      if (!eof && in_array && !first_in_container && first == ']' && !lexer_error) return peek("trailing comma");
      if (want == Want::key) return lexer_string_error(what, position);
      if (first == '"') return lexer_string_error(what, position);
      if (first == 't' || first == 'f' || first == 'n') {
        // "tru" runs out of text and is an end-of-input error; "trux" stops at its fourth
        // character with "expected ident" at column 4.
        if (position > len) return at_end("EOF while parsing a value");
        return json_error_at("expected ident", text_, position);
      }
      if (first == '-' || is_digit(first)) {
        if (position > len) return at_end("EOF while parsing a value");
        return json_error_at("invalid number", text_, position);
      }
      return peek("expected value");
    }
    if (want == Want::key) {
      if (eof) return at_end(first_in_container ? "EOF while parsing an object" : "EOF while parsing a value");
      // After a comma a closing brace is the comma's fault: {"a":1,} reports column 8. After a
      // bare opening brace the parser would have accepted it.
      if (first == '}' && !first_in_container) return peek("trailing comma");
      return peek("key must be a string");
    }
    if (want == Want::colon) {
      if (eof) return at_end("EOF while parsing an object");
      return peek("expected `:`");
    }
    if (eof) return at_end(in_array ? "EOF while parsing a list" : "EOF while parsing an object");
    return peek(in_array ? "expected `,` or `]`" : "expected `,` or `}`");
  }

  JsonError lexer_string_error(std::string_view what, size_t position) const {
    const size_t len = text_.size();
    auto has = [&](std::string_view s) { return what.find(s) != std::string_view::npos; };
    // Tested first, so a string that runs into the end of the text is reported as cut short
    // whatever else the lexer said.
    if (position > len || has("missing closing quote")) return json_error_at("EOF while parsing a string", text_, len);
    if (has("control character")) {
      return json_error_at("control character (\\u0000-\\u001F) found while parsing a string", text_, position);
    }
    if (has("surrogate")) {
      // A leading surrogate must be followed by a second \uXXXX escape; when what follows is no such
      // escape at all, the escape is reported as cut short.
      const bool second_escape_read = position >= 6 && text_[position - 6] == '\\' && text_[position - 5] == 'u';
      if (has("must be followed by") && !second_escape_read) {
        return json_error_at("unexpected end of hex escape", text_, position);
      }
      return json_error_at("lone leading surrogate in hex escape", text_, position);
    }
    if (has("ill-formed UTF-8")) return json_error_at("invalid unicode code point", text_, position);
    return json_error_at("invalid escape", text_, position);
  }

  // The last value read was the number 0 or -0, ending where the last token ended.
  bool last_was_zero() const {
    if (doc_.nodes_.empty()) return false;
    const Node& n = doc_.nodes_.back();
    // After a closing bracket last_end_ lies beyond the last scalar, so the 0 in "[0]" does not
    // match. A string "0" does not match below either, as its source text includes the quotes.
    if (n.end != last_end_ || n.type == NodeType::key) return false;
    const std::string_view lexeme = text_.substr(n.start, n.end - n.start);
    return lexeme == "0" || lexeme == "-0";
  }

  // A view of the caller's text, which must stay alive while the builder is in use.
  std::string_view text_;
  JsonDocument& doc_;
  const char* cursor_;
  // Holds indices, not pointers, since the node vector may reallocate while containers are open.
  std::vector<uint32_t> stack_;  // open containers
  size_t last_end_ = 0;          // end of the last token reported
  bool key_pending_ = false;     // an object key was read, its value not yet
  bool root_done_ = false;
};

namespace {

void build(std::string_view text, JsonDocument& doc, JsonBuilder& builder) {
  // A byte-order mark is not white space to this reader; the SAX parser would skip it.
  if (!text.empty() && static_cast<unsigned char>(text[0]) == 0xEF) {
    builder.parse_error(1, "", nlohmann::detail::parse_error::create(101, 1, "unexpected BOM", nullptr));
    return;
  }
  CountingIterator first(text.data(), builder.cursor());
  CountingIterator last(text.data() + text.size(), builder.cursor());
  // The two flags make text after the root value an error and refuse comments.
  nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
  (void)doc;
}

JsonError too_large() { return JsonError{"document too large", 0, 0}; }

}  // namespace

std::expected<JsonDocument, JsonError> parse_json(std::string_view text) {
  // Node offsets are 32-bit. The size is checked here as well because parse_json_prefix answers an
  // oversized text with an empty document and no error.
  if (text.size() >= std::numeric_limits<uint32_t>::max()) return std::unexpected(too_large());
  JsonDocument doc = parse_json_prefix(text);
  if (doc.syntax_error()) return std::unexpected(*doc.syntax_error());
  return doc;
}

JsonDocument parse_json_prefix(std::string_view text) {
  JsonDocument doc;
  if (text.size() >= std::numeric_limits<uint32_t>::max()) {
    // The builder gets an empty text, so the document has no nodes and its root is marked
    // incomplete.
    JsonBuilder builder({}, doc);
    builder.finish_cut_short();
    return doc;
  }
  JsonBuilder builder(text, doc);
  try {
    build(text, doc, builder);
  } catch (const std::exception&) {
    // The SAX parser reports through parse_error; nothing else is expected, but nothing may escape.
  }
  // Needed on every path, after an exception too: it closes the open containers and records
  // whether the root was finished.
  builder.finish_cut_short();
  return doc;
}

}  // namespace strovant::base
