// The reset button as the backends press it: requestReset marks a press,
// takeResetRequest (host.h) hands it to the frame loop once.
#pragma once

void requestReset();
