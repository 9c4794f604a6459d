#!/usr/bin/env bash
# Opening, listing and rewriting a full mailbox (5,460 messages, about 40 MB,
# CR LF, an empty line before each "From " line), side by side with
# references on the same file:
#   cp FILE to a fresh file in the working copy's directory (the same bytes
#     read and written), and cp FILE over an existing copy there, which frees
#     the old copy's pages as the program frees its working copy's
#   dd bs=128K to a fresh file, through a buffer in the process as tovik must
#   s-nail -n -N -H -R -f FILE (a summary line per message)
#   mutt -R under script, with a muttrc of its own that opens FILE read-only,
#     keeps no cache or history and quits once its index is drawn
#   cp FILE and sync of the copy, beside the rewrite, which syncs too
# The window starts as the program does with no arguments, on FILE as the
# user's spool mailbox: the mailbox is scanned while the window system
# starts, listed, and copied once the list is drawn. It is timed to that
# first paint of the full list, and again to the copy written and the lock
# let go; and once on FILE named with -f, which is read in one pass first.
# Every command runs as a process of its own, timed by bench/timed: wall time
# and CPU time (user + system of the whole process). The commands alternate
# round by round (cp, cp over, open, window, dd, s-nail, mutt, cp, ...), so
# that drift hits them alike; a ratio is the median of the ratios within the
# rounds. Peak memory is the largest resident size of one process. Every run
# that lists (tovik's open and window, s-nail, mutt) is checked to have listed
# every message; the benchmark stops at the first that did not.
#
# bench/run.sh --profile prints instead where the open and the window spend
# their instructions (valgrind's callgrind); the kernel's side (the working
# copy's pages written and freed) is not in them, but in the system time
# that the timings print.
#
# RUNS rounds for the open (21), REWRITE_RUNS for the rewrite (9). Builds
# with preset bench, in build-bench/ (BUILD_DIR builds elsewhere).
set -euo pipefail

mode=${1:-}
case $mode in
  "" | --profile) ;;
  *) echo "usage: bench/run.sh [--profile]" >&2; exit 2 ;;
esac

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
# The window starts as the program does, from a configuration file, on
# fred's spool mailbox (the same file), or on empty's.
mkdir -p "$work/spool" "$work/mqueue" "$work/runtime"
chmod 700 "$work/runtime"
ln "$mailbox" "$work/spool/fred.txt"
: >"$work/spool/empty.txt"
for user in fred empty; do
  printf 'smtp %s\r\nmqueue %s\r\nhost bench\r\nuser %s\r\nmaxlet 5459\r\n' \
    "$work/spool" "$work/mqueue" "$user" >"$work/tw-$user.rc"
done
export TWRC=$work/tw-fred.rc QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/runtime

# mutt's own settings: read-only, nothing kept, its count in the status
# line, and a quit once the index is drawn. Its locking still makes and
# removes a dot-lock file beside the mailbox and puts back its access time.
cat >"$work/muttrc" <<EOF
set folder="$work"
set spoolfile="$mailbox"
set read_only=yes
set move=no
set quit=yes
unset header_cache
unset message_cachedir
set save_history=0
set history_file=/dev/null
set status_format="bench-status messages=%m"
push q
EOF
messages=$(grep -c '^From ' "$mailbox")
checksum=$(cksum <"$mailbox")

results=$work/results
: >"$results"
# listed LABEL: how many messages the last run's output says were listed.
listed() {
  case $1 in
    snail) grep -c ' Report number [0-9]' "$work/out" || true ;;
    mutt) grep -ao 'bench-status messages=[0-9]*' "$work/out" | tail -n 1 | cut -d= -f2 ;;
    *) awk '{ print $2 }' "$work/out" ;;
  esac
}
# run ROUND LABEL EXPECTED COMMAND...: one timed process, its figures kept;
# unless EXPECTED is -, it must have listed EXPECTED messages.
run() {
  local round=$1 label=$2 expected=$3
  shift 3
  local figures
  figures=$("$timed" -o "$work/out" "$@" 2>>"$work/stderr") || { cat "$work/stderr" >&2; echo "failed: $*" >&2; exit 1; }
  if [ "$expected" != - ]; then
    local got
    got=$(listed "$label")
    [ "$got" = "$expected" ] || { echo "$label listed ${got:-nothing} of $expected messages in round $round: $*" >&2; exit 1; }
  fi
  echo "$round $label $figures" >>"$results"
}

# median LABEL FIELD: the median of a field (3 wall us, 4 cpu us, 5 peak KiB,
# 6 user us, 7 system us).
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

if [ "$mode" = --profile ]; then
  # callgrind LABEL COMMAND...: the totals and the top functions, by their
  # own instructions and with their callees'.
  callgrind() {
    local label=$1
    shift
    valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.$label" "$@" >"$work/out" 2>"$work/valgrind" ||
      { cat "$work/valgrind" >&2; echo "failed under callgrind: $*" >&2; exit 1; }
    [ "$(listed "$label")" = "$messages" ] || { echo "$label listed $(listed "$label") of $messages messages under callgrind" >&2; exit 1; }
    echo
    echo "$label under callgrind: $*"
    callgrind_annotate --auto=no "$work/callgrind.$label" | grep 'PROGRAM TOTALS'
    echo "-- self"
    callgrind_annotate --auto=no "$work/callgrind.$label" | sed -n '/file:function/,$p' | sed -n '3,22p' | cut -c1-200
    echo "-- inclusive"
    callgrind_annotate --auto=no --inclusive=yes "$work/callgrind.$label" | sed -n '/file:function/,$p' | sed -n '3,42p' | cut -c1-200
  }
  callgrind open "$open" --peak "$mailbox"
  callgrind window "$window"
  exit 0
fi


for ((i = 0; i < runs; i++)); do
  rm -f "$copy"
  run "$i" cp - cp "$mailbox" "$copy"
  run "$i" cp_over - cp "$mailbox" "$copy"
  rm -f "$copy"
  run "$i" open "$messages" "$open" --peak "$mailbox"
  run "$i" window "$messages" "$window"
  MAILBOX_WINDOW_UNTIL=copied run "$i" window_copied "$messages" "$window"
  run "$i" window_file "$messages" "$window" -f "$mailbox"
  run "$i" dd - dd if="$mailbox" of="$copy" bs=128K status=none
  rm -f "$copy"
  run "$i" snail "$messages" s-nail -n -N -H -R -f "$mailbox"
  TERM=xterm run "$i" mutt "$messages" script -q -e -c "mutt -n -F '$work/muttrc' -R -f '$mailbox'" /dev/null </dev/null
  # Start-up and exit alone: the same commands on an empty file.
  run "$i" cp_empty - cp "$work/empty.txt" "$copy"
  rm -f "$copy"
  run "$i" open_empty 0 "$open" --peak "$work/empty.txt"
  TWRC=$work/tw-empty.rc run "$i" window_empty 0 "$window"
done
[ ! -e "$work/spool/fred.lck" ] && [ ! -e "$work/spool/empty.lck" ] || { echo "a window left its lock" >&2; exit 1; }

# The rewrite changes the file: each round rewrites a fresh copy of it,
# made outside the timing, as cp's copy is removed outside it.
rewritten=$work/rewritten.txt
fresh_copy() {
  cp "$mailbox" "$rewritten"
  sync "$rewritten"
}
# The file as the program itself writes it (one whole rewrite of the
# generated file, whose "Status: RO" lines a rewrite does not keep): there a
# change at the end is written from that message on.
tail_base=$work/tail-base.txt
cp "$mailbox" "$tail_base"
"$open" --rewrite "$tail_base" >/dev/null
tail_copy() {
  cp "$tail_base" "$rewritten"
  sync "$rewritten"
}
for ((i = 0; i < rewrite_runs; i++)); do
  rm -f "$copy"
  run "$i" cp_sync - sh -c 'cp "$1" "$2" && sync "$2"' sh "$mailbox" "$copy"
  rm -f "$copy"
  fresh_copy
  run "$i" rewrite - "$open" --rewrite "$rewritten"
  fresh_copy
  run "$i" rewrite_end - "$open" --rewrite-end "$rewritten"
  tail_copy
  run "$i" rewrite_tail - "$open" --rewrite-end "$rewritten"
  fresh_copy
  before=$(stat -c '%i %s %Y' "$rewritten")
  run "$i" unchanged - "$open" --close "$rewritten"
  run "$i" open_again "$messages" "$open" --peak "$mailbox"
  [ "$(stat -c '%i %s %Y' "$rewritten")" = "$before" ] || { echo "the unchanged close touched the file" >&2; exit 1; }
  cmp -s "$mailbox" "$rewritten" || { echo "the unchanged close changed the file" >&2; exit 1; }
done
[ "$(cksum <"$mailbox")" = "$checksum" ] || { echo "a command changed the mailbox" >&2; exit 1; }

# kept LABEL: the rewritten file must hold every message but the deleted one.
kept() {
  local got
  got=$(grep -c '^From ' "$rewritten")
  [ "$got" = $((messages - 1)) ] || { echo "the $1 left $got of $((messages - 1)) messages" >&2; exit 1; }
}
fresh_copy
read -r _ rewrite_written < <("$open" --rewrite "$rewritten")
kept "change at the start"
fresh_copy
read -r _ rewrite_end_written < <("$open" --rewrite-end "$rewritten")
kept "change at the end"
rewrite_end_size=$(stat -c %s "$rewritten")
tail_copy
read -r _ rewrite_tail_written < <("$open" --rewrite-end "$rewritten")
[ "$(grep -c '^From ' "$rewritten")" = $(($(grep -c '^From ' "$tail_base") - 1)) ] ||
  { echo "the change at the end of the file as written lost messages" >&2; exit 1; }
rewrite_tail_size=$(stat -c %s "$rewritten")
fresh_copy
read -r _ unchanged_written < <("$open" --close "$rewritten")

size=$(stat -c %s "$mailbox")
echo "mailbox: $messages messages, $size bytes; $runs rounds, $rewrite_runs for the rewrite"
printf '%-32s %9s %9s %15s %14s\n' "command (median)" "wall ms" "cpu ms" "user/system ms" "empty wall/cpu"
row() {
  printf '%-32s %9s %9s %15s %14s\n' "$1" "$(ms "$2" 3)" "$(ms "$2" 4)" "$(ms "$2" 6)/$(ms "$2" 7)" \
    "${3:+$(ms "$3" 3)/$(ms "$3" 4)}"
}
row "cp to a fresh file" cp cp_empty
row "cp over an existing copy" cp_over
row "dd bs=128K" dd
row "tovik open and list" open open_empty
row "tovik window to the full list" window window_empty
row "  to the copy written" window_copied
row "  on a file named with -f" window_file
row "s-nail -n -N -H -R -f" snail
row "mutt -R under script" mutt
echo "messages listed, checked in every run: $messages by the open, the window, s-nail and mutt"
open_full=$(median open 5) open_empty=$(median open_empty 5)
echo "peak resident: open full ${open_full} KiB, empty ${open_empty} KiB, difference $((open_full - open_empty)) KiB;" \
  "window full $(median window 5) KiB, empty $(median window_empty 5) KiB"
# against A B CPU_TARGET WALL_TARGET: the median ratios of A to B, each with
# its verdict when it has a target (- for none).
against() {
  local cpu wall
  cpu="$(ratio "$1" "$2" 4) x" wall="$(ratio "$1" "$2" 3) x"
  [ "$3" = - ] || cpu="$cpu (target <= $3: $(verdict "${cpu% x}" "$3"))"
  [ "$4" = - ] || wall="$wall (target <= $4: $(verdict "${wall% x}" "$4"))"
  printf '%-34s = %s by cpu, %s by wall\n' "$(name "$1") / $(name "$2")" "$cpu" "$wall"
}
name() {
  case $1 in
    cp) echo cp-fresh ;; cp_over) echo cp-over ;; snail) echo s-nail ;;
    window_copied) echo "window to the copy" ;; window_file) echo "window -f" ;; *) echo "$1" ;;
  esac
}
against open cp 1.45 1.45
against open cp_over 1.2 1.2
against dd cp - -
against window open - -
against window cp - -
against window cp_over 2.1 1.5
against window_copied cp_over - -
against window_copied window_file - -
against window window_file - -
against snail open - -
against snail window - -
against mutt open - -
against mutt window - -

echo
echo "rewrite: messages marked read and deleted, written to a new file beside, synced, renamed"
printf '%-32s %9s %9s %15s %14s\n' "command (median)" "wall ms" "cpu ms" "user/system ms" "peak KiB"
rrow() { printf '%-32s %9s %9s %15s %14s\n' "$1" "$(ms "$2" 3)" "$(ms "$2" 4)" "$(ms "$2" 6)/$(ms "$2" 7)" "$(median "$2" 5)"; }
rrow "cp and sync of the copy" cp_sync
rrow "tovik open, change start, close" rewrite
rrow "tovik open, change end, close" rewrite_end
rrow "  the same on the file as written" rewrite_tail
rrow "tovik open, close unchanged" unchanged
rrow "tovik open and list" open_again
echo "change at the start: the first unread message read, the one after it deleted;" \
  "at the end: the last unread message read, the last message deleted"
start_wall=$(ratio rewrite cp_sync 3)
echo "start rewrite / cp+sync = $start_wall x (target <= 2: $(verdict "$start_wall" 2)), $(ratio rewrite cp_sync 4) x by cpu"
echo "end rewrite / cp+sync = $(ratio rewrite_end cp_sync 3) x by wall, $(ratio rewrite_end cp_sync 4) x by cpu" \
  "(the generated file: its Status lines are rewritten, so all of it is)"
# A rewrite of the tail alone writes less than the file it leaves.
tail_wall=$(ratio rewrite_tail cp_sync 3) tail_cpu=$(ratio rewrite_tail cp_sync 4)
if [ "$rewrite_tail_written" -lt "$rewrite_tail_size" ]; then
  echo "tail rewrite, the whole process / cp+sync = $tail_wall x (target <= 0.7: $(verdict "$tail_wall" 0.7))," \
    "$tail_cpu x by cpu (open, change, close)"
else
  echo "tail rewrite, the whole process: the change at the end wrote the whole file;" \
    "$tail_wall x by wall, $tail_cpu x by cpu"
fi
echo "unchanged close / open = $(ratio unchanged open_again 3) x by wall, $(ratio unchanged open_again 4) x by cpu"
echo "bytes written by the close: change at the start $rewrite_written, at the end $rewrite_end_written" \
  "(of $rewrite_end_size left in the file), at the end of the file as written $rewrite_tail_written" \
  "(of $rewrite_tail_size)," \
  "unchanged $unchanged_written (the file keeps its inode, size, time and bytes)"

# The rewrite from the first change on: the last unread message marked read,
# or the last message deleted, on the file as a whole rewrite leaves it (its
# text before the change stands as the rewrite writes it). The close alone
# is timed, inside the process, beside cp and sync of the whole file.
tail_runs=${TAIL_RUNS:-15}
for ((i = 0; i < tail_runs; i++)); do
  rm -f "$copy"
  run "$i" cp_sync_tail - sh -c 'cp "$1" "$2" && sync "$2"' sh "$tail_base" "$copy"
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
echo "tail rewrite, the close alone / cp+sync = $tail_read x (target <= 0.7: $(verdict "$tail_read" 0.7)), deleting the last: $tail_deleted x" \
  "($(ratio tail_read cp_sync_tail 4) x and $(ratio tail_deleted cp_sync_tail 4) x by cpu;" \
  "bytes written: $(awk '$2 == "tail_read" { print $6; exit }' "$results") and $(awk '$2 == "tail_deleted" { print $6; exit }' "$results"))"

echo
echo "in-process timing (Google Benchmark):"
TOVIK_BENCH_MAILBOX=$mailbox "$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null | grep -E 'median|mean'
