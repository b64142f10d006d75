-- Plays the bundled demo and checks what it did: presses Start to set the
-- playfield scrolling, holds right for a second, then checks in memory
-- that the ghost moved and saves a picture. Ends with exit code 0 when all
-- is well and 1 when a check fails, or when the run ends before the check
-- (a --frames below 90), so a CI job can run it:
--
--   build/ombrix-headless --script examples/play-demo.lua -- build/demo/ombrix-demo.nes

-- Where the demo keeps its state (its zero page, in demo/main.s).
local FIG_X = 0x03      -- fig_x: the ghost's left edge on the screen
local SCROLLING = 0x07  -- scrolling: 1 while the playfield scrolls

local START_FRAME = 10           -- Start is pressed in this frame
local RIGHT_FIRST, RIGHT_LAST = 20, 79  -- right is held in these frames
local CHECK_FRAME = 90

local x_before

local function check(condition, message)
  if not condition then
    print("FAIL: " .. message)
    ombrix.exit(1)
  end
  return condition
end

-- Buttons pressed in a frame are sampled at its end; the game sees them
-- in the next frame.
ombrix.before_frame(function(frame)
  if frame == START_FRAME then ombrix.press("start") end
  if frame >= RIGHT_FIRST and frame <= RIGHT_LAST then ombrix.press("right") end
end)

ombrix.on_frame(function(frame)
  if frame == RIGHT_FIRST - 1 then
    x_before = ombrix.read(FIG_X)
  elseif frame == CHECK_FRAME then
    local x = ombrix.read(FIG_X)
    print(("ghost x: %d -> %d after %d frames of right"):format(x_before, x, RIGHT_LAST - RIGHT_FIRST + 1))
    local ok = check(x == x_before + (RIGHT_LAST - RIGHT_FIRST + 1), "the ghost should move one pixel a frame")
    -- Sprite 0 is the ghost's top-left quarter: OAM byte 3 is its X.
    ok = check(ombrix.read_oam(3) == x, "sprite 0 should stand where the ghost is") and ok
    ok = check(ombrix.read(SCROLLING) == 1, "Start should have set the playfield scrolling") and ok
    ombrix.frame_png("play-demo.png")
    if ok then
      print("ok: picture in play-demo.png, frame hash " .. ombrix.frame_hash())
      ombrix.exit(0)
    end
  end
end)

-- The run ended without ombrix.exit: the check above never ran, which must
-- not pass for success.
ombrix.on_end(function(frame)
  check(false, ("the run ended at frame %d, before the check at frame %d"):format(frame, CHECK_FRAME))
end)
