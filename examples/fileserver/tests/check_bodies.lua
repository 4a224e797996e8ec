-- wrk script: requests the paths given after "--" in turn (all of them the
-- URL's path when none is given) and counts, per status, the responses, and
-- the bodies that hold the text of a file outside the served root (globals,
-- which done() reads from each thread). done()
-- prints "status <code> <count>" lines and "outside <count>".
local paths = {}
counts = {}
outside = 0
local next_path = 1

function init(args)
  for i, path in ipairs(args) do paths[i] = path end
  if #paths == 0 then paths[1] = wrk.path end
end

function request()
  local path = paths[next_path]
  next_path = next_path % #paths + 1
  return wrk.format("GET", path)
end

function response(status, headers, body)
  counts[status] = (counts[status] or 0) + 1
  if body and string.find(body, "OUTSIDE-SECRET", 1, true) then outside = outside + 1 end
end

local threads = {}
function setup(thread) table.insert(threads, thread) end

function done(summary, latency, requests)
  local total = {}
  local leaked = 0
  for _, thread in ipairs(threads) do
    for code, count in pairs(thread:get("counts")) do total[code] = (total[code] or 0) + count end
    leaked = leaked + thread:get("outside")
  end
  for code, count in pairs(total) do io.write(string.format("status %d %d\n", code, count)) end
  io.write(string.format("outside %d\n", leaked))
end
