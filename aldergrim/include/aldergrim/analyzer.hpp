// The incremental stroke builder of one security and one period.
//
// Bars are pushed one at a time in ascending date-time order. After every push the Analyzer holds the
// raw bars, the committed strokes and the pending window of merged bars from which the next stroke is
// sought. A bar pushed with the same date-time as the previous one (a bar still forming) replaces it
// exactly: the Analyzer first undoes everything the previous push did, from a journal of that push's
// edits (the pending window before it, each stroke start or end it moved with the value it had, each
// stroke it removed or added). Only one push can be undone.
//
// Committed strokes are not final: a later push may move the last stroke's end, move earlier starts back,
// or remove the last one or two strokes and rebuild them over a longer window.
//
// The Analyzer owns its raw and merged bars in one `BarStore`; the pending window, the strokes and their
// fractals name merged bars by id in it, valid until the next push. The strokes' lists of fractals and
// merged bars are views of the Analyzer's own list pools, also valid until the next push. A copy of an
// Analyzer copies the store and shares the pools' chunks (neither side writes into a shared chunk), so it
// is a snapshot of its own that later pushes to either side leave alone. A push folds a bar into the last
// merged bar in place only while no stroke names that bar.
//
// An Analyzer is used by one thread at a time; const members never modify it, so several threads may read
// one that nobody pushes to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "aldergrim/bar.hpp"
#include "aldergrim/list_pool.hpp"
#include "aldergrim/stroke.hpp"

namespace aldergrim {

namespace detail {
struct JoinedWindow;
struct StrokeSpot;
// A scan of the raw bars for their highest high or lowest low: over bars[first, last) the extreme is at
// `best` (the earliest on a tie). None while last == 0.
struct ExtremeScan {
  std::size_t first = 0;
  std::size_t last = 0;
  std::size_t best = 0;
};
}  // namespace detail

// Where the last stroke ended. The price is present only when finite; `move_from` is the date-time from
// which the current move is measured, the same instant as `dt`.
struct LastStrokeEnd {
  std::optional<double> price;
  DateTime dt;
  DateTime move_from;
};

// The move after the last committed stroke.
struct StrokeStatus {
  std::string availability = "none";  // "none", "available" or "unavailable"
  std::optional<std::string> reason;  // "no_identified_stroke", "no_forward_extreme" or "non_finite"
  std::optional<std::string> kind;    // "extension" or "reverse"
  std::optional<Direction> direction;
  std::optional<LastStrokeEnd> last_end;
  std::optional<ExtremePoint> forward;  // the current move's extreme so far
};

class Analyzer {
 public:
  static constexpr std::size_t kDefaultMinSpan = 6;

  explicit Analyzer(std::size_t min_span = kDefaultMinSpan) : min_span_(min_span) {}

  // Appends one bar, or replaces the last one when `bar.dt` equals its date-time. Never fails; bars out
  // of time order give meaningless strokes but no fault.
  void push_bar(const AnalysisBar& bar);
  // Pushes every bar in order, leaving the Analyzer as push_bar would bar by bar: the same strokes, pending
  // window and status, lowest_stroke_edited() that of the last push, and the last bar replaceable by a bar
  // pushed after with its date-time. Of a run of bars with one date-time only the last is pushed (each
  // would replace the one before). Only the last push can be undone, so the pushes before it keep no journal.
  void push_bars(std::span<const AnalysisBar> bars);

  // Every bar pushed, in order (a replaced bar is gone).
  std::span<const AnalysisBar> bars() const { return store_.bars(); }
  // The raw and merged bars that pending(), strokes() and fractals name.
  const BarStore& store() const { return store_; }
  const MergedBar& merged(MergedId id) const { return store_[id]; }
  // The merged bars from the last stroke's end fractal's left bar on (before the first stroke: from the
  // left bar of the fractal that anchors the search on).
  const std::vector<MergedId>& pending() const { return pending_; }
  // The committed strokes, in time order; each one's start is the previous one's end.
  std::span<const AnalyzerStroke> strokes() const { return strokes_.view(); }
  std::size_t min_span() const { return min_span_; }
  // The lowest index among the strokes the last push moved, added or removed; strokes().size() when it
  // edited none. The edits a replacing push first took back are not counted: a caller that follows the
  // strokes from push to push (the bar-by-bar replay) adds those of the push replaced itself.
  std::size_t lowest_stroke_edited() const;
  // Bytes held in mappings rather than on the heap (the store's long lists, the strokes and their marks,
  // the stroke lists' large chunks, the journal's copies of removed strokes), for memory accounting.
  std::size_t mapped_bytes() const {
    return store_.mapped_bytes() + strokes_.mapped_bytes() + stroke_marks_.mapped_bytes() +
           fractal_pool_.mapped_bytes() + merged_pool_.mapped_bytes() + removed_.mapped_bytes() +
           removed_fractals_.mapped_bytes() + removed_merged_.mapped_bytes();
  }

  friend std::optional<ExtremePoint> forward_extreme(const Analyzer& analyzer, Direction direction);
  friend StrokeStatus current_stroke_status(const Analyzer& analyzer);

 private:
  // Extremes of the bars after `after` (the last stroke's end), kept up to date as bars arrive so that a
  // long run of bars after a stroke is not rescanned on every push.
  // Plain fields rather than optionals: every push reads them and a push that moves them copies them
  // whole into the journal.
  struct ForwardExtremes {
    DateTime after;
    ExtremePoint high;  // high and low: meaningful only while `any`
    ExtremePoint low;
    bool known = false;       // false: nothing computed
    bool any = false;         // some bar lies after `after`
    bool non_finite = false;  // some bar after `after` has a non-finite high or low
    // Computed for the bars after `end`.
    bool holds_for(const DateTime& end) const { return known && after == end; }
    std::optional<ExtremePoint> highest() const { return any ? std::optional(high) : std::nullopt; }
    std::optional<ExtremePoint> lowest() const { return any ? std::optional(low) : std::nullopt; }
  };

  // push_bar, with its journal kept (kJournal) or not (a push of push_bars that no later push can take back).
  // `later`: no bar is held or the last one held is earlier than `bar`.
  template <bool kJournal>
  [[gnu::always_inline]] inline void push_one(const AnalysisBar& bar, bool later);
  // The pushes of push_bars from bars[i] on (none of them the batch's last, each earlier than the next),
  // each as push_one would make it, with the window's last three bars and the forward extremes kept in
  // locals from push to push: most pushes change only those, the raw bars and the window's end. A push
  // that lists a fractal runs the attach; one that goes beyond the last stroke's end asks the extension
  // search (again only for a new extreme or changed fractals); one that edits a stroke or runs the
  // extension search is finished as push_one finishes it, and the run goes on from what it left while
  // run_ready holds. Answers the position of the first bar not pushed.
  std::size_t push_run(std::span<const AnalysisBar> bars, std::size_t i);
  // Whether push_run may start with a push of `bar` (later than the last bar held).
  bool run_ready(const AnalysisBar& bar) const;
  // run_ready for the push after one of a run that run_finish ended, whose bars keep the time order and
  // whose extremes it left kept for the last stroke's end (inline in the run).
  [[gnu::always_inline]] inline bool run_goes_on(const AnalysisBar& bar) const;
  // extension_stands for a run's push.
  [[gnu::always_inline]] inline bool run_extension_stands(const DateTime& at);
  // What extension_stands answers for a new extreme at `at` once it stood for an earlier one with the
  // fractals and the kept searches as they are: the one test that reads the extreme, whether the last
  // stroke's start holds up to it.
  [[gnu::always_inline]] inline bool run_start_holds(const DateTime& at);
  // attach_from_pending for a run's push that listed a fractal or changed the kept ones; true when the
  // run may go on: no stroke edited, the window `size` bars long still and its search standing.
  [[gnu::always_inline]] inline bool run_attach(std::size_t size);
  // The end of a run's push that leaves the run, its forward extremes written back: the extension search
  // from `at` when given, the attach after it, and the extremes refreshed for a stroke edit that moved the
  // last stroke's end, as push_one ends a push.
  void run_finish(const DateTime* at);
  void undo_last_push();
  // The journal's state before a push; run on every push, so kept inline in it. Without the journal, only
  // what the push itself reads (the edits of this push) is set.
  template <bool kJournal>
  [[gnu::always_inline]] inline void save_point();
  void save_whole_pending();
  // Run on every push, so kept inline in it. Answers the pending window's new length.
  template <bool kJournal>
  [[gnu::always_inline]] inline std::size_t merge_into_pending(std::size_t bar);
  // Folds the raw bar at `bar` into the last pending bar `id` (whose value is `value`) itself (a fold in
  // direction `rising` is due) when no stroke names that bar; false when a new merged bar must be built
  // instead.
  template <bool kJournal>
  [[gnu::always_inline]] inline bool fold_in_place(MergedId id, const MergedBar& value, std::size_t bar,
                                                   bool rising);
  // Takes back the fold of the last push.
  void unfold_in_place();
  void seek_first_stroke();
  // Tries to rebuild the last stroke (or the last two) when price has gone beyond its end.
  // Run on every push after the first stroke, so kept inline in it; the rest is extend_last_stroke_to.
  // True when it went on to extend_last_stroke_to.
  [[gnu::always_inline]] inline bool extend_last_stroke();
  // Whether extend_last_stroke_to(at) would change nothing because the search kept from earlier pushes
  // stands once offered the pending fractals listed since (as it would offer them): the last stroke's
  // start holds up to `at`, and its best end is none, not beyond the last end, or one that already
  // gave no stroke. Most pushes that go beyond the last end find it so; answered inline, without the
  // extension search. A kept search not yet set up for the last stroke, or taken back to its prefix, is
  // first brought up to the window as the extension search would bring it (catch_up_join_search).
  [[gnu::always_inline]] inline bool extension_stands(const DateTime& at);
  // know_join_search for extension_stands, kept out of line: only the pushes after a stroke edit or a
  // change next to the join need it.
  bool catch_up_join_search(std::size_t keep);
  // Offers the kept join search its next pending fractal, as know_join_search would. Kept out of line:
  // inline, it costs the per-bar loop it is called from more registers than the call.
  [[gnu::noinline]] void offer_join_fractal(const AnalyzerStroke& last);
  // extend_last_stroke once the current move's extreme, at `at`, has gone beyond the last stroke's end.
  void extend_last_stroke_to(DateTime at);
  // Step 8 of a push: attaches the stroke the pending window holds, if any. Run on every push after the
  // first stroke, so its check that nothing changed is kept inline in it; the rest is attach_new_from_pending.
  // `pending`: the pending window's length.
  [[gnu::always_inline]] inline void attach_from_pending(std::size_t pending);
  // attach_from_pending once the pending fractals or the search's end changed.
  void attach_new_from_pending();
  // attach_from_pending past its check that nothing changed: offers the new fractals and finishes the search.
  void continue_pending_search();
  // The stroke `spot` of the pending window (bars in time order) attached as found when the last stroke's
  // start holds up to its start, its lists written straight into the pools from pending_ and its fractals;
  // the edits, stored fields and pending window are those attach_stroke_from_window leaves. False, with
  // nothing changed but the kept scans, when that start does not hold.
  bool attach_pending_as_found(const detail::StrokeSpot& spot);
  // Attaches the stroke `found` in `window`, re-anchoring it onto earlier strokes and correcting earlier
  // starts; the pending window then continues from the attached stroke's end fractal. `tail_is_pending`:
  // the window's tail is pending_ from some position on, so that a window continued past its head is a
  // cut of pending_'s front (the head may be the journal's copy of a removed stroke's bars, which the
  // stroke edits of the re-anchoring may move: it is read only while no other stroke is removed). True when
  // `found` itself was attached, no stroke but the one it replaces removed, and pending_ is the window from
  // found's next index on.
  bool attach_stroke_from_window(const detail::JoinedWindow& window, bool tail_is_pending, FoundStroke& found);
  // The stroke `spot` found in `window` (the last stroke's first bars, then pending_[from ..]) attached in
  // place of the last stroke when it keeps that stroke's start fractal, pending_ is cut past the head and
  // its start holds on the previous stroke's: the last stroke's lists are cut back to the head and
  // continued, with the edits, stored fields and pending window the removal and the attach would leave.
  // False, with nothing changed, when the stroke is not such a one.
  bool extend_in_place(const detail::JoinedWindow& window, const detail::StrokeSpot& spot, std::size_t from);
  // Removes the last stroke, whose first `keep` merged bars head `window`; the same window, its head now
  // read from the journal's copy of those bars.
  detail::JoinedWindow remove_last_stroke_heading(const detail::JoinedWindow& window);
  // `between`, when given: the raw bars strictly after strokes_[index - 1]'s start through strokes_[index]'s.
  void correct_backwards(std::size_t index,
                         std::optional<std::pair<std::size_t, std::size_t>> between = std::nullopt);

  // Every change to `strokes_` goes through these, so that the journal can take it back. add_stroke copies
  // the stroke's lists into the pools.
  void add_stroke(const AnalyzerStroke& stroke);
  // Room for the strokes (and their marks) of `bars` raw bars, taken once for a long batch as the raw
  // bars' room is, so that the lists do not move as they grow. A random walk makes a stroke every dozen
  // bars or more: room for one every eight covers it, and a list that outgrows it grows as before.
  void reserve_strokes(std::size_t bars);
  MergedId named_through(const AnalyzerStroke& stroke) const;
  void remove_last_stroke();
  void set_stroke_start(std::size_t index, const ExtremePoint& p);
  // Inline in the attach, which moves the previous stroke's end on every stroke it attaches.
  [[gnu::always_inline]] inline void set_stroke_end(std::size_t index, const ExtremePoint& p);

  // A fractal of a window, by position; `fractal kinds` lists keep every one (runs not yet thinned).
  struct FractalSpot {
    std::size_t index = 0;
    bool is_top = false;
  };
  // offer_join_fractal for a fractal `spot` of a new kind that is the first offered or of the kind the
  // search ends on: sets the start, or tests it as the best end. Out of line so that the offers that only
  // count the fractal or turn the last kind save no registers.
  void offer_join_start_or_end(const AnalyzerStroke& last, const FractalSpot& spot);
  // Brings `pending_fractals_` up to the window's current end; most calls find nothing new to test.
  void know_pending_fractals() {
    if (pending_known_ + 1 < pending_.size() && (pending_known_ > 0 || pending_.size() >= 3)) {
      test_pending_fractals();
    }
  }
  void test_pending_fractals();
  // Drops the first `count` bars of the pending window, keeping the fractals known of the bars left.
  void pending_cut_front(std::size_t count);
  // pending_[at] and everything after it changed or went: the fractals that depend on it are tested again.
  void pending_changed_from(std::size_t at);
  // The same, inline in the fold of a push's bar into the last pending bar.
  [[gnu::always_inline]] inline void pending_changed(std::size_t at);
  // Brings `last_stroke_fractals_` (and `last_stroke_fractal_beyond_`) up to the current last stroke.
  void know_last_stroke_fractals(std::size_t keep);
  template <typename F>
  bool stroke_fractals_in_head(std::size_t keep, F add);
  // Whether some fractal of the window through the last stroke (its bars up to its end fractal's left bar,
  // then pending_[from ..]), thinned or not, lies beyond the last stroke's end fractal in its direction.
  bool joined_fractal_beyond_end(std::size_t keep, std::size_t from);
  // Brings join_search_ up to the current window through the last stroke, whose head is its first `keep`
  // (at least 2) bars; false, with nothing kept, when the bars are out of time order or pending_ holds
  // fewer than both bars the join triples read. Inline in the extension search, which runs it on most
  // pushes that go beyond the last stroke's end.
  [[gnu::always_inline]] inline bool know_join_search(std::size_t keep);
  // Calls f(i, is_top) for the fractals of the window pending_[from ..] at positions i of that window,
  // of a run of one kind only the first.
  template <typename F>
  void each_pending_fractal(std::size_t from, F f);
  // The same for the last stroke's bars up to its end fractal's left bar followed by pending_[from ..].
  template <typename F>
  void each_joined_fractal(std::size_t keep, std::size_t from, F f);
  // each_joined_fractal past the head's own fractals, `last` the kind of the last of those (0: none).
  template <typename F>
  void each_fractal_past_head(std::size_t keep, std::size_t from, int last, F f);
  // build_stroke_in over the window through the last stroke (head: its first keep bars, then
  // pending_[from ..]) with each_joined_fractal's fractals.
  void build_joined_stroke(const detail::JoinedWindow& window, const detail::StrokeSpot& spot, std::size_t from,
                           FoundStroke& found);

  // stroke_start_holds(strokes_.back(), at, 0, 0.0, bars_) for bars in time order, from the first bar that
  // breaks the last stroke's start, sought once over the bars that arrive instead of on every push. Inline
  // in its one caller, the extension search.
  [[gnu::always_inline]] inline bool last_start_holds(const DateTime& at);

  ForwardExtremes compute_forward(const DateTime& after) const;
  void refresh_forward();
  const ForwardExtremes* forward_for_last_stroke() const;

  // One stroke edit of the last push; undone in reverse order.
  struct StrokeEdit {
    enum class Kind : uint8_t { Added, Removed, Start, End } kind = Kind::Added;
    std::size_t index = 0;  // Start, End: the stroke edited
    ExtremePoint before;    // Start, End: the value it had
  };

  BarStore store_;
  std::vector<MergedId> pending_;
  // The window through the last strokes while a stroke found in it is attached, and the next pending
  // window while it is built from one read in place; kept for its capacity.
  std::vector<MergedId> window_;
  // Merged bars from this id on are named by no stroke (nor by a stroke the journal keeps), so a fold may
  // change them in place.
  MergedId unshared_from_ = 0;
  PageList<AnalyzerStroke> strokes_;
  // The committed strokes' lists, in stroke order at the pools' ends: removing the last stroke gives its
  // lists' room back to the next stroke added. `stroke_marks_[i]`: the pools' tops before stroke i.
  // `start_at`: where the stroke's start was last placed on the raw bars, a hint that holds only while
  // that bar still has the start's date-time (none: static_cast<std::size_t>(-1)).
  struct ListMark {
    ListPool<Fractal>::Mark fractals;
    ListPool<MergedId>::Mark merged;
    std::size_t start_at = static_cast<std::size_t>(-1);
  };
  ListPool<Fractal> fractal_pool_;
  ListPool<MergedId> merged_pool_;
  PageList<ListMark> stroke_marks_;
  // Undo journal of the last push: the store's sizes and `pending_` before it, and the stroke edits in
  // the order made, the strokes it removed in `removed_` (the last removed at the back) with copies of
  // their lists at the ends of `removed_fractals_` and `removed_merged_` (their own views are stale: the
  // pools reuse that room).
  //
  // Most pushes change the pending window only at its end (the new bar merged or appended), so the
  // window before the push is kept as its length and last bar; it is copied whole into `saved_pending_`
  // only before a push changes it further (save_whole_pending), which keeps a push from copying a long
  // window every time.
  BarStore::Mark saved_store_;
  MergedId saved_unshared_from_ = 0;
  std::vector<MergedId> saved_pending_;
  bool saved_pending_whole_ = false;
  std::size_t saved_pending_size_ = 0;
  MergedId saved_pending_last_ = 0;
  // The last pending bar as it was before the last push folded into it in place, while `folded_` holds.
  // A plain flag: every push clears it with a store rather than a test of what the push before did.
  MergedBar folded_value_;
  bool folded_ = false;
  std::vector<StrokeEdit> edits_;
  PageList<AnalyzerStroke> removed_;
  PageList<Fractal> removed_fractals_;
  PageList<MergedId> removed_merged_;
  // Fractal kinds kept from push to push, so that a push tests only the triples its bar changed: those of
  // pending_ at positions 1 .. pending_known_-1, and those of the last stroke's merged bars 1 .. keep-2
  // (keep = its bar count less 2), valid while `stroke_generation_` equals `last_stroke_generation_`.
  // Invariant: every index in pending_fractals_ is below pending_known_ < max(pending_.size(), 1).
  std::vector<FractalSpot> pending_fractals_;
  std::size_t pending_known_ = 0;
  std::vector<FractalSpot> last_stroke_fractals_;
  // Whether last_stroke_fractals_ are the last stroke's own first fractals, one for one (in time order).
  bool last_stroke_fractals_listed_ = false;
  // The stroke search over pending_ as far as pending_fractals_[0, offered) took it: the window positions
  // of its start fractal and of the best end so far, the kind of the last fractal offered (of a run of one
  // kind only the first counts), and the end for which the rest of the search found no stroke with bars
  // in time order. Reset whenever one of those fractals is dropped, but for the one case most pushes that
  // fold into the window's last bar make (pending_search_drops).
  struct PendingSearch {
    // kRelisting: the value of `offered` while the search waits for the fractal it was offered last,
    // centred at window position `relist` (of kind `relist_top`), to be listed again (see
    // pending_search_drops). Only the pending search sets these.
    static constexpr std::size_t kRelisting = static_cast<std::size_t>(-1);
    std::size_t offered = 0;
    int last_kind = 0;
    std::size_t start = static_cast<std::size_t>(-1);
    std::size_t end = static_cast<std::size_t>(-1);
    bool up = false;
    bool relist_top = false;
    std::size_t failed_end = static_cast<std::size_t>(-1);
    std::size_t relist = static_cast<std::size_t>(-1);
    // The pending search's best end before its current one (none: -1), which the join search kept for
    // a stroke it attaches takes as its prefix's end.
    std::size_t before_end = static_cast<std::size_t>(-1);
    // The start bar's low (a search up) or high (down), and the best end bar's high (up) or low (down):
    // what the offer of a later fractal compares with, copied when the start or end is set so that the
    // offer reads only the new fractal's bar. Meaningful only while `start` or `end` is set; the bars
    // through a kept end are never changed while the search keeps it.
    double start_price = 0;
    double end_price = 0;
    // Offered `first`, the first fractal of a search that has no start yet, whose middle bar is `bar`: its
    // start, with ends sought among the fractals of the other kind. The attach's quick path and the cut of
    // the window's front both start the search so.
    void start_at(std::size_t first, bool is_top, const MergedBar& bar) {
      ++offered;
      last_kind = is_top ? 1 : -1;
      start = first;
      up = !is_top;
      start_price = is_top ? bar.high : bar.low;
    }
  };
  // Offers the pending search a fractal at window position `i`, of the kind its ends take, listed after
  // its start: SpotSeek::offer on the kept prices. In time order the window's date-times rise, so the
  // fractal is later than the start without a read; only its own bar is read.
  [[gnu::always_inline]] inline void offer_pending_end(std::size_t i);
  PendingSearch pending_search_;
  // pending_changed is about to drop the listed fractals from window position `known` on, and with them
  // some the pending search was offered. When the one dropped is only the last one offered and is centred
  // on `known`, its middle bar and every bar before it are as they were: offering it again, once its triple
  // (whose right bar changed) lists it again, would leave the search as it is. The search then keeps its
  // state and waits for that (offered: kRelisting), instead of starting again over every fractal; an end
  // that gave no stroke stays so, its answer (in time order) reading no bar past the end. Otherwise, or
  // when a drop reaches further back while it waits, the search starts again.
  void pending_search_drops(std::size_t known);
  // A search waiting for its last fractal to be listed again goes on from it when the listing holds it at
  // the same position, and starts again otherwise. Run before the search reads its state.
  void pending_search_relisted();
#ifndef NDEBUG
  // The search kept, offered pending_fractals_[0, search.offered), is the one started again over those
  // fractals, and an end it keeps as giving no stroke gives none.
  void check_pending_search_kept() const;
#endif
  // A fold into the last pending bar (window position `centre` + 1) whose triple centred on `centre`
  // still makes a fractal of the kind `is_top`: when the last fractal listed is that one, the join search
  // reads no bar from `centre` on and was not offered it, and the pending search is not waiting for a
  // fractal, the listing and both searches are left as dropping and listing it again would leave them,
  // without either (an end kept as giving no stroke among them: in time order its answer read no bar past
  // the end). False, with nothing changed, otherwise: pending_changed must run.
  [[gnu::always_inline]] inline bool pending_fold_relists(std::size_t centre, bool is_top);
  // The pending search stands where it stood: every listed fractal offered, and no end or (in time order)
  // one that gave no stroke.
  [[gnu::always_inline]] inline bool pending_search_stands() const;
  // The same search over the window through the last stroke (its bars up to its end fractal's left bar,
  // then pending_[from ..]), kept for bars in time order: the head's fractals and the two triples across
  // the join are offered once per stroke generation, then pending_fractals_[0, search.offered) of those
  // after `from`; window positions as in each_joined_fractal, and `search.failed_end` the end for which
  // finishing the search changed nothing. Reset when the last stroke changes, when pending_ changes at or
  // before from + 1 (the bars the join triples read) or when an offered fractal is dropped.
  //
  // `prefix` is the search as it stood after the head's fractals and the first join triple, which read no
  // bar of pending_ past pending_[from]: a change after pending_[from] takes the search back there
  // (`at_prefix`: the second join triple and pending_'s fractals are then offered again) instead of
  // starting it again. `before_end`: the best end the search had before its current one (none: kNone),
  // and `prefix_before_end` the same for the prefix; kUnknown where a search kept across a stroke edit
  // does not know it (a prefix whose end is not known is not gone back to: the search starts again).
  struct JoinSearch {
    static constexpr std::size_t kUnknown = static_cast<std::size_t>(-2);  // prefix_before_end not known
    // The fields of a PendingSearch that the join search uses, as they are there: written whole on every
    // stroke it is kept for, so no wider than it needs.
    struct State {
      std::size_t offered = 0;
      std::size_t start = static_cast<std::size_t>(-1);
      std::size_t end = static_cast<std::size_t>(-1);
      std::size_t failed_end = static_cast<std::size_t>(-1);
      int last_kind = 0;
      bool up = false;
      // The price a fractal offered as an end must go beyond, that of the bar it is held to: the best
      // end's high (up) or low (down), or without an end the start's low (up) or high (down); not read
      // without a start, nor in `prefix` (the search taken back there takes it from the bar again). Set
      // with the start and the end, so that the offers and extension_stands read no bar for it (the bar
      // at a kept start or end keeps its value while it is one: a change of it drops the search).
      double held = 0;
    };
    std::uint64_t generation = ~std::uint64_t{0};  // none kept
    std::size_t from = 0;
    State search;
    State prefix;
    std::size_t before_end = static_cast<std::size_t>(-1);
    std::size_t prefix_before_end = static_cast<std::size_t>(-1);
    bool at_prefix = false;
    // The search just past the second join triple when that triple was of kind `second_kind` (kNoKind:
    // none kept), set with the prefix it goes on from. The search taken back to its prefix reads the
    // triple's kind again: for the same kind offering it would leave the search as it was left then.
    // `second_is_end`: that state is the prefix with the triple's centre, window position keep, made its
    // best end (the prefix's end kept before it), as it is for a search kept across an extension; the
    // fields below are then not set.
    static constexpr int kNoKind = 2;
    int second_kind = kNoKind;
    bool second_is_end = false;
    bool second_up = false;
    std::size_t second_start = static_cast<std::size_t>(-1);
    std::size_t second_end = static_cast<std::size_t>(-1);
    std::size_t second_before_end = static_cast<std::size_t>(-1);
    double second_held = 0;
    // The last pending fractal offered, pending_fractals_[last_offer], when all it did was to be counted
    // or (`last_offer_turned`) to make the last kind its own, the other one before it (kNoOffer: not known, or it
    // set the start or the best end). A fold that drops that fractal alone leaves the fractals before it
    // as they were: the search goes back to where it stood before it instead of to its prefix, as
    // offering those again would leave it.
    static constexpr std::size_t kNoOffer = static_cast<std::size_t>(-1);
    std::size_t last_offer = kNoOffer;
    bool last_offer_turned = false;
  };
  // A change of pending_ after pending_[join_search_.from]: the kept join search goes back to its prefix,
  // or, when the change dropped only the last fractal it was offered, to where it stood before that one.
  void join_search_back_to_prefix() {
    JoinSearch& join = join_search_;
    if (join.search.offered > pending_fractals_.size() && join.last_offer == pending_fractals_.size()) {
      join_search_take_back_offer();
      return;
    }
    join.last_offer = JoinSearch::kNoOffer;
    if (join.prefix.end == JoinSearch::kUnknown) {
      join.generation = ~std::uint64_t{0};
      return;
    }
    join.search = join.prefix;
    join.before_end = join.prefix_before_end;
    join.at_prefix = true;
  }
  // A change of pending_ from window position `at` on, as the kept join search's triples see it: they read
  // pending_[from] and pending_[from + 1], and only the second reads past pending_[from].
  [[gnu::always_inline]] void join_search_changed_from(std::size_t at) {
    if (at <= join_search_.from) {
      join_search_.generation = ~std::uint64_t{0};
    } else if (at == join_search_.from + 1) {
      join_search_back_to_prefix();
    }
  }
  JoinSearch join_search_;
  // join_search_back_to_prefix once the change dropped the last fractal offered alone.
  void join_search_take_back_offer();
  // After the last stroke was extended from the kept join search to `spot` (starting at the window's first
  // bar) and attached as found with pending_ cut at its front: the window through the new last stroke is
  // the same bars as the one searched, so the search, which had been offered every fractal of it, is kept
  // for the new stroke generation instead of being started again.
  // `before_end`: the searched window's best end before the new end (JoinSearch::kUnknown: not known).
  // The same holds after a stroke found by the pending search is attached, with pending_ as the window.
  // `searched`: the pending search or the join search, whose start, end, direction and last kind are read.
  template <typename Searched>
  [[gnu::always_inline]] inline void keep_join_search(const Searched& searched, std::size_t before_end,
                                                      const detail::StrokeSpot& spot);
  // Debug builds: the join search as know_join_search(keep) would set it up afresh, with the kept one and
  // the head listing left as they are (its generation none when it would keep no search). The checks that
  // hold a search carried on by hand to a fresh one compare with it.
  JoinSearch fresh_join_search(std::size_t keep);
  // Whether one of last_stroke_fractals_ lies beyond the last stroke's end fractal in its direction.
  bool last_stroke_fractal_beyond_ = false;
  std::uint64_t stroke_generation_ = 0;  // changes whenever a stroke is added or removed
  std::uint64_t last_stroke_generation_ = ~std::uint64_t{0};
  // The first bar after the last stroke's start that goes beyond the start price against the stroke,
  // among bars_[.. scanned), for the start and direction it was sought for.
  struct StartBreak {
    DateTime start_dt;
    double start_price = 0;
    Direction direction = Direction::Up;
    std::size_t scanned = 0;  // 0: nothing sought yet
    std::optional<std::size_t> first;
    // The stroke generation at which last_start_holds last found this start to be the last stroke's.
    // The last stroke's start and direction change only with the generation (the stroke is added,
    // removed or extended in place, or a push with stroke edits is taken back; the starts that the
    // attach corrects are those of earlier strokes), so while it is the same the start is not compared.
    std::uint64_t generation = ~std::uint64_t{0};
  };
  StartBreak start_break_;
  // The same for the start of the stroke before the last (or of the last one before it was replaced),
  // sought by the attach only over bars before the last raw bar, so that no replacing push can change them.
  StartBreak prev_break_;
  // detail::start_holds_between(prev, bars, after, start_at + 1, bars[start_at].dt, 1, price) for bars in
  // time order, `after` being the bars through prev's start and `start_at` (before the last raw bar) a
  // candidate's start: answered from the first bar that breaks prev's start, sought once per start.
  // `prev_is_last`: prev is the last stroke.
  bool start_holds_to(const AnalyzerStroke& prev, bool prev_is_last, std::size_t after, std::size_t start_at,
                      double price);
  // A stroke's start and end placed after the start of strokes_[index], and whether that start holds up to
  // the placed start (the attach's test, which an extension in place makes too); the stroke is given by its
  // start and end fractals and direction. `prev_is_last`: strokes_[index] is the last stroke (the attach
  // places after it; the extension in place places the last stroke again after the one before).
  struct PlacedAfter;
  inline PlacedAfter place_after(std::size_t index, const Fractal& start_fractal, const Fractal& end_fractal,
                                 Direction direction, bool prev_is_last);
  // The last lowest-low [0] and highest-high [1] scans that placed a stroke's start or end, kept for bars
  // in time order. A stroke extended, or the next stroke's start sought from the same bar, scans a range
  // from the same first bar on: the scan goes on from where the kept one stopped. Only the last raw bar
  // ever changes (a replacing push takes it back), and no kept scan reaches it.
  detail::ExtremeScan extreme_scans_[2];
  ForwardExtremes forward_;
  // Where the last stroke's end was last placed on the raw bars when it was attached as found: a hint for
  // refresh_forward that holds only while that bar still has the end's date-time (none: size_t(-1)).
  std::size_t last_end_at_ = static_cast<std::size_t>(-1);
  // forward_ as it was before the push, copied by save_forward before the push first changes it (most
  // pushes leave it as it is); `forward_saved_` tells whether it was.
  ForwardExtremes saved_forward_;
  bool forward_saved_ = false;
  // False during the pushes of push_bars before its last: nothing is saved for an undo.
  bool journal_ = true;
  void save_forward() {
    if (forward_saved_ || !journal_) return;
    saved_forward_ = forward_;
    forward_saved_ = true;
  }
  std::size_t min_span_;
};

inline void push_bar(Analyzer& analyzer, const AnalysisBar& bar) {
  analyzer.push_bar(bar);
}

// Among the bars strictly after the last stroke's end, the highest high (Up) or lowest low (Down), the
// earliest winning a tie; none without a stroke or such a bar.
std::optional<ExtremePoint> forward_extreme(const Analyzer& analyzer, Direction direction);

// The direction the next stroke would take: the opposite of the last stroke's, once the pending window
// holds a fractal; none before the first stroke or while the window holds no fractal.
std::optional<Direction> pending_stroke_direction(const Analyzer& analyzer);

StrokeStatus current_stroke_status(const Analyzer& analyzer);

// When a fractal of the Analyzer can first be seen: the date-time of the first raw bar of its right bar.
DateTime fractal_confirmed_at(const Analyzer& analyzer, const Fractal& fractal);

// Every fractal of the Analyzer in time order: those of the committed strokes (without each stroke's start
// fractal), then those of the pending window, each strictly later than the one before.
std::vector<Fractal> all_fractals(const Analyzer& analyzer);

}  // namespace aldergrim
