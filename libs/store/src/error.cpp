/*
 * Turns the error held in a StoreError into text in two ways: message() gives a plain sentence,
 * and debug() names the case and shows its fields. Both visit the same variant, value_, and pick a
 * branch by type at compile time, so each call formats the one error that is held and changes
 * nothing. The helpers above them spell out nested symbols and SQLite errors for debug() only.
 */
#include "store/error.hpp"

#include <type_traits>

#include "base/text.hpp"

namespace strovant::store {

namespace {

// Doubled braces in a format string print as single literal braces. The exchange text is found by
// using the enum value as an index, so the order and length of kExchangeTexts must stay in step
// with the exchange enum.
std::string symbol_debug(const protocol::Symbol& s) {
  return fmt::format("Symbol {{ exchange: {}, code: {} }}",
                     protocol::kExchangeTexts[static_cast<size_t>(s.exchange())], base::debug_quoted(s.code()));
}

// Each kind prints only the field that carries its detail: the code and message for Failure, the
// column for InvalidColumnIndex, nothing extra for NoRows. The switch has no default, so compilers
// that check enum switches can point out a kind that was added without a case.
std::string sqlite_debug(const SqliteError& e) {
  switch (e.kind()) {
    case SqliteError::Kind::Failure:
      return fmt::format("SqliteFailure {{ code: {}, message: {} }}", e.code(), base::debug_quoted(e.message()));
    case SqliteError::Kind::InvalidPath:
      return fmt::format("InvalidPath({})", base::debug_quoted(e.message()));
    case SqliteError::Kind::NoRows:
      return "QueryReturnedNoRows";
    case SqliteError::Kind::InvalidColumnIndex:
      return fmt::format("InvalidColumnIndex({})", e.column());
    case SqliteError::Kind::InvalidColumnType:
      return fmt::format("InvalidColumnType({})", base::debug_quoted(e.message()));
    case SqliteError::Kind::Conversion:
      return fmt::format("FromSqlConversionFailure({})", base::debug_quoted(e.message()));
    case SqliteError::Kind::OutOfRange:
      return fmt::format("IntegralValueOutOfRange({})", base::debug_quoted(e.message()));
  }
  // Reached only when kind() holds a value that none of the cases name; the quoted message is then
  // the whole text.
  return base::debug_quoted(e.message());
}

}  // namespace

// SQLite, I/O, JSON and protocol errors give their own text unchanged, while the ledger errors
// build a sentence from their fields. A SellLimit asking for 500 shares with 300 available ends in
// "T+1 sell of 500 shares exceeds 300 available".
std::string StoreError::message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, SqliteError>) {
          return e.message();
        } else if constexpr (std::is_same_v<T, IoError>) {
          return e.message;
        } else if constexpr (std::is_same_v<T, base::JsonError>) {
          return e.to_string();
        } else if constexpr (std::is_same_v<T, protocol::ProtocolError>) {
          return protocol::protocol_error_display(e);
        } else if constexpr (std::is_same_v<T, InvalidInput>) {
          return e.text;
        } else if constexpr (std::is_same_v<T, FillNotFound>) {
          return fmt::format("fill {} does not exist", e.id);
        } else if constexpr (std::is_same_v<T, SellLimit>) {
          return fmt::format("{} {}: T+1 sell of {} shares exceeds {} available", e.symbol,
                             e.trade_date.to_string(), e.requested_shares, e.available_shares);
        } else if constexpr (std::is_same_v<T, MissingMark>) {
          return fmt::format("{}: missing a usable market price through {}", e.symbol,
                             e.trade_date.to_string());
        } else if constexpr (std::is_same_v<T, MissingTradingDay>) {
          return fmt::format("{}: fill date {} is missing from the trading calendar", e.symbol,
                             e.trade_date.to_string());
        } else if constexpr (std::is_same_v<T, Overflow>) {
          return "amount or quantity exceeds the supported integer range";
        } else {
          // The last branch is reached by elimination. The assertion stops the build when a new
          // variant alternative has no branch of its own, instead of letting it print as an
          // invalid backup.
          static_assert(std::is_same_v<T, InvalidBackup>);
          return fmt::format("invalid app backup: {}", e.text);
        }
      },
      value_);
}

// Mirrors the branches of message(), but wraps each result in the name of its case and quotes free
// text, so an empty or oddly spaced string stays visible.
std::string StoreError::debug() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, SqliteError>) {
          return fmt::format("Sqlite({})", sqlite_debug(e));
        } else if constexpr (std::is_same_v<T, IoError>) {
          return fmt::format("Io({})", base::debug_quoted(e.message));
        } else if constexpr (std::is_same_v<T, base::JsonError>) {
          // A line of 0 means that no position is known, so the text leaves out the line and
          // column.
          if (e.line == 0) return fmt::format("Json({})", base::debug_quoted(e.message));
          return fmt::format("Json(Error({}, line: {}, column: {}))", base::debug_quoted(e.message), e.line, e.column);
        } else if constexpr (std::is_same_v<T, protocol::ProtocolError>) {
          return fmt::format("Protocol({})", protocol::protocol_error_debug(e));
        } else if constexpr (std::is_same_v<T, InvalidInput>) {
          return fmt::format("InvalidInput({})", base::debug_quoted(e.text));
        } else if constexpr (std::is_same_v<T, FillNotFound>) {
          return fmt::format("FillNotFound({})", e.id);
        } else if constexpr (std::is_same_v<T, SellLimit>) {
          return fmt::format(
              "SellLimit {{ symbol: {}, trade_date: {}, requested_shares: {}, available_shares: {} }}",
              symbol_debug(e.symbol), e.trade_date.to_string(), e.requested_shares, e.available_shares);
        } else if constexpr (std::is_same_v<T, MissingMark>) {
          return fmt::format("MissingMark {{ symbol: {}, trade_date: {} }}", symbol_debug(e.symbol),
                             e.trade_date.to_string());
        } else if constexpr (std::is_same_v<T, MissingTradingDay>) {
          return fmt::format("MissingTradingDay {{ symbol: {}, trade_date: {} }}", symbol_debug(e.symbol),
                             e.trade_date.to_string());
        } else if constexpr (std::is_same_v<T, Overflow>) {
          return "Overflow";
        } else {
          // The same guard as in message(): a new alternative needs a branch in both functions
          // before the code compiles.
          static_assert(std::is_same_v<T, InvalidBackup>);
          return fmt::format("InvalidBackup({})", base::debug_quoted(e.text));
        }
      },
      value_);
}

}  // namespace strovant::store
