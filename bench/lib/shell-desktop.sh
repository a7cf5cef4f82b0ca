#!/usr/bin/env bash
# Runs a benchmark that starts the real shell (a node script) in a private network namespace (the
# console talks to 127.0.0.1:10337, where the benchmark starts its own server), under a virtual
# screen, a private session bus and an unlocked keyring, as the end-to-end tests run the shell.
#
#   bench/lib/shell-desktop.sh bench/<area>/<script>.mjs [ARGS...]
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/../.."
if [[ -z ${QUVO_BENCH_IN_NETNS:-} ]]; then
  ns=(unshare --net)
  [[ $(id -u) -eq 0 ]] || ns+=(--map-root-user)
  exec "${ns[@]}" env QUVO_BENCH_IN_NETNS=1 bash "$self" "$@"
fi
ip link set lo up
source scripts/lib/common.sh
with_desktop node "$@"
