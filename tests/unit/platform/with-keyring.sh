#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked GNOME keyring and a throw-away HOME.
# The keyring gets its password on standard input before anything touches it: a keyring
# that is still locked would show an unlock prompt and wait forever.
set -eu
[ "$#" -gt 0 ] || { echo "usage: with-keyring.sh COMMAND [ARG...]" >&2; exit 2; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tw-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -p "$scratch/home" "$scratch/runtime"
chmod 700 "$scratch/runtime"
HOME="$scratch/home"
XDG_RUNTIME_DIR="$scratch/runtime"
XDG_CONFIG_HOME="$HOME/.config"
XDG_DATA_HOME="$HOME/.local/share"
TW_KEYRING_SESSION=1
export HOME XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME TW_KEYRING_SESSION
unset GNOME_KEYRING_CONTROL
dbus-run-session -- sh -c '
  printf "%s" "tickwatch-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  "$@"
' with-keyring "$@"
