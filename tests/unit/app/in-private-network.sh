#!/bin/sh
# Runs a command as root of a private user and network namespace: it gets a loopback of its own,
# which it may take down and up again to cut every connection's path without a sound.
# Exits 77 (skipped) where unprivileged user namespaces are not allowed, or 1 under the test
# command (TICKWATCH_NO_SKIP=1): this run is the only guard of the streams' keep-alive.
set -eu
[ "$#" -gt 0 ] || { echo "usage: in-private-network.sh COMMAND [ARG...]" >&2; exit 2; }
if ! unshare --user --map-root-user --net true 2>/dev/null; then
  echo "private network namespaces are not available here (unprivileged user namespaces are off)" >&2
  if [ "${TICKWATCH_NO_SKIP:-}" = 1 ]; then
    echo "FAIL: the keep-alive test cannot run (TICKWATCH_NO_SKIP=1: every test must run); run as root with CAP_SYS_ADMIN (in a container: --privileged) or allow unprivileged user namespaces (sysctl kernel.unprivileged_userns_clone=1)" >&2
    exit 1
  fi
  exit 77
fi
TW_PRIVATE_NETWORK=1
export TW_PRIVATE_NETWORK
exec unshare --user --map-root-user --net -- "$@"
