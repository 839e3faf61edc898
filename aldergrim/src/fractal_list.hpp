// The fractals `all_fractals` lists, visited in order without building the list, for readers that keep
// only some of them.
#pragma once

#include "aldergrim/analyzer.hpp"
#include "stroke_search.hpp"

namespace aldergrim::detail {

// Calls f(fractal) for every fractal of all_fractals(analyzer), in its order: those of the committed
// strokes (without each stroke's start fractal), then those of the pending window, each strictly later
// than the one before.
template <typename F>
void for_each_listed_fractal(const Analyzer& analyzer, F f) {
  bool any = false;
  DateTime last;
  auto offer = [&](const Fractal& fractal) {
    if (any && !(last < fractal.dt)) return;
    any = true;
    last = fractal.dt;
    f(fractal);
  };
  for (const AnalyzerStroke& s : analyzer.strokes()) {
    for (std::size_t i = 1; i < s.fractals.size(); ++i) offer(s.fractals[i]);
  }
  const IdWindow pending{&analyzer.store(), analyzer.pending()};
  for_each_fractal(pending, [&](std::size_t i, bool is_top) { offer(fractal_at(pending, i, is_top)); });
}

}  // namespace aldergrim::detail
