/*
 * Builds, parses, prints and classifies exchange symbols. Parsing ends in new_symbol, which admits
 * a six-digit code if it belongs to a known board, has an ETF prefix or is one of the core
 * indices. The later functions rely on that: board, instrument kind, price scale and benchmark are
 * worked out from the exchange and the code's leading digits, with no lookup elsewhere. The
 * exchange is always part of the decision because the same digits can mean different things on
 * each.
 */
#include "protocol/symbol.hpp"

#include <algorithm>

#include "base/invariant.hpp"
#include "base/text.hpp"

namespace strovant::protocol {
namespace {

bool starts_with_any(std::string_view code, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return code.starts_with(p); });
}

// These two change ASCII letters alone and do not depend on the locale, unlike the standard
// toupper and tolower.
constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

struct CoreIndex {
  Exchange exchange;
  std::string_view code;
};
// In the order the market poll requests them and the index snapshots list them.
constexpr CoreIndex kCoreIndices[] = {
    {Exchange::SH, "000001"}, {Exchange::SZ, "399001"}, {Exchange::SZ, "399006"},
    {Exchange::SH, "000688"}, {Exchange::SH, "000300"}, {Exchange::SH, "000905"},
};

// The exchange has to match as well: 000001 is a core index on SH, but on SZ the prefix 000 puts
// it on the main board.
bool is_core_index_code(Exchange exchange, std::string_view code) {
  return std::any_of(std::begin(kCoreIndices), std::end(kCoreIndices),
                     [&](const CoreIndex& c) { return c.exchange == exchange && c.code == code; });
}

bool has_etf_prefix(Exchange exchange, std::string_view code) {
  if (exchange == Exchange::SH) return starts_with_any(code, {"51", "52", "53", "56", "58"});
  return code.starts_with("159");
}

// For literals in this code; a failure here is a programming error, not bad input, so it trips the
// invariant.
Symbol must_parse(std::string_view text) {
  auto s = parse_symbol(text);
  STROVANT_INVARIANT(s.has_value(), "a built-in symbol is valid");
  return *s;
}

}  // namespace

// The one place where the fields of a symbol are filled in, after the checks have passed. 600000
// on SH is accepted by its board, 510300 on SH by its ETF prefix, and 000300 on SH as a core
// index.
std::expected<Symbol, ProtocolError> new_symbol(Exchange exchange, std::string_view code) {
  const bool six_digits = code.size() == 6 && std::all_of(code.begin(), code.end(), base::is_ascii_digit);
  if (!six_digits || !(board_of_symbol(exchange, code) || has_etf_prefix(exchange, code) ||
                       is_core_index_code(exchange, code))) {
    return std::unexpected(ProtocolError::invalid_symbol(code));
  }
  Symbol s;
  s.exchange_ = exchange;
  std::copy(code.begin(), code.end(), s.code_.begin());
  return s;
}

// Reads two forms, in either letter case and with outer white space ignored: "600000.SH" and
// "sh600000".
std::expected<Symbol, ProtocolError> parse_symbol(std::string_view text) {
  const std::string_view t = base::trim(text);
  // A dot commits the text to the suffix form; if the suffix is not SH or SZ, the prefix form is
  // not tried.
  if (const size_t dot = t.find('.'); dot != std::string_view::npos) {
    const std::string_view code = t.substr(0, dot);
    const std::string_view suffix = t.substr(dot + 1);
    if (suffix.size() == 2) {
      const char a = ascii_upper(suffix[0]);
      const char b = ascii_upper(suffix[1]);
      if (a == 'S' && b == 'H') return new_symbol(Exchange::SH, code);
      if (a == 'S' && b == 'Z') return new_symbol(Exchange::SZ, code);
    }
    return std::unexpected(ProtocolError::invalid_symbol(t));
  }
  const bool ascii = std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Eight bytes are the two exchange letters and six digits, which new_symbol still has to check.
  if (t.size() == 8 && ascii && ascii_lower(t[0]) == 's') {
    const char second = ascii_lower(t[1]);
    if (second == 'h') return new_symbol(Exchange::SH, t.substr(2));
    if (second == 'z') return new_symbol(Exchange::SZ, t.substr(2));
  }
  return std::unexpected(ProtocolError::invalid_symbol(t));
}

void symbol_display(std::string& out, const Symbol& symbol) {
  out += symbol.code();
  out += '.';
  // The table is indexed by the enum's value, so its texts must stay in the order of Exchange.
  out += kExchangeTexts[static_cast<size_t>(symbol.exchange())];
}

std::string symbol_to_string(const Symbol& symbol) {
  std::string out;
  // Six digits, a dot and two exchange letters make nine characters.
  out.reserve(9);
  symbol_display(out, symbol);
  return out;
}

std::string symbol_vendor_code(const Symbol& symbol) {
  std::string out = symbol.exchange() == Exchange::SH ? "sh" : "sz";
  out += symbol.code();
  return out;
}

// Empty means that the code is on no known board, which is the normal answer for ETFs and indices
// and not an error.
std::optional<Board> board_of_symbol(Exchange exchange, std::string_view code) {
  if (code.size() < 3) return std::nullopt;
  const std::string_view p = code.substr(0, 3);
  if (exchange == Exchange::SH) {
    if (p == "600" || p == "601" || p == "603" || p == "605") return Board::sh_main;
    if (p == "688" || p == "689") return Board::star;
  } else {
    if (p == "000" || p == "001" || p == "002" || p == "003") return Board::sz_main;
    if (p == "300" || p == "301" || p == "302") return Board::chinext;
  }
  return std::nullopt;
}

bool symbol_is_etf(const Symbol& symbol) { return has_etf_prefix(symbol.exchange(), symbol.code()); }

// The four benchmarks are parsed once, on the first call. On SZ everything outside chinext, ETFs
// included, is measured against 399001.
Symbol board_benchmark(const Symbol& symbol) {
  static const Symbol sh_composite = must_parse("000001.SH");
  static const Symbol star50 = must_parse("000688.SH");
  static const Symbol sz_component = must_parse("399001.SZ");
  static const Symbol chinext = must_parse("399006.SZ");
  const auto board = board_of_symbol(symbol);
  if (symbol.exchange() == Exchange::SZ) return board == Board::chinext ? chinext : sz_component;
  // ETFs have no board, so those starting with 588 are matched by prefix to reach the same
  // benchmark as star shares.
  if (board == Board::star || symbol.code().starts_with("588")) return star50;
  return sh_composite;
}

std::span<const Symbol> core_indices() {
  static const std::array<Symbol, 6> all = [] {
    std::array<Symbol, 6> out;
    // The loop runs over the result's size, so the array length here must equal the number of
    // entries in kCoreIndices.
    for (size_t i = 0; i < out.size(); ++i) {
      auto s = new_symbol(kCoreIndices[i].exchange, kCoreIndices[i].code);
      STROVANT_INVARIANT(s.has_value(), "a core index is a valid symbol");
      out[i] = *s;
    }
    return out;
  }();
  return all;
}

bool is_core_index(const Symbol& symbol) { return is_core_index_code(symbol.exchange(), symbol.code()); }

InstrumentKind instrument_kind_of(const Symbol& symbol) {
  if (symbol_is_etf(symbol)) return InstrumentKind::etf;
  // new_symbol admits board codes, ETFs and core indices, so with ETFs ruled out, a symbol without
  // a board is an index.
  if (!board_of_symbol(symbol)) return InstrumentKind::index;
  return InstrumentKind::stock;
}

uint64_t price_scale_of(const Symbol& symbol) { return symbol_is_etf(symbol) ? 1000 : 100; }

Instrument instrument_from_symbol(const Symbol& symbol, std::string name) {
  const InstrumentKind kind = instrument_kind_of(symbol);
  // The scale here has to agree with price_scale_of, or prices parsed with one would be shown with
  // the other.
  return Instrument{symbol, std::move(name), kind, kind == InstrumentKind::etf ? 1000u : 100u};
}

}  // namespace strovant::protocol
