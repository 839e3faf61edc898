/*
 * Builds the levels of a chain from the finest series upwards; new and shortened chains share one
 * aggregation step, which fills levels and span together so that their lengths agree.
 */
#include "testing/signal_chain.hpp"

#include "testing/multi_level.hpp"

namespace aldergrim::testing {
namespace {

void aggregate_into(LevelChain& chain, const std::vector<std::size_t>& per_parent) {
  chain.levels.assign(per_parent.size() + 1, {});
  chain.span.assign(per_parent.size() + 1, 1);
  chain.levels.back() = chain.finest.bars;
  // Runs from fine to coarse, as each step reads the level just below: {4, 4} gives spans {16, 4,
  // 1}.
  for (std::size_t i = per_parent.size(); i-- > 0;) {
    chain.levels[i] = aggregate_bars(chain.levels[i + 1], per_parent[i]);
    chain.span[i] = chain.span[i + 1] * per_parent[i];
  }
}

std::vector<std::size_t> factors_of(const LevelChain& chain) {
  std::vector<std::size_t> per_parent;
  // Divides exactly, since each span was built as a product: {16, 4, 1} gives back {4, 4}.
  for (std::size_t i = 0; i + 1 < chain.span.size(); ++i) per_parent.push_back(chain.span[i] / chain.span[i + 1]);
  return per_parent;
}

}  // namespace

ExtremePoint LevelChain::turn_point(std::size_t turn) const {
  return {turns[turn], finest.bars[finest.turn_bars[turn]].dt};
}

// Turns and turn_bars stay whole, so turn_point needs a turn whose bar survived the cut.
LevelChain LevelChain::truncated(std::size_t finest_bars) const {
  LevelChain out;
  out.turns = turns;
  out.finest = finest;
  if (finest_bars < out.finest.bars.size()) out.finest.bars.resize(finest_bars);
  aggregate_into(out, factors_of(*this));
  return out;
}

LevelChain zigzag_chain(const std::vector<double>& turns, const std::vector<std::size_t>& bars_per_leg,
                        const std::vector<std::size_t>& per_parent) {
  LevelChain chain;
  chain.turns = turns;
  chain.finest = zigzag(turns, bars_per_leg, {.half_range = 0.05});
  aggregate_into(chain, per_parent);
  return chain;
}

}  // namespace aldergrim::testing
