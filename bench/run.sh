#!/usr/bin/env bash
# Opening, listing and rewriting a full mailbox (5,460 messages, about 40 MB,
# CR LF), side by side with references on the same file:
#   cp FILE into the working copy's directory (the same bytes read and written)
#   dd bs=128K the same, through a buffer in the process as tovik must
#   s-nail -n -N -H -R -f FILE (a summary line per message)
#   cp FILE and sync of the copy, beside the rewrite, which syncs too
# Every command runs as a process of its own, timed by bench/timed: wall time
# and CPU time (user + system of the whole process). The commands alternate
# round by round (cp, open, window, dd, s-nail, cp, open, ...), so that drift
# hits them alike; a ratio is the median of the ratios within the rounds.
# Peak memory is the largest resident size of one process.
#
# RUNS rounds for the open (21), REWRITE_RUNS for the rewrite (9). Builds
# with preset bench, in build-bench/ (BUILD_DIR builds elsewhere).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
runs=${RUNS:-21}
rewrite_runs=${REWRITE_RUNS:-9}
tmp=${TMPDIR:-/tmp}

"$root/scripts/install-deps.sh" bench
cmake -S "$root" --preset bench -B "$build" >/dev/null
cmake --build "$build" --target mailbox_open mailbox_bench mailbox_window timed >/dev/null
open=$build/bench/mailbox_open
window=$build/bench/mailbox_window
bench=$build/bench/mailbox_bench
timed=$build/bench/timed

work=$(mktemp -d "$tmp/tovik-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mailbox=$work/fred.txt
copy=$work/copy.txt
"$open" --generate "$mailbox"
: >"$work/empty.txt"
cat "$mailbox" >/dev/null
# The window starts as the program does, from a configuration file.
mkdir -p "$work/spool" "$work/mqueue" "$work/runtime"
chmod 700 "$work/runtime"
printf 'smtp %s\r\nmqueue %s\r\nhost bench\r\nuser fred\r\nmaxlet 5459\r\n' \
  "$work/spool" "$work/mqueue" >"$work/tw.rc"
export TWRC=$work/tw.rc QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/runtime

results=$work/results
: >"$results"
# run ROUND LABEL COMMAND...: one timed process, its figures kept.
run() {
  local round=$1 label=$2
  shift 2
  local figures
  figures=$("$timed" "$@" 2>>"$work/stderr") || { cat "$work/stderr" >&2; echo "failed: $*" >&2; exit 1; }
  echo "$round $label $figures" >>"$results"
}

for ((i = 0; i < runs; i++)); do
  rm -f "$copy"
  run "$i" cp cp "$mailbox" "$copy"
  rm -f "$copy"
  run "$i" open "$open" --peak "$mailbox"
  run "$i" window "$window" -f "$mailbox"
  run "$i" dd dd if="$mailbox" of="$copy" bs=128K status=none
  rm -f "$copy"
  run "$i" snail s-nail -n -N -H -R -f "$mailbox"
  # Start-up and exit alone: the same commands on an empty file.
  run "$i" cp_empty cp "$work/empty.txt" "$copy"
  rm -f "$copy"
  run "$i" open_empty "$open" --peak "$work/empty.txt"
  run "$i" window_empty "$window" -f "$work/empty.txt"
done

# The rewrite changes the file: each round rewrites a fresh copy of it,
# made outside the timing, as cp's copy is removed outside it.
rewritten=$work/rewritten.txt
for ((i = 0; i < rewrite_runs; i++)); do
  rm -f "$copy"
  run "$i" cp_sync sh -c 'cp "$1" "$2" && sync "$2"' sh "$mailbox" "$copy"
  rm -f "$copy"
  cp "$mailbox" "$rewritten"
  sync "$rewritten"
  run "$i" rewrite "$open" --rewrite "$rewritten"
  cp "$mailbox" "$rewritten"
  sync "$rewritten"
  before=$(stat -c '%i %s %Y' "$rewritten")
  run "$i" unchanged "$open" --close "$rewritten"
  run "$i" open_again "$open" --peak "$mailbox"
  [ "$(stat -c '%i %s %Y' "$rewritten")" = "$before" ] || { echo "the unchanged close touched the file" >&2; exit 1; }
  cmp -s "$mailbox" "$rewritten" || { echo "the unchanged close changed the file" >&2; exit 1; }
done

read -r _ listed < <("$open" --peak "$mailbox")
read -r _ window_listed < <("$window" -f "$mailbox")
cp "$mailbox" "$rewritten"
read -r _ rewrite_written < <("$open" --rewrite "$rewritten")
cp "$mailbox" "$rewritten"
read -r _ unchanged_written < <("$open" --close "$rewritten")

# figures LABEL FIELD: the median of a field (3 wall us, 4 cpu us, 5 peak KiB).
median() {
  awk -v label="$1" -v field="$2" '$2 == label { print $field }' "$results" | sort -n |
    awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}
ms() { awk -v us="$(median "$1" "$2")" 'BEGIN { printf "%.1f", us / 1000 }'; }
# ratio A B FIELD: the median over the rounds of A / B.
ratio() {
  awk -v a="$1" -v b="$2" -v field="$3" '
    $2 == a { x[$1] = $field }
    $2 == b { y[$1] = $field }
    END { for (r in x) if (r in y && y[r] > 0) print x[r] / y[r] }' "$results" | sort -g |
    awk '{ a[NR] = $1 } END { printf "%.2f", (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}
verdict() { awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t) ? "met" : "missed" }'; }

echo "mailbox: $(grep -c '^From ' "$mailbox") messages, $(stat -c %s "$mailbox") bytes; $runs rounds, $rewrite_runs for the rewrite"
printf '%-32s %9s %9s %14s\n' "command (median)" "wall ms" "cpu ms" "empty wall/cpu"
row() { printf '%-32s %9s %9s %14s\n' "$1" "$(ms "$2" 3)" "$(ms "$2" 4)" "${3:+$(ms "$3" 3)/$(ms "$3" 4)}"; }
row "cp" cp cp_empty
row "dd bs=128K" dd
row "tovik open and list" open open_empty
row "tovik window to the full list" window window_empty
row "s-nail -n -N -H -R -f" snail
echo "lines listed: $listed (window: $window_listed)"
open_full=$(median open 5) open_empty=$(median open_empty 5)
echo "peak resident: open full ${open_full} KiB, empty ${open_empty} KiB, difference $((open_full - open_empty)) KiB;" \
  "window full $(median window 5) KiB, empty $(median window_empty 5) KiB"
open_cpu=$(ratio open cp 4) open_wall=$(ratio open cp 3)
echo "open / cp      = $open_cpu x by cpu (target <= 1.2: $(verdict "$open_cpu" 1.2)), $open_wall x by wall (target <= 1.3: $(verdict "$open_wall" 1.3))"
echo "dd / cp        = $(ratio dd cp 4) x by cpu, $(ratio dd cp 3) x by wall"
window_cpu=$(ratio window open 4) window_wall=$(ratio window open 3)
echo "window / open  = $window_cpu x by cpu, $window_wall x by wall (target <= 1.5: $(verdict "$window_wall" 1.5))"
echo "window / cp    = $(ratio window cp 4) x by cpu, $(ratio window cp 3) x by wall"
echo "s-nail / open  = $(ratio snail open 3) x by wall"

echo
echo "rewrite: one message marked read and one deleted, written to a new file beside, synced, renamed"
printf '%-32s %9s %9s %14s\n' "command (median)" "wall ms" "cpu ms" "peak KiB"
rrow() { printf '%-32s %9s %9s %14s\n' "$1" "$(ms "$2" 3)" "$(ms "$2" 4)" "$(median "$2" 5)"; }
rrow "cp and sync of the copy" cp_sync
rrow "tovik open, mark, rewrite" rewrite
rrow "tovik open, close unchanged" unchanged
rrow "tovik open and list" open_again
rewrite_wall=$(ratio rewrite cp_sync 3)
echo "rewrite / cp+sync = $rewrite_wall x (target <= 2: $(verdict "$rewrite_wall" 2)), $(ratio rewrite cp_sync 4) x by cpu"
echo "unchanged close / open = $(ratio unchanged open_again 3) x by wall, $(ratio unchanged open_again 4) x by cpu"
echo "bytes written by the close: rewrite $rewrite_written, unchanged $unchanged_written (the file keeps its inode, size, time and bytes)"

# The rewrite from the first change on: the last unread message marked read,
# or the last message deleted, on the file as a whole rewrite leaves it (its
# text before the change stands as the rewrite writes it). The close alone
# is timed, inside the process, beside cp and sync of the whole file.
tail_runs=${TAIL_RUNS:-15}
tail_base=$work/tail-base.txt
cp "$mailbox" "$tail_base"
"$open" --rewrite "$tail_base" >/dev/null
for ((i = 0; i < tail_runs; i++)); do
  rm -f "$copy"
  run "$i" cp_sync_tail sh -c 'cp "$1" "$2" && sync "$2"' sh "$tail_base" "$copy"
  rm -f "$copy"
  for mark in read deleted; do
    cp "$tail_base" "$rewritten"
    sync "$rewritten"
    figures=$("$open" "--last-$mark" "$rewritten") || { echo "failed: mailbox_open --last-$mark" >&2; exit 1; }
    echo "$i tail_$mark $figures" >>"$results"
  done
done
echo
echo "tail rewrite: the last unread message read, or the last message deleted; the close alone, in the process"
rrow "cp and sync of the copy" cp_sync_tail
rrow "close, the last unread read" tail_read
rrow "close, the last deleted" tail_deleted
tail_read=$(ratio tail_read cp_sync_tail 3) tail_deleted=$(ratio tail_deleted cp_sync_tail 3)
echo "tail rewrite / cp+sync = $tail_read x (target <= 0.7: $(verdict "$tail_read" 0.7)), deleting the last: $tail_deleted x" \
  "($(ratio tail_read cp_sync_tail 4) x and $(ratio tail_deleted cp_sync_tail 4) x by cpu;" \
  "bytes written: $(awk '$2 == "tail_read" { print $6; exit }' "$results") and $(awk '$2 == "tail_deleted" { print $6; exit }' "$results"))"

echo
echo "in-process timing (Google Benchmark):"
TOVIK_BENCH_MAILBOX=$mailbox "$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null | grep -E 'median|mean'
