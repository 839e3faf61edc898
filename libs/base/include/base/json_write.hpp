// The compact JSON writer of every payload: no spaces or line breaks, keys in each record's declared
// order, every key always written (null when absent), text straight into one growing string.
//
//   std::string out;
//   base::JsonWriter w(out);
//   w.begin_object();
//   w.field("symbol", quote.instrument.symbol);     // records, enums, optionals, lists: by their type
//   w.field("quote", maybe_quote);                  // std::nullopt → null
//   w.key("bids").begin_array(); ... w.end_array();  // or by hand
//   w.end_object();
//
//   std::string text = base::to_json(plan);         // one value, for a record declared in json_record.hpp
//
// Value forms: integers in decimal; finite doubles in their shortest round-trip form ("1.0", "0.001",
// "1e16"), NaN and infinities as null; Date "%Y-%m-%d"; DateTime "%Y-%m-%dT%H:%M:%S%.f"; enumerations as
// their wire text; std::optional as the value or null; std::vector and std::array as arrays. Strings are
// escaped in the one form stored rows and the gateway compare byte for byte: \" \\ \b \t \n \f \r, other characters below 0x20 as \u00xx (lowercase),
// everything else as UTF-8 unchanged (no \/, U+2028 unescaped). Invalid UTF-8 never fails: each bad byte
// is written as U+FFFD.
//
// A type with a form of its own declares, next to itself, `void json_write(base::JsonWriter&, const T&)`.
//
// The writer cannot fail. One writer per output string; not for use from several threads at once.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/date_time.hpp"
#include "base/json_record.hpp"
#include "base/number_text.hpp"
#include "base/wire_text.hpp"

namespace strovant::base {

namespace json_detail {

// `,"key":` of a key known when compiling, and whether it stands in JSON unescaped.
template <size_t N>
struct KeyText {
  char text[N + 4] = {};
  bool plain = true;
};
template <size_t N>
constexpr KeyText<N> key_text(std::string_view key) {
  KeyText<N> k;
  k.text[0] = ',';
  k.text[1] = '"';
  for (size_t i = 0; i < N; ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    k.text[i + 2] = key[i];
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) k.plain = false;
  }
  k.text[N + 2] = '"';
  k.text[N + 3] = ':';
  return k;
}

// An enumeration value's wire text in JSON, quotes included, padded to one fixed-size block.
struct QuotedText {
  char text[24] = {};
  uint8_t size = 0;
  bool fits = false;  // short enough and printable ASCII without '"' or '\\'; otherwise the general path
};
template <WireEnum E>
inline constexpr auto kQuotedTexts = [] {
  constexpr std::span<const std::string_view> texts = wire_texts_of<E>();
  std::array<QuotedText, texts.size()> quoted{};
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string_view t = texts[i];
    bool fits = t.size() + 2 <= sizeof quoted[i].text;
    for (const char c : t) fits = fits && c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    if (!fits) continue;
    quoted[i].text[0] = '"';
    for (size_t k = 0; k < t.size(); ++k) quoted[i].text[k + 1] = t[k];
    quoted[i].text[t.size() + 1] = '"';
    quoted[i].size = static_cast<uint8_t>(t.size() + 2);
    quoted[i].fits = true;
  }
  return quoted;
}();

}  // namespace json_detail

// Appends `text` as a JSON string, quotes included.
void append_json_string(std::string& out, std::string_view text);
// Appends `key` as a JSON string followed by ':'.
void append_json_key(std::string& out, std::string_view key);

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  JsonWriter& begin_object() {
    separate();
    out_ += '{';
    return *this;
  }
  JsonWriter& end_object() {
    out_ += '}';
    need_comma_ = true;
    return *this;
  }
  JsonWriter& begin_array() {
    separate();
    out_ += '[';
    return *this;
  }
  JsonWriter& end_array() {
    out_ += ']';
    need_comma_ = true;
    return *this;
  }
  // An object entry's key; the next value written is its value.
  JsonWriter& key(std::string_view k) {
    separate();
    append_json_key(out_, k);
    return *this;
  }
  // A key written in the code: its length is known here, so it is copied in one piece with the comma
  // before it and the quotes and colon around it. A key that needs escaping, or a text shorter than its
  // array, takes the general path.
  template <size_t N>
  [[gnu::always_inline]] JsonWriter& key(const char (&k)[N]) {
    if (!plain_key(std::string_view(k, N - 1))) return key(std::string_view(static_cast<const char*>(k)));
    keyed<N - 1>(k, 0, [](char* at) { return at; });
    need_comma_ = false;
    return *this;
  }
  // A key formed when compiling: the same, from its prepared text.
  template <size_t N>
  JsonWriter& key(const json_detail::KeyText<N>& k) {
    if (!k.plain) return key(std::string_view(k.text + 2, N));
    keyed<N>(k.text + 2, 0, [](char* at) { return at; });
    need_comma_ = false;
    return *this;
  }

  JsonWriter& null() { return raw_value("null"); }
  JsonWriter& boolean(bool b) { return raw_value(b ? "true" : "false"); }
  JsonWriter& integer(int64_t v);
  JsonWriter& unsigned_integer(uint64_t v);
  JsonWriter& number(double v);  // null when not finite
  JsonWriter& date(Date d);                  // "%Y-%m-%d"
  JsonWriter& date_time(const DateTime& t);  // "%Y-%m-%dT%H:%M:%S%.f"
  // Years 0..9999, whose dates have the fixed four-digit form; others are written by the general path.
  static bool plain_date(Date d) { return d.days() >= kFirstPlainDay && d.days() <= kLastPlainDay; }
  // The quoted text of a date-time of a plain date, at `at`, where kDateTimeRoom bytes may be written (the
  // text is at most 32; the rest is room for whole-block copies); answers where the text stopped. The
  // writer's last date and time of day are kept, so rows a few days apart convert no calendar again.
  static constexpr size_t kDateTimeRoom = 40;
  char* write_date_time(char* at, const DateTime& t);
  JsonWriter& string(std::string_view s);
  // An enumeration as its wire text, copied from its quoted form.
  template <WireEnum E>
  JsonWriter& wire_enum(E v) {
    const json_detail::QuotedText& q = json_detail::kQuotedTexts<E>[static_cast<size_t>(v)];
    if (!q.fits) return string(wire_text(v));
    return value_at_most(sizeof q.text, [&q](char* at) {
      std::memcpy(at, q.text, sizeof q.text);
      return at + q.size;
    });
  }
  // A value already in JSON form, written as it stands.
  JsonWriter& raw_value(std::string_view json) {
    separate();
    out_ += json;
    need_comma_ = true;
    return *this;
  }

  template <typename T>
  JsonWriter& value(const T& v);

  template <typename T>
  JsonWriter& field(std::string_view k, const T& v) {
    key(k);
    return value(v);
  }
  // An integer or a float (optional or not) under a key written in the code or formed when compiling goes
  // out with its key in one piece.
  template <size_t N, typename T>
  [[gnu::always_inline]] JsonWriter& field(const char (&k)[N], const T& v) {
    if constexpr (PlainInteger<T>) {
      if (plain_key(std::string_view(k, N - 1))) return keyed_integer<N - 1>(k, v);
    } else if constexpr (PlainNumber<T>) {
      if (plain_key(std::string_view(k, N - 1))) return keyed_number<N - 1>(k, v);
    }
    key(k);
    return value(v);
  }
  template <size_t N, typename T>
  JsonWriter& field(const json_detail::KeyText<N>& k, const T& v) {
    if constexpr (PlainInteger<T>) {
      if (k.plain) return keyed_integer<N>(k.text + 2, v);
    } else if constexpr (PlainNumber<T>) {
      if (k.plain) return keyed_number<N>(k.text + 2, v);
    }
    key(k);
    return value(v);
  }

  std::string& out() { return out_; }

  // A whole value of at most `most` characters, written by `write(at)` after the comma when one is due;
  // `write` answers where it stopped. For a caller that forms a record's text in one step.
  template <typename F>
  JsonWriter& value_at_most(size_t most, F write) {
    const bool comma = need_comma_;
    write_at_most(most + 1, [&](char* at) {
      *at = ',';
      return write(at + (comma ? 1 : 0));
    });
    need_comma_ = true;
    return *this;
  }

 private:
  static constexpr int64_t kFirstPlainDay = -719'528;  // 0000-01-01
  static constexpr int64_t kLastPlainDay = 2'932'896;  // 9999-12-31
  void separate() {
    if (need_comma_) out_ += ',';
    need_comma_ = false;
  }
  // Printable ASCII other than '"' and '\\': written as it stands inside quotes.
  static bool plain_key(std::string_view k) {
    for (const char c : k) {
      if (c < 0x20 || c == '"' || c == '\\' || static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
  }
  template <typename T>
  static constexpr bool PlainInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

  // Writes the comma when one is due and `"key":` (`key` being n characters, plain), then lets
  // `value(at)` write at most `most` characters after it, all in one step.
  template <size_t n, typename F>
  void keyed(const char* key, size_t most, F value) {
    const bool comma = need_comma_;
    write_at_most(n + 4 + most, [&](char* at) {
      *at = ',';
      at += comma ? 1 : 0;
      *at++ = '"';
      std::memcpy(at, key, n);
      at += n;
      *at++ = '"';
      *at++ = ':';
      return value(at);
    });
  }
  template <size_t n, typename T>
  JsonWriter& keyed_integer(const char* key, T v) {
    keyed<n>(key, 20, [v](char* at) {
      if constexpr (std::is_signed_v<T>) {
        return write_decimal(at, static_cast<int64_t>(v));
      } else {
        return write_decimal(at, static_cast<uint64_t>(v));
      }
    });
    need_comma_ = true;
    return *this;
  }
  template <typename T>
  static constexpr bool PlainNumber = std::is_same_v<T, double> || std::is_same_v<T, std::optional<double>>;
  template <size_t n, typename T>
  JsonWriter& keyed_number(const char* key, const T& v) {
    keyed<n>(key, kF64JsonMax, [&v](char* at) {
      const double* d = nullptr;
      if constexpr (std::is_same_v<T, double>) {
        d = &v;
      } else if (v) {
        d = &*v;
      }
      if (d == nullptr || !std::isfinite(*d)) {
        std::memcpy(at, "null", 4);
        return at + 4;
      }
      return write_f64_json(at, *d);
    });
    need_comma_ = true;
    return *this;
  }
  // Lets `write(at)` write up to `most` characters at the end of the text; it answers where it stopped.
  template <typename F>
  void write_at_most(size_t most, F write) {
    const size_t size = out_.size();
    out_.resize_and_overwrite(size + most, [&](char* text, size_t) {
      return static_cast<size_t>(write(text + size) - text);
    });
  }
  // Writes the ten characters of a plain date at `at`, from the last date written when it is the same day
  // or a few days later in its month: payload rows run through a handful of days each, or one a day.
  void date_text(Date d, char* at);
  // Forms the text after the date of a time of day: "T15:00:00", a fraction when there is one, the quote.
  void form_time_text(int64_t nanos_of_day);

  std::string& out_;
  bool need_comma_ = false;  // a value was just completed at the current level
  uint32_t date_day_ = 0;    // the day of the month of date_days_
  int64_t date_days_ = kFirstPlainDay - 1'000;  // the day date_ holds the text of; none yet below the plain days
  char date_[10] = {};
  uint8_t time_length_ = 0;                                  // of time_'s text
  int64_t time_nanos_ = -1;                                  // the time of day time_ holds the text of
  char time_[24] = {};
};

namespace json_detail {

template <typename T>
concept HasJsonWrite = requires(JsonWriter& w, const T& v) { json_write(w, v); };

template <typename T>
struct IsSequence : std::false_type {};
template <typename T>
struct IsSequence<std::vector<T>> : std::true_type {};
template <typename T, size_t N>
struct IsSequence<std::array<T, N>> : std::true_type {};

// The key text of field I of record T.
template <typename T, size_t I>
inline constexpr auto kFieldKey =
    key_text<std::get<I>(json_fields(std::type_identity<T>{}).fields).key.size()>(
        std::get<I>(json_fields(std::type_identity<T>{}).fields).key);

template <typename T, typename... F, size_t... I>
void write_record_fields(JsonWriter& w, const JsonRecord<T, F...>& rec, const T& v, std::index_sequence<I...>) {
  (w.field(kFieldKey<T, I>, v.*(std::get<I>(rec.fields).member)), ...);
}

template <typename T, typename... F>
void write_record_fields(JsonWriter& w, const JsonRecord<T, F...>& rec, const T& v) {
  write_record_fields(w, rec, v, std::index_sequence_for<F...>{});
}

template <typename T, typename... F>
void write_record(JsonWriter& w, const JsonRecord<T, F...>& rec, const T& v) {
  w.begin_object();
  write_record_fields(w, rec, v);
  w.end_object();
}

}  // namespace json_detail

// Writes a declared record's keys into the object being written, without braces of its own: for a payload
// that carries another record's keys inline among its own.
template <JsonRecordType T>
void write_fields(JsonWriter& w, const T& v) {
  static constexpr auto rec = json_fields(std::type_identity<T>{});
  json_detail::write_record_fields(w, rec, v);
}

template <typename T>
JsonWriter& JsonWriter::value(const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (json_detail::HasJsonWrite<U>) {
    json_write(*this, v);
  } else if constexpr (JsonRecordType<U>) {
    static constexpr auto rec = json_fields(std::type_identity<U>{});
    json_detail::write_record(*this, rec, v);
  } else if constexpr (IsOptional<U>::value) {
    if (v) {
      value(*v);
    } else {
      null();
    }
  } else if constexpr (json_detail::IsSequence<U>::value) {
    begin_array();
    for (const auto& item : v) value(item);
    end_array();
  } else if constexpr (std::is_same_v<U, bool>) {
    boolean(v);
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    integer(v);
  } else if constexpr (std::is_integral_v<U>) {
    unsigned_integer(v);
  } else if constexpr (std::is_floating_point_v<U>) {
    number(static_cast<double>(v));
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    string(std::string_view(v));
  } else if constexpr (WireEnum<U>) {
    wire_enum(v);
  } else if constexpr (std::is_same_v<U, Date>) {
    date(v);
  } else if constexpr (std::is_same_v<U, DateTime>) {
    date_time(v);
  } else {
    static_assert(sizeof(U) == 0, "no JSON form for this type");
  }
  return *this;
}

// One value as compact JSON text.
template <typename T>
std::string to_json(const T& v) {
  std::string out;
  JsonWriter w(out);
  w.value(v);
  return out;
}

}  // namespace strovant::base
