# Sourced by the server benchmarks: a release server on a demo data folder of its own (gone at
# exit), and the bench client's figures at 16 connections. The caller sets bin, port and seconds.
#   bench_server_start [SERVER ARGS...]    starts it (again) and waits for /_health
#   bench_server_stop
#   bench_measure NAME TARGET OPERATION [CLIENT ARGS...]    prints and keeps rps[NAME], p99[NAME]
bench_data=$(mktemp -d)
bench_server=
declare -A rps p99
bench_server_start() {
  "$bin/server/quvo-admin-server" --listen 127.0.0.1:$port --tls-listen off --object-store-listen off \
    --data "$bench_data" --seed demo --admin-password "Bench-Passw0rd" --access-token-ttl 3600 \
    --threads "${QUVO_BENCH_THREADS:-4}" "$@" >/dev/null &
  bench_server=$!
  for _ in $(seq 1 6000); do
    curl -fsS "http://127.0.0.1:$port/_health" >/dev/null 2>&1 && return
    sleep 0.1
  done
  echo "the server did not answer /_health" >&2
  return 1
}
bench_server_stop() {
  kill "$bench_server" 2>/dev/null
  wait "$bench_server" 2>/dev/null || true
}
trap 'bench_server_stop; rm -rf "$bench_data"' EXIT
bench_measure() {
  local name=$1 target=$2 operation=$3 out
  shift 3
  [[ -n ${bench_token:-} ]] ||
    bench_token=$("$bin/bench/server/quvo-server-bench-client" --port $port --login admin@quvo.local Bench-Passw0rd)
  out=$("$bin/bench/server/quvo-server-bench-client" --port $port --token "$bench_token" --target "$target" \
    --operation "$operation" --connections 16 --seconds "$seconds" "$@")
  rps[$name]=$(sed -E 's/.*rps=([0-9.]+).*/\1/' <<<"$out")
  p99[$name]=$(sed -E 's/.*p99=([0-9.]+)ms.*/\1/' <<<"$out")
  printf '  %-16s c=16 %s\n' "$name" "$out"
}
