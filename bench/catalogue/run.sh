#!/usr/bin/env bash
# Benchmarks the catalogue's attribute tree on loopback: /_health, the read of the demo
# world's 500-node tree and its whole-tree batch save, each at 1 and 16 connections, with the
# tree figures as ratios to /_health. Not a test; prints figures.
set -euo pipefail
cd "$(dirname "$0")/../.."
preset=${QUVO_BENCH_PRESET:-linux-release}
seconds=${QUVO_BENCH_SECONDS:-10}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "${QUVO_JOBS:-8}" --target quvo-admin-server quvo-server-bench-client \
  quvo-catalogue-tree-bench >/dev/null
bin=build/$preset
data=$(mktemp -d)
port=${QUVO_BENCH_PORT:-18438}
"$bin/server/quvo-admin-server" --listen 127.0.0.1:$port --tls-listen off --data "$data" \
  --seed demo --admin-password "Bench-Passw0rd" --access-token-ttl 3600 \
  --threads "${QUVO_BENCH_THREADS:-4}" >/dev/null &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null || true; rm -rf "$data"' EXIT
for _ in $(seq 1 600); do
  curl -fsS "http://127.0.0.1:$port/_health" >/dev/null 2>&1 && break
  sleep 0.1
done
token=$("$bin/bench/server/quvo-server-bench-client" --port $port --login admin@quvo.local Bench-Passw0rd)
bench="$bin/bench/catalogue/quvo-catalogue-tree-bench"
echo "server I/O threads: ${QUVO_BENCH_THREADS:-4}, ${seconds}s per run, a connection per request"
declare -A p99
for c in 1 16; do
  for mode in health read save; do
    out=$("$bench" --port $port --token "$token" --mode $mode --connections $c --seconds "$seconds")
    p99[$mode,$c]=$(sed -E 's/.*p99=([0-9.]+)ms.*/\1/' <<<"$out")
    printf '  %-7s c=%-3s %s\n' "$mode" "$c" "$out"
  done
  for mode in read save; do
    awk -v m="$mode" -v c="$c" -v a="${p99[$mode,$c]}" -v h="${p99[health,$c]}" \
      'BEGIN { printf "  %-7s c=%-3s p99 %.1fx of /_health\n", m, c, a / h }'
  done
done
