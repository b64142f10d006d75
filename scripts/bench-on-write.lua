-- For scripts/bench --script: one on_write callback on one work-RAM
-- address (the start of the page most games keep their sprite copy in).
local writes = 0
ombrix.on_write(0x0200, function() writes = writes + 1 end)
