// Value comparison of engine states for tests: merged bars, fractals and strokes are compared by what
// they hold, read from their stores (never by id), doubles bit for bit so that NaN equals NaN.
//
//   EXPECT_EQ(aldergrim::testing::analyzer_difference(a, b), "");
//
// Each function answers "" when the two sides are equal, else a short path to the first difference, such
// as "strokes[2].end.price: 10.5 vs 11".
#pragma once

#include <string>

#include "aldergrim/analyzer.hpp"

namespace aldergrim::testing {

std::string merged_difference(const BarStore& sa, MergedId a, const BarStore& sb, MergedId b);
std::string fractal_difference(const BarStore& sa, const Fractal& a, const BarStore& sb, const Fractal& b);
std::string stroke_difference(const BarStore& sa, const AnalyzerStroke& a, const BarStore& sb,
                              const AnalyzerStroke& b);

// Bars, pending window and strokes, then every reading that does not depend on the undo journal:
// forward extremes both ways, the pending stroke direction, the stroke status and all fractals.
std::string analyzer_difference(const Analyzer& a, const Analyzer& b);

}  // namespace aldergrim::testing
