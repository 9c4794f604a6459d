#!/usr/bin/env bash
# Opening and listing a full mailbox (5,460 messages, about 40 MB, CR LF),
# side by side with its references on the same file:
#   cp FILE into the working copy's directory (the same bytes read and written)
#   dd bs=128K the same, through a buffer in the process as tovik must
#   s-nail -n -N -H -R -f FILE (a summary line per message)
# Each command runs RUNS times as a process of its own; medians are compared.
# Peak memory is the largest resident size of one open-and-list, for the
# full mailbox and for an empty one.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
runs=${RUNS:-15}
tmp=${TMPDIR:-/tmp}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTOVIK_BUILD_BENCH=ON -DTOVIK_BUILD_TESTS=OFF -DTOVIK_BUILD_UI=OFF >/dev/null
cmake --build "$build" --target mailbox_open mailbox_bench >/dev/null
open=$build/bench/mailbox_open
bench=$build/bench/mailbox_bench

work=$(mktemp -d "$tmp/tovik-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mailbox=$work/fred.txt
"$open" --generate "$mailbox"
: >"$work/empty.txt"
cat "$mailbox" >/dev/null

# median_ms COMMAND...: the median wall time of RUNS runs, in milliseconds.
median_ms() {
  local times=() i start end
  for ((i = 0; i < runs; i++)); do
    rm -f "$tmp/tovik-bench-copy"
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
  done
  rm -f "$tmp/tovik-bench-copy"
  printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%.1f", m / 1000 }'
}

echo "mailbox: $(grep -c '^From ' "$mailbox") messages, $(stat -c %s "$mailbox") bytes; $runs runs each"
cp_ms=$(median_ms cp "$mailbox" "$tmp/tovik-bench-copy")
dd_ms=$(median_ms dd if="$mailbox" of="$tmp/tovik-bench-copy" bs=128K status=none)
tovik_ms=$(median_ms "$open" --peak "$mailbox")
snail_ms=$(median_ms s-nail -n -N -H -R -f "$mailbox")
# Start-up and exit alone: the same commands on an empty file.
cp_empty_ms=$(median_ms cp "$work/empty.txt" "$tmp/tovik-bench-copy")
tovik_empty_ms=$(median_ms "$open" --peak "$work/empty.txt")
read -r full_kib listed < <("$open" --peak "$mailbox")
read -r empty_kib _ < <("$open" --peak "$work/empty.txt")

printf '%-28s %10s %12s\n' "command" "median ms" "empty file"
printf '%-28s %10s %12s\n' "cp" "$cp_ms" "$cp_empty_ms"
printf '%-28s %10s\n' "dd bs=128K" "$dd_ms"
printf '%-28s %10s %12s\n' "tovik open and list" "$tovik_ms" "$tovik_empty_ms"
printf '%-28s %10s\n' "s-nail -n -N -H -R -f" "$snail_ms"
echo "lines listed: $listed"
echo "peak resident: full ${full_kib} KiB, empty ${empty_kib} KiB, difference $((full_kib - empty_kib)) KiB"
awk -v t="$tovik_ms" -v c="$cp_ms" -v s="$snail_ms" 'BEGIN {
  printf "tovik / cp     = %.2f (target <= 1.5): %s\n", t / c, (t <= 1.5 * c) ? "met" : "missed"
  printf "s-nail / tovik = %.2f (target >= 3):   %s\n", s / t, (s >= 3 * t) ? "met" : "missed"
}'

echo
echo "in-process timing (Google Benchmark):"
TOVIK_BENCH_MAILBOX=$mailbox "$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null | grep -E 'median|mean'
