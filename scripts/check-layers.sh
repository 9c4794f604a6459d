#!/usr/bin/env bash
# The layers as the folders state them: nothing outside ui/ (and its tests,
# and the benchmarks of the program's own window) includes ui/, no core
# folder includes a Qt header or the bus adapter of dbus/ above it, the
# MIME library's headers are included in mime/ alone, and the resource
# compiler in tools/ and the program are strangers: the one includes nothing
# of the other. Prints each offending line and fails when there is one.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

core=(platform mime app mailbox outgoing queue link)
status=0

report() {
  local what=$1 found=$2
  if [ -n "$found" ]; then
    echo "$what:"
    echo "$found"
    status=1
  fi
}

sources() { find "$@" \( -name '*.h' -o -name '*.cpp' \) ! -path bench/mailbox_window.cpp ! -path bench/long_lines.cpp -print0 2>/dev/null; }

report "includes of ui/ outside ui/" \
  "$(sources "${core[@]}" dbus kesh bench fuzz tools tests/tools tests/support tests/platform tests/app tests/mailbox tests/outgoing tests/queue tests/link tests/dbus |
     xargs -0 -r grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"ui/' )"
report "Qt headers in the core" \
  "$(sources "${core[@]}" |
     xargs -0 -r grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' )"
report "includes of dbus/ in the core" \
  "$(sources "${core[@]}" |
     xargs -0 -r grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"dbus/' )"

report "includes of the program in tools/" \
  "$(sources tools |
     xargs -0 -r grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' | grep -vE '#[[:space:]]*include[[:space:]]*"tools/' )"
report "includes of tools/ in the program" \
  "$(sources "${core[@]}" dbus ui kesh |
     xargs -0 -r grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"tools/' )"
report "GMime or GLib outside mime/" \
  "$(sources platform app mailbox outgoing queue link dbus ui kesh bench fuzz tests tools |
     xargs -0 -r grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](gmime|glib)' )"

[ $status -eq 0 ] && echo "layers: ok"
exit $status
