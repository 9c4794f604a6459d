#!/usr/bin/env bash
# Installs the Debian packages Tovik needs, when missing: those to build it,
# and those of the groups named.
# Usage: scripts/install-deps.sh [GROUP ...]   (no group, or all: every group)
#   run    running the program without a display (scripts/run-demo.sh)
#   test   the test suite (scripts/test.sh)
#   fuzz   the fuzz targets (fuzz/run.sh)
#   bench  the benchmark and its reference programs (bench/run.sh)
#   package  the Debian package and its checks (scripts/package.sh)
set -euo pipefail

groups=()
for group in "${@:-all}"; do
  if [ "$group" = all ]; then
    groups+=(run test fuzz bench package)
  else
    groups+=("$group")
  fi
done
packages=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libcups2-dev libgmime-3.0-dev libfontconfig-dev fonts-dejavu-core)
# CPack's DEB generator needs file and dpkg-dev's dpkg-shlibdeps; the rest
# check what it made.
package_tools=(dpkg-dev file lintian appstream desktop-file-utils)
for group in "${groups[@]}"; do
  case "$group" in
    # A CJK font so that the demo shows mail in those scripts, not boxes.
    run) packages+=(xvfb xauth dbus fonts-wqy-microhei) ;;
    # The print tests run a private CUPS scheduler with cups-filters' PDF
    # printer (brought by cups-pdf) and read the pages back with poppler; the
    # link tests run private session buses. Noto Mono and URW's fonts are
    # those of a desktop with many fonts, where the system's fixed font is
    # not always fixed-pitch.
    # One test makes the Debian package and checks it as package.sh does.
    test) packages+=(libgtest-dev libgmock-dev cups-daemon cups-client printer-driver-cups-pdf poppler-utils dbus
                     fonts-noto-mono fonts-urw-base35 "${package_tools[@]}") ;;
    fuzz) packages+=(clang libclang-rt-dev) ;;
    bench) packages+=(libbenchmark-dev s-nail mutt valgrind) ;;
    package) packages+=("${package_tools[@]}") ;;
    *) echo "install-deps.sh: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
