#!/usr/bin/env bash
# The Debian package of a build tree, made and installed into a scratch
# root as a user would get it: the installed programs run from their
# installed paths, and the desktop files pass their validators and lintian.
# Usage: package_test.sh BUILD_TREE
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "package test: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/out/tovik_*.deb)
dpkg-deb -x "$deb" "$work/root"
root=$work/root

version=$("$root/usr/bin/tovik" --version)
[ "$version" = "Tovik 1.1a" ] || fail "installed tovik --version said '$version'"
"$root/usr/bin/tovik" --help | grep -q '^usage: tovik ' || fail "installed tovik --help"
"$root/usr/bin/kesh" --help | grep -q '^usage: kesh ' || fail "installed kesh --help"

# Mail outside ASCII goes through the MIME module the installed program
# opens beside it: a subject of umlauts is sent as an encoded word.
mkdir -p "$work/spool" "$work/mqueue"
printf 'smtp %s\r\nmqueue %s\r\nhost here\r\nuser fred\r\n' "$work/spool" "$work/mqueue" >"$work/tw.rc"
subject=$(printf 'Gr\303\274\303\237e')
TWRC=$work/tw.rc "$root/usr/bin/tovik" -s "$subject" bob@far 2>"$work/send.log" || { cat "$work/send.log"; fail "installed tovik -s"; }
grep -qx 'Subject: =?UTF-8?B?R3LDvMOfZQ==?='$'\r' "$work"/mqueue/*.txt ||
  { cat "$work/send.log" "$work"/mqueue/*.txt; fail "the installed program sent a subject outside ASCII unencoded"; }

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6dbus6 libgmime-3.0-0 libc6; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

for f in usr/share/tovik/manual.html \
         usr/share/man/man1/tovik.1.gz usr/share/man/man1/kesh.1.gz \
         usr/share/doc/tovik/copyright usr/share/doc/tovik/changelog.gz \
         usr/share/icons/hicolor/scalable/apps/org.tovik.Tovik.svg \
         usr/share/icons/hicolor/scalable/apps/org.tovik.Tovik-new-mail.svg \
         usr/share/icons/hicolor/48x48/apps/org.tovik.Tovik.png \
         usr/share/icons/hicolor/48x48/apps/org.tovik.Tovik-new-mail.png; do
  [ -f "$root/$f" ] || fail "$f is not installed"
done
zcat "$root/usr/share/man/man1/tovik.1.gz" | grep -q 'TWRC' || fail "tovik.1 does not name TWRC"

desktop-file-validate "$root/usr/share/applications/org.tovik.Tovik.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.tovik.Tovik.metainfo.xml" >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log"; fail "appstreamcli validate"; }

# Errors fail; warnings and notes are shown.
lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1 | grep -v 'root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"
echo "package test: ok ($(basename "$deb"))"
