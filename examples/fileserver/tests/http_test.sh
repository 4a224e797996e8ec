#!/usr/bin/env bash
# The server against curl: files, directories, missing names, every class of
# traversal, links inside and out of the root, banned clients, and a log that
# holds one well-formed JSON line per request whatever bytes the path held.
#
#   http_test.sh FILESERVER WORK_DIR
set -euo pipefail
fileserver=$1 work=$2
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

rm -rf -- "$work"
mkdir -p -- "$work/site/docs" "$work/site/pages" "$work/outside"
site=$work/site
printf 'welcome home\n' >"$site/index.html"
printf 'pages index\n' >"$site/pages/index.html"
printf 'guide text\n' >"$site/docs/guide.txt"
printf 'coffee\n' >"$site/café.txt"
printf 'OUTSIDE-SECRET\n' >"$work/outside/secret.txt"
ln -s docs "$site/inner"
ln -s "$site/docs" "$site/absinner"
ln -s ../outside "$site/escape"
ln -s "$work/outside/secret.txt" "$site/escape_file"
ln -s loop "$site/loop"
mkfifo "$site/fifo"

now=$(date +%s)
lapse=$((now + 10))
printf '%s\n' '# clients refused' "127.0.0.2 $((now + 3600))" "127.0.0.3 $lapse" '' \
  "127.0.0.4 $((now - 10))" "127.0.0.5 soon" >"$work/bans.txt"

start_server --root "$site" --ban-list "$work/bans.txt" --log "$work/access.log"
grep -qF "bans.txt line 6: \"soon\" is not a moment" "$work/server.err" ||
  fail "the malformed ban line was not reported: $(cat "$work/server.err")"

# Requests `path` with curl as written and checks status and body.
#   expect STATUS BODY PATH [CURL ARGS...]
# BODY is the whole body for 200, a text it must contain otherwise.
expect() {
  local status=$1 body=$2 path=$3
  shift 3
  local got
  got=$(curl -s --path-as-is -o "$work/body" -w '%{http_code}' "$@" "http://127.0.0.1:$port$path") ||
    fail "curl $path failed"
  local content
  content=$(cat "$work/body")
  [[ $content != *OUTSIDE-SECRET* ]] || fail "$path: a file outside the root was served"
  [[ $got == "$status" ]] || fail "$path: status $got, expected $status; body: $content"
  if [[ $status == 200 ]]; then
    [[ $content == "$body" ]] || fail "$path: body '$content', expected '$body'"
  else
    [[ $content == *"$body"* ]] || fail "$path: body '$content' does not say '$body'"
  fi
}

# (First, while the short ban holds.) Banned clients are refused before anything else, traversals included; a
# lapsed ban and a malformed line ban no one.
expect 403 'banned' /index.html --interface 127.0.0.3
expect 403 'banned' /index.html --interface 127.0.0.2
expect 403 'banned' /../outside/secret.txt --interface 127.0.0.2
expect 200 'welcome home' /index.html --interface 127.0.0.4
expect 200 'welcome home' /index.html --interface 127.0.0.5

# Files, directories, missing names and the other refusals of the open.
expect 200 'welcome home' /
expect 200 'welcome home' /index.html
expect 200 'welcome home' '/index.html?next=../../etc/passwd'
expect 200 'pages index' /pages/
expect 200 'guide text' /docs/guide.txt
expect 200 'guide text' /docs//./guide.txt
expect 200 'guide text' '/docs/%67uide.txt'
expect 200 'coffee' '/caf%C3%A9.txt'
expect 403 'without an index.html' /docs
expect 404 'Not Found' /missing.txt
expect 404 'Not Found' /docs/missing/guide.txt
expect 404 'Not Found' /index.html/guide.txt
expect 403 'not a regular file' /fifo
expect 405 'Method Not Allowed' /index.html -X POST
# HEAD: the headers of the file, no body.
[[ $(curl -s -I -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/index.html") == 200 ]] ||
  fail "HEAD /index.html was not 200"

# Links: inside the root they are followed, out of it they are refused.
expect 200 'guide text' /inner/guide.txt
expect 200 'guide text' /absinner/guide.txt
expect 403 'leads outside the root' /escape/secret.txt
expect 403 'leads outside the root' /escape_file
expect 403 'too many links' /loop

# Every traversal class: refused by the URL check with the status named, or,
# where one decoding does not show a climb, not found as a literal name.
expect 400 LiteralTraversal /../outside/secret.txt
expect 400 LiteralTraversal /docs/../../outside/secret.txt
expect 400 LiteralTraversal /docs/../index.html
expect 400 EvasiveTraversal /%2e%2e/outside/secret.txt
expect 400 EvasiveTraversal /%2E%2E%2Foutside%2Fsecret.txt
expect 400 EvasiveTraversal /docs/..%2f..%2foutside/secret.txt
expect 404 'Not Found' /%252e%252e/outside/secret.txt
expect 404 'Not Found' /%252e%252e%252foutside%252fsecret.txt
expect 404 'Not Found' /%c0%ae%c0%ae/outside/secret.txt
expect 404 'Not Found' /..%c0%af..%c0%afoutside/secret.txt
expect 400 LiteralTraversal '/..\outside\secret.txt'
expect 400 LiteralTraversal '/docs\..\..\outside\secret.txt'
expect 400 EvasiveTraversal '/%5c..%5coutside%5csecret.txt'
expect 400 'NUL byte' '/index.html%00.txt'
expect 400 'NUL byte' '/%00'

# The ban of 127.0.0.3 lapses: the next lookup drops it.
while (($(date +%s) <= lapse)); do sleep 0.2; done
expect 200 'welcome home' /index.html --interface 127.0.0.3

# Paths holding bytes that are not UTF-8, raw or percent-encoded, a line feed
# and quotes: the log still holds one valid JSON line for each.
raw_paths=("/$(printf '\xff\xfe')raw" "/caf$(printf '\xc3')" '/%ff%c0%80' '/a%0Ab%0D%0A' '/q"uote\x'
  "/$(printf '\xed\xa0\x80')surrogate")
for path in "${raw_paths[@]}"; do
  curl -s --path-as-is -o /dev/null "http://127.0.0.1:$port$path" || fail "curl $path failed"
done

# The request id of the response is the one its log line holds.
curl -s -D "$work/headers" -o /dev/null "http://127.0.0.1:$port/docs/guide.txt"
request_id=$(sed -n 's/^X-Request-Id: \([0-9A-F]*\)\r$/\1/p' "$work/headers")
[[ $request_id =~ ^[0-9A-F]{16}$ ]] || fail "no request id header: $(cat "$work/headers")"

stop_server
lines=$(check_log "$work/access.log") || fail "the log is not one JSON object per line"
[[ $lines == "$handled" ]] || fail "$lines log lines for $handled requests handled"
grep -F "\"request_id\":\"$request_id\"" "$work/access.log" | grep -qF '"path":"/docs/guide.txt","request_id"' ||
  fail "the log has no line with request id $request_id for /docs/guide.txt"
python3 - "$work/access.log" <<'PY' || fail "the log's fields are not what was asked and answered"
import json, sys
entries = [json.loads(line) for line in open(sys.argv[1], "rb")]
def find(path, client="127.0.0.1"):
    return [e for e in entries if e["path"] == path and e["client"] == client]
e = find("/docs/%67uide.txt")[0]
assert e["decoded"] == "/docs/guide.txt" and e["status"] == 200 and e["bytes"] == 11, e
e = find("/%2e%2e/outside/secret.txt")[0]
assert e["decoded"] == "/../outside/secret.txt" and e["status"] == 400, e
e = find("/index.html", "127.0.0.2")[0]
assert e["status"] == 403 and e["method"] == "GET", e
e = find("/a%0Ab%0D%0A")[0]
assert e["decoded"] == "/a\nb\r\n", e
e = find("/%ff%c0%80")[0]
assert e["decoded"] == "/\ufffd\ufffd\ufffd", e
assert [e for e in entries if e["method"] == "POST"][0]["status"] == 405
PY
echo "PASS: files, links, every traversal class and banned clients answered as they should;" \
  "$lines log lines, each valid UTF-8 JSON"
