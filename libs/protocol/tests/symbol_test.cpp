/*
 * Pins the rules that symbol parsing, classification and ordering share. Texts are parsed into
 * symbols, and from a symbol's exchange and code follow the board, instrument kind, price scale
 * and benchmark. The last test fixes one order for sorting and for ordered containers.
 */
#include "protocol/symbol.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace strovant::protocol {
namespace {

// A text that fails to parse is reported and replaced by the default symbol, so the test runs on
// without reading an empty result. The default is itself a valid symbol, so later failures may be
// mere consequences of the first.
Symbol sym(std::string_view text) {
  auto s = parse_symbol(text);
  EXPECT_TRUE(s.has_value()) << text;
  return s.value_or(Symbol{});
}

TEST(SymbolTest, ParsesTheAcceptedFormsAndCarriesTheRightTextOnRefusal) {
  struct Case {
    std::string_view text;
    const char* display;  // nullptr: refused
    const char* carried;  // the text an InvalidSymbol carries
  };
  // What a refusal carries depends on how far parsing got. Once an exchange suffix or prefix is
  // recognised only the code is kept: "60000.SH" carries "60000" and "sh60000a" carries "60000a".
  // If no form matches, the whole trimmed text is kept, as with "600000.SHA" or "sh6000001". A
  // lone " .SH " has a recognised suffix and therefore carries an empty code.
  const Case cases[] = {
      {"600000.SH", "600000.SH", nullptr},
      {"600000.sh", "600000.SH", nullptr},
      {"sh600000", "600000.SH", nullptr},
      {"SH600000", "600000.SH", nullptr},
      {"sZ000001", "000001.SZ", nullptr},
      {"  600000.SH\n", "600000.SH", nullptr},
      {"\xE3\x80\x80sh600000\xE3\x80\x80", "600000.SH", nullptr},
      {"600000", nullptr, "600000"},
      {"600000.SHA", nullptr, "600000.SHA"},
      {"600000.", nullptr, "600000."},
      {"sh.600000", nullptr, "sh.600000"},
      {" .SH ", nullptr, ""},
      {"60000.SH", nullptr, "60000"},
      {"6000000.SH", nullptr, "6000000"},
      {"600000.SZ", nullptr, "600000"},
      {"000002.SH", nullptr, "000002"},
      {"399002.SZ", nullptr, "399002"},
      {"604000.SH", nullptr, "604000"},
      {"303000.SZ", nullptr, "303000"},
      {"sh60000a", nullptr, "60000a"},
      {"sh6000001", nullptr, "sh6000001"},
      {"bj430047", nullptr, "bj430047"},
      {"６００００0.SH", nullptr, "６００００0"},
      {"sh６0000", nullptr, "sh６0000"},  // 8 bytes but not ASCII
      {"", nullptr, ""},
  };
  for (const auto& c : cases) {
    auto s = parse_symbol(c.text);
    // Chooses the branch: a row with a display text must parse, and a row without one must supply
    // the carried text.
    if (c.display) {
      ASSERT_TRUE(s.has_value()) << c.text;
      EXPECT_EQ(symbol_to_string(*s), c.display);
    } else {
      ASSERT_FALSE(s.has_value()) << c.text;
      // Compares the whole error, so the kind of refusal is checked along with its text.
      EXPECT_EQ(s.error(), ProtocolError::invalid_symbol(c.carried)) << c.text;
    }
  }
  EXPECT_EQ(protocol_error_display(parse_symbol("60000.SH").error()), "invalid symbol: 60000");
  EXPECT_EQ(protocol_error_debug(parse_symbol("60000.SH").error()), "InvalidSymbol(\"60000\")");
  EXPECT_EQ(fmt::format("{}", parse_symbol("600000").error()), "invalid symbol: 600000");
}

TEST(SymbolTest, ClassifiesBoardsFundsAndIndices) {
  struct Case {
    const char* symbol;
    std::optional<Board> board;
    InstrumentKind kind;
    uint64_t scale;
    const char* benchmark;
  };
  // Funds and indices have no board, yet they still get a benchmark: 588000.SH maps to 000688.SH
  // like the STAR stocks. An index isn't its own benchmark by rule, since 000688.SH maps to
  // 000001.SH and 399006.SZ to 399001.SZ. Only the funds use a scale of 1000.
  const Case cases[] = {
      {"600000.SH", Board::sh_main, InstrumentKind::stock, 100, "000001.SH"},
      {"605001.SH", Board::sh_main, InstrumentKind::stock, 100, "000001.SH"},
      {"689009.SH", Board::star, InstrumentKind::stock, 100, "000688.SH"},
      {"688001.SH", Board::star, InstrumentKind::stock, 100, "000688.SH"},
      {"000001.SZ", Board::sz_main, InstrumentKind::stock, 100, "399001.SZ"},
      {"003001.SZ", Board::sz_main, InstrumentKind::stock, 100, "399001.SZ"},
      {"301001.SZ", Board::chinext, InstrumentKind::stock, 100, "399006.SZ"},
      {"510300.SH", std::nullopt, InstrumentKind::etf, 1000, "000001.SH"},
      {"588000.SH", std::nullopt, InstrumentKind::etf, 1000, "000688.SH"},
      {"563000.SH", std::nullopt, InstrumentKind::etf, 1000, "000001.SH"},
      {"159915.SZ", std::nullopt, InstrumentKind::etf, 1000, "399001.SZ"},
      {"000001.SH", std::nullopt, InstrumentKind::index, 100, "000001.SH"},
      {"000300.SH", std::nullopt, InstrumentKind::index, 100, "000001.SH"},
      {"000688.SH", std::nullopt, InstrumentKind::index, 100, "000001.SH"},
      {"399001.SZ", std::nullopt, InstrumentKind::index, 100, "399001.SZ"},
      {"399006.SZ", std::nullopt, InstrumentKind::index, 100, "399001.SZ"},
  };
  for (const auto& c : cases) {
    const Symbol s = sym(c.symbol);
    EXPECT_EQ(board_of_symbol(s), c.board) << c.symbol;
    EXPECT_EQ(instrument_kind_of(s), c.kind) << c.symbol;
    EXPECT_EQ(symbol_is_etf(s), c.kind == InstrumentKind::etf) << c.symbol;
    const Instrument inst = instrument_from_symbol(s, "名称");
    EXPECT_EQ(inst.kind, c.kind);
    EXPECT_EQ(inst.price_scale, c.scale) << c.symbol;
    // The scale can be had from the symbol or from the instrument built from it; both must agree,
    // or the same price text would be scaled differently by the two routes.
    EXPECT_EQ(price_scale_of(s), c.scale) << c.symbol;
    EXPECT_EQ(symbol_to_string(board_benchmark(s)), c.benchmark) << c.symbol;
  }
  // The board looks at the first three characters of any text, on its own exchange only.
  EXPECT_EQ(board_of_symbol(Exchange::SH, "60"), std::nullopt);
  // The text is not a valid code but still gets a board, so a board is no proof that a code is
  // valid.
  EXPECT_EQ(board_of_symbol(Exchange::SH, "600x"), Board::sh_main);
  EXPECT_EQ(board_of_symbol(Exchange::SZ, "600000"), std::nullopt);
  // The market poll and the index snapshots list them in this order.
  std::vector<std::string> core;
  for (const Symbol& s : core_indices()) core.push_back(symbol_to_string(s));
  EXPECT_EQ(core, (std::vector<std::string>{"000001.SH", "399001.SZ", "399006.SZ", "000688.SH", "000300.SH",
                                            "000905.SH"}));
  // The two calls must give iterators into the same lasting range; a fresh container from each
  // call would make the pair invalid.
  EXPECT_TRUE(std::all_of(core_indices().begin(), core_indices().end(), is_core_index));
  EXPECT_EQ(symbol_vendor_code(sym("000001.SZ")), "sz000001");
  EXPECT_EQ(symbol_vendor_code(sym("600000.SH")), "sh600000");
}

TEST(SymbolTest, SameCodeOnBothExchangesIsTwoSymbolsSortedByDisplayText) {
  EXPECT_NE(sym("000001.SH"), sym("000001.SZ"));
  std::vector<Symbol> list = {sym("600000.SH"), sym("000001.SZ"), sym("000001.SH"), sym("300750.SZ")};
  // The code decides first and the exchange breaks ties, so 000001.SH comes before 000001.SZ and
  // both before 300750.SZ.
  std::sort(list.begin(), list.end(), compare_symbols);
  std::vector<std::string> shown;
  for (const auto& s : list) shown.push_back(fmt::format("{}", s));
  EXPECT_EQ(shown, (std::vector<std::string>{"000001.SH", "000001.SZ", "300750.SZ", "600000.SH"}));
  // Ordered containers follow the same order.
  std::map<Symbol, int> by_symbol = {{sym("600000.SH"), 1}, {sym("000001.SZ"), 2}, {sym("000001.SH"), 3}};
  // The first entry is the smallest key, 000001.SH, which was inserted last with the value 3.
  EXPECT_EQ(by_symbol.begin()->second, 3);
  // A default symbol is a real index and equal to its parsed form, so it can't serve as a marker
  // for "no symbol".
  EXPECT_EQ(Symbol{}, sym("000001.SH"));
}

}  // namespace
}  // namespace strovant::protocol
