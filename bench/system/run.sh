#!/usr/bin/env bash
# Benchmarks the audit log at 1,000,000 entries: the list filtered by module and time at 16
# connections beside /_health, and the export of 100,000 entries (one module's), its wall time
# against the console's 60 s and the server's peak memory. Not a test; prints figures.
set -euo pipefail
cd "$(dirname "$0")/../.."
preset=${QUVO_BENCH_PRESET:-linux-release}
seconds=${QUVO_BENCH_SECONDS:-10}
entries=${QUVO_BENCH_AUDIT_ENTRIES:-1000000}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "${QUVO_JOBS:-3}" --target quvo-admin-server quvo-server-bench-client \
  quvo-system-bench-fill quvo-bench-setting >/dev/null
bin=build/$preset
data=$(mktemp -d)
port=${QUVO_BENCH_PORT:-18439}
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
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null || true; rm -rf "$data"' EXIT
start
kill $server; wait $server 2>/dev/null || true
"$bin/bench/system/quvo-system-bench-fill" "$data/quvo-admin.sqlite3" "$entries"
# The setting stops at 50,000 rows; the 100,000-entry export needs the cap lifted.
"$bin/bench/server/quvo-bench-setting" "$data/quvo-admin.sqlite3" FILE_NOTIFICATION exportMaxRows "$entries" >/dev/null
start
client="$bin/bench/server/quvo-server-bench-client"
token=$("$client" --port $port --login admin@quvo.local Bench-Passw0rd)
peak() { sed -nE 's/^VmHWM:\s+([0-9]+) kB/\1/p' "/proc/$server/status"; }
iso() { date -u -d "$1" +%Y-%m-%dT%H:%M:%S.000Z; }
from=$(iso '30 days ago')
to=$(iso '20 days ago')
declare -A rps p99
measure() { # NAME TARGET OPERATION
  local out
  out=$("$client" --port $port --token "$token" --target "$2" --operation "$3" --connections 16 --seconds "$seconds")
  rps[$1]=$(sed -E 's/.*rps=([0-9.]+).*/\1/' <<<"$out")
  p99[$1]=$(sed -E 's/.*p99=([0-9.]+)ms.*/\1/' <<<"$out")
  printf '  %-12s c=16 %s\n' "$1" "$out"
}
echo "audit entries: $entries (+ the demo's), ${seconds}s per run"
measure health /_health strapi_get_health
measure audit-list "/esports/v1/audit-logs?module=ORDER&from=$from&to=$to&pageSize=20" \
  admin_get_admin_esports_v1_audit_logs
awk -v r="${rps[audit-list]}" -v hr="${rps[health]}" -v b="${p99[audit-list]}" -v hb="${p99[health]}" \
  'BEGIN { printf "  audit-list   rps %.2fx, p99 %.2fx of /_health\n", r / hr, b / hb }'
before=$(peak)
file=$(mktemp)
start_ns=$(date +%s%N)
curl -fsS -o "$file" -H "Authorization: Bearer $token" \
  "http://127.0.0.1:$port/esports/v1/audit-logs/export?module=CATALOG"
end_ns=$(date +%s%N)
printf '  export       %d entries, %d KiB, %.2f s (console waits 60 s); server peak RSS %d KiB before, %d KiB after\n' \
  $((entries / 10)) $(($(stat -c %s "$file") / 1024)) "$(awk -v a="$start_ns" -v b="$end_ns" 'BEGIN { print (b - a) / 1e9 }')" \
  "$before" "$(peak)"
rm -f "$file"
