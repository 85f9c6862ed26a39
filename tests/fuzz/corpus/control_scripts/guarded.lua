local steps = {0, 10, 20}
function f(v)
  for i, s in ipairs(steps) do
    if v > s then pcall(writeReg, 0x10 + i, math.floor(v / (i + 1))) end
  end
  local co = coroutine.wrap(function(x) coroutine.yield(x * 2) end)
  writeReg(0x20, co(v))
end
