// Vendor replies made in code for the market tests: quote lines with every column in place, GB18030
// bodies, and a fake vendor on 127.0.0.1 that answers quote requests for whatever codes it is asked.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.hpp"
#include "market/quote.hpp"
#include "net/gb18030.hpp"
#include "protocol/market.hpp"
#include "protocol/symbol.hpp"

namespace strovant::market::testing {

inline protocol::Symbol sym(std::string_view text) {
  auto s = protocol::parse_symbol(text);
  EXPECT_TRUE(s) << text;
  return s.value_or(protocol::Symbol());
}

inline base::DateTime dt(std::string_view text) {
  auto t = base::DateTime::parse_display(text);
  EXPECT_TRUE(t) << text;
  return t.value_or(base::DateTime());
}

inline base::Date day(std::string_view text) {
  auto d = base::Date::parse(text);
  EXPECT_TRUE(d) << text;
  return d.value_or(base::Date());
}

inline std::string gb18030(std::string_view utf8) {
  auto bytes = net::encode_gb18030(utf8);
  EXPECT_TRUE(bytes) << utf8;
  return bytes.value_or("");
}

// The 62 columns of one quote line of a trading stock; tests overwrite what they look at.
struct QuoteColumns {
  std::vector<std::string> cells;

  explicit QuoteColumns(std::string_view code, std::string_view name = "浦发银行", std::string_view type = "GP-A") {
    cells.assign(62, "0");
    cells[0] = "1";
    cells[1] = std::string(name);
    cells[2] = std::string(code);
    cells[3] = "10.50";   // last
    cells[4] = "10.20";   // previous close
    cells[5] = "10.30";   // open
    cells[6] = "1000";
    for (size_t i = 0; i < 5; ++i) {
      cells[9 + 2 * i] = "10.4" + std::to_string(9 - i);   // bids 10.49, 10.48, …
      cells[10 + 2 * i] = std::to_string(10 + i);           // lots
      cells[19 + 2 * i] = "10.5" + std::to_string(i);       // asks 10.50, 10.51, …
      cells[20 + 2 * i] = std::to_string(20 + i);
    }
    cells[29] = "";
    cells[30] = "20240506103000";
    cells[33] = "10.60";  // high
    cells[34] = "10.10";  // low
    cells[35] = "10.50/1000/1050000";
    cells[36] = "1000";   // volume
    cells[44] = "3000.5";  // float market value, 100 million yuan
    cells[45] = "3100.25";
    cells[47] = "11.22";  // limit up
    cells[48] = "9.18";   // limit down
    cells[57] = "105.5";  // amount, 10 000 yuan
    cells[61] = std::string(type);
  }

  QuoteColumns& set(size_t index, std::string value) {
    cells.at(index) = std::move(value);
    return *this;
  }

  std::string value() const {
    std::string out;
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) out += '~';
      out += cells[i];
    }
    return out;
  }
};

// `v_{key}="{value}";` and a line feed.
inline std::string assignment(std::string_view key, std::string_view value) {
  return "v_" + std::string(key) + "=\"" + std::string(value) + "\";\n";
}

inline std::string quote_line(const protocol::Symbol& symbol, const QuoteColumns& columns) {
  return assignment(protocol::symbol_vendor_code(symbol), columns.value());
}

// A quote line for `vendor_code` ("sh600000") of the kind its code implies, named after the code.
inline std::string generated_quote_line(std::string_view vendor_code) {
  const protocol::Symbol s = sym(vendor_code);
  std::string_view type = "GP-A";
  switch (protocol::instrument_kind_of(s)) {
    case protocol::InstrumentKind::etf: type = "ETF"; break;
    case protocol::InstrumentKind::index: type = "ZS"; break;
    case protocol::InstrumentKind::stock: break;
  }
  return quote_line(s, QuoteColumns(s.code(), "N" + std::string(s.code()), type));
}

// The entries of a quote target "/q=a,b,c".
inline std::vector<std::string> quote_entries(std::string_view target) {
  std::vector<std::string> out;
  if (!target.starts_with("/q=")) return out;
  for (std::string_view e : collect_fields(target.substr(3), ',')) out.emplace_back(e);
  return out;
}

}  // namespace strovant::market::testing
