#!/bin/sh
# Runs a command in private mount and network namespaces whose host name resolver asks a DNS
# server on 127.0.0.1 port 53 first (the command runs that server itself) and the hosts file
# only after it. Exits 77 (skipped) where namespaces cannot be made, or 1 under the test command
# (TICKWATCH_NO_SKIP=1): this run is the only guard of the bounded name lookups.
#   private_resolver.sh COMMAND [ARGS...]
set -eu
if [ "${TW_PRIVATE_RESOLVER:-}" != 1 ]; then
  # As root, or else as root of a new user namespace.
  for flags in "-m -n" "-r -m -n"; do
    # shellcheck disable=SC2086
    if unshare $flags true 2>/dev/null; then
      TW_PRIVATE_RESOLVER=1 exec unshare $flags "$0" "$@"
    fi
  done
  echo "private_resolver: mount and network namespaces are not available here (not root, and unprivileged user namespaces are off)" >&2
  if [ "${TICKWATCH_NO_SKIP:-}" = 1 ]; then
    echo "FAIL: the silent DNS test cannot run (TICKWATCH_NO_SKIP=1: every test must run); run as root with CAP_SYS_ADMIN (in a container: --privileged) or allow unprivileged user namespaces (sysctl kernel.unprivileged_userns_clone=1)" >&2
    exit 1
  fi
  exit 77
fi
dir=$(mktemp -d)
# A query the server leaves unanswered is given up only after 30 s, far beyond any client limit.
printf 'nameserver 127.0.0.1\noptions timeout:30 attempts:1\n' > "$dir/resolv.conf"
printf 'hosts: dns files\n' > "$dir/nsswitch.conf"
mount --bind "$dir/resolv.conf" /etc/resolv.conf
mount --bind "$dir/nsswitch.conf" /etc/nsswitch.conf
ip link set lo up
exec "$@"
