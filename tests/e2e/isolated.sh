#!/usr/bin/env bash
# Runs a command in a network namespace of its own (loopback only) when the system allows
# it, so tests that use the development servers' fixed ports never meet another run's.
set -euo pipefail
if command -v ip >/dev/null && unshare -rn ip link set lo up 2>/dev/null; then
  exec unshare -rn bash -c 'ip link set lo up && exec "$@"' isolated "$@"
fi
exec "$@"
