#include "store/rows.hpp"

#include "store/columns.hpp"

namespace strovant::store {

SqliteResult<StreamDaySummary> day_summary_row(const Row& row) {
  StreamDaySummary out;
  return ColumnReader(row)
      .read(0, out.trade_date, column::date)
      .read(1, out.buys, column::count)
      .read(2, out.sells, column::count)
      .read(3, out.signals, column::count)
      .read(4, out.questions, column::count)
      .read(5, out.summary, column::optional_text)
      .finish(std::move(out));
}

SqliteResult<UniverseRow> universe_row(const Row& row) {
  UniverseRow out;
  return ColumnReader(row)
      .read(0, out.symbol, column::symbol)
      .read(1, out.name, column::text)
      .read(2, out.price_scale, column::count)
      .read(3, out.last_scaled, column::integer)
      .read(4, out.previous_close_scaled, column::integer)
      .read(5, out.amount_cents, column::integer)
      .read(6, out.float_market_value_cents, column::optional_integer)
      .read(7, out.exchange_at, column::timestamp)
      .finish(std::move(out));
}

SqliteResult<SearchHistoryRow> search_history_row(const Row& row) {
  SearchHistoryRow out;
  return ColumnReader(row)
      .read(0, out.symbol, column::symbol)
      .read(1, out.viewed_at, column::timestamp)
      .finish(std::move(out));
}

SqliteResult<protocol::Symbol> symbol_row(const Row& row) {
  return symbol_from_sql(row, 0);
}

}  // namespace strovant::store
