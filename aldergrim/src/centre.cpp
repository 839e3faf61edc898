#include "aldergrim/centre.hpp"

#include "centre_walk.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

#include "base/invariant.hpp"

namespace aldergrim {
namespace {

// std::fmax and std::fmin, bit for bit: ordered values settle on comparisons (equal nonzero values have
// the same bits); only zeros, which may differ in sign, and NaN go to the library.
double larger(double a, double b) {
  if (a > b) return a;
  if (b > a) return b;
  return a == b && a != 0 ? a : std::fmax(a, b);
}
double smaller(double a, double b) {
  if (a < b) return a;
  if (b < a) return b;
  return a == b && a != 0 ? a : std::fmin(a, b);
}

bool all_members_touch(std::span<const AnalyzerStroke> strokes, const Centre& c) {
  for (std::size_t i = c.first; i < c.end; ++i) {
    if (!stroke_touches(strokes[i], c.zd, c.zg)) {
      return false;
    }
  }
  return true;
}

// Whether a stroke with this high and low lies in [zd, zg] at either end or spans the whole of it.
bool touches(double high, double low, double zd, double zg) {
  return (high >= zd && high <= zg) || (low >= zd && low <= zg) || (high >= zg && low <= zd);
}

// The centre over strokes first .. end-1 with its core and outer range folded.
Centre folded_centre(std::span<const AnalyzerStroke> strokes, std::size_t first, std::size_t end, double zg,
                     double zd, double gg, double dd) {
  Centre c;
  c.first = first;
  c.end = end;
  c.zg = zg;
  c.zd = zd;
  c.gg = gg;
  c.dd = dd;
  c.mid = zd + (zg - zd) * 0.5;
  c.start_at = strokes[first].start.dt;
  c.end_at = strokes[end - 1].end.dt;
  return c;
}

// The core and outer range of a three-member window, folded.
struct WindowFold {
  double zg, zd, gg, dd;
};

// The three-member window from `first` folded the way centre_core folds it, when every price in it is a
// number other than zero: then the larger and smaller of two values are settled by one comparison (equal
// values have the same bits), and each member touches the core, for its high is at least the lowest high
// and its low at most the highest low. Otherwise nothing, and the window takes the general fold.
std::optional<WindowFold> plain_window(std::span<const AnalyzerStroke> strokes, std::size_t first) {
  const AnalyzerStroke* w = strokes.data() + first;
  const double a0 = w[0].start.price, b0 = w[0].end.price;
  const double a1 = w[1].start.price, b1 = w[1].end.price;
  const double a2 = w[2].start.price, b2 = w[2].end.price;
  // The prices' product is a number other than zero only when every price is (a zero or a NaN price makes
  // it zero or NaN, which |x| > 0 fails); a product of such prices that overflows is infinite, which
  // passes, and one that underflows to zero sends the window to the general fold, which serves any prices.
  const bool plain = std::fabs((a0 * b0) * (a1 * b1) * (a2 * b2)) > 0;
  if (!plain) return std::nullopt;
  auto hi = [](double x, double y) { return x > y ? x : y; };
  auto lo = [](double x, double y) { return x < y ? x : y; };
  const double h0 = hi(a0, b0), h1 = hi(a1, b1), h2 = hi(a2, b2);
  const double l0 = lo(a0, b0), l1 = lo(a1, b1), l2 = lo(a2, b2);
  return WindowFold{lo(lo(h0, h1), h2), hi(hi(l0, l1), l2), hi(hi(h0, h1), h2), lo(lo(l0, l1), l2)};
}

}  // namespace

double stroke_high(const AnalyzerStroke& stroke) {
  return larger(stroke.start.price, stroke.end.price);
}

double stroke_low(const AnalyzerStroke& stroke) {
  return smaller(stroke.start.price, stroke.end.price);
}

StrokeRange detail::untied_range(double a, double b) {
  return {larger(a, b), smaller(a, b)};
}

bool stroke_touches(const AnalyzerStroke& stroke, double zd, double zg) {
  const StrokeRange r = stroke_range(stroke);
  return touches(r.high, r.low, zd, zg);
}

Centre centre_core(std::span<const AnalyzerStroke> strokes, std::size_t first, std::size_t end) {
  STROVANT_INVARIANT(first < end && end <= strokes.size(), "a centre spans member strokes");
  // fmin/fmax skip a NaN operand; a core made only of NaN stays NaN and so fails every validity test.
  const std::size_t core_end = std::min(end, first + 3);
  double zg = stroke_high(strokes[first]);
  double zd = stroke_low(strokes[first]);
  double gg = zg;
  double dd = zd;
  std::size_t i = first + 1;
  for (; i < core_end; ++i) {
    const double high = stroke_high(strokes[i]);
    const double low = stroke_low(strokes[i]);
    zg = smaller(zg, high);
    zd = larger(zd, low);
    gg = larger(gg, high);
    dd = smaller(dd, low);
  }
  for (; i < end; ++i) {
    gg = larger(gg, stroke_high(strokes[i]));
    dd = smaller(dd, stroke_low(strokes[i]));
  }
  return folded_centre(strokes, first, end, zg, zd, gg, dd);
}

std::vector<Centre> build_centres(std::span<const AnalyzerStroke> strokes, std::size_t count) {
  return detail::CentreWalk::centres_of(strokes, std::min(count, strokes.size()));
}

bool centre_is_valid(std::span<const AnalyzerStroke> strokes, const Centre& centre) {
  if (!(centre.end > centre.first + 2 && centre.zd <= centre.zg && centre.end <= strokes.size())) return false;
  // The core is now a non-empty interval of numbers, so a member touches it exactly when its prices'
  // range overlaps it: one of its prices is at least zd and one at most zg (a NaN price, which the range
  // passes over for the other one, fails both).
  const double zd = centre.zd;
  const double zg = centre.zg;
  bool all = true;
  for (std::size_t i = centre.first; i < centre.end && all; ++i) {
    const double a = strokes[i].start.price;
    const double b = strokes[i].end.price;
    all = ((a >= zd) | (b >= zd)) & ((a <= zg) | (b <= zg));
  }
#ifndef NDEBUG
  STROVANT_INVARIANT(all == all_members_touch(strokes, centre), "every member overlaps a core it touches");
#endif
  return all;
}

std::optional<Centre> last_valid_centre(std::span<const AnalyzerStroke> strokes, std::size_t count) {
  return detail::CentreWalk::last_valid_of(strokes, std::min(count, strokes.size()));
}

namespace detail {

CentreWalk::CentreWalk() : states_(1), last_valid_closed_(1) {}

void CentreWalk::rewind(std::size_t k) {
  if (k >= walked()) {
    return;
  }
  if (k < base_) {
    // Before the first kept state: the walk starts again.
    *this = CentreWalk();
    return;
  }
  states_.resize(k - base_ + 1);
  const State& s = states_.back();
  centres_.resize(s.closed + (s.open ? 1 : 0));
  last_valid_closed_.resize(s.closed + 1);
}

void CentreWalk::reserve_centres(std::size_t n) {
  // A centre's window is three strokes and the next one starts at the stroke that closes it, so one
  // opens at most every third stroke: the centres' lists are reserved for that many.
  const std::size_t most_centres = n / 3 + 1;
  if (most_centres > centres_.capacity()) centres_.reserve(std::max(most_centres, 2 * centres_.capacity()));
  if (keeps_last_valid_ && most_centres + 1 > last_valid_closed_.capacity()) {
    last_valid_closed_.reserve(std::max(most_centres + 1, 2 * last_valid_closed_.capacity()));
  }
}

CentreWalk::State CentreWalk::walked_through(std::span<const AnalyzerStroke> strokes, std::size_t n) {
  reserve_centres(n);
#ifndef NDEBUG
  // The walk one stroke at a time, on a copy, for the check below.
  CentreWalk plain_walk = *this;
#endif
  State s = states_.back();
  // step() over strokes walked() .. n-1, taken a stretch at a time: without an open centre only a
  // window's third member does anything (the one where it opens or moves on), and an open centre's
  // extensions run in a loop of their own whose core and outer range stay in registers.
  std::size_t i = std::max<std::size_t>(walked(), 1);  // stroke 0 never joins a centre
  while (i < n) {
    if (!s.open) {
      // The members of a window come one after another from its first; the walk stands at most at its
      // third.
      if (s.first + 2 < i) break;  // a window the walk has passed never opens
      // A window of plain prices whose core is empty moves the walk on by two strokes and records
      // nothing: such windows, about half of them, are passed over here. One of plain prices whose core
      // is not empty opens its centre from the fold made here, as open_window would; open_window takes
      // the rest.
      std::size_t first = s.first;
      std::optional<WindowFold> f;
      while (first + 2 < n) {
        f = plain_window(strokes, first);
        if (!f || !(f->zg < f->zd)) break;
        first += 2;
      }
      s.first = first;
      i = first + 2;
      if (i >= n) break;
      if (f) {
        open_with(folded_centre(strokes, first, first + 3, f->zg, f->zd, f->gg, f->dd), s);
      } else {
        open_window(strokes, i, s);
      }
      ++i;
      continue;
    }
    const Centre& core = centres_[s.closed];
    const double zd = core.zd;
    const double zg = core.zg;
    double gg = s.gg;
    double dd = s.dd;
    bool open_touches = s.open_touches;
    for (; i < n; ++i) {
      const AnalyzerStroke& stroke = strokes[i];
      const double a = stroke.start.price;
      const double b = stroke.end.price;
      double high;
      double low;
      // A stroke whose prices are numbers other than zero folds by one comparison a value, as plain_window
      // does: its high and low are then such numbers too, and against one of them larger and smaller are
      // the plain comparison whatever the outer range holds (a NaN there gives way to the stroke's value,
      // as fmax and fmin do; equal values have the same bits). The test is on the prices' product:
      // |a * b| > 0 fails for a zero or a NaN price (and for a product too small to hold, which the general
      // fold takes as well).
      if (std::fabs(a * b) > 0) [[likely]] {
        high = a > b ? a : b;
        low = a < b ? a : b;
        if (stroke.direction == Direction::Up ? high < zd : low > zg) break;
        gg = gg > high ? gg : high;
        dd = dd < low ? dd : low;
      } else {
        const StrokeRange r = stroke_range(stroke);
        high = r.high;
        low = r.low;
        // The stroke that lies wholly on the far side of the core from where it came closes the centre.
        if (stroke.direction == Direction::Up ? high < zd : low > zg) break;
        gg = larger(gg, high);
        dd = smaller(dd, low);
      }
      // Touching an open core is overlapping it (see step).
      open_touches = open_touches & (high >= zd) & (low <= zg);
    }
    s.gg = gg;
    s.dd = dd;
    s.open_touches = open_touches;
    if (i == n) break;
    close_centre(strokes, i, s);
    ++i;
  }
#ifndef NDEBUG
  {
    State plain = plain_walk.states_.back();
    for (std::size_t k = plain_walk.walked(); k < n; ++k) plain_walk.step(strokes, k, plain);
    bool same_records = plain_walk.centres_.size() == centres_.size();
    for (std::size_t k = 0; same_records && k < centres_.size(); ++k) {
      const Centre& a = plain_walk.centres_[k];
      const Centre& b = centres_[k];
      same_records = a.state == b.state && a.first == b.first && a.end == b.end && a.closed_by == b.closed_by &&
                     std::bit_cast<std::uint64_t>(a.gg) == std::bit_cast<std::uint64_t>(b.gg) &&
                     std::bit_cast<std::uint64_t>(a.dd) == std::bit_cast<std::uint64_t>(b.dd) &&
                     a.end_at == b.end_at;
    }
    STROVANT_INVARIANT(same_records &&
                           plain_walk.last_valid_closed_ == last_valid_closed_ && plain.first == s.first &&
                           plain.closed == s.closed && plain.open == s.open &&
                           plain.open_touches == s.open_touches &&
                           std::bit_cast<std::uint64_t>(plain.gg) == std::bit_cast<std::uint64_t>(s.gg) &&
                           std::bit_cast<std::uint64_t>(plain.dd) == std::bit_cast<std::uint64_t>(s.dd),
                       "a walk by stretches reaches the state of the walk stroke by stroke");
  }
#endif
  return s;
}

std::vector<Centre> CentreWalk::centres_of(std::span<const AnalyzerStroke> strokes, std::size_t n) {
  CentreWalk walk;
  walk.keeps_last_valid_ = false;
  const State s = walk.walked_through(strokes, n);
  // The walk is thrown away: its closed centres become the list, where centres_at would copy them. The
  // open centre is made from its core record before that record gives way to it.
  const bool trailing = !s.open && s.first < n;
  std::optional<Centre> last;
  if (s.open) {
    last = walk.open_centre(strokes, s, n);
  } else if (trailing) {
    // The unfinished window, listed even though it is no real centre.
    last = centre_core(strokes, s.first, n);
  }
  std::vector<Centre> out = std::move(walk.centres_);
  out.resize(s.closed);
  if (last) out.push_back(*last);
  return out;
}

std::optional<Centre> CentreWalk::last_valid_of(std::span<const AnalyzerStroke> strokes, std::size_t n) {
  CentreWalk walk;
  return walk.last_valid_at(strokes, walk.walked_through(strokes, n), n);
}

CentreWalk CentreWalk::tail_of(std::span<const AnalyzerStroke> strokes, std::size_t from, std::size_t n) {
  CentreWalk walk;
  from = std::min(from, n);
  // Room for the whole walk at once, so that the kept tail does not grow the lists the prefix filled.
  walk.reserve_centres(n);
  const State s = walk.walked_through(strokes, from);
  walk.states_.assign(1, s);
  walk.base_ = from;
  walk.extend_to(strokes, n);
  return walk;
}

void CentreWalk::extend_to(std::span<const AnalyzerStroke> strokes, std::size_t n) {
  std::size_t i = walked();
  if (i >= n) return;
  const std::size_t kept = n - base_ + 1;
  if (kept > states_.capacity()) states_.reserve(std::max(kept, 2 * states_.capacity()));
  reserve_centres(n);
  // The state is carried from stroke to stroke; states_ keeps a copy of each.
  State s = states_.back();
  for (; i < n; ++i) {
    step(strokes, i, s);
    states_.push_back(s);
  }
}

Centre CentreWalk::open_centre(std::span<const AnalyzerStroke> strokes, const State& s, std::size_t count) const {
  Centre c = centres_[s.closed];
  reach(c, strokes, s, count, CentreState::Open, 0);
  return c;
}

void CentreWalk::reach(Centre& c, std::span<const AnalyzerStroke> strokes, const State& s, std::size_t count,
                       CentreState state, std::size_t closed_by) {
  c.state = state;
  c.closed_by = closed_by;
  c.end = count;
  c.gg = s.gg;
  c.dd = s.dd;
  c.end_at = strokes[count - 1].end.dt;
}

void CentreWalk::step(std::span<const AnalyzerStroke> strokes, std::size_t i, State& s) {
  if (i == 0) return;
  if (!s.open) {
    if (i + 1 - s.first == 3) open_window(strokes, i, s);
    return;
  }
  const AnalyzerStroke& stroke = strokes[i];
  const auto [high, low] = stroke_range(stroke);
  const Centre& core = centres_[s.closed];
  // The stroke that lies wholly on the far side of the core from where it came closes the centre.
  if (stroke.direction == Direction::Up ? high < core.zd : low > core.zg) {
    close_centre(strokes, i, s);
  } else {
    // Extending leaves the core to the first three members: the same fold as centre_core, one step on.
    s.gg = larger(s.gg, high);
    s.dd = smaller(s.dd, low);
    // An open core is a non-empty interval of numbers and a stroke's high is at least its low (both NaN
    // at worst), so touching the core is overlapping it: two comparisons where `touches` takes six.
    const bool overlaps = (high >= core.zd) & (low <= core.zg);
#ifndef NDEBUG
    STROVANT_INVARIANT(overlaps == touches(high, low, core.zd, core.zg),
                       "a stroke overlaps an open core exactly when it touches it");
#endif
    s.open_touches = s.open_touches & overlaps;
  }
}

void CentreWalk::open_window(std::span<const AnalyzerStroke> strokes, std::size_t i, State& s) {
  // Most windows have plain prices, and about half of them an empty core: the centre record is made only
  // for a window that opens one.
  if (const std::optional<WindowFold> f = plain_window(strokes, s.first)) {
    if (f->zg < f->zd) {
      s.first += 2;
    } else {
      open_with(folded_centre(strokes, s.first, s.first + 3, f->zg, f->zd, f->gg, f->dd), s);
    }
    return;
  }
  const Centre c = centre_core(strokes, s.first, i + 1);
  if (c.zg < c.zd || !all_members_touch(strokes, c)) {
    s.first += 2;  // by two, so the window keeps starting on strokes of the same direction
  } else {
    open_with(c, s);
  }
}

void CentreWalk::open_with(const Centre& c, State& s) {
  centres_.push_back(c);
  s.open = true;
  s.open_touches = true;
  s.gg = c.gg;
  s.dd = c.dd;
}

void CentreWalk::close_centre(std::span<const AnalyzerStroke> strokes, std::size_t i, State& s) {
  // The core record becomes the closed centre where it stands.
  reach(centres_[s.closed], strokes, s, i, CentreState::Closed, i);
  // An open centre has three members and a non-empty core; whether it is valid rests on its touches.
  if (keeps_last_valid_) {
    last_valid_closed_.push_back(s.open_touches ? std::optional(s.closed) : last_valid_closed_.back());
  }
  ++s.closed;
  s.open = false;
  s.first = i;  // the closing stroke may be the first member of the next centre
}

std::vector<Centre> CentreWalk::centres(std::span<const AnalyzerStroke> strokes, std::size_t count) const {
  if (count < base_) return centres_of(strokes, count);
  return centres_at(strokes, states_[count - base_], count);
}

std::vector<Centre> CentreWalk::centres_at(std::span<const AnalyzerStroke> strokes, const State& s,
                                           std::size_t count) const {
  const bool trailing = !s.open && s.first < count;
  std::vector<Centre> out;
  out.reserve(s.closed + (s.open || trailing ? 1 : 0));
  out.assign(centres_.begin(), centres_.begin() + static_cast<std::ptrdiff_t>(s.closed));
  if (s.open) {
    out.push_back(open_centre(strokes, s, count));
  } else if (trailing) {
    // The unfinished window, listed even though it is no real centre.
    out.push_back(centre_core(strokes, s.first, count));
  }
  return out;
}

std::optional<Centre> CentreWalk::last_valid(std::span<const AnalyzerStroke> strokes,
                                             std::size_t count) const {
  if (count < base_) return last_valid_of(strokes, count);
  return last_valid_at(strokes, states_[count - base_], count);
}

std::optional<Centre> CentreWalk::last_valid_at(std::span<const AnalyzerStroke> strokes, const State& s,
                                                std::size_t count) const {
  if (s.open) {
    if (s.open_touches) {
      return open_centre(strokes, s, count);
    }
  } else if (s.first < count && count - s.first > 2) {
    Centre trailing = centre_core(strokes, s.first, count);
    if (centre_is_valid(strokes, trailing)) {
      return trailing;
    }
  }
  if (const std::optional<std::size_t> i = last_valid_closed_[s.closed]) {
    return centres_[*i];
  }
  return std::nullopt;
}

}  // namespace detail

}  // namespace aldergrim
