#!/usr/bin/env bash
# Benchmarks the money reads and writes at 1,000,000 ledger entries: a filtered ledger page
# (one wallet, one entry type) at 16 connections beside /_health, with ratios to /_health, and
# the confirmation of a 1,000-member settlement batch. Not a test; prints figures.
set -euo pipefail
cd "$(dirname "$0")/../.."
preset=${QUVO_BENCH_PRESET:-linux-release}
seconds=${QUVO_BENCH_SECONDS:-10}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "${QUVO_JOBS:-8}" --target quvo-admin-server quvo-server-bench-client \
  quvo-money-bench-fill >/dev/null
bin=build/$preset
port=${QUVO_BENCH_PORT:-18439}
source bench/lib/bench_server.sh
bench_server_start
bench_server_stop
read -r account batch < <("$bin/bench/money/quvo-money-bench-fill" "$bench_data/quvo-admin.sqlite3" \
  "${QUVO_BENCH_LEDGER:-1000000}" "${QUVO_BENCH_MEMBERS:-1000}" | tail -1)
bench_server_start
echo "ledger entries: ${QUVO_BENCH_LEDGER:-1000000}, ${seconds}s per run"
bench_measure health /_health strapi_get_health
bench_measure ledger-page "/admin/payment-center/v1/ledger?accountId=$account&entryType=RECHARGE&pageSize=20" \
  payment_admin_get_ledger
awk -v r="${rps[ledger-page]}" -v hr="${rps[health]}" -v b="${p99[ledger-page]}" -v hb="${p99[health]}" \
  'BEGIN { printf "  %-14s rps %.2fx, p99 %.2fx of /_health\n", "ledger-page", r / hr, b / hb }'
# One confirmation of the 1,000-member draft, timed end to end.
elapsed=$(curl -fsS -o /dev/null -w '%{time_total}' -X POST \
  -H "Authorization: Bearer $bench_token" -H "Content-Type: application/json" \
  -H "Idempotency-Key: $(cat /proc/sys/kernel/random/uuid)" \
  --data '{"settlementMethod":"OFFLINE_TRANSFER","voucherFileId":null,"remark":"压测批次"}' \
  "http://127.0.0.1:$port/esports/v1/settlement-batches/$batch/confirm")
echo "  batch-confirm  ${QUVO_BENCH_MEMBERS:-1000} members in ${elapsed}s"
