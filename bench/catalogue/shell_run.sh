#!/usr/bin/env bash
# Runs the catalogue's real-shell benchmark (bench/catalogue/shell.mjs) in a private network
# namespace (the console talks to 127.0.0.1:10337, where the benchmark starts its own server),
# under a virtual screen, a private session bus and an unlocked keyring. Not a test.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [[ -z ${QUVO_BENCH_IN_NETNS:-} ]]; then
  preset=linux-release
  for ((i = 1; i <= $#; i++)); do
    [[ ${!i} == --preset ]] && { j=$((i + 1)); preset=${!j}; }
  done
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "${QUVO_JOBS:-3}" --target quvo-admin quvo-admin-server \
    quvo-server-bench-client >/dev/null
  ns=(unshare --net)
  [[ $(id -u) -eq 0 ]] || ns+=(--map-root-user)
  exec "${ns[@]}" env QUVO_BENCH_IN_NETNS=1 bash "$0" "$@"
fi
ip link set lo up
source scripts/lib/common.sh
with_desktop node bench/catalogue/shell.mjs "$@"
