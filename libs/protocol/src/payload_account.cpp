/*
 * Writes the account side of the payloads as JSON: fills, profit days and months, wallets,
 * holdings and single fields. The functions named for a field write a key with its value, so an
 * object must be open in the writer; those for a fill row or a month write a bare value.
 */
#include "protocol/payload_account.hpp"

#include "payload_detail.hpp"
#include "protocol/payload_market.hpp"

namespace strovant::protocol {

void serialize_fill_row(base::JsonWriter& w, const FillRow& row) { w.value(row); }
void serialize_fills_field(base::JsonWriter& w, std::span<const FillRow> rows) {
  detail::write_list_field(w, "fills", rows);
}
void serialize_pnl_month(base::JsonWriter& w, const PnlMonth& month) { w.value(month); }
void serialize_pnl_days(base::JsonWriter& w, std::span<const PnlDay> days) { detail::write_list_field(w, "days", days); }
void serialize_wallet_field(base::JsonWriter& w, std::string_view key, const Wallet& wallet) { w.field(key, wallet); }
void serialize_defense_field(base::JsonWriter& w, const std::optional<DefenseView>& defense) {
  w.field("defense", defense);
}
void serialize_side_field(base::JsonWriter& w, Side side) { w.field("side", side); }
void serialize_purpose_field(base::JsonWriter& w, Purpose purpose) { w.field("purpose", purpose); }
void serialize_stop_basis_field(base::JsonWriter& w, std::optional<StopBasis> basis) { w.field("stop_basis", basis); }

}  // namespace strovant::protocol

namespace strovant::protocol {

// Takes the name and price scale from the instrument and the rest from the arguments. Nothing
// checks that the row and the instrument belong to the same security; the caller must pair them.
HoldingView holding_view(const HoldingDetailRow& row, const Instrument& instrument,
                         std::optional<PositionThesis> thesis, std::optional<MonitorPlan> plan,
                         std::string structure_summary) {
  return HoldingView{.name = instrument.name,
                     .price_scale = instrument.price_scale,
                     .holding = row,
                     .thesis = std::move(thesis),
                     .monitor_plan = std::move(plan),
                     .structure_summary = std::move(structure_summary)};
}

void json_write(base::JsonWriter& w, const HoldingView& view) {
  w.begin_object();
  w.field("name", view.name);
  w.field("price_scale", view.price_scale);
  // The holding's own fields go straight into this object, not under a `holding` key, so none of
  // them may share a name with the keys written here.
  base::write_fields(w, view.holding);
  w.field("thesis", view.thesis);
  w.field("monitor_plan", view.monitor_plan);
  w.field("structure_summary", view.structure_summary);
  w.end_object();
}

}  // namespace strovant::protocol
