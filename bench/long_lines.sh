#!/usr/bin/env bash
# Showing, replying to and sending a 1.5 MB message whose body is one line,
# beside the same bytes in lines of 76 characters, in the program's window
# (bench/long_lines.cpp). Each round runs both shapes as processes of their
# own, alternating; the figures are medians over ROUNDS (7), and a ratio is
# the median of the ratios within the rounds. Target: long within 2 x short
# for showing and for replying (the quoting and the send together).
# Builds with preset bench, in build-bench/ (BUILD_DIR builds elsewhere).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
rounds=${ROUNDS:-7}
tmp=${TMPDIR:-/tmp}

"$root/scripts/install-deps.sh" bench
cmake -S "$root" --preset bench -B "$build" >/dev/null
cmake --build "$build" --target long_lines >/dev/null
program=$build/bench/long_lines

work=$(mktemp -d "$tmp/tovik-long-lines-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/spool" "$work/mqueue" "$work/runtime"
chmod 700 "$work/runtime"
printf 'smtp %s\r\nmqueue %s\r\nhost bench\r\nuser fred\r\n' "$work/spool" "$work/mqueue" >"$work/tw.rc"
export TWRC=$work/tw.rc QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/runtime
for shape in long short; do
  "$program" --generate "$work/$shape.txt" "$shape"
done

results=$work/results
: >"$results"
for ((i = 0; i < rounds; i++)); do
  for shape in long short; do
    rm -f "$work"/mqueue/*
    read -r show reply send < <("$program" -f "$work/$shape.txt")
    echo "$i $shape $show $reply $send" >>"$results"
  done
done

median() {  # SHAPE FIELD (3 show, 4 reply, 5 send, 6 reply + send)
  awk -v s="$1" -v f="$2" '$2 == s { $6 = $4 + $5; print $f }' "$results" | sort -n |
    awk '{ a[NR] = $1 } END { printf "%.1f", ((NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) / 1000 }'
}
ratio() {  # FIELD
  awk -v f="$1" '{ $6 = $4 + $5 } $2 == "long" { x[$1] = $f } $2 == "short" { y[$1] = $f }
    END { for (r in x) if (y[r] > 0) print x[r] / y[r] }' "$results" | sort -g |
    awk '{ a[NR] = $1 } END { printf "%.2f", (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}
verdict() { awk -v r="$1" 'BEGIN { print (r <= 2) ? "met" : "missed" }'; }

echo "one message of $(stat -c %s "$work/long.txt") bytes (one body line) and $(stat -c %s "$work/short.txt") (lines of 76); $rounds rounds"
printf '%-24s %12s %12s %8s\n' "step (median ms)" "one line" "short lines" "ratio"
for row in "show:3" "reply (quote):4" "send:5" "reply and send:6"; do
  label=${row%%:*} field=${row##*:}
  printf '%-24s %12s %12s %8s\n' "$label" "$(median long "$field")" "$(median short "$field")" "$(ratio "$field")"
done
show_ratio=$(ratio 3) reply_ratio=$(ratio 6)
echo "show: one line / short lines = $show_ratio x (target <= 2: $(verdict "$show_ratio"))"
echo "reply and send: one line / short lines = $reply_ratio x (target <= 2: $(verdict "$reply_ratio"))"
