/*
 * Turns the vendor's candlestick reply into checked bars with scaled integer prices, plus dividend
 * rows for pages other than minute ones. Two readers lead to the same row check: a direct scan of
 * the compact text, tried first, and a walk over the parsed JSON for whatever the scan declines.
 * Both hand a row's column texts to bar_from_columns together with the bar before it, so time
 * order is checked as rows arrive. The first bad row fails the whole page. Further helpers derive
 * bonus shares from event text and a trade calendar from index bars.
 */
#include "market/kline.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <span>
#include <string>

#include "base/invariant.hpp"
#include "base/text.hpp"
#include "protocol/decimal.hpp"
#include "float_text.hpp"
#include "json_text.hpp"
#include "vendor_time.hpp"

namespace strovant::market {
namespace {

using protocol::Period;

constexpr uint64_t kLotShares = 100;
// The amount column counts units of 10,000 yuan, so "1.5" parses to 1,500,000 cents.
constexpr uint64_t kTenThousandYuanInCents = 1'000'000;

struct PageContext {
  const protocol::Symbol& symbol;
  Period period;
  std::string_view feed;
  uint64_t price_scale;
};

std::unexpected<MarketError> payload(std::string_view feed, std::string detail) {
  return std::unexpected(MarketError::payload(feed, std::move(detail)));
}

// The text of each column of one bar row: a string as it stands, a number as its printed number, none
// for any other value.
using ColumnTexts = std::span<const std::optional<std::string_view>>;

std::expected<std::string_view, MarketError> bar_column_text(ColumnTexts bar, size_t column, std::string_view feed) {
  if (column < bar.size() && bar[column]) return *bar[column];
  return payload(feed, fmt::format("missing scalar at column {}", column));
}

// Plain digits with at most one '.', of at most 12 whole digits (so that no scale here overflows), read
// as `protocol::parse_scaled_decimal` reads them: the digit after the scale's last rounds half up. Any
// other text is left to that function.
std::optional<int64_t> plain_scaled_decimal(std::string_view text, uint64_t scale) {
  // With 12 whole digits and a scale of at most 1,000,000 the result stays near 10^18, below the
  // int64_t limit of about 9.2 * 10^18.
  if (scale == 0 || scale > 1'000'000) return std::nullopt;
  uint64_t power = 1;
  std::size_t decimals = 0;
  // Counts the decimals a scale stands for: 100 gives 2 and 1 gives 0. A scale such as 250
  // overshoots to 1000, differs from power below and is declined.
  while (power < scale) {
    power *= 10;
    ++decimals;
  }
  if (power != scale) return std::nullopt;
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (whole.empty() || whole.size() > 12) return std::nullopt;
  uint64_t integer = 0;
  for (char c : whole) {
    if (!base::is_ascii_digit(c)) return std::nullopt;
    integer = integer * 10 + static_cast<uint64_t>(c - '0');
  }
  // Digits past the needed precision are checked too, so "1.23x" or "1.2.3" is not cut short and
  // taken as a number.
  for (char c : fraction) {
    if (!base::is_ascii_digit(c)) return std::nullopt;
  }
  uint64_t frac = 0;
  for (std::size_t i = 0; i < decimals; ++i) {
    frac = frac * 10 + (i < fraction.size() ? static_cast<uint64_t>(fraction[i] - '0') : 0);
  }
  // The carry may fill a whole unit: "1.995" at scale 100 makes frac 99, then 100, and the sum 1 *
  // 100 + 100 is 200.
  if (fraction.size() > decimals && fraction[decimals] >= '5') ++frac;
  return static_cast<int64_t>(integer * scale + frac);
}

std::expected<int64_t, MarketError> parse_non_negative(std::string_view text, uint64_t scale, std::string_view feed) {
  // The plain form admits no sign, so its result needs no check for negatives; the test below
  // serves the general parser.
  if (auto plain = plain_scaled_decimal(text, scale)) return *plain;
  auto value = protocol::parse_scaled_decimal(text, scale);
  if (!value) return std::unexpected(MarketError::protocol(std::move(value.error())));
  if (*value < 0) return payload(feed, fmt::format("negative value {}", text));
  return *value;
}

std::expected<int64_t, MarketError> parse_bar_number(ColumnTexts bar, size_t column, uint64_t scale,
                                                     std::string_view feed) {
  auto text = bar_column_text(bar, column, feed);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_non_negative(*text, scale, feed);
}

// Builds the dividend row from the event object attached to a bar. The ex-date must be valid and
// no later than the bar's date; missing cash counts as "0", and missing content as an empty text,
// from which parse_bonus_shares gets 0 shares.
std::expected<store::DividendRow, MarketError> parse_ex_right(const PageContext& page, base::JsonValue event,
                                                              const protocol::RawBar& bar) {
  const auto cqr = json_member(event, "cqr");
  std::optional<base::Date> ex_date;
  if (cqr && cqr->is_string()) ex_date = base::Date::parse(cqr->as_string());
  if (!ex_date || *ex_date > bar.dt.date()) {
    return payload(kFeedDailyKline,
                   fmt::format("{}: invalid ex-date at {}", page.symbol, bar.dt.display_seconds()));
  }
  std::string cash = "0";
  if (const auto fh = json_member(event, "fh_sh")) {
    if (fh->is_string() && !fh->as_string().empty()) {
      cash = std::string(fh->as_string());
    } else if (fh->is_number()) {
      cash = json_number_text(*fh);
    }
  }
  std::string content;
  if (const auto c = json_member(event, "FHcontent"); c && c->is_string()) content = std::string(c->as_string());
  // Must run before the row is built, because content is moved into it there.
  auto bonus = parse_bonus_shares(content);
  if (!bonus) return std::unexpected(std::move(bonus.error()));
  return store::DividendRow{.symbol = page.symbol,
                            .ex_date = *ex_date,
                            .cash_yuan_per_ten = std::move(cash),
                            .bonus_shares_per_ten = *bonus,
                            .content = std::move(content)};
}

// The vendor's first bar of a session may leave the opening price outside its high-low range.
bool is_widened_opening_bar(Period period, const base::DateTime& dt) {
  constexpr int64_t kNs = base::DateTime::kNanosPerSecond;
  return (period == Period::min30 && dt.nanos_of_day() == 36'000 * kNs) ||  // 10:00:00
         (period == Period::min5 && dt.nanos_of_day() == 34'500 * kNs);     // 09:35:00
}

// One bar from its columns' texts, checked as every page's bars are; `previous` is the page's bar before.
std::expected<protocol::RawBar, MarketError> bar_from_columns(const PageContext& page, ColumnTexts bar,
                                                              uint64_t volume_scale,
                                                              const protocol::RawBar* previous) {
  const bool minutes = protocol::is_minute_period(page.period);
  auto time_text = bar_column_text(bar, 0, page.feed);
  if (!time_text) return std::unexpected(std::move(time_text.error()));
  std::optional<base::DateTime> dt;
  // Minute rows carry their time in the text; other rows carry a date alone and are stamped
  // 15:00:00, so a page with the same date twice fails the order check below.
  if (minutes) {
    dt = parse_compact_minute(*time_text);
  } else if (auto date = base::Date::parse(*time_text)) {
    dt = base::DateTime::from_hms(*date, 15, 0, 0);
  }
  if (!dt) return payload(page.feed, fmt::format("invalid bar date {}", *time_text));

  protocol::RawBar raw{.symbol = page.symbol, .period = page.period, .dt = *dt};
  // The vendor's order is open, close, high, low, with close ahead of high; the pointers follow it
  // for columns 1 to 4.
  int64_t* const prices[] = {&raw.open_scaled, &raw.close_scaled, &raw.high_scaled, &raw.low_scaled};
  for (size_t column = 1; column <= 4; ++column) {
    auto price = parse_bar_number(bar, column, page.price_scale, page.feed);
    if (!price) return std::unexpected(std::move(price.error()));
    *prices[column - 1] = *price;
  }

  // Runs before the consistency check, which would refuse such a bar. The close must already lie
  // in the range, so a row that is wrong in another way still fails. With open 1050, high 1040,
  // low 1020 and close 1030, the high becomes 1050.
  if (is_widened_opening_bar(page.period, raw.dt) && raw.open_scaled > 0 && raw.low_scaled > 0 &&
      raw.close_scaled >= raw.low_scaled && raw.close_scaled <= raw.high_scaled) {
    raw.high_scaled = std::max(raw.high_scaled, raw.open_scaled);
    raw.low_scaled = std::min(raw.low_scaled, raw.open_scaled);
  }

  // With low above zero and no price below low, the four prices are all positive. Time must rise
  // strictly within a page, so a repeated bar fails as well as one out of order.
  const bool consistent = raw.low_scaled > 0 && raw.high_scaled >= std::max(raw.open_scaled, raw.close_scaled) &&
                          raw.low_scaled <= std::min(raw.open_scaled, raw.close_scaled) &&
                          (previous == nullptr || raw.dt > previous->dt);
  if (!consistent) {
    return payload(page.feed, fmt::format("{}: inconsistent bar at {}", page.symbol, raw.dt.display_seconds()));
  }

  // Amount is required for bars other than minute ones; minute bars keep the field's initial
  // value. It is read ahead of the volume, so a row lacking both reports column 8.
  if (!minutes) {
    auto amount = parse_bar_number(bar, 8, kTenThousandYuanInCents, page.feed);
    if (!amount) return std::unexpected(std::move(amount.error()));
    raw.amount_cents = *amount;
  }
  auto volume = parse_bar_number(bar, 5, volume_scale, page.feed);
  if (!volume) return std::unexpected(std::move(volume.error()));
  raw.volume_shares = *volume;
  return raw;
}

// The star board reports shares and other symbols report lots, so "12" means 12 shares there and
// 1200 elsewhere. A symbol without a board compares unequal to star and is read in lots.
uint64_t volume_scale_of(const protocol::Symbol& symbol) {
  return protocol::board_of_symbol(symbol) == protocol::Board::star ? 1 : kLotShares;
}

// A reader over the compact reply the vendor sends for a page without ex-right events:
//   {"code":0,"msg":"<text>","data":{"<vendor code>":{"<key>":[[<cells>],…]}}}
// where every cell is a string of printable ASCII without escapes, or {} or [], and nothing follows the
// document. It reads the bars straight off the text; for any other text it gives none and the page is
// read through the JSON document, so that what it accepts reads the same both ways.
class CompactPageReader {
 public:
  explicit CompactPageReader(std::string_view text) : text_(text) {}

  // Gives one of three outcomes: none when the text has another form, an error when the form fits
  // but a bar is bad, or the page. Reading moves pos_ forward and never rewinds, so a reader
  // serves one call.
  std::optional<std::expected<KlinePage, MarketError>> read(const PageContext& page, std::string_view key) {
    if (!literal(R"({"code":0,"msg":)") || !plain_string() || !literal(R"(,"data":{)")) return std::nullopt;
    const std::string vendor_code = protocol::symbol_vendor_code(page.symbol);
    auto code = plain_string();
    if (!code || *code != vendor_code || !literal(":{")) return std::nullopt;
    auto series_key = plain_string();
    // A reply that holds "day" where "qfqday" was asked for stops here; parse_kline_reply handles
    // that fallback on the parsed document.
    if (!series_key || *series_key != key || !literal(":[")) return std::nullopt;

    KlinePage out;
    const uint64_t volume_scale = volume_scale_of(page.symbol);
    std::optional<MarketError> failure;
    std::array<std::optional<std::string_view>, kMaxCells> cells;
    bool first_row = true;
    while (!literal(']')) {
      if (!first_row && !literal(',')) return std::nullopt;
      first_row = false;
      if (!literal('[')) return std::nullopt;
      std::size_t count = 0;
      while (!literal(']')) {
        if (count > 0 && !literal(',')) return std::nullopt;
        if (count == kMaxCells) return std::nullopt;
        // An empty object or array takes a slot without text, so the columns after it keep their
        // numbers. An object with members, such as an ex-right event, matches neither this nor a
        // string and sends the page to the JSON path.
        if (literal('{', '}') || literal('[', ']')) {
          cells[count++] = std::nullopt;
          continue;
        }
        auto cell = plain_string();
        if (!cell) return std::nullopt;
        cells[count++] = *cell;
      }
      // The first bad bar decides the page; the rest of the text must still be the compact form.
      if (failure) continue;
      // Only the first count slots belong to this row; later ones may still hold texts of an
      // earlier, longer row. The pointer to the last bar is used up before push_back can move the
      // bars.
      auto bar = bar_from_columns(page, std::span(cells).first(count), volume_scale,
                                  out.bars.empty() ? nullptr : &out.bars.back());
      if (!bar) {
        failure = std::move(bar.error());
        continue;
      }
      out.bars.push_back(*bar);
    }
    // The error waits until the text is known to end in the compact form, so a broken tail is
    // judged by the JSON path even after a bad bar.
    if (!literal("}}}") || pos_ != text_.size()) return std::nullopt;
    if (failure) return std::unexpected(std::move(*failure));
    return out;
  }

 private:
  static constexpr std::size_t kMaxCells = 16;

  bool literal(std::string_view expected) {
    // substr throws if its start lies past the end; pos_ stays within the text because it advances
    // just over matched characters.
    if (text_.substr(pos_, expected.size()) != expected) return false;
    pos_ += expected.size();
    return true;
  }

  // The one- and two-character literals between cells and rows, read without a comparison call: a page
  // has a few of them for every cell.
  bool literal(char expected) {
    if (pos_ >= text_.size() || text_[pos_] != expected) return false;
    ++pos_;
    return true;
  }

  bool literal(char first, char second) {
    if (text_.size() - pos_ < 2 || text_[pos_] != first || text_[pos_ + 1] != second) return false;
    pos_ += 2;
    return true;
  }

  // A string of printable ASCII other than '"' and '\\', without its quotes.
  std::optional<std::string_view> plain_string() {
    if (pos_ >= text_.size() || text_[pos_] != '"') return std::nullopt;
    const std::size_t begin = pos_ + 1;
    std::size_t i = begin;
    while (i < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[i]);
      if (c == '"') break;
      if (c < 0x20 || c >= 0x80 || c == '\\') return std::nullopt;
      ++i;
    }
    if (i >= text_.size()) return std::nullopt;
    pos_ = i + 1;
    return text_.substr(begin, i - begin);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::expected<KlinePage, MarketError> parse_kline_reply(std::string_view body, const protocol::Symbol& symbol,
                                                        Period period, std::string_view key) {
  const bool minutes = protocol::is_minute_period(period);
  const PageContext page{.symbol = symbol,
                         .period = period,
                         .feed = minutes ? kFeedMinuteKline : kFeedDailyKline,
                         .price_scale = protocol::price_scale_of(symbol)};

  if (auto compact = CompactPageReader(body).read(page, key)) return std::move(*compact);

  auto doc = parse_vendor_json(body);
  if (!doc) return std::unexpected(std::move(doc.error()));
  const base::JsonValue root = doc->root();

  const auto code = json_member(root, "code");
  if (!code || code->kind() != base::JsonKind::unsigned_integer || code->as_unsigned() != 0) {
    const auto msg = json_member(root, "msg");
    return payload(page.feed, fmt::format("{}: {}", symbol, msg ? compact_json(*msg) : "null"));
  }

  std::optional<base::JsonValue> series;
  if (const auto data = json_member(root, "data")) {
    if (const auto mine = json_member(*data, protocol::symbol_vendor_code(symbol))) {
      series = json_member(*mine, key);
      if (key == "qfqday" && (!series || !series->is_array())) series = json_member(*mine, "day");
    }
  }
  if (!series || !series->is_array()) return payload(page.feed, fmt::format("{}: missing {} array", symbol, key));

  KlinePage out;
  out.bars.reserve(series->size());
  const uint64_t volume_scale = volume_scale_of(symbol);
  std::vector<base::JsonValue> columns;
  std::vector<std::string> number_texts;
  std::vector<std::optional<std::string_view>> texts;
  for (const auto& element : series->elements()) {
    if (!element.value.is_array()) return payload(page.feed, "expected bar array");
    columns.clear();
    for (const auto& cell : element.value.elements()) columns.push_back(cell.value);
    // Sized before the views in texts are taken and left alone until the next row, since a
    // reallocation of these strings would leave the views dangling.
    number_texts.assign(columns.size(), std::string());
    texts.assign(columns.size(), std::nullopt);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].is_string()) {
        texts[i] = columns[i].as_string();
      } else if (columns[i].is_number()) {
        number_texts[i] = json_number_text(columns[i]);
        texts[i] = number_texts[i];
      }
    }
    auto bar = bar_from_columns(page, texts, volume_scale, out.bars.empty() ? nullptr : &out.bars.back());
    if (!bar) return std::unexpected(std::move(bar.error()));
    out.bars.push_back(*bar);

    // Column 6 holds an event object on ex-right rows and is passed over when empty or of another
    // kind. The bar is pushed first, since the event's ex-date is checked against it.
    if (!minutes && columns.size() >= 7) {
      const base::JsonValue event = columns[6];
      if (event.is_object() && event.size() > 0) {
        auto row = parse_ex_right(page, event, out.bars.back());
        if (!row) return std::unexpected(std::move(row.error()));
        out.dividends.push_back(std::move(*row));
      }
    }
  }
  return out;
}

// Sums the shares granted per ten over the segments of the text: "10送2股,10转增3股" gives 2 + 3 = 5.
// Segments that don't begin with "10" and a keyword add nothing, while a keyword without a usable
// amount is an error.
std::expected<double, MarketError> parse_bonus_shares(std::string_view content) {
  static constexpr std::string_view kSeparators[] = {",", ";", "，", "；"};
  static constexpr std::string_view kKeywords[] = {"转增", "送", "转"};  // "转增" before "转"
  static constexpr std::string_view kShares = "股";

  double total = 0;
  size_t pos = 0;
  while (pos <= content.size()) {
    // The next separator of any of the four kinds.
    size_t end = content.size();
    size_t separator_size = 0;
    for (std::string_view sep : kSeparators) {
      const size_t at = content.find(sep, pos);
      if (at < end) {
        end = at;
        separator_size = sep.size();
      }
    }
    const std::string_view segment = base::trim(content.substr(pos, end - pos));
    // Without a separator the step goes one past the end, which ends the loop; a step of 0 would
    // leave pos at the size and repeat forever.
    pos = end + (separator_size == 0 ? 1 : separator_size);

    if (!segment.starts_with("10")) continue;
    const std::string_view rest = segment.substr(2);
    std::optional<std::string_view> after;
    for (std::string_view keyword : kKeywords) {
      if (rest.starts_with(keyword)) {
        after = rest.substr(keyword.size());
        break;
      }
    }
    if (!after) continue;
    const std::string_view amount_text = base::trim(after->substr(0, after->find(kShares)));
    const auto amount = parse_float_text(amount_text);
    if (!amount || !std::isfinite(*amount) || *amount < 0) {
      return payload(kFeedDailyKline, fmt::format("invalid bonus shares: {}", rest));
    }
    total += *amount;
  }
  return total;
}

base::Date daily_origin() {
  const auto date = base::Date::parse("2024-03-01");
  STROVANT_INVARIANT(date.has_value(), "valid daily origin");
  return *date;
}

// Derives the calendar from the Shanghai index's daily bars dated from daily_origin to the clock's
// latest trade date, both included. Bars of other symbols or periods may be mixed in and are
// skipped.
std::vector<base::Date> trade_dates_from_index_bars(std::span<const protocol::RawBar> bars,
                                                    const protocol::MarketClock& clock) {
  const auto composite = protocol::new_symbol(protocol::Exchange::SH, "000001");
  STROVANT_INVARIANT(composite.has_value(), "core index");
  const base::Date origin = daily_origin();
  std::vector<base::Date> dates;
  for (const auto& bar : bars) {
    const base::Date d = bar.dt.date();
    if (bar.symbol == *composite && bar.period == Period::day && d >= origin && d <= clock.latest_trade_date) {
      dates.push_back(d);
    }
  }
  std::sort(dates.begin(), dates.end());
  dates.erase(std::unique(dates.begin(), dates.end()), dates.end());
  // With no usable index bar, the clock's trade date is the calendar's single day; if it lies
  // before the origin the result stays empty.
  if (dates.empty() && clock.latest_trade_date >= origin) dates.push_back(clock.latest_trade_date);
  return dates;
}

}  // namespace strovant::market
