#!/usr/bin/env bash
# Builds and runs the runtime manager benchmark (release build). Not a test; prints figures.
# Needs about 700 MB of free space in the folder given (default: a fresh one under /tmp).
set -euo pipefail
cd "$(dirname "$0")/../.."
preset=${QUVO_BENCH_PRESET:-linux-release}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "${QUVO_JOBS:-4}" --target quvo-runtime-bench >/dev/null
dir=${1:-$(mktemp -d)}
trap 'rm -rf "$dir/bench-runtime"' EXIT
"build/$preset/bench/runtime/quvo-runtime-bench" "$dir/bench-runtime"
