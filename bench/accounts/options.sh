#!/usr/bin/env bash
# The provider options benchmark (bench/accounts/options.mjs), as the end-to-end tests run the
# shell. Not a test; prints figures.
#
#   bench/accounts/options.sh [--preset linux-release] [--scales 240,6000,60000] [--rounds 20]
exec "$(dirname "$0")/../lib/shell-desktop.sh" bench/accounts/options.mjs "$@"
