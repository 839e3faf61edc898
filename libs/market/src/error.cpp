/*
 * Renders a MarketError as text in two forms, a sentence for people and a structured form that
 * names the error's case and its fields. Both methods pass value_ to std::visit with a local
 * Visitor, which picks the overload for the alternative held and changes no state. An alternative
 * added to value_ needs an overload in both visitors, or the visit does not compile.
 */
#include "market/error.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace strovant::market {
namespace {

std::string_view http_kind_name(net::HttpErrorKind kind) {
  switch (kind) {
    case net::HttpErrorKind::Build: return "Build";
    case net::HttpErrorKind::InvalidUrl: return "InvalidUrl";
    case net::HttpErrorKind::Connect: return "Connect";
    case net::HttpErrorKind::Timeout: return "Timeout";
    case net::HttpErrorKind::Status: return "Status";
    case net::HttpErrorKind::Transfer: return "Transfer";
  }
  // Reached just when kind holds a value outside the listed enumerators; the function still has to
  // return a name then.
  return "Transfer";
}

}  // namespace

std::string MarketError::display() const {
  struct Visitor {
    std::string operator()(const net::HttpError& e) const { return e.message; }
    std::string operator()(const Json& e) const {
      if (e.line == 0) return e.message;
      return fmt::format("{} at line {} column {}", e.message, e.line, e.column);
    }
    std::string operator()(const protocol::ProtocolError& e) const { return protocol::protocol_error_display(e); }
    std::string operator()(const Payload& e) const { return fmt::format("invalid {} payload: {}", e.feed, e.detail); }
    std::string operator()(const Period& e) const {
      return fmt::format("{} does not serve {}", e.feed, protocol::period_text(e.period));
    }
  };
  return std::visit(Visitor{}, value_);
}

std::string MarketError::debug() const {
  struct Visitor {
    std::string operator()(const net::HttpError& e) const {
      return fmt::format("Http({} {})", http_kind_name(e.kind), base::debug_quoted(e.message));
    }
    std::string operator()(const Json& e) const {
      // Doubled braces are how fmt writes a literal brace; single ones would be taken as
      // placeholders.
      return fmt::format("Json({{ message: {}, line: {}, column: {} }})", base::debug_quoted(e.message), e.line,
                         e.column);
    }
    std::string operator()(const protocol::ProtocolError& e) const {
      return fmt::format("Protocol({})", protocol::protocol_error_debug(e));
    }
    std::string operator()(const Payload& e) const {
      return fmt::format("Payload {{ feed: {}, detail: {} }}", base::debug_quoted(e.feed), base::debug_quoted(e.detail));
    }
    std::string operator()(const Period& e) const {
      return fmt::format("Period {{ feed: {}, period: {} }}", base::debug_quoted(e.feed),
                         base::debug_quoted(protocol::period_text(e.period)));
    }
  };
  return std::visit(Visitor{}, value_);
}

}  // namespace strovant::market
