#!/usr/bin/env bash
# Runs the shell benchmarks under a virtual screen and a private session bus.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/common.sh
xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node bench/shell/run.mjs "$@"
