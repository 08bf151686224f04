#!/usr/bin/env bash
# `cmake --install` into a temporary prefix: the program lands in bin, its
# helper in libexec/norvale, its identity where the desktop looks for it,
# its manual page in share/man/man1 and the notices beside the places'
# credits; the entry, metainfo and manual page check out; the entry's
# command prints the version, starts the window with the installed icon and
# the entry's window class, and a second start hands over to the first.
#
# Then the build a distribution makes: a plain configure builds the product
# and no test target, and a build with other install folders (helpers in
# lib/<triplet>/norvale), installed stripped, starts, finds its helpers there
# and holds no path of the folders it was built in.
#
#   install_test.sh BUILD_FOLDER WHERE_PROGRAM VERSION APPLICATION_ID SOURCE_FOLDER
set -euo pipefail

if [ "${1:-}" = inside ]; then
  # Under Xvfb and a session bus of our own.
  program=$2 id=$3 wm_class=$4
  "$program" 2>"$work/first.log" &
  first=$!
  has_owner() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner "$id" | grep -q true
  }
  until has_owner; do
    if ! kill -0 "$first" 2>/dev/null; then
      echo "the program ended before it owned its name:" >&2
      cat "$work/first.log" >&2
      exit 1
    fi
    sleep 0.2
  done
  # The properties of the program's normal window (GTK keeps a hidden
  # leader window of the same name), once it is mapped: GTK sets the icon
  # while it realizes the window, after its class and type, and maps it
  # only then, so a window that is not yet viewable may lack its icon.
  window_props() {
    xwininfo -root -tree | sed -n 's/^ *\(0x[0-9a-f]*\) "Norvale".*/\1/p' | while read -r window; do
      xwininfo -id "$window" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
      p=$(xprop -id "$window" WM_CLASS _NET_WM_WINDOW_TYPE _NET_WM_ICON 2>/dev/null | grep -v '^[[:space:]]')
      if [[ $p == *_NET_WM_WINDOW_TYPE_NORMAL* ]]; then echo "$p"; fi
    done
  }
  until props=$(window_props) && [ -n "$props" ]; do
    kill -0 "$first" 2>/dev/null || { echo "the program ended before its window showed" >&2; exit 1; }
    sleep 0.2
  done
  # The window shows the installed icon (the theme's, drawn from the SVG)
  # and the class the entry's StartupWMClass names, so a desktop ties the
  # window to its entry.
  grep -q '^_NET_WM_ICON(CARDINAL) = .*Icon (' <<<"$props" || { echo "the window has no icon: $props" >&2; exit 1; }
  grep -q "^WM_CLASS(STRING) = \"$wm_class\"," <<<"$props" || { echo "the window's class: $props" >&2; exit 1; }
  # The second start hands its activation to the first and ends.
  "$program" 2>"$work/second.log" || { echo "the second start failed" >&2; cat "$work/second.log" >&2; exit 1; }
  kill -0 "$first" || { echo "the first start ended with the second" >&2; exit 1; }
  kill -TERM "$first"
  wait "$first" || { echo "the program did not end cleanly on SIGTERM" >&2; cat "$work/first.log" >&2; exit 1; }
  exit 0
fi

build=$1 where=$2 version=$3 id=$4 source=$5
work=$(mktemp -d)
# The web view's own processes may still be ending when the window has.
cleanup() { for _ in 1 2 3 4 5; do rm -rf "$work" 2>/dev/null && return; sleep 1; done; }
trap cleanup EXIT
export work
prefix=$work/norvale
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install test: $*" >&2; exit 1; }
[ -x "$prefix/bin/norvale" ] || fail "no bin/norvale"
[ -x "$prefix/libexec/norvale/norvale-sidecar" ] || fail "no libexec/norvale/norvale-sidecar"
if [ -n "$(find "$prefix/share" -type f -perm /111)" ]; then fail "a program under share/"; fi
entry=$prefix/share/applications/$id.desktop
metainfo=$prefix/share/metainfo/$id.metainfo.xml
[ -f "$prefix/share/icons/hicolor/scalable/apps/$id.svg" ] || fail "no icon"
desktop-file-validate "$entry"
appstreamcli validate --no-net "$metainfo" >/dev/null || appstreamcli validate --no-net "$metainfo"
grep -qx "Icon=$id" "$entry" || fail "the entry names another icon"

# The manual page renders without a complaint from man or groff, and says
# which version it describes.
manual=$prefix/share/man/man1/norvale.1
[ -f "$manual" ] || fail "no share/man/man1/norvale.1"
rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$manual" 2>"$work/man.log") || fail "man -l failed: $(cat "$work/man.log")"
[ ! -s "$work/man.log" ] || fail "man -l warns: $(cat "$work/man.log")"
grep -q "^NORVALE(1)" <<<"$rendered" || fail "the manual page has no title: $rendered"
grep -q "Norvale $version" <<<"$rendered" || fail "the manual page names another version"
grep -q -- "--version" <<<"$rendered" || fail "the manual page lacks --version"

# The notices of the page's npm packages lie beside the places' credits,
# one section each, React's among them with its MIT notice.
notices=$prefix/share/norvale/PAGE-NOTICES
[ -f "$prefix/share/norvale/PLACES-CREDITS" ] || fail "no share/norvale/PLACES-CREDITS"
[ -f "$notices" ] || fail "no share/norvale/PAGE-NOTICES"
react=$(sed -n '/"node_modules\/react": {/,/}/s/.*"version": "\(.*\)".*/\1/p' "$source/ui/package-lock.json")
grep -qx "react $react (MIT)" "$notices" || fail "the notices lack react $react"
grep -q "Permission is hereby granted, free of charge" "$notices" || fail "the notices hold no licence text"

# The entry's command, as a launcher runs it (it takes no field codes).
command=$(sed -n 's/^Exec=//p' "$entry")
[ "$command" = "$prefix/bin/norvale" ] || fail "the entry runs '$command'"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$command" --version)" = "Norvale $version" ] || fail "--version"

# The helper and resource folders, found by the program's own rules: the
# `where` program, copied beside the installed one, prints them.
check_found() {
  local where=$1 bin=$2 helpers=$3 resources=$4
  cp "$where" "$bin/"
  local found
  found=$("$bin/$(basename "$where")")
  rm "$bin/$(basename "$where")"
  [ "$found" = "helpers $helpers
resources $resources" ] || fail "found: $found"
  [ -x "$helpers/norvale-sidecar" ] || fail "no sidecar in $helpers"
}
check_found "$where" "$prefix/bin" "$prefix/libexec/norvale" "$prefix/share/norvale"

export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" dbus-run-session -- "$0" inside "$command" "$id" "$wm_class"

# A plain configure, as a distribution's tools run it, is the product: no
# tests, benchmarks or fault points, and warnings stay warnings.
plain=$work/plain
cmake -S "$source" -B "$plain" -G Ninja -DCMAKE_BUILD_TYPE=None >"$work/plain.log" 2>&1 ||
  fail "a plain configure failed: $(cat "$work/plain.log")"
for option in NORVALE_BUILD_TESTS NORVALE_BUILD_BENCH NORVALE_FAULT_POINTS NORVALE_WERROR; do
  grep -qx "$option:BOOL=OFF" "$plain/CMakeCache.txt" || fail "a plain configure sets $(grep "^$option:" "$plain/CMakeCache.txt")"
done
targets=$(ninja -C "$plain" -t targets all)
if grep -E '^(tests|bench)/|sanitized' <<<"$targets"; then fail "a plain configure builds the targets above"; fi
[ "$(ctest --test-dir "$plain" -N | sed -n 's/^Total Tests: //p')" = 0 ] || fail "a plain configure has tests"

# A distribution's build with its own helper folder (Debian's multiarch
# one), built as the test's own project around the source so that it can
# carry the `where` program. Its folder stays in the build folder, so that
# a second run builds only what changed; its settings are made afresh.
packaged=$build/install-test-packaged
libexec=lib/x86_64-linux-gnu
rm -f "$packaged/CMakeCache.txt"
cmake -S "$source/tests/app/packaged" -B "$packaged" -G Ninja -DCMAKE_BUILD_TYPE=None -DNORVALE_SOURCE="$source" \
  -DCMAKE_INSTALL_LIBEXECDIR=$libexec >"$work/packaged.log" 2>&1 ||
  fail "the packaged configure failed: $(cat "$work/packaged.log")"
cmake --build "$packaged" -j 2 >>"$work/packaged.log" 2>&1 || fail "the packaged build failed: $(tail -50 "$work/packaged.log")"
other=$work/other
cmake --install "$packaged" --prefix "$other" --strip >/dev/null
[ ! -e "$other/libexec" ] || fail "the packaged install has a libexec folder"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$other/bin/norvale" --version)" = "Norvale $version" ] || fail "the packaged --version"
check_found "$packaged/where" "$other/bin" "$other/$libexec/norvale" "$other/share/norvale"

# A release binary holds no path of the machine that built it: neither
# build folder is named in the installed programs.
for program in "$other/bin/norvale" "$other/$libexec/norvale/norvale-sidecar"; do
  if strings -a "$program" | grep -F -e "$build" -e "$packaged"; then fail "$program names its build folder (above)"; fi
done
