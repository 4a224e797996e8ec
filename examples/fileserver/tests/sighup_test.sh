#!/usr/bin/env bash
# SIGHUP rereads the ban list while clients are connected: the new bans apply
# from the next request on, also on a connection opened before the reload,
# and no connection is dropped.
#
#   sighup_test.sh FILESERVER WORK_DIR
set -euo pipefail
fileserver=$1 work=$2
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/lib.sh"

rm -rf -- "$work"
mkdir -p -- "$work/site"
printf 'page\n' >"$work/site/index.html"
far=$(($(date +%s) + 3600))
printf '127.0.0.3 %s\n' "$far" >"$work/bans.txt"

start_server --root "$work/site" --ban-list "$work/bans.txt" --log "$work/access.log"

# A kept-alive connection from 127.0.0.2: one request before the reload and
# one after it, on the same socket. Python's socket module, so that the
# connection is certainly the same one.
python3 - "$port" "$server_pid" "$work" <<'PY' || fail "the kept-alive connection did not see the reload"
import os, signal, socket, sys, time
port, pid, work = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]

def ask(sock):
    sock.sendall(b"GET /index.html HTTP/1.1\r\nHost: test\r\n\r\n")
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            sys.exit("the server closed the connection")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = int([l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")][0].split(b":")[1])
    while len(body) < length:
        body += sock.recv(4096)
    return int(head.split(b" ")[1])

sock = socket.create_connection(("127.0.0.1", port), source_address=("127.0.0.2", 0))
first = ask(sock)
with open(f"{work}/bans.txt.new", "w") as f:
    f.write(f"# 127.0.0.3 is forgiven\n127.0.0.2 {int(time.time()) + 3600}\n")
os.rename(f"{work}/bans.txt.new", f"{work}/bans.txt")
os.kill(pid, signal.SIGHUP)
deadline = time.time() + 10
while "reloaded" not in open(f"{work}/server.err").read():
    if time.time() > deadline:
        sys.exit("no reload was reported")
    time.sleep(0.05)
second = ask(sock)
if (first, second) != (200, 403):
    sys.exit(f"before the reload {first}, after it {second}")
PY

# wrk keeps 8 connections busy across two more reloads: none is dropped.
wrk -t 1 -c 8 -d 4s --timeout 10s -s "$here/check_bodies.lua" "http://127.0.0.1:$port/index.html" \
  >"$work/wrk.out" 2>&1 &
wrk_pid=$!
started_pids+=("$wrk_pid")
sleep 1
kill -HUP "$server_pid"
sleep 1
kill -HUP "$server_pid"
wait "$wrk_pid" || fail "wrk failed: $(cat "$work/wrk.out")"
! grep -q 'Socket errors' "$work/wrk.out" || fail "connections were dropped: $(cat "$work/wrk.out")"
grep -q '^status 200 ' "$work/wrk.out" && ! grep -v '^status 200 ' "$work/wrk.out" | grep -q '^status' ||
  fail "wrk got other answers than 200: $(cat "$work/wrk.out")"

status_of() {
  curl -s -o /dev/null -w '%{http_code}' --interface "$1" "http://127.0.0.1:$port/index.html"
}
[[ $(status_of 127.0.0.3) == 200 && $(status_of 127.0.0.2) == 403 ]] ||
  fail "after the reloads the bans are not those of the new list"
[[ $(grep -c '^fileserver: reloaded ' "$work/server.err") == 3 ]] ||
  fail "not three reloads reported: $(cat "$work/server.err")"
stop_server
echo "PASS: the reloaded bans apply on a kept-alive connection; wrk lost no connection across reloads"
