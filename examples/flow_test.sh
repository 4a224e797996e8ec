#!/usr/bin/env bash
# The whole distribution flow on real programs. fanrig, built for FLOW_ROOT as
# its core root, distributes the real staged core to fresh copies of the
# bundled examples, rebuilds them with CMake and make under its progress
# display, and the rebuilt programs run on their own copy of the library. A
# run with nothing changed compiles and links nothing, since unchanged headers
# keep their times; a change to one core header recompiles exactly the objects
# that include it. Then one byte of the core library changes, and a run copies
# that library and no other file.
#
#   flow_test.sh FANRIG HEADER_DIR LIBRARY_DIR FLOW_ROOT EXAMPLES_DIR
#
# HEADER_DIR and LIBRARY_DIR are the core build's staged header tree and its
# library directory. FLOW_ROOT is removed and filled anew.
set -euo pipefail

fanrig=$1 header_dir=$2 library_dir=$3 root=$4 examples=$5
deps=$root/deps
programs=(tokentool urlcheck fileserver)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A fileserver started by check_examples, stopped by its pid on any exit.
server_pid=
trap '[[ -z $server_pid ]] || kill "$server_pid" 2>/dev/null || true' EXIT

# fanrig's output of the last run, as written and without colours.
raw_output=
plain_output=

# Runs fanrig in FLOW_ROOT and checks that all targets were deployed and
# rebuilt, and relinked unless the second argument is "no-link".
run_fanrig() {
  local name=$1 link=${2:-link} program
  raw_output=$root/$name.out
  plain_output=$root/$name.txt
  local status=0
  (cd "$root" && "$fanrig" </dev/null >"$raw_output") || status=$?
  sed 's/\x1b\[[0-9;]*m//g' "$raw_output" >"$plain_output"
  ((status == 0)) || fail "$name: fanrig exited with status $status"

  local summary
  summary=$(printf '%s\n' \
    $'\033[36m==================== Statistics Summary ====================\033[0m' \
    $'Deployment (Clear+Headers+SO): \033[32m3 Success\033[0m | \033[31m0 Failure\033[0m' \
    $'Compilation (CallRebuild):     \033[32m3 Success\033[0m | \033[31m0 Failure\033[0m' \
    $'\033[36m============================================================\033[0m')
  if [[ "$(tail -n 4 "$raw_output")" != "$summary" ]]; then
    cat "$plain_output" >&2
    fail "$name: the summary does not show 3 successes and 0 failures on both lines"
  fi
  # Each target's part, from its "Processing" line to its "Done.": rebuilt, and
  # relinked (the first run builds the programs, a later one follows a changed
  # library).
  for program in "${programs[@]}"; do
    local part
    part=$(awk -v start="Processing [$program]" '$0 == start { on = 1 } on { print }
      on && $0 == "Done." { exit }' "$plain_output")
    [[ -n $part ]] || fail "$name: $program was not processed"
    grep -qF $'\tRebuild Success.' <<<"$part" || fail "$name: $program was not rebuilt"
    [[ $link == no-link ]] || grep -qF '[3/3] Linking' <<<"$part" ||
      fail "$name: $program was not relinked"
  done
}

# Checks that the rebuilt examples run, without LD_LIBRARY_PATH, on their own
# copy of the library, and print what they should.
check_examples() {
  local name=$1 program
  for program in "${programs[@]}"; do
    local binary=$deps/$program/build/$program
    [[ -x $binary ]] || fail "$name: $binary was not built"
    local libraries
    libraries=$(ldd "$binary") || fail "$name: ldd $binary failed"
    grep -qF "libkavowsc.so => $deps/$program/so/libkavowsc.so (" <<<"$libraries" ||
      fail "$name: $program does not load its own so/libkavowsc.so:"$'\n'"$libraries"
  done

  local expected actual
  expected='{"decoded":"/static/./css//site.css","normalised":"/static/css/site.css","path":"/static/./css//site.css","status":"Safe"}
{"decoded":"/docs/../../etc/passwd","normalised":"/etc/passwd","path":"/docs/../../etc/passwd","status":"LiteralTraversal"}
{"decoded":"/../../etc/passwd","normalised":"/%2e%2e/%2E%2E/etc/passwd","path":"/%2e%2e/%2E%2E/etc/passwd","status":"EvasiveTraversal"}
{"decoded":"/café/menu","normalised":"/caf%C3%A9/menu","path":"/caf%C3%A9/menu","status":"Safe"}'
  actual=$(env -u LD_LIBRARY_PATH "$deps/urlcheck/build/urlcheck" '/static/./css//site.css' \
    '/docs/../../etc/passwd' '/%2e%2e/%2E%2E/etc/passwd' '/caf%C3%A9/menu') ||
    fail "$name: urlcheck failed"
  [[ "$actual" == "$expected" ]] || fail "$name: urlcheck printed"$'\n'"$actual"
  # Paths come from standard input when there are no arguments.
  actual=$(printf '%s\n' '..\..\boot.ini' | env -u LD_LIBRARY_PATH "$deps/urlcheck/build/urlcheck") ||
    fail "$name: urlcheck on standard input failed"
  [[ "$actual" == '{"decoded":"..\\..\\boot.ini","normalised":"/boot.ini","path":"..\\..\\boot.ini","status":"LiteralTraversal"}' ]] ||
    fail "$name: urlcheck on standard input printed"$'\n'"$actual"

  # --serve decodes, analyses and opens inside the root: it prints a file below
  # the root and refuses a traversal in any form and a link out of the root.
  local site=$root/site urlcheck=$deps/urlcheck/build/urlcheck
  mkdir -p "$site/docs"
  printf 'welcome\n' >"$site/docs/index.html"
  printf 'secret\n' >"$root/secret.txt"
  ln -sfn "$root" "$site/escape"
  actual=$(env -u LD_LIBRARY_PATH "$urlcheck" --serve "$site" /docs/index.html '/docs/%69ndex.html') ||
    fail "$name: urlcheck --serve failed"
  [[ "$actual" == $'welcome\nwelcome' ]] || fail "$name: urlcheck --serve printed"$'\n'"$actual"
  local status=0 served
  served=$(env -u LD_LIBRARY_PATH "$urlcheck" --serve "$site" /escape/secret.txt \
    '/docs/%2e%2e/../secret.txt' /docs/index.html 2>"$root/serve.err") || status=$?
  expected="urlcheck: /escape/secret.txt: refused: leads outside the root
urlcheck: /docs/%2e%2e/../secret.txt: refused: LiteralTraversal"
  [[ $status == 1 && $served == welcome && "$(<"$root/serve.err")" == "$expected" ]] ||
    fail "$name: urlcheck --serve on refused paths: status $status, printed $served and"$'\n'"$(<"$root/serve.err")"

  # fileserver serves the same site on a free loopback port: a page, and a
  # traversal and a link out of the root refused.
  local fileserver_out=$root/fileserver.out
  env -u LD_LIBRARY_PATH "$deps/fileserver/build/fileserver" --root "$site" --log "$root/fileserver-$name.log" \
    >"$fileserver_out" 2>&1 &
  server_pid=$!
  local tries first=
  for ((tries = 0; tries < 200; tries++)); do
    first=$(head -n 1 "$fileserver_out")
    [[ -z $first ]] || break
    sleep 0.05
  done
  [[ $first =~ ^listening\ on\ 127\.0\.0\.1:([0-9]+)$ ]] || fail "$name: fileserver printed: $first"
  local base=http://127.0.0.1:${BASH_REMATCH[1]}
  actual=$(curl -s "$base/docs/index.html")
  [[ $actual == welcome ]] || fail "$name: fileserver served: $actual"
  actual=$(curl -s --path-as-is -w ' %{http_code}' "$base/docs/%2e%2e/../secret.txt")
  [[ $actual == $'LiteralTraversal\n 400' ]] || fail "$name: fileserver answered a traversal: $actual"
  actual=$(curl -s -w ' %{http_code}' "$base/escape/secret.txt")
  [[ $actual == *' 403' && $actual != *secret* ]] || fail "$name: fileserver answered a link out: $actual"
  # An answer goes out before its log line is written: wait for the third.
  for ((tries = 0; tries < 200; tries++)); do
    [[ $(wc -l <"$root/fileserver-$name.log") -lt 3 ]] || break
    sleep 0.05
  done
  kill "$server_pid"
  wait "$server_pid" || fail "fileserver did not stop cleanly: $(cat "$fileserver_out")"
  server_pid=
  [[ $(wc -l <"$root/fileserver-$name.log") == 3 ]] || fail "$name: fileserver logged: $(cat "$root/fileserver-$name.log")"

  printf '%s\n' '# held for an hour; lapsed a second ago' '3600 10.0.0.7 192.168.1.20' \
    '-1 203.0.113.9' >"$root/allow-table.txt"
  actual=$(env -u LD_LIBRARY_PATH "$deps/tokentool/build/tokentool" "$root/allow-table.txt" \
    10.0.0.7 203.0.113.9 192.168.1.20 198.51.100.1) || fail "$name: tokentool failed"
  # Each allowed client gets its own token of 32 upper-case hexadecimal digits.
  expected='10.0.0.7               → ✔ allowed, session token TOKEN
203.0.113.9            → ✘ refused: not listed
192.168.1.20           → ✔ allowed, session token TOKEN
198.51.100.1           → ✘ refused: not listed'
  [[ "$(sed -E 's/ [0-9A-F]{32}$/ TOKEN/' <<<"$actual")" == "$expected" ]] ||
    fail "$name: tokentool printed"$'\n'"$actual"
  [[ $(grep -oE '[0-9A-F]{32}$' <<<"$actual" | sort -u | wc -l) == 2 ]] ||
    fail "$name: tokentool gave one token twice"
}

# "<path> <inode> <modification time>" of every file of the example copies,
# except their builds' own files.
snapshot() {
  find "$deps" -path "$deps/*/build" -prune -o -type f -printf '%P %i %T@\n' | sort
}

# The core root: the real staged core, and beside its library a second one
# that never changes.
rm -rf -- "$root"
mkdir -p -- "$root/build" "$deps"
cp -a -- "$header_dir" "$root/build/kavowsc"
cp -a -- "$library_dir" "$root/build/so"
core_library=$root/build/so/libkavowsc.so
[[ -f $core_library && -f $root/build/kavowsc/web/PathTraversal.h ]] ||
  fail "no staged core in $header_dir and $library_dir"
cp -- "$core_library" "$root/build/so/libkavosteady.so"

# The dependents: the examples' own files, without anything a build wrote.
for program in "${programs[@]}"; do
  cp -a -- "$examples/$program" "$deps/$program"
  rm -rf -- "$deps/$program/kavowsc" "$deps/$program/so"
  find "$deps/$program/build" -mindepth 1 -maxdepth 1 ! -name rebuild.sh -exec rm -rf -- {} +
done
printf '[\n  {"Program": "urlcheck", "Path": "%s"},\n  {"Program": "tokentool", "Path": "%s"},\n  {"Program": "fileserver", "Path": "%s"}\n]\n' \
  "$deps/urlcheck" "$deps/tokentool" "$deps/fileserver" >"$root/build/core_distribute.json"

run_fanrig first-run
# The compile lines show the percentages that make printed, not only the phase.
grep -qE '\[2/3\] Compiling   \[=+>? *\] [1-9][0-9]*%' "$plain_output" ||
  fail "first-run: no compile progress was shown"
check_examples first-run
# A malformed allow table is refused, naming its first bad line.
printf '%s\n' '60 10.0.0.7' 'soon 10.0.0.8' >"$root/bad-table.txt"
status=0
message=$("$deps/tokentool/build/tokentool" "$root/bad-table.txt" 10.0.0.7 2>&1) || status=$?
[[ $status == 1 && $message == *"bad-table.txt line 2:"* ]] ||
  fail "tokentool on a malformed table: status $status, printed: $message"
for program in "${programs[@]}"; do
  diff -r -- "$root/build/kavowsc" "$deps/$program/kavowsc" >/dev/null ||
    fail "the header tree of $program differs from the core's"
done
# "<path> <modification time>" of every object file and program that the
# examples' builds made.
build_outputs() {
  find "$deps" -path "$deps/*/build/*" -type f \( -name '*.o' -o -name tokentool -o -name urlcheck -o -name fileserver \) \
    -printf '%P %T@\n' | sort
}

# Nothing changed: the headers come back with their times, the library is not
# copied, and make finds nothing to do.
outputs_before=$(build_outputs)
[[ $(grep -c '\.o ' <<<"$outputs_before") -ge 4 ]] || fail "too few objects found:"$'\n'"$outputs_before"
run_fanrig steady-run no-link
outputs_after=$(build_outputs)
[[ "$outputs_after" == "$outputs_before" ]] ||
  fail "a run with nothing changed rebuilt (< before, > after):"$'\n'"$(
    diff <(echo "$outputs_before") <(echo "$outputs_after"))"
grep -qF 'Compiling' "$plain_output" && fail "steady-run: a compile step was shown"

# One core header changes: exactly the objects whose dependency files name it
# are compiled again.
changed_header=web/PathTraversal.h
printf '\n// changed by the flow test\n' >>"$root/build/kavowsc/$changed_header"
expected=$(cd "$deps" && grep -lF "kavowsc/$changed_header" -- */build/CMakeFiles/*/*.o.d |
  sed 's/\.d$//' | sort)
[[ -n $expected ]] || fail "no object depends on $changed_header"
run_fanrig header-run no-link
outputs_after=$(build_outputs)
recompiled=$(comm -13 <(echo "$outputs_before") <(echo "$outputs_after") | cut -d' ' -f1 |
  grep '\.o$' | sort)
[[ "$recompiled" == "$expected" ]] ||
  fail "header-run recompiled"$'\n'"$recompiled"$'\n'"instead of"$'\n'"$expected"
check_examples header-run

before=$(snapshot)

# One byte of the core library changes: the first byte of its .comment section,
# which nothing loads, so the library stays usable.
comment_offset=$(readelf -S -W "$core_library" | sed -n 's/^ *\[ *[0-9]*\] //p' |
  awk '$1 == ".comment" { print $4 }')
[[ -n $comment_offset ]] || fail "no .comment section in $core_library"
printf 'X' | dd of="$core_library" bs=1 seek=$((16#$comment_offset)) conv=notrunc status=none
if cmp -s -- "$core_library" "$root/build/so/libkavosteady.so"; then
  printf 'Y' | dd of="$core_library" bs=1 seek=$((16#$comment_offset)) conv=notrunc status=none
fi

run_fanrig second-run
check_examples second-run
after=$(snapshot)

# The lines of `snapshot` output $1 outside the header trees.
outside_headers() { grep -v '^[^/]*/kavowsc/' <<<"$1"; }

# Exactly the changed library was written, in each example: a new file (new
# inode and modification time) with the new content. Every other file keeps
# its inode and modification time, except the header tree, which every run
# clears and mirrors anew.
changed=$(comm -3 <(outside_headers "$before") <(outside_headers "$after") |
  sed 's/^\t//; s/ .*//' | sort -u)
[[ "$changed" == $'fileserver/so/libkavowsc.so\ntokentool/so/libkavowsc.so\nurlcheck/so/libkavowsc.so' ]] ||
  fail "the second run changed other files than the libraries (< before, > after):"$'\n'"$(
    diff <(outside_headers "$before") <(outside_headers "$after"))"
for program in "${programs[@]}"; do
  cmp -s -- "$core_library" "$deps/$program/so/libkavowsc.so" ||
    fail "$program did not receive the changed library"
  old=$(grep "^$program/so/libkavowsc.so " <<<"$before")
  new=$(grep "^$program/so/libkavowsc.so " <<<"$after")
  [[ $(cut -d' ' -f2 <<<"$old") != $(cut -d' ' -f2 <<<"$new") ]] ||
    fail "$program's library was rewritten in place, not replaced"
  [[ $(cut -d' ' -f3 <<<"$old") != $(cut -d' ' -f3 <<<"$new") ]] ||
    fail "$program's library kept its modification time"
done
echo "PASS: the three examples deployed, rebuilt and run; nothing rebuilt when nothing changed, only" \
  "the includers of a changed header recompiled, only the changed library copied"
