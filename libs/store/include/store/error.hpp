// `StoreError`: the one error of every store operation, over both databases.
//
// Its variants, in their fixed order: Sqlite (the SQLite layer: a failed statement, a column that does not
// hold what its reader needs, no row, a bad path), Io (an operating-system error of file work), Json (a
// stored JSON document that does not read), Protocol (a symbol or decimal text read back that the vocabulary
// refuses), InvalidInput (a refusal whose text goes to the user unchanged), FillNotFound, SellLimit,
// MissingMark, MissingTradingDay, Overflow and InvalidBackup. `message()` is the display text the user sees;
// `debug()` is the structural form for logs.
//
// Plain values: copy and share freely.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/date_time.hpp"
#include "base/json_value.hpp"
#include "protocol/error.hpp"
#include "protocol/symbol.hpp"
#include "store/sqlite.hpp"

namespace strovant::store {

// An operating-system input/output error; `message` is the system's text (or ours, for a refused path).
struct IoError {
  std::string message;
  int code = 0;  // errno, 0 when the error did not come from the system

  friend bool operator==(const IoError&, const IoError&) = default;
};

struct InvalidInput {
  std::string text;
  friend bool operator==(const InvalidInput&, const InvalidInput&) = default;
};

struct FillNotFound {
  int64_t id = 0;
  friend bool operator==(const FillNotFound&, const FillNotFound&) = default;
};

// A sell beyond the shares available under T+1.
struct SellLimit {
  protocol::Symbol symbol;
  base::Date trade_date;
  int64_t requested_shares = 0;
  int64_t available_shares = 0;
  friend bool operator==(const SellLimit&, const SellLimit&) = default;
};

// A held position without a usable price through a day.
struct MissingMark {
  protocol::Symbol symbol;
  base::Date trade_date;
  friend bool operator==(const MissingMark&, const MissingMark&) = default;
};

// A fill dated on a day the trading calendar does not list.
struct MissingTradingDay {
  protocol::Symbol symbol;
  base::Date trade_date;
  friend bool operator==(const MissingTradingDay&, const MissingTradingDay&) = default;
};

struct Overflow {
  friend bool operator==(const Overflow&, const Overflow&) = default;
};

struct InvalidBackup {
  std::string text;
  friend bool operator==(const InvalidBackup&, const InvalidBackup&) = default;
};

class StoreError {
 public:
  enum class Kind : uint8_t {
    Sqlite,
    Io,
    Json,
    Protocol,
    InvalidInput,
    FillNotFound,
    SellLimit,
    MissingMark,
    MissingTradingDay,
    Overflow,
    InvalidBackup,
  };
  // Alternatives in the order of `Kind`.
  using Value =
      std::variant<SqliteError, IoError, base::JsonError, protocol::ProtocolError, InvalidInput, FillNotFound,
                   SellLimit, MissingMark, MissingTradingDay, Overflow, InvalidBackup>;

  // Implicit on purpose: every payload is a StoreError, so `return std::unexpected(SqliteError…)` and the
  // transaction helpers pass lower-level errors up unchanged.
  StoreError(SqliteError e) : value_(std::move(e)) {}
  StoreError(IoError e) : value_(std::move(e)) {}
  StoreError(base::JsonError e) : value_(std::move(e)) {}
  StoreError(protocol::ProtocolError e) : value_(std::move(e)) {}
  StoreError(InvalidInput e) : value_(std::move(e)) {}
  StoreError(FillNotFound e) : value_(e) {}
  StoreError(SellLimit e) : value_(std::move(e)) {}
  StoreError(MissingMark e) : value_(std::move(e)) {}
  StoreError(MissingTradingDay e) : value_(std::move(e)) {}
  StoreError(Overflow e) : value_(e) {}
  StoreError(InvalidBackup e) : value_(std::move(e)) {}

  static StoreError invalid_input(std::string text) { return InvalidInput{std::move(text)}; }
  static StoreError invalid_backup(std::string text) { return InvalidBackup{std::move(text)}; }
  static StoreError overflow() { return Overflow{}; }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const Value& value() const { return value_; }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }

  // The display text, for the user.
  std::string message() const;
  // The structural form, for logs: InvalidInput("…"), FillNotFound(5), Overflow,
  // SellLimit { symbol: Symbol { exchange: SH, code: "600000" }, trade_date: 2024-01-02, … }.
  std::string debug() const;

  friend bool operator==(const StoreError&, const StoreError&) = default;

 private:
  Value value_;
};

template <typename T>
using StoreResult = std::expected<T, StoreError>;

// Short form for the common refusal.
inline std::unexpected<StoreError> invalid_input(std::string text) {
  return std::unexpected(StoreError::invalid_input(std::move(text)));
}

}  // namespace strovant::store

template <>
struct fmt::formatter<strovant::store::StoreError> : fmt::formatter<std::string_view> {
  auto format(const strovant::store::StoreError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
