// `NavigateTarget`: where the page should go when the main window is brought to the front. It is the
// argument "navigate" of "tray_wake_main" and the payload of the "strovant://navigate" event, in one JSON
// form tagged by "target": {"target":"stock","symbol":{"exchange":"SH","code":"600000"}} or
// {"target":"account"}. Keys other than "target" and "symbol" are ignored; a symbol must pass the symbol
// rules, so the page is never sent to a security that does not exist.
//
// Plain values.
#pragma once

#include <optional>
#include <string>

#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "protocol/symbol.hpp"

namespace strovant::commands {

struct NavigateTarget {
  enum class Kind { stock, account };
  Kind kind = Kind::account;
  protocol::Symbol symbol;  // only for `stock`

  static NavigateTarget stock(protocol::Symbol s) { return {Kind::stock, s}; }
  static NavigateTarget account() { return {Kind::account, {}}; }
  friend bool operator==(const NavigateTarget&, const NavigateTarget&) = default;
};

base::JsonStatus json_read(base::JsonIn in, NavigateTarget& out);
void json_write(base::JsonWriter& w, const NavigateTarget& target);

}  // namespace strovant::commands
