#!/usr/bin/env bash
# The attachment upload benchmark: 100 MiB through the shell's native upload command against a
# plain 100 MiB POST by the shell's own HTTP client, in a private network namespace, under a
# virtual screen and a private session bus as the end-to-end tests run the shell. Not a test;
# prints figures and whether they are inside the targets.
#
#   bench/communication/run.sh [--preset linux-release] [--pairs 3] [--mib 100]
exec "$(dirname "$0")/../lib/shell-desktop.sh" bench/communication/upload.mjs "$@"
