#include "market/kline.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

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

// A bar's columns, in order.
std::vector<base::JsonValue> columns_of(base::JsonValue bar) {
  std::vector<base::JsonValue> out;
  out.reserve(bar.size());
  for (const auto& element : bar.elements()) out.push_back(element.value);
  return out;
}

// A string column as it stands, a number column as its printed number.
std::expected<std::string, MarketError> bar_column_text(const std::vector<base::JsonValue>& bar, size_t column,
                                                        std::string_view feed) {
  if (column < bar.size()) {
    const base::JsonValue cell = bar[column];
    if (cell.is_string()) return std::string(cell.as_string());
    if (cell.is_number()) return json_number_text(cell);
  }
  return payload(feed, fmt::format("missing scalar at column {}", column));
}

std::expected<int64_t, MarketError> parse_non_negative(std::string_view text, uint64_t scale, std::string_view feed) {
  auto value = protocol::parse_scaled_decimal(text, scale);
  if (!value) return std::unexpected(MarketError::protocol(std::move(value.error())));
  if (*value < 0) return payload(feed, fmt::format("negative value {}", text));
  return *value;
}

std::expected<int64_t, MarketError> parse_bar_number(const std::vector<base::JsonValue>& bar, size_t column,
                                                     uint64_t scale, std::string_view feed) {
  auto text = bar_column_text(bar, column, feed);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_non_negative(*text, scale, feed);
}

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

}  // namespace

std::expected<KlinePage, MarketError> parse_kline_reply(std::string_view body, const protocol::Symbol& symbol,
                                                        Period period, std::string_view key) {
  const bool minutes = protocol::is_minute_period(period);
  const PageContext page{.symbol = symbol,
                         .period = period,
                         .feed = minutes ? kFeedMinuteKline : kFeedDailyKline,
                         .price_scale = protocol::price_scale_of(symbol)};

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
  const uint64_t volume_scale = protocol::board_of_symbol(symbol) == protocol::Board::star ? 1 : kLotShares;
  std::vector<base::JsonValue> bar;
  for (const auto& element : series->elements()) {
    if (!element.value.is_array()) return payload(page.feed, "expected bar array");
    bar = columns_of(element.value);

    auto time_text = bar_column_text(bar, 0, page.feed);
    if (!time_text) return std::unexpected(std::move(time_text.error()));
    std::optional<base::DateTime> dt;
    if (minutes) {
      dt = parse_compact_minute(*time_text);
    } else if (auto date = base::Date::parse(*time_text)) {
      dt = base::DateTime::from_hms(*date, 15, 0, 0);
    }
    if (!dt) return payload(page.feed, fmt::format("invalid bar date {}", *time_text));

    protocol::RawBar raw{.symbol = symbol, .period = period, .dt = *dt};
    int64_t* const prices[] = {&raw.open_scaled, &raw.close_scaled, &raw.high_scaled, &raw.low_scaled};
    for (size_t column = 1; column <= 4; ++column) {
      auto price = parse_bar_number(bar, column, page.price_scale, page.feed);
      if (!price) return std::unexpected(std::move(price.error()));
      *prices[column - 1] = *price;
    }

    if (is_widened_opening_bar(period, raw.dt) && raw.open_scaled > 0 && raw.low_scaled > 0 &&
        raw.close_scaled >= raw.low_scaled && raw.close_scaled <= raw.high_scaled) {
      raw.high_scaled = std::max(raw.high_scaled, raw.open_scaled);
      raw.low_scaled = std::min(raw.low_scaled, raw.open_scaled);
    }

    const bool consistent = raw.low_scaled > 0 && raw.high_scaled >= std::max(raw.open_scaled, raw.close_scaled) &&
                            raw.low_scaled <= std::min(raw.open_scaled, raw.close_scaled) &&
                            (out.bars.empty() || raw.dt > out.bars.back().dt);
    if (!consistent) {
      return payload(page.feed, fmt::format("{}: inconsistent bar at {}", symbol, raw.dt.display_seconds()));
    }

    if (!minutes) {
      auto amount = parse_bar_number(bar, 8, kTenThousandYuanInCents, page.feed);
      if (!amount) return std::unexpected(std::move(amount.error()));
      raw.amount_cents = *amount;
    }
    auto volume = parse_bar_number(bar, 5, volume_scale, page.feed);
    if (!volume) return std::unexpected(std::move(volume.error()));
    raw.volume_shares = *volume;

    out.bars.push_back(raw);

    if (!minutes && bar.size() >= 7) {
      const base::JsonValue event = bar[6];
      if (event.is_object() && event.size() > 0) {
        auto row = parse_ex_right(page, event, out.bars.back());
        if (!row) return std::unexpected(std::move(row.error()));
        out.dividends.push_back(std::move(*row));
      }
    }
  }
  return out;
}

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
  if (dates.empty() && clock.latest_trade_date >= origin) dates.push_back(clock.latest_trade_date);
  return dates;
}

}  // namespace strovant::market
