#!/usr/bin/env bash
# Benchmarks the after-sales list at 100,000 cases: filtered pages (a status, an issue type, a
# case-number keyword) at 16 connections beside /_health, with ratios to /_health. Not a test;
# prints figures.
set -euo pipefail
cd "$(dirname "$0")/../.."
preset=${QUVO_BENCH_PRESET:-linux-release}
seconds=${QUVO_BENCH_SECONDS:-10}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "${QUVO_JOBS:-8}" --target quvo-admin-server quvo-server-bench-client \
  quvo-after-sales-bench-fill >/dev/null
bin=build/$preset
data=$(mktemp -d)
port=${QUVO_BENCH_PORT:-18441}
start() {
  "$bin/server/quvo-admin-server" --listen 127.0.0.1:$port --tls-listen off --object-store-listen off \
    --data "$data" --seed demo --admin-password "Bench-Passw0rd" --access-token-ttl 3600 \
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
case_no=$("$bin/bench/after_sales/quvo-after-sales-bench-fill" "$data/quvo-admin.sqlite3" \
  "${QUVO_BENCH_CASES:-100000}" | tail -1)
start
client="$bin/bench/server/quvo-server-bench-client"
token=$("$client" --port $port --login admin@quvo.local Bench-Passw0rd)
declare -A rps p99
measure() { # NAME TARGET OPERATION
  local out
  out=$("$client" --port $port --token "$token" --target "$2" --operation "$3" --connections 16 --seconds "$seconds")
  rps[$1]=$(sed -E 's/.*rps=([0-9.]+).*/\1/' <<<"$out")
  p99[$1]=$(sed -E 's/.*p99=([0-9.]+)ms.*/\1/' <<<"$out")
  printf '  %-16s c=16 %s\n' "$1" "$out"
}
echo "after-sale cases: ${QUVO_BENCH_CASES:-100000}, ${seconds}s per run"
measure health /_health strapi_get_health
list=admin_get_admin_esports_v1_after_sales
measure by-status "/esports/v1/after-sales?status=INVESTIGATING&pageSize=20" $list
measure by-issue "/esports/v1/after-sales?issueType=OVERDUE&pageSize=20" $list
measure by-keyword "/esports/v1/after-sales?keyword=$case_no&pageSize=20" $list
for name in by-status by-issue by-keyword; do
  awk -v n="$name" -v r="${rps[$name]}" -v hr="${rps[health]}" -v b="${p99[$name]}" -v hb="${p99[health]}" \
    'BEGIN { printf "  %-16s rps %.2fx, p99 %.2fx of /_health\n", n, r / hr, b / hb }'
done
