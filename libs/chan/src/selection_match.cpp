/*
 * Selects the stocks of a universe whose precomputed feature rows satisfy every level rule of a
 * scan. The rows are grouped once by symbol and period; each allowed stock then walks the rules in
 * order and keeps one best row per rule. A stock short of a row for some rule is dropped, and
 * build_scan_hit may still turn down the rest. The collected hits are sorted once before they are
 * returned.
 */
#include "chan/selection_match.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/int128.hpp"

namespace strovant::chan {
namespace {

using protocol::LevelSignal;
using protocol::Period;

// An absent signal yields signals.size(), which the caller tests for; otherwise a smaller rank
// means more preferred.
std::size_t rank_in(std::span<const LevelSignal> signals, LevelSignal signal) {
  return static_cast<std::size_t>(std::find(signals.begin(), signals.end(), signal) - signals.begin());
}

// (last - previous) * 10000 / previous, rounded half away from zero; none when it leaves 64 bits.
std::optional<int64_t> change_bps(int64_t last, int64_t previous) {
  if (previous <= 0) return std::nullopt;
  // Widening before the subtraction keeps both the difference and the product from overflowing.
  // With last 1050 and previous 1000 this is 500000, which divides to 500.
  const base::i128 n = (static_cast<base::i128>(last) - previous) * 10000;
  const auto q = base::div_round_half_away(n, previous);
  return q ? base::narrow_i64(*q) : std::nullopt;
}

}  // namespace

std::vector<protocol::ScanHit> match_selection_index(std::span<const store::UniverseRow> universe,
                                                     std::span<const store::SelectionFeatureRow> features,
                                                     const ScanRules& rules,
                                                     const std::unordered_set<protocol::Symbol>* allowed) {
  std::vector<protocol::ScanHit> hits;
  if (!scan_rules_usable(rules)) return hits;

  struct Key {
    protocol::Symbol symbol;
    Period level;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::hash<protocol::Symbol>{}(k.symbol) * 8 + protocol::level_index(k.level);
    }
  };
  std::unordered_map<Key, std::vector<const store::SelectionFeatureRow*>, KeyHash> grouped;
  for (const store::SelectionFeatureRow& row : features) grouped[{row.symbol, row.period}].push_back(&row);

  for (const store::UniverseRow& stock : universe) {
    if (allowed && !allowed->contains(stock.symbol)) continue;
    const std::optional<int64_t> current =
        stock.last_scaled > 0 ? std::optional<int64_t>(stock.last_scaled) : std::nullopt;
    const std::optional<int64_t> change = current ? change_bps(*current, stock.previous_close_scaled) : std::nullopt;

    std::vector<LevelMatch> matches;
    for (const protocol::LevelBuyRule& rule : rules.level_rules) {
      const auto found = grouped.find({stock.symbol, rule.period});
      // One failed rule settles the stock, so the walk stops and the size check below rejects it.
      if (found == grouped.end()) break;
      const store::SelectionFeatureRow* best = nullptr;
      for (const store::SelectionFeatureRow* row : found->second) {
        const std::size_t rank = rank_in(rule.signals, row->signal);
        if (rank == rule.signals.size() || !stage_admitted(rules.stage, row->stage)) continue;
        if (current && row->defense_price_scaled) {
          const int64_t d = *row->defense_price_scaled;
          // An up_leave row needs its defense strictly below the current price, while other
          // signals also accept equality: at 1000, a defense of 1000 fails only for up_leave.
          if (row->signal == LevelSignal::up_leave ? !(d < *current) : d > *current) continue;
        }
        // The lower stage wins, then the earlier signal in the rule; on a full tie the first row
        // stays.
        if (best == nullptr || row->stage < best->stage ||
            (row->stage == best->stage && rank < rank_in(rule.signals, best->signal))) {
          best = row;
        }
      }
      if (best == nullptr) break;
      matches.push_back({best->defense_price_scaled, best->label, best->stage, rule.period});
    }
    if (matches.size() != rules.level_rules.size()) continue;
    if (auto hit = build_scan_hit(stock.symbol, stock.name, stock.price_scale, current, change, matches,
                                  rules.max_defense_pct)) {
      hits.push_back(std::move(*hit));
    }
  }
  sort_scan_hits(hits);
  return hits;
}

}  // namespace strovant::chan
