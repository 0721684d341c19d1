#!/usr/bin/env bash
# `cmake --install` into a scratch prefix (a blank and characters the entry's Exec must escape in
# its name; not %, which GLib's launcher refuses in a program path even when escaped), used the way a desktop uses it: the entry passes desktop-file-validate; its Icon
# names images of 32, 128 and 256 px in the hicolor theme; launching the entry (GLib's launcher,
# as docks and menus do) starts the installed program, which runs with the source and build trees
# hidden, draws its page and shows a window whose class is the entry's name (so a dock matches
# window and entry and shows the icon). The program holds no path into those trees.
#   app_install_test.sh CMAKE BUILD_DIR SOURCE_DIR X11_TOOL
set -uo pipefail
cmake=$1
build_dir=$(realpath "$2")
source_dir=$(realpath "$3")
source "$(dirname "$0")/window_checks.sh"
begin_test "" "$4" ""

prefix="$work/prefix a\"\$\`"
"$cmake" --install "$build_dir" --prefix "$prefix" > "$work/install.out" 2>&1 \
  || { cat "$work/install.out"; fail "cmake --install failed"; }
program="$prefix/bin/tickwatch-gui"
[ -x "$program" ] || fail "no program under bin/"

# --- the entry and its icon
entries=("$prefix"/share/applications/*.desktop)
[ "${#entries[@]}" = 1 ] && [ -f "${entries[0]}" ] || fail "not one desktop entry under share/applications: ${entries[*]}"
entry=${entries[0]}
entry_id=$(basename "$entry" .desktop)
verdict=$(desktop-file-validate "$entry" 2>&1)
[ $? = 0 ] && [ -z "$verdict" ] || fail "desktop-file-validate: $verdict"
key() { sed -n "s/^$1=//p" "$entry" | head -1; }
icon=$(key Icon)
[ -n "$icon" ] || fail "the entry names no icon"
for size in 32 128 256; do
  image="$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png"
  [ -f "$image" ] || fail "no icon $image"
  # A PNG: the signature, then the header chunk with width and height (big-endian).
  read -r -a header <<< "$(od -An -tu1 -w24 -N24 "$image")"
  [ "${header[*]:0:8}" = "137 80 78 71 13 10 26 10" ] || fail "$image is not a PNG"
  width=$(( (header[16] << 24) | (header[17] << 16) | (header[18] << 8) | header[19] ))
  height=$(( (header[20] << 24) | (header[21] << 16) | (header[22] << 8) | header[23] ))
  [ "$width x $height" = "$size x $size" ] || fail "$image is $width x $height, not $size x $size"
done
wm_class=$(key StartupWMClass)
[ -n "$wm_class" ] || wm_class=$entry_id
[ "$wm_class" = "$entry_id" ] || fail "StartupWMClass '$wm_class' is not the entry's name '$entry_id' (Wayland matches by name)"

# --- no path into the source or build tree (debug information aside: it only names sources)
objcopy --strip-debug "$program" "$work/stripped" || fail "objcopy failed"
for tree in "$source_dir" "$build_dir"; do
  found=$(grep -aoF "$tree" "$work/stripped" | head -3)
  [ -z "$found" ] || fail "the installed program holds the path $tree"
done

# --- launched from the entry, with both trees hidden behind empty folders
namespace=""
for flags in "-m" "-r -m"; do
  # shellcheck disable=SC2086
  if unshare $flags true 2>/dev/null; then namespace=$flags; break; fi
done
[ -n "$namespace" ] || cannot_run "mount namespaces are not available here, so the source and build trees cannot be hidden: run as root with CAP_SYS_ADMIN (in a container: --privileged) or allow unprivileged user namespaces (sysctl kernel.unprivileged_userns_clone=1)"
cd /
# shellcheck disable=SC2086
XDG_CONFIG_HOME="$work/config" NO_COLOR=1 unshare $namespace sh -c '
  mount -t tmpfs hidden "$1" && mount -t tmpfs hidden "$2" || exit 1
  [ ! -e "$2/CMakeLists.txt" ] || { echo "the source tree is still visible" >&2; exit 1; }
  exec gio launch "$3"' hide "$build_dir" "$source_dir" "$entry" > "$work/out" 2>&1 \
  || fail "launching the entry failed: $(cat "$work/out")"
window=$(monitor_window) || fail "no window titled 'corvane Monitor v...'"
app_pid=$(xdotool getwindowpid "$window") || fail "the window names no process"
[ "$(readlink "/proc/$app_pid/exe")" = "$program" ] \
  || fail "the entry started $(readlink "/proc/$app_pid/exe"), not $program"
class=$(xprop -id "$window" WM_CLASS)
[ "$class" = "WM_CLASS(STRING) = \"$entry_id\", \"$wm_class\"" ] \
  || fail "window class is '$class'; the entry is '$entry_id' with StartupWMClass '$wm_class'"
# The version badge is drawn by the page's script after a call through the bridge: page files
# and bridge come from the program itself.
wait_for_drawing "$window" -160 -16 150 14 1 60 || fail "the version badge was never drawn"

# Not a child of this shell: its exit code is the smoke test's; here it must end cleanly.
"$x11_tool" close "$window" || fail "could not close the window"
for _ in $(seq 1 200); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "still running 20 s after the window was closed"
app_pid=""
grep -q 'Alert cache writer: final flush on shutdown' "$work/out" || fail "no clean shutdown"
echo "ok"
