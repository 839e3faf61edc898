// Account and ledger payloads: the fills list, the monthly profit-and-loss calendar, the account totals,
// a held security's defence figures and holding row. The figures are derived by the store from the fills
// ledger; these are their records and JSON forms (value forms of protocol/payload_market.hpp).
//
// Money is in cents, prices scaled by the security's price scale, ratios in basis points.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/date_time.hpp"
#include "base/json_record.hpp"
#include "base/json_write.hpp"
#include "protocol/args.hpp"
#include "protocol/enums.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"

namespace strovant::protocol {

// One fill as listed to the user: the security's display figures first, then the fill, then its ledger
// figures.
struct FillRow {
  std::string name;
  uint64_t price_scale = 100;
  int64_t id = 0;
  Symbol symbol;
  base::Date trade_date;
  Side side = Side::buy;
  int64_t shares = 0;
  int64_t price_scaled = 0;
  base::DateTime created_at;
  int64_t turnover_cents = 0;
  std::optional<int64_t> realized_pnl_cents;  // none for a fill without a realised result (a buy)

  friend bool operator==(const FillRow&, const FillRow&) = default;
};
constexpr auto json_fields(std::type_identity<FillRow>) {
  using R = FillRow;
  return base::json_record<R>(
      "FillRow", base::field("name", &R::name), base::field("price_scale", &R::price_scale),
      base::field("id", &R::id), base::field("symbol", &R::symbol), base::field("trade_date", &R::trade_date),
      base::field("side", &R::side), base::field("shares", &R::shares), base::field("price_scaled", &R::price_scaled),
      base::field("created_at", &R::created_at), base::field("turnover_cents", &R::turnover_cents),
      base::field("realized_pnl_cents", &R::realized_pnl_cents));
}

// One security's share of a day's result.
struct PnlAttribution {
  Symbol symbol;
  int64_t pnl_cents = 0;

  friend bool operator==(const PnlAttribution&, const PnlAttribution&) = default;
};
constexpr auto json_fields(std::type_identity<PnlAttribution>) {
  using R = PnlAttribution;
  return base::json_record<R>("PnlAttribution", base::field("symbol", &R::symbol),
                              base::field("pnl_cents", &R::pnl_cents));
}

struct PnlDay {
  base::Date date;
  bool is_trading_day = false;
  std::optional<int64_t> pnl_cents;  // none when the day has no result
  std::vector<PnlAttribution> attributions;

  friend bool operator==(const PnlDay&, const PnlDay&) = default;
};
constexpr auto json_fields(std::type_identity<PnlDay>) {
  using R = PnlDay;
  return base::json_record<R>("PnlDay", base::field("date", &R::date),
                              base::field("is_trading_day", &R::is_trading_day),
                              base::field("pnl_cents", &R::pnl_cents), base::field("attributions", &R::attributions));
}

struct PnlMonth {
  int32_t year = 1970;
  uint32_t month = 1;  // 1-12
  int64_t total_pnl_cents = 0;
  uint32_t winning_days = 0;
  uint32_t losing_days = 0;
  std::optional<int64_t> win_rate_bps;  // none for a month without winning or losing days
  std::vector<PnlDay> days;

  friend bool operator==(const PnlMonth&, const PnlMonth&) = default;
};
constexpr auto json_fields(std::type_identity<PnlMonth>) {
  using R = PnlMonth;
  return base::json_record<R>("PnlMonth", base::field("year", &R::year), base::field("month", &R::month),
                              base::field("total_pnl_cents", &R::total_pnl_cents),
                              base::field("winning_days", &R::winning_days),
                              base::field("losing_days", &R::losing_days),
                              base::field("win_rate_bps", &R::win_rate_bps), base::field("days", &R::days));
}

// Account totals.
struct Wallet {
  uint64_t holding_count = 0;
  int64_t total_market_value_cents = 0;
  int64_t daily_pnl_cents = 0;
  int64_t floating_pnl_cents = 0;
  int64_t realized_pnl_cents = 0;

  friend bool operator==(const Wallet&, const Wallet&) = default;
};
constexpr auto json_fields(std::type_identity<Wallet>) {
  using R = Wallet;
  return base::json_record<R>("Wallet", base::field("holding_count", &R::holding_count),
                              base::field("total_market_value_cents", &R::total_market_value_cents),
                              base::field("daily_pnl_cents", &R::daily_pnl_cents),
                              base::field("floating_pnl_cents", &R::floating_pnl_cents),
                              base::field("realized_pnl_cents", &R::realized_pnl_cents));
}

// The defence figures of a held security.
struct DefenseView {
  int64_t last_price_scaled = 0;
  std::optional<int64_t> stop_price_scaled;
  std::optional<StopBasis> stop_basis;
  std::optional<int64_t> target_price_scaled;
  std::optional<int64_t> stop_distance_bps;
  std::optional<int64_t> target_distance_bps;

  friend bool operator==(const DefenseView&, const DefenseView&) = default;
};
constexpr auto json_fields(std::type_identity<DefenseView>) {
  using R = DefenseView;
  return base::json_record<R>("DefenseView", base::field("last_price_scaled", &R::last_price_scaled),
                              base::field("stop_price_scaled", &R::stop_price_scaled),
                              base::field("stop_basis", &R::stop_basis),
                              base::field("target_price_scaled", &R::target_price_scaled),
                              base::field("stop_distance_bps", &R::stop_distance_bps),
                              base::field("target_distance_bps", &R::target_distance_bps));
}

// One held security valued for a day. The same object is stored inside a chat's context document.
struct HoldingDetailRow {
  Symbol symbol;
  int64_t total_shares = 0;  // at least 1
  int64_t avail_shares = 0;  // sellable today under T+1
  int64_t average_buy_price_scaled = 0;
  std::optional<int64_t> last_price_scaled;  // none when the day could not be marked
  std::optional<int64_t> weight_bps;         // none unless the whole account was valued
  std::optional<int64_t> stop_price_scaled;
  std::optional<StopBasis> stop_basis;
  std::optional<int64_t> stop_distance_bps;
  std::optional<int64_t> daily_pnl_cents;
  std::optional<int64_t> floating_pnl_cents;
  std::optional<int64_t> floating_pnl_bps;

  friend bool operator==(const HoldingDetailRow&, const HoldingDetailRow&) = default;
};
constexpr auto json_fields(std::type_identity<HoldingDetailRow>) {
  using R = HoldingDetailRow;
  return base::json_record<R>(
      "HoldingDetailRow", base::field("symbol", &R::symbol), base::field("total_shares", &R::total_shares),
      base::field("avail_shares", &R::avail_shares),
      base::field("average_buy_price_scaled", &R::average_buy_price_scaled),
      base::field("last_price_scaled", &R::last_price_scaled), base::field("weight_bps", &R::weight_bps),
      base::field("stop_price_scaled", &R::stop_price_scaled), base::field("stop_basis", &R::stop_basis),
      base::field("stop_distance_bps", &R::stop_distance_bps), base::field("daily_pnl_cents", &R::daily_pnl_cents),
      base::field("floating_pnl_cents", &R::floating_pnl_cents),
      base::field("floating_pnl_bps", &R::floating_pnl_bps));
}

// Why a security is held and when the holding is right or wrong (one stored row per symbol).
struct PositionThesis {
  Symbol symbol;
  Period entry_period = Period::day;  // any of the five levels
  std::string entry_reason;
  Purpose purpose = Purpose::main_trend;
  std::string target_condition;
  std::string invalid_condition;
  base::DateTime updated_at;  // supplied by the writer

  friend bool operator==(const PositionThesis&, const PositionThesis&) = default;
};
constexpr auto json_fields(std::type_identity<PositionThesis>) {
  using R = PositionThesis;
  return base::json_record<R>("PositionThesis", base::field("symbol", &R::symbol),
                              base::field("entry_period", &R::entry_period),
                              base::field("entry_reason", &R::entry_reason).defaulted(),
                              base::field("purpose", &R::purpose),
                              base::field("target_condition", &R::target_condition).defaulted(),
                              base::field("invalid_condition", &R::invalid_condition).defaulted(),
                              base::field("updated_at", &R::updated_at));
}

// One holding row of the account page: the security's display figures, the holding's figures (the keys
// of `HoldingDetailRow`, inline and in its order), its thesis and monitor plan (null when there is none)
// and its structure summary: 17 keys.
struct HoldingView {
  std::string name;
  uint64_t price_scale = 100;
  HoldingDetailRow holding;
  std::optional<PositionThesis> thesis;
  std::optional<MonitorPlan> monitor_plan;
  std::string structure_summary;

  friend bool operator==(const HoldingView&, const HoldingView&) = default;
};
void json_write(base::JsonWriter& w, const HoldingView& view);

// The holding row with its display figures, thesis, plan and summary.
HoldingView holding_view(const HoldingDetailRow& row, const Instrument& instrument,
                         std::optional<PositionThesis> thesis, std::optional<MonitorPlan> plan,
                         std::string structure_summary);

void serialize_fill_row(base::JsonWriter& w, const FillRow& row);
// "fills": [FillRow…]
void serialize_fills_field(base::JsonWriter& w, std::span<const FillRow> rows);
void serialize_pnl_month(base::JsonWriter& w, const PnlMonth& month);
// "days": [PnlDay…]
void serialize_pnl_days(base::JsonWriter& w, std::span<const PnlDay> days);
// Under the caller's key: "wallet" in the shell snapshot, "overview" on the account page.
void serialize_wallet_field(base::JsonWriter& w, std::string_view key, const Wallet& wallet);
// "defense": the figures, or null when there are none.
void serialize_defense_field(base::JsonWriter& w, const std::optional<DefenseView>& defense);
void serialize_side_field(base::JsonWriter& w, Side side);
void serialize_purpose_field(base::JsonWriter& w, Purpose purpose);
// "stop_basis": the basis, or null.
void serialize_stop_basis_field(base::JsonWriter& w, std::optional<StopBasis> basis);

}  // namespace strovant::protocol
