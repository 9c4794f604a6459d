#!/usr/bin/env bash
# Builds the Debian package: preset package (Release, Debian's hardening
# flags) in build-deb/, then CPack's DEB generator; lintian checks it.
# Prints the package's path on its last line.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TOVIK_BUILD_DIR:-$top/build-deb}

"$top/scripts/install-deps.sh" package
# CMake reads CFLAGS, CXXFLAGS and LDFLAGS when it first configures a tree;
# CPPFLAGS (the fortify level) goes into the compiler flags.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
export CFLAGS="$CPPFLAGS $CFLAGS" CXXFLAGS="$CPPFLAGS $CXXFLAGS"
cmake -S "$top" --preset package -B "$build" >/dev/null
cmake --build "$build"
rm -f "$build"/package/tovik_*.deb
(cd "$build" && cpack >/dev/null)
deb=$(ls "$build"/package/tovik_*.deb)
lintian --fail-on error --tag-display-limit 0 "$deb"
echo "$deb"
