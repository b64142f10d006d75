-- A watch on a RAM area: the run fails as soon as code outside a named
-- range writes it. Here the demo's figure position (fig_x, 0x0003) may
-- only change in move_figure (0xC0A0-0xC0D8); the start-up's clearing of
-- RAM is let through by checking from frame 10 on. It names the
-- instruction that wrote, the value and the frame, and exits with 1; with
-- 0 when the whole run kept to the rule.
--
--   build/ombrix-headless --quiet --frames 300 --press 20-80:right \
--       --script examples/write-guard.lua -- build/demo/ombrix-demo.nes
--
-- For a game of your own: --script-arg area=0x0300-0x03FF
-- --script-arg writer=0xC000-0xC0FF --script-arg from=2.

local function range(text, default)
  local first, last = (text or default):match("^(0x%x+)-(0x%x+)$")
  assert(first, "a range such as 0x0300-0x03FF is needed, not " .. tostring(text))
  return tonumber(first), tonumber(last)
end

local AREA_FIRST, AREA_LAST = range(ombrix.args.area, "0x0003-0x0003")
local WRITER_FIRST, WRITER_LAST = range(ombrix.args.writer, "0xC0A0-0xC0D8")
local FROM = tonumber(ombrix.args.from or "10")
local writes = 0

ombrix.on_write(AREA_FIRST, AREA_LAST, function(address, value, pc)
  if ombrix.frame() < FROM then return end
  if pc >= WRITER_FIRST and pc <= WRITER_LAST then
    writes = writes + 1
    return
  end
  print(("FAIL: the instruction at 0x%04X wrote %d to 0x%04X in frame %d, outside 0x%04X-0x%04X"):format(
    pc, value, address, ombrix.frame(), WRITER_FIRST, WRITER_LAST))
  ombrix.exit(1)
end)

ombrix.on_end(function(frame)
  print(("ok: %d writes to 0x%04X-0x%04X up to frame %d, all from 0x%04X-0x%04X"):format(
    writes, AREA_FIRST, AREA_LAST, frame, WRITER_FIRST, WRITER_LAST))
end)
