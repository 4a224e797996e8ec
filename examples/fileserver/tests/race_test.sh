#!/usr/bin/env bash
# A directory inside the served root and a link leading out of it trade
# places (renameat2 with RENAME_EXCHANGE, in a loop) while wrk and curl
# request a file below that name: every response is the inside file or a
# refusal, never the outside file's content, and both were seen.
#
#   race_test.sh FILESERVER RENAME_EXCHANGE WORK_DIR
# RACE_SECONDS (default 6) bounds the swapping and the clients.
set -euo pipefail
fileserver=$1 exchange=$2 work=$3
seconds=${RACE_SECONDS:-6}
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/lib.sh"

rm -rf -- "$work"
mkdir -p -- "$work/site/swap" "$work/outside"
printf 'inside\n' >"$work/site/swap/page.txt"
printf 'OUTSIDE-SECRET\n' >"$work/outside/page.txt"
ln -s ../outside "$work/site/link"

start_server --root "$work/site" --log "$work/access.log"
url=http://127.0.0.1:$port/swap/page.txt

"$exchange" "$work/site/swap" "$work/site/link" 100000000 "$seconds" >"$work/swaps" &
exchange_pid=$!
started_pids+=("$exchange_pid")
# curl clients beside wrk: each writes one "<status> <body>" line per request.
curl_pids=()
for client in 1 2; do
  (
    end=$((SECONDS + seconds))
    while ((SECONDS < end)); do
      curl -s --path-as-is -w ' %{http_code}\n' "$url" || echo "curl-error"
    done
  ) >"$work/curl$client.out" &
  curl_pids+=($!)
  started_pids+=($!)
done
wrk -t 2 -c 16 -d "${seconds}s" --timeout 10s -s "$here/check_bodies.lua" "$url" >"$work/wrk.out" 2>&1 ||
  fail "wrk failed: $(cat "$work/wrk.out")"
wait "$exchange_pid" || fail "the swapping failed"
for pid in "${curl_pids[@]}"; do wait "$pid"; done
stop_server

swaps=$(cat "$work/swaps")
((swaps > 100)) || fail "only $swaps swaps were made"
grep -q '^outside 0$' "$work/wrk.out" || fail "wrk received the outside file: $(cat "$work/wrk.out")"
! grep -q 'OUTSIDE-SECRET' "$work"/curl*.out || fail "curl received the outside file"
! grep -q 'curl-error' "$work"/curl*.out || fail "a curl request failed"
! grep -q 'Socket errors' "$work/wrk.out" || fail "wrk saw connection errors: $(cat "$work/wrk.out")"
# The race was real: the inside file was served and the link refused.
served=$(awk '$1 == "status" && $2 == 200 { print $3 }' "$work/wrk.out")
refused=$(awk '$1 == "status" && ($2 == 403 || $2 == 404) { s += $3 } END { print s + 0 }' "$work/wrk.out")
other=$(awk '$1 == "status" && $2 != 200 && $2 != 403 && $2 != 404' "$work/wrk.out")
[[ -z $other ]] || fail "unexpected statuses: $other"
((${served:-0} > 0 && refused > 0)) ||
  fail "the swap was not observed (served ${served:-0}, refused $refused): $(cat "$work/wrk.out")"
echo "PASS: $swaps swaps; wrk got the inside file ${served} times and a refusal $refused times," \
  "curl $(cat "$work"/curl*.out | wc -l) answers; no outside content"
