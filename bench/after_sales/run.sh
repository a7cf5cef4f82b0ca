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
port=${QUVO_BENCH_PORT:-18441}
source bench/lib/bench_server.sh
bench_server_start
bench_server_stop
case_no=$("$bin/bench/after_sales/quvo-after-sales-bench-fill" "$bench_data/quvo-admin.sqlite3" \
  "${QUVO_BENCH_CASES:-100000}" | tail -1)
bench_server_start
echo "after-sale cases: ${QUVO_BENCH_CASES:-100000}, ${seconds}s per run"
bench_measure health /_health strapi_get_health
list=admin_get_admin_esports_v1_after_sales
bench_measure by-status "/esports/v1/after-sales?status=INVESTIGATING&pageSize=20" $list
bench_measure by-issue "/esports/v1/after-sales?issueType=OVERDUE&pageSize=20" $list
bench_measure by-keyword "/esports/v1/after-sales?keyword=$case_no&pageSize=20" $list
for name in by-status by-issue by-keyword; do
  awk -v n="$name" -v r="${rps[$name]}" -v hr="${rps[health]}" -v b="${p99[$name]}" -v hb="${p99[health]}" \
    'BEGIN { printf "  %-16s rps %.2fx, p99 %.2fx of /_health\n", n, r / hr, b / hb }'
done
