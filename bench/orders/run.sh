#!/usr/bin/env bash
# Benchmarks the order area at 100,000 demo orders: the list page with keywords and with
# filters, an order's detail and the anomaly monitor at 16 connections beside /_health, with
# ratios to it; the export of all orders: its time and the server's peak memory before and
# after it (the export streams, so the peak stays flat); and the dispatch commands (assign,
# reassign), each on an order of its own, beside /_health measured the same way. Not a test;
# prints figures.
set -euo pipefail
cd "$(dirname "$0")/../.."
preset=${QUVO_BENCH_PRESET:-linux-release}
seconds=${QUVO_BENCH_SECONDS:-10}
scale=${QUVO_BENCH_SCALE:-100000}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "${QUVO_JOBS:-8}" --target quvo-admin-server quvo-server-bench-client \
  quvo-orders-dispatch-bench quvo-bench-setting >/dev/null
bin=build/$preset
data=$(mktemp -d)
port=${QUVO_BENCH_PORT:-18439}
start() {
  "$bin/server/quvo-admin-server" --listen 127.0.0.1:$port --tls-listen off --data "$data" \
    --seed demo --seed-scale "$scale" --admin-password "Bench-Passw0rd" --access-token-ttl 3600 \
    --threads "${QUVO_BENCH_THREADS:-4}" >/dev/null &
  server=$!
  for _ in $(seq 1 6000); do
    curl -fsS "http://127.0.0.1:$port/_health" >/dev/null 2>&1 && return
    sleep 0.1
  done
}
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null || true; rm -rf "$data"' EXIT
start
# The setting stops at 50,000 rows; exporting all orders needs the cap lifted.
kill $server; wait $server 2>/dev/null || true
"$bin/bench/server/quvo-bench-setting" "$data/quvo-admin.sqlite3" FILE_NOTIFICATION exportMaxRows $((scale * 2)) >/dev/null
start
client="$bin/bench/server/quvo-server-bench-client"
token=$("$client" --port $port --login admin@quvo.local Bench-Passw0rd)
echo "demo orders: $scale, ${seconds}s per run"
declare -A rps p99
measure() { # NAME TARGET OPERATION
  local out
  out=$("$client" --port $port --token "$token" --target "$2" --operation "$3" --connections 16 --seconds "$seconds")
  rps[$1]=$(sed -E 's/.*rps=([0-9.]+).*/\1/' <<<"$out")
  p99[$1]=$(sed -E 's/.*p99=([0-9.]+)ms.*/\1/' <<<"$out")
  printf '  %-16s c=16 %s\n' "$1" "$out"
}
ratio() { # NAME BASELINE
  awk -v n="$1" -v r="${rps[$1]}" -v hr="${rps[$2]}" -v b="${p99[$1]}" -v hb="${p99[$2]}" \
    'BEGIN { printf "  %-16s rps %.2fx, p99 %.2fx of the baseline\n", n, r / hr, b / hb }'
}
measure health /_health strapi_get_health
# Two characters (the index's short path), three, and an order number's middle.
measure list-keyword "/esports/v1/orders?keyword=%E4%B8%8A%E5%88%86&pageSize=20" admin_get_admin_esports_v1_orders
measure list-keyword-3 "/esports/v1/orders?keyword=%E5%B7%85%E5%B3%B0%E8%B5%9B&pageSize=20" \
  admin_get_admin_esports_v1_orders
measure list-number "/esports/v1/orders?keyword=0012345&pageSize=20" admin_get_admin_esports_v1_orders
measure list-filters "/esports/v1/orders?status=COMPLETED&orderType=STANDARD&ownerNo=V100001&pageSize=20" \
  admin_get_admin_esports_v1_orders
# The detail of the newest order.
order=$(curl -fsS -H "Authorization: Bearer $token" "http://127.0.0.1:$port/esports/v1/orders?pageSize=1" |
  node -e 'let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => console.log(JSON.parse(s).data[0].documentId))')
measure detail "/esports/v1/orders/$order" admin_get_admin_esports_v1_orders_orderId
measure monitor "/esports/v1/monitor/orders?pageSize=20" admin_get_admin_esports_v1_monitor_orders
measure monitor-stale "/esports/v1/monitor/orders?anomaly=NO_PROGRESS&pageSize=20" \
  admin_get_admin_esports_v1_monitor_orders
for name in list-keyword list-keyword-3 list-number list-filters detail monitor monitor-stale; do
  ratio "$name" health
done

# The export's own peak: the high-water mark is reset first (the seed's would hide it).
rss() { awk "/$1/ { print \$2 }" /proc/$server/status; }
export_run() { # NAME QUERY
  local before after start end size
  before=$(rss VmRSS)
  echo 5 >/proc/$server/clear_refs
  start=$(date +%s.%N)
  size=$(curl -fsS -o /dev/null -w '%{size_download}' -H "Authorization: Bearer $token" \
    --max-time 600 "http://127.0.0.1:$port/esports/v1/orders/export?$2")
  end=$(date +%s.%N)
  after=$(rss VmHWM)
  awk -v n="$1" -v s="$size" -v a="$start" -v b="$end" -v p="$before" -v q="$after" \
    'BEGIN { printf "  %-16s %.2fs, %.1f MB file, RSS %.1f MB before, peak %.1f MB during\n", n, b - a, s / 1e6, p / 1024, q / 1024 }'
}
export_run export-owner "ownerNo=V100001"
export_run export-all ""
export_run export-all-again ""

# Dispatch writes, each request on another order; /_health the same way is the baseline.
dispatch="$bin/bench/orders/quvo-orders-dispatch-bench"
declare -A wrps wp99
dispatch_run() { # MODE
  local out
  out=$("$dispatch" --port $port --token "$token" --mode "$1" --connections 16 --seconds "$seconds")
  wrps[$1]=$(sed -E 's/.*rps=([0-9.]+).*/\1/' <<<"$out")
  wp99[$1]=$(sed -E 's/.*p99=([0-9.]+)ms.*/\1/' <<<"$out")
  printf '  %-16s c=16 %s\n' "$1" "$out"
}
dispatch_run health
dispatch_run assign
dispatch_run reassign
for mode in assign reassign; do
  awk -v n="$mode" -v r="${wrps[$mode]}" -v hr="${wrps[health]}" -v b="${wp99[$mode]}" -v hb="${wp99[health]}" \
    'BEGIN { printf "  %-16s rps %.2fx, p99 %.2fx of /_health per connection\n", n, r / hr, b / hb }'
done
