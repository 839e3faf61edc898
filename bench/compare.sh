#!/usr/bin/env bash
# Before-and-after figures for the structure engine, its readings, the views built on it (chart payload,
# fact card, monitor tick) and the selection run: builds each revision's benchmarks (Release, COMPARE_JOBS
# parallel jobs, default 4) and runs them in one go, interleaved round by round, so every build is measured
# in the same minutes of the same machine. A host whose speed drifts then moves all columns alike.
#
#   bench/compare.sh [-o DIR] [-c CPU] [-r ROUNDS] REV [REV ...]
#
# REV is anything git names (a commit, a branch, HEAD~3), or "." for the working tree as it stands.
# Each revision is checked out under build/compare/src/ and built under build/compare/; the figures go to
# DIR (default build/compare/figures), one file per benchmark, each line led by the revision's name.
# Every program runs pinned to CPU (default 2) when taskset is there. The 20,000-bar analysis reports the
# best of 200 runs, the push benchmarks their own figures, the others medians of five repetitions; all of
# these run once a round, and the 200,000-bar memory and heap runs once at the end. The selection run over
# 5,000 stocks against the fake vendor (about half a minute) runs once a round, with its stored-index scan.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/compare/figures"
cpu=2
rounds=3
while getopts "o:c:r:" opt; do
  case $opt in
    o) out=$OPTARG ;;
    c) cpu=$OPTARG ;;
    r) rounds=$OPTARG ;;
    *) sed -n '2,14p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 1 ]; then
  sed -n '2,14p' "$0" >&2
  exit 2
fi

benches=(bars_csv_bench analyzer_push_bar_bench engine_levels_bench engine_signals_bench engine_readings_bench
  chart_payload_bench fact_card_bench monitor_tick_bench selection_bench)
jobs=${COMPARE_JOBS:-4}  # build jobs, few enough for a shared machine
mkdir -p "$root/build/compare/src" "$out"
rm -f "$out"/*.txt

names=()
declare -A bindir
for rev in "$@"; do
  if [ "$rev" = "." ]; then
    name=worktree
    src=$root
  else
    sha=$(git -C "$root" rev-parse --verify --quiet "$rev^{commit}") || { echo "no such revision: $rev" >&2; exit 2; }
    name=${sha:0:7}
    src="$root/build/compare/src/$name"
    if [ ! -d "$src" ]; then
      git -C "$root" worktree prune
      git -C "$root" worktree add --detach --quiet "$src" "$sha"
    fi
  fi
  build="$root/build/compare/$name"
  targets=()
  for b in "${benches[@]}"; do
    [ -f "$src/bench/$b.cpp" ] && targets+=("$b")
  done
  echo "== building $name (${targets[*]})"
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTROVANT_TESTS=OFF -DSTROVANT_BENCH=ON >/dev/null
  cmake --build "$build" -j "$jobs" --target "${targets[@]}" >"$build/compare-build.log" 2>&1 ||
    { tail -n 30 "$build/compare-build.log" >&2; exit 1; }
  names+=("$name")
  bindir[$name]="$build/bench"
done

pin=()
command -v taskset >/dev/null && pin=(taskset -c "$cpu")
has() { [ -x "${bindir[$1]}/$2" ]; }
median() { grep '_median' || true; }
aggregate=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true)

# run NAME PROGRAM ARGS...: one benchmark program of build NAME, pinned, its lines led by NAME.
run() {
  local n=$1 prog=$2
  shift 2
  { "${pin[@]}" "${bindir[$n]}/$prog" "$@" 2>/dev/null || echo "$n: $prog failed" >&2; } |
    { grep '^BM_' || true; } | sed "s/^/$n /"
}

for round in $(seq "$rounds"); do
  echo "== round $round of $rounds"
  for n in "${names[@]}"; do
    if has "$n" bars_csv_bench; then
      echo "$n $("${pin[@]}" "${bindir[$n]}/bars_csv_bench" --repeat=200)" >>"$out/analysis_20k.txt"
    fi
    has "$n" analyzer_push_bar_bench && run "$n" analyzer_push_bar_bench --benchmark_filter=-Heap >>"$out/push.txt"
    has "$n" engine_levels_bench && run "$n" engine_levels_bench "${aggregate[@]}" | median >>"$out/levels.txt"
    has "$n" engine_signals_bench &&
      run "$n" engine_signals_bench --benchmark_filter=Replay "${aggregate[@]}" | median >>"$out/replay.txt"
    has "$n" engine_readings_bench &&
      run "$n" engine_readings_bench --benchmark_filter=ObserveBars "${aggregate[@]}" | median >>"$out/observe.txt"
    has "$n" chart_payload_bench && run "$n" chart_payload_bench "${aggregate[@]}" | median >>"$out/payload.txt"
    has "$n" fact_card_bench && run "$n" fact_card_bench "${aggregate[@]}" | median >>"$out/fact_card.txt"
    has "$n" monitor_tick_bench &&
      run "$n" monitor_tick_bench --benchmark_filter=Forced "${aggregate[@]}" | median >>"$out/monitor_tick.txt"
    has "$n" selection_bench && run "$n" selection_bench >>"$out/selection.txt"
  done
done

echo "== single runs"
for n in "${names[@]}"; do
  if has "$n" bars_csv_bench && [ -x /usr/bin/time ]; then
    # Resident memory of three 200,000-bar analyses in one process, one result kept while the next runs.
    line=$(/usr/bin/time -f "maxrss_kb=%M" "${pin[@]}" "${bindir[$n]}/bars_csv_bench" --bars=200000 --repeat=3 2>&1 |
      tr '\n' ' ')
    echo "$n $line" >>"$out/analysis_200k.txt"
  fi
  # The analyser's peak heap over 200,000 bars, in a process of its own.
  has "$n" analyzer_push_bar_bench && run "$n" analyzer_push_bar_bench --benchmark_filter=Heap >>"$out/push_heap.txt"
done

for f in "$out"/*.txt; do
  echo "== $(basename "$f" .txt)"
  cat "$f"
done
