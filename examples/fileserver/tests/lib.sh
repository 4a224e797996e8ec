# Shared by the fileserver's test scripts (sourced): starting a server on a
# free loopback port, stopping it by its process id, and checking its log.
# Everything a test starts is stopped on exit, whatever the outcome.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Process ids to stop on exit.
started_pids=()
cleanup_started() {
  local pid
  for pid in "${started_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${started_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup_started EXIT

# Starts the server with `args` (after --root), its standard output in
# $work/server.out and its standard error in $work/server.err, and waits for
# its "listening on" line. Sets server_pid and port.
#   start_server ARGS...
start_server() {
  : >"$work/server.out"
  : >"$work/server.err"
  "$fileserver" "$@" >"$work/server.out" 2>"$work/server.err" &
  server_pid=$!
  started_pids+=("$server_pid")
  local tries
  for ((tries = 0; tries < 200; tries++)); do
    if [[ -s $work/server.out ]] && head -n 1 "$work/server.out" | grep -q '^listening on'; then
      break
    fi
    kill -0 "$server_pid" 2>/dev/null || fail "the server exited: $(cat "$work/server.err")"
    sleep 0.05
  done
  local first
  first=$(head -n 1 "$work/server.out")
  [[ $first =~ ^listening\ on\ 127\.0\.0\.1:([0-9]+)$ ]] || fail "first line of output: $first"
  port=${BASH_REMATCH[1]}
  ((port > 0)) || fail "port 0 was printed"
}

# Stops the server by its process id with SIGTERM and checks that it ended
# cleanly, with its closing count on standard error. Sets handled.
stop_server() {
  kill -TERM "$server_pid"
  local status=0
  wait "$server_pid" || status=$?
  ((status == 0)) || fail "the server exited with status $status: $(cat "$work/server.err")"
  local summary
  summary=$(grep -E '^fileserver: handled [0-9]+ requests' "$work/server.err") ||
    fail "no closing count on standard error: $(cat "$work/server.err")"
  handled=$(sed -E 's/^fileserver: handled ([0-9]+) requests.*/\1/' <<<"$summary")
}

# Checks that every line of the log `1` is valid UTF-8 and one JSON object
# with the fields of a request, and that request ids are 16 hexadecimal
# digits and never repeat. Prints the number of lines.
check_log() {
  python3 - "$1" <<'PY'
import json, re, sys
ids = set()
count = 0
with open(sys.argv[1], "rb") as f:
    for number, raw in enumerate(f, 1):
        try:
            text = raw.decode("utf-8")
        except UnicodeDecodeError as e:
            sys.exit(f"log line {number} is not UTF-8 ({e}): {raw!r}")
        try:
            entry = json.loads(text)
        except json.JSONDecodeError as e:
            sys.exit(f"log line {number} is not JSON ({e}): {text!r}")
        keys = {"time", "client", "method", "path", "decoded", "status", "bytes", "request_id"}
        if not isinstance(entry, dict) or set(entry) != keys:
            sys.exit(f"log line {number} has other fields: {text!r}")
        if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", entry["time"]):
            sys.exit(f"log line {number} has a bad time: {text!r}")
        rid = entry["request_id"]
        if not re.fullmatch(r"[0-9A-F]{16}", rid) or rid in ids:
            sys.exit(f"log line {number} has a bad or repeated request id: {text!r}")
        ids.add(rid)
        count += 1
print(count)
PY
}
