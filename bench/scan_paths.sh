#!/usr/bin/env bash
# Each way of scanning stream buffers (platform/line_scan.h) with the others
# forced off, on the mailbox of bench/run.sh (5,460 messages, about 40 MB,
# CR LF): the open and list; the scan that start-up makes on a thread of
# its own while the window system starts, which writes no working copy; and
# the open, mark and rewrite. Every command runs as a process of its own,
# timed by bench/timed (CPU time: user + system of the whole process); the
# ways alternate round by round, and a ratio is the median of the ratios
# within the rounds, against scalar.
#
# RUNS rounds for the open and the scan (31), REWRITE_RUNS for the rewrite
# (15). Builds with preset bench, in build-bench/ (BUILD_DIR builds
# elsewhere).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
runs=${RUNS:-31}
rewrite_runs=${REWRITE_RUNS:-15}
tmp=${TMPDIR:-/tmp}

"$root/scripts/install-deps.sh" bench
cmake -S "$root" --preset bench -B "$build" >/dev/null
cmake --build "$build" --target mailbox_open scan_path_open timed >/dev/null
open=$build/bench/scan_path_open
timed=$build/bench/timed

work=$(mktemp -d "$tmp/tovik-scan-XXXXXX")
trap 'rm -rf "$work"' EXIT
mailbox=$work/fred.txt
rewritten=$work/rewritten.txt
"$build/bench/mailbox_open" --generate "$mailbox"
cat "$mailbox" >/dev/null

ways=()
while read -r way here; do
  if [ "$here" = runs ]; then ways+=("$way"); else echo "$way: not run, the processor lacks it"; fi
done < <("$open" --list)

# run LABEL ARGUMENTS...: one timed process of scan_path_open, its figures kept.
run() {
  local label=$1
  shift
  local figures
  figures=$("$timed" "$open" "$@" 2>>"$work/stderr") || { cat "$work/stderr" >&2; echo "failed: $*" >&2; exit 1; }
  echo "$i $label $figures" >>"$results"
}

results=$work/results
: >"$results"
for ((i = 0; i < runs; i++)); do
  for way in "${ways[@]}"; do
    run "open-$way" "$way" --peak "$mailbox"
    run "scan-$way" "$way" --scan "$mailbox"
  done
done
for ((i = 0; i < rewrite_runs; i++)); do
  for way in "${ways[@]}"; do
    cp "$mailbox" "$rewritten"
    sync "$rewritten"
    run "rewrite-$way" "$way" --rewrite "$rewritten"
  done
done

# median LABEL FIELD (3 wall us, 4 cpu us), in ms.
median() {
  awk -v label="$1" -v field="$2" '$2 == label { print $field }' "$results" | sort -n |
    awk '{ a[NR] = $1 } END { printf "%.1f", ((NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) / 1000 }'
}
# ratio A B: the median over the rounds of the cpu time of A / B.
ratio() {
  awk -v a="$1" -v b="$2" '
    $2 == a { x[$1] = $4 }
    $2 == b { y[$1] = $4 }
    END { for (r in x) if (r in y && y[r] > 0) print x[r] / y[r] }' "$results" | sort -g |
    awk '{ a[NR] = $1 } END { printf "%.3f", (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}

echo "mailbox: $(grep -c '^From ' "$mailbox") messages, $(stat -c %s "$mailbox") bytes; $runs rounds, $rewrite_runs for the rewrite"
printf '%-28s %9s %9s %12s %14s\n' "way (median)" "wall ms" "cpu ms" "cpu / scalar" "cpu / previous"
for job in open scan rewrite; do
  previous=
  for way in "${ways[@]}"; do
    printf '%-28s %9s %9s %12s %14s\n' "$job, $way" "$(median "$job-$way" 3)" "$(median "$job-$way" 4)" \
      "$(ratio "$job-$way" "$job-scalar")" "${previous:+$(ratio "$job-$way" "$job-$previous")}"
    previous=$way
  done
done
