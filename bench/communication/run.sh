#!/usr/bin/env bash
# The attachment upload benchmark: 100 MiB through the shell's native upload command against a
# plain 100 MiB POST by the shell's own HTTP client, in a private network namespace, under a
# virtual screen and a private session bus as the end-to-end tests run the shell. Not a test;
# prints figures and whether they are inside the targets.
#
#   bench/communication/run.sh [--preset linux-release] [--pairs 3] [--mib 100]
set -euo pipefail
cd "$(dirname "$0")/../.."
if [[ -z ${QUVO_BENCH_IN_NETNS:-} ]]; then
  ns=(unshare --net)
  [[ $(id -u) -eq 0 ]] || ns+=(--map-root-user)
  exec "${ns[@]}" env QUVO_BENCH_IN_NETNS=1 bash "$0" "$@"
fi
ip link set lo up
source scripts/lib/common.sh
with_desktop node bench/communication/upload.mjs "$@"
