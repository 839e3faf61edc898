#!/usr/bin/env bash
# Before-and-after figures for the structure engine and the chart payload writer: builds each revision's
# benchmarks (Release) and runs them in one go, interleaved round by round, so every build is measured in
# the same minutes of the same machine. A host whose speed drifts then moves all columns alike.
#
#   bench/compare.sh [-o DIR] [-c CPU] [-r ROUNDS] REV [REV ...]
#
# REV is anything git names (a commit, a branch, HEAD~3), or "." for the working tree as it stands.
# Each revision is checked out under build/compare/src/ and built under build/compare/; the figures go to
# DIR (default build/compare/figures), one file per benchmark, each line led by the revision's name.
# The 20,000-bar analysis and the push benchmarks run pinned to CPU (default 2) when taskset is there;
# the others report medians of five repetitions.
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
    *) sed -n '2,12p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 1 ]; then
  sed -n '2,12p' "$0" >&2
  exit 2
fi

benches=(bars_csv_bench analyzer_push_bar_bench engine_levels_bench engine_signals_bench chart_payload_bench)
jobs=$(nproc)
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

for round in $(seq "$rounds"); do
  echo "== round $round of $rounds"
  for n in "${names[@]}"; do
    if has "$n" bars_csv_bench; then
      echo "$n $("${pin[@]}" "${bindir[$n]}/bars_csv_bench" --repeat=200)" >>"$out/analysis_20k.txt"
    fi
    if has "$n" analyzer_push_bar_bench; then
      "${pin[@]}" "${bindir[$n]}/analyzer_push_bar_bench" --benchmark_filter=-Heap 2>/dev/null | grep '^BM_' | sed "s/^/$n /" >>"$out/push.txt"
    fi
  done
done

echo "== single runs"
for n in "${names[@]}"; do
  if has "$n" bars_csv_bench && [ -x /usr/bin/time ]; then
    # Resident memory of three 200,000-bar analyses in one process, one result kept while the next runs.
    line=$(/usr/bin/time -f "maxrss_kb=%M" "${bindir[$n]}/bars_csv_bench" --bars=200000 --repeat=3 2>&1 | tr '\n' ' ')
    echo "$n $line" >>"$out/analysis_200k.txt"
  fi
  if has "$n" analyzer_push_bar_bench; then
    # The analyser's peak heap over 200,000 bars, in a process of its own.
    "${bindir[$n]}/analyzer_push_bar_bench" --benchmark_filter=Heap 2>/dev/null | grep '^BM_' | sed "s/^/$n /" \
      >>"$out/push_heap.txt"
  fi
  if has "$n" engine_levels_bench; then
    "${bindir[$n]}/engine_levels_bench" "${aggregate[@]}" 2>/dev/null | median | sed "s/^/$n /" >>"$out/levels.txt"
  fi
  if has "$n" engine_signals_bench; then
    "${bindir[$n]}/engine_signals_bench" --benchmark_filter=Replay "${aggregate[@]}" 2>/dev/null | median |
      sed "s/^/$n /" >>"$out/replay.txt"
  fi
  if has "$n" chart_payload_bench; then
    "${bindir[$n]}/chart_payload_bench" "${aggregate[@]}" 2>/dev/null | median | sed "s/^/$n /" >>"$out/payload.txt"
  fi
done

for f in "$out"/*.txt; do
  echo "== $(basename "$f" .txt)"
  cat "$f"
done
