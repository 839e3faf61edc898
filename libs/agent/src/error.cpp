/*
 * Turns an AgentError into text and into the code and message pair sent over IPC. Rejections keep
 * their own code and message, while other kinds get a fixed code and their display text.
 */
#include "agent/error.hpp"

#include <fmt/format.h>

namespace strovant::agent {

AgentError coded_error(std::string_view code, std::string_view message) {
  return Rejection{std::string(code), std::string(message)};
}

std::string agent_error_display(const AgentError& error) {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, store::StoreError>) {
          return e.message();
        } else if constexpr (std::is_same_v<T, market::MarketError>) {
          return e.display();
        } else if constexpr (std::is_same_v<T, FileError>) {
          return e.message;
        } else if constexpr (std::is_same_v<T, net::HttpError>) {
          // Details of a network failure stay out of the text; agent_error_source gives access to
          // them.
          return std::string(kNetworkRequestFailed);
        } else {
          // A new error alternative fails to compile here until it gets its own branch.
          static_assert(std::is_same_v<T, Rejection>);
          return fmt::format("{}: {}", e.code, e.message);
        }
      },
      error.value());
}

// Null for other kinds. The pointer is valid only while the error lives.
const net::HttpError* agent_error_source(const AgentError& error) { return error.get_if<net::HttpError>(); }

IpcError to_ipc_error(const AgentError& error) {
  // Answered first because the display text would repeat the code inside the message.
  if (const auto* r = error.get_if<Rejection>()) return IpcError{r->code, r->message};
  std::string_view code;
  switch (error.kind()) {
    case AgentError::Kind::Store:
      code = kStorageErrorCode;
      break;
    case AgentError::Kind::Market:
    case AgentError::Kind::Network:
      code = kNetworkErrorCode;
      break;
    case AgentError::Kind::File:
      code = kFileErrorCode;
      break;
    case AgentError::Kind::Rejected:
      break;  // answered above
  }
  return IpcError{std::string(code), agent_error_display(error)};
}

}  // namespace strovant::agent
