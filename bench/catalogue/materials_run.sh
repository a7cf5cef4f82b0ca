#!/usr/bin/env bash
# Benchmarks the material object store on loopback: a 10 MiB and a 100 MiB upload, with the
# throughput, the server's peak memory growth while the file streams (the target: no growth
# with the size), and the validation beside a plain SHA-256. Not a test; prints figures.
set -euo pipefail
cd "$(dirname "$0")/../.."
preset=${QUVO_BENCH_PRESET:-linux-release}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "${QUVO_JOBS:-8}" --target quvo-admin-server quvo-server-bench-client \
  quvo-catalogue-materials-bench >/dev/null
bin=build/$preset
data=$(mktemp -d)
port=${QUVO_BENCH_PORT:-18438}
store_port=${QUVO_BENCH_STORE_PORT:-18439}
"$bin/server/quvo-admin-server" --listen 127.0.0.1:$port --tls-listen off --data "$data" \
  --object-store-listen 127.0.0.1:$store_port --seed demo --admin-password "Bench-Passw0rd" \
  --access-token-ttl 3600 >/dev/null &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null || true; rm -rf "$data"' EXIT
for _ in $(seq 1 600); do
  curl -fsS "http://127.0.0.1:$port/_health" >/dev/null 2>&1 && break
  sleep 0.1
done
token=$("$bin/bench/server/quvo-server-bench-client" --port $port --login admin@quvo.local Bench-Passw0rd)
for mib in 10 100; do
  "$bin/bench/catalogue/quvo-catalogue-materials-bench" --port $port --store-port $store_port \
    --token "$token" --server-pid $server --mib $mib
done
