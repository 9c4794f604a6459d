#!/usr/bin/env bash
# The layers as scripts/layers.txt states them: every #include "folder/..."
# of every source file is checked against its folder's row, and the headers
# of Qt and GMime against the folders that may use them. The resource
# compiler in tools/ and the program include nothing of each other.
# Prints each offending line and fails when there is one.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

declare -A allowed libraries
while read -r name rest; do
  case "$name" in
    ""|"#"*) continue ;;
    qt|gmime) libraries[$name]=$rest; continue ;;
  esac
  allowed[$name]=$rest
done <scripts/layers.txt

# The folders a row may name: the top-level rows that hold code.
folders=()
for name in "${!allowed[@]}"; do
  [[ $name == */* ]] || folders+=("$name")
done

# The row of a file: its longest folder prefix that has one.
row_of() {
  local dir=$1
  while [ -n "$dir" ] && [ "$dir" != . ]; do
    if [ -n "${allowed[$dir]+set}" ]; then
      echo "$dir"
      return
    fi
    dir=$(dirname "$dir")
  done
}

may_include() {
  local row=$1 target=$2 own=${1%%/*} word ok=1
  [ "$target" = "$own" ] && return 0
  for word in ${allowed[$row]}; do
    case "$word" in
      '*') ok=0 ;;
      "!$target") ok=1 ;;
      "$target") ok=0 ;;
    esac
  done
  return $ok
}

may_use() {
  local library=$1 row=$2 folder
  for folder in ${libraries[$library]}; do
    [ "$row" = "$folder" ] || [[ $row == "$folder"/* ]] && return 0
  done
  return 1
}

status=0
while IFS= read -r -d '' file; do
  row=$(row_of "$(dirname "$file")")
  [ -n "$row" ] || continue
  while IFS=: read -r line text; do
    if [[ $text =~ \#[[:space:]]*include[[:space:]]*\"([a-z_]+)/ ]]; then
      target=${BASH_REMATCH[1]}
      # Only the code folders are layers; tests/support and the like are
      # a folder's own.
      [ -n "${allowed[$target]+set}" ] || continue
      may_include "$row" "$target" && continue
      echo "$file:$line: $row may not include $target/: $text"
      status=1
    elif [[ $text =~ \#[[:space:]]*include[[:space:]]*\<(Q[A-Za-z]*|gmime|glib) ]]; then
      header=${BASH_REMATCH[1]}
      library=qt
      [[ $header == Q* ]] || library=gmime
      may_use "$library" "$row" && continue
      echo "$file:$line: $row may not include $library headers: $text"
      status=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file")
done < <(find "${folders[@]}" \( -name '*.h' -o -name '*.cpp' \) -print0 2>/dev/null)

[ $status -eq 0 ] && echo "layers: ok"
exit $status
