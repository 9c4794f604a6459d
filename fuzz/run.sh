#!/usr/bin/env bash
# Builds the fuzz targets with clang, ASan and UBSan (preset fuzz, in
# build-fuzz/), and runs each over its seed corpus for a bounded number of
# inputs: the mailbox reader and rewrite (corpus/), the link's record reader
# (corpus-dde/), the ways of scanning a stream buffer (corpus-scan/), the
# MIME layer's reading of messages and header text (corpus-mime/). RUNS and
# SECONDS_MAX bound each run; new inputs it finds go to a scratch folder, not
# into the seeds. BUILD_DIR builds elsewhere.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-fuzz}
runs=${RUNS:-10000}
seconds=${SECONDS_MAX:-120}

"$root/scripts/install-deps.sh" fuzz
cmake -S "$root" --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target mailbox_fuzz dde_fuzz line_scan_fuzz mime_fuzz

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tovik-fuzz-corpus-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fuzz() {
  local target=$1 corpus=$2 max_len=$3
  mkdir -p "$scratch/$target"
  "$build/fuzz/$target" -runs="$runs" -max_total_time="$seconds" -max_len="$max_len" \
    -print_final_stats=1 "$scratch/$target" "$root/fuzz/$corpus"
}
fuzz mailbox_fuzz corpus 4096
fuzz dde_fuzz corpus-dde 512
fuzz line_scan_fuzz corpus-scan 4096
fuzz mime_fuzz corpus-mime 4096
