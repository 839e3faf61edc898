// `AgentError`: the one failure of the agent runtime and of every command body, background step and chat
// turn built on it, and `IpcError`, the flat record a failed IPC command answers.
//
// Lower-layer errors are kept whole: a store error, a market-data error and an operating-system file error
// are transparent (they display exactly as the inner error does, so a log line carries the layer's own
// wording); an HTTP client failure displays as the fixed "network request failed" and keeps the client's
// detail as its cause only, so nothing the client reports (addresses, bodies) reaches the user. Failures
// the runtime decides itself are rejections with a stable snake_case code and a message for the user.
//
// An error travels unchanged through the runtime; only the IPC boundary flattens it with `to_ipc_error`,
// and background code writes its display text to standard error.
//
// Plain values: copy and share freely.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "base/json_record.hpp"
#include "market/error.hpp"
#include "net/http_client.hpp"
#include "store/error.hpp"

namespace strovant::agent {

// What the UI receives from a failed command: `code` (snake_case) and `message` (for the user).
struct IpcError {
  std::string code;
  std::string message;

  friend bool operator==(const IpcError&, const IpcError&) = default;
};

constexpr auto json_fields(std::type_identity<IpcError>) {
  using R = IpcError;
  return base::json_record<R>("IpcError", base::field("code", &R::code), base::field("message", &R::message));
}

// The codes that only wrapped lower-layer errors produce; no rejection uses them.
inline constexpr std::string_view kStorageErrorCode = "storage_error";
inline constexpr std::string_view kNetworkErrorCode = "network_error";
inline constexpr std::string_view kFileErrorCode = "file_error";
// The display text of every HTTP client failure.
inline constexpr std::string_view kNetworkRequestFailed = "network request failed";

// An operating-system input/output error: the system's text and errno.
using FileError = store::IoError;

// A failure decided by the runtime itself.
struct Rejection {
  std::string code;
  std::string message;

  friend bool operator==(const Rejection&, const Rejection&) = default;
};

class AgentError {
 public:
  enum class Kind : uint8_t { Store, Market, File, Network, Rejected };
  // Alternatives in the order of `Kind`.
  using Value = std::variant<store::StoreError, market::MarketError, FileError, net::HttpError, Rejection>;

  // Implicit on purpose: a lower-layer error is wrapped right where it leaves its layer, with
  // `return std::unexpected(AgentError(e))` or a plain conversion.
  AgentError(store::StoreError e) : value_(std::move(e)) {}
  AgentError(market::MarketError e) : value_(std::move(e)) {}
  AgentError(FileError e) : value_(std::move(e)) {}
  AgentError(net::HttpError e) : value_(std::move(e)) {}
  AgentError(Rejection e) : value_(std::move(e)) {}

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const Value& value() const { return value_; }
  // Null unless the error is of that kind.
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }

 private:
  Value value_;
};

template <typename T>
using AgentResult = std::expected<T, AgentError>;

// A rejection with owned copies of `code` and `message`.
AgentError coded_error(std::string_view code, std::string_view message);

// Short form for `return rejected("chat_busy", "当前对话正在生成回复");`.
inline std::unexpected<AgentError> rejected(std::string_view code, std::string_view message) {
  return std::unexpected(coded_error(code, message));
}

// Short form for passing a store, market or file error on: `if (!rows) return failed(rows.error());`.
template <typename T>
std::unexpected<AgentError> failed(T error) {
  return std::unexpected(AgentError(std::move(error)));
}

// The display text: the inner error's own text for store, market and file errors, "network request
// failed" for HTTP client errors, "{code}: {message}" for rejections.
std::string agent_error_display(const AgentError& error);

// The cause behind the error, for diagnostics: the HTTP client's failure for a network error (its detail
// is hidden from the display text); none otherwise — rejections have no cause, and the transparent kinds
// answer their inner error's cause, which the store, market and file errors do not keep apart from
// their own text.
const net::HttpError* agent_error_source(const AgentError& error);

// The record the UI receives. Leaves `error` as it is.
IpcError to_ipc_error(const AgentError& error);

}  // namespace strovant::agent

template <>
struct fmt::formatter<strovant::agent::AgentError> : fmt::formatter<std::string_view> {
  auto format(const strovant::agent::AgentError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(strovant::agent::agent_error_display(e), ctx);
  }
};
