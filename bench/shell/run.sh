#!/usr/bin/env bash
# Runs the shell benchmark (bench/shell/run.mjs) in a private network namespace (the console talks
# to 127.0.0.1:10337, where the benchmark starts its own server), under a virtual screen, a
# private session bus and an unlocked keyring, as the end-to-end tests run the shell.
#
#   bench/shell/run.sh [--preset linux-release] [--pairs 5] [--idle-seconds 10]
exec "$(dirname "$0")/../lib/shell-desktop.sh" bench/shell/run.mjs "$@"
