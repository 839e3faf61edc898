/*
 * Writes a security's fact card as text. CardState does the reading first: it selects each level's
 * records, converts them to engine bars, analyses the levels and wraps each analysis in a context.
 * The section writers then append to one string in a fixed order, sharing that state instead of
 * reading the bars afresh. The formatting helpers turn absent or unusable values into a dash, so a
 * line keeps its shape. fact_card_quote_lines stands apart from the card and gives a short quote
 * line with the change between two holding rows.
 */
#include "chan/fact_card.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/text.hpp"
#include "chan/engine_input.hpp"
#include "chan/nest_state.hpp"
#include "chan/reading_scope.hpp"
#include "fact_card_parts.hpp"
#include "protocol/decimal.hpp"
#include "reading_memo.hpp"

namespace strovant::chan {

namespace card {

namespace {

using protocol::Period;

// Position i here is also the index into records, analyses and contexts. engine_bars(i) goes
// through protocol::kPeriods and context() through protocol::level_index, so all three orders must
// agree, or one level's bars would be shown under another's name.
constexpr Period kLevels[] = {Period::week, Period::day, Period::min30, Period::min5, Period::min1};
constexpr std::string_view kMissing = "—";
constexpr std::string_view kJoin = " · ";

bool is_opening_minute(const base::DateTime& at) { return at.hour() == 9 && at.minute() == 30; }

// The levels the signal section also reads alone (their third-sell points): read with the chain, which
// builds each level once, and kept for that section.
bool read_alone(Period level) { return level == Period::day || level == Period::min30 || level == Period::min5; }

// Consecutive levels with bars, parent first, analysed as one chain each; a level without bars ends a run.
void analyse_runs(CardState& card) {
  // With bars on the week, day, 5m and 1m but none on 30m, the first run covers indexes 0 and 1,
  // index 2 is skipped, and the second run covers 3 and 4. Levels on either side of a gap are
  // therefore not read as parent and child.
  std::size_t i = 0;
  while (i < 5) {
    if (card.engine_bars(i).empty()) {
      ++i;
      continue;
    }
    std::size_t end = i;
    std::vector<aldergrim::LevelBarsView> inputs;
    std::array<bool, 5> alone{};
    while (end < 5 && !card.engine_bars(end).empty()) {
      inputs.push_back({level_name(kLevels[end]), card.engine_bars(end)});
      // Flags count from the start of the run, not from the week: in a run starting at index 3,
      // the 5m flag is alone[0].
      alone[end - i] = read_alone(kLevels[end]);
      ++end;
    }
    auto reading = aldergrim::analyze_levels_and_alone(inputs, std::span<const bool>(alone.data(), end - i),
                                                       kept_analyzers(), kept_macds());
    // A failed reading leaves the whole run without analyses; its levels then get no context, and
    // the other runs are not affected.
    if (reading) {
      for (std::size_t k = 0; k < reading->levels.size() && i + k < end; ++k) {
        // The separate reading is stored with the very bars it was made from, while the chain's
        // reading of the same level goes to the card.
        if (k < reading->alone.size() && reading->alone[k]) {
          keep_level_analysis(kLevels[i + k], card.engine_bars(i + k), std::move(*reading->alone[k]));
        }
        card.analyses[i + k] = std::move(reading->levels[k]);
      }
    }
    i = end;
  }
}

}  // namespace

// The steps build on each other: bars must be kept before analyse_runs asks for them, and the
// analyses must be final before contexts take pointers to them. The input and its symbol are held
// by reference, so the caller's input has to outlive the state.
CardState::CardState(const FactCardInput& in)
    : input(in),
      symbol(in.quote.instrument.symbol),
      scale(protocol::price_scale_of(in.quote.instrument.symbol)),
      reference_date(in.quote.exchange_at.date()),
      levels(in.quote.instrument.symbol, in.bars) {
  for (std::size_t i = 0; i < 5; ++i) {
    const Period level = kLevels[i];
    records[i] = select_level_bars(symbol, level, input.bars.levels[i]);
    if (level == Period::min1) {
      // Removed from the records themselves, because the conversion below would leave the bar out
      // of the engine bars only and the two lists would no longer match one to one.
      std::erase_if(records[i], [](const protocol::RawBar* bar) { return is_opening_minute(bar->dt); });
    }
    // EngineLevels::of converts a level only when nothing is kept for it; handing the bars over
    // here lets later readers share this conversion.
    levels.keep(level, to_analysis_bars_iter(level, scale, records[i]));
  }
  analyse_runs(*this);
  for (std::size_t i = 0; i < 5; ++i) {
    // A level that was not analysed keeps an empty context, and context() returns null for it.
    if (!analyses[i]) continue;
    CardLevelContext ctx;
    ctx.analysis = &*analyses[i];
    ctx.price_scale = scale;
    ctx.reference_date = reference_date;
    ctx.level = kLevels[i];
    contexts[i] = std::move(ctx);
  }
  minute_signals = minute_triple_signals(levels);
  forming_week = forming_week_bar(*this);
}

std::string price_text(int64_t price_scaled, uint64_t scale) {
  if (price_scaled < 1) return std::string(kMissing);
  std::string out;
  append_scaled_price(out, price_scaled, scale);
  return out;
}

namespace {

// Zero and negative amounts are printed, unlike in price_text, because a profit or loss can be
// either; only an absent amount becomes a dash.
std::string money_text(std::optional<int64_t> cents) {
  if (!cents) return std::string(kMissing);
  std::string out;
  append_scaled_price(out, *cents, 100);
  return out;
}

std::string_view kind_marker(protocol::InstrumentKind kind) {
  switch (kind) {
    case protocol::InstrumentKind::etf:
      return " [场内ETF]";
    case protocol::InstrumentKind::index:
      return " [现货指数·不可直接交易]";
    case protocol::InstrumentKind::stock:
      break;
  }
  return "";
}

std::string_view stop_basis_label(std::optional<protocol::StopBasis> basis) {
  if (!basis) return "未指定";
  switch (*basis) {
    case protocol::StopBasis::centre_zg:
      return "中枢zg";
    case protocol::StopBasis::breakeven:
      return "保本";
    case protocol::StopBasis::manual:
      return "手动";
  }
  // Reached by a value that no case names, which then reads like an absent basis.
  return "未指定";
}

std::string_view primary_signal_label(protocol::PrimarySignal signal) {
  switch (signal) {
    case protocol::PrimarySignal::b1:
      return "一买";
    case protocol::PrimarySignal::b2:
      return "二买";
    case protocol::PrimarySignal::l2b:
      return "类二买";
    case protocol::PrimarySignal::b3:
      return "三买";
    case protocol::PrimarySignal::any_buy:
      return "任意买点";
  }
  return "";
}

std::string_view status_label(protocol::EntryWatchStatus status) {
  switch (status) {
    case protocol::EntryWatchStatus::watching:
      return "观察中";
    case protocol::EntryWatchStatus::opportunity_hit:
      return "机会到位待复核";
    case protocol::EntryWatchStatus::broken:
      return "计划已破坏";
  }
  return "";
}

std::string join_items(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += kJoin;
    out += items[i];
  }
  return out;
}

// "{label}{text}" when the normalised text is not empty.
void push_text_item(std::vector<std::string>& items, std::string_view label, std::string_view text) {
  // The test comes after normalising, so a text of blanks alone, or one whose first line is blank,
  // drops the whole item, label included.
  std::string normalised = normalize_card_text(text);
  if (!normalised.empty()) items.push_back(std::string(label) + normalised);
}

// A row for another symbol or with no shares left counts as no holding. The card and the quote
// lines both decide by this test.
bool holding_counts(const protocol::HoldingDetailRow* holding, const protocol::Symbol& symbol) {
  return holding != nullptr && holding->symbol == symbol && holding->total_shares >= 1;
}

void write_quote_lines(const CardState& card, std::string& out) {
  const protocol::Quote& q = card.input.quote;
  const uint64_t scale = card.scale;
  const bool index = q.instrument.kind == protocol::InstrumentKind::index;
  // The name is normalised before the marker is added, so square brackets inside a name become
  // full-width and stay distinct from the marker's own.
  out += normalize_card_text(q.instrument.name) + " " + protocol::symbol_to_string(card.symbol) +
         std::string(kind_marker(q.instrument.kind)) + " @" + q.exchange_at.date().to_string() + " " +
         q.exchange_at.time_hm() + (q.suspended ? " 停牌" : "") + " · 现价" + price_text(q.last_scaled, scale) +
         " 涨跌" + format_bps_percent(change_bps(q.previous_close_scaled, q.last_scaled)) + " · 开/高/低/昨收 " +
         price_text(q.open_scaled, scale) + "/" + price_text(q.high_scaled, scale) + "/" +
         price_text(q.low_scaled, scale) + "/" + price_text(q.previous_close_scaled, scale) + " · 量" +
         std::to_string(q.volume_shares) + "股 额" + money_text(q.amount_cents) + "元\n";
  // An index gets neither order book nor price limits; the market values and benchmark below are
  // written for every kind.
  if (!index) {
    // The pairs hold pointers, so neither side of the book is copied.
    for (const auto& [side, levels] : {std::pair{"买", &q.bids}, std::pair{"卖", &q.asks}}) {
      out += side;
      out += "一至五 ";
      for (std::size_t i = 0; i < levels->size(); ++i) {
        if (i > 0) out += ' ';
        out += format_book_level((*levels)[i], scale);
      }
      out += '\n';
    }
    // One known limit is enough for the line; the other side then shows a dash.
    if (q.limit_up_scaled || q.limit_down_scaled) {
      const auto limit = [&](const std::optional<int64_t>& p) { return p ? price_text(*p, scale) : std::string(kMissing); };
      out += "涨停/跌停 " + limit(q.limit_up_scaled) + "/" + limit(q.limit_down_scaled) + "\n";
    }
  }
  if (q.float_market_value_cents || q.total_market_value_cents) {
    out += "流通/总市值 " + money_text(q.float_market_value_cents) + "/" + money_text(q.total_market_value_cents) + "元\n";
  }
  const BenchmarkContext benchmark = board_benchmark_context(q, card.input.benchmark);
  out += "基准 " + normalize_card_text(benchmark.name) + " " + protocol::symbol_to_string(benchmark.symbol) + " " +
         format_bps_percent(benchmark.change_bps) + " · " + normalize_card_text(benchmark.summary) + "\n";
}

// The benchmark's 1d and 30m levels, analysed together when both have bars.
void write_benchmark_blocks(const CardState& card, std::string& out, const market::LevelBars& benchmark_bars) {
  const protocol::Symbol index = protocol::board_benchmark(card.symbol);
  // The benchmark's prices are divided by its own scale, which may differ from that of the card's
  // security.
  const uint64_t scale = protocol::price_scale_of(index);
  std::vector<Period> levels;
  std::vector<aldergrim::LevelInput> inputs;
  for (const Period level : {Period::day, Period::min30}) {
    auto bars = to_analysis_bars(level, scale, select_level_bars(index, level, benchmark_bars.of(level)));
    // A level without bars is left out of both lists, so levels[i] still names the input at i, and
    // the analysis at i below. With daily bars missing, index 0 is the 30m level.
    if (bars.empty()) continue;
    levels.push_back(level);
    inputs.push_back({std::string(level_name(level)), std::move(bars)});
  }
  if (inputs.empty()) return;
  auto analyses = aldergrim::analyze_levels(inputs, kept_analyzers(), kept_macds());
  if (!analyses) return;
  for (std::size_t i = 0; i < analyses->size() && i < levels.size(); ++i) {
    CardLevelContext ctx;
    // Points into the local result, so the context must not be kept beyond this loop.
    ctx.analysis = &(*analyses)[i];
    ctx.price_scale = scale;
    ctx.reference_date = card.reference_date;
    ctx.level = levels[i];
    const std::string name(level_name(levels[i]));
    // Any other status has no structure to show, so a single line tells how far the bars reach.
    if (ctx.analysis->status == "ready") {
      out += "基准 " + name + "\n";
      write_level_block(out, ctx, true);
    } else {
      out += "基准 " + name + " 收至" + format_level_time(levels[i], ctx.analysis->last_bar_at, card.reference_date) +
             " · 笔未成\n";
    }
  }
}

void write_holding_lines(const CardState& card, std::string& out) {
  const FactCardInput& in = card.input;
  const uint64_t scale = card.scale;
  const bool held = holding_counts(in.holding, card.symbol);
  if (held) {
    const protocol::HoldingDetailRow& h = *in.holding;
    out += "持仓" + std::to_string(h.total_shares) + "股 可卖股数" + std::to_string(h.avail_shares) + " 均价" +
           price_text(h.average_buy_price_scaled, scale) + " 占比" + format_bps_percent(h.weight_bps) +
           " · 当日/浮动盈亏 " + money_text(h.daily_pnl_cents) + "/" + money_text(h.floating_pnl_cents) + "元";
    if (h.stop_price_scaled) {
      out += " · 持仓止损" + price_text(*h.stop_price_scaled, scale) + "(" + std::string(stop_basis_label(h.stop_basis)) +
             "，距" + format_bps_percent(h.stop_distance_bps) + ")";
    }
    out += "\n";
  } else {
    out += "持仓无\n";
  }

  // The plan is written whether or not the security is held, but only when it was made for this
  // symbol.
  if (in.monitor_plan != nullptr && in.monitor_plan->symbol == card.symbol) {
    const protocol::MonitorPlan& plan = *in.monitor_plan;
    const HoldingCardContext context{in.quote, in.bars, in.benchmark,
                                     in.holding ? std::optional(*in.holding) : std::nullopt, plan};
    // The plan's level may have no analysis; a null pointer is passed then. If no view comes back
    // at all, each price and distance on the line shows a dash.
    const auto& analysis = card.analyses[protocol::level_index(plan.period)];
    const auto view = anchor_distances_bps(context, analysis ? &*analysis : nullptr);
    const auto price = [&](const std::optional<int64_t>& p) { return p ? price_text(*p, scale) : std::string(kMissing); };
    out += "布防 " + std::string(level_name(plan.period)) + " · 止损" +
           price(view ? view->stop_price_scaled : std::nullopt) + "(" + std::string(stop_basis_label(plan.stop_basis)) +
           "，距" + format_bps_percent(view ? view->stop_distance_bps : std::nullopt) + ") · 目标" +
           price(view ? view->target_price_scaled : std::nullopt) + "(距" +
           format_bps_percent(view ? view->target_distance_bps : std::nullopt) + ")\n";
  }

  // The opening plan goes with a holding and the entry watch with its absence. A held security
  // without a matching thesis gets neither line, even if an entry watch exists.
  if (held) {
    if (in.thesis != nullptr && in.thesis->symbol == card.symbol) {
      const store::PositionThesis& t = *in.thesis;
      std::vector<std::string> items{"开仓计划 " + std::string(level_name(t.entry_period)) + " " +
                                     std::string(purpose_label(t.purpose))};
      push_text_item(items, "为什么买：", t.entry_reason);
      push_text_item(items, "兑现：", t.target_condition);
      push_text_item(items, "失效：", t.invalid_condition);
      out += join_items(items) + "\n";
    }
  } else if (in.entry_watch != nullptr && in.entry_watch->draft.symbol == card.symbol) {
    const protocol::EntryWatchDraft& d = in.entry_watch->draft;
    // The head names the level and signal, then the nested level if one is set, then the purpose,
    // and forms the first item of the joined line.
    std::string head = "入场观察计划 " + std::string(level_name(d.primary_period)) + " " +
                       std::string(primary_signal_label(d.primary_signal));
    if (d.nest_period) head += "叠加" + std::string(level_name(*d.nest_period)) + "区间套";
    head += " " + std::string(purpose_label(d.purpose));
    std::vector<std::string> items{std::move(head), "状态" + std::string(status_label(in.entry_watch->status)),
                                   "失效底线" + protocol::format_scaled_price(d.invalidation_price_scaled, scale)};
    if (d.trigger_price_scaled) items.push_back("关注参考价" + protocol::format_scaled_price(*d.trigger_price_scaled, scale));
    push_text_item(items, "入场依据：", d.entry_reason);
    push_text_item(items, "目标：", d.target_condition);
    push_text_item(items, "破坏条件：", d.invalidation_reason);
    out += join_items(items) + "\n";
  }
}

}  // namespace

}  // namespace card

std::string_view purpose_label(protocol::Purpose purpose) {
  // Every purpose other than swing_t takes the second label, so a new enumerator would silently
  // read as that one.
  return purpose == protocol::Purpose::swing_t ? "波段做T" : "主升波段";
}

std::string build_fact_card(const FactCardInput& input, const market::LevelBars& benchmark_bars,
                            std::span<const NestSignal> signals) {
  // The card's sections read the same levels' replays and analyses again and again.
  const ReadingScope scope;
  // Built after the scope and therefore destroyed before it, so the readings made in the
  // constructor also fall inside the scope.
  card::CardState state(input);
  const bool index = input.quote.instrument.kind == protocol::InstrumentKind::index;
  // A held stock's card of five levels runs to some 15,000 bytes: written into room taken once.
  std::string out;
  out.reserve(16384);
  out += "# 缠论事实卡\n";
  card::write_quote_lines(state, out);
  card::write_benchmark_blocks(state, out, benchmark_bars);
  if (!index) card::write_holding_lines(state, out);
  card::write_signals_section(state, out, signals);
  // Must run before the structure section: besides returning the texts, it marks the child strokes
  // they name in the shared state.
  const std::array<std::string, 5> child_texts = card::child_level_texts(state);
  card::write_structure_section(state, out, child_texts);
  card::write_tail_window(state, out);
  return out;
}

// Keeps the first line only, folds each run of white space into one space and swaps brackets,
// braces and backticks for full-width forms. For example, "  a   [b]" followed by a line break and
// more text becomes "a ［b］". The result can be empty, which push_text_item relies on.
std::string normalize_card_text(std::string_view text) {
  // Without a line break, find gives npos and substr takes the whole text; the size test below
  // then tells that no line ending was cut, so no carriage return is removed.
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string out;
  for (const std::string_view piece : base::split_white_space(line)) {
    if (!out.empty()) out += ' ';
    // Going byte by byte is sound in UTF-8, where the bytes of a multi-byte character never equal
    // an ASCII one.
    for (const char c : piece) {
      switch (c) {
        case '[':
          out += "［";
          break;
        case ']':
          out += "］";
          break;
        case '`':
          out += "｀";
          break;
        case '{':
          out += "｛";
          break;
        case '}':
          out += "｝";
          break;
        default:
          out += c;
      }
    }
  }
  return out;
}

std::string format_book_level(const protocol::BookLevel& level, uint64_t price_scale) {
  // A missing price or an empty queue makes the whole entry a dash. Otherwise 1234 at scale 100
  // with 500 shares reads "12.34×500".
  if (level.price_scaled < 1 || level.shares < 1) return "—";
  return protocol::format_scaled_price(level.price_scaled, price_scale) + "×" + std::to_string(level.shares);
}

IsoWeek iso_week(base::Date date) {
  // The ISO week belongs to the year of its Thursday.
  const int64_t thursday_days = date.days() + 4 - static_cast<int64_t>(date.iso_weekday());
  const base::Date thursday = base::Date::from_days(thursday_days).value_or(date);
  const base::Date jan1 = base::Date::from_ymd(thursday.year(), 1, 1).value_or(thursday);
  // Thursdays 0 to 6 days after 1 January give week 1, hence the division before the added one.
  return IsoWeek{thursday.year(), static_cast<uint32_t>((thursday.days() - jan1.days()) / 7 + 1)};
}

std::string format_event_cursor(const std::optional<base::DateTime>& newest_5m_bar,
                                std::optional<std::string_view> marker) {
  // Three parts joined by slashes, with a dash for an absent one: no bar and no marker gives
  // "5m/-/-". The plus sign keeps a marker that is itself "-", or empty, distinct from no marker.
  std::string out = "5m/" + (newest_5m_bar ? newest_5m_bar->to_iso() : std::string("-")) + "/";
  if (marker) {
    out += "+";
    out += *marker;
  } else {
    out += "-";
  }
  return out;
}

std::string fact_card_quote_lines(const protocol::Quote& quote, const protocol::HoldingDetailRow* previous,
                                  const protocol::HoldingDetailRow* current) {
  const protocol::Symbol& symbol = quote.instrument.symbol;
  const uint64_t scale = protocol::price_scale_of(symbol);
  const base::DateTime& at = quote.exchange_at;
  const std::string date = at.date().to_string();
  const std::string time = date.substr(date.size() - 5) + " " + at.time_hm();  // "%m-%d %H:%M"
  // Returns before the book and the holdings are looked at, so an index yields one line whatever
  // rows are passed.
  if (quote.instrument.kind == protocol::InstrumentKind::index) {
    return time + " 点位" + card::price_text(quote.last_scaled, scale);
  }
  std::string out = time + " 现价" + card::price_text(quote.last_scaled, scale) + " · 买一" +
                    format_book_level(quote.bids[0], scale) + " 卖一" + format_book_level(quote.asks[0], scale);
  const protocol::HoldingDetailRow* p = card::holding_counts(previous, symbol) ? previous : nullptr;
  const protocol::HoldingDetailRow* c = card::holding_counts(current, symbol) ? current : nullptr;
  // Reads c without a test, so it may be called only where the current holding counts.
  const auto change_line = [&](int64_t before) {
    return "\n持仓" + std::to_string(before) + "→" + std::to_string(c->total_shares) + "股 · 可卖" +
           std::to_string(c->avail_shares) + "股 · 均价" + card::price_text(c->average_buy_price_scaled, scale);
  };
  if (p != nullptr && c != nullptr) {
    // Only the shares, the sellable shares and the average price make a change; a row that differs
    // in profit or weight alone adds no line.
    if (p->total_shares != c->total_shares || p->avail_shares != c->avail_shares ||
        p->average_buy_price_scaled != c->average_buy_price_scaled) {
      out += change_line(p->total_shares);
    }
  } else if (p != nullptr) {
    // The current row is absent, is for another symbol or has no shares left.
    out += "\n持仓清零";
  } else if (c != nullptr) {
    // A new holding is told as a change from zero: buying 500 shares reads 0→500.
    out += change_line(0);
  }
  return out;
}

}  // namespace strovant::chan
