#!/usr/bin/env bash
# Benchmarks the review and appeal lists at 100,000 records each: filtered list pages at 16
# connections beside /_health, with ratios to /_health. The records are filled into a seeded
# data folder with plain SQL (list timing needs volume, not the owners' and providers' steps).
# Not a test; prints figures.
set -euo pipefail
cd "$(dirname "$0")/../.."
preset=${QUVO_BENCH_PRESET:-linux-release}
seconds=${QUVO_BENCH_SECONDS:-10}
scale=${QUVO_BENCH_SCALE:-100000}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "${QUVO_JOBS:-8}" --target quvo-admin-server quvo-server-bench-client >/dev/null
bin=build/$preset
data=$(mktemp -d)
port=${QUVO_BENCH_PORT:-18439}
server=
start() {
  "$bin/server/quvo-admin-server" --listen 127.0.0.1:$port --tls-listen off --object-store-listen off \
    --data "$data" \
    --seed demo --seed-scale "$scale" --admin-password "Bench-Passw0rd" --access-token-ttl 3600 \
    --threads "${QUVO_BENCH_THREADS:-4}" >/dev/null &
  server=$!
  for _ in $(seq 1 1200); do
    curl -fsS "http://127.0.0.1:$port/_health" >/dev/null 2>&1 && return
    sleep 0.1
  done
}
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null || true; rm -rf "$data"' EXIT
start
kill $server; wait $server 2>/dev/null || true
# One review for every order without one (ratings, statuses and anonymity spread evenly), and
# one appeal for each review, a third of them pending.
sqlite3 "$data/quvo-admin.sqlite3" <<SQL
INSERT INTO reviews(document_id, order_id, provider_id, is_anonymous, rating, content, status, submitted_at)
  SELECT lower(hex(randomblob(16))), o.id,
         COALESCE(o.assigned_provider_id, (SELECT id FROM service_providers ORDER BY id LIMIT 1)),
         o.id % 3 = 0, 1 + o.id % 5, '压测评价 ' || o.id,
         CASE o.id % 7 WHEN 0 THEN 'HIDDEN' WHEN 1 THEN 'DELETED' ELSE 'VISIBLE' END,
         1765756800000 - o.id * 60000
  FROM orders o WHERE NOT EXISTS (SELECT 1 FROM reviews r WHERE r.order_id = o.id)
  LIMIT $scale;
INSERT INTO review_appeals(document_id, appeal_no, review_id, provider_id, status, expected_action,
    reason, original_rating, original_content, submitted_at)
  SELECT lower(hex(randomblob(16))), 'RB' || (1000000 + r.id), r.id, r.provider_id,
         CASE r.id % 3 WHEN 0 THEN 'PENDING' WHEN 1 THEN 'UPHELD' ELSE 'REJECTED' END,
         'DELETE', '压测申诉', r.rating, r.content, r.submitted_at + 3600000
  FROM reviews r WHERE NOT EXISTS (SELECT 1 FROM review_appeals a WHERE a.review_id = r.id)
  LIMIT $scale;
SQL
start
client="$bin/bench/server/quvo-server-bench-client"
token=$("$client" --port $port --login admin@quvo.local Bench-Passw0rd)
provider=$(sqlite3 "$data/quvo-admin.sqlite3" \
  "SELECT sp.provider_no FROM reviews r JOIN service_providers sp ON sp.id = r.provider_id GROUP BY r.provider_id ORDER BY COUNT(*) DESC LIMIT 1")
declare -A rps p99
measure() { # NAME TARGET OPERATION
  local out
  out=$("$client" --port $port --token "$token" --target "$2" --operation "$3" --connections 16 --seconds "$seconds")
  rps[$1]=$(sed -E 's/.*rps=([0-9.]+).*/\1/' <<<"$out")
  p99[$1]=$(sed -E 's/.*p99=([0-9.]+)ms.*/\1/' <<<"$out")
  printf '  %-18s c=16 %s\n' "$1" "$out"
}
echo "reviews: $(sqlite3 "$data/quvo-admin.sqlite3" 'SELECT COUNT(*) FROM reviews'), appeals: $(sqlite3 "$data/quvo-admin.sqlite3" 'SELECT COUNT(*) FROM review_appeals'), ${seconds}s per run"
measure health /_health strapi_get_health
measure reviews-page "/esports/v1/reviews?pageSize=20" admin_get_admin_esports_v1_reviews
measure reviews-filters \
  "/esports/v1/reviews?serviceProviderNo=$provider&rating=3&status=VISIBLE&from=2025-01-01T00:00:00Z&to=2025-12-31T00:00:00Z&pageSize=20" \
  admin_get_admin_esports_v1_reviews
measure appeals-pending "/esports/v1/review-appeals?status=PENDING&pageSize=20" admin_get_admin_esports_v1_review_appeals
measure appeals-provider "/esports/v1/review-appeals?serviceProviderNo=$provider&pageSize=20" \
  admin_get_admin_esports_v1_review_appeals
for name in reviews-page reviews-filters appeals-pending appeals-provider; do
  awk -v n="$name" -v r="${rps[$name]}" -v hr="${rps[health]}" -v b="${p99[$name]}" -v hb="${p99[health]}" \
    'BEGIN { printf "  %-18s rps %.2fx, p99 %.2fx of /_health\n", n, r / hr, b / hb }'
done
