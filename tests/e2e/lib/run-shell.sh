#!/bin/sh
# Started by WebKitWebDriver in place of the shell: runs it, tells the harness its pid, and
# records how it ended, which the driver itself never reports.
[ -n "$QUVO_E2E_VERBOSE" ] && echo "run-shell: $* inspector=$WEBKIT_INSPECTOR_SERVER" >&2
"$QUVO_E2E_SHELL_BINARY" "$@" &
child=$!
echo "$child" > "$QUVO_E2E_EXIT_FILE.pid"
trap 'kill "$child" 2>/dev/null' TERM INT
wait "$child"
status=$?
echo "$status" > "$QUVO_E2E_EXIT_FILE.tmp" && mv "$QUVO_E2E_EXIT_FILE.tmp" "$QUVO_E2E_EXIT_FILE"
exit "$status"
