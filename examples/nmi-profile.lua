-- How many cycles does the NMI handler take? An exec callback on the
-- handler's first instruction notes the cycle count of the frame; a
-- one-shot callback on the address the NMI will return to (on the stack,
-- under the pushed status) notes the end. At the end of the run it prints
-- the shortest, average and longest run of the handler and exits with 1
-- when one took longer than the budget (default: the 2,373 cycles of the
-- vertical blank), so that a CI job catches an NMI that grew too long.
--
--   build/ombrix-headless --quiet --frames 600 --script examples/nmi-profile.lua \
--       --script-arg budget=2000 -- build/demo/ombrix-demo.nes

local BUDGET = tonumber(ombrix.args.budget or "2373")
local FRAME_CYCLES = 27120 + 2373  -- the CPU's cycles in one frame
local handler = ombrix.read(0xFFFA) + 256 * ombrix.read(0xFFFB)

local runs, total, shortest, longest, longestFrame = 0, 0, math.huge, 0, 0
local started, startFrame

ombrix.on_exec(handler, function()
  if started then return end  -- a handler that is interrupted by itself counts once
  started, startFrame = ombrix.registers().cycles, ombrix.frame()
  -- The NMI pushed PC high, PC low, then P: the return address lies just
  -- above the status byte.
  local s = ombrix.registers().S
  local back = ombrix.read(0x100 + ((s + 2) & 0xFF)) + 256 * ombrix.read(0x100 + ((s + 3) & 0xFF))
  local id
  id = ombrix.on_exec(back, function()
    ombrix.remove_callback(id)
    local cycles = ombrix.registers().cycles - started + (ombrix.frame() - startFrame) * FRAME_CYCLES
    started = nil
    runs, total = runs + 1, total + cycles
    shortest = math.min(shortest, cycles)
    if cycles > longest then longest, longestFrame = cycles, ombrix.frame() end
  end)
end)

ombrix.on_end(function()
  if runs == 0 then
    print(("FAIL: the NMI handler at 0x%04X never ran"):format(handler))
    ombrix.exit(1)
    return
  end
  print(("NMI handler at 0x%04X: %d runs, %d-%d cycles, average %.1f (longest in frame %d)"):format(
    handler, runs, shortest, longest, total / runs, longestFrame))
  if longest > BUDGET then
    print(("FAIL: longer than the budget of %d cycles"):format(BUDGET))
    ombrix.exit(1)
  else
    print(("ok: within the budget of %d cycles"):format(BUDGET))
  end
end)
