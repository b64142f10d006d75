-- A CI test of a title screen: at frame 60 the title's part of the picture
-- must hash as recorded. Twinkling stars and the moving ghost lie outside
-- the region, so they do not break the test. On a mismatch it saves the
-- picture for a look and exits with 1; with 0 when the title is as
-- recorded. If the run ends before frame 60 (a --frames too small, a crash
-- that ends it early), on_end reports that the check never ran.
--
--   build/ombrix-headless --quiet --script examples/title-screen.lua \
--       --script-arg out=/tmp -- build/demo/ombrix-demo.nes
--
-- For another game, record the hash once with --script-arg record=1 and
-- give it with --script-arg expected=HASH (and region=X,Y,W,H).

local FRAME = tonumber(ombrix.args.frame or "60")
-- The demo's title and controls: lines 64-127 across the whole width.
local region = {0, 64, 256, 64}
if ombrix.args.region then
  region = {}
  for n in ombrix.args.region:gmatch("%d+") do region[#region + 1] = tonumber(n) end
end
local EXPECTED = ombrix.args.expected or "ebb089e0c8239ccb"
local OUT = ombrix.args.out or "."

ombrix.on_frame(function(frame)
  if frame ~= FRAME then return end
  local hash = ombrix.frame_hash(table.unpack(region))
  if ombrix.args.record then
    print(("title region %d,%d %dx%d hashes %s"):format(region[1], region[2], region[3], region[4], hash))
    ombrix.exit(0)
  elseif hash == EXPECTED then
    print(("ok: %s title at frame %d as recorded (%s)"):format(ombrix.image.name, frame, hash))
    ombrix.exit(0)
  else
    local picture = OUT .. "/title-now.png"
    ombrix.frame_png(picture)
    print(("FAIL: the title hashes %s, recorded %s; the picture is in %s"):format(hash, EXPECTED, picture))
    ombrix.exit(1)
  end
end)

ombrix.on_end(function(frame)
  print(("FAIL: the run ended at frame %d, before the title was checked at frame %d"):format(frame, FRAME))
  ombrix.exit(1)
end)
