-- wrk: one random address a request, IPv4 or IPv6 in 2000::/3, appended to
-- the path in the environment variable PAGE; seeded per thread.
local page = os.getenv("PAGE")
local threads = 0

function setup(thread)
  threads = threads + 1
  thread:set("id", threads)
end

function init(args)
  math.randomseed(20261222 + id)
end

function request()
  local ip
  if math.random(2) == 1 then
    ip = string.format("%d.%d.%d.%d", math.random(0, 255), math.random(0, 255),
                       math.random(0, 255), math.random(0, 255))
  else
    ip = string.format("%x:%x:%x:%x:%x:%x:%x:%x", 0x2000 + math.random(0, 0x1fff),
                       math.random(0, 0xffff), math.random(0, 0xffff), math.random(0, 0xffff),
                       math.random(0, 0xffff), math.random(0, 0xffff), math.random(0, 0xffff),
                       math.random(0, 0xffff))
  end
  return wrk.format(nil, page .. ip)
end
