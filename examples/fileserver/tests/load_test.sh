#!/usr/bin/env bash
# The server under load: wrk mixes good requests with traversal attempts
# against a server holding a 100,000-entry ban list, while curl from a banned
# loopback address keeps asking. No 5xx, no connection error, no outside
# content, every banned request refused, resident memory at the end within
# 10 % of its value after the first second, and one log line per request.
#
#   load_test.sh FILESERVER WORK_DIR
# FILESERVER_LOAD_SECONDS (default 20) is the length of the load.
# FILESERVER_SANITIZED=1 skips the memory check: a sanitizer's quarantine
# grows with the load by design.
set -euo pipefail
fileserver=$1 work=$2
seconds=${FILESERVER_LOAD_SECONDS:-20}
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/lib.sh"

rm -rf -- "$work"
mkdir -p -- "$work/site/docs" "$work/outside"
printf 'welcome home\n' >"$work/site/index.html"
head -c 4096 /dev/zero | tr '\0' 'g' >"$work/site/docs/guide.txt"
printf 'OUTSIDE-SECRET\n' >"$work/outside/secret.txt"
ln -s ../outside "$work/site/escape"

# 100,000 bans: 99,998 addresses of 10.0.0.0/8, one name, and 127.0.0.2.
far=$(($(date +%s) + 3600))
awk -v far="$far" 'BEGIN {
  for (i = 0; i < 99998; i++) printf "10.%d.%d.%d %d\n", int(i / 65536), int(i / 256) % 256, i % 256, far
  printf "crawler.example %d\n127.0.0.2 %d\n", far, far
}' >"$work/bans.txt"
[[ $(wc -l <"$work/bans.txt") == 100000 ]] || fail "the ban list does not have 100,000 lines"
! grep -q '^127\.0\.0\.1 ' "$work/bans.txt" || fail "the load generator's address is banned"

start_server --root "$work/site" --ban-list "$work/bans.txt" --log "$work/access.log"
base=http://127.0.0.1:$port

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$server_pid/status"; }

# The banned client: one "<status>" line per answer until the time is up.
(
  end=$((SECONDS + seconds))
  while ((SECONDS < end)); do
    curl -s --interface 127.0.0.2 -o /dev/null -w '%{http_code}\n' "$base/index.html" ||
      echo "curl-error"
  done
) >"$work/banned.out" &
banned_pid=$!
started_pids+=("$banned_pid")

wrk -t 2 -c 64 -d "${seconds}s" --timeout 10s -s "$here/check_bodies.lua" "$base/" -- \
  /index.html /docs/guide.txt /../outside/secret.txt /%2e%2e/outside/secret.txt \
  /docs/..%2f..%2foutside/secret.txt /%252e%252e/outside/secret.txt '/..\outside\secret.txt' \
  /escape/secret.txt /index.html%00 /missing.txt /docs/guide.txt /index.html \
  >"$work/wrk.out" 2>&1 &
wrk_pid=$!
started_pids+=("$wrk_pid")
sleep 1
rss_start=$(rss_kib)
wait "$wrk_pid" || fail "wrk failed: $(cat "$work/wrk.out")"
rss_end=$(rss_kib)
wait "$banned_pid"
stop_server
cat "$work/wrk.out"

! grep -q 'Socket errors' "$work/wrk.out" || fail "wrk saw connection errors"
grep -q '^outside 0$' "$work/wrk.out" || fail "wrk received the outside file"
bad=$(awk '$1 == "status" && $2 !~ /^(200|400|403|404)$/' "$work/wrk.out")
[[ -z $bad ]] || fail "wrk got unexpected statuses: $bad"
for code in 200 400 403 404; do
  grep -q "^status $code " "$work/wrk.out" || fail "wrk got no $code: the mix was not served"
done
wrk_count=$(sed -nE 's/^ *([0-9]+) requests in .*/\1/p' "$work/wrk.out")
banned_count=$(wc -l <"$work/banned.out")
! grep -v '^403$' "$work/banned.out" | grep -q . ||
  fail "a banned request was not refused: $(sort "$work/banned.out" | uniq -c)"
((banned_count > 0)) || fail "the banned client made no request"

lines=$(check_log "$work/access.log") || fail "the log is not one JSON object per line"
# The server's own count of the requests it handled is exact. What wrk counts
# misses the requests still in flight on its 64 connections when it stopped.
[[ $lines == "$handled" ]] || fail "$lines log lines for $handled requests handled"
answered=$((wrk_count + banned_count))
((handled >= answered && handled <= answered + 64)) ||
  fail "the server handled $handled requests, the clients counted $answered"
grep -q '"status":5' "$work/access.log" && fail "the log holds a 5xx answer"
grep -F '"client":"127.0.0.2"' "$work/access.log" | grep -qv '"status":403,' &&
  fail "the log holds an answer to the banned client other than 403"

if [[ ${FILESERVER_SANITIZED:-0} != 1 ]]; then
  ((rss_end * 10 <= rss_start * 11 && rss_end * 10 >= rss_start * 9)) ||
    fail "resident memory went from $rss_start KiB after one second to $rss_end KiB at the end"
fi
echo "PASS: ${seconds}s of load: $wrk_count wrk requests and $banned_count refused banned ones," \
  "$handled handled and logged; RSS $rss_start KiB after 1 s, $rss_end KiB at the end"
