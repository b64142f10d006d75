-- For scripts/bench --script: one on_exec callback on one address, the
-- first instruction of the image's NMI handler.
local calls = 0
ombrix.on_exec(ombrix.read(0xFFFA) + 256 * ombrix.read(0xFFFB), function() calls = calls + 1 end)
