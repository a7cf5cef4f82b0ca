#!/usr/bin/env bash
# The realtime benchmarks: the server's publish-to-arrival times at 1 and 500 sockets with its
# memory per idle socket (release build), then the console's frame check and event burst.
# Not a test; prints figures.
set -euo pipefail
cd "$(dirname "$0")/../.."
preset=${QUVO_BENCH_PRESET:-linux-release}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "${QUVO_JOBS:-3}" --target quvo-admin-server quvo-bench-setting >/dev/null
uptime
node bench/realtime/server.mjs "build/$preset/server/quvo-admin-server" \
  "build/$preset/bench/server/quvo-bench-setting" "${QUVO_BENCH_SOCKETS:-500}"
node bench/realtime/console.mjs
