#!/usr/bin/env bash
# Benchmarks the admin API server on loopback: wrk for plain reads at 1 and 64 connections,
# and the bench client for the same read plain and encrypted. Not a test; prints figures.
set -euo pipefail
cd "$(dirname "$0")/../.."
preset=${QUVO_BENCH_PRESET:-linux-release}
seconds=${QUVO_BENCH_SECONDS:-10}
scale=${QUVO_BENCH_SCALE:-100000}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "${QUVO_JOBS:-8}" --target quvo-admin-server quvo-server-bench-client \
  quvo-server-export-bench >/dev/null
bin=build/$preset
data=$(mktemp -d)
port=${QUVO_BENCH_PORT:-18437}
"$bin/server/quvo-admin-server" --listen 127.0.0.1:$port --tls-listen off --data "$data" \
  --seed demo --seed-scale "$scale" --admin-password "Bench-Passw0rd" --access-token-ttl 3600 \
  --threads "${QUVO_BENCH_THREADS:-4}" >/dev/null &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$data"' EXIT
for _ in $(seq 1 600); do
  curl -fsS "http://127.0.0.1:$port/_health" >/dev/null 2>&1 && break
  sleep 0.1
done
client="$bin/bench/server/quvo-server-bench-client"
token=$("$client" --port $port --login admin@quvo.local Bench-Passw0rd)
codes=$(curl -fsS -H "Authorization: Bearer $token" "http://127.0.0.1:$port/admin/business-semantics/v1/dictionaries?codes=ORDER_STATUS" >/dev/null &&
  grep -o '"code": *"[A-Z_]*"' server/seed/dictionaries.json | sed 's/.*"\([A-Z_]*\)"$/\1/' | paste -sd, -)
echo "demo orders: $scale, server threads: ${QUVO_BENCH_THREADS:-4}, ${seconds}s per run"

run_wrk() { # name connections path [auth]
  local threads=$(( $2 < 8 ? $2 : 8 ))
  local args=(-t "$threads" -c "$2" -d "${seconds}s" --latency)
  [[ ${4:-} == auth ]] && args+=(-H "Authorization: Bearer $token")
  local out; out=$(wrk "${args[@]}" "http://127.0.0.1:$port$3")
  printf '%-34s c=%-3s %10s req/s  p99 %s\n' "$1" "$2" \
    "$(awk '/Requests\/sec/ {print $2}' <<<"$out")" "$(awk '$1=="99%" {print $2}' <<<"$out")"
}
for c in 1 64; do
  run_wrk "wrk GET /_health" $c "/_health"
  run_wrk "wrk GET /admin/users/me" $c "/admin/users/me" auth
  run_wrk "wrk GET dictionaries (112 codes)" $c "/admin/business-semantics/v1/dictionaries?codes=$codes" auth
done
for c in 1 64; do
  printf '%-34s c=%-3s %s\n' "client GET /admin/users/me plain" $c \
    "$("$client" --port $port --token "$token" --target /admin/users/me --operation admin_get_admin_users_me --connections $c --seconds "$seconds")"
  printf '%-34s c=%-3s %s\n' "client GET /admin/users/me sealed" $c \
    "$("$client" --port $port --token "$token" --target /admin/users/me --operation admin_get_admin_users_me --connections $c --seconds "$seconds" --encrypt)"
done
echo "xlsx export, streamed (peak memory of the writing process):"
"$bin/bench/server/quvo-server-export-bench" "$data"
