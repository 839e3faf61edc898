// Forward-adjustment factors of one security: what turns its raw bars into forward-adjusted prices, the
// newest prices unchanged and every older one scaled down at each ex-right date.
//
// Three sources are combined. Every recorded ex-right event (cash dividend, bonus shares) gives one step
// from the previous close and its reference price. The vendor's own forward-adjusted daily series is then
// compared with the raw one pair by pair, newest first: where the two drift apart by more than the
// rounding of the vendor's series allows, an ex-date lies in between, and its step is read from the
// vendor's prices (keeping a recorded step whose reference price agrees within 1.5 scaled units). Between
// two ex-dates the vendor's series is a linear image of the raw one (scale and offset), fitted per segment
// so that the next older comparison uses the right mapping. Steps the vendor's series no longer covers
// survive from the factors stored by earlier runs.
//
// The factor list starts at 1.0 on the first raw date; each later factor is the previous one times its
// step. Every failure is a `MarketError` payload of the feed "adjustment factors" and yields no factors at
// all, so nothing half-built is ever stored.
//
// Pure functions over their arguments; safe from any thread. Arithmetic runs in the order written here
// (the build forbids fused multiply-add), so results are reproducible to the last bit.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "base/date_time.hpp"
#include "market/error.hpp"
#include "protocol/market.hpp"
#include "store/market_cache.hpp"

namespace strovant::market {

// Ex-date to step ratio; one ratio per date.
using StepMap = std::map<base::Date, double>;

// The raw and the vendor-adjusted prices of one trade date, in scaled units.
struct PricePair {
  base::Date date;
  double raw_open = 0, raw_close = 0, raw_high = 0, raw_low = 0;
  double adj_open = 0, adj_close = 0, adj_high = 0, adj_low = 0;
};

// adjusted ≈ scale × raw + offset within one segment between ex-dates.
struct SegmentRelation {
  double scale = 1;
  double offset = 0;
  friend bool operator==(const SegmentRelation&, const SegmentRelation&) = default;
};

// The factors of the security of `raw_daily` (its cached 1d bars, oldest first). `dividends` are all its
// stored ex-right rows, `qfq_daily` the vendor's forward-adjusted 1d bars up to the trade date (may be
// empty), `stored` the factors kept from the previous run. An empty raw series gives an empty list.
std::expected<std::vector<store::AdjFactor>, MarketError> build_adjustment_factors(
    std::span<const protocol::RawBar> raw_daily, std::span<const store::DividendRow> dividends,
    std::span<const protocol::RawBar> qfq_daily, std::optional<base::Date> trade_date,
    std::span<const store::AdjFactor> stored);

// The comparison step of the build: reads and amends `steps`. `dividends` are the rows after the first raw
// date, sorted by ex-date without duplicates. Exposed for tests.
std::expected<void, MarketError> factors_from_qfq_series(std::span<const protocol::RawBar> raw_daily,
                                                         std::span<const protocol::RawBar> qfq_daily,
                                                         std::span<const store::DividendRow> dividends,
                                                         std::optional<base::Date> trade_date, StepMap& steps);

// The relation of the segment that ends at the last of `pairs`, given the newer segment's relation and the
// bonus shares per ten of the ex-right event that separates them, when one is recorded. Exposed for tests.
SegmentRelation fit_segment_relation(std::span<const PricePair> pairs, SegmentRelation newer,
                                     std::optional<double> bonus_shares);

}  // namespace strovant::market
