#!/usr/bin/env bash
# Benchmarks the accounts reads at 100,000 owners and 100,000 orders: the owner list with a
# keyword, the order statistics of an owner with 2,000 orders, the provider cards and a page of
# provider options (16,666 providers, each card counting his orders), and the performance
# figures of a provider with 2,000 more orders (by a 90-day range, and by one game), at 16
# connections beside /_health, with ratios to /_health. Not a test; prints figures.
# The options loader in the real shell is bench/accounts/options.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
preset=${QUVO_BENCH_PRESET:-linux-release}
seconds=${QUVO_BENCH_SECONDS:-10}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "${QUVO_JOBS:-8}" --target quvo-admin-server quvo-server-bench-client \
  quvo-accounts-bench-fill >/dev/null
bin=build/$preset
data=$(mktemp -d)
port=${QUVO_BENCH_PORT:-18438}
start() {
  "$bin/server/quvo-admin-server" --listen 127.0.0.1:$port --tls-listen off --data "$data" \
    --seed demo --seed-scale 100000 --admin-password "Bench-Passw0rd" --access-token-ttl 3600 \
    --threads "${QUVO_BENCH_THREADS:-4}" >/dev/null &
  server=$!
  # The seed runs before the server listens; a slow build seeds for minutes.
  local until=$((SECONDS + ${QUVO_BENCH_START_SECONDS:-900}))
  while ((SECONDS < until)); do
    curl -fsS "http://127.0.0.1:$port/_health" >/dev/null 2>&1 && return
    kill -0 $server 2>/dev/null || { echo "the server ended before it answered" >&2; exit 1; }
    sleep 0.2
  done
  echo "the server did not answer /_health in time" >&2
  exit 1
}
# Errexit holds inside the trap too: a killed server's status must not stop it before the clean-up.
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null || true; rm -rf "$data"' EXIT
start
kill $server; wait $server 2>/dev/null || true
read -r provider game < <("$bin/bench/accounts/quvo-accounts-bench-fill" \
  "$data/quvo-admin.sqlite3" 100000 2000 2000 | tail -1)
[[ -n ${game:-} ]] || { echo "the fill gave no provider and game" >&2; exit 1; }
start
client="$bin/bench/server/quvo-server-bench-client"
token=$("$client" --port $port --login admin@quvo.local Bench-Passw0rd)
owner=$(curl -fsS -H "Authorization: Bearer $token" "http://127.0.0.1:$port/esports/v1/owners?keyword=V100000" |
  sed -E 's/.*"documentId":"([^"]+)".*/\1/')
declare -A rps p99
measure() { # NAME TARGET OPERATION
  local out
  out=$("$client" --port $port --token "$token" --target "$2" --operation "$3" --connections 16 --seconds "$seconds")
  rps[$1]=$(sed -E 's/.*rps=([0-9.]+).*/\1/' <<<"$out")
  p99[$1]=$(sed -E 's/.*p99=([0-9.]+)ms.*/\1/' <<<"$out")
  printf '  %-16s c=16 %s\n' "$1" "$out"
}
echo "owners: 100000, demo orders: 100000 (+2000 of V100000, +2000 of D200000), ${seconds}s per run"
measure health /_health strapi_get_health
measure owner-list "/esports/v1/owners?keyword=%E6%98%9F%E6%B2%B3&pageSize=20" admin_get_admin_esports_v1_owners
measure order-stats "/esports/v1/owners/$owner/order-stats" admin_get_admin_esports_v1_owners_ownerId_order_stats
measure provider-cards "/esports/v1/service-providers?pageSize=20" admin_get_admin_esports_v1_service_providers
measure provider-options "/esports/v1/service-providers/options?pageSize=100" \
  admin_get_admin_esports_v1_service_providers_options
stats=admin_get_admin_esports_v1_service_providers_service_providerId_statistics
from=2025-09-16T00:00:00.000Z to=2025-12-15T00:00:00.000Z
measure provider-range "/esports/v1/service-providers/$provider/statistics?from=$from&to=$to" $stats
measure provider-game "/esports/v1/service-providers/$provider/statistics?gameId=$game" $stats
for name in owner-list order-stats provider-cards provider-options provider-range provider-game; do
  awk -v n="$name" -v r="${rps[$name]}" -v hr="${rps[health]}" -v b="${p99[$name]}" -v hb="${p99[health]}" \
    'BEGIN { printf "  %-16s rps %.2fx, p99 %.2fx of /_health\n", n, r / hr, b / hb }'
done
