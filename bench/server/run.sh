#!/usr/bin/env bash
# Benchmarks the admin API server on loopback: /_health, an authenticated GET /admin/users/me,
# the 112-code dictionary batch (from its reply cache, and as it was before the cache, each
# request building its reply), and filtered 20-row order list pages, each read afresh, at 1 and
# 64 connections, first on a quiet server and then during a sign-in flood. Figures are also given
# as ratios to /_health in the same phase, and the cached batch as a ratio to the built one.
# Not a test; prints figures.
set -euo pipefail
cd "$(dirname "$0")/../.."
preset=${QUVO_BENCH_PRESET:-linux-release}
seconds=${QUVO_BENCH_SECONDS:-10}
scale=${QUVO_BENCH_SCALE:-100000}
flood=${QUVO_BENCH_FLOOD:-8}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "${QUVO_JOBS:-8}" --target quvo-admin-server quvo-server-bench-client \
  quvo-server-export-bench >/dev/null
bin=build/$preset
data=$(mktemp -d)
port=${QUVO_BENCH_PORT:-18437}
"$bin/server/quvo-admin-server" --listen 127.0.0.1:$port --tls-listen off --object-store-listen off \
  --data "$data" --seed demo --seed-scale "$scale" --admin-password "Bench-Passw0rd" --access-token-ttl 3600 \
  --threads "${QUVO_BENCH_THREADS:-4}" >/dev/null &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null || true; rm -rf "$data"' EXIT
for _ in $(seq 1 3000); do
  curl -fsS "http://127.0.0.1:$port/_health" >/dev/null 2>&1 && break
  sleep 0.1
done
client="$bin/bench/server/quvo-server-bench-client"
token=$("$client" --port $port --login admin@quvo.local Bench-Passw0rd)
codes=$(grep -o '"code": *"[A-Z_]*"' server/seed/dictionaries.json | sed 's/.*"\([A-Z_]*\)"$/\1/' | paste -sd, -)
dictionaries=/admin/business-semantics/v1/dictionaries
# The same 112 codes in 224 orders (each rotation, forwards and backwards). The reply cache
# keeps one reply per order of codes and at most 64 of them, and the client gives each
# connection its own share of the orders, so every request of this set builds its reply.
IFS=, read -ra code_list <<<"$codes"
built_targets=()
for ((i = 0; i < ${#code_list[@]}; i++)); do
  rotated=("${code_list[@]:i}" "${code_list[@]:0:i}")
  reversed=()
  for ((j = ${#rotated[@]} - 1; j >= 0; j--)); do reversed+=("${rotated[j]}"); done
  built_targets+=(--target "$dictionaries?codes=$(IFS=,; echo "${rotated[*]}")")
  built_targets+=(--target "$dictionaries?codes=$(IFS=,; echo "${reversed[*]}")")
done
# Filtered 20-row order pages: the 16 statuses, with and without the order type, 4 sorts and
# pages 1 to 32, 4,096 pages in all. Each client connection sends its own share in turn, so a
# server connection (one for each worker thread) meets about a thousand other pages before one
# comes back, while it keeps at most 256: every request reads the database.
order_targets=()
for status in PENDING_QUOTE PENDING_OWNER_CONFIRMATION PENDING_PAYMENT PENDING_ASSIGNMENT \
  PENDING_SERVICE_PROVIDER_ACCEPTANCE WAITING_START IN_PROGRESS PLATFORM_REVIEW \
  PENDING_OWNER_ACCEPTANCE ACCEPTANCE_ARBITRATION COMPLETED AFTER_SALE_PROCESSING REFUND_PENDING \
  PARTIALLY_REFUNDED REFUNDED CLOSED; do
  for type in "&orderType=STANDARD" ""; do
    for sort in updatedAt:desc updatedAt:asc createdAt:desc createdAt:asc; do
      for page in $(seq 1 32); do
        order_targets+=(--target "/esports/v1/orders?status=$status$type&sort=$sort&page=$page&pageSize=20")
      done
    done
  done
done
echo "demo orders: $scale, server I/O threads: ${QUVO_BENCH_THREADS:-4}, ${seconds}s per run"

# measure NAME CONNECTIONS TARGET OPERATION [CLIENT ARGS]: prints the client's line, keeps
# rps/p50/p99.
declare -A rps p50 p99
measure() {
  local out
  out=$("$client" --port $port --token "$token" --target "$3" --operation "$4" --connections "$2" \
    --seconds "$seconds" "${@:5}")
  rps[$1,$2]=$(sed -E 's/.*rps=([0-9.]+).*/\1/' <<<"$out")
  p50[$1,$2]=$(sed -E 's/.*p50=([0-9.]+)ms.*/\1/' <<<"$out")
  p99[$1,$2]=$(sed -E 's/.*p99=([0-9.]+)ms.*/\1/' <<<"$out")
  printf '  %-22s c=%-3s %s\n' "$1" "$2" "$out"
}
ratios() { # CONNECTIONS
  for name in users/me dictionaries dictionaries-built orders; do
    awk -v n="$name" -v c="$1" -v r="${rps[$name,$1]}" -v hr="${rps[health,$1]}" \
      -v a="${p50[$name,$1]}" -v ha="${p50[health,$1]}" -v b="${p99[$name,$1]}" -v hb="${p99[health,$1]}" \
      'BEGIN { printf "  %-22s c=%-3s rps %.2fx, p50 %.2fx, p99 %.2fx of /_health\n", n, c, r / hr, a / ha, b / hb }'
  done
  awk -v c="$1" -v r="${rps[dictionaries,$1]}" -v b="${rps[dictionaries-built,$1]}" \
    'BEGIN { printf "  %-22s c=%-3s rps %.1fx of the built reply (target: at least 10x)\n", "dictionaries", c, r / b }'
}
phase() {
  for c in 1 64; do
    measure health $c /_health strapi_get_health
    measure users/me $c /admin/users/me admin_get_admin_users_me
    measure dictionaries $c "$dictionaries?codes=$codes" \
      admin_get_admin_business_semantics_v1_dictionaries
    measure dictionaries-built $c "${built_targets[1]}" \
      admin_get_admin_business_semantics_v1_dictionaries "${built_targets[@]:2}"
    # Target: p99 under 20 ms at 64 connections with the demo world at 100,000 orders.
    measure orders $c "${order_targets[1]}" admin_get_admin_esports_v1_orders "${order_targets[@]:2}"
    ratios $c
  done
}

echo "quiet server:"
phase
echo "during a sign-in flood ($flood sign-ins at a time):"
# Another account floods: past its open-session cap a sign-in ends the oldest session, which
# would be the measuring token.
read -r flood_email flood_password <"$data/demo-account-passwords"
"$client" --port $port --flood "$flood" --login "$flood_email" "$flood_password" \
  --seconds $((seconds * 10 + 5)) &
flooder=$!
sleep 2
phase
wait $flooder
echo "xlsx export, streamed (peak memory of the writing process):"
"$bin/bench/server/quvo-server-export-bench" "$data"
