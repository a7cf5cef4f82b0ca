#!/usr/bin/env bash
# Runs the shell benchmark in a private network namespace (the console talks to 127.0.0.1:10337,
# where the benchmark starts its own server), under a virtual screen, a private session bus and
# an unlocked keyring, as the end-to-end tests run the shell.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [[ -z ${QUVO_BENCH_IN_NETNS:-} ]]; then
  ns=(unshare --net)
  [[ $(id -u) -eq 0 ]] || ns+=(--map-root-user)
  exec "${ns[@]}" env QUVO_BENCH_IN_NETNS=1 bash "$0" "$@"
fi
ip link set lo up
source scripts/lib/common.sh
with_desktop node bench/shell/run.mjs "$@"
