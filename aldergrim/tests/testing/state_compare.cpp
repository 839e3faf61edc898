/*
 * Walks two states in step and reports the first place where they differ. A Diff carries the
 * result and the current path through the field functions, which call one another from strokes
 * down to single bars. The public functions each start with a fresh Diff, run one walk and return
 * its text, which stays empty if nothing differed. Merged bars are looked up in the store of their
 * own side, so equal bars under different ids count as equal. The order of the checks decides
 * which of several differences is reported.
 */
#include "testing/state_compare.hpp"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace aldergrim::testing {

namespace {

// Seventeen significant digits tell any two different finite doubles apart: 0.1 shows as
// 0.10000000000000001. NaNs with different bits can still both read "nan".
std::string show(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}
std::string show(const DateTime& v) {
  return v.to_iso();
}
// A string literal passed to show would land here, since pointer to bool is a built-in conversion
// and beats the one to std::string; wrap literals first.
std::string show(bool v) {
  return v ? "true" : "false";
}
std::string show(std::size_t v) {
  return std::to_string(v);
}
std::string show(Direction v) {
  return v == Direction::Up ? "Up" : "Down";
}
// The quotes make an empty string visible in the message.
std::string show(const std::string& v) {
  return '"' + v + '"';
}

// For doubles this plain function wins over the template below. Comparing bits also makes 0.0 and
// -0.0 differ, which == would not.
bool same(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}
template <typename T>
bool same(const T& a, const T& b) {
  return a == b;
}

// Collects the first difference; later checks are skipped once one is found. The path to a value is
// kept as a stack of segments and only spelled out when a difference turns up.
class Diff {
 public:
  // The text doubles as the flag, which works because each recorded difference contains at least
  // ": ".
  bool found() const { return !text_.empty(); }
  const std::string& text() const { return text_; }

  // Enters a field (`index` none) or a list element for the lifetime of the returned guard.
  class Scope {
   public:
    // Only the pointer to the name is kept, so the name must outlive the guard; string literals
    // do.
    Scope(Diff& d, const char* name, std::optional<std::size_t> index = std::nullopt) : d_(d) {
      d_.path_.push_back({name, index});
    }
    ~Scope() { d_.path_.pop_back(); }
    // A copy would pop the path a second time on destruction.
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Diff& d_;
  };

  // Both sides must have the same type, or T cannot be deduced. The texts are built only for the
  // one difference that is kept.
  template <typename T>
  void value(const char* name, const T& a, const T& b) {
    if (!found() && !same(a, b)) {
      Scope s(*this, name);
      text_ = path() + ": " + show(a) + " vs " + show(b);
    }
  }
  void fail(const char* name, const std::string& what) {
    if (found()) return;
    Scope s(*this, name);
    text_ = path() + ": " + what;
  }
  // Presence is compared before content, so the callback runs only with both values there; two
  // absent values are equal.
  template <typename T, typename F>
  void optional(const char* name, const std::optional<T>& a, const std::optional<T>& b, F each) {
    if (found()) return;
    if (a.has_value() != b.has_value()) {
      fail(name, std::string(a ? "present" : "absent") + " vs " + (b ? "present" : "absent"));
    } else if (a) {
      Scope s(*this, name);
      each(*a, *b);
    }
  }
  // Lists of different length are reported as such, for example "strokes: size 3 vs 4", without
  // looking at elements; past that check b[i] is in range for each i.
  template <typename List, typename F>
  void list(const char* name, const List& a, const List& b, F each) {
    if (found()) return;
    if (a.size() != b.size()) {
      fail(name, "size " + show(a.size()) + " vs " + show(b.size()));
      return;
    }
    for (std::size_t i = 0; i < a.size() && !found(); ++i) {
      Scope s(*this, name, i);
      each(a[i], b[i]);
    }
  }

 private:
  struct Segment {
    const char* name;
    std::optional<std::size_t> index;
  };
  // Segments {strokes, 2}, {end}, {price} give "strokes[2].end.price". An empty name adds neither
  // text nor dot, so {merged, 1}, {""}, {high} gives "merged[1].high".
  std::string path() const {
    std::string out;
    for (const Segment& seg : path_) {
      if (*seg.name != 0) {
        if (!out.empty()) out += '.';
        out += seg.name;
      }
      if (seg.index) out += "[" + show(*seg.index) + "]";
    }
    return out;
  }

  std::vector<Segment> path_;
  std::string text_;
};

void bar_fields(Diff& d, const AnalysisBar& a, const AnalysisBar& b) {
  d.value("high", a.high, b.high);
  d.value("low", a.low, b.low);
  d.value("close", a.close, b.close);
  d.value("volume", a.volume, b.volume);
  d.value("dt", a.dt, b.dt);
}

void point_fields(Diff& d, const ExtremePoint& a, const ExtremePoint& b) {
  d.value("price", a.price, b.price);
  d.value("dt", a.dt, b.dt);
}

// Two stores and the ids read from them.
struct Sides {
  const BarStore& a;
  const BarStore& b;
};

std::vector<AnalysisBar> members_of(const BarStore& store, MergedId id) {
  const MemberList members = store.members(id);
  return {members.begin(), members.end()};
}

// Ids are checked against the counts before either store is read. If one is out of range the
// result is "exists: true vs false" or its reverse; if both are, they count as equal.
void merged_fields(Diff& d, Sides s, MergedId a, MergedId b) {
  if (a >= s.a.merged_count() || b >= s.b.merged_count()) {
    d.value("exists", a < s.a.merged_count(), b < s.b.merged_count());
    return;
  }
  const MergedBar& x = s.a[a];
  const MergedBar& y = s.b[b];
  d.value("high", x.high, y.high);
  d.value("low", x.low, y.low);
  d.value("dt", x.dt, y.dt);
  d.list("members", members_of(s.a, a), members_of(s.b, b),
         [&](const AnalysisBar& u, const AnalysisBar& v) { bar_fields(d, u, v); });
}

// Returning early saves more than the checks: merged_fields would copy both member lists before
// list could notice that a difference was found.
void merged_ref(Diff& d, Sides s, const char* name, MergedId a, MergedId b) {
  if (d.found()) return;
  Diff::Scope scope(d, name);
  merged_fields(d, s, a, b);
}

void fractal_fields(Diff& d, Sides s, const Fractal& a, const Fractal& b) {
  d.value("is_top", a.is_top, b.is_top);
  d.value("dt", a.dt, b.dt);
  d.value("price", a.price, b.price);
  d.value("high", a.high, b.high);
  d.value("low", a.low, b.low);
  merged_ref(d, s, "left", a.left, b.left);
  merged_ref(d, s, "middle", a.middle, b.middle);
  merged_ref(d, s, "right", a.right, b.right);
}

void stroke_fields(Diff& d, Sides sides, const AnalyzerStroke& a, const AnalyzerStroke& b) {
  d.value("direction", a.direction, b.direction);
  {
    Diff::Scope s(d, "start");
    point_fields(d, a.start, b.start);
  }
  {
    Diff::Scope s(d, "end");
    point_fields(d, a.end, b.end);
  }
  {
    Diff::Scope s(d, "start_fractal");
    fractal_fields(d, sides, a.start_fractal, b.start_fractal);
  }
  {
    Diff::Scope s(d, "end_fractal");
    fractal_fields(d, sides, a.end_fractal, b.end_fractal);
  }
  d.list("fractals", a.fractals, b.fractals,
         [&](const Fractal& x, const Fractal& y) { fractal_fields(d, sides, x, y); });
  // The list already supplies name and index, so the reference adds an empty name.
  d.list("merged", a.merged, b.merged, [&](MergedId x, MergedId y) { merged_ref(d, sides, "", x, y); });
}

}  // namespace

std::string merged_difference(const BarStore& sa, MergedId a, const BarStore& sb, MergedId b) {
  Diff d;
  merged_fields(d, {sa, sb}, a, b);
  return d.text();
}

std::string fractal_difference(const BarStore& sa, const Fractal& a, const BarStore& sb, const Fractal& b) {
  Diff d;
  fractal_fields(d, {sa, sb}, a, b);
  return d.text();
}

std::string stroke_difference(const BarStore& sa, const AnalyzerStroke& a, const BarStore& sb,
                              const AnalyzerStroke& b) {
  Diff d;
  stroke_fields(d, {sa, sb}, a, b);
  return d.text();
}

// Goes from the bars through the pending window and strokes to the readings. Arguments are
// evaluated before the callee can check found, so the readings are computed on both sides even
// after a difference.
std::string analyzer_difference(const Analyzer& a, const Analyzer& b) {
  Diff d;
  const Sides sides{a.store(), b.store()};
  d.value("min_span", a.min_span(), b.min_span());
  d.list("bars", a.bars(), b.bars(),
         [&](const AnalysisBar& x, const AnalysisBar& y) { bar_fields(d, x, y); });
  d.list("pending", a.pending(), b.pending(), [&](MergedId x, MergedId y) { merged_ref(d, sides, "", x, y); });
  d.list("strokes", a.strokes(), b.strokes(),
         [&](const AnalyzerStroke& x, const AnalyzerStroke& y) { stroke_fields(d, sides, x, y); });

  auto point = [&](const ExtremePoint& x, const ExtremePoint& y) { point_fields(d, x, y); };
  d.optional("forward_extreme(Up)", forward_extreme(a, Direction::Up), forward_extreme(b, Direction::Up),
             point);
  d.optional("forward_extreme(Down)", forward_extreme(a, Direction::Down),
             forward_extreme(b, Direction::Down), point);
  // Compares the value itself, with no field below it, so the path stays
  // "pending_stroke_direction: Up vs Down".
  auto direction = [&](Direction x, Direction y) { d.value("", x, y); };
  d.optional("pending_stroke_direction", pending_stroke_direction(a), pending_stroke_direction(b), direction);

  const StrokeStatus sa = current_stroke_status(a);
  const StrokeStatus sb = current_stroke_status(b);
  {
    Diff::Scope s(d, "status");
    auto text = [&](const std::string& x, const std::string& y) { d.value("", x, y); };
    d.value("availability", sa.availability, sb.availability);
    d.optional("reason", sa.reason, sb.reason, text);
    d.optional("kind", sa.kind, sb.kind, text);
    d.optional("direction", sa.direction, sb.direction, direction);
    // The price is an optional within an optional: each layer checks presence for itself, and a
    // difference reads "status.last_end.price: ...".
    d.optional("last_end", sa.last_end, sb.last_end, [&](const LastStrokeEnd& x, const LastStrokeEnd& y) {
      d.optional("price", x.price, y.price, [&](double u, double v) { d.value("", u, v); });
      d.value("dt", x.dt, y.dt);
      d.value("move_from", x.move_from, y.move_from);
    });
    d.optional("forward", sa.forward, sb.forward, point);
  }

  d.list("all_fractals", all_fractals(a), all_fractals(b),
         [&](const Fractal& x, const Fractal& y) { fractal_fields(d, sides, x, y); });
  return d.text();
}

}  // namespace aldergrim::testing
