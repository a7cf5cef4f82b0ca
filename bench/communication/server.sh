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
data=$(mktemp -d)
port=${QUVO_BENCH_PORT:-18441}
start() {
  "$bin/server/quvo-admin-server" --listen 127.0.0.1:$port --tls-listen off --data "$data" \
    --seed demo --admin-password "Bench-Passw0rd" --access-token-ttl 3600 \
    --threads "${QUVO_BENCH_THREADS:-4}" >/dev/null &
  server=$!
  for _ in $(seq 1 600); do
    curl -fsS "http://127.0.0.1:$port/_health" >/dev/null 2>&1 && return
    sleep 0.1
  done
}
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$data"' EXIT
start
kill $server; wait $server 2>/dev/null || true
conversation=$("$bin/bench/communication/quvo-communication-bench-fill" \
  "$data/quvo-admin.sqlite3" "$messages" | tail -1)
start
client="$bin/bench/server/quvo-server-bench-client"
token=$("$client" --port $port --login admin@quvo.local Bench-Passw0rd)
base=/admin/communication-center/v1/conversations/$conversation/messages
declare -A p99
measure() { # NAME TARGET OPERATION [CLIENT ARGS...]
  local name=$1 target=$2 operation=$3 out
  shift 3
  out=$("$client" --port $port --token "$token" --target "$target" --operation "$operation" \
    --connections 16 --seconds "$seconds" "$@")
  p99[$name]=$(sed -E 's/.*p99=([0-9.]+)ms.*/\1/' <<<"$out")
  printf '  %-14s c=16 %s\n' "$name" "$out"
}
echo "conversation of $messages messages, ${seconds}s per run; load: $(cut -d' ' -f1-3 /proc/loadavg)"
measure health /_health strapi_get_health
measure newest-page "$base?limit=100" communication_admin_get_messages
measure middle-page "$base?limit=100&cursor=m$((messages / 2))" communication_admin_get_messages
measure send "$base" communication_admin_post_message \
  --post '{"clientMessageId":"bench:{n}","text":"压测发送 {n}"}'
for name in newest-page middle-page send; do
  target=20
  [[ $name == send ]] && target=50
  awk -v n="$name" -v b="${p99[$name]}" -v h="${p99[health]}" -v t="$target" \
    'BEGIN { printf "  %-14s p99 %.2f ms (%.2fx of /_health), target under %d ms: %s\n", n, b, b / h, t, (b < t ? "met" : "MISSED") }'
done
