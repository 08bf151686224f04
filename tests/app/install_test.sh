#!/usr/bin/env bash
# `cmake --install` into a temporary prefix: the program lands in bin, its
# helper in libexec/norvale, its identity where the desktop looks for it;
# the entry and metainfo validate; the entry's command prints the version,
# starts the window with the installed icon and the entry's window class,
# and a second start hands over to the first.
#
#   install_test.sh BUILD_FOLDER WHERE_PROGRAM VERSION APPLICATION_ID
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

build=$1 where=$2 version=$3 id=$4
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

# The entry's command, as a launcher runs it (it takes no field codes).
command=$(sed -n 's/^Exec=//p' "$entry")
[ "$command" = "$prefix/bin/norvale" ] || fail "the entry runs '$command'"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$command" --version)" = "Norvale $version" ] || fail "--version"

# The helper and resource folders, found by the program's own rules.
cp "$where" "$prefix/bin/"
found=$("$prefix/bin/$(basename "$where")")
rm "$prefix/bin/$(basename "$where")"
[ "$found" = "helpers $prefix/libexec/norvale
resources $prefix/share/norvale" ] || fail "found: $found"

export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" dbus-run-session -- "$0" inside "$command" "$id" "$wm_class"
