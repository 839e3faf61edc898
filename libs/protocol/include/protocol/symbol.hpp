// Securities: `Symbol` (exchange and six-digit code), boards, funds, the six core indices, instruments.
//
// Every `Symbol` is valid: only `new_symbol` (and the readers built on it) makes one, so code that holds
// a `Symbol` never re-checks it. The display text "600000.SH" is the form in logs, database columns and
// stored texts; JSON carries the object {"exchange":"SH","code":"600000"} instead.
//
// Symbols order by their display text (code first, then SH before SZ): `operator<` and `compare_symbols`
// agree, so sorted containers of symbols follow the order the user sees.
//
// Pure functions on plain values; nothing here allocates except the functions that return a string.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/json_record.hpp"
#include "base/json_value.hpp"
#include "protocol/error.hpp"

namespace strovant::base {
class JsonIn;
class JsonWriter;
}  // namespace strovant::base

namespace strovant::protocol {

enum class Exchange : uint8_t { SH, SZ };
inline constexpr std::string_view kExchangeTexts[] = {"SH", "SZ"};
constexpr std::span<const std::string_view> wire_texts(Exchange) { return kExchangeTexts; }

enum class Board : uint8_t { sh_main, sz_main, chinext, star };
inline constexpr std::string_view kBoardTexts[] = {"sh_main", "sz_main", "chinext", "star"};
constexpr std::span<const std::string_view> wire_texts(Board) { return kBoardTexts; }

enum class InstrumentKind : uint8_t { stock, etf, index };
inline constexpr std::string_view kInstrumentKindTexts[] = {"stock", "etf", "index"};
constexpr std::span<const std::string_view> wire_texts(InstrumentKind) { return kInstrumentKindTexts; }

class Symbol {
 public:
  // 000001.SH, the Shanghai composite: a valid symbol, so that records holding a symbol can be
  // default-constructed without breaking the invariant.
  constexpr Symbol() = default;

  Exchange exchange() const { return exchange_; }
  std::string_view code() const { return {code_.data(), code_.size()}; }

  friend bool operator==(const Symbol&, const Symbol&) = default;
  // Display-text order: the code, then the exchange ("SH" < "SZ").
  friend std::strong_ordering operator<=>(const Symbol& a, const Symbol& b) {
    if (auto c = a.code() <=> b.code(); c != 0) return c;
    return a.exchange_ <=> b.exchange_;
  }

 private:
  friend std::expected<Symbol, ProtocolError> new_symbol(Exchange exchange, std::string_view code);
  Exchange exchange_ = Exchange::SH;
  std::array<char, 6> code_ = {'0', '0', '0', '0', '0', '1'};
};

// The exchange and code must form a board stock, an exchange-traded fund or a core index; a refusal
// carries the code as received.
std::expected<Symbol, ProtocolError> new_symbol(Exchange exchange, std::string_view code);
// Accepts "600000.SH", "600000.sh", "sh600000", "SH600000", trimmed of white space.
std::expected<Symbol, ProtocolError> parse_symbol(std::string_view text);

// Appends "600000.SH".
void symbol_display(std::string& out, const Symbol& symbol);
std::string symbol_to_string(const Symbol& symbol);
// "sh600000": the market-data vendor's form.
std::string symbol_vendor_code(const Symbol& symbol);

// The board of any code text, valid or not: only the first three characters count.
std::optional<Board> board_of_symbol(Exchange exchange, std::string_view code);
inline std::optional<Board> board_of_symbol(const Symbol& s) { return board_of_symbol(s.exchange(), s.code()); }
bool symbol_is_etf(const Symbol& symbol);
// The benchmark index of the symbol's board (000001.SH, 000688.SH, 399001.SZ or 399006.SZ).
Symbol board_benchmark(const Symbol& symbol);
// True when `a` sorts before `b` (display-text order).
inline bool compare_symbols(const Symbol& a, const Symbol& b) { return a < b; }

// The six core indices, the only valid index symbols: 000001.SH, 399001.SZ, 399006.SZ, 000688.SH, 000300.SH,
// 000905.SH, the order in which the market poll requests them and the index snapshots list them.
std::span<const Symbol> core_indices();
bool is_core_index(const Symbol& symbol);

struct Instrument {
  Symbol symbol;
  std::string name;
  InstrumentKind kind = InstrumentKind::stock;
  uint64_t price_scale = 100;  // 1000 for an exchange-traded fund, 100 for everything else

  friend bool operator==(const Instrument&, const Instrument&) = default;
};

constexpr auto json_fields(std::type_identity<Instrument>) {
  using R = Instrument;
  return base::json_record<R>("Instrument", base::field("symbol", &R::symbol), base::field("name", &R::name),
                              base::field("kind", &R::kind), base::field("price_scale", &R::price_scale));
}

// JSON carries a symbol as {"exchange":"SH","code":"600000"}. Reading ends in `new_symbol`, so a refused
// code fails the read with the display text ("invalid symbol: 12345") as its message.
std::expected<void, base::JsonError> json_read(base::JsonIn in, Symbol& out);
void json_write(base::JsonWriter& w, const Symbol& symbol);
// The JSON reader's error for a refusal: its message is the display text.
base::JsonError protocol_error_to_string(const ProtocolError& error);

InstrumentKind instrument_kind_of(const Symbol& symbol);
// 1000 for an exchange-traded fund, else 100.
uint64_t price_scale_of(const Symbol& symbol);
Instrument instrument_from_symbol(const Symbol& symbol, std::string name);

}  // namespace strovant::protocol

template <>
struct std::hash<strovant::protocol::Symbol> {
  size_t operator()(const strovant::protocol::Symbol& s) const noexcept {
    return std::hash<std::string_view>{}(s.code()) * 2 + static_cast<size_t>(s.exchange());
  }
};

template <>
struct fmt::formatter<strovant::protocol::Symbol> : fmt::formatter<std::string_view> {
  auto format(const strovant::protocol::Symbol& s, fmt::format_context& ctx) const {
    char buf[9];
    std::copy(s.code().begin(), s.code().end(), buf);
    buf[6] = '.';
    const auto ex = strovant::protocol::kExchangeTexts[static_cast<size_t>(s.exchange())];
    buf[7] = ex[0];
    buf[8] = ex[1];
    return fmt::formatter<std::string_view>::format(std::string_view(buf, 9), ctx);
  }
};
