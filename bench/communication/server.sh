#!/usr/bin/env bash
# Benchmarks the communication server beside /_health: a message send with 16 concurrent senders
# into one conversation, and a history page of 100 (the newest, and one from the middle) of a
# conversation of 100,000 messages, with ratios to /_health. Targets: p99 of a send under 50 ms,
# of a history page under 20 ms. Not a test; prints figures.
#
#   bench/communication/server.sh   (QUVO_BENCH_MESSAGES, QUVO_BENCH_SECONDS to change the run)
set -euo pipefail
cd "$(dirname "$0")/../.."
preset=${QUVO_BENCH_PRESET:-linux-release}
seconds=${QUVO_BENCH_SECONDS:-10}
messages=${QUVO_BENCH_MESSAGES:-100000}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "${QUVO_JOBS:-3}" --target quvo-admin-server \
  quvo-server-bench-client quvo-communication-bench-fill >/dev/null
bin=build/$preset
port=${QUVO_BENCH_PORT:-18443}
source bench/lib/bench_server.sh
bench_server_start
bench_server_stop
conversation=$("$bin/bench/communication/quvo-communication-bench-fill" \
  "$bench_data/quvo-admin.sqlite3" "$messages" | tail -1)
bench_server_start
base=/admin/communication-center/v1/conversations/$conversation/messages
echo "conversation of $messages messages, ${seconds}s per run; load: $(cut -d' ' -f1-3 /proc/loadavg)"
bench_measure health /_health strapi_get_health
bench_measure newest-page "$base?limit=100" communication_admin_get_messages
bench_measure middle-page "$base?limit=100&cursor=m$((messages / 2))" communication_admin_get_messages
bench_measure send "$base" communication_admin_post_message \
  --post '{"clientMessageId":"bench:{n}","text":"压测发送 {n}"}'
for name in newest-page middle-page send; do
  target=20
  [[ $name == send ]] && target=50
  awk -v n="$name" -v b="${p99[$name]}" -v h="${p99[health]}" -v t="$target" \
    'BEGIN { printf "  %-16s p99 %.2f ms (%.2fx of /_health), target under %d ms: %s\n", n, b, b / h, t, (b < t ? "met" : "MISSED") }'
done
